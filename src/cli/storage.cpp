/*
 * Reports disk usage and runs the storage cleanup. The report comes from the daemon or, with
 * --offline, from the local storage service, and both sources feed the same printing code. Pruning
 * goes through fixed steps: plan, preview, confirm, apply; the plan that was previewed is the very
 * one applied. storagePrint serves both the report and the preview, and sizes in the text are
 * formatted by storageSize.
 */
#include "cli/storage.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.hpp"
#include "platform/context.hpp"
#include "storage/service.hpp"
#include "terminal/service.hpp"

namespace veltra::cli {
namespace {

constexpr const char* kPruneLong =
    "Preview storage cleanup and ask for confirmation. --yes approves the preview without a "
    "terminal.\n\n--all removes unused Python state files and migration backups older than 30 "
    "days,\nthen shrinks the database. It keeps all sessions and recent backups.\n\nUse "
    "--session with a running daemon and a full session ID. Delete child sessions\nbefore their "
    "parent. Run --old-kernels, --backups, --vacuum, or --all in a\nseparate command with the "
    "daemon stopped. Vacuum may require\ntemporary disk space equal to the database size. "
    "Session sizes exclude shared images.";

// The bytes the database could give back: free pages times the page size.
int64_t reclaimable(const daemon::StorageDatabase& db) { return db.FreePages * db.PageSize; }

int64_t totalBytes(const std::vector<daemon::StorageFile>& files) {
  int64_t sum = 0;
  for (const daemon::StorageFile& f : files) sum += f.Bytes;
  return sum;
}

// Fills one report from either source, then prints it. A failed daemon request is returned as it
// is and does not fall back to the offline report; the user has to ask for that with --offline.
Error runStorage(const Context& ctx, cmdline::Command& cmd, const Dependencies& deps, bool offline,
                 bool asJSON, bool sessions) {
  std::optional<daemon::StorageReport> report;
  if (!offline) {
    if (deps.Application == nullptr) return New("the application service is unavailable");
    auto online = deps.Application->StorageReport(ctx);
    if (!online.ok()) return online.error();
    report = std::move(*online);
  }
  // Still empty only when --offline was given, as the branch above either fills the report or
  // returns.
  if (!report) {
    if (deps.Storage == nullptr) return New("the storage service is unavailable");
    auto local = deps.Storage->OfflineReport(ctx);
    if (!local.ok()) return local.error();
    report = std::move(*local);
  }
  // Returns before the hint lines, which would make the output invalid as JSON.
  if (asJSON) return writeJSON(cmd.OutOrStdout(), *report, true);
  if (Error err = storagePrint(cmd.OutOrStdout(), sessions, *report)) return err;
  return storageHint(cmd.OutOrStdout());
}

// Nothing is applied until the preview has been written in full and approved, by --yes or by an
// answer at the terminal.
Error runPrune(const Context& ctx, cmdline::Command& cmd, const Dependencies& deps,
               const storage::CleanupOptions& options, bool yes) {
  if (deps.Storage == nullptr) return New("the storage service is unavailable");
  auto plan = deps.Storage->PlanCleanup(ctx, options);
  if (!plan.ok()) return plan.error();
  // A preview that cannot be written ends the command, so no cleanup runs that the user had no
  // chance to see.
  if (Error err = renderCleanup(cmd, *plan)) return err;
  if (!yes) {
    // Without a terminal service there is no terminal to ask at, which the
    // empty service reports with its own message.
    const terminal::Service none;
    const terminal::Service& term = deps.Terminal != nullptr ? *deps.Terminal : none;
    // The argument tells the prompt whether sessions are about to be deleted.
    auto confirmed = term.ConfirmCleanup(!options.Sessions.empty());
    if (!confirmed.ok()) return confirmed.error();
    // Declining is a normal outcome: an empty Error means success, and the plan is dropped
    // unapplied.
    if (!*confirmed) return Error();
  }
  // An interrupt while the cleanup runs cancels it; the maintenance process
  // is killed before it has been told to apply anything.
  SignalContext signals = NotifyContext(ctx);
  auto result = deps.Storage->ApplyCleanup(signals.ctx, *plan);
  if (!result.ok()) {
    // Ends the signal registration on the failure path, which does not reach the stop at the end.
    signals.stop();
    return result.error();
  }
  Error written;
  if (result->VacuumSkipped) {
    written = sys::WriteString(cmd.OutOrStdout(),
                               "The database has no unused space to reclaim. Skipping --vacuum.\n");
  }
  if (result->Vacuumed) {
    // Held at 0 when the file did not get smaller, so the message never shows a negative size.
    // From 10 MiB down to 7.5 MiB it reports 2.5 MiB reclaimed.
    const int64_t saved = result->Before > result->After ? result->Before - result->After : 0;
    written = sys::WriteString(cmd.OutOrStdout(),
                               "Database shrunk from " + storageSize(result->Before) + " to " +
                                   storageSize(result->After) + " (" + storageSize(saved) +
                                   " reclaimed). Shared images are still "
                                   "stored once.\n");
  }
  signals.stop();
  return written;
}

}  // namespace

std::unique_ptr<cmdline::Command> newStorage(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "storage";
  cmd->Short = "show disk usage or clean up selected data";
  cmd->Args = cmdline::NoArgs;
  // The three option pointers are captured by Run and read there, after parsing has set them.
  bool* offline = cmd->Flags().Bool("offline", "", false,
                                    "inspect local storage without contacting the daemon");
  bool* asJSON = cmd->Flags().Bool("json", "", false, "print the full storage report as JSON");
  bool* sessions = cmd->Flags().Bool("sessions", "", false, "show estimated sizes by session");
  // runStorage returns right after writing JSON, so --sessions would have no effect beside --json;
  // the parser refuses the pair.
  cmd->MarkFlagsMutuallyExclusive({"json", "sessions"});
  cmd->Run = [deps, offline, asJSON, sessions](const Context& ctx, cmdline::Command& c,
                                               const std::vector<std::string>&) {
    return runStorage(ctx, c, deps, *offline, *asJSON, *sessions);
  };
  cmd->AddCommand(newPrune(deps));
  return cmd;
}

std::unique_ptr<cmdline::Command> newPrune(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  // Shared with the Run closure, because the flag set writes into these fields after this function
  // has returned.
  auto options = std::make_shared<storage::CleanupOptions>();
  cmd->Use = "prune";
  cmd->Short = "preview and confirm storage cleanup";
  cmd->Long = kPruneLong;
  cmd->Args = cmdline::NoArgs;
  cmdline::FlagSet& flags = cmd->Flags();
  // Each use of --session adds one ID to the list, and a non-empty list also changes the preview
  // and the confirmation.
  flags.StringArrayVar(&options->Sessions, "session", "", {},
                       "full session ID to permanently delete (repeatable)");
  flags.BoolVar(&options->All, "all", "", false, "clean eligible files and vacuum; keep sessions");
  flags.BoolVar(&options->OldKernels, "old-kernels", "", false,
                "remove orphan .state files older than 30 days");
  flags.BoolVar(&options->Backups, "backups", "", false,
                "remove migration SQLite backups older than 30 days");
  flags.BoolVar(&options->Vacuum, "vacuum", "", false, "reclaim unused SQLite pages");
  bool* yes = flags.Bool("yes", "", false, "approve the preview without a terminal");
  cmd->Run = [deps, options, yes](const Context& ctx, cmdline::Command& c,
                                  const std::vector<std::string>&) {
    return runPrune(ctx, c, deps, *options, *yes);
  };
  return cmd;
}

// Collects the whole report in one string and writes it once, so there is a single error to pass
// on.
Error storagePrint(sys::Writer& out, bool sessions, const daemon::StorageReport& report) {
  // The reclaimable part is free pages times page size: 300 free pages of 4096 bytes are 1228800
  // bytes, shown as 1.2 MiB.
  std::string text = "Database: " + storageSize(report.Database) + " (" +
                     storageSize(reclaimable(report.DB)) +
                     " reclaimable with veltra storage prune --vacuum while the daemon is "
                     "stopped)\n";
  text += "Shared images: " + storageSize(report.DB.Images) + " (each image is stored once)\n";
  text += "Backups: " + storageSize(report.Backups) + " \u00b7 " +
          std::to_string(report.RecentBackupCount) + " recent migration backups (" +
          storageSize(report.RecentBackups) + ") are kept for 30 days, including with --all\n";
  text += "Database working files: " + storageSize(report.WAL) + "\n";
  text += "Python state: " + storageSize(report.Kernels) + "\n";
  text += "Shell output: " + storageSize(report.ShellOutput) + "\n";
  text += "Other files: " + storageSize(report.Other) + "\n";
  text += "Sessions: " + std::to_string(report.DB.Sessions.size()) + "\n";
  // Counts and sizes come from the lists of old files, whereas the backups line above gives the
  // recent ones that are kept.
  text += "Available to clean up: " + std::to_string(report.OldKernels.size()) +
          " unused Python state files (" + storageSize(totalBytes(report.OldKernels)) + "), " +
          std::to_string(report.OldBackups.size()) + " old backups (" +
          storageSize(totalBytes(report.OldBackups)) + ")\n";
  if (sessions) {
    // A copy is sorted because the report is const. The sort is stable, so sessions of equal size
    // keep the report's order.
    std::vector<daemon::StorageSession> bySize = report.DB.Sessions;
    std::stable_sort(bySize.begin(), bySize.end(),
                     [](const daemon::StorageSession& a, const daemon::StorageSession& b) {
                       return a.Bytes > b.Bytes;
                     });
    for (const daemon::StorageSession& s : bySize) {
      text += "  " + storageSize(s.Bytes) + "  " + s.ID + "\n";
    }
  }
  return sys::WriteString(out, text);
}

Error storageHint(sys::Writer& out) {
  return sys::WriteString(
      out,
      "For session sizes, run veltra storage --sessions. For JSON, run veltra storage --json.\n"
      "To clean up, stop Veltra after its work has finished with veltra daemon --stop, then run "
      "veltra storage prune --all. This does not delete sessions.\n");
}

// Prints the usual report without session sizes, then one line for each action of the plan. It
// changes nothing on disk.
Error renderCleanup(cmdline::Command& cmd, const storage::CleanupPlan& plan) {
  const daemon::StorageReport preview = plan.Preview();
  const storage::CleanupOptions options = plan.Options();
  if (Error err = storagePrint(cmd.OutOrStdout(), false, preview)) return err;
  std::string lines;
  // Session deletions are listed by ID, and the lines about files and the vacuum belong to the
  // other branch.
  if (!options.Sessions.empty()) {
    for (const std::string& id : options.Sessions) {
      lines += "Permanently delete session " + id + "\n";
    }
  } else {
    if (options.All) {
      // --all is summed up in counts instead of paths, and says what is kept; the narrower options
      // below name each file.
      lines += "Remove " + std::to_string(preview.OldKernels.size()) +
               " unused Python state files and " + std::to_string(preview.OldBackups.size()) +
               " old backups. Keep " + std::to_string(preview.RecentBackupCount) +
               " recent migration backups and all sessions.\n";
    } else {
      if (options.OldKernels) {
        for (const daemon::StorageFile& f : preview.OldKernels) lines += "Remove " + f.Path + "\n";
      }
      if (options.Backups) {
        for (const daemon::StorageFile& f : preview.OldBackups) lines += "Remove " + f.Path + "\n";
      }
    }
    // --all includes the vacuum, so it gets this line as well. The figure is an upper bound,
    // computed from the free pages at the time of the preview.
    if (options.Vacuum || options.All) {
      lines += "Shrink the database to reclaim up to " + storageSize(reclaimable(preview.DB)) +
               " of unused disk space.\n";
    }
  }
  return sys::WriteString(cmd.OutOrStdout(), lines);
}

// Picks the largest unit that keeps the number at 1 or more, up to TiB: 1023 gives "1023 B", 1536
// gives "1.5 KiB" and 1048576 gives "1.0 MiB".
std::string storageSize(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Already in KiB, matching the first entry of kUnits, so each further division moves on by
  // exactly one unit.
  double value = static_cast<double>(bytes) / 1024.0;
  const char* unit = kUnits[0];
  for (size_t i = 0; i < std::size(kUnits); ++i) {
    unit = kUnits[i];
    // Stopping at the last unit before dividing keeps value and unit in step; anything of 1024 TiB
    // or more is still shown in TiB.
    if (value < 1024.0 || i + 1 == std::size(kUnits)) break;
    value /= 1024.0;
  }
  // Ample room: the largest int64_t prints as "8388608.0 TiB", 13 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, unit);
  return buf;
}

}  // namespace veltra::cli
