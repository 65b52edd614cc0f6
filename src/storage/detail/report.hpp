// The pieces of the offline storage report: the database and its side
// files with the storage tool's run, one directory with a selection rule,
// the shell output, and the other files of the home directory. Directory
// walks look at entries without following links and check the context at
// every entry.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/usage.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::storage {
struct Service;
}

namespace veltra::storage::detail {

// The most of the storage tool's standard output that is read: far beyond
// any real report (about 50 bytes a session); more fails the decoding.
inline constexpr size_t kMaxToolOutput = 8 << 20;
// The most of its standard error that is kept for a failure message; the
// rest is read and dropped.
inline constexpr size_t kMaxToolErrors = 1 << 20;

// Fills report.Database, report.WAL and, only when the database file
// exists, report.DB through the storage tool.
Error inspectDatabase(const Service& service, const Context& ctx, const std::string& database,
                      bool owned, daemon::StorageReport& report);

// Runs the storage tool's inspect variant on the database with a private
// temporary directory that is removed again however the run ends.
Result<daemon::StorageDatabase> sqliteStorage(const Service& service, const Context& ctx,
                                              const std::string& database, bool owned);

// Accepts a regular file of a directory by its name and lstat metadata.
using selectionRule = std::function<bool(std::string_view name, const struct stat& info)>;

struct storageSelection {
  int64_t total = 0;                          // every regular file directly in the directory
  std::vector<daemon::StorageFile> selected;  // in file-name order
};

// One directory's regular files (sub-directories are not entered); a
// missing directory gives nothing.
Result<storageSelection> storageFiles(const Context& ctx, const std::string& dir,
                                      const selectionRule& rule);

// Regular files one level below the sub-directories of dir, each file
// (device and inode) counted once.
Result<int64_t> shellOutput(const Context& ctx, const std::string& dir);

// Regular files directly in the home directory other than the database, its
// side files and the kernels and backups entries.
Result<int64_t> otherHomeBytes(const Context& ctx, const std::string& home);

// The size of an optional regular file: 0 when missing.
Result<int64_t> regularSize(const std::string& path);

// Whether a file name in "backups" is a migration backup of the database.
bool migrationBackup(std::string_view name);

// Whether a file name in "kernels" is a kernel state file: a session
// identifier with the suffix ".state". Returns the identifier, or empty.
std::string_view kernelSession(std::string_view name);

// Removes path and everything below it without following links. Errors
// are ignored: it only tidies up after a run.
void removeTree(const std::string& path);

}  // namespace veltra::storage::detail
