// The reverse proxy's upstream leg: asynchronous Beast I/O on the strand of
// the client's connection (detail/relay.hpp), so a forwarded request costs no
// hand-off between threads. Upstream connections are kept alive by the
// server for reuse. Cancellation shuts the upstream socket down from the
// context's wake-up, which ends any pending read or write; only the hooks
// that may block (a blocking observe, on_error) run on a handler thread.
#include "platform/http/reverse_proxy.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "platform/http/detail/relay.hpp"
#include "platform/http/detail/reply_framing.hpp"
#include "platform/strings.hpp"

namespace veltra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// One read or write of a body moves at most this much.
constexpr size_t kPiece = 64 << 10;
constexpr uint32_t kMaxReplyHead = 64 << 10;

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

// Adds the names listed in a Connection field's value to listed, as views
// of it.
void listConnectionTokens(std::string_view value, std::vector<std::string_view>& listed) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view item = TrimSpace(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (!item.empty()) listed.push_back(item);
  }
}

// The names listed in every Connection field, into listed.
void connectionTokens(const Headers& headers, std::vector<std::string_view>& listed) {
  listed.clear();
  for (const auto& [name, value] : headers) {
    if (name.size() == 10 && EqualFoldASCII(name, "connection")) {
      listConnectionTokens(value, listed);
    }
  }
}

bool listedIn(std::string_view name, const std::vector<std::string_view>& listed) {
  for (const auto token : listed) {
    if (EqualFoldASCII(token, name)) return true;
  }
  return false;
}

// Fields that never cross the proxy; framing is the proxy's own to write.
bool droppedEitherWay(std::string_view name, const std::vector<std::string_view>& listed) {
  if (HopByHopHeader(name) || (name.size() == 14 && EqualFoldASCII(name, "content-length"))) {
    return true;
  }
  return listedIn(name, listed);
}

// The same for a field of a parsed reply head, by the parser's own name for
// it where it knows the field.
bool droppedEitherWay(bhttp::field known, std::string_view name,
                      const std::vector<std::string_view>& listed) {
  switch (known) {
    case bhttp::field::te:
    case bhttp::field::trailer:
    case bhttp::field::upgrade:
    case bhttp::field::connection:
    case bhttp::field::keep_alive:
    case bhttp::field::proxy_connection:
    case bhttp::field::transfer_encoding:
    case bhttp::field::proxy_authenticate:
    case bhttp::field::proxy_authorization:
    case bhttp::field::content_length:
      return true;
    default:
      return listedIn(name, listed);
  }
}

Error transportError(std::string_view what, const beast::error_code& ec) {
  return Errorf("{}: {}", what, ec.message());
}

// Whether an idle connection still looks usable: nothing to read (a reply
// nobody asked for, or the peer's close) and no error.
bool stillIdle(tcp::socket& socket) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// A reply parsed for relaying: its status and its fields in the order they
// came, their texts copied into one text the connection keeps, and its body
// put into the piece the relay lends, as Beast's buffer_body takes it.
// Beast's own parser would also file each field in a tree for look-ups by
// name, which a relay, passing every field on in order, never makes.
class replyParser final : public bhttp::basic_parser<false> {
 public:
  replyParser(std::string& text, std::vector<detail::parsedField>& fields)
      : text_(text), fields_(fields) {
    text_.clear();
    fields_.clear();
  }

  int status() const { return status_; }
  const std::vector<detail::parsedField>& fields() const { return fields_; }
  std::string_view name(const detail::parsedField& f) const {
    return {text_.data() + f.at, f.name_size};
  }
  std::string_view value(const detail::parsedField& f) const {
    return {text_.data() + f.at + f.name_size, f.value_size};
  }
  // The value of the first field the parser knows as known; empty if none.
  std::string_view first(bhttp::field known) const {
    for (const auto& f : fields_) {
      if (f.known == known) return value(f);
    }
    return {};
  }

  // The order the fields pass on in, as Beast's own fields keep them: a
  // repeated field follows the last before it of its name, so that fields
  // of one name stay together in the order they came, and names come in
  // the order of their first field. Most heads repeat no name and keep the
  // order they came in.
  void relayOrder(std::vector<uint32_t>& order) const {
    const size_t n = fields_.size();
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    if (n <= 64) {
      uint64_t placed = 0;
      size_t at = 0;
      bool repeated = false;
      for (size_t i = 0; i < n; ++i) {
        if ((placed >> i) & 1) continue;
        order[at++] = static_cast<uint32_t>(i);
        for (size_t j = i + 1; j < n; ++j) {
          if (((placed >> j) & 1) == 0 && sameName(i, j)) {
            order[at++] = static_cast<uint32_t>(j);
            placed |= uint64_t{1} << j;
            repeated = true;
          }
        }
      }
      if (!repeated) std::iota(order.begin(), order.end(), 0u);
      return;
    }
    // Many fields: grouped by a hash of the name folded to lower case, then
    // each field given the first of its name; bounded by a sort.
    std::vector<std::pair<uint64_t, uint32_t>> by_name(n);
    for (size_t i = 0; i < n; ++i) by_name[i] = {nameKey(fields_[i]), static_cast<uint32_t>(i)};
    std::sort(by_name.begin(), by_name.end());
    std::vector<uint32_t> first(n);
    for (size_t run = 0; run < n;) {
      size_t end = run + 1;
      while (end < n && by_name[end].first == by_name[run].first) ++end;
      for (size_t k = run; k < end; ++k) {
        const uint32_t i = by_name[k].second;
        first[i] = i;
        for (size_t m = run; m < k; ++m) {
          if (sameName(by_name[m].second, i)) {
            first[i] = first[by_name[m].second];
            break;
          }
        }
      }
      run = end;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&first](uint32_t a, uint32_t b) { return first[a] < first[b]; });
  }

  // The room the body's next bytes go to, and how much of it is left.
  char* data = nullptr;
  size_t size = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view, beast::string_view, int,
                       beast::error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, beast::error_code&) override {
    status_ = code;
  }
  void on_field_impl(bhttp::field known, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    fields_.push_back(detail::parsedField{known, static_cast<uint32_t>(text_.size()),
                                          static_cast<uint32_t>(name.size()),
                                          static_cast<uint32_t>(value.size())});
    text_.append(name.data(), name.size());
    text_.append(value.data(), value.size());
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    return take(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                            beast::error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  // As much of body as the room takes; need_buffer when that is not all.
  size_t take(beast::string_view body, beast::error_code& ec) {
    if (data == nullptr) {
      ec = bhttp::error::need_buffer;
      return 0;
    }
    const size_t n = std::min(size, body.size());
    if (n > 0) std::memcpy(data, body.data(), n);
    data += n;
    size -= n;
    if (n < body.size()) ec = bhttp::error::need_buffer;
    return n;
  }

  bool sameName(size_t a, size_t b) const {
    const auto& x = fields_[a];
    const auto& y = fields_[b];
    if (x.known != y.known) return false;
    return x.known != bhttp::field::unknown || EqualFoldASCII(name(x), name(y));
  }
  uint64_t nameKey(const detail::parsedField& f) const {
    if (f.known != bhttp::field::unknown) return static_cast<uint64_t>(f.known);
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the name in lower case
    for (const char c : name(f)) {
      h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      h *= 1099511628211ull;
    }
    return h | (uint64_t{1} << 63);
  }

  std::string& text_;
  std::vector<detail::parsedField>& fields_;
  int status_ = 0;
};

std::atomic<uint64_t> nextProxyID{1};

}  // namespace

bool HopByHopHeader(std::string_view name) {
  // By length first: every field of every relayed request and reply is
  // looked up here.
  switch (name.size()) {
    case 2:
      return EqualFoldASCII(name, "te");
    case 7:
      return EqualFoldASCII(name, "trailer") || EqualFoldASCII(name, "upgrade");
    case 10:
      return EqualFoldASCII(name, "connection") || EqualFoldASCII(name, "keep-alive");
    case 16:
      return EqualFoldASCII(name, "proxy-connection");
    case 17:
      return EqualFoldASCII(name, "transfer-encoding");
    case 18:
      return EqualFoldASCII(name, "proxy-authenticate");
    case 19:
      return EqualFoldASCII(name, "proxy-authorization");
    default:
      return false;
  }
}

bool ForwardingHeader(std::string_view name) {
  if (name.size() < 9) return false;  // the shortest is "forwarded"
  return EqualFoldASCII(name, "forwarded") || EqualFoldASCII(name, "x-real-ip") ||
         startsWithFold(name, "x-forwarded-");
}

void ReplaceCredentials(Headers& headers, std::string_view token) {
  // The fields dropped are moved past those kept by swaps, so that their
  // strings stay in the list's room.
  size_t kept = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string& name = headers[i].name;
    if (EqualFoldASCII(name, "origin") || EqualFoldASCII(name, "cookie") ||
        EqualFoldASCII(name, "referer") || EqualFoldASCII(name, "authorization")) {
      continue;
    }
    if (kept != i) std::swap(headers[kept], headers[i]);
    ++kept;
  }
  if (kept == headers.size()) headers.emplace_back();
  HeaderField& auth = headers[kept];
  auth.name.assign("Authorization");
  auth.value.assign("Bearer ").append(token);
  headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(kept + 1), headers.end());
}

namespace {

// The client's connection with what reached it recorded: the head's status
// and the body's bytes, for the finished hook. The hook is told before the
// reply's last piece is released (a request log then has the line of a
// reply the client holds whole before the line of any request the client
// sends after it), or, when the relay ends without a last piece, once it is
// over.
class recordingConn final : public detail::relayConn {
 public:
  using reportFn = std::function<asio::awaitable<void>(const RelayEnd&)>;
  recordingConn(detail::relayConn& inner, reportFn report)
      : inner_(inner), report_(std::move(report)) {}

  RelayEnd end;

  // Tells the finished hook once.
  asio::awaitable<void> report() {
    if (reported_) co_return;
    reported_ = true;
    end.ended = std::chrono::steady_clock::now();
    co_await report_(end);
  }

  std::optional<ServerResponse> holdStream() override { return inner_.holdStream(); }
  asio::any_io_executor executor() override { return inner_.executor(); }
  tcp::socket newSocket() override { return inner_.newSocket(); }
  asio::awaitable<Result<std::string>> readBody() override { return inner_.readBody(); }
  bool bodyDone() const override { return inner_.bodyDone(); }
  std::string bufferedBody() override { return inner_.bufferedBody(); }
  asio::awaitable<Error> writeHead(int status, const Headers& headers) override {
    if (end.status == 0) end.status = status;
    return inner_.writeHead(status, headers);
  }
  void deferHead(int status, const Headers& headers) override {
    if (end.status == 0) end.status = status;
    inner_.deferHead(status, headers);
  }
  // A piece partly sent at once counts once the rest has gone.
  asio::awaitable<Error> flush() override {
    Error err = co_await inner_.flush();
    if (!err) end.body_bytes += std::exchange(pending_, 0);
    co_return err;
  }
  asio::awaitable<Error> write(std::string_view data) override {
    Error err = co_await inner_.write(data);
    if (!err) end.body_bytes += data.size();
    co_return err;
  }
  // The last piece counts as handed over once it is given to the
  // connection: the hook hears of it before it leaves.
  asio::awaitable<Error> writeLast(std::string_view data) override {
    if (!reported_) {
      end.body_bytes += data.size();
      co_await report();
      co_return co_await inner_.writeLast(data);
    }
    Error err = co_await inner_.writeLast(data);
    if (!err) end.body_bytes += data.size();
    co_return err;
  }
  void abort() override { inner_.abort(); }
  // The last piece waits for the hook unless it has been told.
  bool writesAtOnce(bool last) const override {
    return (!last || reported_) && inner_.writesAtOnce(last);
  }
  std::optional<Error> flushAtOnce() override { return inner_.flushAtOnce(); }
  std::optional<Error> writeAtOnce(std::string_view data, bool last) override {
    std::optional<Error> err = inner_.writeAtOnce(data, last);
    if (!err) {
      pending_ = data.size();
    } else if (!*err) {
      end.body_bytes += data.size();
    }
    return err;
  }
  void watchClient() override { inner_.watchClient(); }
  asio::awaitable<void> offload(std::function<void()> fn) override {
    return inner_.offload(std::move(fn));
  }
  std::optional<tcp::socket> takeIdle(const std::string& key) override {
    return inner_.takeIdle(key);
  }
  void putIdle(const std::string& key, tcp::socket socket) override {
    inner_.putIdle(key, std::move(socket));
  }
  detail::relayScratch& scratch() override { return inner_.scratch(); }

 private:
  detail::relayConn& inner_;
  reportFn report_;
  bool reported_ = false;
  size_t pending_ = 0;  // the bytes of a piece that flush() is still to send
};

}  // namespace

struct ReverseProxy::Impl final : detail::relay {
  explicit Impl(ReverseProxyOptions o) : options(std::move(o)) {}

  asio::awaitable<void> run(const ServerRequest& in, detail::relayConn& out) override {
    if (!options.finished) return serve(in, out);
    return recorded(in, out);
  }

  ReverseProxyOptions options;
  const uint64_t id = nextProxyID.fetch_add(1);
  // Bumped by CloseIdleConnections: connections kept before it are not
  // taken again.
  std::atomic<uint64_t> generation{0};

  // Built by hand, in the room of the last, and only when what it is made
  // of has changed since the connection's last relay: it is wanted for
  // every relayed request.
  void idleKey(const ProxyRequest& req, detail::relayScratch& scratch) const {
    const uint64_t gen = generation.load();
    detail::relayScratch::keyParts& made = scratch.key_parts;
    if (!scratch.key.empty() && made.proxy == id && made.generation == gen &&
        made.port == req.port && made.host == req.host) {
      return;
    }
    made.proxy = id;
    made.generation = gen;
    made.port = req.port;
    made.host.assign(req.host);
    std::string& key = scratch.key;
    key.clear();
    detail::appendDecimal(key, id);
    key.push_back('#');
    detail::appendDecimal(key, gen);
    key.push_back('#');
    key.append(req.host);
    key.push_back('#');
    detail::appendDecimal(key, req.port);
  }

  asio::awaitable<void> answer(const ServerRequest& in, detail::relayConn& out,
                               const Error& err) const;
  asio::awaitable<void> send(const ServerRequest& in, detail::relayConn& out,
                             const ServerResponse& r) const;
  asio::awaitable<void> serve(const ServerRequest& in, detail::relayConn& out);
  asio::awaitable<void> recorded(const ServerRequest& in, detail::relayConn& out);
};

namespace {

// Whether a field value holds a byte that would end its line (CR, LF, or
// NUL): three vectorised scans of a short value cost less than one byte by
// byte.
bool breaksLine(std::string_view value) {
  const char* const p = value.data();
  const size_t n = value.size();
  return n > 0 && (std::memchr(p, '\r', n) != nullptr || std::memchr(p, '\n', n) != nullptr ||
                   std::memchr(p, '\0', n) != nullptr);
}

// The request head for upstream, with the body's framing, into head: its
// size is counted first and its bytes copied into room made once, as it is
// built for every relayed request.
void requestHead(const ProxyRequest& req, std::string_view framing, std::string& head) {
  using namespace std::string_view_literals;
  const std::string_view target = req.target.empty() ? "/"sv : std::string_view(req.target);
  const bool bracketed = req.host.find(':') != std::string::npos;
  char port[24];
  const auto port_end = std::to_chars(port, port + sizeof port, req.port).ptr;
  const std::string_view port_text(port, static_cast<size_t>(port_end - port));
  size_t size = req.method.size() + 1 + target.size() + " HTTP/1.1\r\nHost: "sv.size() +
                req.host.size() + (bracketed ? 2 : 0) + 1 + port_text.size() + 2 + framing.size() +
                2;
  for (const auto& [name, value] : req.headers) size += name.size() + value.size() + 4;
  // The most it can take; the fields left out give back their room at the
  // end.
  head.resize(size);
  char* at = head.data();
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  put(req.method);
  put(" "sv);
  put(target);
  put(" HTTP/1.1\r\nHost: "sv);
  if (bracketed) {
    put("["sv);
    put(req.host);
    put("]:"sv);
  } else {
    put(req.host);
    put(":"sv);
  }
  put(port_text);
  put("\r\n"sv);
  for (const auto& [name, value] : req.headers) {
    if (name.size() == 4 && EqualFoldASCII(name, "host")) continue;
    if (breaksLine(value)) continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  put(framing);
  put("\r\n"sv);
  head.resize(static_cast<size_t>(at - head.data()));
}

// Parses into the body's space what the read buffer already holds, with no
// read and no round through the I/O context: a reply that came whole is
// finished here. False when nothing could be parsed (the buffer is empty or
// holds only part of a chunk's framing): the caller reads from the socket.
bool parseBuffered(replyParser& parser, beast::flat_buffer& buffer, beast::error_code& ec) {
  bool progress = false;
  while (buffer.size() > 0 && !parser.is_done()) {
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    progress = progress || used > 0;
    if (ec == bhttp::error::need_more || ec == bhttp::error::need_buffer) {
      ec = {};
      break;
    }
    if (ec) return true;
    if (used == 0) break;
  }
  return progress;
}

// The upstream socket is non-blocking: a write is tried at once, and only
// what the socket does not take waits. A request then leaves in one send,
// and the relay goes on to wait for the reply without a round through the
// I/O context in between.
asio::awaitable<Error> writeAll(tcp::socket& s, std::string_view data) {
  beast::error_code ec;
  if (s.non_blocking()) {
    const size_t sent = s.write_some(asio::buffer(data.data(), data.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (!ec) data.remove_prefix(sent);
  }
  if (!ec && !data.empty()) {
    auto [wec, n] = co_await asio::async_write(s, asio::buffer(data.data(), data.size()), kTok);
    ec = wec;
  }
  if (ec) co_return transportError("send the request upstream", ec);
  co_return Error();
}

}  // namespace

// The proxy's own answer when upstream failed before its reply head; the
// error hook may block (the gateway looks for a restarted daemon), so it
// runs on a handler thread.
asio::awaitable<void> ReverseProxy::Impl::answer(const ServerRequest& in, detail::relayConn& out,
                                                 const Error& err) const {
  ServerResponse r;
  if (options.on_error) {
    out.watchClient();  // the hook may wait, for as long as the client stays
    co_await out.offload([&] { r = options.on_error(in, err); });
  } else {
    r = ServerResponse::Text(502, "502 bad gateway\n");
  }
  co_await send(in, out, r);
}

asio::awaitable<void> ReverseProxy::Impl::send(const ServerRequest& in, detail::relayConn& out,
                                               const ServerResponse& r) const {
  if (r.drop) {
    out.abort();
    co_return;
  }
  Headers headers = r.headers;
  // The proxy's own answers are not the upstream's: never cached.
  if (!FindHeader(headers, "cache-control")) headers.push_back({"Cache-Control", "no-cache"});
  out.deferHead(r.status, headers);
  if (in.method != "HEAD") static_cast<void>(co_await out.writeLast(r.body));
}

// g++ 12 takes the coroutine frame's own operator delete for a mismatch
// with its operator new (a false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> ReverseProxy::Impl::serve(const ServerRequest& in, detail::relayConn& out) {
  const Context& ctx = in.context;
  // A request the server has no room for is refused before upstream hears
  // of it: a client that tries again must not have it run twice.
  if (auto busy = out.holdStream()) co_return co_await send(in, out, *busy);

  // The request for upstream is built in the connection's room, which
  // it gives back settled however the relay ends.
  detail::relayScratch& scratch = out.scratch();
  struct settleAtEnd {
    detail::relayScratch& s;
    ~settleAtEnd() { s.settle(); }
  } settle{scratch};
  ProxyRequest& req = scratch.request;
  req.method.assign(in.method);
  req.host.assign("127.0.0.1");
  req.port = 0;
  req.target.assign(in.target);
  std::vector<std::string_view>& listed = scratch.listed;
  connectionTokens(in.headers, listed);
  size_t kept = 0;
  for (const auto& field : in.headers) {
    const std::string& name = field.name;
    if (droppedEitherWay(name, listed) || ForwardingHeader(name) ||
        (name.size() == 4 && EqualFoldASCII(name, "host")) ||
        (name.size() == 6 && EqualFoldASCII(name, "expect"))) {
      continue;
    }
    detail::setField(req.headers, kept++, name, field.value);
  }
  req.headers.erase(req.headers.begin() + static_cast<std::ptrdiff_t>(kept), req.headers.end());
  if (options.rewrite) {
    if (Error err = options.rewrite(in, req)) co_return co_await answer(in, out, err);
  }
  if (req.port == 0) co_return co_await answer(in, out, New("no upstream port"));

  // The body's framing upstream follows the client's: chunked stays chunked,
  // a length stays that length.
  const bool reader = in.body_reader != nullptr;
  const bool chunked = FindHeader(in.headers, "transfer-encoding") != nullptr;
  std::string framing;
  const std::string* length = FindHeader(in.headers, "content-length");
  if (reader && chunked) {
    framing = "Transfer-Encoding: chunked\r\n";
  } else if (reader && length) {
    framing.append("Content-Length: ").append(*length).append("\r\n");
  } else if (!reader && !in.body.empty()) {
    framing = "Content-Length: ";
    detail::appendDecimal(framing, in.body.size());
    framing.append("\r\n");
  }
  const bool has_body = !framing.empty();
  std::string& head = scratch.head;
  requestHead(req, framing, head);
  // The body that came with the client's head leaves with the request's:
  // one send, and upstream finds the request whole.
  if (reader && has_body) {
    if (std::string first = out.bufferedBody(); !first.empty()) {
      if (chunked) {
        detail::appendHex(head, first.size());
        head.append("\r\n");
      }
      head.append(first);
      if (chunked) head.append("\r\n");
    }
  }
  // So does a small body that was read whole before the relay (a request
  // log reads it for its line).
  const bool body_in_head = !reader && has_body && in.body.size() <= kPiece;
  if (body_in_head) head.append(in.body);
  const std::string& key = scratch.key;
  idleKey(req, scratch);

  // A pooled connection may have been closed by upstream meanwhile; only a
  // request without a body that changes nothing is sent again on a fresh
  // one. Such a request goes on a kept connection without a look at it
  // first: should upstream have closed it, the read of the reply finds that
  // out, with nothing yet sent to the client, and the request goes again on
  // a new connection. Any other is sent only on one that looks still idle.
  const bool replayable =
      !has_body && (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS");
  // The socket is shared with the context's wake-up, which may come from
  // another thread and so shuts it down on the strand.
  std::shared_ptr<tcp::socket> socket;
  // Its holder is the last relay's when nothing else holds that one, and
  // goes back to the connection when the relay is over.
  const auto held = [&scratch](tcp::socket s) {
    std::shared_ptr<tcp::socket> h = std::move(scratch.socket);
    if (h && h.use_count() == 1) {
      *h = std::move(s);
      return h;
    }
    return std::make_shared<tcp::socket>(std::move(s));
  };
  struct keepHolder {
    std::shared_ptr<tcp::socket>& socket;
    detail::relayScratch& scratch;
    ~keepHolder() {
      if (!socket || socket.use_count() != 1) return;
      beast::error_code ignored;
      socket->close(ignored);
      scratch.socket = std::move(socket);
    }
  } keep_holder{socket, scratch};
  Error sendErr;
  DoneRegistration registration;
  bool body_sent = !has_body;
  beast::flat_buffer& buffer = scratch.buffer;
  std::optional<replyParser> parser;
  beast::error_code ec;
  for (bool again = false;; again = true) {
    bool reused = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::optional<tcp::socket> idle;
      if (!again) {
        while ((idle = out.takeIdle(key)) && !replayable && !stillIdle(*idle)) {
        }
      }
      reused = idle.has_value();
      if (reused) {
        socket = held(std::move(*idle));
      } else {
        beast::error_code aec;
        auto address = asio::ip::make_address(req.host, aec);
        if (aec) {
          co_return co_await answer(in, out,
                                    Errorf("upstream host {} is not an IP address", req.host));
        }
        socket = held(out.newSocket());
        auto [cec] = co_await socket->async_connect(tcp::endpoint(address, req.port), kTok);
        if (ctx.Done()) co_return out.abort();
        if (cec) co_return co_await answer(in, out, transportError("connect upstream", cec));
        socket->set_option(tcp::no_delay(true), aec);
        socket->non_blocking(true, aec);
      }
      sendErr = co_await writeAll(*socket, head);
      if (!sendErr || !reused || !replayable || ctx.Done()) break;
    }
    if (ctx.Done()) co_return out.abort();

    // The callback reads `socket` only while registered (it is replaced
    // only after the registration's release, which waits for a callback
    // under way), and a pointer keeps it within std::function's own room.
    // The socket's executor is the connection's strand.
    registration = ctx.OnDone([held = &socket] {
      std::shared_ptr<tcp::socket> socket = *held;
      asio::post(socket->get_executor(), [socket] {
        beast::error_code ec;
        socket->shutdown(tcp::socket::shutdown_both, ec);
      });
    });

    // The body, piece by piece; a failure to send it upstream still lets an
    // early reply from upstream (say a refusal) reach the client.
    if (!sendErr && has_body) {
      if (reader) {
        // A body that came whole with the head has nothing left to read: no
        // read is made only to hear that.
        while (!out.bodyDone()) {
          auto piece = co_await out.readBody();
          if (!piece) {
            // A client that went away has nothing to be told. One whose body
            // broke its framing is told so by the hook when it has words for
            // it, and otherwise by the server (the upstream leg, with its part
            // of the request, is dropped either way).
            if (As<MalformedBodyError>(piece.error()) == nullptr) co_return out.abort();
            if (!options.bad_body) co_return;
            registration.Release();
            beast::error_code ignored;
            socket->close(ignored);  // upstream got part of a request: never reused
            co_return co_await send(in, out, options.bad_body(in, piece.error()));
          }
          if (piece->empty() && out.bodyDone()) break;
          if (piece->empty()) continue;
          if (chunked) {
            std::string frame;
            frame.reserve(piece->size() + 20);
            detail::appendHex(frame, piece->size());
            frame.append("\r\n").append(*piece).append("\r\n");
            if ((sendErr = co_await writeAll(*socket, frame))) break;
          } else if ((sendErr = co_await writeAll(*socket, *piece))) {
            break;
          }
        }
        if (!sendErr && chunked) sendErr = co_await writeAll(*socket, "0\r\n\r\n");
      } else if (!body_in_head) {
        sendErr = co_await writeAll(*socket, in.body);
      }
      body_sent = !sendErr;
    }
    if (ctx.Done()) co_return out.abort();
    out.watchClient();

    // The reply head, skipping interim 1xx replies.
    buffer.clear();
    buffer.max_size(kPiece);
    bool interim = false;
    while (true) {
      parser.emplace(scratch.reply_text, scratch.reply_fields);
      parser->header_limit(kMaxReplyHead);
      parser->body_limit(boost::none);
      if (in.method == "HEAD") parser->skip(true);
      auto [hec, hn] = co_await bhttp::async_read_header(*socket, buffer, *parser, kTok);
      ec = hec;
      if (ec) break;
      const int status = parser->status();
      if (status >= 200 || status == 101) break;
      interim = true;
    }
    // A kept connection that upstream had closed answers nothing at all.
    const bool closedBefore =
        ec == bhttp::error::end_of_stream || ec == asio::error::connection_reset;
    if (again || !reused || !replayable || sendErr || !closedBefore || interim ||
        buffer.size() > 0 || parser->got_some() || ctx.Done()) {
      break;
    }
    registration.Release();
    beast::error_code ignored;
    socket->close(ignored);
  }
  if (ec || parser->status() == 101) {
    if (ctx.Done()) co_return out.abort();
    Error err = sendErr ? sendErr
                        : (ec ? transportError("read the reply from upstream", ec)
                              : New("upstream switched protocols"));
    co_return co_await answer(in, out, err);
  }

  const replyParser& reply = *parser;
  const int status = reply.status();
  if (options.reject) {
    // The upstream connection goes with the refused reply: it is never
    // pooled with an unread body on it.
    if (Error refused = options.reject(in, status)) co_return co_await answer(in, out, refused);
  }
  // The fields that pass on are copied straight from the parsed head: those
  // dropped never take a text of their own.
  Headers& headers = scratch.reply_headers;
  listed.clear();
  for (const auto& f : reply.fields()) {
    if (f.known == bhttp::field::connection) listConnectionTokens(reply.value(f), listed);
  }
  std::vector<uint32_t>& order = scratch.reply_order;
  reply.relayOrder(order);
  size_t fields = 0;
  for (const uint32_t i : order) {
    const detail::parsedField& f = reply.fields()[i];
    const std::string_view name = reply.name(f);
    if (droppedEitherWay(f.known, name, listed)) continue;
    detail::setField(headers, fields++, name, reply.value(f));
  }
  headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(fields), headers.end());
  // A reply to HEAD has no body to frame, so its length is the upstream's
  // word about the resource and passes on.
  if (in.method == "HEAD") {
    if (auto length = reply.first(bhttp::field::content_length); !length.empty()) {
      headers.push_back(HeaderField{"Content-Length", std::string(length)});
    }
  }
  if (options.observe) {
    if (options.observe_blocks && options.observe_blocks(status)) {
      co_await out.offload([&] { options.observe(in, status, headers); });
    } else {
      options.observe(in, status, headers);
    }
  }
  // The head leaves with the first piece of the body when that is already
  // here (a reply that came whole leaves in one send, its end included);
  // otherwise it goes before the proxy waits for more, so that an event
  // stream opens before its first event.
  out.deferHead(status, headers);
  bool head_left = false;
  // A body of a known small length gets a buffer of just that size: most
  // replies are small, and a full piece for each would be a large
  // allocation per request.
  size_t piece_size = kPiece;
  if (auto left = parser->content_length_remaining(); left && *left > 0 && *left < kPiece) {
    piece_size = static_cast<size_t>(*left);
  }
  if (!parser->is_done() && scratch.piece_size < piece_size) {
    scratch.piece = std::make_unique_for_overwrite<char[]>(piece_size);
    scratch.piece_size = piece_size;
  }
  char* const piece = scratch.piece.get();
  bool ended = false;
  while (!parser->is_done()) {
    parser->data = piece;
    parser->size = piece_size;
    beast::error_code rec;
    if (!parseBuffered(*parser, buffer, rec)) {
      if (!head_left) {
        head_left = true;
        std::optional<Error> sent;
        if (out.writesAtOnce(false)) sent = out.flushAtOnce();
        if (!sent) sent = co_await out.flush();
        if (*sent) co_return out.abort();
      }
      auto [read_ec, rn] = co_await bhttp::async_read_some(*socket, buffer, *parser, kTok);
      rec = read_ec;
    }
    ec = rec == bhttp::error::need_buffer ? beast::error_code() : rec;
    const size_t n = piece_size - parser->size;
    const std::string_view got(piece, n);
    if (ec) {
      if (n > 0) static_cast<void>(co_await out.write(got));
      co_return out.abort();  // the reply was cut: the client must see it cut too
    }
    if (parser->is_done()) {
      // A piece goes out at once where the client's socket takes it, and
      // only what is left waits: a piece is then no coroutine of its own.
      std::optional<Error> sent;
      if (out.writesAtOnce(true)) {
        sent = out.writeAtOnce(got, true);
        if (!sent) sent = co_await out.flush();
      } else {
        sent = co_await out.writeLast(got);
      }
      if (*sent) co_return out.abort();
      ended = true;
    } else if (n > 0) {
      head_left = true;
      std::optional<Error> sent;
      if (out.writesAtOnce(false)) {
        sent = out.writeAtOnce(got, false);
        if (!sent) sent = co_await out.flush();
      } else {
        sent = co_await out.write(got);
      }
      if (*sent) co_return out.abort();
    }
  }
  if (!ended) {
    if (co_await out.writeLast({})) co_return out.abort();
  }
  registration.Release();
  if (body_sent && parser->keep_alive() && !ctx.Done() && buffer.size() == 0 &&
      socket.use_count() == 1) {
    out.putIdle(key, std::move(*socket));
  }
}

// serve, with the finished hook (on a handler thread unless it is quick)
// told as its last piece leaves, or after it, also when the relay failed by
// an exception (which goes on to the server afterwards).
asio::awaitable<void> ReverseProxy::Impl::recorded(const ServerRequest& in,
                                                   detail::relayConn& out) {
  recordingConn conn(out, [this, &in, &out](const RelayEnd& end) -> asio::awaitable<void> {
    if (options.finished_is_quick) {
      options.finished(in, end);
    } else {
      co_await out.offload([&] { options.finished(in, end); });
    }
  });
  std::exception_ptr failure;
  try {
    co_await serve(in, conn);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await conn.report();
  if (failure) std::rethrow_exception(failure);
}
#pragma GCC diagnostic pop

ReverseProxy::ReverseProxy(ReverseProxyOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

ReverseProxy::~ReverseProxy() = default;

ServerResponse ReverseProxy::Serve(const ServerRequest&) const {
  ServerResponse r;
  r.relay = impl_;
  r.proxied = true;
  return r;
}

void ReverseProxy::CloseIdleConnections() const { impl_->generation.fetch_add(1); }

}  // namespace veltra::http
