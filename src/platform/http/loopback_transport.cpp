#include "platform/http/detail/loopback_transport.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::http::detail {

namespace {

// Idle connections kept for reuse, over all loopback hosts.
constexpr size_t kMaxIdleConnections = 16;
constexpr size_t kReadBuffer = 64 << 10;
constexpr std::chrono::seconds kConnectLimit{300};

std::atomic<bool> throughLibcurl{false};

bool parsePort(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// A dotted quad in 127.0.0.0/8, written plainly: four decimal parts without
// leading zeros (which other readers take for octal).
bool parseLoopbackIPv4(std::string_view text, uint32_t& address) {
  uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    std::string_view digits = text.substr(0, dot);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || value > 255) return false;
    out = (out << 8) | value;
    text.remove_prefix(part < 3 ? dot + 1 : text.size());
  }
  if ((out >> 24) != 127) return false;
  address = out;
  return true;
}

std::string systemError(int error) { return std::strerror(error); }

}  // namespace

void SetLoopbackThroughLibcurl(bool on) { throughLibcurl.store(on); }
bool LoopbackThroughLibcurl() { return throughLibcurl.load(std::memory_order_relaxed); }

std::optional<loopbackTarget> parseLoopbackURL(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() ||
      !::veltra::EqualFoldASCII(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  loopbackTarget target;
  std::string_view host;
  std::optional<std::string_view> port;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (host != "[::1]") return std::nullopt;
    target.ipv6 = true;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (::veltra::EqualFoldASCII(host, "localhost")) {
      target.localhost = true;
    } else if (!parseLoopbackIPv4(host, target.ipv4)) {
      return std::nullopt;
    }
  }
  if (port && !parsePort(*port, target.port)) return std::nullopt;

  target.authority = std::string(authority);
  target.host_header = std::string(host);
  if (target.port != 80) target.host_header += ":" + std::to_string(target.port);
  std::string_view path = rest.substr(end);
  path = path.substr(0, path.find('#'));
  if (path.empty() || path.front() == '?') target.target = "/";
  target.target.append(path);
  return target;
}

struct loopbackConnection {
  sys::UniqueFd socket;
  // Signalled when the context of the exchange in hand ends; made only for
  // a context that can end.
  sys::UniqueFd wake;
  std::string authority;

  bool Quiet() const { return socketQuiet(socket.get()); }
};

namespace {

using Clock = Context::Clock;

// The request's head as libcurl would send it for us: the request line, Host
// (unless the caller gave one), the caller's fields in their order, and the
// body's length for POST, PUT and PATCH (even when zero) or any other method
// with a body.
std::string requestHead(const Request& req, const loopbackTarget& target) {
  std::string head;
  size_t size = req.method.size() + target.target.size() + target.host_header.size() + 64;
  for (const auto& field : req.headers) size += field.name.size() + field.value.size() + 4;
  head.reserve(size);
  head.append(req.method).append(" ").append(target.target).append(" HTTP/1.1\r\n");
  if (!FindHeader(req.headers, "Host")) {
    head.append("Host: ").append(target.host_header).append("\r\n");
  }
  for (const auto& field : req.headers) {
    head.append(field.name).append(field.value.empty() ? ":" : ": ").append(field.value);
    head.append("\r\n");
  }
  const bool sendsBody = req.method != "HEAD" && (!req.body.empty() || req.method == "POST" ||
                                                  req.method == "PUT" || req.method == "PATCH");
  if (sendsBody && !FindHeader(req.headers, "Content-Length")) {
    head.append("Content-Length: ").append(std::to_string(req.body.size())).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

// One attempt of an exchange on one connection.
class exchange {
 public:
  enum class Outcome : uint8_t {
    kReply,      // the reply is complete (or a callback ended it)
    kMalformed,  // the reply broke HTTP's framing
    kStopped,    // the sink ended it (parser's abort)
    kCancelled,  // the context ended
    kTimedOut,   // the request's own timeout passed
    kRefused,
    kConnectFailed,
    kLost,  // the connection closed or broke
  };

  exchange(const Context& ctx, const Request& req, loopbackConnection& conn, Sink& sink,
           std::optional<Clock::time_point> timeout_at)
      : ctx_(ctx),
        req_(req),
        conn_(conn),
        timeout_at_(timeout_at),
        ctx_deadline_(ctx.Deadline()),
        sink_(sink),
        parser_(sink, req.method == "HEAD") {}

  Outcome Connect(const loopbackTarget& target);
  Outcome Run(std::string_view head);

  replyParser& Parser() { return parser_; }
  bool RequestSent() const { return sent_ > 0 || parser_.Started(); }
  // The connection went away before any byte of a reply came: a replayable
  // request may try once more on a new one.
  bool DiedBeforeReply() const { return outcome_ == Outcome::kLost && !received_; }
  // The connection may carry the next exchange.
  bool Reusable() const {
    return outcome_ == Outcome::kReply && send_complete_ && !surplus_ && parser_.KeepAlive();
  }
  const std::string& Detail() const { return detail_; }
  // The connection was not made within kConnectLimit (the request had no
  // timeout of its own).
  bool ConnectTimedOut() const { return connect_timed_out_; }

  std::atomic<bool> woken{false};

 private:
  // What waiting for the socket gave: its events, or an end.
  static constexpr int kCancelled = -1;
  static constexpr int kTimedOut = -2;
  int waitFor(short events);
  Outcome ended(int waited) {
    return waited == kCancelled ? Outcome::kCancelled : Outcome::kTimedOut;
  }
  // The deadline or timeout that has passed, or 0.
  int passed(Clock::time_point now) const;
  Outcome connectTo(const sockaddr* address, socklen_t size, int family);
  Outcome send(std::string_view head);
  Outcome receive();

  const Context& ctx_;
  const Request& req_;
  loopbackConnection& conn_;
  std::optional<Clock::time_point> timeout_at_;
  std::optional<Clock::time_point> ctx_deadline_;
  Sink& sink_;
  replyParser parser_;
  Outcome outcome_ = Outcome::kReply;
  size_t sent_ = 0;
  bool received_ = false;
  bool send_complete_ = false;
  bool surplus_ = false;
  int connect_error_ = 0;
  bool connect_timed_out_ = false;
  std::string detail_;
};

int exchange::passed(Clock::time_point now) const {
  // The earlier of the two is the one that ended the exchange.
  const bool ctxFirst = ctx_deadline_ && (!timeout_at_ || *ctx_deadline_ <= *timeout_at_);
  if (ctxFirst && now >= *ctx_deadline_) return kCancelled;
  if (timeout_at_ && now >= *timeout_at_) return kTimedOut;
  if (ctx_deadline_ && now >= *ctx_deadline_) return kCancelled;
  return 0;
}

int exchange::waitFor(short events) {
  while (true) {
    if (woken.load(std::memory_order_acquire)) return kCancelled;
    int ms = -1;
    if (timeout_at_ || ctx_deadline_) {
      const Clock::time_point now = Clock::now();
      if (int end = passed(now)) return end;
      Clock::time_point until = timeout_at_ ? *timeout_at_ : *ctx_deadline_;
      if (ctx_deadline_) until = std::min(until, *ctx_deadline_);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    pollfd fds[2] = {{conn_.socket.get(), events, 0}, {conn_.wake.get(), POLLIN, 0}};
    const int n = ::poll(fds, conn_.wake ? 2 : 1, ms);
    if (n < 0 && errno != EINTR) return events;  // the next call on the socket says why
    if (n <= 0) continue;
    if (conn_.wake && fds[1].revents != 0) return kCancelled;
    return fds[0].revents;
  }
}

exchange::Outcome exchange::connectTo(const sockaddr* address, socklen_t size, int family) {
  conn_.socket.reset(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!conn_.socket) {
    connect_error_ = errno;
    return Outcome::kConnectFailed;
  }
  const int one = 1;
  ::setsockopt(conn_.socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(conn_.socket.get(), address, size) == 0) return Outcome::kReply;
  if (errno != EINPROGRESS && errno != EINTR) {
    connect_error_ = errno;
  } else {
    // Without a timeout of the request's own, a connection that is never
    // made (a listener whose backlog is full drops it) ends where libcurl's
    // connect limit ended it.
    const bool ownLimit = !timeout_at_;
    if (ownLimit) timeout_at_ = Clock::now() + kConnectLimit;
    const int waited = waitFor(POLLOUT);
    if (ownLimit) timeout_at_.reset();
    if (waited == kTimedOut && ownLimit) connect_timed_out_ = true;
    if (waited < 0) return ended(waited);
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(conn_.socket.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error == 0) return Outcome::kReply;
    connect_error_ = error;
  }
  conn_.socket.reset();
  return connect_error_ == ECONNREFUSED ? Outcome::kRefused : Outcome::kConnectFailed;
}

exchange::Outcome exchange::Connect(const loopbackTarget& target) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(target.port);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(target.port);
  v6.sin6_addr = in6addr_loopback;
  if (target.ipv6) {
    outcome_ = connectTo(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, AF_INET6);
  } else {
    v4.sin_addr.s_addr = htonl(target.localhost ? INADDR_LOOPBACK : target.ipv4);
    outcome_ = connectTo(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, AF_INET);
    if (target.localhost &&
        (outcome_ == Outcome::kRefused || outcome_ == Outcome::kConnectFailed)) {
      // "localhost" may be served on IPv6 alone; the first failure is told.
      const Outcome first = outcome_;
      const int first_error = connect_error_;
      outcome_ = connectTo(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, AF_INET6);
      if (outcome_ == Outcome::kRefused || outcome_ == Outcome::kConnectFailed) {
        outcome_ = first;
        connect_error_ = first_error;
      }
    }
  }
  if (outcome_ == Outcome::kConnectFailed) {
    detail_ =
        fmt::format("cannot connect to {}: {}", target.authority, systemError(connect_error_));
  }
  return outcome_;
}

exchange::Outcome exchange::send(std::string_view head) {
  const std::string_view body = req_.body;
  const size_t total = head.size() + body.size();
  while (sent_ < total) {
    if (woken.load(std::memory_order_acquire)) return Outcome::kCancelled;
    iovec parts[2];
    int count = 0;
    if (sent_ < head.size()) {
      parts[count++] = {const_cast<char*>(head.data() + sent_), head.size() - sent_};
    }
    const size_t body_at = sent_ > head.size() ? sent_ - head.size() : 0;
    if (body_at < body.size()) {
      parts[count++] = {const_cast<char*>(body.data() + body_at), body.size() - body_at};
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(conn_.socket.get(), &msg, MSG_NOSIGNAL);
    if (n >= 0) {
      sent_ += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // The server may have answered before it stopped reading: its reply
      // is read all the same.
      detail_ = systemError(errno);
      return Outcome::kReply;
    }
    const int waited = waitFor(POLLOUT | POLLIN);
    if (waited < 0) return ended(waited);
    // A reply before the whole request went out: the server has answered
    // without waiting for the rest, which is then not sent.
    if ((waited & POLLOUT) == 0 && (waited & POLLIN) != 0) return Outcome::kReply;
  }
  send_complete_ = true;
  return Outcome::kReply;
}

exchange::Outcome exchange::receive() {
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  const bool bounded = timeout_at_ || ctx_deadline_;
  bool waitFirst = true;  // a reply takes a moment; a full read may have more behind it
  while (true) {
    if (woken.load(std::memory_order_acquire)) return Outcome::kCancelled;
    if (bounded) {
      if (int end = passed(Clock::now())) return ended(end);
    }
    if (waitFirst) {
      const int waited = waitFor(POLLIN);
      if (waited < 0) return ended(waited);
    }
    // A body framed by its length goes straight into the sink's text when it
    // takes one, no more of it than the reply holds, so that nothing of a
    // next reply is read into it; the rest passes through the buffer.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(parser_.BodyWanted(), kReadBuffer));
    std::string* into = want > 0 ? sink_.BodyRoom(want) : nullptr;
    ssize_t n = 0;
    if (into != nullptr) {
      const size_t at = into->size();
      into->resize(at + want);
      n = ::recv(conn_.socket.get(), into->data() + at, want, 0);
      into->resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      n = ::recv(conn_.socket.get(), buffer.get(), kReadBuffer, 0);
    }
    if (n > 0) {
      received_ = true;
      const size_t got = static_cast<size_t>(n);
      if (into != nullptr) {
        if (parser_.BodyTaken(got) == replyParser::Step::kDone) return Outcome::kReply;
        waitFirst = got < want;
        continue;
      }
      const std::string_view data(buffer.get(), got);
      switch (parser_.Feed(data)) {
        case replyParser::Step::kMore:
          waitFirst = got < kReadBuffer;
          continue;
        case replyParser::Step::kDone:
          surplus_ = parser_.Consumed() < data.size();
          return Outcome::kReply;
        case replyParser::Step::kMalformed:
          return Outcome::kMalformed;
        case replyParser::Step::kStopped:
          return Outcome::kStopped;
      }
    }
    if (n == 0) {
      // Only a body framed by the end of input ends here whole.
      if (parser_.Finish() == replyParser::Step::kDone) return Outcome::kReply;
      if (detail_.empty()) detail_ = "the server closed the connection";
      return Outcome::kLost;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFirst = true;
      continue;
    }
    detail_ = systemError(errno);
    return Outcome::kLost;
  }
}

exchange::Outcome exchange::Run(std::string_view head) {
  outcome_ = send(head);
  if (outcome_ == Outcome::kReply) outcome_ = receive();
  return outcome_;
}

}  // namespace

loopbackTransport::loopbackTransport() = default;
loopbackTransport::~loopbackTransport() = default;

std::unique_ptr<loopbackConnection> loopbackTransport::takeIdle(const std::string& authority) {
  while (true) {
    std::unique_ptr<loopbackConnection> conn;
    {
      std::scoped_lock lock(mu_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->authority == authority) {
          conn = std::move(*it);
          idle_.erase(std::next(it).base());
          break;
        }
      }
    }
    if (!conn || conn->Quiet()) return conn;
    // Unasked bytes or a closed peer: the connection goes, and the next one
    // is looked at.
  }
}

void loopbackTransport::putIdle(std::unique_ptr<loopbackConnection> conn) {
  std::scoped_lock lock(mu_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(conn));
}

void loopbackTransport::CloseIdle() {
  std::vector<std::unique_ptr<loopbackConnection>> idle;
  std::scoped_lock lock(mu_);
  idle.swap(idle_);
}

Error loopbackTransport::Perform(const Context& ctx, const Request& request,
                                 const loopbackTarget& target, Sink& sink, Response* head_out) {
  // Errors name the request; the text is only built when one occurs.
  auto prefix = [&] { return fmt::format("{} {}", request.method, displayURL(request.url)); };
  if (Error err = ctx.Err()) return Wrap(err, prefix());
  if (Error err = CheckRequest(request)) return Wrap(err, prefix());
  const std::string head = requestHead(request, target);
  std::optional<Clock::time_point> timeout_at;
  if (request.timeout.count() > 0) timeout_at = Clock::now() + request.timeout;
  const bool canEnd = ctx.state() != nullptr;

  // A request that is not replayable goes out on a new connection: on a
  // reused one that turns out to be dead it could not be sent again, since
  // the server may have acted on it. A replayable one that meets such a
  // connection before any byte of a reply is sent once more, on a new one.
  std::unique_ptr<loopbackConnection> conn;
  if (request.IsReplayable()) conn = takeIdle(target.authority);
  while (true) {
    const bool reused = conn != nullptr;
    if (!conn) {
      conn = std::make_unique<loopbackConnection>();
      conn->authority = target.authority;
    }
    if (canEnd && !conn->wake) {
      conn->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
      if (!conn->wake) return Wrap(Errorf("eventfd: {}", systemError(errno)), prefix());
    }
    exchange x(ctx, request, *conn, sink, timeout_at);
    exchange::Outcome outcome;
    {
      DoneRegistration wake;
      if (canEnd) {
        const int fd = conn->wake.get();
        wake = ctx.OnDone([&x, fd] {
          x.woken.store(true, std::memory_order_release);
          const uint64_t one = 1;
          [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        });
      }
      outcome = reused ? exchange::Outcome::kReply : x.Connect(target);
      if (outcome == exchange::Outcome::kReply) outcome = x.Run(head);
      wake.Release();
    }
    if (reused && x.DiedBeforeReply() && !x.woken.load()) {
      conn.reset();
      continue;
    }
    replyParser& parser = x.Parser();
    const bool sent = x.RequestSent();
    const bool started = parser.Started();
    const int status = parser.Status();
    Error result;
    switch (outcome) {
      case exchange::Outcome::kReply:
        if (head_out) {
          head_out->status = parser.Head().status;
          head_out->headers = std::move(parser.Head().headers);
        }
        break;
      case exchange::Outcome::kStopped:
        if (Error abort = parser.TakeAbort(); !Is(abort, StopStream())) result = std::move(abort);
        break;
      case exchange::Outcome::kMalformed:
        result = MakeError<TransportError>(TransportFailure::kMalformedReply,
                                           fmt::format("{}: {}", prefix(), parser.Malformed()),
                                           true, true, status);
        break;
      case exchange::Outcome::kCancelled: {
        Error err = ctx.Err();
        result = Wrap(err ? err : DeadlineExceeded(), prefix());
        break;
      }
      case exchange::Outcome::kTimedOut:
        result = MakeError<TimeoutError>(
            request.timeout,
            x.ConnectTimedOut()
                ? fmt::format("{}: timed out (no connection within {})", prefix(),
                              formatTimeout(kConnectLimit))
                : fmt::format("{}: timed out after {}", prefix(), formatTimeout(request.timeout)),
            sent, started, status);
        break;
      case exchange::Outcome::kRefused:
        result = MakeError<TransportError>(TransportFailure::kConnectionRefused,
                                           fmt::format("{}: connection refused", prefix()), false,
                                           false, 0);
        break;
      case exchange::Outcome::kConnectFailed:
        result =
            MakeError<TransportError>(TransportFailure::kConnectFailed,
                                      fmt::format("{}: {}", prefix(), x.Detail()), false, false, 0);
        break;
      case exchange::Outcome::kLost:
        result = MakeError<TransportError>(
            TransportFailure::kConnectionLost,
            fmt::format("{}: {} ({})", prefix(),
                        started ? "connection lost while reading the response"
                                : "connection lost before a response",
                        x.Detail()),
            sent, started, status);
        break;
    }
    // A cancelled, failed or cut exchange leaves its connection in an unknown
    // state: it is closed, never pooled.
    if (x.Reusable() && !x.woken.load()) putIdle(std::move(conn));
    return result;
  }
}

}  // namespace veltra::http::detail
