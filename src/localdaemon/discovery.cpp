#include "localdaemon/discovery.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/core/compression.hpp"
#include "daemon/core/errors.hpp"
#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/detail/locks.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/locks.hpp"
#include "localdaemon/records.hpp"
#include "platform/http/client.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

bool isRestartCode(std::string_view code) {
  return code == "daemon_stopping" || code == "daemon_unavailable";
}

// Whether the chain holds an APIError whose code is not one of a restarting
// daemon.
bool holdsOtherAPIError(const Error& err) {
  bool found = false;
  detail::walkChain(err, [&](const Error& e) {
    const auto* api = dynamic_cast<const daemon::APIError*>(e.node());
    found = api != nullptr && !isRestartCode(api->Code);
    return found;
  });
  return found;
}

}  // namespace

Result<std::optional<daemon::ConnectionSnapshot>> readDiscoverySnapshot(const std::string& home) {
  // A record in a home that another user can write to, or one that another
  // user wrote, could steer every prompt to a port of theirs.
  if (Error err = verifyHome(home)) return NewLocalError(KindDiscoveryUnavailable, home, err);
  const std::string path = home + "/daemon.json";
  // Opened without blocking: a FIFO in its place must not hang discovery. It
  // is no record anyone can read, so it is reported as unavailable.
  auto fd = sys::OpenNoBlock(path, O_RDONLY);
  if (!fd.ok()) {
    if (sys::IsNotExist(fd.error())) return std::optional<daemon::ConnectionSnapshot>();
    return NewLocalError(KindDiscoveryUnavailable, home, fd.error());
  }
  if (Error err = sys::VerifyOwnedFile(fd->get(), path)) {
    return NewLocalError(KindInvalidDiscovery, home, err);
  }
  // At most one byte past the limit is read, so that the decoder can tell
  // an oversized record. A record is a few hundred bytes: the buffer grows
  // as the bytes come rather than being cleared at the limit's size on
  // every read.
  std::string bytes;
  char chunk[4096];
  while (bytes.size() <= kDiscoveryRecordLimit) {
    const size_t want = std::min(sizeof chunk, kDiscoveryRecordLimit + 1 - bytes.size());
    const ssize_t n = ::read(fd->get(), chunk, want);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      return NewLocalError(KindDiscoveryUnavailable, home, sys::ErrnoError(e, "read", path));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  VELTRA_ASSIGN_OR_RETURN(daemon::ConnectionSnapshot snapshot, decodeDiscoveryRecord(bytes, home));
  return std::optional<daemon::ConnectionSnapshot>(std::move(snapshot));
}

Error Discover(const Context& ctx, const std::string& home, Discovery& out) {
  out = Discovery{};
  if (Error err = ctx.Err()) return err;
  VELTRA_ASSIGN_OR_RETURN(auto record, readDiscoverySnapshot(home));
  if (!record) return {};

  Result<daemon::ServerInfo> server = New("not probed");
  // Unless the daemon is ready, the connection lives only for the probe:
  // dropping it closes its HTTP connections.
  auto conn = daemon::NewConnection(nullptr, *record);
  {
    auto [probeCtx, cancel] = WithTimeout(ctx, Timing().probeTimeout);
    server = daemon::ProbeServer(probeCtx, conn.get());
    cancel();
  }
  if (!server.ok()) return classifyProbeError(ctx, home, server.error(), *record, out);
  Error err = verifyDiscoveredServer(home, *record, *server, out);
  if (out.State == DiscoveryReady) out.Probe = std::move(conn);
  return err;
}

Error classifyProbeError(const Context& ctx, const std::string& home, const Error& probeErr,
                         const daemon::ConnectionSnapshot& snapshot, Discovery& out) {
  out = Discovery{};
  if (Error err = ctx.Err()) return err;
  if (endpointGone(probeErr) || recordedDaemonGone(home, snapshot.Pid)) {
    out.Snapshot = snapshot;
    out.State = DiscoveryStale;
    return {};
  }
  const auto* api = As<daemon::APIError>(probeErr);
  if (!api) {
    const bool protocol = As<daemon::ProtocolError>(probeErr) != nullptr;
    return NewLocalError(protocol ? KindUnhealthyDaemon : KindUnreachableDaemon, home, probeErr);
  }
  if (isRestartCode(api->Code)) {
    out.Snapshot = snapshot;
    out.State = DiscoveryStopping;
    return {};
  }
  if (api->StatusCode == 401 || api->StatusCode == 403) {
    out.Snapshot = snapshot;
    return NewLocalError(KindAuthenticationFailed, home, probeErr);
  }
  if (api->StatusCode == 404 && snapshot.Version != daemon::ClientProtocolVersion) {
    return NewLocalError(
        KindIncompatibleDaemon, home,
        MakeError<daemon::CompatibilityError>(snapshot.Version, std::vector<std::string>{}));
  }
  out.Snapshot = snapshot;
  return NewLocalError(KindUnhealthyDaemon, home, probeErr);
}

Error verifyDiscoveredServer(const std::string& home, const daemon::ConnectionSnapshot& snapshot,
                             const daemon::ServerInfo& server, Discovery& out) {
  out = Discovery{};
  auto mismatch = [&] {
    return NewLocalError(KindInvalidDiscovery, home,
                         New("server identity does not match daemon.json"));
  };
  const bool buildDiffers = !server.Build.empty() && server.Build != snapshot.Build;
  const bool digestDiffers =
      !server.Digest.empty() && !snapshot.Digest.empty() && server.Digest != snapshot.Digest;
  if (server.Protocol != snapshot.Version || buildDiffers || digestDiffers) return mismatch();
  if (server.Pid != 0 && server.Pid != snapshot.Pid) {
    out.Snapshot = snapshot;
    if (recordedDaemonGone(home, snapshot.Pid)) {
      out.State = DiscoveryStale;
      return {};
    }
    return NewLocalError(
        KindInvalidDiscovery, home,
        Errorf("daemon.json names pid {} but the daemon answering its port is pid {}", snapshot.Pid,
               server.Pid));
  }
  if (!snapshot.InstanceID.empty() && snapshot.InstanceID != server.InstanceID) return mismatch();

  out.Server = server;
  out.Snapshot = snapshot;
  out.Snapshot.InstanceID = server.InstanceID;
  out.Snapshot.Digest = server.Digest;
  out.State = DiscoveryReady;

  std::vector<std::string> missing = daemon::MissingCapabilities(server);
  if (server.Protocol != daemon::ClientProtocolVersion || !missing.empty()) {
    return MakeError<daemon::CompatibilityError>(server.Protocol, std::move(missing));
  }
  if (server.State != "ready") out.State = DiscoveryStopping;
  return {};
}

bool endpointGone(const Error& err) {
  if (!err) return false;
  if (const auto* t = As<http::TransportError>(err)) {
    if (t->Kind == http::TransportFailure::kConnectionRefused ||
        t->Kind == http::TransportFailure::kConnectionLost) {
      return true;
    }
  }
  const int e = sys::ErrnoOf(err);
  if (e == ECONNREFUSED || e == ECONNRESET || e == EPIPE) return true;
  if (Is(err, daemon::ErrUnexpectedEOF())) return true;
  return err.Message().find("http: server closed idle connection") != std::string::npos;
}

bool recordedDaemonGone(const std::string& home, int64_t pid) {
  if (pid <= 0 || pid > 2147483647) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  return !HomeHeld(home);
}

Result<daemon::ConnectionSnapshot> Rediscover(const Context& ctx, const std::string& home) {
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Discovery found;
    Error err = Discover(ctx, home, found);
    if (!err && found.State == DiscoveryReady) return found.Snapshot;
    bool retry = !err;
    if (err) {
      const auto* local = As<LocalError>(err);
      retry = local &&
              (local->Kind == KindUnreachableDaemon || local->Kind == KindUnhealthyDaemon) &&
              As<daemon::ProtocolError>(err) == nullptr && !holdsOtherAPIError(err);
    }
    if (!retry) return err;
    if (Error waitErr = ctx.SleepFor(Timing().rediscoverWait)) return waitErr;
  }
  return NewLocalError(KindUnreachableDaemon, home,
                       New("could not rediscover a ready daemon; check whether it is running"));
}

daemon::Rediscovery RediscoveryFor(std::string home) {
  return [home = std::move(home)](const Context& ctx) { return Rediscover(ctx, home); };
}

bool restartingEndpoint(const Error& err) {
  if (endpointGone(err)) return true;
  bool found = false;
  detail::walkChain(err, [&](const Error& e) {
    const auto* api = dynamic_cast<const daemon::APIError*>(e.node());
    found = api != nullptr && (isRestartCode(api->Code) || api->Code == "server_draining");
    return found;
  });
  return found;
}

}  // namespace veltra::localdaemon
