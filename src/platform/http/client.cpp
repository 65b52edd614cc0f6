#include "platform/http/client.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/http/detail/curl_library.hpp"
#include "platform/http/detail/loopback_transport.hpp"
#include "platform/http/detail/reply_parser.hpp"
#include "platform/strings.hpp"

namespace veltra::http {

std::string_view Request::Header(std::string_view name) const {
  const std::string* v = FindHeader(headers, name);
  return v ? std::string_view(*v) : std::string_view();
}

std::string_view Response::Header(std::string_view name) const {
  const std::string* v = FindHeader(headers, name);
  return v ? std::string_view(*v) : std::string_view();
}

std::string BodyTooLargeError::Message() const {
  return fmt::format("response exceeds this client's read limit ({} bytes)", Limit);
}

const Error& StopStream() {
  static const Error stop = New("stream stopped");
  return stop;
}

namespace {

using detail::checkFraming;
using detail::displayURL;
using detail::formatTimeout;
using detail::kHeaderTooLarge;
using detail::Sink;

constexpr size_t kMaxIdleHandles = 16;
// Reserving for a declared body length is capped; the rest grows as it comes.
constexpr size_t kMaxReserve = 4 << 20;

// One transfer slot: an easy handle driven by its own multi handle, so that a
// transfer can be woken up from another thread. The multi handle keeps the
// slot's connection cache, which is what makes reuse work across requests.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The sockets libcurl has open for this slot, pooled connections among
  // them (kept by the socket callbacks below).
  std::vector<curl_socket_t> sockets;
  ~Slot() {
    if (easy) detail::curl().easy_cleanup(easy);
    if (multi) detail::curl().multi_cleanup(multi);  // closes the pooled connections
  }

  // Whether every socket is quiet (detail::socketQuiet).
  bool Quiet() const { return std::all_of(sockets.begin(), sockets.end(), detail::socketQuiet); }
};

int recordSocket(void* clientp, curl_socket_t fd, curlsocktype) {
  static_cast<Slot*>(clientp)->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

// libcurl keeps this callback with the connection, so it runs for a pooled
// connection closed during a later request or by the slot's destructor.
int closeSocket(void* clientp, curl_socket_t fd) {
  std::erase(static_cast<Slot*>(clientp)->sockets, fd);
  return ::close(fd);
}

struct Transfer {
  Sink* sink = nullptr;
  Response head;
  bool headers_done = false;
  bool response_started = false;
  size_t header_bytes = 0;     // every header line so far, interim replies and trailers too
  std::string_view malformed;  // why the header callback refused the reply
  Error abort;                 // set by a callback that stopped the transfer
};

// What each byte may be in a request's method and field names (a token:
// letters, digits and "!#$%&'*+-.^_`|~") and in its field values (anything
// but a control character other than the tab). CR, LF and NUL would split
// or cut the request; the other control characters have no place in a field
// either, and a token that holds one is damaged, so it is refused rather
// than sent. Every request is checked, so a byte is one table look-up.
constexpr uint8_t kTokenByte = 1;
constexpr uint8_t kValueByte = 2;
constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 0x20 && c != 0x7f) || c == '\t') classes[c] |= kValueByte;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      classes[c] |= kTokenByte;
    }
  }
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
    classes[static_cast<unsigned char>(c)] |= kTokenByte;
  }
  return classes;
}();

bool allOfClass(std::string_view s, uint8_t cls) {
  for (char c : s) {
    if ((kByteClasses[static_cast<unsigned char>(c)] & cls) == 0) return false;
  }
  return true;
}

bool isToken(std::string_view s) { return !s.empty() && allOfClass(s, kTokenByte); }

bool isFieldValue(std::string_view s) { return allOfClass(s, kValueByte); }

// Parses the status of "HTTP/1.1 200 OK" or "HTTP/2 204".
int parseStatusLine(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  std::string_view code = line.substr(sp + 1, 3);
  int status = 0;
  auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || ptr != code.data() + code.size()) return 0;
  return status;
}

size_t headerCallback(char* ptr, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t len = size * nitems;
  t->response_started = true;
  // libcurl bounds the head but not the trailers after a chunked body, and
  // keeps every trailer line it has seen. One count over the head, interim
  // replies and trailers bounds them all.
  t->header_bytes += len;
  if (t->header_bytes > kMaxResponseHeader) {
    t->malformed = kHeaderTooLarge;
    return 0;
  }
  if (t->headers_done) return len;  // trailers of a chunked body
  std::string_view line(ptr, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // End of a header block; an interim (1xx) reply is followed by another.
    if (t->head.status >= 100 && t->head.status < 200 && t->head.status != 101) return len;
    t->malformed = checkFraming(t->head.headers);
    if (!t->malformed.empty()) return 0;
    t->headers_done = true;
    if (Error err = t->sink->OnHeaders(t->head)) {
      t->abort = std::move(err);
      return 0;
    }
    return len;
  }
  if (line.substr(0, 5) == "HTTP/") {
    t->head.status = parseStatusLine(line);
    t->head.headers.clear();
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!t->head.headers.empty()) {
      std::string& value = t->head.headers.back().value;
      std::string_view more = TrimOWS(line);
      if (!more.empty()) {
        if (!value.empty()) value.push_back(' ');
        value.append(more);
      }
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;  // not a field; ignore it
  t->head.headers.push_back(HeaderField{std::string(TrimOWS(line.substr(0, colon))),
                                        std::string(TrimOWS(line.substr(colon + 1)))});
  return len;
}

size_t writeCallback(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t len = size * nmemb;
  if (Error err = t->sink->OnData(std::string_view(ptr, len))) {
    t->abort = std::move(err);
    return len == 0 ? 1 : 0;  // any other count stops the transfer
  }
  return len;
}

class BodySink final : public Sink {
 public:
  BodySink(std::string& body, const ReadLimits& limits, bool head_request)
      : body_(body), limits_(limits), head_request_(head_request) {}

  Error OnHeaders(const Response& head) override {
    status_ = head.status;
    limit_ = limits_.for_status ? limits_.for_status(head.status) : limits_.max_body;
    if (head_request_ || head.status == 204 || head.status == 304) return Error();
    if (FindHeader(head.headers, "Transfer-Encoding")) return Error();
    const std::string* length = FindHeader(head.headers, "Content-Length");
    if (!length) return Error();
    uint64_t declared = 0;
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    if (ec != std::errc() || ptr != length->data() + length->size()) return Error();
    if (declared > limit_) return MakeError<BodyTooLargeError>(limit_, status_);
    body_.reserve(std::min<uint64_t>(declared, kMaxReserve));
    return Error();
  }

  Error OnData(std::string_view chunk) override {
    if (chunk.size() > limit_ - body_.size()) return MakeError<BodyTooLargeError>(limit_, status_);
    body_.append(chunk);
    return Error();
  }
  std::string* BodyRoom(size_t n) override { return n <= limit_ - body_.size() ? &body_ : nullptr; }

 private:
  std::string& body_;
  const ReadLimits& limits_;
  bool head_request_;
  int status_ = 0;
  size_t limit_ = 0;
};

class CallbackSink final : public Sink {
 public:
  CallbackSink(const HeadersCallback& on_headers, const DataCallback& on_data,
               const BodyRoomCallback* body_room = nullptr)
      : on_headers_(on_headers), on_data_(on_data), body_room_(body_room) {}
  Error OnHeaders(const Response& head) override {
    return on_headers_ ? on_headers_(head) : Error();
  }
  Error OnData(std::string_view chunk) override { return on_data_ ? on_data_(chunk) : Error(); }
  std::string* BodyRoom(size_t n) override {
    return body_room_ && *body_room_ ? (*body_room_)(n) : nullptr;
  }

 private:
  const HeadersCallback& on_headers_;
  const DataCallback& on_data_;
  const BodyRoomCallback* body_room_;
};

// Blocks SIGPIPE in this thread for the duration of a TLS transfer: the TLS
// library writes to the socket without MSG_NOSIGNAL, and with NOSIGNAL set
// libcurl leaves signal handling to us. A SIGPIPE raised meanwhile is
// consumed before the mask is restored.
class SigpipeBlock {
 public:
  explicit SigpipeBlock(bool active) {
    if (!active) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_, &old_) != 0) return;
    active_ = true;
    was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!active_ || was_blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool active_ = false;
  bool was_blocked_ = false;
};

struct SlistFree {
  void operator()(curl_slist* list) const { detail::curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Error appendHeader(Slist& list, const std::string& line) {
  curl_slist* next = detail::curl().slist_append(list.get(), line.c_str());
  if (!next) return New("out of memory building request headers");
  (void)list.release();
  list.reset(next);
  return Error();
}

}  // namespace

struct Client::Impl {
  std::mutex mu;
  std::vector<std::unique_ptr<Slot>> idle;
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  // Plain http:// to a loopback host never needs libcurl.
  detail::loopbackTransport loopback;

  ~Impl() {
    idle.clear();
    if (share) detail::curl().share_cleanup(share);
  }

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* userptr) {
    static_cast<Impl*>(userptr)->share_locks[data].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* userptr) {
    static_cast<Impl*>(userptr)->share_locks[data].unlock();
  }

  // Name lookups and TLS sessions are shared by all slots. Connections are
  // not: libcurl's shared connection cache is not safe across threads.
  void makeShare() {
    share = detail::curl().share_init();
    if (!share) return;
    detail::curl().share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
    detail::curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
    detail::curl().share_setopt(share, CURLSHOPT_USERDATA, this);
    detail::curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    detail::curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  Result<std::unique_ptr<Slot>> acquire() {
    std::unique_ptr<Slot> slot;
    {
      std::scoped_lock lock(mu);
      if (!idle.empty()) {
        slot = std::move(idle.back());
        idle.pop_back();
      } else if (!share) {
        // The first request of the process opens libcurl.
        VELTRA_RETURN_IF_ERROR(detail::loadCurl().error());
        makeShare();
      }
    }
    // libcurl would reuse a connection with unasked bytes waiting and take
    // them as the reply. Such a slot goes, with all it pools; the request
    // gets a new one.
    if (slot && slot->Quiet()) return slot;
    slot = std::make_unique<Slot>();
    slot->easy = detail::curl().easy_init();
    slot->multi = detail::curl().multi_init();
    if (!slot->easy || !slot->multi) return New("cannot initialise libcurl");
    return slot;
  }

  // A handle whose transfer failed is made anew: libcurl keeps the system
  // error of a failed receive (CURLINFO_OS_ERRNO) across transfers, and the
  // next failure would be judged by it.
  void release(std::unique_ptr<Slot> slot, bool failed = false) {
    if (failed) {
      detail::curl().easy_cleanup(slot->easy);
      slot->easy = detail::curl().easy_init();
      if (!slot->easy) return;
    } else {
      detail::curl().easy_reset(slot->easy);  // drops pointers into the finished request
    }
    std::scoped_lock lock(mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(slot));
  }

  Error perform(const Context& ctx, const Request& request, Sink& sink, Response* head_out);
};

namespace {

// Applies the request to a freshly reset easy handle.
Error configure(Slot& slot, CURLSH* share, const Request& req, Transfer& t, char* errbuf,
                Slist& list) {
  CURL* easy = slot.easy;
  VELTRA_RETURN_IF_ERROR(CheckRequest(req));
  const bool head = req.method == "HEAD";

  bool has_accept = false, has_type = false, has_expect = false;
  std::string line;
  for (const auto& field : req.headers) {
    has_accept |= ::veltra::EqualFoldASCII(field.name, "Accept");
    has_type |= ::veltra::EqualFoldASCII(field.name, "Content-Type");
    has_expect |= ::veltra::EqualFoldASCII(field.name, "Expect");
    line.assign(field.name);
    // "Name;" is libcurl's way to send a field with an empty value.
    line.append(field.value.empty() ? ";" : ": ");
    line.append(field.value);
    VELTRA_RETURN_IF_ERROR(appendHeader(list, line));
  }
  // POST, PUT and PATCH always state their length, even when it is zero;
  // other methods send a body only when they have one.
  const bool sendsBody = !head && (!req.body.empty() || req.method == "POST" ||
                                   req.method == "PUT" || req.method == "PATCH");
  // Leave out what libcurl would add on its own: "Accept: */*", and for a
  // body a form content type and "Expect: 100-continue", which stalls large
  // bodies on servers that do not answer it. Without a body libcurl adds
  // neither, and two fewer fields are less for it to scan on every request.
  if (!has_accept) VELTRA_RETURN_IF_ERROR(appendHeader(list, "Accept:"));
  if (sendsBody && !has_type) VELTRA_RETURN_IF_ERROR(appendHeader(list, "Content-Type:"));
  if (sendsBody && !has_expect) VELTRA_RETURN_IF_ERROR(appendHeader(list, "Expect:"));

  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && detail::curl().easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  // Never through a proxy from the environment: the daemon's token must
  // reach 127.0.0.1 only.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  if (share) set(CURLOPT_SHARE, share);
  set(CURLOPT_HEADERFUNCTION, &headerCallback);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &writeCallback);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_SOCKOPTFUNCTION, &recordSocket);
  set(CURLOPT_SOCKOPTDATA, &slot);
  set(CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
  set(CURLOPT_CLOSESOCKETDATA, &slot);
  if (req.timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  // libcurl re-sends a request by itself when a reused connection turns out
  // to be dead, even after the server may have read it. A new connection is
  // never retried that way. The connection then joins the cache for later
  // replayable requests.
  if (!req.IsReplayable()) set(CURLOPT_FRESH_CONNECT, 1L);

  if (req.method == "GET" && req.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (head) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST") {
      set(CURLOPT_POST, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (sendsBody) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      set(CURLOPT_POSTFIELDS, req.body.data());
    }
  }
  if (!ok) return New("cannot configure the HTTP request");
  return Error();
}

}  // namespace

Error CheckRequest(const Request& req) {
  if (!isToken(req.method)) return Errorf("invalid HTTP method {:?}", req.method);
  if (req.method == "HEAD" && !req.body.empty()) return New("a HEAD request cannot carry a body");
  for (const auto& field : req.headers) {
    if (!isToken(field.name)) return Errorf("invalid header name {:?}", field.name);
    // The value may be a secret: only the name is told.
    if (!isFieldValue(field.value)) return Errorf("invalid value for header {}", field.name);
  }
  return Error();
}

namespace {

Error transportError(CURL* easy, CURLcode code, const Request& req, const Transfer& t,
                     const char* errbuf, std::string_view prefix) {
  long request_size = 0;
  detail::curl().easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
  long os_errno = 0;
  detail::curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  const bool sent = request_size > 0 || t.response_started;
  const int status = t.headers_done ? t.head.status : 0;
  std::string detail =
      errbuf[0] ? std::string(errbuf) : std::string(detail::curl().easy_strerror(code));

  TransportFailure kind = TransportFailure::kOther;
  std::string text;
  auto malformed = [&](std::string_view what) {
    kind = TransportFailure::kMalformedReply;
    text = what.empty() ? fmt::format("malformed response ({})", detail) : std::string(what);
  };
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) {
        kind = TransportFailure::kConnectionRefused;
        text = "connection refused";
      } else {
        kind = TransportFailure::kConnectFailed;
        text = std::move(detail);
      }
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = TransportFailure::kConnectFailed;
      text = std::move(detail);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // Without a timeout of the request's own, libcurl's connect limit hit.
      return MakeError<TimeoutError>(
          req.timeout,
          req.timeout.count() > 0
              ? fmt::format("{}: timed out after {}", prefix, formatTimeout(req.timeout))
              : fmt::format("{}: timed out ({})", prefix, detail),
          sent, t.response_started, status);
    case CURLE_WEIRD_SERVER_REPLY:
      malformed({});
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After the request went out: a reply that is not HTTP at all.
      if (request_size > 0) {
        malformed({});
      } else {
        text = std::move(detail);
      }
      break;
    case CURLE_OUT_OF_MEMORY:
      // libcurl's buffer for one header line is full (100 KiB).
      if (t.response_started && !t.headers_done) {
        malformed(kHeaderTooLarge);
      } else {
        text = std::move(detail);
      }
      break;
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
      malformed(kHeaderTooLarge);
      break;
#endif
    case CURLE_RECV_ERROR:
      // Without a system error the receive did not fail: libcurl refused
      // what it read (a bad chunk, a head or trailer line over its limits),
      // and says which only in its text. (Each handle meets at most one
      // failure, see release.)
      if (os_errno == 0) {
        const bool tooLarge = detail.find("Too large") != std::string::npos ||
                              detail.find("Out of memory") != std::string::npos;
        malformed(tooLarge ? kHeaderTooLarge : std::string_view());
        break;
      }
      [[fallthrough]];
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      kind = TransportFailure::kConnectionLost;
      text = fmt::format("{} ({})",
                         t.response_started ? "connection lost while reading the response"
                                            : "connection lost before a response",
                         detail);
      break;
    default:
      // libcurl's chunked decoder refused the body, which it says only in
      // its text, under the code of whichever step failed: a size line such
      // as "0x2" reads to it as a last chunk, and the failure comes from the
      // trailer section it then finds.
      if (t.headers_done && detail.find("chunked-encod") != std::string::npos) {
        malformed({});
      } else {
        text = std::move(detail);
      }
      break;
  }
  // A malformed reply means bytes of one arrived, even when libcurl handed
  // none of them over.
  const bool started = t.response_started || kind == TransportFailure::kMalformedReply;
  return MakeError<TransportError>(kind, fmt::format("{}: {}", prefix, text), sent, started,
                                   status);
}

}  // namespace

Error Client::Impl::perform(const Context& ctx, const Request& request, Sink& sink,
                            Response* head_out) {
  if (!detail::LoopbackThroughLibcurl()) {
    if (auto target = detail::parseLoopbackURL(request.url)) {
      return loopback.Perform(ctx, request, *target, sink, head_out);
    }
  }
  // Errors name the request; the text is only built when one occurs.
  auto prefix = [&] { return fmt::format("{} {}", request.method, displayURL(request.url)); };
  if (Error err = ctx.Err()) return Wrap(err, prefix());

  VELTRA_ASSIGN_OR_RETURN(std::unique_ptr<Slot> slot, acquire());
  CURL* easy = slot->easy;
  CURLM* multi = slot->multi;

  Transfer t;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  Slist list;
  if (Error err = configure(*slot, share, request, t, errbuf, list)) {
    release(std::move(slot));
    return Wrap(err, prefix());
  }

  SigpipeBlock sigpipe(
      request.url.size() >= 6 &&
      ::veltra::EqualFoldASCII(std::string_view(request.url).substr(0, 6), "https:"));
  if (detail::curl().multi_add_handle(multi, easy) != CURLM_OK) {
    release(std::move(slot));
    return Wrap(New("cannot start the HTTP transfer"), prefix());
  }

  bool cancelled = false;
  CURLMcode mcode = CURLM_OK;
  {
    DoneRegistration wake = ctx.OnDone([multi] { detail::curl().multi_wakeup(multi); });
    const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
    while (true) {
      int running = 0;
      mcode = detail::curl().multi_perform(multi, &running);
      if (mcode != CURLM_OK || running == 0) break;
      if (ctx.Done()) {
        cancelled = true;
        break;
      }
      int wait_ms = 1000;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
        wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, wait_ms));
      }
      mcode = detail::curl().multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (mcode != CURLM_OK) break;
      if (ctx.Done()) {
        cancelled = true;
        break;
      }
    }
    wake.Release();
  }

  CURLcode code = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* msg = detail::curl().multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
      code = msg->data.result;
      finished = true;
    }
  }
  // Removing an unfinished transfer closes its connection, so a cancelled
  // exchange never leaves a half-read reply on a pooled connection.
  detail::curl().multi_remove_handle(multi, easy);

  Error result;
  if (cancelled || (!finished && ctx.Done()) || (code != CURLE_OK && ctx.Done())) {
    result = Wrap(ctx.Err(), prefix());
  } else if (!t.malformed.empty()) {
    result = MakeError<TransportError>(TransportFailure::kMalformedReply,
                                       fmt::format("{}: {}", prefix(), t.malformed), true, true,
                                       t.headers_done ? t.head.status : 0);
  } else if (t.abort) {
    if (!Is(t.abort, StopStream())) result = t.abort;
  } else if (!finished) {
    result = Wrap(New(detail::curl().multi_strerror(mcode)), prefix());
  } else if (code != CURLE_OK) {
    result = transportError(easy, code, request, t, errbuf, prefix());
  } else if (!t.headers_done) {
    // libcurl ends without an error when the connection closes inside the
    // head; a reply cut short is a lost connection, whatever part was cut.
    result = MakeError<TransportError>(
        t.response_started ? TransportFailure::kConnectionLost : TransportFailure::kOther,
        fmt::format("{}: {}", prefix(),
                    t.response_started
                        ? "connection lost while reading the response (reply without headers)"
                        : "reply without headers"),
        true, t.response_started, 0);
  }
  if (!result && head_out) {
    head_out->status = t.head.status;
    head_out->headers = std::move(t.head.headers);
  }
  release(std::move(slot), !finished || code != CURLE_OK);
  return result;
}

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::Do(const Context& ctx, const Request& request,
                            const ReadLimits& limits) const {
  Response response;
  BodySink sink(response.body, limits, request.method == "HEAD");
  if (Error err = impl_->perform(ctx, request, sink, &response)) return err;
  return response;
}

Error Client::Stream(const Context& ctx, const Request& request, const HeadersCallback& on_headers,
                     const DataCallback& on_data) const {
  CallbackSink sink(on_headers, on_data);
  return impl_->perform(ctx, request, sink, nullptr);
}

Error Client::Stream(const Context& ctx, const Request& request, const HeadersCallback& on_headers,
                     const DataCallback& on_data, const BodyRoomCallback& body_room) const {
  CallbackSink sink(on_headers, on_data, &body_room);
  return impl_->perform(ctx, request, sink, nullptr);
}

void Client::CloseIdleConnections() const {
  impl_->loopback.CloseIdle();
  std::vector<std::unique_ptr<Slot>> idle;
  {
    std::scoped_lock lock(impl_->mu);
    idle.swap(impl_->idle);
  }
}

}  // namespace veltra::http
