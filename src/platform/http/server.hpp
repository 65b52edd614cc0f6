// An HTTP/1.1 server for loopback services (the web gateway, the model proxy,
// the test daemon): a route table of method + path pattern, handlers that may
// block, plain or streamed (chunked, unbuffered) replies and a graceful stop.
// Request bodies are framed by Content-Length or by chunked alone: any other
// Transfer-Encoding is refused (400, or 501 for a coding before chunked) and
// the connection closed. Trailer fields are read and dropped.
// The networking library stays in the server's sources (detail/server_impl.hpp)
// so this header is cheap.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::http {

namespace detail {
class relay;
}

// BodyReader::Read's failure when the body breaks its framing (a bad chunk
// size or line end, an overlong chunk-size line or trailer section): unlike
// a client that went away, this one can still be told, and its connection
// closes after the reply. A body that ends before its framing's end counts
// too. A relayed request whose body fails so before any reply is answered
// by the reverse proxy's bad_body hook, or else by the server (400).
class MalformedBodyError final : public ErrorNode {
 public:
  explicit MalformedBodyError(std::string detail) : Detail(std::move(detail)) {}
  std::string Message() const override { return "read the request body: " + Detail; }
  std::string Detail;
};

// The body of a request whose route reads it itself (RouteOptions::
// stream_body), piece by piece from the connection, so that a body of any
// size passes through a bounded buffer and the client is held back while the
// reader waits. Used from the handler or its streamed reply, one call at a
// time.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The next piece of the body (at most the server's head limit in bytes);
  // empty once the whole body has been read. Fails when the client went away,
  // stalled for the read time-out or sent a malformed body
  // (MalformedBodyError).
  virtual Result<std::string> Read() = 0;
  // The whole body has been read.
  virtual bool Done() const = 0;
  // Replaces ServerOptions::read_timeout for the rest of this body; zero
  // means none: a read then waits until the client sends more or goes away
  // (a proxy forwarding a long upload at the client's pace). Call it before
  // the next Read.
  virtual void SetReadTimeout(std::chrono::milliseconds timeout) = 0;
};

// One parsed request, handed to a handler.
struct ServerRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the raw request target, query included
  std::string path;    // the target up to "?", still percent-encoded
  std::string raw_query;
  // Decoded query parameters in order ("+" is a space, %XX decoded).
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::string body;
  // Set instead of body on a route that reads its own body; null elsewhere.
  std::shared_ptr<BodyReader> body_reader;
  std::string remote_address;  // peer IP address
  uint16_t remote_port = 0;
  // Values of the route's {name} segments, percent-decoded. Routing refuses
  // (400) a value holding "/" or NUL once decoded, and the values "." and
  // "..", so a value is always one plain segment.
  std::vector<std::pair<std::string, std::string>> path_params;
  // The same segments exactly as sent (still percent-encoded), for handlers
  // that forward a path rather than use the value.
  std::vector<std::pair<std::string, std::string>> raw_path_params;
  // Ends when the client goes away or the server begins to shut down. Blocking
  // handlers wait on it instead of sleeping.
  Context context;
  // What a route's quick hook found, left for the handler it passes the
  // request on to (that its checks passed, when it began); empty elsewhere.
  std::any handoff;

  // Value of the first header called `name`; empty when there is none.
  std::string_view Header(std::string_view name) const {
    const std::string* v = FindHeader(headers, name);
    return v ? std::string_view(*v) : std::string_view();
  }
  // The first value of a query parameter.
  std::optional<std::string_view> Query(std::string_view name) const;
  // The value of a {name} path segment ("" when the route has none).
  std::string_view Param(std::string_view name) const;
  // The {name} segment as sent, still percent-encoded ("" when none).
  std::string_view RawParam(std::string_view name) const;
};

// A reply body read from an open regular file: `length` bytes from
// `offset`, sent piece by piece as the client takes them.
struct FileBody {
  sys::UniqueFd fd;
  uint64_t offset = 0;
  uint64_t length = 0;
};

class ResponseStream;
using StreamFunction = std::function<void(ResponseStream&)>;

// A reply: status, headers and a body sent with its length, or a streamed
// body when `stream` is set. Content-Length, Transfer-Encoding and
// Connection are the server's to write; handlers leave them out.
struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;

  // When set, the body is streamed: the function runs on a stream thread (not
  // a handler thread) after the handler returns; `status` and `headers` are
  // the head it sends unless it calls ResponseStream::WriteHead first.
  StreamFunction stream;

  // Test hooks for clients' failure paths: close the connection without any
  // reply, or after the head and this many bytes of the body.
  bool drop = false;
  std::optional<size_t> close_after_body_bytes;

  // For a reply sent whole (not streamed or relayed): runs once it has been
  // written to the client, or the connection ended before it could be, on
  // the connection's I/O thread; it must not block. A server that stops
  // itself on a request answers first and stops from here.
  std::function<void()> sent;

  // The streamed head is another server's, passed on as it came: the server
  // adds no Cache-Control of its own, and a reply to HEAD keeps the
  // Content-Length it was given (digits only), since no body follows to
  // frame.
  bool proxied = false;

  // When set (and the status has a body), the body is this file's range
  // instead of `body`: the reply says its Content-Length, and no more than
  // one piece of the file is held at a time. A file that turns out shorter
  // than the range ends the connection mid-body.
  std::shared_ptr<const FileBody> file;

  // Set by the reverse proxy instead of `stream`: the reply is relayed on
  // the connection's own I/O thread, without a stream thread. The fields in
  // `headers` go on whatever head the relay sends, replacing the relay's
  // fields of the same names.
  std::shared_ptr<detail::relay> relay;

  static ServerResponse Text(int status, std::string body,
                             std::string_view content_type = "text/plain; charset=utf-8");
  // The standard plain-text error: the message and a line end, never
  // sniffed as anything else.
  static ServerResponse PlainError(int status, std::string_view message);
  static ServerResponse Json(int status, std::string body);
  // A problem reply (application/problem+json) {"code","detail","title"}; the
  // title is the status's text (StatusText, status.hpp).
  static ServerResponse Problem(int status, std::string_view code, std::string_view detail);
  static ServerResponse Drop();
  static ServerResponse Stream(StreamFunction fn, int status = 200, Headers headers = {});

  ServerResponse& SetHeader(std::string name, std::string value) {
    headers.push_back(HeaderField{std::move(name), std::move(value)});
    return *this;
  }
};

// The sending side of a streamed reply. Each Write is sent and flushed before
// it returns (server-sent events reach the client one by one). Writes fail
// once the client has gone away or the connection was aborted.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;

  // Sends the status line and headers at once. Only the first call counts;
  // a Write without it sends the response's own head first.
  virtual Error WriteHead(int status, const Headers& headers) = 0;
  // Sends one chunk of the body. Empty data is a no-op.
  virtual Error Write(std::string_view data) = 0;
  // Sets the status line and headers without sending them: they leave with
  // the next Write or WriteLast (so a small reply goes out in one send).
  // Only the first head counts, as with WriteHead.
  virtual void DeferHead(int status, const Headers& headers) = 0;
  // Sends the last piece of the body together with the body's end; nothing
  // may be written after it.
  virtual Error WriteLast(std::string_view data) = 0;
  // Closes the connection now, without ending the body properly.
  virtual void Abort() = 0;

  // The client closed the connection or a write failed.
  virtual bool ClientGone() const = 0;
  // The server has begun to shut down; a stream should end soon.
  virtual bool ShuttingDown() const = 0;
  // Ends when either of the above happens.
  virtual const Context& context() const = 0;
};

using Handler = std::function<ServerResponse(ServerRequest&)>;

// Looks at a request head before any byte of its body is read: a response
// refuses the request (it is sent instead of the handler's), nullopt lets it
// through. The request has everything but its body and context.
using HeadCheck = std::function<std::optional<ServerResponse>(const ServerRequest& head)>;

// What a route declares besides its handler.
struct RouteOptions {
  // The largest body this route reads; unset: ServerOptions::max_body_bytes.
  std::optional<uint64_t> max_body_bytes;
  // The route needs no authentication: ServerOptions::authorize is not asked.
  bool anonymous = false;
  // The handler reads the body itself through ServerRequest::body_reader
  // (no size limit applies) and may answer before reading any of it. A body
  // left unread when the reply is sent ends the connection after the reply.
  bool stream_body = false;
  // A first look at the request on the connection's I/O thread, for what can
  // be answered without blocking (a check and a relayed reply): a reply
  // answers the request there, nullopt hands it to the handler. It must not
  // block and must not read the body.
  std::function<std::optional<ServerResponse>(ServerRequest&)> quick;
  // For a stream_body route whose handler reads some requests' bodies whole:
  // asked on the I/O thread once `quick` has passed a request on, before a
  // handler thread is taken. A number n has the server read the body there
  // first, until it ends or at least n bytes are in hand (so n is one more
  // than the most a handler takes), the whole of it within read_timeout,
  // while the connection gives way at max_connections as one waiting for
  // its head does: a body that trickles in costs a connection, never a
  // handler thread. The handler's body_reader hands out what was read at
  // once, then reads on (or gives the failure that ended the reading: the
  // client gone, the time-out, a broken framing). nullopt: the handler
  // reads the body as it arrives. It must not block.
  std::function<std::optional<uint64_t>(const ServerRequest&)> read_ahead;
  // With read_ahead, for a request whose body has been read whole on the
  // I/O thread (or that has none): a second look there, where body_reader
  // hands out the whole body without waiting. A reply answers the request
  // there (a relay then costs no handler thread), nullopt hands it to the
  // handler as before. It must not block.
  std::function<std::optional<ServerResponse>(ServerRequest&)> quick_read;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see Server::Port)
  // Threads that read and write connections, each serving its own share of
  // them (a connection stays on the thread that took it).
  int io_threads = 2;
  // Handlers run on a pool that grows to this many threads; beyond it
  // requests wait for a free thread.
  int max_handler_threads = 256;
  // Streamed replies run on threads of their own, so held event streams
  // never take the handlers' threads. Streamed and relayed replies together
  // are at most this many at once; one beyond it is answered 503
  // "server_busy" with Retry-After: 1 instead, a relayed one before any of
  // its request is forwarded.
  int max_streams = 512;
  // The most connections served at once. At the limit a new connection takes
  // the place of the one that has waited longest for a request head (an idle
  // keep-alive or a half-sent request holds a slot and asks nothing of the
  // server); when every connection has a request in hand, new connections
  // wait in the listen backlog until one ends.
  int max_connections = 1024;
  uint64_t max_body_bytes = 8 << 20;  // larger bodies get 413 (see RouteOptions)
  // Larger heads get 431. It also bounds the connection's read buffer, so a
  // chunk-size line with its extensions may be this long at most (400), as
  // may the trailer section (431) and all of a body's chunk extensions (400).
  uint32_t max_header_bytes = 64 << 10;
  std::chrono::milliseconds idle_timeout{60'000};   // keep-alive wait for the next request
  std::chrono::milliseconds read_timeout{30'000};   // reading one request
  std::chrono::milliseconds write_timeout{30'000};  // one write to a stalled client
  // How long Shutdown lets in-flight requests finish before closing them.
  std::chrono::milliseconds shutdown_grace{5'000};
  // Asked on the head of every request to a route that is not anonymous,
  // after routing and before the body is read or "100 Continue" is sent; a
  // refusal with a body still unread closes the connection after it. It runs
  // on an I/O thread: it must not block. Unset: every request passes.
  HeadCheck authorize;
  // Told of a connection that failed inside the server (an exception escaped
  // a handler, a stream or the connection's own code); that connection is
  // closed without a reply. Unset: one line on standard error.
  std::function<void(const Error&)> on_error;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();  // shuts down and waits
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a route before Start. The pattern is an absolute path whose segments
  // are literal or "{name}" (one whole segment): "/sessions/{id}/inputs".
  // When several routes match, the one with more literal segments wins.
  // Unknown paths get 404, a known path with another method 405.
  void Route(std::string_view method, std::string_view pattern, Handler handler,
             RouteOptions options = {});
  // Handles every request whose path matches no route (instead of 404),
  // whatever its method; path parameters stay empty.
  void Fallback(Handler handler, RouteOptions options = {});

  // Binds, listens and starts serving.
  Error Start();
  // The bound port (after Start).
  uint16_t Port() const;

  // Stops accepting, closes idle connections, lets in-flight requests finish
  // within the grace period, then closes the rest and waits for the threads.
  // From one of the server's own threads (inside a handler) it only begins
  // the shutdown; the owner's Wait or destructor completes it.
  void Shutdown();
  // Begins the shutdown and returns at once (safe from any thread).
  void BeginShutdown();
  // Blocks until the server was shut down and all its threads ended.
  void Wait();
  bool ShuttingDown() const;
  // Why the server shut itself down (it could no longer accept connections);
  // empty while it runs and after a shutdown its owner asked for.
  Error Err() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltra::http
