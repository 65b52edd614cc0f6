// The two operations that only ever attach to a daemon that already runs:
// stopping it and reading its storage report. Neither starts one.
#include <optional>

#include "app/service.hpp"
#include "daemon/core/shutdown.hpp"
#include "daemon/sessions/usage.hpp"

namespace veltra::app {

Error Service::StopDaemon(const Context& ctx, bool stopKernels) const {
  auto conn = Existing(ctx);
  if (!conn) {
    return conn.error();
  }
  if (*conn == nullptr) {
    return {};
  }
  // The process to wait for is the one attached to, read before it goes.
  const int64_t pid = (*conn)->Snapshot().Pid;
  VELTRA_RETURN_IF_ERROR(daemon::StopDaemon(ctx, conn->get(), stopKernels));
  return daemon::WaitForExit(ctx, pid);
}

Result<std::optional<daemon::StorageReport>> Service::StorageReport(const Context& ctx) const {
  auto conn = Existing(ctx);
  if (!conn) {
    return conn.error();
  }
  if (*conn == nullptr) {
    return std::optional<daemon::StorageReport>();
  }
  daemon::StorageReport report;
  Error err = daemon::GetStorageReport(ctx, conn->get(), report);
  (*conn)->CloseIdleConnections();
  if (err) {
    return err;
  }
  return std::optional<daemon::StorageReport>(std::move(report));
}

}  // namespace veltra::app
