// The steps of a cleanup and the maintenance process of the storage tool
// that removes the files and vacuums the database (cleanup.cpp).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/sessions/usage.hpp"
#include "localdaemon/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/fd.hpp"
#include "storage/cleanup.hpp"

namespace veltra::storage {

struct Service;

namespace detail {

// The largest message of the tool that is read, and the most of its
// standard error that is kept for a failure's text (the rest is drained and
// dropped so the tool never blocks on it).
inline constexpr size_t kMaxMaintenanceMessage = 1 << 20;
inline constexpr size_t kMaxMaintenanceStderr = 64 << 10;

// The options checked and completed (All sets the three file options).
Result<CleanupOptions> normalizeCleanupOptions(const CleanupOptions& options);
// The report a plan shows: the daemon's for a session deletion, the offline
// one for a file cleanup.
Result<daemon::StorageReport> loadCleanupPreview(const Context& ctx, const Service& service,
                                                 const CleanupOptions& options);
Error validateCleanupPlan(const Service& service, const CleanupOptions& options,
                          const daemon::StorageReport& preview);
// The identity of every path of the preview's OldKernels and OldBackups.
Result<std::map<std::string, fileIdentity>> snapshotCleanupFiles(
    const Context& ctx, const daemon::StorageReport& preview);
// lstat of path.
Result<fileIdentity> readFileIdentity(const std::string& path);

// A path the tool may remove: directly in the home's directory dirName
// ("kernels" or "backups") by its clean spelling, named as a kernel state
// file or a migration backup, a regular file itself, and in the real
// directory rather than through a link. The home itself may be a link (it
// is followed for the home only).
Error checkRemovablePath(const std::string& home, std::string_view dirName,
                         const std::string& path);

// One message of the tool: "ready" and "result", nothing else.
struct maintenanceMessage {
  std::optional<CleanupResult> result;
  bool ready = false;
};
// Decodes one message, refusing keys other than "ready" and "result" and,
// inside the result, other than its four.
Result<maintenanceMessage> decodeMaintenanceMessage(std::string_view text);
// The compact message lines sent to the tool, keys in protocol order.
Result<std::string> pathsMessage(const std::vector<std::string>& paths);
Result<std::string> applyMessage(bool vacuum, const daemon::StorageReport& fresh);

// Splits a byte stream into consecutive JSON objects (white space between
// them is skipped), each at most kMaxMaintenanceMessage bytes.
class messageReader {
 public:
  explicit messageReader(int fd) : fd_(fd) {}
  // The next object's text; "EOF" when the stream ends before one starts,
  // "unexpected EOF" inside one.
  Result<std::string> next();

 private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  Error fill();
};

// The tool's standard error, collected by a thread of its own.
class stderrCollector {
 public:
  explicit stderrCollector(sys::UniqueFd fd);
  ~stderrCollector();
  stderrCollector(const stderrCollector&) = delete;
  stderrCollector& operator=(const stderrCollector&) = delete;
  // Call once the process has been reaped: reads what is left in the pipe
  // and returns what was kept.
  std::string finish();

 private:
  sys::UniqueFd fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string text_;
};

// One running maintenance process, from the ready answer until apply has
// waited for it or close has killed it. Destroying it closes it.
class maintenance {
 public:
  maintenance() = default;
  maintenance(const maintenance&) = delete;
  maintenance& operator=(const maintenance&) = delete;
  ~maintenance() { close(); }

  // Sends the go-ahead, reads the result and waits for the tool.
  Result<CleanupResult> apply(bool vacuum, const daemon::StorageReport& fresh);
  // Closes the tool's input and, unless it has been waited for, kills it and
  // waits for it.
  void close();
  // The context's error when it has ended; otherwise
  // "storage maintenance: <err>: <trimmed stderr>". Call after close.
  Error failure(const Error& err);
  // close, then failure.
  Error fail(const Error& err);

  Context ctx;
  std::unique_ptr<localdaemon::StartedCommand> process;
  sys::UniqueFd in;
  sys::UniqueFd out;
  std::unique_ptr<messageReader> reader;
  std::unique_ptr<stderrCollector> stderrText;
  bool waited = false;
};

// Starts "storage maintain <home>", sends the paths and waits for the tool
// to say it is ready.
Result<std::unique_ptr<maintenance>> startMaintenance(const Context& ctx, const Service& service,
                                                      const std::vector<std::string>& paths);

// Writes all of data to a pipe without raising SIGPIPE when the reader has
// gone (the write fails with EPIPE instead).
Error writePipe(int fd, std::string_view data);

}  // namespace detail
}  // namespace veltra::storage
