#include "storage/service.hpp"

namespace veltra::storage {

Result<daemon::StorageReport> Service::OfflineReport(const Context& ctx) const {
  return offlineReport(ctx, false);
}

Result<daemon::StorageReport> Service::offlineReport(const Context&, bool) const {
  return New("the offline storage report is not built yet");
}

Result<localdaemon::Command> Service::command(const Context& ctx,
                                              const std::vector<std::string>& args) const {
  if (!Command) {
    return New(
        "offline storage requires a local daemon executable; set VELTRA_DAEMON or VELTRA_ROOT, or "
        "query a running daemon without --offline");
  }
  return Command(ctx, args);
}

}  // namespace veltra::storage
