// JSON-RPC 2.0 as the editor speaks it: one incoming message read from one
// line, the error object every refusal becomes, and the answer built for a
// request. Member names of known members match without regard to case; of
// repeated names the last one wins; other members are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"

namespace veltra::acp::detail {

// One incoming message. Raw members hold their exact JSON text, empty when
// absent (null is the text "null"); Result, Error and Params are views into
// the parsed line, which doc keeps alive (copies share it).
struct request {
  std::string_view Result;
  std::string_view Error;
  std::string JSONRPC;
  std::string ID;  // empty: a notification
  std::string Method;
  std::string_view Params;

  std::shared_ptr<const json::Document> doc;
  std::optional<json::Value> params;  // the "params" value when present
};

// A JSON-RPC error object. Data values are raw JSON; every error the
// adapter builds carries "reason".
class rpcError : public ErrorNode {
 public:
  rpcError(int64_t code, std::string message, std::map<std::string, std::string> data)
      : Code(code), Text(std::move(message)), Data(std::move(data)) {}
  std::string Message() const override { return Text; }

  int64_t Code;
  std::string Text;
  std::map<std::string, std::string> Data;
};

// An rpcError with data {"reason": reason} and the extra members (raw JSON).
Error newRPCError(int64_t code, std::string message, std::string_view reason,
                  std::map<std::string, std::string> extra = {});

// The value of the last member of obj whose name equals name without regard
// to ASCII case; none for a non-object or no such member.
std::optional<json::Value> lenientMember(json::Value obj, std::string_view name);

// A checked line: the request, or the error to answer with the id to answer
// it under ("null" unless the error concerns the params of a request).
struct parsed {
  request req;
  veltra::Error err;
  std::string errID = "null";
};
parsed parse(std::string line);

// The answer to a request: with err, its error object (see toRPCError);
// otherwise result, a raw JSON value. id empty answers with null.
std::string response(std::string_view id, std::string_view result, const veltra::Error& err);

// What an error becomes on the wire: an rpcError unchanged; a daemon
// problem, an incompatible daemon or another API build mapped by their
// types; anything else -32603 "internal_error" with the error's text.
rpcError toRPCError(const veltra::Error& err);

// The mapping of a daemon problem reply by its code and status.
rpcError daemonProblem(std::string_view code, std::string_view message, int status);

// Whether err holds a daemon problem saying that the session is unknown.
bool missingSession(const veltra::Error& err);

// params decoded as an object: "missing parameters" when absent or null,
// the reader's own text when it is not JSON, and "params must be an object"
// for another kind.
Result<json::Document> decodeParams(std::string_view params);

}  // namespace veltra::acp::detail
