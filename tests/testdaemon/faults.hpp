// Misbehaviour the test daemon can be told to show, so that clients' retries,
// rediscovery and decoding failures are exercised over real HTTP: rules that
// act on matching requests, and the control document that sets them (the
// body of POST /testdaemon/faults and of VELTRA_TESTDAEMON_FAULTS).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::testdaemon {

enum class FaultKind {
  kDropBefore,     // "drop_before": close the connection without acting or replying
  kDropAfter,      // "drop_after": act, then close without replying (the reply is lost)
  kDelay,          // "delay": wait delay_ms before acting
  kTruncatedJson,  // "truncated_json": the reply body is cut to half its length
  kWrongType,      // "wrong_type": one member of the reply object gets a value of another type
  kCutBody,        // "cut_body": send the head and `bytes` bytes of the body, then close
  kProblem,        // "problem": reply with a problem (status, code, detail[, title, decision])
                   // instead of acting
  kOversized,      // "oversized": act, then reply 200 with a JSON object of exactly `bytes` bytes
  kStatus,         // "status": act, then reply with `status` instead (the body is kept)
  kBody,           // "body": reply with `status`, `content_type` and `body` instead of acting
  kEncoding,       // "content_encoding": act, then label the reply with `encoding`; a zstd
                   // label (any letter case) also compresses the body, others only label it
  kHoldInput,      // "hold_input": an input admitted now waits behind earlier work (its
                   // receipt stays pending); combines with one other rule, as delay does
  kRejectInput,    // "reject_input": refuse the input: its receipt records the rejection
                   // (status, code, detail) and the reply is that problem
};

std::string_view FaultKindName(FaultKind kind);

struct FaultRule {
  FaultKind kind = FaultKind::kDropBefore;
  std::string method;  // empty: any method
  // Empty: every path except the daemon's own /testdaemon/ controls. A
  // trailing "*" matches by prefix; otherwise the path must be equal.
  std::string path;
  int64_t count = 0;  // > 0: only the next `count` matching requests; 0: until cleared
  int64_t delay_ms = 0;
  std::string member;    // wrong_type: the member to damage (empty: the first one)
  int64_t bytes = 0;     // cut_body, oversized
  int64_t status = 503;  // problem, status, body
  std::string code = "daemon_unavailable";
  std::string detail = "the daemon is unavailable";
  std::string title;     // problem: empty gives the status's reason phrase
  std::string decision;  // problem: a JSON value for "decision"; empty leaves it out
  std::string body;      // body
  std::string content_type = "application/json";  // body
  std::string encoding;                           // content_encoding
  // problem, body: extra reply headers (e.g. {"Location": "http://x/"}).
  std::vector<std::pair<std::string, std::string>> headers;

  bool Matches(std::string_view method, std::string_view path) const;
};

// What the rules say about one request: how long to wait first, whether an
// input it admits is held, and the one rule (the first matching one that is
// neither a delay nor a hold) that shapes the reply.
struct FaultPlan {
  int64_t delay_ms = 0;
  bool hold_input = false;  // a "hold_input" rule matched
  std::optional<FaultRule> action;
};

// The rules in force, in the order they were added.
class FaultSet {
 public:
  void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  void Clear() { rules_.clear(); }
  size_t size() const { return rules_.size(); }
  // Applies the rules to a request: counts down those that match and drops
  // the used-up ones.
  FaultPlan Take(std::string_view method, std::string_view path);

 private:
  std::vector<FaultRule> rules_;
};

// The control document:
//   {"clear": true,                      drop all rules first
//    "rules": [{"kind": "drop_before", "method": "GET", "path": "/server", "count": 1}],
//    "rotate_token": true,               new token in daemon.json; the old one gets 401
//    "restart": true, "new_port": true,  new instance id and token (and port)
//    "state": "draining", "protocol": 5, "capabilities": {"session_replay": 1},
//    "compress_replies": true}           zstd replies when the request offers zstd
// Unknown members are refused so that a misspelt fault does not pass silently.
struct Control {
  bool clear = false;
  std::vector<FaultRule> rules;
  bool rotate_token = false;
  bool restart = false;
  bool new_port = false;
  std::optional<std::string> state;
  std::optional<int64_t> protocol;
  std::optional<std::map<std::string, int64_t>> capabilities;
  std::optional<bool> compress_replies;
};

Result<Control> ParseControl(std::string_view json);

// The body with one member of its top-level object given a value of another
// type (a string becomes a number, anything else a string). A body that is
// not an object, or lacks the member, is returned as "[]", which no record
// decoder accepts either.
std::string DamageMember(std::string_view body, std::string_view member);

// A JSON object of exactly `bytes` bytes ({"pad":"xx…"}); below 10 bytes,
// which no such object fits, that many "x" characters.
std::string PaddedObject(size_t bytes);

// A problem reply body {"code","detail","title"[,"decision"]}; decision is
// inserted as it is (a JSON value), and left out when empty.
std::string ProblemBody(std::string_view code, std::string_view detail, std::string_view title,
                        std::string_view decision);

}  // namespace veltra::testdaemon
