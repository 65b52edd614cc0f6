#include "localdaemon/discovery.hpp"

#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/records.hpp"

namespace veltra::localdaemon {

Result<std::optional<daemon::ConnectionSnapshot>> readDiscoverySnapshot(const std::string& home) {
  return NewLocalError(KindDiscoveryUnavailable, home, New("not implemented"));
}

Error Discover(const Context& ctx, const std::string& home, Discovery& out) {
  out = Discovery{};
  if (Error err = ctx.Err()) return err;
  return NewLocalError(KindDiscoveryUnavailable, home, New("not implemented"));
}

Error classifyProbeError(const Context&, const std::string& home, const Error& probeErr,
                         const daemon::ConnectionSnapshot&, Discovery& out) {
  out = Discovery{};
  return NewLocalError(KindUnreachableDaemon, home, probeErr);
}

Error verifyDiscoveredServer(const std::string& home, const daemon::ConnectionSnapshot&,
                             const daemon::ServerInfo&, Discovery& out) {
  out = Discovery{};
  return NewLocalError(KindInvalidDiscovery, home, New("not implemented"));
}

bool endpointGone(const Error&) { return false; }

bool recordedDaemonGone(const std::string&, int64_t) { return false; }

Result<daemon::ConnectionSnapshot> Rediscover(const Context&, const std::string& home) {
  return NewLocalError(KindUnreachableDaemon, home, New("not implemented"));
}

daemon::Rediscovery RediscoveryFor(std::string home) {
  return [home = std::move(home)](const Context& ctx) { return Rediscover(ctx, home); };
}

bool restartingEndpoint(const Error&) { return false; }

}  // namespace veltra::localdaemon
