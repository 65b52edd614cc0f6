// The offline storage report against real directories and the stand-in
// storage tool: what counts where, which files are offered for cleanup, the
// tool's answers and failures, its temporary directory and its cancellation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.hpp"
#include "platform/json/codec.hpp"
#include "storage/detail/ids.hpp"
#include "storage/service.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::storage {
namespace {

using namespace std::chrono_literals;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::SetFileTime;
using testsupport::WriteFile;

// Also scales the ages in the kernel cases, so 31 * kDay lies just past the thirty-day limit and
// 29 * kDay just short of it.
constexpr auto kDay = std::chrono::hours(24);
// The undashed session form. Tests that need a session that still exists name this one in the
// tool's answer.
const std::string kKnown = "0123456789abcdef0123456789abcdef";
// Same form as kKnown, but no answer lists it, so its kernel state belongs to a session the
// database does not know.
const std::string kUnknown = "fedcba9876543210fedcba9876543210";
// The dashed session form. It begins with 0 and kUnknown with f, so its files come first in
// file-name order.
const std::string kUUID7 = "01890a5d-ac96-774b-bcce-b302099a8057";

class StorageReportTest : public ::testing::Test {
 protected:
  StorageReportTest() {
    service_.Home = home_;
    // The same instant file() counts back from, so a file aged 29 days stays 29 days old however
    // long the test takes.
    service_.Now = [this] { return now_; };
    // Runs anew for each report that needs the tool and reads toolEnv_ and service_.Home at that
    // moment, so a test can change either between two reports.
    service_.Command = [this](const Context& ctx, const std::vector<std::string>& args) {
      localdaemon::Command cmd;
      cmd.Path = VELTRA_STORAGE_TOOL_PATH;
      // The first argument is the program's own path, as argv expects; the service's arguments
      // follow it.
      cmd.Args = {cmd.Path};
      cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
      cmd.Env = sys::Environment::Current();
      cmd.Env.Set("VELTRA_HOME", service_.Home);
      cmd.Env.Set("VELTRA_TEST_STORAGE_LOG", log_);
      // Applied last, so a test's setting wins over the inherited environment and the two set
      // above.
      for (const auto& [name, value] : toolEnv_) cmd.Env.Set(name, value);
      cmd.Ctx = ctx;
      return Result<localdaemon::Command>(std::move(cmd));
    };
  }

  // A file of size bytes last modified age ago.
  void file(const std::string& path, size_t size, std::chrono::system_clock::duration age = {}) {
    WriteFile(path, std::string(size, 'x'));
    SetFileTime(path, now_ - age);
  }
  void link(const std::string& target, const std::string& path) {
    // A fatal assertion returns from this helper only, and needs it to return void; the test that
    // called it goes on. The target need not exist yet, but the directory that holds the link
    // must.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  }
  void answer(const std::string& json) { toolEnv_["VELTRA_TEST_STORAGE_INSPECT"] = json; }

  // Every tool run, its tab-separated fields.
  std::vector<std::vector<std::string>> runs() const {
    // A missing log opens as a failed stream and yields no runs, which the cancellation test
    // relies on while it waits. As the tests read them, the fields are: 0 and 1 the subcommand, 2
    // the database path, 3 the temporary directory, 4 its check, 5 the home, 6 the process id
    // behind a four-character label.
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      out.push_back(fields);
    }
    return out;
  }

  // Must stay the first member: home_ and log_ are built from it, and members are initialised in
  // the order they are declared.
  testsupport::TempDir temp_{"veltra-storage-report-"};
  const std::string home_ = temp_ / "home";
  const std::string log_ = temp_ / "tool.log";
  // Cut to whole seconds, so the file times derived from it carry no fraction that a file system
  // might round.
  const std::chrono::system_clock::time_point now_ =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  std::map<std::string, std::string> toolEnv_;
  Service service_;
};

// The forms are 32 lower-case hex digits without dashes, and a lower-case dashed UUID of version
// 7. In the dashed form the fourth group must begin with 8 to b, the variant bits 10: 8 is 1000
// and b is 1011, both accepted, while c is 1100 and refused.
TEST(SessionIdentifierTest, AcceptsOnlyTheDaemonsTwoForms) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"01890a5d-ac96-774b-bcce-b302099a8057", true},
      {"01890a5d-ac96-774b-8cce-b302099a8057", true},
      {"01890A5D-AC96-774B-BCCE-B302099A8057", false},  // upper case
      {"0123456789ABCDEF0123456789abcdef", false},
      {"01890a5d-ac96-474b-bcce-b302099a8057", false},  // version 4
      {"01890a5d-ac96-774b-cbce-b302099a8057", false},  // variant 110x
      {"01890a5d-ac96-774b-bcceb-302099a8057", false},  // dash misplaced
      {"0123456789abcdef0123456789abcde", false},       // 31 digits
      {"0123456789abcdef0123456789abcdefa", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"", false},
      {"notes", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::isSessionIdentifier(c.name), c.ok) << c.name;
  }
}

TEST_F(StorageReportTest, MissingHomeIsAllZerosWithoutRunningTheTool) {
  service_.Command = nullptr;  // would fail if the tool were wanted
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  const auto json = json::Encode(report.value());
  ASSERT_TRUE(json.ok());
  // Comparing the encoded text pins the member names, their order and that empty lists are written
  // as [] and not null, which checks on single fields would miss.
  EXPECT_EQ(json.value(),
            R"({"old_kernels":[],"old_backups":[],"db":{"sessions":[],"images":0,"free_pages":0,)"
            R"("page_size":0},"database":0,"wal":0,"kernels":0,"backups":0,"other":0,)"
            R"("shell_output":0,"recent_backups":0,"recent_backup_count":0})");
  EXPECT_FALSE(Exists(log_));
}

TEST_F(StorageReportTest, HomeThatIsNotADirectoryIsRefused) {
  // Puts a plain file where the home belongs. This is an error, unlike a home that is absent.
  WriteFile(home_, "not a home");
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().Message(), "VELTRA_HOME must be a directory: " + home_);
  EXPECT_FALSE(Exists(log_));
}

// A home kept elsewhere and linked into place is measured, but a link
// inside it still counts nothing.
TEST_F(StorageReportTest, LinkedHomeIsFollowedOnlyForItself) {
  // If links inside the home were followed, the 5000 bytes of the outside file would show up in
  // Other, which must stay at 10.
  const std::string real = temp_ / "real-home";
  file(real + "/veltra.sqlite", 4096);
  file(real + "/notes.txt", 10);
  file(temp_ / "outside", 5000);
  link(temp_ / "outside", real + "/outside-link");
  link(real, home_);
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().Database, 4096);
  EXPECT_EQ(report.value().Other, 10);
  ASSERT_EQ(runs().size(), 1u);
  // The tool is given the path through the link, as the home was configured, not the resolved one.
  EXPECT_EQ(runs()[0][2], home_ + "/veltra.sqlite");

  // A link to a file is no home.
  ASSERT_EQ(::unlink(home_.c_str()), 0);
  link(temp_ / "outside", home_);
  report = service_.OfflineReport(Context::Background());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().Message(), "VELTRA_HOME must be a directory: " + home_);
}

TEST_F(StorageReportTest, MissingDatabaseStillCountsItsSideFiles) {
  file(home_ + "/veltra.sqlite-wal", 300);
  file(home_ + "/veltra.sqlite-shm", 20);
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().Database, 0);
  // Both side files count as WAL, 300 + 20, though there is no main database beside them.
  EXPECT_EQ(report.value().WAL, 320);
  EXPECT_EQ(report.value().Other, 0);
  EXPECT_TRUE(report.value().DB.Sessions.empty());
  EXPECT_EQ(report.value().DB.PageSize, 0);
  // Side files alone give the tool nothing to read, so it is not started and the database figures
  // stay zero.
  EXPECT_FALSE(Exists(log_));
}

TEST_F(StorageReportTest, TheToolReadsTheDatabaseInItsOwnPrivateDirectory) {
  file(home_ + "/veltra.sqlite", 8192);
  file(home_ + "/veltra.sqlite-wal", 100);
  // The title and schema members are unknown to the report and must be passed over without an
  // error.
  answer(R"({"sessions":[{"id":")" + kKnown +
         R"(","bytes":700,"title":"ignored"}],)"
         R"("images":1234,"free_pages":3,"page_size":4096,"schema":7})");
  // The flag changes only the subcommand, inspect or inspect-owned; the figures must be the same
  // for both.
  for (const bool owned : {false, true}) {
    auto report = service_.offlineReport(Context::Background(), owned);
    ASSERT_TRUE(report.ok()) << report.error().Message();
    const auto& db = report.value().DB;
    ASSERT_EQ(db.Sessions.size(), 1u);
    EXPECT_EQ(db.Sessions[0].ID, kKnown);
    EXPECT_EQ(db.Sessions[0].Bytes, 700);
    EXPECT_EQ(db.Images, 1234);
    EXPECT_EQ(db.FreePages, 3);
    EXPECT_EQ(db.PageSize, 4096);
    // The size of the file on disk, not a figure from the tool's answer.
    EXPECT_EQ(report.value().Database, 8192);
    EXPECT_EQ(report.value().WAL, 100);
  }
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& run = all[i];
    ASSERT_EQ(run.size(), 7u);
    EXPECT_EQ(run[0], "storage");
    EXPECT_EQ(run[1], i == 0 ? "inspect" : "inspect-owned");
    EXPECT_EQ(run[2], home_ + "/veltra.sqlite");
    // The last slash in the path is the one that opens the prefix, so the directory's own name
    // begins with veltra-storage- wherever temporary files are kept.
    EXPECT_EQ(run[3].rfind("/veltra-storage-"), run[3].find_last_of('/')) << run[3];
    EXPECT_EQ(run[4], "tmpdir=private");
    EXPECT_EQ(run[5], "home=" + home_);
    // Removed with the snapshot the tool left, without following the link
    // in it back into the home.
    EXPECT_FALSE(Exists(run[3]));
  }
  // Had the cleanup followed the snapshot's link, these files of the home would be gone.
  EXPECT_TRUE(Exists(home_ + "/veltra.sqlite"));
  EXPECT_TRUE(Exists(home_ + "/veltra.sqlite-wal"));
}

TEST_F(StorageReportTest, ToolFailuresEndTheReportAndTheDirectoryIsRemoved) {
  // What the tool says is trimmed before it enters the message: the first case loses its line
  // breaks and outer spaces, and the single space of the second leaves nothing after the colon.
  // The flood case writes 9 MiB against a limit of 8.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string message;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      {"failing exit",
       {{"VELTRA_TEST_STORAGE_FAIL", "\n  database disk image is malformed \n"}},
       "read disk usage from the database: exit status 1: database disk image is malformed"},
      {"failing exit, nothing said",
       {{"VELTRA_TEST_STORAGE_FAIL", " "}},
       "read disk usage from the database: exit status 1: "},
      {"not JSON",
       {{"VELTRA_TEST_STORAGE_INSPECT", "sessions: none"}},
       "decode the database disk usage report: "},
      {"two objects",
       {{"VELTRA_TEST_STORAGE_INSPECT", R"({"sessions":[],"images":0,"free_pages":0,)"
                                        R"("page_size":4096} {})"}},
       "decode the database disk usage report: "},
      {"an array",
       {{"VELTRA_TEST_STORAGE_INSPECT", "[]"}},
       "decode the database disk usage report: "},
      {"a member missing",
       {{"VELTRA_TEST_STORAGE_INSPECT", R"({"sessions":[],"images":0,"free_pages":0})"}},
       "decode the database disk usage report: "},
      {"a wrong type",
       {{"VELTRA_TEST_STORAGE_INSPECT",
         R"({"sessions":[],"images":"big","free_pages":0,"page_size":4096})"}},
       "decode the database disk usage report: "},
      {"more output than is read",
       {{"VELTRA_TEST_STORAGE_FLOOD", std::to_string(9 << 20)}},
       "decode the database disk usage report: the storage tool wrote more than 8 MiB"},
  };
  // Ten bytes of filler are enough, because the presence of the file is what makes the report
  // start the tool.
  file(home_ + "/veltra.sqlite", 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(log_.c_str());
    // Replaces the whole map, so no setting of the previous case lingers.
    toolEnv_ = c.env;
    auto report = service_.OfflineReport(Context::Background());
    ASSERT_FALSE(report.ok());
    const std::string message = report.error().Message();
    // The ending alone does not mark a prefix: the message of the case with nothing said also ends
    // in a colon and a space, yet is compared exactly. Only decode errors carry parser detail that
    // is not pinned here.
    if (c.message.ends_with(": ") && c.message.starts_with("decode")) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      // Some detail must follow the prefix, whatever its wording.
      EXPECT_GT(message.size(), c.message.size()) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    ASSERT_EQ(runs().size(), 1u);
    // The path comes from the tool's own log, so this checks the very directory that run was
    // given.
    EXPECT_FALSE(Exists(runs()[0][3]));
  }
}

TEST_F(StorageReportTest, NoToolCommandIsRefused) {
  file(home_ + "/veltra.sqlite", 10);
  // With a database to read, a missing command is an error; with no home at all it goes unnoticed.
  service_.Command = nullptr;
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().Message(),
            "offline storage requires a local daemon executable; set VELTRA_DAEMON or "
            "VELTRA_ROOT, or query a running daemon without --offline");
}

TEST_F(StorageReportTest, ToolThatCannotStartLeavesNoTemporaryDirectory) {
  file(home_ + "/veltra.sqlite", 10);
  const std::string tmp = temp_ / "tmp";
  MakeDirs(tmp);
  testsupport::EnvGuard env;
  // Sends temporary directories to an empty place of the test's own, where anything left behind
  // can be seen.
  env.Set("TMPDIR", tmp);
  service_.Command = [](const Context& ctx, const std::vector<std::string>& args) {
    localdaemon::Command cmd;
    // The command is prepared without trouble and fails only when it is started, which is the
    // first of the two failures tested here.
    cmd.Path = "/nonexistent/storage-tool";
    cmd.Args = {cmd.Path};
    cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
    cmd.Ctx = ctx;
    return Result<localdaemon::Command>(std::move(cmd));
  };
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_FALSE(report.ok());
  EXPECT_TRUE(report.error().Message().starts_with("read disk usage from the database: "))
      << report.error().Message();
  EXPECT_TRUE(testsupport::Entries(tmp).empty());

  // Nor does a tool command that cannot be prepared.
  service_.Command = [](const Context&, const std::vector<std::string>&) {
    return Result<localdaemon::Command>(New("set VELTRA_DAEMON to its full executable path"));
  };
  report = service_.OfflineReport(Context::Background());
  ASSERT_FALSE(report.ok());
  // The preparation error is passed on as it is, without the prefix that failures of the tool
  // itself get.
  EXPECT_EQ(report.error().Message(), "set VELTRA_DAEMON to its full executable path");
  EXPECT_TRUE(testsupport::Entries(tmp).empty());
}

// The daemon runtime's own command, as the start-up prepares it, with the
// stand-in as the runtime: the tool sees this home, not the caller's.
TEST_F(StorageReportTest, RuntimeCommandRunsTheToolForThisHome) {
  file(home_ + "/veltra.sqlite", 10);
  testsupport::EnvGuard env;
  env.Set("VELTRA_DAEMON", VELTRA_STORAGE_TOOL_PATH);
  // A decoy: were the caller's home passed on, the tool would log this path instead of home_.
  env.Set("VELTRA_HOME", temp_ / "another-home");
  // Set in the process environment, because this test replaces the fixture's command and toolEnv_
  // with it.
  env.Set("VELTRA_TEST_STORAGE_LOG", log_);
  service_.Command = [this](const Context& ctx, const std::vector<std::string>& args) {
    return localdaemon::LocalCommand(ctx, home_, "", false, args);
  };
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().DB.PageSize, 4096);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0][5], "home=" + home_);
}

// Both streams are read as they come: a tool that says much on standard
// error before answering must not stall on a full pipe, and what it says is
// kept only up to a bound.
TEST_F(StorageReportTest, ChattyToolNeitherStallsNorGrowsTheMessageUnbounded) {
  file(home_ + "/veltra.sqlite", 10);
  // 3 MiB on standard error and 1 MiB more output, far beyond what a pipe holds. Reading one
  // stream to its end before the other would leave the tool blocked on the full one. The 1 MiB
  // stays below the 8 MiB limit, so the answer is still accepted.
  toolEnv_["VELTRA_TEST_STORAGE_NOISE"] = std::to_string(3 << 20);
  toolEnv_["VELTRA_TEST_STORAGE_FLOOD"] = std::to_string(1 << 20);
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message().substr(0, 200);
  EXPECT_EQ(report.value().DB.PageSize, 4096);

  // The noise and flood settings are still in the map, so this failure comes with all that output
  // as well.
  toolEnv_["VELTRA_TEST_STORAGE_FAIL"] = "busy";
  report = service_.OfflineReport(Context::Background());
  ASSERT_FALSE(report.ok());
  const std::string message = report.error().Message();
  EXPECT_TRUE(message.starts_with("read disk usage from the database: exit status 1: xxx"));
  // The bound is 1 MiB of what the tool said, with 100 bytes to spare for the prefix, which takes
  // 50. Keeping all 3 MiB would overrun it.
  EXPECT_LE(message.size(), (1u << 20) + 100);
}

// A file is offered when its name is a session identifier plus .state, the database does not list
// that session and the file is over thirty days old. Each case but the first two fails one of
// these conditions.
TEST_F(StorageReportTest, OldKernelFilesAreUnknownSessionsStateOlderThanThirtyDays) {
  file(home_ + "/veltra.sqlite", 10);
  answer(R"({"sessions":[{"id":")" + kKnown +
         R"(","bytes":1}],"images":0,)"
         R"("free_pages":0,"page_size":4096})");
  const std::string kernels = home_ + "/kernels/";
  // The sizes double from 100 to 25600, so a wrong total shows which files were missed or counted
  // twice.
  const struct {
    std::string name;
    size_t size;
    std::chrono::system_clock::duration age;
    bool old;
  } cases[] = {
      {kUnknown + ".state", 100, 31 * kDay, true},
      {kUUID7 + ".state", 200, 31 * kDay, true},
      {kKnown + ".state", 400, 400 * kDay, false},  // its session still exists
      {"01890a5d-ac96-774b-bcce-b302099a8058.state", 800, 29 * kDay, false},
      {kUnknown, 1600, 31 * kDay, false},  // no suffix
      {kUnknown + ".state.bak", 3200, 31 * kDay, false},
      // Not named after a session: never offered, whatever its age.
      {"notes.state", 6400, 90 * kDay, false},
      {"FEDCBA9876543210FEDCBA9876543210.state", 12800, 90 * kDay, false},
      {"01890a5d-ac96-474b-bcce-b302099a8057.state", 25600, 90 * kDay, false},
  };
  int64_t total = 0;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    file(kernels + c.name, c.size, c.age);
    // Each regular file directly in the directory counts towards Kernels, offered or not: 51100
    // bytes in all.
    total += static_cast<int64_t>(c.size);
  }
  for (const std::string& name : {kUUID7 + ".state", kUnknown + ".state"}) {
    expected.push_back(kernels + name);  // file-name order
  }
  // Neither a link nor a directory counts, nor what is inside the directory.
  file(temp_ / "elsewhere.state", 50000, 90 * kDay);
  // Neither the target's age nor the name's suffix would keep this out; being a link does.
  link(temp_ / "elsewhere.state", kernels + "0000000000000000000000000000000a.state");
  file(kernels + "sub/" + kUnknown + ".state", 70000, 90 * kDay);

  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().Kernels, total);
  std::vector<std::string> paths;
  for (const auto& f : report.value().OldKernels) paths.push_back(f.Path);
  EXPECT_EQ(paths, expected);
  ASSERT_EQ(report.value().OldKernels.size(), 2u);
  // The 200 bytes of kUUID7 come first, although the case for kUnknown was written first.
  EXPECT_EQ(report.value().OldKernels[0].Bytes, 200);
  EXPECT_EQ(report.value().OldKernels[1].Bytes, 100);
}

// Backups holds every regular file in the directory, while the old and recent figures take only
// names that begin with one of the two migration prefixes and end in .sqlite. There is no database
// in this home, so the tool plays no part.
TEST_F(StorageReportTest, OldAndRecentMigrationBackups) {
  const std::string backups = home_ + "/backups/";
  file(backups + "veltra-before-breaking-2024.sqlite", 1000, 40 * kDay);
  file(backups + "veltra-before-image-store-2025.sqlite", 2000, 41 * kDay);
  file(backups + "veltra-before-breaking-2026.sqlite", 300, 10 * kDay);
  file(backups + "veltra-before-image-store-2026.sqlite", 30, 29 * kDay);
  file(backups + "plain.sqlite", 5000, 40 * kDay);
  file(backups + "veltra-before-breaking-2024.sqlite.gz", 7000, 40 * kDay);
  file(temp_ / "outside.sqlite", 90000, 40 * kDay);
  link(temp_ / "outside.sqlite", backups + "veltra-before-breaking-link.sqlite");

  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  const auto& r = report.value();
  // 15330 bytes. The plain and the .gz file count here, but are neither old nor recent, though
  // both are 40 days old. The link adds nothing.
  EXPECT_EQ(r.Backups, 1000 + 2000 + 300 + 30 + 5000 + 7000);
  ASSERT_EQ(r.OldBackups.size(), 2u);
  EXPECT_EQ(r.OldBackups[0].Path, backups + "veltra-before-breaking-2024.sqlite");
  EXPECT_EQ(r.OldBackups[0].Bytes, 1000);
  EXPECT_EQ(r.OldBackups[1].Path, backups + "veltra-before-image-store-2025.sqlite");
  // 300 + 30, the backups of 10 and 29 days. They are only summed and counted, not listed by path.
  EXPECT_EQ(r.RecentBackups, 330);
  EXPECT_EQ(r.RecentBackupCount, 2);
  EXPECT_TRUE(r.OldKernels.empty());
}

TEST_F(StorageReportTest, StorageDirectoriesMustBeRealDirectories) {
  const std::string real = temp_ / "real-dir";
  MakeDirs(real);
  for (const std::string dir : {"kernels", "backups"}) {
    for (const bool viaLink : {false, true}) {
      SCOPED_TRACE(dir + (viaLink ? " as a link" : " as a file"));
      // Starts each round with an empty home; otherwise the entry of the round before would still
      // stand in the way.
      std::filesystem::remove_all(home_);
      MakeDirs(home_);
      if (viaLink) {
        // Refused even though it leads to a real directory. A linked shell-output is treated
        // differently and merely counts nothing.
        link(real, home_ + "/" + dir);
      } else {
        file(home_ + "/" + dir, 10);
      }
      auto report = service_.OfflineReport(Context::Background());
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error().Message(), "expected a directory for storage: " + home_ + "/" + dir);
    }
  }
}

TEST_F(StorageReportTest, DatabaseEntriesMustBeRegularFiles) {
  file(temp_ / "elsewhere.sqlite", 10);
  const struct {
    std::string entry;
    bool asLink;  // else a directory
  } cases[] = {
      {"veltra.sqlite", true},
      {"veltra.sqlite", false},
      {"veltra.sqlite-wal", true},
      {"veltra.sqlite-shm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Leaves the case's entry as the only one in the home, so the error can name no other.
    std::filesystem::remove_all(home_);
    MakeDirs(home_);
    if (c.asLink) {
      link(temp_ / "elsewhere.sqlite", home_ + "/" + c.entry);
    } else {
      MakeDirs(home_ + "/" + c.entry);
    }
    auto report = service_.OfflineReport(Context::Background());
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().Message(),
              "expected a file, but found a different kind of entry: " + home_ + "/" + c.entry);
  }
  // Checked once after all cases, so it holds for each: a database entry of the wrong kind is
  // refused before the tool is started.
  EXPECT_FALSE(Exists(log_));
}

TEST_F(StorageReportTest, ShellOutputCountsFilesOneLevelDownOnce) {
  const std::string shell = home_ + "/shell-output/";
  file(shell + "run-1/out.txt", 100);
  file(shell + "run-1/err.txt", 20);
  MakeDirs(shell + "run-2");
  // A hard link from the system call, not the fixture's symbolic one. Both names share one file,
  // so its 100 bytes must count once: 120 in all, not 220.
  ASSERT_EQ(::link((shell + "run-1/out.txt").c_str(), (shell + "run-2/same.txt").c_str()), 0);
  file(shell + "run-2/deeper/hidden.txt", 4000);  // two levels down
  file(shell + "top.txt", 8000);                  // directly in shell-output
  file(temp_ / "outside.txt", 16000);
  link(temp_ / "outside.txt", shell + "run-2/link.txt");
  // Points at a directory that does not exist until the next line writes into it, which a symbolic
  // link allows.
  link(temp_ / "real-run", shell + "run-3");
  file(temp_ / "real-run/file.txt", 32000);

  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().ShellOutput, 120);
  // The 8000 bytes directly in shell-output and the 4000 too deep are not moved to Other either;
  // they appear in neither figure.
  EXPECT_EQ(report.value().Other, 0);

  // A shell-output that is itself a link counts nothing.
  std::filesystem::remove_all(home_ + "/shell-output");
  link(temp_ / "real-run", home_ + "/shell-output");
  report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().ShellOutput, 0);
}

// The sizes are powers of two, so each total shows exactly which files went into it.
TEST_F(StorageReportTest, OtherFilesAreTheRestOfTheHomesTopLevel) {
  file(home_ + "/veltra.sqlite", 1);
  file(home_ + "/veltra.sqlite-wal", 2);
  file(home_ + "/veltra.sqlite-shm", 4);
  file(home_ + "/daemon.log", 8);
  file(home_ + "/settings.json", 16);
  // Named like a side file, but only -wal and -shm belong to WAL, so it lands in Other.
  file(home_ + "/veltra.sqlite-journal", 32);
  file(home_ + "/logs/old.log", 64);  // in a directory: not counted
  file(temp_ / "outside", 128);
  link(temp_ / "outside", home_ + "/linked");
  auto report = service_.OfflineReport(Context::Background());
  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(report.value().Database, 1);
  EXPECT_EQ(report.value().WAL, 6);
  EXPECT_EQ(report.value().Other, 8 + 16 + 32);
}

TEST_F(StorageReportTest, CancellingTheContextKillsTheTool) {
  file(home_ + "/veltra.sqlite", 10);
  // Far longer than the time limit checked below, so a tool that was left to finish by itself
  // would fail the test.
  toolEnv_["VELTRA_TEST_STORAGE_SLEEP"] = "60";
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Empty until the thread assigns it. The test reads it only after the join, so it needs no lock.
  std::optional<Result<daemon::StorageReport>> report;
  const auto started = std::chrono::steady_clock::now();
  // The context is copied into the lambda under a name of its own, while report is captured by
  // reference.
  std::thread run([&, c = ctx] { report = service_.OfflineReport(c); });
  // Waits for the tool's log line, so that the cancellation meets a running tool and not one still
  // to be started. The 20 seconds keep the test from hanging if it never starts.
  while (runs().empty() && std::chrono::steady_clock::now() - started < 20s) {
    std::this_thread::sleep_for(10ms);
  }
  cancel();
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->ok());
  EXPECT_TRUE(Is(report->error(), ContextCanceled())) << report->error().Message();
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  // Skips the four-character label in front of the number.
  const pid_t pid = std::stoi(all[0][6].substr(4));
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // waited for would still exist, so ESRCH shows that the service also collected it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(Exists(all[0][3]));

  // An already cancelled context runs no tool.
  ::unlink(log_.c_str());
  report = service_.OfflineReport(ctx);
  ASSERT_FALSE(report->ok());
  EXPECT_TRUE(Is(report->error(), ContextCanceled()));
  EXPECT_FALSE(Exists(log_));
}

}  // namespace
}  // namespace veltra::storage
