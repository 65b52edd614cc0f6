/*
 * Plans a storage cleanup, then carries it out after checking that nothing has changed since.
 * PlanCleanup normalises the options, loads a report, checks the request against it and, for a
 * file cleanup, records the identity of the listed files. ApplyCleanup either passes a session
 * deletion to the service or starts the storage tool as a child process. The child gets the paths,
 * answers that it is ready and waits while a fresh report and fresh file identities are compared
 * with the plan. The go-ahead is sent after those checks; an earlier return destroys the
 * maintenance object, which kills the child.
 */
#include "storage/cleanup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/json/codec.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"
#include "storage/detail/cleanup.hpp"
#include "storage/detail/ids.hpp"
#include "storage/detail/report.hpp"
#include "storage/service.hpp"

namespace veltra::storage {
namespace detail {
namespace {

bool deletesSessions(const CleanupOptions& o) { return !o.Sessions.empty(); }

// Same length and, position by position, the same path and size.
bool sameFiles(const std::vector<daemon::StorageFile>& a,
               const std::vector<daemon::StorageFile>& b) {
  // Passing both ends makes lists of unequal length compare false instead of reading past the
  // shorter one. The same files in another order count as a change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const daemon::StorageFile& x, const daemon::StorageFile& y) {
                      return x.Path == y.Path && x.Bytes == y.Bytes;
                    });
}

// Device and inode catch a file replaced by rename; size and time catch one rewritten in place.
// Two entries that are not regular files do not match, even when all else is equal.
bool sameIdentity(const fileIdentity& a, const fileIdentity& b) {
  return a.regular && b.regular && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeNanos == b.mtimeNanos;
}

// The files a plan removes, in the order the tool is told: old kernels,
// then old backups, each with the directory it must lie in.
struct removal {
  std::string path;
  // A view is enough because plannedRemovals fills it from string literals, which live as long as
  // the program. A view into a temporary string would dangle.
  std::string_view dir;
};
// The result is empty when only Vacuum is chosen; ApplyCleanup still starts the tool then, with an
// empty path list. With two old kernels, one old backup and both options set, it holds three
// entries, the backup last.
std::vector<removal> plannedRemovals(const CleanupOptions& o, const daemon::StorageReport& r) {
  std::vector<removal> out;
  if (o.OldKernels) {
    for (const auto& f : r.OldKernels) out.push_back({f.Path, "kernels"});
  }
  if (o.Backups) {
    for (const auto& f : r.OldBackups) out.push_back({f.Path, "backups"});
  }
  return out;
}

struct pathsRecord {
  std::vector<std::string> paths;
};
template <typename R = pathsRecord>
constexpr auto JsonFields(const pathsRecord*) {
  using namespace json;
  return Fields("storage.pathsMessage", Field(&R::paths, "paths", Required));
}

// apply keeps its default, as applyMessage sets just the other three from its arguments.
struct applyRecord {
  bool apply = true;
  bool vacuum = false;
  int64_t before = 0;
  int64_t free_pages = 0;
};
template <typename R = applyRecord>
constexpr auto JsonFields(const applyRecord*) {
  using namespace json;
  return Fields("storage.applyMessage", Field(&R::apply, "apply", Required),
                Field(&R::vacuum, "vacuum", Required), Field(&R::before, "before", Required),
                Field(&R::free_pages, "free_pages", Required));
}

// The members of an object that are not among allowed.
Error onlyKeys(json::Value v, std::initializer_list<std::string_view> allowed,
               std::string_view where) {
  // Anything but an object passes here; decodeMaintenanceMessage hands it on to json::DecodeValue,
  // which has to deal with the wrong type.
  if (!v.IsObject()) return {};
  for (const auto& member : v.Members()) {
    // Backs the key's view where one is needed, so it must live as long as key is used.
    std::string scratch;
    const std::string_view key = member.key.StringView(scratch);
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return Errorf("json: unknown field {}{}", Quote(key), where);
    }
  }
  return {};
}

}  // namespace

template <typename R = maintenanceMessage>
constexpr auto JsonFields(const maintenanceMessage*) {
  using namespace json;
  // Both members may be missing, so a decoded message says nothing yet about which kind it is.
  // startMaintenance insists on ready without a result, apply on a result without ready.
  return Fields("storage.maintenanceMessage", Field(&R::result, "result", AbsentOrNull),
                Field(&R::ready, "ready", MayBeAbsent));
}

// On success the options hold either sessions or file options, not both. The later steps rely on
// this: deletesSessions alone decides which way they go.
Result<CleanupOptions> normalizeCleanupOptions(const CleanupOptions& options) {
  CleanupOptions o = options;
  // Holds views into o.Sessions, which must not be changed while the set is in use.
  std::set<std::string_view> seen;
  for (const std::string& id : o.Sessions) {
    if (!isSessionIdentifier(id)) {
      return New("--session needs a full session ID; find it with veltra sessions");
    }
    if (!seen.insert(id).second) return Errorf("session {} was selected more than once", id);
  }
  if (o.All) {
    if (!o.Sessions.empty() || o.OldKernels || o.Backups || o.Vacuum) {
      return New(
          "--all cannot be combined with other cleanup options; use --all on its own or choose "
          "individual options");
    }
    // All stays true beside the three options it sets, so normalising the returned options a
    // second time would run into the refusal above.
    o.OldKernels = o.Backups = o.Vacuum = true;
  }
  const bool files = o.OldKernels || o.Backups || o.Vacuum;
  if (o.Sessions.empty() && !files) {
    return New("choose what to clean up: --all, --session, --old-kernels, --backups or --vacuum");
  }
  if (!o.Sessions.empty() && files) {
    return New(
        "delete sessions and clean up local files in separate commands; session deletion needs "
        "Veltra running, file cleanup needs it stopped");
  }
  return o;
}

Result<daemon::StorageReport> loadCleanupPreview(const Context& ctx, const Service& service,
                                                 const CleanupOptions& options) {
  if (!deletesSessions(options)) return service.OfflineReport(ctx);
  std::optional<daemon::StorageReport> report;
  // An unset callback and one that yields no report end in the same message, while an error from
  // the callback is passed on as it is.
  if (service.OnlineReport) {
    VELTRA_ASSIGN_OR_RETURN(report, service.OnlineReport(ctx));
  }
  if (!report) return New("session deletion needs a running daemon; start Veltra, then try again");
  return *std::move(report);
}

Error validateCleanupPlan(const Service& service, const CleanupOptions& options,
                          const daemon::StorageReport& preview) {
  if (deletesSessions(options)) {
    for (const std::string& id : options.Sessions) {
      const bool known = std::any_of(preview.DB.Sessions.begin(), preview.DB.Sessions.end(),
                                     [&](const daemon::StorageSession& s) { return s.ID == id; });
      if (!known)
        return Errorf("no session has the ID {}; use the full ID from veltra sessions", id);
    }
    return {};
  }
  // A zero database size stands for a missing database. Just the kernel files are judged by it, so
  // a cleanup of backups alone goes on; --all is refused as a whole because it includes them.
  if (options.OldKernels && preview.Database == 0) {
    return New(
        "cannot identify unused Python state files without the SQLite database; no files have "
        "been removed");
  }
  // Old kernel files count among the file cleanups that need the daemon
  // stopped: a running daemon may be about to resume one of them.
  if (!service.Running) return {};
  // A failed check refuses the cleanup too, rather than taking the daemon to be stopped.
  auto [running, err] = service.Running();
  if (err) return err;
  if (running) {
    return New(
        "cleanup needs Veltra stopped; no files have been removed; when its work has finished, "
        "run veltra daemon --stop, then try again");
  }
  return {};
}

Result<fileIdentity> readFileIdentity(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, so a symbolic link to a regular file comes back with regular
  // false and is refused later.
  if (::lstat(path.c_str(), &st) != 0) {
    // errno is saved first, since building the error could overwrite it.
    const int e = errno;
    return sys::ErrnoError(e, "lstat", path);
  }
  fileIdentity id;
  id.regular = S_ISREG(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  // The seconds are widened before multiplying so that the product is computed in 64 bits: 2 s and
  // 5 ns give 2,000,000,005.
  id.mtimeNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

Result<std::map<std::string, fileIdentity>> snapshotCleanupFiles(
    const Context& ctx, const daemon::StorageReport& preview) {
  std::map<std::string, fileIdentity> out;
  // Both lists are recorded whichever options are set. A file that has gone since the report was
  // made fails the whole plan.
  for (const auto* list : {&preview.OldKernels, &preview.OldBackups}) {
    for (const daemon::StorageFile& f : *list) {
      VELTRA_RETURN_IF_ERROR(ctx.Err());
      VELTRA_ASSIGN_OR_RETURN(fileIdentity id, readFileIdentity(f.Path));
      out[f.Path] = id;
    }
  }
  return out;
}

Error checkRemovablePath(const std::string& home, std::string_view dirName,
                         const std::string& path) {
  const std::string dir = sys::CleanPath(home + "/" + std::string(dirName));
  const std::string refusal = fmt::format(
      "refusing to remove {}: cleanup only removes regular files directly in {}; no files have "
      "been removed",
      path, dir);
  // With home /h and kernels, /h/kernels/a passes this line. /h/kernels/sub/a fails for its
  // directory, and /h/kernels/../a because its clean form is /h/a.
  if (sys::CleanPath(path) != path || sys::DirName(path) != dir) return New(refusal);
  // The check above ensures that path is dir, a slash and a name, so the extra one skips the
  // slash: /h/kernels has 10 characters and the name starts at index 11.
  const std::string_view name = std::string_view(path).substr(dir.size() + 1);
  // And named as the report selects them, so that no other file is ever
  // handed over, whatever a plan holds.
  const bool named = dirName == "kernels"   ? !kernelSession(name).empty()
                     : dirName == "backups" ? migrationBackup(name)
                                            : false;
  if (!named) return New(refusal);
  // The directory must be the home's own, not a link to somewhere else.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return New(refusal);
  // A file that no longer exists comes back as the lstat error, not as the refusal text.
  VELTRA_ASSIGN_OR_RETURN(fileIdentity id, readFileIdentity(path));
  if (!id.regular) return New(refusal);
  return {};
}

Result<maintenanceMessage> decodeMaintenanceMessage(std::string_view text) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(text));
  const json::Value root = doc.Root();
  VELTRA_RETURN_IF_ERROR(onlyKeys(root, {"ready", "result"}, ""));
  if (root.IsObject()) {
    if (auto result = root.Find("result")) {
      VELTRA_RETURN_IF_ERROR(
          onlyKeys(*result, {"VacuumSkipped", "Vacuumed", "Before", "After"}, " in result"));
    }
  }
  maintenanceMessage msg;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(root, msg));
  return msg;
}

Result<std::string> pathsMessage(const std::vector<std::string>& paths) {
  VELTRA_ASSIGN_OR_RETURN(std::string text, json::Encode(pathsRecord{paths}));
  return text + "\n";
}

Result<std::string> applyMessage(bool vacuum, const daemon::StorageReport& fresh) {
  applyRecord r;
  r.vacuum = vacuum;
  r.before = fresh.Database;
  r.free_pages = fresh.DB.FreePages;
  VELTRA_ASSIGN_OR_RETURN(std::string text, json::Encode(r));
  return text + "\n";
}

Error writePipe(int fd, std::string_view data) {
  // Block SIGPIPE for this thread while writing; a signal the write raised
  // stays pending and is taken back before the mask is restored.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // The mask must stay in place until the signal has been taken back. Under the default action, a
  // SIGPIPE delivered earlier would end the whole process.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  // A SIGPIPE that was pending before the write belongs to someone else. It is left pending,
  // because standard signals do not queue and the two could not be told apart.
  const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  Error err = sys::WriteAll(fd, data.data(), data.size());
  if (err && !alreadyPending) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      // The zero timeout takes the pending signal without waiting; the loop repeats the call if
      // another signal interrupts it.
      while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

Error messageReader::fill() {
  if (eof_) return {};
  // With a full message's worth unread, nothing is read and nothing changes. A caller that loops
  // must therefore test the limit itself, as next does, or it would spin.
  if (buf_.size() - pos_ >= kMaxMaintenanceMessage) return {};
  // Dropping the consumed bytes keeps the buffer from growing over many messages, but it moves the
  // unread ones, so indexes into buf_ do not survive a call.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      return sys::ErrnoError(e, "read maintenance output");
    }
    // End of input is not an error here: next decides whether it fell between messages or inside
    // one.
    if (n == 0) eof_ = true;
    buf_.append(chunk, static_cast<size_t>(n));
    return {};
  }
}

Result<std::string> messageReader::next() {
  // Skip white space before the value.
  for (;;) {
    while (pos_ < buf_.size() &&
           (buf_[pos_] == ' ' || buf_[pos_] == '\n' || buf_[pos_] == '\r' || buf_[pos_] == '\t')) {
      ++pos_;
    }
    if (pos_ < buf_.size()) break;
    if (eof_) return New("EOF");
    VELTRA_RETURN_IF_ERROR(fill());
  }
  if (buf_[pos_] != '{') {
    return Errorf("invalid character {} looking for the beginning of a message",
                  Quote(std::string_view(&buf_[pos_], 1)));
  }
  // Find the end of the object: depth over braces and brackets outside
  // strings. The parser checks the rest.
  size_t i = pos_;
  // One counter serves both kinds of bracket, so a mismatched {] also ends the scan and is left to
  // the parser. In {"a":"}"} the first closing brace lies inside a string and is skipped; the
  // second brings depth to 0.
  int depth = 0;
  // This state lives outside the loop so that a string or escape split across two reads is carried
  // on correctly.
  bool inString = false, escaped = false;
  for (;;) {
    for (; i < buf_.size(); ++i) {
      const char c = buf_[i];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          std::string text = buf_.substr(pos_, i + 1 - pos_);
          // Bytes after the object stay in the buffer for the next call.
          pos_ = i + 1;
          return text;
        }
      }
    }
    // This test must come before fill, which reads nothing once this much is waiting; without it
    // the loop would not end.
    if (i - pos_ >= kMaxMaintenanceMessage) {
      return New("maintenance message exceeds 1 MiB");
    }
    if (eof_) return New("unexpected EOF");
    // fill may move the unread bytes to the front, so the scan position is kept relative to pos_.
    // With pos_ 100 and i 4096 the offset is 3996, and scanning resumes at 3996 once pos_ is 0.
    const size_t offset = i - pos_;
    VELTRA_RETURN_IF_ERROR(fill());
    i = pos_ + offset;
  }
}

stderrCollector::stderrCollector(sys::UniqueFd fd) : fd_(std::move(fd)) {
  // The thread starts in the body because stop_, mu_ and text_ are declared after thread_; started
  // from the initialiser list, it could use them before they exist.
  thread_ = std::thread([this] {
    char chunk[4096];
    // Once the tool has been reaped only what is already in the pipe is
    // read: a process it left behind may hold the pipe open for ever.
    int drains = 64;
    for (;;) {
      const bool stopping = stop_.load();
      // Bounds the final drain to 64 turns of at most 4096 bytes, 256 KiB in all, even if a
      // leftover process keeps writing.
      if (stopping && drains-- == 0) return;
      pollfd p{fd_.get(), POLLIN, 0};
      // The 50 ms limit is how long a stop request can go unnoticed on a quiet pipe. When
      // stopping, a zero timeout returns at once if the pipe is empty.
      const int ready = ::poll(&p, 1, stopping ? 0 : 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      if (ready == 0) {
        if (stopping) return;
        continue;
      }
      const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      // The inner min keeps the unsigned subtraction from wrapping. With 65,000 bytes kept of
      // 65,536, a 4096-byte chunk adds 536; after that room is 0.
      const size_t room = kMaxMaintenanceStderr - std::min(text_.size(), kMaxMaintenanceStderr);
      text_.append(chunk, std::min(room, static_cast<size_t>(n)));
    }
  });
}

stderrCollector::~stderrCollector() { finish(); }

// May be called again: the second call finds nothing to join and returns the same text. The
// destructor relies on this after failure has already called it.
std::string stderrCollector::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

void maintenance::close() {
  in.reset();
  // Once the process has been reaped its pid may belong to another one, so waited must guard the
  // kill. It also makes a repeated close harmless.
  if (process && !waited) {
    ::kill(process->Pid(), SIGKILL);
    IgnoreError(process->Wait());
    waited = true;
  }
}

Error maintenance::failure(const Error& err) {
  // Cancellation often surfaces as a broken pipe or an early end of output, so the context's error
  // goes first to show the real cause.
  if (Error e = ctx.Err()) return e;
  const std::string text = stderrText ? stderrText->finish() : std::string();
  return WrapMessage(
      err, fmt::format("storage maintenance: {}: {}", err.Message(), std::string(TrimSpace(text))));
}

Error maintenance::fail(const Error& err) {
  // The order matters: failure takes a last, bounded look at standard error, so the tool must have
  // ended by then for its final words to be in the pipe.
  close();
  return failure(err);
}

Result<CleanupResult> maintenance::apply(bool vacuum, const daemon::StorageReport& fresh) {
  if (Error e = ctx.Err()) {
    close();
    return e;
  }
  VELTRA_ASSIGN_OR_RETURN(std::string line, applyMessage(vacuum, fresh));
  // Once this line is sent the tool may start removing files, so an error from here on does not
  // show that nothing was removed.
  if (Error e = writePipe(in.get(), line)) return fail(e);
  Result<std::string> text = reader->next();
  if (!text.ok()) return fail(text.error());
  Result<maintenanceMessage> msg = decodeMaintenanceMessage(*text);
  if (!msg.ok()) return fail(msg.error());
  if (msg->ready || !msg->result) return fail(New("invalid maintenance result"));
  // Closing the input before waiting lets a tool that reads on for more see the end instead of
  // holding up Wait.
  in.reset();
  Error waitErr = process->Wait();
  // Set before any of the returns below, so that the destructor does not signal a process that has
  // already been reaped.
  waited = true;
  if (Error e = ctx.Err()) return e;
  // An error from Wait discards the result, even though it decoded well. The tool is already
  // reaped, so failure is called without close.
  if (waitErr) return failure(waitErr);
  return *msg->result;
}

Result<std::unique_ptr<maintenance>> startMaintenance(const Context& ctx, const Service& service,
                                                      const std::vector<std::string>& paths) {
  VELTRA_ASSIGN_OR_RETURN(localdaemon::Command cmd,
                          service.command(ctx, {"storage", "maintain", service.Home}));
  VELTRA_ASSIGN_OR_RETURN(sys::Pipe inPipe, sys::MakePipe());
  VELTRA_ASSIGN_OR_RETURN(sys::Pipe outPipe, sys::MakePipe());
  VELTRA_ASSIGN_OR_RETURN(sys::Pipe errPipe, sys::MakePipe());
  // The command gets bare descriptor numbers, so the pipe objects must keep these ends open until
  // Start has returned.
  cmd.Stdin = sys::Stdio::Fd(inPipe.read.get());
  cmd.Stdout = sys::Stdio::Fd(outPipe.write.get());
  cmd.Stderr = sys::Stdio::Fd(errPipe.write.get());

  auto m = std::make_unique<maintenance>();
  m->ctx = ctx;
  VELTRA_ASSIGN_OR_RETURN(m->process, localdaemon::Start(cmd));
  // Only the child keeps the ends it uses, so that its exit ends our reads.
  inPipe.read.reset();
  outPipe.write.reset();
  errPipe.write.reset();
  m->in = std::move(inPipe.write);
  m->out = std::move(outPipe.read);
  // The reader borrows the descriptor; m->out stays its owner and must remain open while messages
  // are read.
  m->reader = std::make_unique<messageReader>(m->out.get());
  // Collecting starts before the first message goes out. Otherwise a tool blocked on a full error
  // pipe could not answer, and next would wait for it.
  m->stderrText = std::make_unique<stderrCollector>(std::move(errPipe.read));

  VELTRA_ASSIGN_OR_RETURN(std::string line, pathsMessage(paths));
  if (Error e = writePipe(m->in.get(), line)) return m->fail(e);
  Result<std::string> text = m->reader->next();
  if (!text.ok()) return m->fail(text.error());
  Result<maintenanceMessage> msg = decodeMaintenanceMessage(*text);
  if (!msg.ok()) return m->fail(msg.error());
  if (!msg->ready || msg->result) return m->fail(New("invalid maintenance readiness"));
  return m;
}

}  // namespace detail

Result<CleanupPlan> Service::PlanCleanup(const Context& ctx, const CleanupOptions& options) const {
  VELTRA_ASSIGN_OR_RETURN(CleanupOptions normalized, detail::normalizeCleanupOptions(options));
  VELTRA_ASSIGN_OR_RETURN(daemon::StorageReport preview,
                          detail::loadCleanupPreview(ctx, *this, normalized));
  VELTRA_RETURN_IF_ERROR(detail::validateCleanupPlan(*this, normalized, preview));
  CleanupPlan plan;
  // Session deletions skip the snapshot, since no file is compared for them.
  if (!detail::deletesSessions(normalized)) {
    VELTRA_ASSIGN_OR_RETURN(plan.snapshot_, detail::snapshotCleanupFiles(ctx, preview));
  }
  plan.options_ = std::move(normalized);
  plan.home_ = Home;
  plan.preview_ = std::move(preview);
  // Set for session deletions as well: it marks a plan built here, not one with entries in
  // snapshot_. A default-constructed plan fails the first check of ApplyCleanup.
  plan.hasSnapshot_ = true;
  return plan;
}

Result<CleanupResult> Service::ApplyCleanup(const Context& ctx, const CleanupPlan& plan) const {
  if (!plan.hasSnapshot_ || plan.home_ != Home) {
    return New("cleanup plan does not belong to this storage directory");
  }
  const CleanupOptions& options = plan.options_;
  if (detail::deletesSessions(options)) {
    if (!DeleteSessions)
      return New("session deletion needs a running daemon; start Veltra, then try again");
    VELTRA_RETURN_IF_ERROR(DeleteSessions(ctx, options.Sessions));
    // The session path has no sizes to report, so success is a result with all its defaults.
    return CleanupResult{};
  }
  if (Running) {
    // Asked again because the plan's own check may be long out of date by the time it is applied.
    auto [running, err] = Running();
    if (err) return err;
    if (running) {
      return New(
          "daemon started while you were confirming cleanup; no files have been removed; stop "
          "Veltra and try again");
    }
  }
  const std::vector<detail::removal> removals = detail::plannedRemovals(options, plan.preview_);
  std::vector<std::string> paths;
  for (const detail::removal& r : removals) {
    // Only files directly in the home's own kernels and backups directories
    // are ever handed to the tool.
    VELTRA_RETURN_IF_ERROR(detail::checkRemovablePath(Home, r.dir, r.path));
    paths.push_back(r.path);
  }

  // From here each early return drops m and so ends the child before it has had its go-ahead. The
  // comparisons below must stay between this call and apply.
  VELTRA_ASSIGN_OR_RETURN(std::unique_ptr<detail::maintenance> m,
                          detail::startMaintenance(ctx, *this, paths));
  Result<daemon::StorageReport> fresh = offlineReport(ctx, true);
  if (!fresh.ok()) {
    m->close();
    if (Error e = ctx.Err()) return e;
    return fresh.error();
  }
  const daemon::StorageReport& now = *fresh;
  const daemon::StorageReport& preview = plan.preview_;
  if (options.OldKernels) {
    if (now.Database == 0) {
      return New(
          "database disappeared after the preview; no Python state files have been removed; "
          "restore the database and retry cleanup");
    }
    // A list is compared only if its option is set, so new backups do not stop a cleanup of kernel
    // files alone.
    if (!detail::sameFiles(now.OldKernels, preview.OldKernels)) {
      return New(
          "unused Python state files changed after the preview; no files have been removed; run "
          "cleanup again to review the new list");
    }
  }
  if (options.Backups && !detail::sameFiles(now.OldBackups, preview.OldBackups)) {
    return New(
        "backups changed after the preview; no backups have been removed; run cleanup again to "
        "review the new list");
  }
  for (const detail::removal& r : removals) {
    VELTRA_RETURN_IF_ERROR(ctx.Err());
    // The lists compare just path and size. A file replaced by another of the same size passes
    // there and is caught here by its inode.
    VELTRA_ASSIGN_OR_RETURN(detail::fileIdentity id, detail::readFileIdentity(r.path));
    auto snap = plan.snapshot_.find(r.path);
    if (snap == plan.snapshot_.end() || !detail::sameIdentity(snap->second, id)) {
      return Errorf("file changed after the preview; cleanup stopped: {}", r.path);
    }
    // The identity covers the file but not its directory, which could have become a link since the
    // first check, so the path is tested once more.
    VELTRA_RETURN_IF_ERROR(detail::checkRemovablePath(Home, r.dir, r.path));
  }
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  // Passes the fresh report, not the preview, so the size and free pages sent to the tool are the
  // current ones.
  return m->apply(options.Vacuum, now);
}

}  // namespace veltra::storage
