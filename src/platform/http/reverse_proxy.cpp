// The reverse proxy's upstream leg: blocking Beast I/O on a plain socket, run
// on the server's stream thread of the request. Cancellation shuts the socket
// down from the context's wake-up, which ends any blocked read or write.
#include "platform/http/reverse_proxy.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/strings.hpp"

namespace veltra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// One read or write of a body moves at most this much.
constexpr size_t kPiece = 64 << 10;
constexpr size_t kMaxIdle = 32;
constexpr uint32_t kMaxReplyHead = 64 << 10;

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

// The names listed in every Connection field.
std::vector<std::string> connectionTokens(const Headers& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!EqualFoldASCII(name, "connection")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = TrimSpace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!item.empty()) out.emplace_back(item);
    }
  }
  return out;
}

// Fields that never cross the proxy; framing is the proxy's own to write.
bool droppedEitherWay(std::string_view name, const std::vector<std::string>& listed) {
  if (HopByHopHeader(name) || EqualFoldASCII(name, "content-length")) return true;
  for (const auto& token : listed) {
    if (EqualFoldASCII(token, name)) return true;
  }
  return false;
}

Error transportError(std::string_view what, const beast::error_code& ec) {
  return Errorf("{}: {}", what, ec.message());
}

// An idle upstream connection kept for the next request to the same port.
struct idleConn {
  std::string host;
  uint16_t port = 0;
  tcp::socket socket;
};

// Whether an idle connection still looks usable: nothing to read (a reply
// nobody asked for, or the peer's close) and no error.
bool stillIdle(tcp::socket& socket) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace

bool HopByHopHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"connection",
                                                "keep-alive",
                                                "proxy-connection",
                                                "proxy-authenticate",
                                                "proxy-authorization",
                                                "te",
                                                "trailer",
                                                "transfer-encoding",
                                                "upgrade"};
  for (auto n : kNames) {
    if (EqualFoldASCII(name, n)) return true;
  }
  return false;
}

bool ForwardingHeader(std::string_view name) {
  return EqualFoldASCII(name, "forwarded") || EqualFoldASCII(name, "x-real-ip") ||
         startsWithFold(name, "x-forwarded-");
}

struct ReverseProxy::Impl {
  explicit Impl(ReverseProxyOptions o) : options(std::move(o)) {}

  ReverseProxyOptions options;
  asio::io_context io;  // owns no thread: sockets are used blocking
  std::mutex idle_mu;
  std::vector<idleConn> idle;

  std::optional<tcp::socket> takeIdle(const std::string& host, uint16_t port) {
    std::scoped_lock lock(idle_mu);
    while (true) {
      auto it = std::find_if(idle.begin(), idle.end(),
                             [&](const idleConn& c) { return c.port == port && c.host == host; });
      if (it == idle.end()) return std::nullopt;
      tcp::socket s = std::move(it->socket);
      idle.erase(it);
      if (stillIdle(s)) return s;
    }
  }

  void putIdle(const std::string& host, uint16_t port, tcp::socket s) {
    std::scoped_lock lock(idle_mu);
    if (idle.size() >= kMaxIdle) idle.erase(idle.begin());
    idle.push_back(idleConn{host, port, std::move(s)});
  }

  ServerResponse failure(const ServerRequest& in, const Error& err) const {
    if (options.on_error) return options.on_error(in, err);
    return ServerResponse::Text(502, "502 bad gateway\n");
  }

  void serve(const ServerRequest& in, ResponseStream& out);
};

namespace {

// The request head for upstream, with the body's framing.
std::string requestHead(const ProxyRequest& req, std::string_view framing) {
  std::string head;
  head.reserve(512);
  fmt::format_to(std::back_inserter(head), "{} {} HTTP/1.1\r\n", req.method,
                 req.target.empty() ? std::string_view("/") : std::string_view(req.target));
  if (req.host.find(':') != std::string::npos) {
    fmt::format_to(std::back_inserter(head), "Host: [{}]:{}\r\n", req.host, req.port);
  } else {
    fmt::format_to(std::back_inserter(head), "Host: {}:{}\r\n", req.host, req.port);
  }
  for (const auto& [name, value] : req.headers) {
    if (EqualFoldASCII(name, "host")) continue;
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) continue;
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head.append(framing);
  head.append("\r\n");
  return head;
}

// Whether the rest of a reply's body is already in the buffer: all of a
// declared length, or a chunked body through its last chunk (a body up to
// one read; longer ones stream).
bool wholeBodyBuffered(const bhttp::response_parser<bhttp::buffer_body>& parser,
                       const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  if (bytes.size() > kPiece) return false;
  if (parser.chunked()) return bytes.ends_with("\r\n0\r\n\r\n") || bytes == "0\r\n\r\n";
  if (auto length = parser.content_length()) return bytes.size() >= *length;
  return false;
}

Error writeAll(tcp::socket& s, std::string_view data) {
  beast::error_code ec;
  asio::write(s, asio::buffer(data.data(), data.size()), ec);
  if (ec) return transportError("send the request upstream", ec);
  return {};
}

}  // namespace

void ReverseProxy::Impl::serve(const ServerRequest& in, ResponseStream& out) {
  const Context& ctx = in.context;
  auto answer = [&](const ServerResponse& r) {
    if (r.drop) {
      out.Abort();
      return;
    }
    Headers headers = r.headers;
    // The proxy's own answers are not the upstream's: never cached.
    if (!FindHeader(headers, "cache-control")) headers.push_back({"Cache-Control", "no-cache"});
    if (out.WriteHead(r.status, headers)) return;
    if (in.method != "HEAD") static_cast<void>(out.Write(r.body));
  };

  ProxyRequest req;
  req.method = in.method;
  req.target = in.target;
  const auto listed = connectionTokens(in.headers);
  for (const auto& field : in.headers) {
    if (droppedEitherWay(field.name, listed) || ForwardingHeader(field.name) ||
        EqualFoldASCII(field.name, "host") || EqualFoldASCII(field.name, "expect")) {
      continue;
    }
    req.headers.push_back(field);
  }
  if (options.rewrite) {
    if (Error err = options.rewrite(in, req)) return answer(failure(in, err));
  }
  if (req.port == 0) return answer(failure(in, New("no upstream port")));

  // The body's framing upstream follows the client's: chunked stays chunked,
  // a length stays that length.
  const BodyReader* reader = in.body_reader.get();
  const bool chunked = FindHeader(in.headers, "transfer-encoding") != nullptr;
  std::string framing;
  const std::string* length = FindHeader(in.headers, "content-length");
  if (reader && chunked) {
    framing = "Transfer-Encoding: chunked\r\n";
  } else if (reader && length) {
    framing = fmt::format("Content-Length: {}\r\n", *length);
  } else if (!reader && !in.body.empty()) {
    framing = fmt::format("Content-Length: {}\r\n", in.body.size());
  }
  const bool has_body = !framing.empty();
  const std::string head = requestHead(req, framing);

  // A pooled connection may have been closed by upstream meanwhile; only a
  // request without a body that changes nothing is sent again on a fresh one.
  const bool replayable =
      !has_body && (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS");
  beast::flat_buffer buffer(kPiece);
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  std::optional<tcp::socket> socket;
  bool reused = false;
  Error sendErr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    socket = takeIdle(req.host, req.port);
    reused = socket.has_value();
    if (!socket) {
      beast::error_code ec;
      auto address = asio::ip::make_address(req.host, ec);
      if (ec) return answer(failure(in, Errorf("upstream host {} is not an IP address", req.host)));
      socket.emplace(io);
      socket->connect(tcp::endpoint(address, req.port), ec);
      if (ec) return answer(failure(in, transportError("connect upstream", ec)));
      socket->set_option(tcp::no_delay(true), ec);
    }
    sendErr = writeAll(*socket, head);
    if (!sendErr || !reused || !replayable || ctx.Done()) break;
  }
  if (ctx.Done()) return out.Abort();

  const int fd = socket->native_handle();
  auto registration = ctx.OnDone([fd] { ::shutdown(fd, SHUT_RDWR); });

  // The body, piece by piece; a failure to send it upstream still lets an
  // early reply from upstream (say a refusal) reach the client.
  bool body_sent = !has_body;
  if (!sendErr && has_body) {
    if (reader) {
      while (true) {
        auto piece = in.body_reader->Read();
        if (!piece) return out.Abort();  // the client's body failed: nothing to answer
        if (piece->empty() && in.body_reader->Done()) break;
        if (piece->empty()) continue;
        if (chunked) {
          std::string frame = fmt::format("{:x}\r\n", piece->size());
          frame.append(*piece).append("\r\n");
          if ((sendErr = writeAll(*socket, frame))) break;
        } else if ((sendErr = writeAll(*socket, *piece))) {
          break;
        }
      }
      if (!sendErr && chunked) sendErr = writeAll(*socket, "0\r\n\r\n");
    } else {
      sendErr = writeAll(*socket, in.body);
    }
    body_sent = !sendErr;
  }
  if (ctx.Done()) return out.Abort();

  // The reply head, skipping interim 1xx replies.
  beast::error_code ec;
  while (true) {
    parser.emplace();
    parser->header_limit(kMaxReplyHead);
    parser->body_limit(boost::none);
    if (in.method == "HEAD") parser->skip(true);
    bhttp::read_header(*socket, buffer, *parser, ec);
    if (ec) break;
    const int status = static_cast<int>(parser->get().result_int());
    if (status >= 200 || status == 101) break;
  }
  if (ec || parser->get().result_int() == 101) {
    if (ctx.Done()) return out.Abort();
    Error err = sendErr ? sendErr
                        : (ec ? transportError("read the reply from upstream", ec)
                              : New("upstream switched protocols"));
    return answer(failure(in, err));
  }

  const auto& reply = parser->get();
  const int status = static_cast<int>(reply.result_int());
  if (options.reject) {
    if (Error refused = options.reject(in, status)) return answer(failure(in, refused));
  }
  Headers headers;
  headers.reserve(16);
  for (const auto& f : reply) {
    headers.push_back(HeaderField{std::string(f.name_string()), std::string(f.value())});
  }
  const auto reply_listed = connectionTokens(headers);
  std::erase_if(headers,
                [&](const HeaderField& f) { return droppedEitherWay(f.name, reply_listed); });
  // A reply to HEAD has no body to frame, so its length is the upstream's
  // word about the resource and passes on.
  if (in.method == "HEAD") {
    if (auto length = reply[bhttp::field::content_length]; !length.empty()) {
      headers.push_back(HeaderField{"Content-Length", std::string(length)});
    }
  }
  if (options.observe) options.observe(in, status, headers);
  // A reply whose whole body has already arrived leaves in one send, head
  // and end included; any other head goes at once, so that an event stream
  // opens before its first event.
  if (parser->is_done() || wholeBodyBuffered(*parser, buffer)) {
    out.DeferHead(status, headers);
  } else if (out.WriteHead(status, headers)) {
    return out.Abort();
  }

  std::array<char, kPiece> piece;
  bool ended = false;
  while (!parser->is_done()) {
    auto& body = parser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    bhttp::read_some(*socket, buffer, *parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    const size_t n = piece.size() - body.size;
    if (ec) {
      if (n > 0) static_cast<void>(out.Write(std::string_view(piece.data(), n)));
      return out.Abort();  // the reply was cut: the client must see it cut too
    }
    if (parser->is_done()) {
      if (out.WriteLast(std::string_view(piece.data(), n))) return out.Abort();
      ended = true;
    } else if (n > 0 && out.Write(std::string_view(piece.data(), n))) {
      return out.Abort();
    }
  }
  if (!ended && out.WriteLast({})) return out.Abort();
  registration.Release();
  if (body_sent && parser->keep_alive() && !ctx.Done() && buffer.size() == 0) {
    putIdle(req.host, req.port, std::move(*socket));
  }
}

ReverseProxy::ReverseProxy(ReverseProxyOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

ReverseProxy::~ReverseProxy() = default;

ServerResponse ReverseProxy::Serve(const ServerRequest& request) const {
  auto impl = impl_;
  const ServerRequest* in = &request;
  ServerResponse r =
      ServerResponse::Stream([impl, in](ResponseStream& out) { impl->serve(*in, out); });
  r.proxied = true;
  return r;
}

void ReverseProxy::CloseIdleConnections() const {
  std::scoped_lock lock(impl_->idle_mu);
  impl_->idle.clear();
}

}  // namespace veltra::http
