#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include "platform/json/codec.hpp"
#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"
#include "storage/detail/ids.hpp"
#include "storage/detail/report.hpp"
#include "storage/service.hpp"

namespace veltra::storage {
namespace detail {
namespace {

// Old kernel files and old backups are those last modified before this.
constexpr auto kCleanupAge = std::chrono::seconds(2592000);  // 30 days

Error notAFile(const std::string& path) {
  return Errorf("expected a file, but found a different kind of entry: {}", path);
}

// Entry names of a directory in byte order, as a listing sorted by file
// name gives them. noFollow refuses a directory reached through a link.
Result<std::vector<std::string>> readDirNames(const std::string& dir, bool noFollow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  const int fd = ::open(dir.c_str(), flags);
  if (fd < 0) {
    const int e = errno;
    return sys::ErrnoError(e, "open", dir);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), &::closedir);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return sys::ErrnoError(e, "fdopendir", dir);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (entry == nullptr) {
      if (errno != 0) {
        const int e = errno;
        return sys::ErrnoError(e, "readdirent", dir);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// lstat; found false for a missing entry.
Error lookAt(const std::string& path, struct stat& info, bool& found) {
  found = false;
  if (::lstat(path.c_str(), &info) != 0) {
    const int e = errno;
    if (e == ENOENT) return {};
    return sys::ErrnoError(e, "lstat", path);
  }
  found = true;
  return {};
}

// An entry that was just listed: its own metadata, links not followed.
Error entryInfo(const std::string& path, struct stat& info) {
  if (::lstat(path.c_str(), &info) == 0) return {};
  const int e = errno;
  return sys::ErrnoError(e, "lstat", path);
}

int64_t mtimeNanos(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Removes dir's contents through descriptors opened without following links,
// so that a link the tool left in its room is removed, never followed.
void removeContents(int dirFd) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(dirFd), &::closedir);
  if (!d) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int fd = ::dirfd(d.get());
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) removeContents(sub);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

// Removes the temporary directory when a tool run ends, however it ends.
class tempDirGuard {
 public:
  explicit tempDirGuard(std::string path) : path_(std::move(path)) {}
  tempDirGuard(const tempDirGuard&) = delete;
  tempDirGuard& operator=(const tempDirGuard&) = delete;
  ~tempDirGuard() { removeTree(path_); }

 private:
  std::string path_;
};

// One stream of the tool: keeps up to limit bytes and drops the rest,
// reading on so that the tool never blocks on a full pipe.
struct boundedStream {
  sys::UniqueFd fd;
  size_t limit = 0;
  std::string data;
  bool overflow = false;

  // Reads what is there; false once the stream has ended (or failed).
  bool drain() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        fd.reset();
        return false;
      }
      const size_t room = limit - std::min(data.size(), limit);
      const size_t take = std::min(room, static_cast<size_t>(n));
      data.append(chunk, take);
      if (take < static_cast<size_t>(n)) overflow = true;
    }
  }
};

Error setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int e = errno;
    return sys::ErrnoError(e, "fcntl");
  }
  return {};
}

struct toolRun {
  std::string out;
  bool outOverflow = false;
  std::string errors;
  Error err;  // start failure or the exit's ExitError
};

// Starts cmd with both output streams on pipes, reads them until they end or
// the context ends (the command's context kills the process then), and
// waits for the process.
toolRun runCollecting(const Context& ctx, localdaemon::Command cmd) {
  toolRun run;
  auto outPipe = sys::MakePipe();
  if (!outPipe.ok()) {
    run.err = outPipe.error();
    return run;
  }
  auto errPipe = sys::MakePipe();
  if (!errPipe.ok()) {
    run.err = errPipe.error();
    return run;
  }
  auto wake = sys::MakePipe();
  if (!wake.ok()) {
    run.err = wake.error();
    return run;
  }
  cmd.Stdout = sys::Stdio::Fd(outPipe.value().write.get());
  cmd.Stderr = sys::Stdio::Fd(errPipe.value().write.get());
  auto started = localdaemon::Start(cmd);
  outPipe.value().write.reset();
  errPipe.value().write.reset();
  if (!started.ok()) {
    run.err = started.error();
    return run;
  }
  boundedStream out;
  out.fd = std::move(outPipe.value().read);
  out.limit = kMaxToolOutput;
  boundedStream errors;
  errors.fd = std::move(errPipe.value().read);
  errors.limit = kMaxToolErrors;
  // poll says when to read; should this fail, a read only blocks a little.
  IgnoreError(setNonBlocking(out.fd.get()));
  IgnoreError(setNonBlocking(errors.fd.get()));
  IgnoreError(setNonBlocking(wake.value().read.get()));
  const int wakeWrite = wake.value().write.get();
  DoneRegistration onDone = ctx.OnDone([wakeWrite] {
    const char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);
  });
  // Something the tool started may keep the pipes open after it was killed,
  // so a cancelled context ends the reading rather than the pipes' end.
  while ((out.fd || errors.fd) && !ctx.Done()) {
    pollfd fds[3];
    nfds_t n = 0;
    int outAt = -1;
    int errAt = -1;
    if (out.fd) {
      outAt = static_cast<int>(n);
      fds[n++] = {out.fd.get(), POLLIN, 0};
    }
    if (errors.fd) {
      errAt = static_cast<int>(n);
      fds[n++] = {errors.fd.get(), POLLIN, 0};
    }
    fds[n++] = {wake.value().read.get(), POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (outAt >= 0 && fds[outAt].revents != 0) out.drain();
    if (errAt >= 0 && fds[errAt].revents != 0) errors.drain();
  }
  onDone.Release();
  run.err = started.value()->Wait();
  run.out = std::move(out.data);
  run.outOverflow = out.overflow;
  run.errors = std::move(errors.data);
  return run;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace

void removeTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) removeContents(fd);
  ::rmdir(path.c_str());
}

bool migrationBackup(std::string_view name) {
  return (startsWith(name, "veltra-before-breaking-") ||
          startsWith(name, "veltra-before-image-store-")) &&
         name.ends_with(".sqlite");
}

std::string_view kernelSession(std::string_view name) {
  constexpr std::string_view suffix = ".state";
  if (!name.ends_with(suffix)) return {};
  const std::string_view id = name.substr(0, name.size() - suffix.size());
  return isSessionIdentifier(id) ? id : std::string_view{};
}

Result<int64_t> regularSize(const std::string& path) {
  struct stat info {};
  bool found = false;
  VELTRA_RETURN_IF_ERROR(lookAt(path, info, found));
  if (!found) return int64_t{0};
  if (!S_ISREG(info.st_mode)) return notAFile(path);
  return static_cast<int64_t>(info.st_size);
}

Result<daemon::StorageDatabase> sqliteStorage(const Service& service, const Context& ctx,
                                              const std::string& database, bool owned) {
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  auto room = sys::MakeTempDir("veltra-storage-");
  if (!room.ok()) return Wrap(room.error(), "create private offline storage snapshot");
  const tempDirGuard guard(room.value());
  VELTRA_ASSIGN_OR_RETURN(localdaemon::Command cmd,
                          service.command(ctx, {"storage", owned ? "inspect-owned" : "inspect",
                                                database, room.value()}));
  const toolRun run = runCollecting(ctx, std::move(cmd));
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  if (run.err) {
    return WrapMessage(run.err, fmt::format("read disk usage from the database: {}: {}",
                                            run.err.Message(), TrimSpace(run.errors)));
  }
  if (run.outOverflow) {
    return Errorf("decode the database disk usage report: the storage tool wrote more than {} MiB",
                  kMaxToolOutput >> 20);
  }
  // The tool's answer must carry all four members; members it adds are
  // ignored.
  daemon::StorageDatabase db;
  if (Error err = json::Decode(run.out, db)) {
    return Wrap(err, "decode the database disk usage report");
  }
  return db;
}

Error inspectDatabase(const Service& service, const Context& ctx, const std::string& database,
                      bool owned, daemon::StorageReport& report) {
  struct stat info {};
  bool found = false;
  VELTRA_RETURN_IF_ERROR(lookAt(database, info, found));
  if (found) {
    if (!S_ISREG(info.st_mode)) return notAFile(database);
    report.Database = static_cast<int64_t>(info.st_size);
  }
  for (const std::string_view suffix : {"-wal", "-shm"}) {
    VELTRA_ASSIGN_OR_RETURN(int64_t size, regularSize(database + std::string(suffix)));
    report.WAL += size;
  }
  if (found) {
    VELTRA_ASSIGN_OR_RETURN(report.DB, sqliteStorage(service, ctx, database, owned));
  }
  return {};
}

Result<storageSelection> storageFiles(const Context& ctx, const std::string& dir,
                                      const selectionRule& rule) {
  storageSelection result;
  struct stat info {};
  bool found = false;
  VELTRA_RETURN_IF_ERROR(lookAt(dir, info, found));
  if (!found) return result;
  if (!S_ISDIR(info.st_mode)) return Errorf("expected a directory for storage: {}", dir);
  VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> names, readDirNames(dir, true));
  for (const std::string& name : names) {
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    const std::string path = sys::JoinPath({dir, name});
    struct stat entry {};
    VELTRA_RETURN_IF_ERROR(entryInfo(path, entry));
    if (!S_ISREG(entry.st_mode)) continue;
    result.total += static_cast<int64_t>(entry.st_size);
    if (rule(name, entry)) {
      result.selected.push_back({path, static_cast<int64_t>(entry.st_size)});
    }
  }
  return result;
}

Result<int64_t> shellOutput(const Context& ctx, const std::string& dir) {
  struct stat info {};
  bool found = false;
  VELTRA_RETURN_IF_ERROR(lookAt(dir, info, found));
  // A link in the home directory counts nothing, wherever it points.
  if (!found || S_ISLNK(info.st_mode)) return int64_t{0};
  VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> names, readDirNames(dir, true));
  std::set<std::pair<dev_t, ino_t>> counted;
  int64_t total = 0;
  for (const std::string& name : names) {
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    const std::string sub = sys::JoinPath({dir, name});
    struct stat entry {};
    VELTRA_RETURN_IF_ERROR(entryInfo(sub, entry));
    if (!S_ISDIR(entry.st_mode)) continue;
    VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> files, readDirNames(sub, true));
    for (const std::string& file : files) {
      VELTRA_RETURN_IF_ERROR(ctx.Err());
      const std::string path = sys::JoinPath({sub, file});
      struct stat fileInfo {};
      VELTRA_RETURN_IF_ERROR(entryInfo(path, fileInfo));
      if (!S_ISREG(fileInfo.st_mode)) continue;
      if (counted.insert({fileInfo.st_dev, fileInfo.st_ino}).second) {
        total += static_cast<int64_t>(fileInfo.st_size);
      }
    }
  }
  return total;
}

Result<int64_t> otherHomeBytes(const Context& ctx, const std::string& home) {
  // The home itself may be a link (the caller has checked it is a
  // directory); only entries below it are looked at without following.
  VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> names, readDirNames(home, false));
  int64_t total = 0;
  for (const std::string& name : names) {
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    if (name == "backups" || name == "kernels" || name == "veltra.sqlite" ||
        name == "veltra.sqlite-shm" || name == "veltra.sqlite-wal") {
      continue;
    }
    const std::string path = sys::JoinPath({home, name});
    struct stat entry {};
    VELTRA_RETURN_IF_ERROR(entryInfo(path, entry));
    if (S_ISREG(entry.st_mode)) total += static_cast<int64_t>(entry.st_size);
  }
  return total;
}

}  // namespace detail

Result<daemon::StorageReport> Service::OfflineReport(const Context& ctx) const {
  return offlineReport(ctx, false);
}

Result<daemon::StorageReport> Service::offlineReport(const Context& ctx, bool owned) const {
  using namespace detail;
  const auto now = Now ? Now() : std::chrono::system_clock::now();
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  daemon::StorageReport report;

  // The home itself is followed when it is a link (a home kept on another
  // disk is commonly linked into place); nothing below it is.
  struct stat info {};
  if (::stat(Home.c_str(), &info) != 0) {
    const int e = errno;
    if (e == ENOENT) return report;
    return sys::ErrnoError(e, "stat", Home);
  }
  if (!S_ISDIR(info.st_mode)) return Errorf("VELTRA_HOME must be a directory: {}", Home);

  VELTRA_RETURN_IF_ERROR(
      inspectDatabase(*this, ctx, sys::JoinPath({Home, "veltra.sqlite"}), owned, report));

  std::set<std::string_view> known;
  for (const daemon::StorageSession& session : report.DB.Sessions) known.insert(session.ID);
  const int64_t limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - kCleanupAge).time_since_epoch())
          .count();

  // Only files named after a session identifier are kernel state, so that
  // no other file a user keeps there is ever offered for removal.
  VELTRA_ASSIGN_OR_RETURN(storageSelection kernels,
                          storageFiles(ctx, sys::JoinPath({Home, "kernels"}),
                                       [&](std::string_view name, const struct stat& entry) {
                                         const std::string_view id = kernelSession(name);
                                         return !id.empty() && !known.contains(id) &&
                                                mtimeNanos(entry) < limit;
                                       }));
  report.Kernels = kernels.total;
  report.OldKernels = std::move(kernels.selected);

  VELTRA_ASSIGN_OR_RETURN(storageSelection backups,
                          storageFiles(ctx, sys::JoinPath({Home, "backups"}),
                                       [&](std::string_view name, const struct stat& entry) {
                                         if (!migrationBackup(name)) return false;
                                         if (mtimeNanos(entry) < limit) return true;
                                         report.RecentBackups +=
                                             static_cast<int64_t>(entry.st_size);
                                         ++report.RecentBackupCount;
                                         return false;
                                       }));
  report.Backups = backups.total;
  report.OldBackups = std::move(backups.selected);

  VELTRA_ASSIGN_OR_RETURN(report.ShellOutput,
                          shellOutput(ctx, sys::JoinPath({Home, "shell-output"})));
  VELTRA_ASSIGN_OR_RETURN(report.Other, otherHomeBytes(ctx, Home));
  return report;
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
