/*
 * Turns an already running process into the daemon that a launcher asks for. ServeStandby listens
 * on a unix socket, publishes its path in a JSON record and polls; takeHandover vets a connection
 * by peer, frame, digest and final confirmation. Nothing of the process changes before that
 * succeeds, so a refused launcher costs one connection and the wait goes on. Then the record and
 * socket go away, applyHandover swaps environment, directory, limit and output, and the daemon
 * runs on the calling thread. Its exit status travels back over the same connection.
 */
#include "testdaemon/standby.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "platform/json/codec.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/unix_socket.hpp"

extern char** environ;

namespace veltra::testdaemon {

namespace {

// What a launcher reads to find this standby. The full digest is in here because the file names
// carry just its first 16 characters.
struct standbyRecordFile {
  int64_t pid = 0;
  std::string digest;
  std::string socket;
};
template <typename R = standbyRecordFile>
constexpr auto JsonFields(const standbyRecordFile*) {
  using namespace json;
  return Fields("testdaemon.standbyRecord", Field(&R::pid, "pid", Required),
                Field(&R::digest, "digest", Required), Field(&R::socket, "socket", Required));
}

// Bounds the JSON after the 4-byte header. It is tested before the buffer grows, so a header of ff
// ff ff ff cannot ask for 4 GiB.
constexpr size_t kMaxFrame = 16 * 1024 * 1024;

void say(const std::string& text) {
  std::fprintf(stderr, "veltra-testdaemon standby: %s\n", text.c_str());
}

bool lowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The file must be 64 digits and a line feed, 65 bytes. The limit of 66 leaves room for one byte
// too many, so a longer file cannot pass as its first 65 bytes.
std::string readDigestFile(const std::string& dir) {
  auto bytes = sys::ReadFileLimited(dir + "/.build-digest-v2", 66);
  if (!bytes.ok() || bytes->size() != 65 || bytes->back() != '\n') return "";
  std::string digest = bytes->substr(0, 64);
  return lowerHex64(digest) ? digest : "";
}

// Loops because a stream socket may deliver less than asked. False on a close, an error or a
// timeout, with buf perhaps partly filled.
bool recvAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Owns both descriptors: conn stays open until the exit report, log until it is duplicated onto
// the output.
struct acceptedHandover {
  sys::UniqueFd conn;
  sys::UniqueFd log;
  HandoverRequest request;
};

// Reads one request on conn and answers it; the hand-over is taken only
// after the launcher's "go".
std::optional<acceptedHandover> takeHandover(sys::UniqueFd conn, const std::string& digest) {
  // Our environment and the daemon's output go only to our own user.
  if (Error err = sys::CheckPeerSameUser(conn.get())) {
    say("refused a peer: " + err.Message());
    return std::nullopt;
  }
  // Connections are served one at a time, so a peer that connects and stalls must not block the
  // loop for good.
  if (sys::SetIOTimeout(conn.get(), std::chrono::seconds(5))) return std::nullopt;
  // The descriptor comes with the first bytes, so this read must be the one that accepts
  // descriptors; recvAll uses plain recv. It may return just a part of the frame.
  auto first = sys::ReceiveWithFds(conn.get(), 64 * 1024);
  if (!first.ok() || first->fds.size() != 1 || first->data.size() < 4) {
    say("a request without its frame header or its one descriptor");
    return std::nullopt;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(first->data.data());
  // Big-endian: 00 00 01 02 is 258. Bytes beyond the frame are refused, since the launcher has to
  // wait for "ok" before it sends more.
  const size_t length = (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
  if (length > kMaxFrame || first->data.size() > 4 + length) {
    say("a frame of the wrong length");
    return std::nullopt;
  }
  std::string text = first->data.substr(4);
  // For a length of 100000 and a first read of 65536 bytes, 65532 belong to the text and 34468 are
  // still to come.
  const size_t have = text.size();
  text.resize(length);
  if (!recvAll(conn.get(), text.data() + have, length - have)) return std::nullopt;
  auto request = json::Decode<HandoverRequest>(text);
  if (!request.ok()) {
    say("an undecodable request: " + request.error().Message());
    return std::nullopt;
  }
  if (request->digest != digest) {
    say("a request for another build");
    return std::nullopt;
  }
  if (!sendAll(conn.get(), "ok\n")) return std::nullopt;
  char go[3];
  if (!recvAll(conn.get(), go, sizeof go) || std::string_view(go, 3) != "go\n") {
    say("the launcher did not confirm the hand-over");
    return std::nullopt;
  }
  // Zero lifts the timeout, as the connection now lasts as long as the daemon runs.
  if (sys::SetIOTimeout(conn.get(), std::chrono::microseconds(0))) return std::nullopt;
  acceptedHandover out{std::move(conn), std::move(first->fds.front()), std::move(request).value()};
  return out;
}

// Makes this process the one the launcher would have started.
bool applyHandover(const acceptedHandover& h) {
  ::clearenv();
  for (const auto& [name, value] : h.request.env) {
    // setenv rejects such names; they are passed over and the rest still applies.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  if (!h.request.cwd.empty() && ::chdir(h.request.cwd.c_str()) != 0) {
    say("cannot enter " + h.request.cwd);
    return false;
  }
  struct rlimit lim {};
  if (h.request.max_fds > 0 && ::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    const auto want = static_cast<rlim_t>(h.request.max_fds);
    // The soft limit cannot exceed the hard one: a wish for 65536 under a hard limit of 4096 gives
    // 4096.
    lim.rlim_cur = want < lim.rlim_max ? want : lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Flushed first, so that text buffered so far goes to the old output and not into the daemon's
  // log.
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(h.log.get(), 1) < 0 || ::dup2(h.log.get(), 2) < 0) return false;
  // Descriptor 3 is the pipe the launcher gave the standby; the daemon does
  // not need it.
  ::close(3);
  return true;
}

}  // namespace

std::string DigestBeside(const std::string& path) {
  auto resolved = sys::ResolvePath(path);
  if (!resolved.ok()) return "";
  const std::string d = sys::DirName(*resolved);
  // The first directory with a valid digest wins; a missing or malformed file just moves the
  // search on.
  for (const std::string& dir : {d + "/../lib/veltra/veltra", d + "/veltra", d + "/../.."}) {
    if (std::string digest = readDigestFile(dir); !digest.empty()) return digest;
  }
  return "";
}

int ServeStandby(const Context& ctx, const StandbyOptions& options,
                 const std::function<int()>& runDaemon) {
  // Our output is a pipe until the hand-over; a write to it must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  if (!lowerHex64(options.digest)) {
    say("no runtime digest");
    return 2;
  }
  // The record's name has no pid, so the digest and directory are enough to find it; the record
  // then names the socket.
  const std::string prefix = options.base + "/" + options.digest.substr(0, 16);
  const std::string socketPath = prefix + "." + std::to_string(::getpid()) + ".sock";
  const std::string recordPath = prefix + ".json";

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // With >= the zero byte from addr{} stays behind the path.
  if (socketPath.size() >= sizeof addr.sun_path) {
    say("socket path too long: " + socketPath);
    return 2;
  }
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  sys::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::unlink(socketPath.c_str());
  // The mode is set before listen, so nobody can connect while the socket still has wider
  // permissions.
  if (!listener ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener.get(), 4) != 0) {
    say(std::string("cannot listen on ") + socketPath + ": " + std::strerror(errno));
    return 2;
  }
  // Written once the socket listens: whoever sees the record can connect at once.
  auto record = json::Encode(standbyRecordFile{::getpid(), options.digest, socketPath});
  if (!record.ok() || sys::WritePrivateFile(recordPath, *record)) {
    say("cannot write " + recordPath);
    ::unlink(socketPath.c_str());
    return 2;
  }
  auto withdraw = [&] {
    ::unlink(recordPath.c_str());
    ::unlink(socketPath.c_str());
  };

  // A standby that a test left behind must not linger: it gives up once its
  // record is gone (the test's directory was removed) or after an idle limit.
  const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::optional<acceptedHandover> handover;
  while (!handover) {
    struct stat st {};
    if (ctx.Done() || ::stat(recordPath.c_str(), &st) != 0 ||
        std::chrono::steady_clock::now() > idleUntil) {
      withdraw();
      return 1;
    }
    pollfd p{listener.get(), POLLIN, 0};
    // The 50 ms limit brings the loop back to its end conditions even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    handover = takeHandover(sys::UniqueFd(c), options.digest);
  }
  // Consumed: the next launch must not find this standby.
  withdraw();
  listener.reset();
  // A failure here sends no "exit" text; the launcher just sees the connection end.
  if (!applyHandover(*handover)) return 2;
  handover->log.reset();

  const int status = runDaemon();
  // There is no line feed; closing the connection marks the end of the text.
  sendAll(handover->conn.get(), "exit " + std::to_string(status));
  handover->conn.reset();
  return status;
}

}  // namespace veltra::testdaemon
