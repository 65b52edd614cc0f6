#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "localdaemon/detail/build_identity.hpp"
#include "localdaemon/detail/standby.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/unix_socket.hpp"

namespace veltra::localdaemon {

namespace {

// A standby record is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxRecordSize = 64 * 1024;
constexpr size_t kDigestPrefix = 16;

std::string standbyGetenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// VELTRA_STANDBY=0 turns standbys off.
bool standbysOff() { return standbyGetenvString("VELTRA_STANDBY") == "0"; }

std::string standbyBaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The record's socket may only be one that the standby of this user made in
// the checked directory: directly inside base, a socket (not a link to one)
// owned by the real user. Anything else could hand our environment and the
// daemon's log to someone else.
bool trustedSocket(const std::string& socket, const std::string& base) {
  if (socket.empty() || sys::DirName(socket) != base) return false;
  const std::string name = standbyBaseName(socket);
  if (name.empty() || name == "." || name == ".." || socket.back() == '/') return false;
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

using Clock = std::chrono::steady_clock;

// Limits the next socket call to what is left until deadline; false once it
// has passed or the limit cannot be set.
bool limitTo(int sock, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  return !sys::SetIOTimeout(sock, left);
}

bool sendAll(int sock, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!limitTo(sock, deadline)) return false;
    ssize_t n = ::send(sock, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The request frame: a 4-byte big-endian length and the JSON text.
std::optional<std::string> requestFrame(const Command& cmd, const std::string& digest) {
  std::string cwd = cmd.Dir;
  if (cwd.empty()) {
    auto current = sys::CurrentDir();
    if (!current.ok()) return std::nullopt;
    cwd = *current;
  }
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;

  std::string text;
  json::Writer w(text);
  w.BeginObject();
  w.SafeKey("digest");
  w.String(digest);
  w.SafeKey("max_fds");
  w.Uint(static_cast<uint64_t>(lim.rlim_cur));
  w.SafeKey("cwd");
  w.String(cwd);
  w.SafeKey("env");
  w.BeginObject();
  for (const auto& [name, value] : environment(cmd.Env.Entries())) {
    w.Key(name);
    w.String(value);
  }
  w.EndObject();
  w.EndObject();
  if (!w.ok() || text.size() > 0xFFFFFFFFu) return std::nullopt;

  const auto n = static_cast<uint32_t>(text.size());
  std::string frame;
  frame.reserve(4 + text.size());
  frame.push_back(static_cast<char>((n >> 24) & 0xFF));
  frame.push_back(static_cast<char>((n >> 16) & 0xFF));
  frame.push_back(static_cast<char>((n >> 8) & 0xFF));
  frame.push_back(static_cast<char>(n & 0xFF));
  frame += text;
  return frame;
}

}  // namespace

standbyLimits& currentStandbyLimits() {
  static standbyLimits limits;
  return limits;
}

std::string standbyBase() {
  if (standbysOff()) return "";
  std::string dir = standbyGetenvString("VELTRA_STANDBY_DIR");
  if (dir.empty()) {
    if (std::string runtime = standbyGetenvString("XDG_RUNTIME_DIR"); !runtime.empty()) {
      dir = runtime + "/veltra-standby";
    } else {
      std::string tmp = standbyGetenvString("TMPDIR");
      if (tmp.empty()) tmp = "/tmp";
      dir = tmp + "/veltra-standby-" + std::to_string(::getuid());
    }
  }
  // A trailing slash would make lstat follow a final symbolic link.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (sys::CreateOrVerifyPrivateDir(dir)) return "";
  return dir;
}

std::string runtimeDigest(const std::string& /*home*/, const std::string& projectRoot,
                          bool /*useServer*/) {
  auto exe = RuntimeExecutable(projectRoot);
  if (!exe.ok()) return "";
  auto resolved = sys::ResolvePath(*exe);
  if (!resolved.ok()) return "";
  const std::string d = sys::DirName(*resolved);
  for (const std::string& candidate : {d + "/../lib/veltra/veltra", d + "/veltra", d + "/../.."}) {
    if (std::string digest = readBuildDigest(candidate); !digest.empty()) return digest;
  }
  return "";
}

liveStandbyResult liveStandby(const std::string& base, const std::string& digest) {
  liveStandbyResult out;
  if (digest.size() < kDigestPrefix) return out;
  auto bytes =
      sys::ReadFileLimited(base + "/" + digest.substr(0, kDigestPrefix) + ".json", kMaxRecordSize);
  if (!bytes.ok()) return out;
  auto record = json::Decode<standbyRecord>(*bytes);
  if (!record.ok()) return out;
  out.record = std::move(record).value();
  out.live = out.record.digest == digest && out.record.pid >= 1 &&
             sys::ProcessAlive(static_cast<pid_t>(out.record.pid));
  return out;
}

std::map<std::string, std::string> environment(const std::vector<std::string>& entries) {
  return sys::Environment(entries).ToMap();
}

int parseExitReport(std::string_view report) {
  report = TrimSpace(report);
  constexpr std::string_view kPrefix = "exit ";
  if (!report.starts_with(kPrefix)) return -1;
  const std::optional<int64_t> status = ParseInt(report.substr(kPrefix.size()));
  if (!status || *status < INT_MIN || *status > INT_MAX) return -1;
  return static_cast<int>(*status);
}

standbyHandover::standbyHandover(sys::UniqueFd sock, std::shared_ptr<exitQueue> exits)
    : sock_(std::move(sock)), exits_(std::move(exits)) {
  const int fd = sock_.get();
  const size_t limit = currentStandbyLimits().maxExitReport;
  reader_ = std::thread([fd, limit, exits = exits_] {
    std::string report(limit, '\0');
    size_t got = 0;
    while (got < limit) {
      ssize_t n = ::recv(fd, report.data() + got, limit - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    report.resize(got);
    exits->Post(MakeError<standbyExitError>(parseExitReport(report)));
  });
}

standbyHandover::~standbyHandover() { Close(); }

void standbyHandover::Close() {
  if (!sock_.valid()) return;
  // The reader may be blocked in recv on this socket: wake it by shutting the
  // socket down, wait for it, and only then release the descriptor, whose
  // number could otherwise be reused under the reader.
  ::shutdown(sock_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  sock_.reset();
}

bool offer(int sock, const Command& cmd, const std::string& digest, int log) {
  const standbyLimits& limits = currentStandbyLimits();
  std::optional<std::string> frame = requestFrame(cmd, digest);
  if (!frame) return false;

  const Clock::time_point deadline = Clock::now() + limits.exchange;
  if (!limitTo(sock, deadline)) return false;
  auto sent = sys::SendWithFd(sock, *frame, log);
  if (!sent.ok()) return false;
  if (!sendAll(sock, std::string_view(*frame).substr(*sent), deadline)) return false;

  std::string reply;
  while (reply.find('\n') == std::string::npos) {
    if (reply.size() > limits.maxAcceptance) return false;
    if (!limitTo(sock, deadline)) return false;
    char chunk[512];
    const size_t want = std::min(limits.acceptanceChunk, sizeof chunk);
    ssize_t n = ::recv(sock, chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reply.append(chunk, static_cast<size_t>(n));
  }
  if (reply != "ok\n") return false;
  if (!sendAll(sock, "go\n", deadline)) return false;
  return !sys::SetIOTimeout(sock, std::chrono::microseconds(0));
}

std::unique_ptr<standbyHandover> handOver(const Context& ctx, const std::string& home,
                                          const std::string& projectRoot, bool useServer,
                                          const Command& cmd, int log) {
  const std::string digest = runtimeDigest(home, projectRoot, useServer);
  if (digest.empty()) return nullptr;
  const std::string base = standbyBase();
  if (base.empty()) return nullptr;
  liveStandbyResult standby = liveStandby(base, digest);
  if (!standby.live) return nullptr;
  if (!trustedSocket(standby.record.socket, base)) return nullptr;
  if (ctx.Done()) return nullptr;
  auto sock = sys::ConnectUnix(standby.record.socket);
  if (!sock.ok()) return nullptr;
  if (sys::CheckPeerSameUser(sock->get())) return nullptr;
  if (!offer(sock->get(), cmd, digest, log)) return nullptr;
  return std::make_unique<standbyHandover>(std::move(sock).value(), std::make_shared<exitQueue>());
}

void startStandby(const Context& /*ctx*/, const std::string& home, const std::string& projectRoot,
                  bool useServer) {
  // Turned off, there is nothing to find out: the command and the digest
  // below read the file system for a standby that would not be started.
  if (standbysOff()) return;
  // Bound to the background context: the standby outlives the command that
  // started it.
  auto cmd = LocalCommand(Context::Background(), home, projectRoot, useServer, {});
  if (!cmd.ok()) return;
  const std::string digest = runtimeDigest(home, projectRoot, useServer);
  if (digest.empty()) return;
  const std::string base = standbyBase();
  const standbyLimits& limits = currentStandbyLimits();
  if (base.empty() || base.size() + limits.socketNameRoom > limits.maxSocketPath) return;
  if (liveStandby(base, digest).live) return;

  // The standby serves launches for any home: the home comes with each
  // hand-over.
  std::vector<std::string> entries = cmd->Env.Entries();
  std::erase_if(entries, [](const std::string& e) { return e.starts_with("VELTRA_HOME="); });
  auto encoded = json::Encode(environment(entries));
  if (!encoded.ok()) return;
  entries.push_back("VELTRA_STANDBY_SERVE=" + base);
  entries.push_back("VELTRA_STANDBY_ENV=" + *encoded);
  cmd->Env = sys::Environment(std::move(entries));

  auto pipe = sys::MakePipe();
  if (!pipe.ok()) return;
  cmd->ExtraFiles = {{3, pipe->read.get()}};
  cmd->Stdout = sys::Stdio::Fd(pipe->write.get());
  cmd->Stderr = sys::Stdio::Fd(pipe->write.get());
  cmd->NewSession = true;
  cmd->PassFileLimit = true;
  auto started = Start(*cmd);
  if (!started.ok()) return;
  // Collects the standby's exit so it does not stay a zombie; the standby
  // itself lives on in its own session.
  std::thread([child = std::move(started).value()] { IgnoreError(child->Wait()); }).detach();
}

}  // namespace veltra::localdaemon
