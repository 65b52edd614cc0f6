// The state of the one editor connection: dispatch through the method
// table, per-session order of ordered requests, initialize, the answers and
// the lazy backend connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "acp/adapter.hpp"
#include "acp/detail/lease.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/writer.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"

namespace veltra::acp::detail {

// A line over this, its line feed included, ends the run.
inline constexpr size_t kMaxLineBytes = 100 << 20;

class adapter;
class session;

struct requestRoute {
  std::function<void(adapter&, const request&)> run;
  bool worker = false;
  bool ordered = false;
};
using methodTable = std::map<std::string, requestRoute, std::less<>>;

// Follows a session's event stream: calls subscribed once the stream is
// open, hands each event to the handler (whose error ends the stream) and
// returns the error the stream ended with.
using streamFunc = std::function<Error(const Context& ctx, daemon::StreamHandler handler,
                                       FunctionRef<void()> subscribed)>;

// The routes of the methods this build serves.
methodTable defaultMethods();

struct clientCapabilities {
  bool compaction = false;
  bool plan = false;
};

class adapter {
 public:
  adapter(Context ctx, std::function<void()> cancel, writer& out, Connector connect,
          std::string token, sys::Writer* diagnostics, methodTable methods);
  ~adapter();

  // Dispatches one checked message (the read loop).
  void handle(const request& req, std::string_view version);
  // Queues the answer to a request (result: a raw JSON value); a refused
  // answer cancels the connection.
  void respond(std::string_view id, std::string_view result, const Error& err);
  // Connects the backend once; a failure leaves none, so the next request
  // tries again.
  Error connectBackend();
  Backend* backend();
  // One "acp: " line on the diagnostics stream.
  void note(std::string_view text);
  // Cancels the connection, waits for every request and session task, then
  // releases every registered session's attachment (once).
  void release();
  // At the end of input, before release: lets each session's prompt whose
  // submission has started reach the daemon (session::awaitSubmission), so
  // that a prompt read just before the end is not lost to the cancellation.
  void awaitSubmissions();
  // Runs fn on a task of its own that release waits for.
  void spawn(std::function<void()> fn);
  // Runs fn on a task ordered behind the other ordered requests of key.
  void spawnOrdered(const std::string& key, std::function<void()> fn);
  // Ends the connection (a refused write does this).
  void cancel() { cancel_(); }
  writer& out() { return out_; }
  // A line on the diagnostics stream without the "acp: " prefix.
  void diagnosticLine(std::string_view text);

  // The editor sessions of this connection, by daemon session id, and the
  // prompts waiting for a detached session's reattachment. Guarded by
  // sessionsMu, which comes before any session's lock.
  std::mutex sessionsMu;
  std::map<std::string, std::shared_ptr<session>, std::less<>> sessions;
  std::map<std::string, request, std::less<>> recoveringPrompts;

  // Set before the first session starts. watch, when set, follows every
  // session's stream in place of its daemon client (recorded events); clock
  // is where the sessions' heartbeats read the time.
  streamFunc watch;
  leaseClock* clock = &steadyLeaseClock();

  bool v2() const { return v2_; }
  bool used() const { return used_; }
  bool initialized() const { return initialized_; }
  clientCapabilities capabilities() const;
  const std::string& token() const { return token_; }
  sys::Writer* diagnostics() const { return diagnostics_; }
  const Context& context() const { return ctx_; }

 private:
  void initialize(const request& req, std::string_view version);
  void start(const requestRoute& route, const request& req);
  // The release of every registered attachment when the connection ends.
  void releaseSessions();
  bool released_ = false;

  Context ctx_;
  std::function<void()> cancel_;
  writer& out_;
  Connector connect_;
  std::string token_;
  sys::Writer* diagnostics_;
  methodTable methods_;

  std::mutex setup_mu_;  // serialises the backend connection
  std::unique_ptr<Backend> backend_;

  // The completion signal of an ordered request: given when its handler returned.
  struct completion {
    std::mutex mu;
    std::condition_variable cv;
    bool given = false;
  };
  mutable std::mutex mu_;  // attachmentTails and capabilities
  std::map<std::string, std::shared_ptr<completion>, std::less<>> attachment_tails_;
  clientCapabilities capabilities_;

  // The request tasks still running; release waits for none.
  std::mutex workers_mu_;
  std::condition_variable workers_cv_;
  size_t workers_ = 0;

  // Changed only by the read loop.
  bool v2_ = false;
  bool used_ = false;
  bool initialized_ = false;
};

// The line reader: splits input at line feeds (one carriage return before
// each removed; a last line without one counts), handing each line to take
// until the input ends (empty error), fails, holds a line over the limit,
// or ctx ends. take returns false to stop.
Error readLines(const Context& ctx, sys::Reader& input, size_t maxLine,
                const std::function<bool(std::string&&)>& take);

}  // namespace veltra::acp::detail
