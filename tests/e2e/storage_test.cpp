// veltra storage and veltra storage prune as a user runs them: the built
// veltra with the stand-in storage tool as VELTRA_DAEMON, which veltra
// reaches through veltra-server, in a temporary home; and, for the daemon's
// own report, the test daemon started by the test in that home.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Eventually;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::SetFileTime;
using testsupport::WriteFile;

// Absolute or relative, these paths come from the build as macros, so the test runs the binaries
// built alongside it and never searches PATH for them.
constexpr const char* kVeltra = VELTRA_PATH;
constexpr const char* kTool = VELTRA_STORAGE_TOOL_PATH;
constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;

// Typed as a chrono duration, so an age such as 31 * kDay converts to the clock's own unit when
// passed to file().
constexpr auto kDay = std::chrono::hours(24);
// This id is listed in inspect_, while kOrphan is not. Both get a .state file aged 31 days in
// fillHome(), so only membership in the session list can explain why one is kept and the other
// offered for removal.
const std::string kKnown = "0123456789abcdef0123456789abcdef";
const std::string kOrphan = "fedcba9876543210fedcba9876543210";

// Follows the report of a plain storage run. The prune tests compare their output without it, so
// it stays apart from report().
constexpr const char* kHints =
    "For session sizes, run veltra storage --sessions. For JSON, run veltra storage --json.\n"
    "To clean up, stop Veltra after its work has finished with veltra daemon --stop, then run "
    "veltra storage prune --all. This does not delete sessions.\n";

// The lines of a report whose database part is the tool's answer below (or
// the test daemon's) and whose files are as the test made them.
std::string report(const std::string& database, const std::string& reclaimable,
                   const std::string& images, const std::string& backups, int recentCount,
                   const std::string& recent, const std::string& wal, const std::string& kernels,
                   int sessions, const std::string& cleanup) {
  // Shell output and other files are fixed at 0 B, so a test that puts such files in its home
  // cannot use this helper as it stands. The nouns stay plural whatever the count, as in "1 recent
  // migration backups", and the comparison is exact.
  return "Database: " + database + " (" + reclaimable +
         " reclaimable with veltra storage prune --vacuum while the daemon is stopped)\n" +
         "Shared images: " + images + " (each image is stored once)\n" + "Backups: " + backups +
         " \u00b7 " + std::to_string(recentCount) + " recent migration backups (" + recent +
         ") are kept for 30 days, including with --all\n" + "Database working files: " + wal +
         "\nPython state: " + kernels +
         "\nShell output: 0 B\nOther files: 0 B\nSessions: " + std::to_string(sessions) +
         "\nAvailable to clean up: " + cleanup + "\n";
}

class StorageE2ETest : public testsupport::TempDirTest {
 protected:
  // The home is only named here, not created: each test that needs it makes it. work is the
  // directory the program runs in, and user is its HOME, which keeps the real user's files out of
  // the test.
  void SetUp() override {
    home_ = Path("home");
    log_ = Path("tool.log");
    MakeDirs(Path("work"));
    MakeDirs(Path("user"));
  }

  // Runs after a failed assertion too, so a started daemon does not outlive its test. The check on
  // daemon_ matters because kill() with pid 0 would signal the test's own process group. Waiting
  // reaps the child and holds back the end of the test until it has exited.
  void TearDown() override {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      int status = 0;
      ::waitpid(daemon_, &status, 0);
    }
  }

  RunResult run(std::vector<std::string> args, const std::string& home) const {
    // The program name goes in front as argv[0], so callers pass only what a user would type after
    // it.
    args.insert(args.begin(), "veltra");
    return RunProgram(
        kVeltra, std::move(args),
        {"PATH=/usr/bin:/bin", "HOME=" + Path("user"), "VELTRA_HOME=" + home,
         "VELTRA_DAEMON=" + std::string(kTool), "VELTRA_STANDBY=0", "VELTRA_NO_BROWSER=1",
         "VELTRA_TEST_STORAGE_LOG=" + log_, "VELTRA_TEST_STORAGE_INSPECT=" + inspect_},
        Path("work"));
  }
  RunResult run(std::vector<std::string> args) const { return run(std::move(args), home_); }

  // A file of size bytes last modified age ago.
  void file(const std::string& path, size_t size, std::chrono::system_clock::duration age = {}) {
    // The time is set after the write, because writing would move the modification time back to
    // now.
    WriteFile(path, std::string(size, 'x'));
    SetFileTime(path, std::chrono::system_clock::now() - age);
  }

  // A database of 10000 bytes with one known session, an orphan kernel file
  // 31 days old, an old and a recent backup, and a link in kernels/ that
  // is named like an old orphan but points out of the home.
  void fillHome() {
    // The ages straddle the 30-day limit on both sides: the 40-day backup counts as old and the
    // 10-day one as recent. The directories must exist before symlink() runs, and the assertion
    // there ends only this helper, not the calling test.
    MakeDirs(home_ + "/kernels");
    MakeDirs(home_ + "/backups");
    file(home_ + "/veltra.sqlite", 10000);
    file(orphanKernel_, 100, 31 * kDay);
    file(home_ + "/kernels/" + kKnown + ".state", 50, 31 * kDay);
    file(oldBackup_, 300, 40 * kDay);
    file(home_ + "/backups/veltra-before-image-store-2.sqlite", 200, 10 * kDay);
    file(outside_, 70, 60 * kDay);
    ASSERT_EQ(::symlink(outside_.c_str(), plantedLink_.c_str()), 0);
  }
  std::string filledReport() const {
    // Worked from fillHome() and inspect_: 10000 / 1024 gives 9.8 KiB, 3 free pages of 4096 bytes
    // give 12.0 KiB, 1536 bytes of images give 1.5 KiB, and the backups are 300 + 200 bytes.
    // Python state is 100 + 50 = 150 B; following the planted link would add its 70 bytes and make
    // it 220 B.
    return report("9.8 KiB", "12.0 KiB", "1.5 KiB", "500 B", 1, "200 B", "0 B", "150 B", 1,
                  "1 unused Python state files (100 B), 1 old backups (300 B)");
  }

  // A log that does not exist yields an empty list, so this can be polled before the tool has run.
  // One run may leave several lines, since the messages of a maintenance run are logged as lines
  // of their own.
  std::vector<std::string> toolLog() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string home_;
  std::string log_;
  // The tool's canned answer to an inspection. Its numbers reappear in filledReport() and in the
  // maintenance message, so a change here has to be carried over to both.
  std::string inspect_ = R"({"sessions":[{"id":")" + kKnown +
                         R"(","bytes":2048}],"images":1536,"free_pages":3,"page_size":4096})";
  // Built from Path("home") because home_ is still empty while members are initialised; SetUp()
  // fills it in later with the same path.
  std::string orphanKernel_ = Path("home") + "/kernels/" + kOrphan + ".state";
  std::string plantedLink_ = Path("home") + "/kernels/00000000000000000000000000000000.state";
  std::string outside_ = Path("outside.state");
  std::string oldBackup_ = Path("home") + "/backups/veltra-before-breaking-1.sqlite";
  // Zero means that the test started no daemon, which TearDown() relies on.
  pid_t daemon_ = 0;
};

TEST_F(StorageE2ETest, MissingHomeReportsZerosWithoutRunningTheTool) {
  RunResult r = run({"storage", "--offline"}, "/nonexistent");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, report("0 B", "0 B", "0 B", "0 B", 0, "0 B", "0 B", "0 B", 0,
                          "0 unused Python state files (0 B), 0 old backups (0 B)") +
                       kHints);
  EXPECT_EQ(r.err, "");

  r = run({"storage", "--offline", "--json"}, "/nonexistent");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("{\n  \"old_kernels\": [],\n  \"old_backups\": [],\n  \"db\": {\n"
                                "    \"sessions\": [],\n"));
  // Matching the closing brace and line feed along with the last member shows that no hints follow
  // it, which would spoil the JSON.
  EXPECT_THAT(r.out, HasSubstr("\n  \"recent_backup_count\": 0\n}\n"));
  EXPECT_FALSE(Exists(log_)) << "the storage tool must not run";
}

TEST_F(StorageE2ETest, OfflineSessionsAndTheParsersRefusal) {
  fillHome();
  RunResult r = run({"storage", "--offline", "--sessions"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The session line sits between the report and the hints. Its 2.0 KiB is the 2048 bytes that
  // inspect_ gives for the known id.
  EXPECT_EQ(r.out, filledReport() + "  2.0 KiB  " + kKnown + "\n" + kHints);
  const std::vector<std::string> runs = toolLog();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0], StartsWith("storage\tinspect\t" + home_ + "/veltra.sqlite\t"));

  r = run({"storage", "--json", "--sessions"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("json"));
  // The count is still the one from the first command, as the log is kept across runs within a
  // test.
  EXPECT_EQ(toolLog().size(), 1u) << "refused before anything is measured";
}

TEST_F(StorageE2ETest, PruneRefusesWithoutChoiceAndWithoutConfirmation) {
  fillHome();
  RunResult r = run({"storage", "prune"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "choose what to clean up: --all, --session, --old-kernels, --backups or --vacuum\n");

  // Standard input is not a terminal and --yes is missing.
  r = run({"storage", "prune", "--all"});
  EXPECT_EQ(r.code, 1);
  // The preview goes to standard output and the refusal to standard error, so the plan can be read
  // even when nothing is done. --all covers the old files and the vacuum, hence both sentences.
  EXPECT_EQ(r.out, filledReport() +
                       "Remove 1 unused Python state files and 1 old backups. Keep 1 recent "
                       "migration backups and all sessions.\n"
                       "Shrink the database to reclaim up to 12.0 KiB of unused disk space.\n");
  EXPECT_EQ(r.err,
            "no files have been removed; run cleanup in a terminal to confirm, or add --yes to "
            "approve the changes shown above\n");
  EXPECT_TRUE(Exists(orphanKernel_));
  EXPECT_TRUE(Exists(oldBackup_));
  for (const std::string& line : toolLog()) {
    // The tab after "inspect" is part of the check: without it, "inspect-owned" lines, which
    // belong to a maintenance run, would pass as well.
    EXPECT_THAT(line, StartsWith("storage\tinspect\t")) << "maintenance never started";
  }
}

TEST_F(StorageE2ETest, OldKernelsWithYesRemovesExactlyTheListedFiles) {
  fillHome();
  RunResult r = run({"storage", "prune", "--old-kernels", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only the kernel file is listed for removal: the report still counts the old backup, but
  // --old-kernels does not select it.
  EXPECT_EQ(r.out, filledReport() + "Remove " + orphanKernel_ + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(orphanKernel_));
  EXPECT_TRUE(Exists(home_ + "/kernels/" + kKnown + ".state"));
  EXPECT_TRUE(Exists(oldBackup_));
  // The planted link is neither removed nor followed.
  struct stat link {};
  // lstat() looks at the link itself, so this holds only if the link is still there; the next line
  // covers its target.
  EXPECT_EQ(::lstat(plantedLink_.c_str(), &link), 0);
  EXPECT_TRUE(Exists(outside_));

  // The preview's inspection, then the maintenance run with its two
  // messages and the owned re-inspection while it holds the home.
  const std::vector<std::string> runs = toolLog();
  std::vector<std::string> maintain;
  bool owned = false;
  for (const std::string& line : runs) {
    if (line.starts_with("storage\tinspect-owned\t")) owned = true;
    // No tab here, unlike the check in the refusal test, so both kinds of inspection are left out.
    // What remains is the start of the maintenance run and the two messages sent to it.
    if (!line.starts_with("storage\tinspect")) maintain.push_back(line);
  }
  EXPECT_TRUE(owned);
  // The order is part of the check: the paths are handed over first and the go-ahead comes last.
  // In the go-ahead, before is the 10000-byte database, free_pages is the 3 from inspect_, and
  // vacuum is false because only --old-kernels was given.
  EXPECT_THAT(
      maintain,
      ElementsAre("storage\tmaintain\t" + home_, R"({"paths":[")" + orphanKernel_ + R"("]})",
                  R"({"apply":true,"vacuum":false,"before":10000,"free_pages":3})"));
}

TEST_F(StorageE2ETest, ARunningDaemonAnswersForItself) {
  MakeDirs(home_);
  // Made larger than the 4096 bytes the daemon reports, so the first figure tells who answered:
  // 4.0 KiB from the daemon, 9.8 KiB when measured here.
  file(home_ + "/veltra.sqlite", 10000);
  const std::string ready = Path("daemon.out");
  // The pid goes into daemon_ before anything is asserted, so TearDown() stops the daemon even if
  // it never becomes ready.
  daemon_ = testsupport::ForkChild([&]() -> int {
    const int out = ::open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0) return 126;
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "VELTRA_HOME=" + home_,
        R"(VELTRA_TESTDAEMON_FAULTS={"capabilities":{"collection_invalidation":1,)"
        R"("durable_inputs":1,"session_replay":2,"tool_progress":1,"zstd_requests":1,)"
        R"("storage_report":1}})"};
    std::vector<char*> envp;
    // These pointers refer to the strings inside env, so env must not change between this loop and
    // execve(). The array ends with a null pointer, as execve() requires.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kTestDaemon), nullptr};
    ::execve(kTestDaemon, argv, envp.data());
    // Reached only when execve() fails, since on success it does not return.
    return 127;
  });
  // daemon.json in the home is the sign that the daemon can be found; asking earlier could get an
  // answer measured without it.
  ASSERT_TRUE(Eventually([&] { return Exists(home_ + "/daemon.json"); }, std::chrono::seconds(10)));

  // The test daemon's report: a main file of 4096 bytes, 512 bytes of
  // write-ahead log, 3 free pages of 4096 bytes, 100 bytes of images, no
  // sessions or files.
  RunResult r = run({"storage"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, report("4.0 KiB", "12.0 KiB", "100 B", "0 B", 0, "0 B", "512 B", "0 B", 0,
                          "0 unused Python state files (0 B), 0 old backups (0 B)") +
                       kHints);
  EXPECT_FALSE(Exists(log_)) << "the daemon's report needs no tool";

  // --offline measures here even so.
  r = run({"storage", "--offline"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Database: 9.8 KiB (12.0 KiB reclaimable"));
  // Exactly one line also proves that the first, daemon-answered run had left the log empty.
  EXPECT_EQ(toolLog().size(), 1u);
}

TEST_F(StorageE2ETest, AnInterruptBeforeTheGoAheadRemovesNothing) {
  fillHome();
  // Every inspection takes a while, so the signal arrives while the
  // maintenance process holds the home and the fresh inspection runs.
  const std::string out = Path("veltra.out"), err = Path("veltra.err");
  // Forked by hand instead of through run(), because the test needs the pid while the program is
  // still working in order to signal it.
  const pid_t veltra = testsupport::ForkChild([&]() -> int {
    // Standard input is not a terminal here, so the run depends on --yes to get past the
    // confirmation.
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
      return 126;
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + Path("user"),
                                    "VELTRA_HOME=" + home_,
                                    "VELTRA_DAEMON=" + std::string(kTool),
                                    "VELTRA_STANDBY=0",
                                    "VELTRA_TEST_STORAGE_LOG=" + log_,
                                    "VELTRA_TEST_STORAGE_INSPECT=" + inspect_,
                                    "VELTRA_TEST_STORAGE_SLEEP=2"};
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"veltra", "storage", "prune", "--old-kernels", "--yes"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(kVeltra, argv.data(), envp.data());
    return 127;
  });
  pid_t inspector = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        for (const std::string& line : toolLog()) {
          if (!line.starts_with("storage\tinspect-owned\t")) continue;
          // Takes the number after the last "pid=" in the line, so "pid=1234" gives 1234. The pid
          // is kept to check later that this process does not linger.
          inspector = static_cast<pid_t>(std::stol(line.substr(line.rfind("pid=") + 4)));
          return true;
        }
        return false;
      },
      std::chrono::seconds(10)));
  ASSERT_EQ(::kill(veltra, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(veltra, &status, 0), veltra);
  // A normal exit with status 1 shows that the program handled the signal and ended by itself;
  // death by SIGTERM would fail here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(testsupport::ReadFile(err), "") << "the cancellation is reported";
  // The removal was already announced when the signal came, so this line in the output does not
  // mean the file is gone; the next check shows that it is still there.
  EXPECT_EQ(testsupport::ReadFile(out), filledReport() + "Remove " + orphanKernel_ + "\n");
  EXPECT_TRUE(Exists(orphanKernel_));
  // Polled, because the inspecting process may end slightly after the program that was waited for.
  EXPECT_TRUE(
      Eventually([&] { return testsupport::ProcessGone(inspector); }, std::chrono::seconds(5)));
  // Read only after the inspector is gone. The go-ahead is the message that carries "apply", as
  // the test of --old-kernels with --yes shows, so its absence means the run stopped before that
  // step.
  for (const std::string& line : toolLog()) {
    EXPECT_THAT(line, Not(HasSubstr("\"apply\""))) << "the tool was never told to apply";
  }
}

}  // namespace
}  // namespace veltra
