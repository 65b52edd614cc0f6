// The byte-level reading of daemon.json, kept apart from the file and network
// work so that the fuzz target can compile it on its own.
#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/records.hpp"

namespace veltra::localdaemon {

Result<daemon::ConnectionSnapshot> decodeDiscoveryRecord(std::string_view,
                                                         const std::string& home) {
  return NewLocalError(KindInvalidDiscovery, home, New("not implemented"));
}

}  // namespace veltra::localdaemon
