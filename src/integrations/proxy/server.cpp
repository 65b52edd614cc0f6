#include "integrations/proxy/server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "config/paths.hpp"

#include "integrations/proxy/key.hpp"
#include "integrations/proxy/paths.hpp"
#include "platform/duration.hpp"
#include "platform/json/reader.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"

namespace veltra::integrations {
namespace {

constexpr off_t kLogLimit = 8 << 20;
constexpr size_t kBodyLimit = 32'000'000;
constexpr size_t kModelLimit = 256;
// The largest logged body decoded on the connection's I/O thread: a chat
// request is mostly far smaller, and decoding this much holds the thread's
// other connections up for well under a millisecond.
constexpr size_t kDecodeOnIOThread = 64 << 10;
constexpr std::string_view kChat = "/v1/chat/completions";
constexpr auto kGather = std::chrono::milliseconds(20);

http::ServerResponse plain(int status, std::string_view message) {
  auto r = http::ServerResponse::Text(status, std::string(message) + "\n");
  r.SetHeader("X-Content-Type-Options", "nosniff");
  return r;
}

http::ServerResponse unavailable() {
  return http::ServerResponse::Json(
      503, R"({"error":{"message":"the veltra daemon isn't running on this machine. start it by )"
           R"(running veltra there, then retry.","type":"service_unavailable"}})"
           "\n");
}

// The reply stream as the client sees it, with the status sent recorded.
class statusStream : public http::ResponseStream {
 public:
  statusStream(http::ResponseStream& inner, int* status) : inner_(inner), status_(status) {}
  Error WriteHead(int status, const http::Headers& headers) override {
    *status_ = status;
    return inner_.WriteHead(status, headers);
  }
  Error Write(std::string_view data) override { return inner_.Write(data); }
  void DeferHead(int status, const http::Headers& headers) override {
    *status_ = status;
    inner_.DeferHead(status, headers);
  }
  Error WriteLast(std::string_view data) override { return inner_.WriteLast(data); }
  void Abort() override { inner_.Abort(); }
  bool ClientGone() const override { return inner_.ClientGone(); }
  bool ShuttingDown() const override { return inner_.ShuttingDown(); }
  const Context& context() const override { return inner_.context(); }

 private:
  http::ResponseStream& inner_;
  int* status_;
};

// The whole body, at most kBodyLimit bytes: 413 past it, 400 on a failed
// read.
std::optional<http::ServerResponse> readBody(http::ServerRequest& request) {
  if (!request.body_reader) return std::nullopt;
  std::string body;
  while (!request.body_reader->Done()) {
    auto piece = request.body_reader->Read();
    if (!piece.ok()) return plain(400, "could not read request body");
    if (piece->empty() && request.body_reader->Done()) break;
    if (body.size() + piece->size() > kBodyLimit) return plain(413, "could not read request body");
    body += *piece;
  }
  request.body = std::move(body);
  request.body_reader.reset();
  return std::nullopt;
}

std::string modelOf(const json::Document& doc) {
  if (!doc.Root().IsObject()) return "-";
  auto model = doc.Root().Find("model");
  if (!model) return "";
  if (model->IsNull()) return "";
  auto value = model->GetString();
  if (!value.ok()) return "-";
  std::string text = std::move(*value);
  if (text.size() > kModelLimit) text.resize(kModelLimit);
  return text;
}

std::string logModel(std::string_view body) {
  // A small body is parsed into a document of the thread's own, whose tape
  // the next one reuses; a larger one into a document of its own, so that
  // no thread keeps the tape of a large body.
  constexpr size_t kReusedBody = 4 << 10;
  if (body.size() > kReusedBody) {
    auto doc = json::Parse(body);
    return doc.ok() ? modelOf(*doc) : "-";
  }
  thread_local json::Document doc;
  if (json::ParseInto(doc, body)) return "-";
  return modelOf(doc);
}

}  // namespace

Result<size_t> RequestLog::Write(std::string_view data) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return Errorf("stat proxy.log: {}", std::strerror(errno));
  if (st.st_size + static_cast<off_t>(data.size()) > kLogLimit && ::ftruncate(fd_.get(), 0) != 0) {
    return Errorf("truncate proxy.log: {}", std::strerror(errno));
  }
  VELTRA_RETURN_IF_ERROR(sys::WriteAll(fd_.get(), data.data(), data.size()));
  return data.size();
}

namespace {

// Where the line starting at at ends, its line feed included.
size_t lineEnd(std::string_view lines, size_t at) {
  const size_t end = lines.find('\n', at);
  return end == std::string_view::npos ? lines.size() : end + 1;
}

// One write per line: a line that cannot be written is the only one lost.
void writeEachLine(sys::Writer& out, std::string_view lines) {
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lineEnd(lines, at);
    (void)out.Write(lines.substr(at, end - at));
    at = end;
  }
}

}  // namespace

void RequestLog::WriteLines(std::string_view lines) {
  // The lines from here on are written one by one.
  size_t from = 0;
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) {
    // Where the batch's last truncation would fall: the lines before it
    // would go with it, so they are left out.
    off_t size = st.st_size;
    size_t kept = 0;
    bool truncate = false;
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lineEnd(lines, at);
      const auto length = static_cast<off_t>(end - at);
      if (size + length > kLogLimit) {
        truncate = true;
        kept = at;
        size = 0;
      }
      size += length;
      at = end;
    }
    if (!truncate || ::ftruncate(fd_.get(), 0) == 0) {
      const std::string_view rest = lines.substr(kept);
      size_t done = 0;
      while (done < rest.size()) {
        const ssize_t n = ::write(fd_.get(), rest.data() + done, rest.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // A write that failed loses the line it was in, as that line's own
      // write would have; the lines after it are tried one by one.
      from = done == rest.size() ? lines.size() : lineEnd(lines, kept + done);
    }
  }
  writeEachLine(*this, lines.substr(from));
}

Result<std::unique_ptr<RequestLog>> OpenLog() {
  const std::string path = (std::filesystem::path(config::HomeDir()) / "proxy.log").string();
  VELTRA_ASSIGN_OR_RETURN(sys::UniqueFd fd,
                          sys::OpenNoBlock(path, O_WRONLY | O_CREAT | O_APPEND, 0600));
  return std::make_unique<RequestLog>(std::move(fd));
}

Server::lineWriter::lineWriter(sys::Writer* out)
    : out_(out), file_(dynamic_cast<RequestLog*>(out)) {
  thread_ = std::jthread([this] { run(); });
}

Server::lineWriter::~lineWriter() {
  {
    std::scoped_lock lock(mu_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Server::lineWriter::Push(std::string_view line) {
  bool idle = false;
  {
    std::scoped_lock lock(mu_);
    idle = queued_.empty();
    queued_.append(line);
  }
  // A writer busy with earlier lines takes this one before it waits again.
  if (idle) wake_.notify_one();
}

void Server::lineWriter::write(std::string_view lines) {
  // The log file checks its cap line by line and writes the batch at once.
  if (file_ != nullptr) return file_->WriteLines(lines);
  writeEachLine(*out_, lines);
}

void Server::lineWriter::run() {
  // Two buffers taking turns: a steady stream of lines allocates nothing.
  constexpr size_t kKept = 1 << 20;
  std::string batch;
  auto written = std::chrono::steady_clock::now() - kGather;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    // A line after a quiet spell is written at once: one wake-up a line.
    // One soon after the last batch waits for those that come meanwhile,
    // so a busy proxy wakes its writer at most a hundred times a second
    // rather than once a request, and a line still reaches the log well
    // within a tenth of a second.
    if (std::chrono::steady_clock::now() - written < kGather) {
      wake_.wait_until(lock, written + kGather, [this] { return closing_; });
    }
    if (queued_.empty()) return;
    batch.swap(queued_);
    lock.unlock();
    write(batch);
    written = std::chrono::steady_clock::now();
    batch.clear();
    // A burst's buffer is not kept for good.
    if (batch.capacity() > kKept) batch = std::string();
    lock.lock();
  }
}

Server::Server(std::shared_ptr<background::Upstream> upstream, sys::Writer* log)
    : Access({"127.0.0.1", "localhost"}), upstream_(std::move(upstream)), log_(log) {
  if (log_ != nullptr) lines_ = std::make_unique<lineWriter>(log_);
  http::ReverseProxyOptions options;
  options.rewrite = [this](const http::ServerRequest& in, http::ProxyRequest& out) -> Error {
    // Shared, not copied: read for every request.
    const auto endpoint = upstream_->Endpoint();
    if (endpoint->Port <= 0 || endpoint->Port > 65535) return New("no daemon port");
    out.host = "127.0.0.1";
    out.port = static_cast<uint16_t>(endpoint->Port);
    constexpr std::string_view kPrefix = "/extensions/proxy";
    out.target.reserve(kPrefix.size() + in.path.size() + 1 + in.raw_query.size());
    out.target.assign(kPrefix).append(in.path);
    if (!in.raw_query.empty()) out.target.append("?").append(in.raw_query);
    http::ReplaceCredentials(out.headers, endpoint->Token);
    return Error();
  };
  options.observe = [](const http::ServerRequest&, int, http::Headers& headers) {
    std::erase_if(headers, [](const http::HeaderField& f) {
      return EqualFoldASCII(f.name, "set-cookie") || EqualFoldASCII(f.name, "authorization");
    });
  };
  // A 401 means the daemon's token changed under the proxy.
  options.reject = [](const http::ServerRequest&, int status) {
    return status == 401 ? New("daemon endpoint changed") : Error();
  };
  // A body relayed as it arrives that breaks its framing is the client's
  // fault, not a failed forward.
  options.bad_body = [](const http::ServerRequest&, const Error&) {
    return plain(400, "could not read request body");
  };
  options.on_error = [this](const http::ServerRequest& in, const Error&) {
    if (in.context.Done()) return http::ServerResponse::Drop();
    refresh(in.context);
    return unavailable();
  };
  if (log_ != nullptr) {
    options.finished = [this](const http::ServerRequest& in, const http::RelayEnd& end) {
      logRelayed(in, end);
    };
    // Logging a relayed request only queues its line for the log's writer.
    options.finished_is_quick = true;
  }
  proxy_ = std::make_unique<http::ReverseProxy>(std::move(options));
}

void Server::refresh(const Context& ctx) {
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  (void)upstream_->Follow(limited);
  cancel();
}

void Server::logLine(std::string_view model, int status, std::chrono::nanoseconds took) {
  if (log_ == nullptr) return;
  const auto rounded = std::chrono::round<std::chrono::milliseconds>(took);
  // Built in a buffer of the thread's own, which a line seldom outgrows.
  thread_local std::string line;
  line.clear();
  AppendQuoted(line, model);
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  line.push_back(' ');
  line.append(digits, ec == std::errc() ? end : digits);
  line.push_back(' ');
  line.append(FormatDuration(rounded));
  line.push_back('\n');
  lines_->Push(line);
}

void Server::logRelayed(const http::ServerRequest& request, const http::RelayEnd& end) {
  std::string_view model = "-";
  std::chrono::steady_clock::time_point start;
  if (const auto* line = std::any_cast<pendingLine>(&request.handoff)) {
    model = line->model;
    start = line->start;
  } else if (const auto* unread = std::any_cast<unreadLine>(&request.handoff)) {
    start = unread->start;
  } else {
    return;
  }
  // Nothing sent (the client went away first) leaves the status a reply
  // starts with.
  logLine(model, end.status != 0 ? end.status : 200, end.ended - start);
}

http::ServerResponse Server::handle(http::ServerRequest& r, std::string& model) {
  if (auto refused = check(r)) return std::move(*refused);
  return forward(r, model);
}

std::optional<http::ServerResponse> Server::check(const http::ServerRequest& r) {
  if (!Access.allowed(r.Header("Host")) || !Access.client(r.remote_address)) {
    return plain(403, "host, origin or network is not allowed");
  }
  if (const std::string_view origin = r.Header("Origin");
      !origin.empty() && !Access.ownOrigin(origin, r.Header("Host"))) {
    return plain(403, "host, origin or network is not allowed");
  }
  if (!servedPath(r.path)) return plain(404, "404 page not found");
  const char* allowed = r.path == kChat ? "POST" : "GET";
  if (r.method != allowed) {
    http::ServerResponse out;
    out.status = 405;
    out.SetHeader("Allow", allowed);
    return out;
  }
  if (!key_.Accepts(r.Header("Authorization"))) {
    auto out = plain(401, "proxy API key required");
    out.SetHeader("WWW-Authenticate", "Bearer");
    return out;
  }
  return std::nullopt;
}

http::ServerResponse Server::forward(http::ServerRequest& r, std::string& model) {
  // A body arrives at the client's pace, however long it takes: only the
  // request's head has a time limit.
  if (r.body_reader) r.body_reader->SetReadTimeout(std::chrono::milliseconds::zero());
  if (log_ != nullptr && r.method == "POST") {
    if (auto refused = readBody(r)) return *refused;
    model = logModel(r.body);
  }
  return proxy_->Serve(r);
}

std::optional<http::ServerResponse> Server::Quick(http::ServerRequest& request) {
  if (log_ == nullptr || request.method != "POST") return ServeHTTP(request);
  // A logged POST has its body read whole before it is relayed: checked
  // here, it goes on to its handler once the listener has read the body.
  const auto start = std::chrono::steady_clock::now();
  if (auto refused = check(request)) {
    logLine("-", refused->status, std::chrono::steady_clock::now() - start);
    return refused;
  }
  request.handoff = checkedPost{start};
  return std::nullopt;
}

std::optional<uint64_t> Server::ReadAhead(const http::ServerRequest& request) const {
  if (std::any_cast<checkedPost>(&request.handoff) == nullptr) return std::nullopt;
  return kBodyLimit + 1;
}

std::optional<http::ServerResponse> Server::QuickRead(http::ServerRequest& request) {
  const auto* checked = std::any_cast<checkedPost>(&request.handoff);
  if (checked == nullptr) return std::nullopt;
  // The whole body is in hand: taking it waits for nothing.
  if (auto refused = readBody(request)) {
    logLine("-", refused->status, std::chrono::steady_clock::now() - checked->start);
    return refused;
  }
  if (request.body.size() > kDecodeOnIOThread) return std::nullopt;
  return ServeHTTP(request);
}

http::RouteOptions Server::Route() {
  http::RouteOptions route;
  route.stream_body = true;
  route.quick = [this](http::ServerRequest& r) { return Quick(r); };
  route.read_ahead = [this](const http::ServerRequest& r) { return ReadAhead(r); };
  route.quick_read = [this](http::ServerRequest& r) { return QuickRead(r); };
  return route;
}

http::ServerResponse Server::ServeHTTP(http::ServerRequest& request) {
  std::string model = "-";
  // Quiet, nothing is logged: no start time to take, no hand-off to look at.
  if (log_ == nullptr) return handle(request, model);
  const auto* checked = std::any_cast<checkedPost>(&request.handoff);
  const auto start = checked ? checked->start : std::chrono::steady_clock::now();
  http::ServerResponse out = checked ? forward(request, model) : handle(request, model);
  // A relayed reply is logged by the proxy's finished hook once the relay
  // is over, with the status the client got.
  if (out.relay) {
    if (model == "-") {
      request.handoff = unreadLine{start};
    } else {
      request.handoff = pendingLine{std::move(model), start};
    }
    return out;
  }
  if (!out.stream) {
    logLine(model, out.status, std::chrono::steady_clock::now() - start);
    return out;
  }
  // A forwarded reply is logged once it has been sent, with the status the
  // client got.
  out.stream = [this, inner = std::move(out.stream), model, start,
                status = out.status](http::ResponseStream& stream) mutable {
    statusStream recorded(stream, &status);
    inner(recorded);
    logLine(model, status, std::chrono::steady_clock::now() - start);
  };
  return out;
}

}  // namespace veltra::integrations
