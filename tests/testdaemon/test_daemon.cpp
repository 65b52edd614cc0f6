/*
 * Serves an HTTP daemon on loopback that owns one home directory, misbehaves on request and logs
 * what clients send. A request passes checkToken on its head, then dispatch, which decodes and
 * logs it, then reply, which applies a matching fault around the endpoint's or family's handler.
 * Handlers and the controlling thread share identity, state, faults, log and records under mu_;
 * methods ending in Locked need it held already. start() claims the home before serving, and
 * Stop() gives it back after the servers are down. Clients learn port and token from daemon.json,
 * so a change to either rewrites it.
 */
#include "testdaemon/test_daemon.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "platform/http/status.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/uuid.hpp"
#include "testdaemon/reply_writer.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

namespace {

// fcntl locks do not conflict inside one process, so in-process daemons on
// the same home are kept apart here.
std::mutex g_homes_mu;
// Holds canonical paths, so two spellings of one directory collide. start() inserts; Stop()
// erases, as does start() itself when it cannot get the file lock.
std::set<std::string> g_homes;

// realpath needs an existing path, otherwise the text comes back as given. That is why start()
// creates the home before it asks for the key.
std::string canonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// 32 random bytes become 64 hex characters, which fit a header and JSON without escaping.
Result<std::string> newToken() {
  auto bytes = sys::RandomBytes(32);
  if (!bytes.ok()) return Wrap(bytes.error(), "make token");
  return sys::HexEncode(*bytes);
}

ServerResponse invalidRequest(std::string_view detail) {
  return ServerResponse::Problem(400, "invalid_request", detail);
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds just s, so prefix must be given in lower case: "Bearer x" matches "bearer ", but nothing
// matches a prefix of "Bearer ".
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Whether an Accept-Encoding value offers zstd (a "q=0" refuses it).
bool daemonOffersZstd(std::string_view accept) {
  // The first item named zstd decides and later ones are not read: "gzip, zstd;q=0" gives false,
  // "zstd;q=0.5" gives true. A "*" does not count as an offer.
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view name = trimSpaces(item.substr(0, semi));
    if (!::veltra::EqualFoldASCII(name, "zstd")) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = trimSpaces(item.substr(semi + 1));
    return !(params == "q=0" || params == "q=0.0" || params == "q=0.00" || params == "q=0.000");
  }
  return false;
}

// The daemon's own compressor: independent of the client's, so that a fault
// in one does not hide behind the other.
std::string zstdCompress(std::string_view data) {
  // compressBound is the largest size the result can have, so the single call below has room
  // enough; the string is then cut to what was written.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) return std::string();
  out.resize(n);
  return out;
}

// Decodes a zstd request body of at most `limit` decoded bytes.
Result<std::string> zstdDecode(std::string_view data, size_t limit, bool& too_large) {
  // Lets dispatch tell a body that is too large (413) from one that is broken (400), as both come
  // back as errors.
  too_large = false;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) return New("cannot make a zstd decoder");
  std::string out;
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  size_t last = 0;
  bool flushing = false;
  Error err;
  while (in.pos < in.size || flushing) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(last)) {
      err = Errorf("zstd: {}", ZSTD_getErrorName(last));
      break;
    }
    // Checked before the append, so out stays within the limit however far a small input expands.
    // Errors leave the loop by break, not return, so that the decoder is freed below.
    if (out.size() + o.pos > limit) {
      too_large = true;
      err = New("the decoded body is too large");
      break;
    }
    out.append(buf.data(), o.pos);
    // A full output piece may leave decoded bytes inside the decoder although the input is used
    // up; this runs the loop again to fetch them.
    flushing = last != 0 && o.pos == o.size;
  }
  ZSTD_freeDCtx(dctx);
  if (err) return err;
  // The decoder returns 0 at the end of a frame, so another value here means that input is
  // missing. Empty data never enters the loop and decodes to an empty body.
  if (last != 0) return New("zstd: the body ends inside a frame");
  return out;
}

// Gives "GET /server" for example. The same text names the count in the reply of getRequests.
std::string requestKey(std::string_view method, std::string_view path) {
  std::string key;
  key.reserve(method.size() + 1 + path.size());
  key.append(method).append(" ").append(path);
  return key;
}

// Bounds the detailed records; the counts by method and path go on beyond it.
constexpr size_t kMaxRequestLog = 1024;
constexpr size_t kMaxDecodedBody = 8 << 20;  // as the server's own body limit
constexpr size_t kMaxSmallBody = 4 << 10;    // a request that names an instance
constexpr size_t kMaxControlBody = 1 << 20;  // fault rules
// 64 MiB. A larger size is refused by getBlob, also when it would otherwise qualify for streaming.
constexpr size_t kMaxBlobBytes = 64 << 20;
// A blob larger than this is written as it is sent, a piece at a time under
// the connection's back-pressure, rather than built whole for a reader that
// may not read it.
constexpr size_t kStreamedBlobBytes = 4 << 20;
constexpr size_t kBlobPieceBytes = 64 << 10;

// The padded object of PaddedObject(bytes) (at least its 10 bytes of
// frame), written in pieces: each waits until the connection takes it.
http::ServerResponse streamedPaddedObject(size_t bytes) {
  return http::ServerResponse::Stream(
      [bytes](http::ResponseStream& out) {
        constexpr std::string_view kOpen = "{\"pad\":\"";
        constexpr std::string_view kClose = "\"}";
        if (out.Write(kOpen)) return;
        const std::string piece(kBlobPieceBytes, 'x');
        // The frame takes 10 bytes, so 5000000 leaves 4999990: 76 full pieces and a last one of
        // 19254. The subtraction is unsigned and would wrap below 10; reply() calls this just for
        // sizes above 4 MiB.
        for (size_t left = bytes - kOpen.size() - kClose.size(); left > 0;) {
          const size_t n = std::min(left, piece.size());
          if (out.Write(std::string_view(piece).substr(0, n))) return;
          left -= n;
        }
        (void)out.WriteLast(kClose);  // a reader that left has nothing to hear
      },
      200, {{"Content-Type", "application/json"}});
}

}  // namespace

// One shared error value behind both refusals of start(): the home is taken in this process, or
// daemon.lock is held elsewhere.
const Error& HomeInUse() {
  static const Error err = New("home in use");
  return err;
}

std::map<std::string, int64_t> DefaultCapabilities() {
  // What a daemon of today offers: the four a client needs to attach, and
  // the provider sign-in, the capability catalog and compressed requests.
  return {{"catalog", 1},       {"collection_invalidation", 1}, {"durable_inputs", 1},
          {"provider_auth", 1}, {"session_replay", 2},          {"tool_progress", 1},
          {"zstd_requests", 1}};
}

// A row uses either handler or route, and reply() looks at route first. Rows made for families
// have a null handler, so the test for getBlob in reply() cannot match them.
struct TestDaemon::Endpoint {
  std::string_view method;
  std::string_view pattern;
  ServerResponse (TestDaemon::*handler)(ServerRequest&);
  uint64_t max_body_bytes = kMaxDecodedBody;  // of the body as sent
  const FamilyRoute* route = nullptr;         // a family's route, served instead of handler
};

// If start() fails, the daemon is destroyed here and its destructor's Stop() gives back what had
// been claimed by then.
Result<std::unique_ptr<TestDaemon>> TestDaemon::Start(Options options) {
  if (options.home.empty()) return New("VELTRA_HOME is not set");
  std::unique_ptr<TestDaemon> daemon(new TestDaemon(std::move(options)));
  VELTRA_RETURN_IF_ERROR(daemon->start());
  return daemon;
}

// The order matters: directory, claim in this process, file lock, identity, server and last the
// discovery record, so that a client that finds the record also finds an answering port.
Error TestDaemon::start() {
  if (Error err = sys::EnsurePrivateDir(home_)) {
    return Wrap(err, fmt::format("create home {}", home_));
  }
  const std::string key = canonicalPath(home_);
  {
    std::scoped_lock lock(g_homes_mu);
    // Comes before the file lock, which a second daemon in this process would be granted rather
    // than refused.
    if (!g_homes.insert(key).second) {
      return WrapMessage(HomeInUse(),
                         fmt::format("another daemon owns {}: it runs in this process", home_));
    }
  }
  auto range = sys::RangeLock::AcquireWrite(LockPath(), kDaemonLockOffset, kDaemonLockLength,
                                            /*wait=*/false);
  if (!range.ok()) {
    {
      // Takes the claim back; otherwise a later attempt in this process would be refused because
      // of this failed one.
      std::scoped_lock lock(g_homes_mu);
      g_homes.erase(key);
    }
    if (Is(range.error(), sys::LockHeld())) {
      // The holder may have let go since the attempt, or may not be known; the message then simply
      // has no pid.
      auto holder = sys::QueryWriteLockHolder(LockPath(), kDaemonLockOffset, kDaemonLockLength);
      std::string by;
      if (holder.ok() && *holder && **holder > 0) by = fmt::format(" by pid {}", **holder);
      return WrapMessage(HomeInUse(),
                         fmt::format("another daemon owns {}: daemon.lock is held{}", home_, by));
    }
    return Wrap(range.error(), "lock daemon.lock");
  }
  // The server answers as soon as it starts, but checkToken needs mu_. An early request therefore
  // waits until the port is set and the record written.
  std::scoped_lock lock(mu_);
  lock_.emplace(std::move(range).value());
  // Set as soon as the lock is held, so that a failure in any step below still makes Stop()
  // release the home.
  owns_home_ = true;
  VELTRA_RETURN_IF_ERROR(newIdentityLocked(/*new_instance=*/true));
  auto server = startServer(options_.port);
  if (!server.ok()) return server.error();
  server_ = std::move(server).value();
  port_ = server_->Port();
  return writeDiscoveryLocked();
}

// The endpoint table: one row per route, with the largest body it reads
// (reads take none).
const TestDaemon::Endpoint TestDaemon::kEndpoints[] = {
    {"GET", "/server", &TestDaemon::getServer, 0},
    {"POST", "/server/shutdown", &TestDaemon::postShutdown, kMaxSmallBody},
    {"POST", "/testdaemon/faults", &TestDaemon::postFaults, kMaxControlBody},
    {"GET", "/testdaemon/requests", &TestDaemon::getRequests, 0},
    {"PUT", "/testdaemon/records/{id}", &TestDaemon::putRecord},
    {"GET", "/testdaemon/records/{id}", &TestDaemon::getRecord, 0},
    {"GET", "/testdaemon/blob", &TestDaemon::getBlob, 0},
    {"POST", "/testdaemon/echo", &TestDaemon::postEcho},
    {"GET", "/testdaemon/stream", &TestDaemon::getStream, 0},
};

TestDaemon::TestDaemon(Options options)
    : options_(std::move(options)),
      home_(options_.home),
      pid_(::getpid()),
      protocol_(options_.protocol),
      capabilities_(options_.capabilities),
      compress_replies_(options_.compress_replies),
      families_(std::make_unique<Families>()) {
  std::vector<NamedRoute> own;
  for (const Endpoint& e : kEndpoints) own.push_back({"daemon", e.method, e.pattern});
  // startServer's callbacks keep references to these elements, so the vector must not change after
  // this.
  family_routes_ = families_->Routes(own);
}

TestDaemon::~TestDaemon() { Stop(); }

// start() calls this with mu_ held and Restart() without it, so it must not lock mu_ itself. The
// callbacks do lock it, but they run on requests.
Result<std::unique_ptr<http::Server>> TestDaemon::startServer(uint16_t port) {
  http::ServerOptions so;
  so.host = "127.0.0.1";
  so.port = port;
  so.shutdown_grace = options_.shutdown_grace;
  // The token is checked on the head, so a request without it is refused
  // before its body is read.
  so.authorize = [this](const ServerRequest& head) { return checkToken(head); };
  auto server = std::make_unique<http::Server>(so);
  // The callback may keep a reference to e because the table is static. A family's row, by
  // contrast, is built anew for each request from its FamilyRoute.
  for (const Endpoint& e : kEndpoints) {
    http::RouteOptions ro;
    ro.max_body_bytes = e.max_body_bytes;
    server->Route(
        e.method, e.pattern, [this, &e](ServerRequest& r) { return dispatch(e, r); }, ro);
  }
  for (const FamilyRoute& f : family_routes_) {
    http::RouteOptions ro;
    ro.max_body_bytes = f.max_body_bytes;
    server->Route(
        f.method, f.pattern,
        [this, &f](ServerRequest& r) {
          return dispatch(Endpoint{f.method, f.pattern, nullptr, f.max_body_bytes, &f}, r);
        },
        ro);
  }
  VELTRA_RETURN_IF_ERROR(server->Start());
  return server;
}

// A token is made every time, an instance id just for a new instance. If no random bytes are to be
// had, it returns before either has changed.
Error TestDaemon::newIdentityLocked(bool new_instance) {
  VELTRA_ASSIGN_OR_RETURN(token_, newToken());
  if (new_instance) instance_id_ = sys::NewUUIDv7();
  return {};
}

std::string TestDaemon::BaseURL() const { return fmt::format("http://127.0.0.1:{}", Port()); }

uint16_t TestDaemon::Port() const {
  std::scoped_lock lock(mu_);
  return port_;
}

std::string TestDaemon::Token() const {
  std::scoped_lock lock(mu_);
  return token_;
}

std::string TestDaemon::InstanceID() const {
  std::scoped_lock lock(mu_);
  return instance_id_;
}

// --- discovery record ---

Error TestDaemon::writeDiscoveryLocked() {
  // Built in memory and checked first, so an encoding error leaves the previous daemon.json
  // untouched.
  std::string out;
  json::Writer w(out, 2);
  w.BeginObject();
  w.Key("instance_id");
  w.String(instance_id_);
  w.Key("token");
  w.String(token_);
  w.Key("build");
  w.String(options_.build);
  w.Key("digest");
  // Without a configured digest the hash of the build text stands in. getServer uses the same
  // rule, so a client can compare the two.
  w.String(options_.digest.empty() ? sys::Sha256Hex(options_.build) : options_.digest);
  w.Key("port");
  w.Int(port_);
  w.Key("pid");
  w.Int(pid_);
  // Named version here and protocol in the reply of GET /server; both carry protocol_.
  w.Key("version");
  w.Int(protocol_);
  w.EndObject();
  out.push_back('\n');
  if (!w.ok()) return Wrap(w.error(), "encode daemon.json");
  return Wrap(sys::WritePrivateFile(DiscoveryPath(), out), "write daemon.json");
}

// Removes the file just when it names this instance; one that is unreadable, malformed or written
// by another daemon stays. InstanceID() locks mu_, so the caller must not hold it.
void TestDaemon::removeDiscoveryIfOwn() {
  std::string id = InstanceID();
  auto bytes = sys::ReadFileLimited(DiscoveryPath(), 65536);
  if (!bytes.ok()) return;
  auto doc = json::Parse(*bytes);
  if (!doc.ok() || !doc->Root().IsObject()) return;
  auto found = doc->Root().Find("instance_id");
  if (found && found->StringEquals(id)) ::unlink(DiscoveryPath().c_str());
}

// --- lifecycle ---

void TestDaemon::RequestStop() {
  {
    std::scoped_lock lock(mu_);
    // A handler calls this (postShutdown), so it may begin the shutdown but not wait for it;
    // waiting is left to Stop(). server_ is null once Stop() has taken it.
    stop_requested_ = true;
    state_ = "draining";
    if (server_) server_->BeginShutdown();
  }
  stop_cv_.notify_all();
}

void TestDaemon::WaitForStopRequest() {
  std::unique_lock lock(mu_);
  stop_cv_.wait(lock, [this] { return stop_requested_; });
}

// Also wakes when the state is set to "draining" without a stop request, and then returns false:
// the daemon reports that it is draining but still serves.
bool TestDaemon::WaitForStopOrDrain() {
  std::unique_lock lock(mu_);
  stop_cv_.wait(lock, [this] { return stop_requested_ || state_ == "draining"; });
  return stop_requested_;
}

// False means that the time passed without a request; one made before the call returns true at
// once.
bool TestDaemon::WaitForStopRequestFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return stop_cv_.wait_for(lock, timeout, [this] { return stop_requested_; });
}

bool TestDaemon::StopRequested() const {
  std::scoped_lock lock(mu_);
  return stop_requested_;
}

void TestDaemon::Stop() {
  std::unique_ptr<http::Server> server;
  std::vector<std::unique_ptr<http::Server>> retired;
  {
    std::scoped_lock lock(mu_);
    // The destructor calls Stop() again after an explicit one; the second call ends here.
    if (stopped_) return;
    stopped_ = true;
    stop_requested_ = true;
    state_ = "draining";
    // Moved out under the lock and shut down without it. Handlers still at work need mu_, so
    // waiting for them with it held would deadlock.
    server = std::move(server_);
    retired = std::move(retired_);
  }
  stop_cv_.notify_all();
  if (server) server->Shutdown();
  for (auto& s : retired) s->Shutdown();
  server.reset();
  retired.clear();
  // A daemon that never got the lock leaves here, so it cannot touch the record or the claim of
  // the real owner.
  if (!owns_home_) return;
  // Done while the file lock is still held, so no successor can have written its record between
  // the check and the removal.
  removeDiscoveryIfOwn();
  std::scoped_lock lock(mu_);
  // The file lock goes before the claim in g_homes, so a successor in this process that gets past
  // the claim finds the lock free. This nests g_homes_mu inside mu_; taking them in the opposite
  // order elsewhere could deadlock.
  lock_.reset();
  std::scoped_lock homes(g_homes_mu);
  g_homes.erase(canonicalPath(home_));
}

// --- faults ---

void TestDaemon::AddFault(FaultRule rule) {
  std::scoped_lock lock(mu_);
  faults_.Add(std::move(rule));
}

void TestDaemon::ClearFaults() {
  std::scoped_lock lock(mu_);
  faults_.Clear();
}

size_t TestDaemon::FaultCount() const {
  std::scoped_lock lock(mu_);
  return faults_.size();
}

// Port and instance id stay and the old token fails from the next check on. A request that has
// passed checkToken still completes.
Error TestDaemon::RotateToken() {
  std::scoped_lock lock(mu_);
  VELTRA_RETURN_IF_ERROR(newIdentityLocked(/*new_instance=*/false));
  return writeDiscoveryLocked();
}

Error TestDaemon::Restart(bool new_port) {
  std::unique_ptr<http::Server> fresh;
  if (new_port) {
    // Port 0 lets the system choose. This runs before mu_ is taken, so requests on the old port go
    // on meanwhile.
    auto server = startServer(0);
    if (!server.ok()) return Wrap(server.error(), "restart");
    fresh = std::move(server).value();
  }
  std::scoped_lock lock(mu_);
  // Checked under the lock because Stop() may have run while the new server was starting.
  if (stopped_) return New("restart: the daemon has stopped");
  VELTRA_RETURN_IF_ERROR(newIdentityLocked(/*new_instance=*/true));
  // A restart ends draining as well. Without new_port the same server carries on, under a new
  // token and instance id.
  state_ = "ready";
  if (fresh) {
    // The old port stops answering; a request in flight there (perhaps the
    // one asking for this restart) still gets its reply.
    server_->BeginShutdown();
    // Parked rather than destroyed, as the handler running this call may belong to it. Stop()
    // shuts down the parked servers.
    retired_.push_back(std::move(server_));
    server_ = std::move(fresh);
    port_ = server_->Port();
  }
  return writeDiscoveryLocked();
}

void TestDaemon::SetState(std::string state) {
  {
    std::scoped_lock lock(mu_);
    state_ = std::move(state);
  }
  // WaitForStopOrDrain watches state_. The record does not contain the state, so nothing is
  // written here.
  stop_cv_.notify_all();
}

Error TestDaemon::SetProtocol(int64_t protocol) {
  std::scoped_lock lock(mu_);
  protocol_ = protocol;
  // The record carries the protocol, so it has to follow. Capabilities appear just in GET /server
  // and need no rewrite.
  return writeDiscoveryLocked();
}

void TestDaemon::SetCapabilities(std::map<std::string, int64_t> capabilities) {
  std::scoped_lock lock(mu_);
  capabilities_ = std::move(capabilities);
}

Error TestDaemon::ApplyControl(const Control& c) {
  {
    std::scoped_lock lock(mu_);
    // Clearing comes before adding, so one control can replace the whole set of rules.
    if (c.clear) faults_.Clear();
    for (const auto& rule : c.rules) faults_.Add(rule);
    if (c.state) state_ = *c.state;
    if (c.capabilities) capabilities_ = *c.capabilities;
    if (c.compress_replies) compress_replies_ = *c.compress_replies;
  }
  if (c.state) stop_cv_.notify_all();
  // From here on the methods lock mu_ themselves, hence the block above. The first error ends the
  // sequence and earlier changes stay. Restart comes last and sets "ready", so a control with both
  // state "draining" and restart ends up ready.
  if (c.protocol) VELTRA_RETURN_IF_ERROR(SetProtocol(*c.protocol));
  if (c.rotate_token) VELTRA_RETURN_IF_ERROR(RotateToken());
  if (c.restart) VELTRA_RETURN_IF_ERROR(Restart(c.new_port));
  return {};
}

void TestDaemon::SetCompressReplies(bool on) {
  std::scoped_lock lock(mu_);
  compress_replies_ = on;
}

std::vector<RequestRecord> TestDaemon::Requests() const {
  std::scoped_lock lock(mu_);
  // A copy, which the caller can read without the lock while requests keep arriving.
  return std::vector<RequestRecord>(requests_.begin(), requests_.end());
}

// Counts since the last ClearRequests(), also requests that the log has dropped; 0 for a pair
// never seen.
size_t TestDaemon::RequestCount(std::string_view method, std::string_view path) const {
  std::scoped_lock lock(mu_);
  auto it = request_counts_.find(requestKey(method, path));
  return it == request_counts_.end() ? 0 : it->second;
}

void TestDaemon::ClearRequests() {
  std::scoped_lock lock(mu_);
  requests_.clear();
  request_counts_.clear();
}

std::optional<TestDaemon::StoredRecord> TestDaemon::Record(const std::string& id) const {
  std::scoped_lock lock(mu_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void TestDaemon::logRequest(RequestRecord record) {
  std::scoped_lock lock(mu_);
  // Counted apart from the log: after 1500 requests the log holds the last 1024, while the counts
  // add up to 1500.
  ++request_counts_[requestKey(record.method, record.path)];
  if (requests_.size() >= kMaxRequestLog) requests_.pop_front();
  requests_.push_back(std::move(record));
}

// Works on a finished reply, so the handler has already run and its effects stand whatever the
// client gets to see.
void TestDaemon::applyFault(const FaultRule& rule, ServerResponse& response) {
  switch (rule.kind) {
    case FaultKind::kDropAfter:
      response = ServerResponse::Drop();
      break;
    case FaultKind::kTruncatedJson:
      // Rounds down: of 101 bytes 50 are left.
      response.body.resize(response.body.size() / 2);
      break;
    case FaultKind::kWrongType:
      response.body = DamageMember(response.body, rule.member);
      break;
    case FaultKind::kCutBody:
      // A negative count is taken as 0, as the cast would turn it into a huge size.
      response.close_after_body_bytes = static_cast<size_t>(std::max<int64_t>(0, rule.bytes));
      break;
    case FaultKind::kOversized:
      response = ServerResponse::Json(200, PaddedObject(static_cast<size_t>(rule.bytes)));
      break;
    case FaultKind::kStatus:
      response.status = static_cast<int>(rule.status);
      break;
    case FaultKind::kEncoding:
      // With zstd the body really is compressed. Any other name is put on an unchanged body, so
      // label and content disagree.
      if (::veltra::EqualFoldASCII(rule.encoding, "zstd"))
        response.body = zstdCompress(response.body);
      response.SetHeader("Content-Encoding", rule.encoding);
      break;
    // Nothing is left to do to a finished reply: kDropBefore, kProblem and kBody have already
    // ended reply() before its handler.
    case FaultKind::kDropBefore:
    case FaultKind::kDelay:
    case FaultKind::kHoldInput:
    case FaultKind::kRejectInput:
    case FaultKind::kProblem:
    case FaultKind::kBody:
      break;
  }
}

// --- requests ---

namespace {

// Fills in what checkToken and dispatch both log. Header names are lowered for comparison and keep
// their order and duplicates; the values are left out, the bearer token among them.
void noteHead(const ServerRequest& head, RequestRecord& record) {
  record.target = head.target;
  record.client_port = head.remote_port;
  record.header_names.reserve(head.headers.size());
  for (const auto& f : head.headers) {
    std::string name = f.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    record.header_names.push_back(std::move(name));
  }
}

}  // namespace

bool TestDaemon::authorised(const ServerRequest& request) const {
  std::string_view value = trimSpaces(request.Header("Authorization"));
  // The value is already trimmed, so "Bearer" followed by nothing but spaces lacks the space of
  // the prefix and fails here.
  if (!startsWithIgnoreCase(value, "bearer ")) return false;
  std::string_view presented = trimSpaces(value.substr(7));
  std::scoped_lock lock(mu_);
  // An empty token_ matches nothing, not even an empty presented one.
  return !token_.empty() && sys::ConstantTimeEqual(presented, token_);
}

// Returning nothing lets the request go on to its route. A refused one is logged here because
// dispatch never sees it; it uses up no fault rule, as those are taken in reply().
std::optional<ServerResponse> TestDaemon::checkToken(const ServerRequest& head) {
  if (authorised(head)) return std::nullopt;
  RequestRecord record;
  record.method = head.method;
  record.path = head.path;
  record.content_encoding = std::string(trimSpaces(head.Header("Content-Encoding")));
  record.accept_encoding = std::string(head.Header("Accept-Encoding"));
  noteHead(head, record);
  logRequest(std::move(record));
  auto r =
      ServerResponse::Problem(401, "authentication_required", "a valid bearer token is required");
  r.SetHeader("WWW-Authenticate", "Bearer");
  return r;
}

ServerResponse TestDaemon::dispatch(const Endpoint& endpoint, ServerRequest& request) {
  RequestRecord record;
  record.method = request.method;
  record.path = request.path;
  record.content_encoding = std::string(trimSpaces(request.Header("Content-Encoding")));
  record.accept_encoding = std::string(request.Header("Accept-Encoding"));
  noteHead(request, record);
  // Taken before decoding replaces the body; body_bytes below is the size afterwards. The two are
  // equal for a body that was not compressed or was refused.
  record.wire_body_bytes = request.body.size();
  record.authorised = true;  // checkToken let its head through
  // Kept rather than returned at once, so that a refused body is still logged, takes its fault
  // rule and waits out its delay.
  std::optional<ServerResponse> refused;
  if (!record.content_encoding.empty() &&
      !::veltra::EqualFoldASCII(record.content_encoding, "identity")) {
    if (::veltra::EqualFoldASCII(record.content_encoding, "zstd")) {
      bool too_large = false;
      auto decoded = zstdDecode(request.body, kMaxDecodedBody, too_large);
      if (decoded.ok()) {
        // Handlers work on the decoded body, but the Content-Encoding header stays, which is how
        // postEcho can still report it.
        request.body = std::move(decoded).value();
      } else if (too_large) {
        refused = ServerResponse::Problem(413, "body_too_large", "the decoded body is too large");
      } else {
        refused = invalidRequest("the request body is not valid zstd");
      }
    } else {
      refused = ServerResponse::Problem(415, "unsupported_encoding",
                                        "only zstd request bodies are accepted");
    }
  }
  record.body_bytes = request.body.size();
  // Worked out now because the record is moved away on the next line.
  const bool offers_zstd = daemonOffersZstd(record.accept_encoding);
  // Logged before the handler runs, so a test can see a request that is still being delayed or
  // served.
  logRequest(std::move(record));

  ServerResponse response = reply(endpoint, request, std::move(refused));
  bool compress = false;
  {
    std::scoped_lock lock(mu_);
    // Read after the handler, so a control that switches compression already applies to its own
    // reply.
    compress = compress_replies_;
  }
  if (compress && offers_zstd) GatherBody(response);
  // Dropped, empty and still streaming replies are left alone, and so is one that has an encoding,
  // such as from a kEncoding fault, which would otherwise be compressed twice.
  if (compress && offers_zstd && !response.drop && !response.stream && !response.body.empty() &&
      !FindHeader(response.headers, "Content-Encoding")) {
    response.body = zstdCompress(response.body);
    response.SetHeader("Content-Encoding", "zstd");
  }
  return response;
}

ServerResponse TestDaemon::reply(const Endpoint& endpoint, ServerRequest& request,
                                 std::optional<ServerResponse> refused) {
  FaultPlan plan;
  {
    std::scoped_lock lock(mu_);
    // Taken once per request, under the lock; the plan is then used without it, so a delay holds
    // up no other request.
    plan = faults_.Take(request.method, request.path);
  }
  if (plan.delay_ms > 0) (void)request.context.SleepFor(std::chrono::milliseconds(plan.delay_ms));
  if (refused) return std::move(*refused);
  if (plan.action) {
    const FaultRule& rule = *plan.action;
    // The handler has not run, so nothing has changed on the daemon. With kDropAfter the client
    // sees the same, but the work is done.
    if (rule.kind == FaultKind::kDropBefore) return ServerResponse::Drop();
    if (rule.kind == FaultKind::kProblem) {
      const int status = static_cast<int>(rule.status);
      // A rule without a title gets the standard phrase of its status.
      std::string_view title = rule.title.empty() ? http::StatusText(status) : rule.title;
      auto r =
          ServerResponse::Text(status, ProblemBody(rule.code, rule.detail, title, rule.decision),
                               "application/problem+json");
      if (status == 401) r.SetHeader("WWW-Authenticate", "Bearer");
      for (const auto& [name, value] : rule.headers) r.SetHeader(name, value);
      return r;
    }
    if (rule.kind == FaultKind::kBody) {
      auto r = ServerResponse::Text(static_cast<int>(rule.status), rule.body, rule.content_type);
      for (const auto& [name, value] : rule.headers) r.SetHeader(name, value);
      return r;
    }
  }
  if (!plan.action && endpoint.handler == &TestDaemon::getBlob) {
    // A large blob without a fault on it streams (a fault or compression
    // works on the whole body, which the endpoint builds).
    bool compress = false;
    {
      std::scoped_lock lock(mu_);
      compress = compress_replies_;
    }
    // Copied because strtoull needs a terminated string.
    const std::string digits(request.Query("bytes").value_or(""));
    char* end = nullptr;
    const unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
    // Sizes above 4 MiB up to 64 MiB stream; exactly 4194304 is still built whole. A missing,
    // malformed or larger value falls through to getBlob, which answers 400.
    if (!compress && !digits.empty() && *end == '\0' && n > kStreamedBlobBytes &&
        n <= kMaxBlobBytes) {
      return streamedPaddedObject(static_cast<size_t>(n));
    }
  }
  // A family's handler also receives the plan and can act on it; the daemon's own handlers see
  // just the request.
  ServerResponse response =
      endpoint.route ? endpoint.route->handler(request, plan) : (this->*endpoint.handler)(request);
  if (plan.action) {
    GatherBody(response);  // a fault shapes the whole body
    applyFault(*plan.action, response);
  }
  return response;
}

ServerResponse TestDaemon::getServer(ServerRequest& request) {
  ServerIncludes include;
  // Lists and repeated parameters add up: include=a,b&include=c gives a, b and c.
  for (const auto& [key, value] : request.query) {
    if (key != "include") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      include.emplace(trimSpaces(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }

  // The families' members (the quota, ...), merged in key order with ours.
  std::map<std::string, std::string> parts;
  // Asked before mu_ is taken, so the families' code does not run under the daemon's lock.
  if (auto refused = families_->ServerRecordMembers(request, include, parts)) {
    return std::move(*refused);
  }
  std::string out;
  json::Writer w(out);
  auto next = parts.begin();
  // Writes the families' members that sort before name, then name itself: a part "quota" comes out
  // when "state" is reached. Calls must therefore follow in ascending order. A part named like one
  // of ours would appear twice, hence the contains tests below.
  auto key = [&](std::string_view name) {
    for (; next != parts.end() && next->first < name; ++next) {
      w.Key(next->first);
      w.Raw(next->second);
    }
    w.Key(name);
  };
  std::scoped_lock lock(mu_);
  w.BeginObject();
  if (!options_.api_digest.empty()) {
    key("api_digest");
    w.String(options_.api_digest);
  }
  key("build");
  w.String(options_.build);
  key("capabilities");
  w.BeginObject();
  for (const auto& [name, level] : capabilities_) {
    w.Key(name);
    w.Int(level);
  }
  w.EndObject();
  key("digest");
  w.String(options_.digest.empty() ? sys::Sha256Hex(options_.build) : options_.digest);
  // A family may serve the inventory (the catalogs: one source with the
  // extensions that sessions list).
  if (include.contains("extensions") && !parts.contains("extension_inventory")) {
    key("extension_inventory");
    w.BeginArray();
    w.EndArray();
  }
  key("extensions");
  w.BeginArray();
  w.EndArray();
  key("instance_id");
  w.String(instance_id_);
  if (!parts.contains("notices")) {  // a family may serve the notices
    key("notices");
    w.BeginArray();
    w.EndArray();
  }
  key("pid");
  w.Int(pid_);
  key("protocol");
  w.Int(protocol_);
  key("state");
  w.String(state_);
  // What is left sorts after "state".
  for (; next != parts.end(); ++next) {
    w.Key(next->first);
    w.Raw(next->second);
  }
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse TestDaemon::postShutdown(ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return invalidRequest("the body must be a JSON object with instance_id");
  }
  auto id = doc->Root().Find("instance_id");
  if (!id || !id->IsString()) return invalidRequest("instance_id is required");
  std::string current = InstanceID();
  // Keeps a request meant for an earlier instance from stopping the one that has taken its place.
  if (!id->StringEquals(current)) {
    return ServerResponse::Problem(409, "instance_mismatch",
                                   "instance_id does not name this daemon");
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("instance_id");
  w.String(current);
  w.Key("state");
  // Written as the state that RequestStop() is about to set.
  w.String("draining");
  w.EndObject();
  // Stops accepting now; this reply is still written before the connection
  // closes.
  RequestStop();
  return ServerResponse::Json(202, std::move(out));
}

ServerResponse TestDaemon::postFaults(ServerRequest& request) {
  auto control = ParseControl(request.body);
  if (!control.ok()) return invalidRequest(control.error().Message());
  // Must come before mu_ is locked below, as ApplyControl locks it too and a std::mutex cannot be
  // locked twice by one thread.
  if (Error err = ApplyControl(*control)) {
    return ServerResponse::Problem(500, "fault_failed", err.Message());
  }
  std::string out;
  json::Writer w(out);
  std::scoped_lock lock(mu_);
  w.BeginObject();
  // After a restart these are the new instance id and port. The token is not in the reply; it has
  // to be read from daemon.json.
  w.Key("instance_id");
  w.String(instance_id_);
  w.Key("port");
  w.Int(port_);
  w.Key("rules");
  w.Uint(faults_.size());
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// --- test endpoints ---

ServerResponse TestDaemon::getRequests(ServerRequest&) {
  std::string out;
  json::Writer w(out);
  std::scoped_lock lock(mu_);
  w.BeginObject();
  w.Key("counts");
  w.BeginObject();
  // Includes this very request, which dispatch has logged already.
  for (const auto& [key, count] : request_counts_) {
    w.Key(key);
    w.Uint(count);
  }
  w.EndObject();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// Needs mu_ held and an existing id, as at() throws for an unknown one.
std::string TestDaemon::recordReceiptLocked(const std::string& id, bool created) const {
  const StoredRecord& r = records_.at(id);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.String(id);
  w.Key("bytes");
  w.Uint(r.body.size());
  w.Key("created");
  w.Bool(created);
  w.Key("writes");
  w.Int(r.writes);
  w.EndObject();
  return out;
}

// An idempotent write under a client-made id: the first PUT creates (201),
// the same body again is a replay (200), another body a conflict (409).
ServerResponse TestDaemon::putRecord(ServerRequest& request) {
  std::string id(request.Param("id"));
  std::scoped_lock lock(mu_);
  auto it = records_.find(id);
  if (it != records_.end() && it->second.body != request.body) {
    return ServerResponse::Problem(409, "creation_conflict", "the record exists with another body");
  }
  // Must be worked out before records_[id], which inserts the missing entry.
  const bool created = it == records_.end();
  StoredRecord& r = records_[id];
  if (created) r.body = request.body;
  // Replays count too: the first PUT answers 201 with ETag "w1", the same body again 200 with
  // "w2". A conflict has returned above and changes nothing.
  ++r.writes;
  auto reply = ServerResponse::Json(created ? 201 : 200, recordReceiptLocked(id, created));
  reply.SetHeader("ETag", fmt::format("\"w{}\"", r.writes));
  return reply;
}

// Returns the receipt, not the stored body. Reading leaves writes alone, so the ETag is that of
// the last PUT.
ServerResponse TestDaemon::getRecord(ServerRequest& request) {
  std::string id(request.Param("id"));
  std::scoped_lock lock(mu_);
  if (records_.find(id) == records_.end()) {
    return ServerResponse::Problem(404, "not_found", "no such record");
  }
  auto r = ServerResponse::Json(200, recordReceiptLocked(id, false));
  r.SetHeader("ETag", fmt::format("\"w{}\"", records_.at(id).writes));
  return r;
}

// An event stream: ?count=N frames "event: tick" / "data: <i>", then the end.
// ?pad=N makes the first line a data line of N bytes with its line feed,
// ?crlf=1 ends lines with "\r\n", ?charset=1 adds "; charset=utf-8" to the
// media type, ?hold=1 keeps the stream open after the frames until the
// client goes away.
ServerResponse TestDaemon::getStream(ServerRequest& request) {
  // A missing or non-numeric value is 0, so ?crlf=yes leaves the option off.
  auto number = [&](std::string_view name) -> size_t {
    auto text = request.Query(name);
    if (!text) return 0;
    std::string digits(*text);
    return static_cast<size_t>(std::strtoull(digits.c_str(), nullptr, 10));
  };
  const size_t count = number("count");
  const size_t pad = number("pad");
  const bool crlf = number("crlf") != 0;
  const bool hold = number("hold") != 0;
  std::string type = "text/event-stream";
  if (number("charset") != 0) type += "; charset=utf-8";
  http::Headers headers{{"Content-Type", type}, {"Cache-Control", "no-store"}};
  return ServerResponse::Stream(
      [count, pad, crlf, hold](http::ResponseStream& s) {
        const std::string_view eol = crlf ? "\r\n" : "\n";
        if (pad > 0) {
          std::string line = "data: ";
          // For pad=20 and "\n", content is 19 and 13 fillers follow the 6 bytes of "data: ", 20
          // bytes with the line feed. A pad too small for the prefix still gives the whole prefix.
          // The blank line that ends the event is not counted.
          const size_t content = pad > eol.size() ? pad - eol.size() : 0;
          if (content > line.size()) line.append(content - line.size(), 'x');
          line.append(eol);
          if (s.Write(line)) return;
          if (s.Write(eol)) return;
        }
        for (size_t i = 0; i < count; ++i) {
          // The second line ending closes the event: "event: tick", "data: 0" and an empty line.
          std::string frame = fmt::format("event: tick{}data: {}{}{}", eol, i, eol, eol);
          if (s.Write(frame)) return;
        }
        if (hold) s.context().Wait();
      },
      200, std::move(headers));
}

// A JSON object of exactly ?bytes=N bytes.
ServerResponse TestDaemon::getBlob(ServerRequest& request) {
  auto text = request.Query("bytes");
  if (!text) return invalidRequest("bytes is required");
  char* end = nullptr;
  std::string digits(*text);
  unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
  // An empty text needs its own test, since strtoull reads it as 0 and stops at its end. "12a"
  // fails at the "a"; a number too big for the type comes back as its maximum and exceeds the
  // limit.
  if (digits.empty() || *end != '\0' || n > kMaxBlobBytes) return invalidRequest("invalid bytes");
  return ServerResponse::Json(200, PaddedObject(static_cast<size_t>(n)));
}

// What arrived: the body's size as sent and after decoding, and its encoding.
ServerResponse TestDaemon::postEcho(ServerRequest& request) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("bytes");
  // Size and hash are of the decoded body, so a client that compressed can compare them with its
  // original.
  w.Uint(request.body.size());
  w.Key("content_encoding");
  w.String(trimSpaces(request.Header("Content-Encoding")));
  w.Key("sha256");
  w.String(sys::Sha256Hex(request.body));
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

}  // namespace veltra::testdaemon
