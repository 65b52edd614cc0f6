// The storage group of veltra: the disk-usage report and storage prune.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/executor.hpp"
#include "daemon/sessions/usage.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"
#include "storage/cleanup.hpp"

namespace veltra::cli {

// storage with prune added.
std::unique_ptr<cmdline::Command> newStorage(const Dependencies& deps);
std::unique_ptr<cmdline::Command> newPrune(const Dependencies& deps);

// The report text in one write; with sessions, one line per session,
// largest first.
Error storagePrint(sys::Writer& out, bool sessions, const daemon::StorageReport& report);
// The two hint lines in one write.
Error storageHint(sys::Writer& out);
// The preview of a plan on cmd's standard output.
Error renderCleanup(cmdline::Command& cmd, const storage::CleanupPlan& plan);
// "%d B" below 1024, else one decimal in KiB, MiB, GiB or TiB.
std::string storageSize(int64_t bytes);

}  // namespace veltra::cli
