// The byte-level reading of daemon.json, kept apart from the file and network
// work so that the fuzz target can compile it on its own.
#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/records.hpp"

namespace veltra::localdaemon {

Result<daemon::ConnectionSnapshot> decodeDiscoveryRecord(std::string_view bytes,
                                                         const std::string& home) {
  if (bytes.size() > kDiscoveryRecordLimit) {
    return NewLocalError(KindInvalidDiscovery, home, New("daemon.json exceeds 64 KiB"));
  }
  auto snapshot = daemon::DecodeConnectionSnapshot(bytes);
  if (!snapshot.ok()) return NewLocalError(KindInvalidDiscovery, home, snapshot.error());
  const daemon::ConnectionSnapshot& s = *snapshot;
  if (s.Pid <= 0 || s.Port < 1 || s.Port > 65535 || s.Token.empty() || s.Version <= 0) {
    return NewLocalError(
        KindInvalidDiscovery, home,
        New("daemon.json requires a positive PID, valid port, token and protocol version"));
  }
  return snapshot;
}

}  // namespace veltra::localdaemon
