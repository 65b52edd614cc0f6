// A streaming reverse proxy for servers that front a loopback service (the
// web gateway, the model proxy): the request and its body pass upstream as
// they arrive, the reply comes back one read at a time and each piece is
// flushed to the client before the next is read, so event streams stay live
// and neither side makes the proxy hold more than one buffer per request.
// Hop-by-hop and forwarding headers are dropped both ways; the proxy adds
// none, follows no redirect and never uses a proxy from the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/server.hpp"

namespace veltra::http {

// The request sent upstream, as the rewrite hook leaves it.
struct ProxyRequest {
  std::string method;
  std::string host = "127.0.0.1";  // an IP address: names are not resolved
  uint16_t port = 0;
  std::string target;  // origin form: path and query, as sent
  // The client's fields without hop-by-hop, forwarding, Host, Expect and
  // framing fields; the proxy writes Host and the body's framing itself.
  Headers headers;
};

// How a relayed reply ended, as the client saw it.
struct RelayEnd {
  // The status sent to the client: the upstream's or the proxy's own answer;
  // 0 when no head was sent (the client went away, or the answer dropped).
  int status = 0;
  uint64_t body_bytes = 0;  // body bytes handed to the client's connection
  // When the last piece was handed to the client's connection (just before
  // it left), or the relay gave up.
  std::chrono::steady_clock::time_point ended;
};

struct ReverseProxyOptions {
  // Points the request upstream. An error answers through on_error without
  // any upstream contact. It runs on the connection's I/O thread and must
  // not block.
  std::function<Error(const ServerRequest& in, ProxyRequest& out)> rewrite;
  // Sees the upstream reply's status and fields before they are passed on
  // (hop-by-hop and framing fields already removed); it may change the
  // fields. It runs on the connection's I/O thread and must not block,
  // unless observe_blocks says it may for this status: it then runs on a
  // handler thread and the reply waits for it.
  std::function<void(const ServerRequest& in, int status, Headers& headers)> observe;
  std::function<bool(int status)> observe_blocks;
  // Refuses an upstream reply by its status before anything of it is passed
  // on: the reply is dropped (with its connection) and on_error answers with
  // the error returned. Unset, or an empty error: the reply passes.
  std::function<Error(const ServerRequest& in, int status)> reject;
  // The answer when upstream could not be reached or failed before its reply
  // head; a reply with drop set writes nothing. Unset: 502 in plain text.
  // It runs on a handler thread and may block.
  std::function<ServerResponse(const ServerRequest& in, const Error& err)> on_error;
  // The answer when the client's body breaks its framing while it is
  // relayed (a MalformedBodyError, necessarily before any of the reply was
  // sent): the upstream leg is dropped, and the connection closes after the
  // answer. It runs on the connection's I/O thread and must not block.
  // Unset: the connection closes without an answer.
  std::function<ServerResponse(const ServerRequest& in, const Error& err)> bad_body;
  // Called once per relayed request when its relay is over, however it
  // ended (a request log needs the status sent and the time it took, which a
  // handler cannot see: it returns before the relay starts). A reply that
  // ends properly is reported before its last piece is released, so that
  // the client, holding the whole reply, cannot send a request that is
  // reported first. It runs on a handler thread and may block. Unset: the
  // relay costs nothing extra.
  std::function<void(const ServerRequest& in, const RelayEnd& end)> finished;
  // The finished hook does not block (it hands its work on, as a request log
  // that queues its line does): it then runs on the connection's I/O thread,
  // and the connection's next request does not wait for a handler thread.
  bool finished_is_quick = false;
};

class ReverseProxy {
 public:
  explicit ReverseProxy(ReverseProxyOptions options);
  ~ReverseProxy();
  ReverseProxy(const ReverseProxy&) = delete;
  ReverseProxy& operator=(const ReverseProxy&) = delete;

  // The reply to request, to be returned by a handler (or a quick handler)
  // of a stream_body route (the body is read as it is forwarded): a reply
  // relayed on the connection's I/O thread, which the server runs with the
  // request it was given. The client going away (the request's context)
  // closes the upstream leg.
  ServerResponse Serve(const ServerRequest& request) const;

  // Stops reusing the upstream connections kept idle so far (the servers
  // that hold them close them when they are pushed out or shut down).
  void CloseIdleConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Whether a field belongs to one hop (Connection and the fields it names,
// Keep-Alive, Proxy-*, TE, Trailer, Transfer-Encoding, Upgrade) or says where a
// request came through (Forwarded, X-Forwarded-*, X-Real-Ip).
bool HopByHopHeader(std::string_view name);
bool ForwardingHeader(std::string_view name);

// Gives a request relayed on its client's behalf the relay's own
// credentials: the client's Origin, Cookie, Referer and Authorization go,
// the other fields keep their order, and "Authorization: Bearer <token>"
// comes last, written into the room of a dropped field where there is one
// (a relay makes no new string for it per request).
void ReplaceCredentials(Headers& headers, std::string_view token);

}  // namespace veltra::http
