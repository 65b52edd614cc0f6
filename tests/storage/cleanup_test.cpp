// The cleanup plan and its guards, driven through the stand-in storage tool
// (its inspect and maintain modes) in a temporary home.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/process.hpp"
#include "storage/detail/cleanup.hpp"
#include "storage/service.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs cleanup of a storage home as a plan followed by an apply, with a real child process acting
// as the storage tool. The fixture rebuilds a small home and hands out a Service whose callbacks
// steer that process through environment variables; the process writes a log, and the cases read
// the modes run and the messages received back from it. Faults, hooks and counters live in the
// fixture and are read when a callback runs, so a case must set them before the call they are to
// affect. The tests outside the fixture call the detail helpers directly, for options, removable
// paths, pipe writes and message decoding.
constexpr const char* kKnown = "0123456789abcdef0123456789abcdef";
// Absent from the sessions in inspect_, which is what makes a kernel state file with this name an
// unused one.
constexpr const char* kOrphan = "fedcba9876543210fedcba9876543210";
// The 7 that opens the third group marks the version; the "v4 id" case below has the same ID with
// a 4 there and is refused.
constexpr const char* kOrphanV7 = "01890a5d-ac96-774b-bcce-b302099a8057";
constexpr int64_t kDay = 24 * 3600;

// Truncates in place, so an existing file keeps its inode and a link at path is written through. A
// case that needs a new inode has to write elsewhere and rename.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Asks about the name itself: a link counts as existing whatever its target, so a check after a
// link has replaced a file still holds.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, which keeps it apart from an empty one.
int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Sets the modification time of path itself (not a link's target) to
// seconds before now.
void age(const std::string& path, int64_t seconds) {
  testsupport::SetFileTime(path, std::chrono::system_clock::now() - std::chrono::seconds(seconds));
}

// A missing file gives an empty list, so an empty result for the log shows that no tool run was
// recorded.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The Services made here hold lambdas that capture this, so they must not outlive the fixture. The
// log sits beside the home and not in it, which keeps it out of the directories being cleaned.
class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override { populate(); }

  // The home's files, made again from scratch over whatever a case left.
  void populate() {
    for (const std::string& dir : {home_, home_ + "/kernels", home_ + "/backups"}) {
      // EEXIST is accepted because populate runs again for each row of a table in one of the
      // tests.
      ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) << dir;
    }
    // Unlinking comes before writing because a case may have left a link at orphan_; writing
    // straight away would then overwrite the link's target outside the home.
    for (const std::string& f : {db_, orphan_, knownKernel_, oldBackup_}) ::unlink(f.c_str());
    // These 8192 bytes are the "before" size in the go-ahead message, and a vacuum by the tool
    // leaves half of them, 4096.
    writeFile(db_, std::string(8192, 'd'));
    writeFile(orphan_, "orphan kernel");
    // Old enough to be listed in the preview; cases that touch the file keep it at least this old,
    // so that only the change itself can stop the cleanup.
    age(orphan_, 31 * kDay);
    writeFile(knownKernel_, "known kernel");
    // Older than the orphan and still kept, because its ID is among the sessions in inspect_. Age
    // alone does not make a kernel file removable.
    age(knownKernel_, 90 * kDay);
    writeFile(oldBackup_, "old backup");
    age(oldBackup_, 40 * kDay);
  }

  // Each call gives a new Service, but all of them share the fixture's counters, fault and hook.
  Service service() {
    Service s;
    s.Home = home_;
    s.Now = [] { return std::chrono::system_clock::now(); };
    // The call is counted before it is compared. With runningAfter_ at 1 the first call gives 1 >
    // 1, stopped, and the second 2 > 1, running; with 0 the first call already reports a daemon.
    s.Running = [this]() -> std::pair<bool, Error> {
      ++runningCalls_;
      return {runningAfter_ >= 0 && runningCalls_ > runningAfter_, {}};
    };
    s.Command = [this](const Context& ctx,
                       const std::vector<std::string>& args) -> Result<localdaemon::Command> {
      // The hook runs before the command is built, so what it does, such as cancelling the
      // context, happens before this tool process can start.
      if (onCommand_) onCommand_(args);
      localdaemon::Command cmd;
      cmd.Path = VELTRA_STORAGE_TOOL_PATH;
      // The program's own path goes first as argv[0]. The hook sees args without it, which is why
      // the mode is at index 1 there.
      cmd.Args = {cmd.Path};
      cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
      cmd.Env = sys::Environment::Current();
      cmd.Env.Set("VELTRA_HOME", home_);
      // The same variables go to inspections and maintenance runs alike, with the values the
      // fixture has at this moment, so a fault set between two runs affects just the later one.
      cmd.Env.Set("VELTRA_TEST_STORAGE_INSPECT", inspect_);
      cmd.Env.Set("VELTRA_TEST_STORAGE_LOG", log_);
      cmd.Env.Set("VELTRA_TEST_STORAGE_MAINTAIN", fault_);
      // Ties the process to the caller's context, on which the cancel test depends.
      cmd.Ctx = ctx;
      return cmd;
    };
    return s;
  }

  // The messages the maintenance tool received, in order.
  std::vector<std::string> messages() const {
    // The log mixes mode lines with the JSON the tool was sent. A leading brace tells them apart,
    // and the empty check must come first because front() on an empty string is undefined.
    std::vector<std::string> out;
    for (const std::string& l : lines(log_)) {
      if (!l.empty() && l.front() == '{') out.push_back(l);
    }
    return out;
  }
  // The tool modes run, in order ("inspect", "maintain", "inspect-owned").
  std::vector<std::string> modes() const {
    std::vector<std::string> out;
    for (const std::string& l : lines(log_)) {
      // rfind with position 0 can match at the start alone, so this is a prefix test.
      if (l.rfind("storage\t", 0) != 0) continue;
      // 8 is the length of "storage" and its tab. For "storage\tinspect-owned\t..." end is 21 and
      // substr takes 13 characters. Without a second tab end is npos, and substr stops at the end
      // of the line.
      const size_t start = 8, end = l.find('\t', start);
      out.push_back(l.substr(start, end - start));
    }
    return out;
  }
  // The go-ahead message expected in the log. It reads the database size at the time of the call,
  // so it has to be called before an apply that vacuums: before gives 8192, afterwards it would
  // give 4096.
  std::string applyLine(bool vacuum) const {
    return std::string("{\"apply\":true,\"vacuum\":") + (vacuum ? "true" : "false") +
           ",\"before\":" + std::to_string(fileSize(db_)) + ",\"free_pages\":3}";
  }

  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order of declaration.
  testsupport::TempDir temp_{"veltra-cleanup-test-"};
  const std::string home_ = temp_ / "home";
  const std::string log_ = temp_ / "tool.log";
  const std::string db_ = home_ + "/veltra.sqlite";
  const std::string orphan_ = home_ + "/kernels/" + kOrphan + ".state";
  const std::string knownKernel_ = home_ + "/kernels/" + kKnown + ".state";
  const std::string oldBackup_ = home_ + "/backups/veltra-before-breaking-1.sqlite";
  // What the tool answers to an inspection. It lists kKnown alone, so state files of other IDs
  // count as unused, and its free_pages of 3 is the number that comes back in applyLine.
  std::string inspect_ = std::string(R"({"sessions":[{"id":")") + kKnown +
                         R"(","bytes":100}],"images":0,"free_pages":3,"page_size":4096})";
  // Names the misbehaviour wanted from the tool; it is passed on with every command.
  std::string fault_;
  // Running reports a daemon from the call after this many (-1: never).
  int runningAfter_ = -1;
  // Counts over the whole test, across plans, applies and Services, and is not reset by populate.
  int runningCalls_ = 0;
  // Called with the tool's arguments for each command, when set. It lets a case act at an exact
  // point between two tool runs.
  std::function<void(const std::vector<std::string>&)> onCommand_;
};

CleanupOptions kernelsOnly() {
  CleanupOptions o;
  o.OldKernels = true;
  return o;
}

// The table pins the order of the checks as well as their texts, since an input can break more
// than one rule and just the first is reported.
TEST(NormalizeCleanupOptions, ChecksInOrderAndCompletesAll) {
  const std::string v7 = kOrphanV7;
  struct Case {
    const char* name;
    // Filled by position: the first field is Sessions, the second All and the fifth Vacuum.
    CleanupOptions in;
    std::string error;  // empty: accepted
  };
  // The "twice" row puts another ID between the two equal ones, so comparing neighbours would not
  // be enough to find the duplicate.
  const Case cases[] = {
      {"nothing",
       {},
       "choose what to clean up: --all, --session, --old-kernels, --backups or --vacuum"},
      {"hex id", {{kKnown}}, ""},
      {"v7 id", {{v7}}, ""},
      {"upper-case hex",
       {{"0123456789ABCDEF0123456789ABCDEF"}},
       "--session needs a full session ID; find it with veltra sessions"},
      {"upper-case v7",
       {{"01890A5D-AC96-774B-BCCE-B302099A8057"}},
       "--session needs a full session ID; find it with veltra sessions"},
      {"v4 id",
       {{"01890a5d-ac96-474b-bcce-b302099a8057"}},
       "--session needs a full session ID; find it with veltra sessions"},
      {"prefix",
       {{"0123456789abcdef"}},
       "--session needs a full session ID; find it with veltra sessions"},
      {"twice",
       {{kKnown, v7, kKnown}},
       std::string("session ") + kKnown + " was selected more than once"},
      // The identifier check comes before the --all check.
      {"bad id with all",
       {{"x"}, true},
       "--session needs a full session ID; find it with veltra sessions"},
      {"all with vacuum",
       {{}, true, false, false, true},
       "--all cannot be combined with other cleanup options; use --all on its own or choose "
       "individual options"},
      {"all with session",
       {{kKnown}, true},
       "--all cannot be combined with other cleanup options; use --all on its own or choose "
       "individual options"},
      {"session with files",
       {{kKnown}, false, false, true},
       "delete sessions and clean up local files in separate commands; session deletion needs "
       "Veltra running, file cleanup needs it stopped"},
      {"vacuum alone", {{}, false, false, false, true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CleanupOptions> got = detail::normalizeCleanupOptions(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      // Accepted IDs come back as given, in the same order.
      EXPECT_EQ(got->Sessions, c.in.Sessions);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // All set on its own comes back with the three file options on, so code that follows can look at
  // those alone.
  CleanupOptions all;
  all.All = true;
  Result<CleanupOptions> got = detail::normalizeCleanupOptions(all);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->All && got->OldKernels && got->Backups && got->Vacuum);
}

// Follows one cleanup through: the plan inspects, the apply starts the maintenance tool with the
// paths, inspects again, and then sends the go-ahead.
TEST_F(CleanupTest, OldKernelsRemovesExactlyThePreviewedFiles) {
  Service s = service();
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), kernelsOnly());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  ASSERT_EQ(plan->Preview().OldKernels.size(), 1u);
  EXPECT_EQ(plan->Preview().OldKernels[0].Path, orphan_);
  const std::string apply = applyLine(false);

  Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_FALSE(result->Vacuumed);
  EXPECT_FALSE(result->VacuumSkipped);
  EXPECT_FALSE(exists(orphan_));
  EXPECT_TRUE(exists(knownKernel_));
  EXPECT_TRUE(exists(oldBackup_));  // not asked for
  // Two separate messages, paths first. The removal waits for the second one, which leaves room to
  // stop after the second inspection.
  EXPECT_THAT(messages(), ElementsAre("{\"paths\":[\"" + orphan_ + "\"]}", apply));
  // The re-inspection runs while the maintenance tool holds the home.
  EXPECT_THAT(modes(), ElementsAre("inspect", "maintain", "inspect-owned"));
  // Once for the plan and once for the apply.
  EXPECT_EQ(runningCalls_, 2);
}

TEST_F(CleanupTest, AllRemovesKernelsThenBackupsAndVacuums) {
  Service s = service();
  CleanupOptions all;
  all.All = true;
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), all);
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  const CleanupOptions o = plan->Options();
  EXPECT_TRUE(o.OldKernels && o.Backups && o.Vacuum);
  // Saved now because the vacuum shrinks the file: 8192 here, 4096 in the result.
  const int64_t before = fileSize(db_);
  const std::string apply = applyLine(true);

  Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_TRUE(result->Vacuumed);
  EXPECT_EQ(result->Before, before);
  EXPECT_EQ(result->After, before / 2);
  EXPECT_FALSE(exists(orphan_));
  EXPECT_FALSE(exists(oldBackup_));
  EXPECT_TRUE(exists(knownKernel_));
  // One message carries both kinds, kernels ahead of backups. The known kernel is missing from it
  // although it is the oldest file.
  EXPECT_THAT(messages(),
              ElementsAre("{\"paths\":[\"" + orphan_ + "\",\"" + oldBackup_ + "\"]}", apply));
}

TEST_F(CleanupTest, VacuumAloneSendsNoPathsAndNeedsTheDaemonStopped) {
  CleanupOptions vacuum;
  vacuum.Vacuum = true;
  {
    Service s = service();
    Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), vacuum);
    ASSERT_TRUE(plan.ok()) << plan.error().Message();
    // Has to be taken ahead of the apply, or "before" would hold the size after the vacuum.
    const std::string apply = applyLine(true);
    Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_TRUE(result->Vacuumed);
    EXPECT_EQ(fileSize(db_), result->After);
    // The paths message is sent even with nothing to remove, so the exchange has the same two
    // steps as any other file cleanup.
    EXPECT_THAT(messages(), ElementsAre("{\"paths\":[]}", apply));
    EXPECT_TRUE(exists(orphan_));
    EXPECT_TRUE(exists(oldBackup_));
  }
  // From here the next Running call answers yes, as 1 > 0.
  runningAfter_ = 0;
  runningCalls_ = 0;
  Result<CleanupPlan> plan = service().PlanCleanup(Context::Background(), vacuum);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Message(),
            "cleanup needs Veltra stopped; no files have been removed; when its work has finished, "
            "run veltra daemon --stop, then try again");
}

TEST_F(CleanupTest, EveryFileCleanupIsRefusedWhileTheDaemonRuns) {
  // Old kernel files too: a running daemon may resume one of them.
  runningAfter_ = 0;
  // The counter needs no reset between the three option sets: it only grows, so it stays above 0
  // and the daemon keeps looking alive.
  CleanupOptions kernels = kernelsOnly(), backups, all;
  backups.Backups = true;
  all.All = true;
  for (const CleanupOptions& o : {kernels, backups, all}) {
    Result<CleanupPlan> plan = service().PlanCleanup(Context::Background(), o);
    ASSERT_FALSE(plan.ok());
    EXPECT_THAT(plan.error().Message(), StartsWith("cleanup needs Veltra stopped;"));
  }
  // Only maintenance is ruled out here; the test makes no claim about inspections.
  EXPECT_THAT(modes(), ::testing::Not(::testing::Contains("maintain")));
}

TEST_F(CleanupTest, OldKernelsWithoutDatabaseFailsBeforeAnythingStarts) {
  ASSERT_EQ(::unlink(db_.c_str()), 0);
  Result<CleanupPlan> plan = service().PlanCleanup(Context::Background(), kernelsOnly());
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Message(),
            "cannot identify unused Python state files without the SQLite database; no files have "
            "been removed");
  // Not even an inspection ran, so the missing database was noticed without the tool's help.
  EXPECT_TRUE(lines(log_).empty());
  EXPECT_TRUE(exists(orphan_));
}

TEST_F(CleanupTest, DaemonStartedWhileConfirming) {
  runningAfter_ = 1;  // stopped at the plan, running at the apply
  Service s = service();
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), kernelsOnly());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "daemon started while you were confirming cleanup; no files have been removed; stop "
            "Veltra and try again");
  EXPECT_TRUE(exists(orphan_));
  // The second Running check stopped the apply before the maintenance tool was started.
  EXPECT_THAT(modes(), ElementsAre("inspect"));
}

// Whatever changed between the preview and the apply, the tool never gets
// the go-ahead and every file stays.
TEST_F(CleanupTest, ChangesAfterThePreviewStopTheCleanup) {
  // populate does not know these two names, so the loop has to unlink them itself or one row's
  // extra file would show up in the next row's preview.
  const std::string newOrphan = home_ + "/kernels/" + kOrphanV7 + ".state";
  const std::string newBackup = home_ + "/backups/veltra-before-image-store-2.sqlite";
  struct Case {
    const char* name;
    // Chooses --all over kernels alone; without it the plan would not cover backups and a change
    // to them would go unnoticed.
    bool all;
    // Runs after the plan and before the apply.
    std::function<void()> change;
    std::string error;
  };
  // The first row moves the time by 7 seconds and leaves the content alone: the file is still old
  // and of the same size, so the modification time is all that gives the change away.
  const Case cases[] = {
      {"kernel touched, same size", false, [&] { age(orphan_, 31 * kDay + 7); },
       "file changed after the preview; cleanup stopped: " + orphan_},
      {"kernel replaced, same size and time", false,
       [&] {
         // A new file renamed over it: the inode is new while the size and
         // the modification time are the old ones.
         struct stat st {};
         ::lstat(orphan_.c_str(), &st);
         // Written beside the old file while that one still exists, so the two cannot share an
         // inode number. Unlinking first could let the new file get the old number back.
         const std::string fresh = orphan_ + ".new";
         // 13 bytes, just like "orphan kernel", so the size gives nothing away.
         writeFile(fresh, "ORPHAN KERNEL");
         // Both times are copied to the nanosecond and set before the rename, which leaves the
         // modification time as it is.
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, fresh.c_str(), times, 0);
         ASSERT_EQ(::rename(fresh.c_str(), orphan_.c_str()), 0);
       },
       "file changed after the preview; cleanup stopped: " + orphan_},
      {"backup touched", true, [&] { age(oldBackup_, 41 * kDay); },
       "file changed after the preview; cleanup stopped: " + oldBackup_},
      {"new old kernel", false,
       [&] {
         // An ID that is not in inspect_ and an age of 60 days put this file on the second list.
         // The previewed file is untouched, yet nothing is removed, since the user has not seen
         // the longer list.
         writeFile(newOrphan, "x");
         age(newOrphan, 60 * kDay);
       },
       "unused Python state files changed after the preview; no files have been removed; run "
       "cleanup again to review the new list"},
      {"kernel replaced by a link", false,
       [&] {
         ::unlink(orphan_.c_str());
         // The target is an existing regular file, so a check that followed the link would find
         // nothing wrong.
         ASSERT_EQ(::symlink((temp_ / "outside").c_str(), orphan_.c_str()), 0);
       },
       // Refused before the tool is even started.
       "refusing to remove " + orphan_ + ": cleanup only removes regular files directly in " +
           home_ + "/kernels; no files have been removed"},
      {"new old backup", true,
       [&] {
         writeFile(newBackup, "x");
         age(newBackup, 60 * kDay);
       },
       "backups changed after the preview; no backups have been removed; run cleanup again to "
       "review the new list"},
      {"database removed", false, [&] { ::unlink(db_.c_str()); },
       "database disappeared after the preview; no Python state files have been removed; restore "
       "the database and retry cleanup"},
  };
  // One write serves all rows: populate unlinks a link left at orphan_ before writing, so this
  // file is not touched through it.
  writeFile(temp_ / "outside", "outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is rebuilt and the log removed for each row, so messages() below covers this row
    // alone.
    populate();
    ::unlink(newOrphan.c_str());
    ::unlink(newBackup.c_str());
    ::unlink(log_.c_str());
    CleanupOptions o = kernelsOnly();
    if (c.all) o = CleanupOptions{{}, true};
    Service s = service();
    Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), o);
    ASSERT_TRUE(plan.ok()) << plan.error().Message();
    c.change();
    Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
    // In the link row this finds the link itself, which must be left in place too.
    EXPECT_TRUE(exists(orphan_));
    EXPECT_TRUE(exists(oldBackup_));
    EXPECT_TRUE(exists(temp_ / "outside"));
    // Rows refused before the tool starts have no messages at all; where there are some, none may
    // be the go-ahead.
    for (const std::string& m : messages()) EXPECT_THAT(m, StartsWith("{\"paths\":"));
  }
}

// A failed cleanup does not mean that nothing was removed: faults that come after the go-ahead
// report an error with the file already gone.
TEST_F(CleanupTest, ToolMisbehaviourFailsTheCleanup) {
  struct Case {
    const char* fault;
    std::string error;  // the whole text, or its start when the tool was killed
    bool removed;       // whether the tool had removed the file before the fault
  };
  const Case cases[] = {
      {"result-first",
       "storage maintenance: invalid maintenance readiness: maintenance lock is held by another "
       "process",
       false},
      // Killed: whatever it managed to say on standard error follows.
      {"extra-key", "storage maintenance: json: unknown field \"lock\": ", false},
      {"no-ready", "storage maintenance: EOF: ", false},
      {"extra-result-key", "storage maintenance: json: unknown field \"Pages\" in result: ", true},
      {"fail-exit", "storage maintenance: exit status 3: vacuum left the database locked", true},
      // Its input gone under the next write: an error, not SIGPIPE.
      // (or, when it is slow to go, the end of its output).
      {"gone-after-ready", "storage maintenance: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // An earlier row may have had the file removed, so it is made anew and aged again before each
    // plan.
    writeFile(orphan_, "orphan kernel");
    age(orphan_, 31 * kDay);
    fault_ = c.fault;
    Service s = service();
    Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), kernelsOnly());
    ASSERT_TRUE(plan.ok()) << plan.error().Message();
    Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().Message(), StartsWith(c.error));
    EXPECT_EQ(exists(orphan_), !c.removed);
  }
}

TEST_F(CleanupTest, NoisyToolNeitherBlocksNorFloodsTheMessage) {
  fault_ = "noisy-fail-exit";  // 1 MiB on standard error before it is ready
  Service s = service();
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), kernelsOnly());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
  ASSERT_FALSE(result.ok());
  const std::string text = result.error().Message();
  EXPECT_THAT(text, StartsWith("storage maintenance: exit status 3: nnnn"));
  // The allowance of 64 covers the fixed text in front: "storage maintenance: exit status 3: " is
  // 36 characters. A tool whose standard error went unread would fill the pipe well before 1 MiB
  // and block without becoming ready.
  EXPECT_LE(text.size(), detail::kMaxMaintenanceStderr + 64);
}

TEST_F(CleanupTest, CancelBeforeApplyKillsTheToolAndRemovesNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Service s = service();
  Result<CleanupPlan> plan = s.PlanCleanup(ctx, kernelsOnly());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  // The interrupt arrives while the tool waits for the go-ahead.
  onCommand_ = [&](const std::vector<std::string>& args) {
    // This command is asked for after the paths have been sent and before the go-ahead, so the
    // cancel falls between the two messages.
    if (args.at(1) == "inspect-owned") cancel();
  };
  Result<CleanupResult> result = s.ApplyCleanup(ctx, *plan);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ContextCanceled())) << result.error().Message();
  EXPECT_TRUE(exists(orphan_));
  // The paths went out, the go-ahead did not.
  EXPECT_THAT(messages(), ElementsAre("{\"paths\":[\"" + orphan_ + "\"]}"));
}

TEST_F(CleanupTest, LinksInKernelsAreNeverRemovedNorFollowed) {
  const std::string outside = temp_ / "outside.state";
  const std::string link = home_ + "/kernels/" + kOrphanV7 + ".state";
  writeFile(outside, "outside the home");
  age(outside, 90 * kDay);
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // Ages the link itself, so it is not passed over merely for being new.
  age(link, 90 * kDay);
  Service s = service();
  CleanupOptions all;
  all.All = true;
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), all);
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  // The link is left out of the list without an error, and the cleanup of the real orphan goes
  // ahead.
  ASSERT_EQ(plan->Preview().OldKernels.size(), 1u);
  EXPECT_EQ(plan->Preview().OldKernels[0].Path, orphan_);
  Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_FALSE(exists(orphan_));
  EXPECT_TRUE(exists(link));
  EXPECT_TRUE(exists(outside));

  // kernels itself a link out of the home: refused before anything runs.
  const std::string away = temp_ / "away";
  // The directory moves out of the home with its contents, and a link takes its place, so the old
  // paths still lead to real files.
  ASSERT_EQ(::rename((home_ + "/kernels").c_str(), away.c_str()), 0);
  ASSERT_EQ(::symlink(away.c_str(), (home_ + "/kernels").c_str()), 0);
  // The apply above removed the orphan, so a file that would qualify is put back; without it there
  // would be nothing at risk.
  writeFile(away + "/" + kOrphan + ".state", "away");
  age(away + "/" + kOrphan + ".state", 90 * kDay);
  ::unlink(log_.c_str());
  Result<CleanupPlan> linked = s.PlanCleanup(Context::Background(), kernelsOnly());
  ASSERT_FALSE(linked.ok());
  EXPECT_THAT(linked.error().Message(), HasSubstr(home_ + "/kernels"));
  EXPECT_TRUE(exists(away + "/" + kOrphan + ".state"));
  EXPECT_THAT(modes(), ::testing::Not(::testing::Contains("maintain")));
}

TEST_F(CleanupTest, PlansOnlyApplyToTheirOwnHome) {
  Service s = service();
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), kernelsOnly());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  Service other = service();
  // This directory is never created: the plan is refused for belonging elsewhere before the home's
  // files matter.
  other.Home = temp_ / "other";
  // The second pair has a default-made plan, which belongs to no home and must be refused by the
  // very Service that made the valid one.
  for (const auto& [svc, p] : {std::pair<Service*, CleanupPlan>{&other, *plan},
                               std::pair<Service*, CleanupPlan>{&s, CleanupPlan{}}}) {
    Result<CleanupResult> result = svc->ApplyCleanup(Context::Background(), p);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), "cleanup plan does not belong to this storage directory");
  }
  EXPECT_TRUE(exists(orphan_));
  // The one entry is from making the plan; neither refused apply ran the tool.
  EXPECT_THAT(modes(), ElementsAre("inspect"));
}

TEST_F(CleanupTest, SessionDeletionGoesThroughTheDaemon) {
  std::vector<std::vector<std::string>> deleted;
  // Captured by reference in OnlineReport, so the changes made further down are seen by the same
  // Service. An empty optional stands for no running daemon, which is different from an error.
  std::optional<daemon::StorageReport> online = daemon::StorageReport{};
  online->DB.Sessions = {{kKnown, 10}, {kOrphanV7, 20}};
  Service s = service();
  s.OnlineReport = [&](const Context&) -> Result<std::optional<daemon::StorageReport>> {
    return online;
  };
  s.DeleteSessions = [&](const Context&, const std::vector<std::string>& ids) -> Error {
    deleted.push_back(ids);
    return {};
  };

  CleanupOptions o;
  // In the reverse of the report's order, so the check on deleted also shows that the IDs are
  // passed on in the order asked for, in a single call.
  o.Sessions = {kOrphanV7, kKnown};
  Result<CleanupPlan> plan = s.PlanCleanup(Context::Background(), o);
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  Result<CleanupResult> result = s.ApplyCleanup(Context::Background(), *plan);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_FALSE(result->Vacuumed || result->VacuumSkipped || result->Before || result->After);
  EXPECT_THAT(deleted, ElementsAre(std::vector<std::string>{kOrphanV7, kKnown}));

  // One unknown ID refuses the whole plan, the valid one included.
  o.Sessions = {kKnown, kOrphan};
  plan = s.PlanCleanup(Context::Background(), o);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Message(), std::string("no session has the ID ") + kOrphan +
                                        "; use the full ID from veltra sessions");

  online.reset();
  plan = s.PlanCleanup(Context::Background(), o);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Message(),
            "session deletion needs a running daemon; start Veltra, then try again");
  // Still the single call from the successful apply; neither refused plan deleted anything.
  EXPECT_EQ(deleted.size(), 1u);
  EXPECT_TRUE(lines(log_).empty());  // the storage tool never runs for sessions
}

TEST(CheckRemovablePath, OnlyRegularFilesDirectlyInTheHomesDirectory) {
  testsupport::TempDir temp("veltra-cleanup-path-");
  const std::string home = temp / "home";
  const std::string state = std::string(kOrphan) + ".state";
  const std::string backup = "veltra-before-breaking-3.sqlite";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home + "/kernels").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home + "/kernels/sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((temp / "elsewhere").c_str(), 0700), 0);
  // Leads to a real directory holding a file with a proper backup name, so the link is the only
  // reason to refuse it.
  ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (home + "/backups").c_str()), 0);
  writeFile(home + "/kernels/" + state, "a");
  writeFile(home + "/kernels/notes.state", "n");
  writeFile(home + "/kernels/" + backup, "b");
  writeFile(home + "/kernels/sub/" + state, "b");
  writeFile(temp / "elsewhere/" + backup, "c");
  writeFile(temp / state, "outside");
  const std::string link = home + "/kernels/" + kOrphanV7 + ".state";
  ASSERT_EQ(::symlink((temp / state).c_str(), link.c_str()), 0);
  // A home reached through a link is followed for the home itself.
  ASSERT_EQ(::symlink(home.c_str(), (temp / "homelink").c_str()), 0);

  // Each row pairs a directory name with a path, and both must agree: a good kernel file is
  // refused when it is offered as a backup.
  struct Case {
    std::string home, dir, path;
    bool ok;
  };
  // The forms with ".." and "//" reach the very file that the first row accepts. They are refused
  // for their spelling: the path has to be the home, the directory and a plain file name, and
  // nothing else.
  const Case cases[] = {
      {home, "kernels", home + "/kernels/" + state, true},
      {temp / "homelink", "kernels", temp / "homelink/kernels/" + state, true},
      {home, "backups", home + "/kernels/" + state, false},
      {home, "kernels", home + "/kernels/notes.state", false},   // not a session's name
      {home, "kernels", home + "/kernels/" + backup, false},     // a backup's name in kernels
      {home, "kernels", home + "/kernels/sub/" + state, false},  // one level too deep
      {home, "kernels", home + "/kernels/../kernels/" + state, false},
      {home, "kernels", home + "/kernels//" + state, false},
      {home, "kernels", link, false},                                    // a link, not a file
      {home, "kernels", home + "/kernels/" + kKnown + ".state", false},  // missing
      {home, "kernels", temp / state, false},
      {home, "backups", home + "/backups/" + backup, false},  // backups is a link
      {home, "kernels", home + "/kernels", false},
      {home, "shell-output", home + "/kernels/" + state, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = detail::checkRemovablePath(c.home, c.dir, c.path);
    EXPECT_EQ(err.ok(), c.ok) << err.Message();
  }
  EXPECT_THAT(detail::checkRemovablePath(home, "kernels", link).Message(),
              HasSubstr("no files have been removed"));
}

TEST(MaintenanceMessages, WritingToAToolThatIsGoneFailsWithoutSignal) {
  Result<sys::Pipe> pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  // With no reader left, a write fails with EPIPE and raises SIGPIPE, whose default action would
  // end the whole test process.
  pipe->read.reset();
  Error err = detail::writePipe(pipe->write.get(), "{\"apply\":true}\n");
  EXPECT_THAT(err.Message(), HasSubstr("broken pipe"));
  // Nothing is left pending to strike later.
  sigset_t pending;
  // A writer that merely blocked the signal could leave it pending, to be delivered once
  // unblocked; sigpending shows such a leftover.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(MaintenanceMessages, StrictDecoding) {
  struct Case {
    const char* text;
    bool ok;
    bool ready;
    bool hasResult;
  };
  // A null result counts as none, and an empty object is valid with ready false. Keys are matched
  // by exact case, unknown keys are refused even when null, and a result with fields missing is
  // refused as a whole.
  const Case cases[] = {
      {R"({"ready":true})", true, true, false},
      {R"({"ready":true,"result":null})", true, true, false},
      {R"({"result":{"VacuumSkipped":true,"Vacuumed":false,"Before":5,"After":5}})", true, false,
       true},
      {R"({})", true, false, false},
      {R"({"ready":true,"Ready":true})", false, false, false},
      {R"({"ready":true,"extra":null})", false, false, false},
      {R"({"result":{"VacuumSkipped":true,"Vacuumed":false,"Before":5,"After":5,"x":0}})", false,
       false, false},
      {R"({"result":{"Before":5}})", false, false, false},
      {R"({"ready":"yes"})", false, false, false},
      {R"([true])", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<detail::maintenanceMessage> got = detail::decodeMaintenanceMessage(c.text);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().Message());
    // A refused message holds no value, so the checks below must not look into it.
    if (!c.ok) continue;
    EXPECT_EQ(got->ready, c.ready);
    EXPECT_EQ(got->result.has_value(), c.hasResult);
  }
}

TEST(MaintenanceMessages, ReaderSplitsConsecutiveObjects) {
  testsupport::TempDir temp("veltra-cleanup-reader-");
  // Collects objects until the first error and adds that error as the last item, so every expected
  // list ends with one, a clean end of input included.
  const auto read = [&](const std::string& data) {
    writeFile(temp / "stream", data);
    // Declared ahead of the reader, which is given the bare descriptor, so the file stays open for
    // as long as the reader exists.
    sys::UniqueFd fd(::open((temp / "stream").c_str(), O_RDONLY | O_CLOEXEC));
    detail::messageReader reader(fd.get());
    std::vector<std::string> out;
    for (;;) {
      Result<std::string> next = reader.next();
      if (!next.ok()) {
        out.push_back("error: " + next.error().Message());
        return out;
      }
      out.push_back(*next);
    }
  };
  // The first object has "}{" and an escaped quote inside a string, so counting braces without
  // following strings would cut it in the wrong place. Blank space between objects is skipped.
  EXPECT_THAT(read("{\"a\":\"}{\\\"\"}{\"b\":[1,{}]}\n  \n{}"),
              ElementsAre("{\"a\":\"}{\\\"\"}", "{\"b\":[1,{}]}", "{}", "error: EOF"));
  EXPECT_THAT(read(""), ElementsAre("error: EOF"));
  // Input that ends inside an object is told apart from input that ends between two.
  EXPECT_THAT(read("{\"ready\":tr"), ElementsAre("error: unexpected EOF"));
  // The complete object is handed out first; the bad text after it is reported by the next call.
  EXPECT_THAT(read("{} x"), ElementsAre("{}", ::testing::StartsWith("error: invalid character")));
  // One answer larger than the limit is refused rather than buffered.
  EXPECT_THAT(read("{\"a\":\"" + std::string(detail::kMaxMaintenanceMessage, 'x') + "\"}"),
              ElementsAre("error: maintenance message exceeds 1 MiB"));
  // A long answer below the limit arrives whole across many reads.
  const std::string big = "{\"a\":\"" + std::string(100000, 'y') + "\"}";
  // Each object is 100008 bytes. A read may bring the end of the first together with the start of
  // the second, and those extra bytes must be kept for the next call.
  EXPECT_THAT(read(big + big), ElementsAre(big, big, "error: EOF"));
}

}  // namespace
}  // namespace veltra::storage
