// The storage service: how much disk space the home directory takes and
// what could be cleaned up, measured here (the offline report, with the
// daemon runtime's storage tool reading the database) or asked of the
// running daemon; and the cleanup plans that storage prune shows, confirms
// and carries out. The start-up fills every field.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/sessions/usage.hpp"
#include "localdaemon/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "storage/cleanup.hpp"

namespace veltra::storage {

struct Service {
  // Prepares, without starting it, a command of the daemon runtime's
  // storage tool with these arguments.
  std::function<Result<localdaemon::Command>(const Context&, const std::vector<std::string>&)>
      Command;
  // The daemon's own report; none when no daemon runs.
  std::function<Result<std::optional<daemon::StorageReport>>(const Context&)> OnlineReport;
  std::function<std::chrono::system_clock::time_point()> Now;
  // Whether a daemon runs, and the error of finding out; both may be set.
  std::function<std::pair<bool, Error>()> Running;
  std::function<Error(const Context&, const std::vector<std::string>&)> DeleteSessions;
  std::string Home;

  // The home directory measured here, the database inspected by the
  // storage tool (report.cpp).
  Result<daemon::StorageReport> OfflineReport(const Context& ctx) const;
  // owned: the cleanup's maintenance process holds the home, so the tool's
  // "inspect-owned" variant runs.
  Result<daemon::StorageReport> offlineReport(const Context& ctx, bool owned) const;
  // Command, or the refusal when there is none.
  Result<localdaemon::Command> command(const Context& ctx,
                                       const std::vector<std::string>& args) const;

  // A checked plan for the options (cleanup.cpp).
  Result<CleanupPlan> PlanCleanup(const Context& ctx, const CleanupOptions& options) const;
  // Carries out a plan made by PlanCleanup for this home.
  Result<CleanupResult> ApplyCleanup(const Context& ctx, const CleanupPlan& plan) const;
};

}  // namespace veltra::storage
