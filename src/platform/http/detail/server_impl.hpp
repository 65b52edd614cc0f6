// The HTTP server's state and the steps its sources share, one concern to a
// source: the connections and their requests (server_connection.cpp), the
// writes of replies (reply_writes.cpp), a streamed body's reader
// (body_reader.cpp), admission at the connection cap and the stream budget
// (server_admission.cpp), the relay's side of a connection
// (server_relay.cpp), the reverse proxy's idle upstream connections
// (reverse_proxy_pool.cpp), and the accept loop, start and shutdown
// (server_lifecycle.cpp). Only those sources include it.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/detail/body_reader.hpp"
#include "platform/http/detail/handler_pool.hpp"
#include "platform/http/detail/relay.hpp"
#include "platform/http/detail/reply_framing.hpp"
#include "platform/http/detail/server_conn.hpp"
#include "platform/http/detail/server_routing.hpp"
#include "platform/http/server.hpp"

namespace veltra::http {

namespace detail {

// One request being handled.
struct serverExchange {
  ServerRequest request;
  ServerResponse response;
  const Handler* handler = nullptr;
  bool chunked = true;
  bool stream_reusable = false;
  bool stream_refused = false;  // the stream budget was spent: 503 instead
  std::exception_ptr failure;   // what escaped the handler or the stream

  // Every field as new, but the request's texts and field list keep their
  // room for the connection's next request.
  void recycle();
};

// The answer when the stream budget is spent.
ServerResponse busyReply(std::string_view detail);

// The text of an exception that escaped a coroutine.
std::string exceptionText(const std::exception_ptr& e);

}  // namespace detail

struct Server::Impl {
  using serverConn = detail::serverConn;
  using bodyReaderImpl = detail::bodyReaderImpl;
  using serverExchange = detail::serverExchange;
  using handlerPool = detail::handlerPool;

  static constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

  explicit Impl(ServerOptions opts);

  ServerOptions options;
  detail::routeTable routes;

  // One I/O context per I/O thread, each connection on one of them: a
  // connection's reads, writes and relayed upstream leg then stay on one
  // thread, with no wake-up of another in between. Accepting shares the
  // first thread with its connections, which paces it: new connections are
  // not taken (and others evicted for them) faster than heads are read.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(int threads);
  std::vector<std::unique_ptr<asio::io_context>> ios;
  asio::io_context& io;  // the first: the acceptor's and the shutdown's
  size_t next_io = 0;    // acceptor strand: where the next connection goes
  tcp::acceptor acceptor;
  asio::steady_timer room_timer;
  asio::steady_timer grace_timer;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  handlerPool pool;
  handlerPool streams;  // streamed replies, apart from the handlers
  uint16_t port = 0;

  // Streamed and relayed replies under way, against max_streams: a reply
  // holds its place from when it is admitted (a relay before anything of
  // its request goes upstream) until it ends.
  std::atomic<int> streams_held{0};
  bool holdStream();
  void releaseStream();

  Context root;
  std::function<void()> cancel_root;

  std::atomic<bool> shutting_down{false};
  std::mutex state_mu;
  std::condition_variable state_cv;
  bool started = false;
  bool finished = false;
  std::mutex wait_mu;  // one Wait completes the shutdown at a time

  std::mutex conns_mu;
  std::condition_variable conns_cv;
  std::unordered_map<serverConn*, std::weak_ptr<serverConn>> conns;
  size_t slots_used = 0;  // connections that hold a slot (conns_mu)
  boost::intrusive::list<
      serverConn, boost::intrusive::member_hook<serverConn, boost::intrusive::list_member_hook<>,
                                                &serverConn::waiting_hook>>
      waiting;  // conns_mu
  // The accept loop waits for room (conns_mu); room_timer, on the
  // acceptor's strand, wakes it.
  bool accept_paused = false;

  mutable std::mutex failure_mu;
  Error failure;  // why the server stopped itself (see Server::Err)

  // Idle upstream connections of relayed replies that no client connection
  // holds, one pool per I/O context (touched only by its thread, so without
  // a lock), by the relay's key, the oldest first. A burst of concurrent
  // streams leaves as many behind, for the next burst to find. Declared
  // after the contexts, so they close before them.
  using idlePool = std::vector<std::pair<std::string, tcp::socket>>;
  std::vector<idlePool> upstream_idle = std::vector<idlePool>(ios.size());
  static constexpr size_t kMaxIdleUpstream = 128;

  // Strand of a connection on context home: keeps an idle upstream connection.
  void poolUpstream(size_t home, std::string key, tcp::socket socket);

  // While upstream connections are kept idle on a context, a sweep on its
  // thread looks at them every so often and closes those that upstream
  // has closed (or that hold bytes no request asked for): a connection
  // whose peer has gone is not held half-closed until it is next taken. A
  // timer rather than a watch per connection, so that reuse costs nothing.
  static constexpr std::chrono::seconds kIdleSweep{1};
  std::vector<std::unique_ptr<asio::steady_timer>> idle_sweeps = [this] {
    std::vector<std::unique_ptr<asio::steady_timer>> out;
    for (auto& context : ios) out.push_back(std::make_unique<asio::steady_timer>(*context));
    return out;
  }();
  std::vector<char> idle_sweep_armed = std::vector<char>(ios.size(), 0);  // per context's thread

  // Thread of context home.
  void armIdleSweep(size_t home);

  // Thread of context home: closes the idle upstream connections of the
  // context's pool and of its client connections that can be read (the
  // peer's close, or a reply nobody asked for), in one poll.
  void sweepIdle(size_t home);

  // A relayed reply's view of its connection (detail/relay.hpp).
  class relayConnImpl final : public detail::relayConn {
   public:
    relayConnImpl(Impl& server, std::shared_ptr<serverConn> c, bodyReaderImpl* body,
                  const ServerResponse& response, bool chunked, bool head_request)
        : server_(server), c_(std::move(c)), body_(body), frame_(response, chunked, head_request) {
      frame_.out.swap(c_->relay_scratch.reply_out);
    }
    ~relayConnImpl() override;
    relayConnImpl(const relayConnImpl&) = delete;
    relayConnImpl& operator=(const relayConnImpl&) = delete;

    std::optional<ServerResponse> holdStream() override;

    asio::any_io_executor executor() override;
    tcp::socket newSocket() override;

    asio::awaitable<Result<std::string>> readBody() override;
    bool bodyDone() const override;
    std::string bufferedBody() override;

    asio::awaitable<Error> writeHead(int status, const Headers& headers) override;
    void deferHead(int status, const Headers& headers) override;
    asio::awaitable<Error> flush() override;
    asio::awaitable<Error> write(std::string_view data) override;
    asio::awaitable<Error> writeLast(std::string_view data) override;
    void abort() override;
    bool writesAtOnce(bool) const override { return true; }
    std::optional<Error> flushAtOnce() override;
    std::optional<Error> writeAtOnce(std::string_view data, bool last) override;

    void watchClient() override;

    asio::awaitable<void> offload(std::function<void()> fn) override;

    detail::relayScratch& scratch() override { return c_->relay_scratch; }

    std::optional<tcp::socket> takeIdle(const std::string& key) override;
    void putIdle(const std::string& key, tcp::socket socket) override;

    // Whether a head has been given (sent or deferred).
    bool started() const { return frame_.headBuilt(); }

    // Ends the body. True when the connection may carry another request.
    asio::awaitable<bool> finish();

   private:
    // What is left of an unread body must never be read as the next
    // request, so the connection ends after this reply.
    void closeIfBodyUnread();

    asio::awaitable<Error> send();

    Impl& server_;
    std::shared_ptr<serverConn> c_;
    bodyReaderImpl* body_;
    detail::replyFramer frame_;
    bool aborted_ = false;
    bool failed_ = false;
    bool holds_stream_ = false;
  };

  // Whether a new connection could be served now: a slot is free, or one
  // is held by a connection waiting for a request head. conns_mu held.
  bool roomLocked() const;

  // Wakes the accept loop if it waits for room. conns_mu held.
  void wakeAcceptLocked();

  // Acceptor strand: returns once a new connection could be served (or the
  // server shuts down). Until then new connections wait in the listen
  // backlog.
  asio::awaitable<void> awaitRoom();

  // Registers c when it may be served. At the limit the connection that has
  // waited longest for a request head gives up its slot (it is closed unless
  // a request arrived meanwhile); when none waits, c is not registered.
  bool admit(const std::shared_ptr<serverConn>& c);

  // Strand: c begins or ends waiting for a request head.
  void setWaiting(serverConn& c, bool on);

  // Strand: c begins or ends reading a body ahead of its handler.
  void setGathering(serverConn& c, bool on);

  // Strand: c joins or leaves the connections that give their slot up to a
  // new one at the cap, the one that joined first first.
  void giveWayAtCap(serverConn& c, bool on);

  void unregisterConn(serverConn* c);

  template <typename F>
  void forEachConn(F&& f) {
    std::vector<std::shared_ptr<serverConn>> live;
    {
      std::scoped_lock lock(conns_mu);
      for (auto& [_, w] : conns) {
        if (auto c = w.lock()) live.push_back(std::move(c));
      }
    }
    for (auto& c : live) f(c);
  }

  static void closeSocket(serverConn& c);

  asio::awaitable<void> acceptLoop();

  // Sends head and body. What the socket takes at once costs no timer: only
  // a rest that must wait for the client runs under the write time-out.
  asio::awaitable<beast::error_code> writeAll(serverConn& c, std::string_view head,
                                              std::string_view body = {});

  // Sends r with "Connection: close" and ends the connection's sending side.
  // The lingering read after it (bounded in time and bytes) lets the client
  // see the reply instead of a reset from bytes it sent that were not read.
  asio::awaitable<void> closeWith(serverConn& c, const ServerResponse& r,
                                  std::chrono::milliseconds linger = std::chrono::milliseconds(500),
                                  size_t drain = size_t{4} << 20);

  // Replies to a request that cannot be read, then closes.
  asio::awaitable<void> rejectAndClose(serverConn& c, int status, std::string_view code,
                                       std::string_view detail);

  asio::awaitable<beast::error_code> writeResponse(serverConn& c, const ServerRequest& req,
                                                   const ServerResponse& r, bool keep_alive,
                                                   unsigned version, bool* closed_early);

  // Sends head and then the file's range, one piece read at a time (the
  // first with the head). A read that fails or finds the file shorter is
  // an error: the reply cannot be completed, so the connection ends.
  asio::awaitable<beast::error_code> writeFile(serverConn& c, std::string_view head,
                                               const FileBody& file);

  // Runs the exchange's handler on the pool (and a streamed reply on a stream
  // thread) and resumes on the strand. What the handler or the stream throws
  // is kept in the exchange for the connection to rethrow. Defined beside
  // its one caller, serve.
  template <typename Token>
  auto runHandler(std::shared_ptr<serverConn> c, std::shared_ptr<serverExchange> x, Token&& token);

  // Tells options.on_error (or standard error) of an exception that ended a
  // connection.
  void report(const serverConn& c, const std::exception_ptr& e);

  asio::awaitable<void> session(std::shared_ptr<serverConn> c);

  asio::awaitable<void> serve(const std::shared_ptr<serverConn>& c);

  // Reads at least `want` bytes of a stream_body request's body, or all of
  // it when it is shorter, before its handler takes a thread: a body that
  // trickles in holds this connection and nothing else. The whole reading
  // has read_timeout; meanwhile the connection gives way at the cap as one
  // waiting for its head does. A failure (the client gone, the time-out, a
  // broken framing) is kept for the handler's read after what came.
  asio::awaitable<void> readAhead(const std::shared_ptr<serverConn>& c, bodyReaderImpl& body,
                                  uint64_t want);

  // Answers a request that could not be read, when there is anyone to
  // answer, and ends the connection.
  asio::awaitable<void> readFailed(serverConn& c, beast::error_code ec, uint64_t body_limit,
                                   bool folded = false);

  // The answer to a streamed body that broke its framing: as readFailed's,
  // and a body that ended before its framing's end is refused too, since
  // the client may still be there to read why.
  static ServerResponse bodyProblem(serverConn& c, beast::error_code ec);

  // A server that no longer accepts must not look alive: it records why and
  // shuts down, so its owner's Wait returns and Err says what happened.
  void acceptFailed(std::string_view why);

  Error err() const;

  void beginShutdown();

  void wait();

  Error start();
};

}  // namespace veltra::http
