// The storage group of veltra run through the executor against a real home
// directory and the stand-in storage tool: size formatting, the report and
// hint texts, which report source is used, the cleanup preview for every kind
// of plan, the confirmation and what a vacuum reports.
#include "cli/storage.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/service.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "terminal/service.hpp"

namespace veltra::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::SetFileTime;
using testsupport::WriteFile;

constexpr auto kDay = std::chrono::hours(24);
// The default tool answer in inspect_ names kKnown as a session and leaves kOrphan out. Of two
// kernel files of equal age, only the one named after kOrphan is therefore offered for removal.
const std::string kKnown = "0123456789abcdef0123456789abcdef";
const std::string kOrphan = "fedcba9876543210fedcba9876543210";
const std::string kUUID7 = "01890a5d-ac96-774b-bcce-b302099a8057";

// Follows the plain report only. The JSON form and the cleanup previews end without it, so their
// expected texts leave it out.
constexpr const char* kHints =
    "For session sizes, run veltra storage --sessions. For JSON, run veltra storage --json.\n"
    "To clean up, stop Veltra after its work has finished with veltra daemon --stop, then run "
    "veltra storage prune --all. This does not delete sessions.\n";

// Also the base text for the session deletion preview, where one test replaces only the session
// count.
constexpr const char* kZeroReport =
    "Database: 0 B (0 B reclaimable with veltra storage prune --vacuum while the daemon is "
    "stopped)\n"
    "Shared images: 0 B (each image is stored once)\n"
    "Backups: 0 B \u00b7 0 recent migration backups (0 B) are kept for 30 days, including with "
    "--all\n"
    "Database working files: 0 B\n"
    "Python state: 0 B\n"
    "Shell output: 0 B\n"
    "Other files: 0 B\n"
    "Sessions: 0\n"
    "Available to clean up: 0 unused Python state files (0 B), 0 old backups (0 B)\n";

// Compared with the error a command returns, not with its output, which by then already holds the
// preview.
constexpr const char* kNoTerminal =
    "no files have been removed; run cleanup in a terminal to confirm, or add --yes to approve "
    "the changes shown above";

// Counts the writes it takes; the first may fail.
class countingWriter final : public sys::Writer {
 public:
  // The attempt is counted before the failure check, so a failed write counts too, but it leaves
  // text unchanged. Success reports the full length, so callers never see a short write.
  Result<size_t> Write(std::string_view data) override {
    ++writes;
    if (fail) return New("write: broken pipe");
    text += data;
    return data.size();
  }
  int writes = 0;
  bool fail = false;
  std::string text;
};

// Negative sizes and sizes below 1024 stay in whole bytes. 1048575 / 1024 is 1023.999, which one
// decimal turns into 1024.0 with the unit still KiB. INT64_MAX is just under 2^63, and 2^63 / 2^40
// gives 8388608.
TEST(StorageSize, BinaryUnitsWithOneDecimal) {
  const struct {
    int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},  // rounds up without moving to the next unit
      {1048576, "1.0 MiB"},
      {-1, "-1 B"},
      {-5000, "-5000 B"},
      {int64_t{3} << 30, "3.0 GiB"},
      {int64_t{1} << 40, "1.0 TiB"},
      {int64_t{5000} << 40, "5000.0 TiB"},  // no unit beyond TiB
      {INT64_MAX, "8388608.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(storageSize(c.bytes), c.text) << c.bytes;
}

TEST(StoragePrint, ZeroReportAndFilledReportWithSessionsLargestFirst) {
  countingWriter zero;
  EXPECT_FALSE(storagePrint(zero, true, daemon::StorageReport{}));
  EXPECT_EQ(zero.text, kZeroReport) << "no session lines without sessions";
  // The whole report must arrive in a single write, not one write per line.
  EXPECT_EQ(zero.writes, 1);

  daemon::StorageReport r;
  r.Database = 10 << 20;
  // Reclaimable space is free pages times page size: 3 * 4096 = 12288 bytes, printed as 12.0 KiB.
  // It is separate from the database file size above.
  r.DB.FreePages = 3;
  r.DB.PageSize = 4096;
  r.DB.Images = 1536;
  // Neither ascending nor descending by size, so the expected listing appears only if printing
  // sorts by bytes, largest first.
  r.DB.Sessions = {{"small", 10}, {"large", 5 << 20}, {"middle", 2048}};
  // The total, with the recent backups included: 2000 / 1024 rounds to 2.0 KiB, and the recent
  // share of 1200 bytes to 1.2 KiB.
  r.Backups = 2000;
  r.RecentBackupCount = 2;
  r.RecentBackups = 1200;
  r.WAL = 512;
  r.Kernels = 4096;
  r.ShellOutput = 1;
  r.Other = 1025;
  // The summary line adds these up: 1000 + 24 = 1024 bytes, printed as 2 files with 1.0 KiB.
  r.OldKernels = {{"/h/kernels/a.state", 1000}, {"/h/kernels/b.state", 24}};
  r.OldBackups = {{"/h/backups/x.sqlite", 800}};
  const std::string body =
      "Database: 10.0 MiB (12.0 KiB reclaimable with veltra storage prune --vacuum while the "
      "daemon is stopped)\n"
      "Shared images: 1.5 KiB (each image is stored once)\n"
      "Backups: 2.0 KiB \u00b7 2 recent migration backups (1.2 KiB) are kept for 30 days, "
      "including with --all\n"
      "Database working files: 512 B\n"
      "Python state: 4.0 KiB\n"
      "Shell output: 1 B\n"
      "Other files: 1.0 KiB\n"
      "Sessions: 3\n"
      "Available to clean up: 2 unused Python state files (1.0 KiB), 1 old backups (800 B)\n";
  countingWriter plain, listed;
  // Without the sessions flag the count line stays and only the per-session lines are left out.
  EXPECT_FALSE(storagePrint(plain, false, r));
  EXPECT_EQ(plain.text, body);
  EXPECT_FALSE(storagePrint(listed, true, r));
  EXPECT_EQ(listed.text, body + "  5.0 MiB  large\n  2.0 KiB  middle\n  10 B  small\n");
  EXPECT_EQ(listed.writes, 1);

  // The writer's own error has to come back unchanged from both the report and the hints.
  countingWriter broken;
  broken.fail = true;
  EXPECT_EQ(storagePrint(broken, true, r).Message(), "write: broken pipe");
  EXPECT_EQ(storageHint(broken).Message(), "write: broken pipe");
  countingWriter hint;
  EXPECT_FALSE(storageHint(hint));
  EXPECT_EQ(hint.text, kHints);
  EXPECT_EQ(hint.writes, 1);
}

// A home directory, the stand-in storage tool run directly, the application
// service without a daemon and a terminal whose answers the test scripts.
class StorageCommandTest : public ::testing::Test {
 protected:
  // The hooks capture this and read the fields when called, so a test can change online_, inspect_
  // or existingError_ between two runs and the next run sees the new value.
  StorageCommandTest() {
    storage_.Home = home_;
    // The service gets the same fixed time that file() subtracts ages from, so a file's age is
    // exact however long the test takes.
    storage_.Now = [this] { return now_; };
    storage_.Running = [this] { return std::pair<bool, Error>(running_, Error()); };
    // Empty unless a test fills online_. The counter shows whether a command asked for the
    // daemon's report at all.
    storage_.OnlineReport = [this](const Context&) -> Result<std::optional<daemon::StorageReport>> {
      ++onlineReports_;
      return online_;
    };
    // Adds to the earlier identifiers instead of replacing them, so deleted_ holds what all runs
    // of one test have deleted so far.
    storage_.DeleteSessions = [this](const Context&, const std::vector<std::string>& ids) {
      deleted_.insert(deleted_.end(), ids.begin(), ids.end());
      return Error();
    };
    // Starts the tool as a real process. It inherits the current environment, and the variables
    // set here point it at the temporary home, the log and the prepared inspect answer.
    storage_.Command = [this](const Context& ctx, const std::vector<std::string>& args) {
      localdaemon::Command cmd;
      cmd.Path = VELTRA_STORAGE_TOOL_PATH;
      cmd.Args = {cmd.Path};
      cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
      cmd.Env = sys::Environment::Current();
      cmd.Env.Set("VELTRA_HOME", home_);
      cmd.Env.Set("VELTRA_TEST_STORAGE_LOG", log_);
      cmd.Env.Set("VELTRA_TEST_STORAGE_INSPECT", inspect_);
      // Left unset when empty, so the tool gets a target size only in tests that choose one.
      if (!vacuumAfter_.empty()) cmd.Env.Set("VELTRA_TEST_STORAGE_VACUUM_AFTER", vacuumAfter_);
      cmd.Ctx = ctx;
      return Result<localdaemon::Command>(std::move(cmd));
    };
    // A null connection without an error stands for "no daemon is running"; an error means the
    // search itself failed. Commands treat the two differently.
    application_.Existing = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++existing_;
      if (existingError_) return existingError_;
      return std::shared_ptr<daemon::Connection>();
    };
    application_.Connect = [](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      // Marks the test as failed even if the command swallows the error returned below.
      ADD_FAILURE() << "storage commands never start a daemon";
      return New("no");
    };
    // run() passes raw pointers to these streams, so they must exist before the first run, also in
    // tests that never call answer() themselves.
    answer("");
    // Without a capable terminal a cleanup cannot be confirmed. Tests that answer the prompt
    // switch this on first.
    term_.Capable = false;
  }

  // The next command starts with empty outputs and reads answer at the
  // terminal.
  void answer(const std::string& text) {
    in_ = std::make_unique<sys::StringReader>(text);
    out_ = std::make_unique<sys::StringWriter>();
  }
  std::string out() const { return out_->str(); }

  // A file of size bytes last modified age ago.
  void file(const std::string& path, size_t size, std::chrono::system_clock::duration age = {}) {
    // Write first, then set the time: writing the content would move the modification time back to
    // the present.
    WriteFile(path, std::string(size, 'x'));
    SetFileTime(path, now_ - age);
  }

  // A database of 10000 bytes with one known session, an orphan and a
  // known kernel file both 31 days old, an old and a recent backup.
  void fillHome() {
    // Cleanup starts at 30 days. The 31-day kernel files and the 40-day backup are past that limit
    // and the 10-day backup is not, which leaves one kernel file of 100 bytes and one backup of
    // 300 bytes to remove.
    MakeDirs(home_ + "/kernels");
    MakeDirs(home_ + "/backups");
    file(home_ + "/veltra.sqlite", 10000);
    file(orphanKernel_, 100, 31 * kDay);
    file(home_ + "/kernels/" + kKnown + ".state", 50, 31 * kDay);
    file(oldBackup_, 300, 40 * kDay);
    file(home_ + "/backups/veltra-before-image-store-2.sqlite", 200, 10 * kDay);
  }

  // The report text of fillHome's home.
  std::string filledReport() const {
    // Sizes follow from fillHome: 10000 / 1024 gives 9.8 KiB, backups are 300 + 200 and Python
    // state 100 + 50. The image, free page and session figures come from the default inspect_, so
    // a test that changes it cannot use this text.
    return "Database: 9.8 KiB (12.0 KiB reclaimable with veltra storage prune --vacuum while "
           "the daemon is stopped)\n"
           "Shared images: 1.5 KiB (each image is stored once)\n"
           "Backups: 500 B \u00b7 1 recent migration backups (200 B) are kept for 30 days, "
           "including with --all\n"
           "Database working files: 0 B\n"
           "Python state: 150 B\n"
           "Shell output: 0 B\n"
           "Other files: 0 B\n"
           "Sessions: 1\n"
           "Available to clean up: 1 unused Python state files (100 B), 1 old backups (300 B)\n";
  }

  Error run(std::vector<std::string> args) {
    Dependencies deps;
    deps.Application = &application_;
    deps.Storage = &storage_;
    deps.Terminal = &term_;
    // Builds a small root command that holds only the storage group, so arguments pass through the
    // real parser and executor without the other command groups.
    RootConstructor ctor = [](localdaemon::DaemonLifecycle* l, app::Service* a,
                              storage::Service* st, terminal::Service* t, std::string ws,
                              std::string root) {
      auto veltra = std::make_unique<cmdline::Command>();
      veltra->Use = "veltra";
      veltra->Args = cmdline::NoArgs;
      veltra->AddCommand(newStorage({l, a, st, t, std::move(ws), std::move(root)}));
      return veltra;
    };
    // The streams are lent for this call only; in_ and out_ keep ownership, so out() can be read
    // afterwards.
    return ExecuteComponent(Context::Background(), ctor, std::move(args), deps,
                            {in_.get(), out_.get(), &err_});
  }

  // The first word after "storage" of every tool run, then, for maintain
  // runs, the messages it received.
  std::vector<std::string> toolLog() const {
    std::vector<std::string> lines;
    // A log that was never created reads as an empty list. The log is not cleared between runs, so
    // tests compare its length to show that a later command did not run the tool.
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("storage\t")) {
        const size_t start = line.find('\t') + 1;
        // Takes the field between the first and second tab: "storage", tab, "inspect" gives
        // "inspect". With no second tab the length becomes huge and substr stops at the end of the
        // line.
        lines.push_back(line.substr(start, line.find('\t', start) - start));
      } else {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // Members are initialized in this order. The directory must come first because home_ and log_
  // are built from it, and home_ must come before the two paths below it. It is also destroyed
  // last.
  testsupport::TempDir temp_{"veltra-storage-cli-"};
  const std::string home_ = temp_ / "home";
  const std::string log_ = temp_ / "tool.log";
  const std::string orphanKernel_ = home_ + "/kernels/" + kOrphan + ".state";
  const std::string oldBackup_ = home_ + "/backups/veltra-before-breaking-1.sqlite";
  // Cut to whole seconds, so the file times derived from it have no fraction that a file system
  // could round.
  const std::chrono::system_clock::time_point now_ =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string inspect_ = R"({"sessions":[{"id":")" + kKnown +
                         R"(","bytes":2048}],"images":1536,"free_pages":3,"page_size":4096})";
  std::string vacuumAfter_;
  bool running_ = false;
  std::optional<daemon::StorageReport> online_;
  int onlineReports_ = 0;
  std::vector<std::string> deleted_;
  Error existingError_;
  int existing_ = 0;

  storage::Service storage_;
  app::Service application_;
  terminal::Service term_;
  std::unique_ptr<sys::StringReader> in_;
  std::unique_ptr<sys::StringWriter> out_;
  sys::StringWriter err_;
};

// fillHome is not called, so the home directory does not exist. The report must treat that as zero
// sizes and not as an error.
TEST_F(StorageCommandTest, MissingHomeOfflinePrintsZerosWithoutTheTool) {
  ASSERT_FALSE(run({"storage", "--offline"}));
  EXPECT_EQ(out(), std::string(kZeroReport) + kHints);
  EXPECT_EQ(existing_, 0) << "--offline never asks for a daemon";
  EXPECT_FALSE(Exists(log_)) << "no database, no tool run";

  answer("");
  ASSERT_FALSE(run({"storage", "--offline", "--json"}));
  // Empty lists are written as [] and not null, and no hint text follows, so the output stays one
  // valid JSON document.
  EXPECT_EQ(out(),
            "{\n"
            "  \"old_kernels\": [],\n"
            "  \"old_backups\": [],\n"
            "  \"db\": {\n"
            "    \"sessions\": [],\n"
            "    \"images\": 0,\n"
            "    \"free_pages\": 0,\n"
            "    \"page_size\": 0\n"
            "  },\n"
            "  \"database\": 0,\n"
            "  \"wal\": 0,\n"
            "  \"kernels\": 0,\n"
            "  \"backups\": 0,\n"
            "  \"other\": 0,\n"
            "  \"shell_output\": 0,\n"
            "  \"recent_backups\": 0,\n"
            "  \"recent_backup_count\": 0\n"
            "}\n");
}

TEST_F(StorageCommandTest, ReportSourceAndFlagRules) {
  fillHome();
  // No daemon runs: the local report, measured once.
  ASSERT_FALSE(run({"storage", "--sessions"}));
  // The daemon is looked for once, and its absence leads to the local report.
  EXPECT_EQ(existing_, 1);
  EXPECT_THAT(toolLog(), ElementsAre("inspect"));
  EXPECT_EQ(out(), filledReport() + "  2.0 KiB  " + kKnown + "\n" + kHints);

  // Finding the daemon fails: that error ends the command, nothing is
  // measured.
  existingError_ = New("discovery record unreadable");
  answer("");
  EXPECT_EQ(run({"storage"}).Message(), "discovery record unreadable");
  EXPECT_EQ(out(), "");
  // Still the single inspect from the first command, so the failed search did not fall back to
  // measuring locally.
  EXPECT_EQ(toolLog().size(), 1u);

  // --json with --sessions is refused by the parser before any source.
  existing_ = 0;
  // existingError_ is still set. If the command looked for a daemon before checking its flags,
  // that error would come back instead of one naming both flags.
  Error both = run({"storage", "--json", "--sessions"});
  EXPECT_THAT(both.Message(), HasSubstr("json"));
  EXPECT_THAT(both.Message(), HasSubstr("sessions"));
  EXPECT_EQ(existing_, 0);
  EXPECT_EQ(toolLog().size(), 1u);
  EXPECT_EQ(out(), "");
}

// Each row breaks a rule on the choice of options. The check must come before the preview, so
// there is no output, no daemon report and no tool run, although the home has files to clean up.
TEST_F(StorageCommandTest, RefusedOptionsFailBeforeAnythingIsPrinted) {
  fillHome();
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"storage", "prune"},
       "choose what to clean up: --all, --session, --old-kernels, --backups or --vacuum"},
      {{"storage", "prune", "--all", "--vacuum"},
       "--all cannot be combined with other cleanup options; use --all on its own or choose "
       "individual options"},
      // A --session value is taken whole: two valid identifiers joined by a
      // comma are one invalid identifier.
      {{"storage", "prune", "--session", kKnown + "," + kUUID7},
       "--session needs a full session ID; find it with veltra sessions"},
      {{"storage", "prune", "--session", kKnown, "--old-kernels"},
       "delete sessions and clean up local files in separate commands; session deletion needs "
       "Veltra running, file cleanup needs it stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    answer("");
    EXPECT_EQ(run(c.args).Message(), c.error);
    EXPECT_EQ(out(), "");
  }
  EXPECT_EQ(onlineReports_, 0);
  EXPECT_FALSE(Exists(log_));
}

TEST_F(StorageCommandTest, PreviewOfEveryPlanWithoutATerminalChangesNothing) {
  fillHome();
  daemon::StorageReport online;
  online.DB.Sessions = {{kKnown, 10}, {kUUID7, 20}};
  // Set for the session deletion at the end. The file plans before it must still print the local
  // report, which shows that the kind of plan decides the source.
  online_ = online;
  const std::string shrink =
      "Shrink the database to reclaim up to 12.0 KiB of unused disk space.\n";
  const std::string removeKernel = "Remove " + orphanKernel_ + "\n";
  const std::string removeBackup = "Remove " + oldBackup_ + "\n";
  // --all gives a summary with counts, while single options list paths. Lines follow a fixed order
  // of kernels, backups, then vacuum, whatever the order of the flags: --backups --old-kernels
  // still prints the kernel file first.
  const struct {
    std::vector<std::string> flags;
    std::string lines;
  } cases[] = {
      {{"--all"},
       "Remove 1 unused Python state files and 1 old backups. Keep 1 recent migration backups "
       "and all sessions.\n" +
           shrink},
      {{"--old-kernels"}, removeKernel},
      {{"--backups"}, removeBackup},
      {{"--backups", "--old-kernels"}, removeKernel + removeBackup},
      {{"--vacuum"}, shrink},
      {{"--old-kernels", "--vacuum"}, removeKernel + shrink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.front());
    std::vector<std::string> args = {"storage", "prune"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    answer("");
    // The refusal is an error, unlike a "no" typed at the prompt, which ends the command
    // successfully.
    EXPECT_EQ(run(args).Message(), kNoTerminal);
    EXPECT_EQ(out(), filledReport() + c.lines);
  }
  EXPECT_TRUE(Exists(orphanKernel_));
  EXPECT_TRUE(Exists(oldBackup_));
  for (const std::string& run : toolLog()) EXPECT_EQ(run, "inspect") << "never maintain";

  // A session deletion previews the daemon's report and names each session
  // in the order given, nothing else.
  answer("");
  // The identifiers are passed in the opposite order to the daemon's report, so the expected lines
  // show that the command line sets the order.
  EXPECT_EQ(run({"storage", "prune", "--session", kUUID7, "--session", kKnown}).Message(),
            kNoTerminal);
  std::string report = kZeroReport;
  // 11 is the length of "Sessions: 0". The daemon's report fills in nothing but sessions, so every
  // other line keeps its zero.
  report.replace(report.find("Sessions: 0"), 11, "Sessions: 2");
  EXPECT_EQ(out(), report + "Permanently delete session " + kUUID7 +
                       "\nPermanently delete session " + kKnown + "\n");
  EXPECT_THAT(deleted_, IsEmpty());
  EXPECT_THAT(out(), Not(HasSubstr("[y/N]"))) << "nothing is asked without a terminal";
}

TEST_F(StorageCommandTest, TheAnswerAtThePromptDecides) {
  fillHome();
  daemon::StorageReport online;
  online.DB.Sessions = {{kKnown, 10}};
  online_ = online;
  term_.Capable = true;
  const std::string filePrompt = "Apply the cleanup shown above? [y/N] ";
  const std::string sessionPrompt = "Permanently delete the sessions listed above? [y/N] ";
  // Only a whole answer of y or yes counts, in upper or lower case; "yes please" is a refusal.
  // Within each flag the refusals come first, because the deleted file and the entries in deleted_
  // carry over from row to row.
  const struct {
    std::string flag;
    std::string answer;
    std::string prompt;
    bool applied;
  } cases[] = {
      {"--old-kernels", "n\n", filePrompt, false},
      {"--old-kernels", "", filePrompt, false},  // input ends without an answer
      {"--old-kernels", "yes please\n", filePrompt, false},
      {"--session", "N\n", sessionPrompt, false},
      {"--session", "Yes\n", sessionPrompt, true},
      {"--old-kernels", "Y\n", filePrompt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.answer);
    answer(c.answer);
    std::vector<std::string> args = {"storage", "prune", c.flag};
    // Only --session takes a value; --old-kernels stands alone.
    if (c.flag == "--session") args.push_back(kKnown);
    EXPECT_FALSE(run(args)) << "a refusal ends the command successfully";
    // The preview, the question, and nothing after the answer.
    EXPECT_THAT(out(), ::testing::StartsWith("Database: "));
    // The output must end with the prompt, so neither a refusal nor an applied cleanup may print a
    // closing message.
    EXPECT_THAT(out(), ::testing::EndsWith((c.flag == "--session"
                                                ? "Permanently delete session " + kKnown + "\n"
                                                : "Remove " + orphanKernel_ + "\n") +
                                           c.prompt));
    if (c.flag == "--session") {
      EXPECT_EQ(deleted_,
                c.applied ? std::vector<std::string>{kKnown} : std::vector<std::string>{});
    } else {
      EXPECT_EQ(Exists(orphanKernel_), !c.applied);
    }
  }
  // The old backup is past the limit too, but only the kernel option was given, so it has to stay.
  EXPECT_TRUE(Exists(oldBackup_));
  EXPECT_TRUE(Exists(home_ + "/kernels/" + kKnown + ".state"));
}

TEST_F(StorageCommandTest, WhatAVacuumReports) {
  // The result line compares file sizes before and after, not the estimate from free pages: 10000
  // - 4000 = 6000 bytes gives 5.9 KiB, although the preview promised up to 12.0 KiB.
  const struct {
    std::string freePages;
    std::string after;  // the size the tool shrinks the database to
    std::string printed;
  } cases[] = {
      {"0", "", "The database has no unused space to reclaim. Skipping --vacuum.\n"},
      {"3", "4000",
       "Database shrunk from 9.8 KiB to 3.9 KiB (5.9 KiB reclaimed). Shared images are still "
       "stored once.\n"},
      {"3", "10000",
       "Database shrunk from 9.8 KiB to 9.8 KiB (0 B reclaimed). Shared images are still stored "
       "once.\n"},
      // A database that grew reports nothing reclaimed rather than a
      // negative size.
      {"3", "12000",
       "Database shrunk from 9.8 KiB to 11.7 KiB (0 B reclaimed). Shared images are still "
       "stored once.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    // Put back to 10000 bytes in each round, because the vacuum of the round before may have
    // changed the size.
    file(home_ + "/veltra.sqlite", 10000);
    inspect_ = R"({"sessions":[],"images":0,"free_pages":)" + c.freePages + R"(,"page_size":4096})";
    vacuumAfter_ = c.after;
    answer("");
    ASSERT_FALSE(run({"storage", "prune", "--vacuum", "--yes"}));
    const std::string text = out();
    const std::string shrinkLine = "of unused disk space.\n";
    ASSERT_NE(text.find(shrinkLine), std::string::npos) << text;
    // The preview's shrink line appears even with no free pages. Cutting just after it leaves only
    // what was printed once the plan ran.
    EXPECT_EQ(text.substr(text.find(shrinkLine) + shrinkLine.size()), c.printed);
    EXPECT_THAT(text, Not(HasSubstr("[y/N]"))) << "--yes asks nothing";
  }
}

TEST_F(StorageCommandTest, YesRemovesTheListedFilesAndPrintsNothingAfterThePreview) {
  fillHome();
  // No terminal is available here, so --yes alone approves the plan.
  ASSERT_FALSE(run({"storage", "prune", "--old-kernels", "--backups", "--yes"}));
  EXPECT_EQ(out(), filledReport() + "Remove " + orphanKernel_ + "\nRemove " + oldBackup_ + "\n");
  EXPECT_FALSE(Exists(orphanKernel_));
  EXPECT_FALSE(Exists(oldBackup_));
  // The two files that stay are the ones a wrong filter would take: one as old as the removed
  // kernel file but with a known session, the other a backup of only 10 days.
  EXPECT_TRUE(Exists(home_ + "/kernels/" + kKnown + ".state"));
  EXPECT_TRUE(Exists(home_ + "/backups/veltra-before-image-store-2.sqlite"));
  EXPECT_EQ(std::filesystem::file_size(home_ + "/veltra.sqlite"), 10000u)
      << "no vacuum was asked for";
}

TEST_F(StorageCommandTest, PruneHelpIsTheLongTextAndEveryFlag) {
  ASSERT_FALSE(run({"storage", "prune", "--help"}));
  const std::string text = out();
  EXPECT_THAT(
      text,
      ::testing::StartsWith(
          "Preview storage cleanup and ask for confirmation. --yes approves the preview without a "
          "terminal.\n\n--all removes unused Python state files and migration backups older than "
          "30 days,\nthen shrinks the database. It keeps all sessions and recent backups.\n\nUse "
          "--session with a running daemon and a full session ID. Delete child sessions\nbefore "
          "their parent. Run --old-kernels, --backups, --vacuum, or --all in a\nseparate command "
          "with the daemon stopped. Vacuum may require\ntemporary disk space equal to the "
          "database size. Session sizes exclude shared images.\n"));
  // One usage text per cleanup flag, checked without its position, so the flags may be listed in
  // another order.
  for (const char* usage : {"clean eligible files and vacuum; keep sessions",
                            "remove orphan .state files older than 30 days",
                            "remove migration SQLite backups older than 30 days",
                            "reclaim unused SQLite pages", "approve the preview without a terminal",
                            "full session ID to permanently delete (repeatable)"}) {
    EXPECT_THAT(text, HasSubstr(usage));
  }
  // Neither counter can go below zero, so a sum of zero means that help contacted no daemon.
  EXPECT_EQ(existing_ + onlineReports_, 0);
  EXPECT_FALSE(Exists(log_));
}

}  // namespace
}  // namespace veltra::cli
