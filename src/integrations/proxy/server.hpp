// The model proxy's HTTP handler: it answers only the OpenAI-compatible
// endpoints /v1/models, /v1/models/<id> and /v1/chat/completions, checks the
// request's host, client network and origin, requires the proxy's API key,
// and forwards what passes to the daemon's proxy extension with the daemon's
// token, streaming the reply back as it arrives. The daemon's token never
// reaches the client, and the key never reaches the daemon.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "background/access.hpp"
#include "background/upstream.hpp"
#include "integrations/proxy/key.hpp"
#include "integrations/proxy/paths.hpp"
#include "platform/error.hpp"
#include "platform/http/reverse_proxy.hpp"
#include "platform/http/server.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::integrations {

// "proxy.log" in the home directory, appended to; a line that would take the
// file past 8 MiB truncates it first.
class RequestLog : public sys::Writer {
 public:
  explicit RequestLog(sys::UniqueFd fd) : fd_(std::move(fd)) {}
  Result<size_t> Write(std::string_view data) override;
  int Fd() const override { return fd_.get(); }
  // Whole lines, each ending in a line feed, left in the file as a Write of
  // each in turn leaves them (each line checked against the cap, a failed
  // one the only one lost), mostly in one write: a line that would take the
  // file past the cap truncates it first, so the lines before it in the
  // batch are not written at all.
  void WriteLines(std::string_view lines);

 private:
  sys::UniqueFd fd_;
};

Result<std::unique_ptr<RequestLog>> OpenLog();

class Server {
 public:
  // log may be null: no request lines, and bodies pass on unread.
  Server(std::shared_ptr<background::Upstream> upstream, sys::Writer* log);

  background::Access Access;

  http::ServerResponse ServeHTTP(http::ServerRequest& request);
  // ServeHTTP on the connection's I/O thread when nothing on the way blocks
  // (no body is read here: the log reads a POST's whole body): the checks
  // and the relay then cost no hand-off to a handler thread. A logged POST
  // is checked here too, and one that passes goes on to the handler
  // (nullopt) with its body read ahead (ReadAhead).
  std::optional<http::ServerResponse> Quick(http::ServerRequest& request);
  // For a logged POST that passed Quick's checks, the body bytes the
  // listener reads before the handler takes a thread: all of it, or one
  // byte past the limit.
  std::optional<uint64_t> ReadAhead(const http::ServerRequest& request) const;
  // A logged POST whose body the listener has read whole, on the I/O thread:
  // a body small enough to decode there has its model found and is relayed
  // at once, with no hand-off to a handler thread; a larger one goes on to
  // the handler (nullopt) with the body in hand.
  std::optional<http::ServerResponse> QuickRead(http::ServerRequest& request);
  // The listener's route for everything but the identity path: Quick,
  // ReadAhead, QuickRead and a body read as it arrives; the handler is
  // ServeHTTP.
  http::RouteOptions Route();

 private:
  http::ServerResponse handle(http::ServerRequest& request, std::string& model);
  // The access, path, method and key checks: the refusal, or nullopt.
  std::optional<http::ServerResponse> check(const http::ServerRequest& request);
  // A request that passed the checks: its logged body read, then relayed.
  http::ServerResponse forward(http::ServerRequest& request, std::string& model);
  void refresh(const Context& ctx);
  void logLine(std::string_view model, int status, std::chrono::nanoseconds took);
  void logRelayed(const http::ServerRequest& request, const http::RelayEnd& end);

  // Writes the request lines on a thread of its own, in the order they were
  // handed over, so that no request waits on the log's disk (or a slow
  // terminal). It writes a line within moments of its coming, together
  // with those that came meanwhile; what is still queued when it goes is
  // written first, so a normal stop loses no line.
  class lineWriter {
   public:
    explicit lineWriter(sys::Writer* out);
    ~lineWriter();
    lineWriter(const lineWriter&) = delete;
    lineWriter& operator=(const lineWriter&) = delete;
    // One whole line, ending in a line feed.
    void Push(std::string_view line);

   private:
    void run();
    void write(std::string_view lines);

    sys::Writer* out_;
    // out_ when it is the log file, which takes a batch in one write.
    RequestLog* file_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::string queued_;  // whole lines, in order
    bool closing_ = false;
    std::jthread thread_;
  };

  // Left by Quick for the handler of a logged POST that passed its checks.
  struct checkedPost {
    std::chrono::steady_clock::time_point start;
  };

  // A forwarded request's line waits in its handoff for its relay to end.
  struct pendingLine {
    std::string model;
    std::chrono::steady_clock::time_point start;
  };
  // The same for a request whose body gave no model ("-"), the listings
  // among them: small enough to be held without an allocation.
  struct unreadLine {
    std::chrono::steady_clock::time_point start;
  };

  std::shared_ptr<background::Upstream> upstream_;
  KeyReader key_;
  std::unique_ptr<http::ReverseProxy> proxy_;
  sys::Writer* log_;
  // Last: it is gone, and has written every line, before anything a line
  // could come from.
  std::unique_ptr<lineWriter> lines_;
};

}  // namespace veltra::integrations
