// Every call to the daemon is an operation: a named description of one HTTP
// exchange that the pipeline here turns into a request, sends over the
// connection and reads back within fixed limits. The pipeline decides which
// failures are sent once more (only after rediscovering the daemon), which
// writes end in an uncertain outcome, and how a bad reply is reported. The
// same steps open the event streams. Every daemon service makes its calls
// through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/core/connection.hpp"
#include "daemon/core/errors.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "platform/http/client.hpp"
#include "platform/http/sse.hpp"  // kMaxEventStreamLine
#include "platform/json/codec.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

// How an operation recovers from a failed first attempt.
enum retryPolicy : uint8_t {
  // Never sent again; a failed write that is not GET may be uncertain.
  retryNone = 0,
  // Sent again after a lost connection, and after an authentication failure
  // that rediscovery answers with a new port or token; never uncertain.
  retryIdempotent = 1,
  // Sent again only after such an authentication failure.
  retryUpload = 2,
  // As retryUpload; the caller resolves an uncertain write by reading its
  // receipt back.
  retryReceipt = 3,
};

// An operation's body: none, raw bytes sent as they are, or a value encoded as
// JSON when the call runs (once per call, not per attempt).
class operationBody {
 public:
  operationBody() = default;  // no body

  static operationBody Raw(std::string bytes) {
    operationBody b;
    b.kind_ = Kind::Raw;
    b.raw_ = std::move(bytes);
    return b;
  }
  template <typename T>
  static operationBody JSON(T value) {
    operationBody b;
    b.kind_ = Kind::Encoded;
    b.encode_ = [v = std::make_shared<const T>(std::move(value))]() { return json::Encode(*v); };
    return b;
  }

  bool present() const { return kind_ != Kind::None; }
  // The raw bytes, or null when the body is none or a value to encode.
  const std::string* RawBytes() const { return kind_ == Kind::Raw ? &raw_ : nullptr; }
  // The bytes to send: the raw bytes, or the encoded value.
  Result<std::string> Encode() const;

 private:
  enum class Kind : uint8_t { None, Raw, Encoded };
  Kind kind_ = Kind::None;
  std::string raw_;
  std::function<Result<std::string>()> encode_;
};

// Builds the request for a base URL ("http://127.0.0.1:<port>/") and the
// encoded body (empty when the operation has none); usually a request builder
// of the API binding bound to the call's parameters.
using requestBuilder =
    std::function<Result<http::Request>(std::string_view baseURL, std::string body)>;

// One daemon call.
struct operation {
  // The endpoint of the API binding that BuildRequest builds the request of
  // (a constant of protocol/endpoints.hpp); its method is the declared one.
  // Set together with BuildRequest: the pipeline refuses either without the
  // other, and a builder whose request has another method.
  const protocol::Endpoint* Endpoint = nullptr;
  requestBuilder BuildRequest;  // may be empty: Method and Path are used
  // The idempotent write this request carries, named in uncertain outcomes.
  // The handle owns the operation, so it is referred to weakly; HandleID is
  // its client-made identifier.
  std::weak_ptr<const OperationHandle> Handle;
  std::string HandleID;
  operationBody Body;
  std::string Name;  // "read server", "stop daemon", ... (lower case)
  // Without a builder the request goes to the base URL followed by Path
  // (which must begin with exactly one "/"), with Method, which is then the
  // declared method. With a builder both are unused.
  std::string Method;
  std::string Path;
  retryPolicy Policy = retryNone;
  // A read without effects: whatever the policy, the HTTP layer may send it
  // over a kept-alive connection and, when that one turns out closed before
  // any byte of a reply, once more over a new one. Every other failure is
  // the policy's.
  bool SafeToResend = false;
  http::Headers Headers;  // each replaces a header of the same name
  // Receives the reply's ETag (empty when missing) whenever the status is
  // accepted. Must outlive the call.
  std::string* Validator = nullptr;
  // For the whole call, retries and rediscovery included; 20 s when zero or
  // negative. Applied by the executors.
  std::chrono::milliseconds Timeout{0};
  std::string Capability;  // required daemon capability; empty for none

  bool HasHandle() const { return !HandleID.empty() || !Handle.expired(); }
  // The method the write executor consults: the endpoint's, or Method for a
  // call without a builder.
  std::string_view DeclaredMethod() const {
    return Endpoint ? Endpoint->Method : std::string_view(Method);
  }
};

// The usual operation: a name, a retry policy and an endpoint's request
// builder; callers set the rest (a capability, a timeout, headers).
inline operation endpointOperation(std::string name, retryPolicy policy,
                                   const protocol::Endpoint& endpoint, requestBuilder build) {
  operation op;
  op.Name = std::move(name);
  op.Policy = policy;
  op.Endpoint = &endpoint;
  op.BuildRequest = std::move(build);
  return op;
}

inline constexpr std::chrono::milliseconds kDefaultOperationTimeout{20000};
// Replies are read up to the HTTP client's own default, http::kDefaultMaxBody
// (1 MiB); error bodies up to this.
inline constexpr size_t kErrorBodyLimit = 65536;

// What the pipeline expects of a reply.
struct responseExpectation {
  int* status = nullptr;          // where to store the reply's status, or nowhere
  std::span<const int> accepted;  // the accepted statuses; empty: see expected
  int expected = 0;               // with no list: this status, or any 2xx when 0
  size_t replyLimit = http::kDefaultMaxBody;
  size_t errorLimit = kErrorBodyLimit;

  bool Accepts(int code) const;
};

using readDecoder = FunctionRef<Error(std::string_view body)>;
using mutationDecoder = FunctionRef<Error(std::string_view body, int status)>;

// Runs a read: 200 only, replies up to 1 MiB, error bodies up to 64 KiB, the
// operation's timeout over everything. A decoder error becomes an
// "invalid_response" ProtocolError naming the offending field.
Error executeRead(const Context& ctx, Connection* conn, readDecoder decode, const operation& op);
// executeRead in two halves, for a caller that decodes a reply while the
// next request is under way: the reply's bytes, read as executeRead reads
// them, and the error executeRead makes of a decoder's error.
Result<std::string> readReply(const Context& ctx, Connection* conn, const operation& op);
Error readDecodeFailure(const operation& op, Error cause);

// Runs a write that accepts the listed statuses (any 2xx when empty); the
// decoder also gets the status. A reply that cannot be decoded is an
// uncertain outcome unless the policy is retryIdempotent or the declared
// method is GET.
Error executeMutation(const Context& ctx, Connection* conn, std::span<const int> accepted,
                      mutationDecoder decode, const operation& op);

// The request pipeline: at most two attempts, the second only after the
// connection has rediscovered the daemon. Returns the raw reply bytes.
Result<std::string> requestBytes(const Context& ctx, Connection* conn, const operation& op,
                                 const responseExpectation& expect);

// Receives an event stream's body line by line.
class lineHandler {
 public:
  virtual ~lineHandler() = default;
  // One line, without its line feed and the one carriage return before it.
  // An error ends the stream and is its result; http::StopStream() ends it
  // as a success.
  virtual Error Line(std::string_view line) = 0;
  // The daemon accepted the stream (a 200 reply of the right type); runs
  // before the first line. An error ends the stream and is its result.
  virtual Error Open() { return {}; }
  // Brackets the lines cut from one chunk of the body: a line that lies
  // inside chunk stays valid until ChunkEnd, so a handler may keep a view of
  // it until then instead of copying it at once.
  virtual void ChunkBegin(std::string_view chunk) { (void)chunk; }
  virtual void ChunkEnd() {}
  // The body ended before the handler stopped it; scanErr is the scanner's
  // error (a line over the limit, a broken connection), empty at the end of
  // input. A returned error is the stream's result; without one scanErr is.
  virtual Error End(const Error& scanErr) {
    (void)scanErr;
    return {};
  }
};

// Opens an event stream (Accept "text/event-stream", at most two attempts as
// in the pipeline) and hands its body to handler as lines of at most maxLine
// bytes, line end included; the event streams' limit is
// http::kMaxEventStreamLine (1 MiB and one byte). With checkContentType a 200
// reply must be "text/event-stream". errorLimit bounds the error body read
// for a refusal; 0 reads none.
Error scanEventStream(const Context& ctx, Connection* conn, bool checkContentType, size_t maxLine,
                      size_t errorLimit, lineHandler& handler, const operation& op);

// A failure of the connection itself: refused, reset, lost, an unexpected end
// of input; never a cancellation or an expired deadline, whatever they wrap,
// and never a malformed reply (http::TransportFailure::kMalformedReply), which
// is therefore never sent again.
bool isConnectionError(const Error& err);

// Turns any failure that ends an event stream into a StreamError of the
// right kind; empty stays empty and a StreamError stays as it is. A malformed
// reply is rejected, not transient: only a stream cut short is worth
// reconnecting for.
Error classifyStreamFailure(const Error& err);

// A reply that must be a JSON object, as member name to raw value; null gives
// "expected an object".
Result<std::map<std::string, json::RawValue>> object(std::string_view body);

}  // namespace veltra::daemon
