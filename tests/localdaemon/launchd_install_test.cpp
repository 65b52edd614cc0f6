// Installing and removing the daemon's LaunchAgent against a small launchd
// of the test's own: a real property list on disk, a job whose state the
// launchctl steps change, and a log of every launchctl step and write, so
// that each case shows what was touched and what was left in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "localdaemon/detail/launchd_install.hpp"
#include "localdaemon/detail/launchd_print.hpp"
#include "platform/sys/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLabel = "dev.veltra.daemon-0123456789abcdef";
// Stands for the whole generated format here: observe takes a file for owned if its bytes equal
// this text, and otherwise for foreign.
constexpr std::string_view kOwnedPlist = "<plist>owned form</plist>\n";

std::string readOrEmpty(const std::string& path) {
  Result<std::string> bytes = sys::ReadFileLimited(path, 1 << 20);
  return bytes.ok() ? *bytes : std::string();
}

// Zero means no file. lstat looks at the path itself, not at what a symbolic link points to. An
// unchanged number shows that no other file was renamed over this one, which equal bytes alone
// cannot show.
int64_t inodeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_ino);
}

// The job as launchd holds it, and the file as the observation reads it.
class fakeLaunchd {
 public:
  // The start is an empty machine: no file at Path, no job loaded, no process. Home is named but
  // not created. definition is what the owned file says and, unless loadedDefinition is set, what
  // launchd holds too.
  fakeLaunchd() {
    unit.Home = dir.path() + "/home";
    unit.Path = dir.path() + "/" + std::string(kLabel) + ".plist";
    unit.Label = std::string(kLabel);
    definition.Executable = "/opt/veltra/bin/veltra";
    definition.Environment = {{"PATH", "/usr/bin"}, {"VELTRA_HOME", unit.Home}};
  }

  // The job loaded from the owned file, as after an earlier install.
  void installed(bool running) {
    writeFile(std::string(kOwnedPlist));
    loaded = true;
    // pid 0 means that the job has no process. daemonReady is left alone, so installed(true) by
    // itself is classed as transitioning; a test that wants a managed daemon sets that flag as
    // well.
    pid = running ? 4242 : 0;
    state = running ? "running" : "not running";
  }
  void writeFile(const std::string& bytes) { testsupport::WriteFile(unit.Path, bytes, 0600); }
  // The same bytes in a new file renamed over the old one.
  void replaceFile() {
    // Both files exist until the rename, so the new one is sure to have a different inode. The
    // bytes and the job stay equal, so a comparison of file identity is needed to notice the swap.
    const std::string bytes = readOrEmpty(unit.Path);
    testsupport::WriteFile(unit.Path + ".new", bytes, 0600);
    ASSERT_EQ(::rename((unit.Path + ".new").c_str(), unit.Path.c_str()), 0);
  }

  // A declared file is recognized but not read, so its Contents stay empty. With managerDown the
  // file half is still filled in and Launchd stays unset, which differs from an answer that says
  // the job is not loaded.
  Observation observe() const {
    Observation o;
    o.ManagerQueried = !managerDown;
    struct stat st {};
    if (::lstat(unit.Path.c_str(), &st) != 0) {
      o.Ownership = std::string(OwnershipAbsent);
    } else if (unit.Declared) {
      o.Ownership = std::string(OwnershipDeclared);
    } else {
      o.Contents = readOrEmpty(unit.Path);
      o.File = ServiceFileInfo{st};
      if (o.Contents == kOwnedPlist) {
        o.Ownership = std::string(OwnershipOwned);
        o.Definition = definition;
      } else {
        o.Ownership = std::string(OwnershipForeign);
        o.Problem = "plist contains edits outside generated format";
      }
    }
    if (managerDown) return o;
    LaunchdObservation job;
    job.Loaded = loaded;
    if (loaded) {
      job.PID = pid;
      job.State = state;
      job.Path = unit.Path;
      job.Definition = loadedDefinition ? *loadedDefinition : definition;
      job.Runs = runs;
      job.ExitCode = exitCode;
    }
    job.Disabled = disabled;
    o.Launchd = job;
    if (loaded && o.Ownership == OwnershipAbsent) o.Problem = std::string(kOrphanedLaunchdProblem);
    return o;
  }

  // The order decides. A problem with the file outranks the job's state, except for an orphan,
  // whose ownership is absent, so it is classed by its job, for example as managed. A nonzero exit
  // code comes before the pid, so a job that last exited with 1 is retrying with or without a
  // process.
  ServiceClass classify(const Observation& o) const {
    if (managerDown) return ServiceClass(ServiceManagerUnavailable);
    if (!o.Problem.empty() && o.Ownership != OwnershipAbsent) {
      return ServiceClass(ServiceUnsupported);
    }
    if (!loaded) {
      return ServiceClass(o.Ownership == OwnershipAbsent ? ServiceStandalone : ServiceUnloaded);
    }
    if (exitCode && *exitCode != 0) return ServiceClass(ServiceRetrying);
    if (pid != 0) return ServiceClass(daemonReady ? ServiceManaged : ServiceTransitioning);
    return ServiceClass(ServiceIdle);
  }

  // The lambdas capture this, so the steps must not outlive the fake. Steps that change something
  // add an entry to calls, while observing, rendering and checking do not; an empty calls
  // therefore means that nothing was touched.
  launchdInstallSteps steps() {
    launchdInstallSteps s;
    // Short, because one refusal has to run into this limit; with the 5 ms poll below it leaves
    // room for at most about sixty polls.
    s.limits.bootoutWait = 300ms;
    s.checkLauncher = [](const Context&, const LocalOptions&) { return Error(); };
    s.observeService = [this](const Context&, const std::string&) {
      // observeService and observeUnit share this count, which starts at 1, and the hook runs
      // before the state is read. Tests that act at the nth look depend on how many looks the code
      // under test makes, so adding one there shifts them.
      ++observations;
      if (beforeObserve) beforeObserve(observations);
      ObservedService out;
      out.View.Unit = unit;
      out.View.Observation = observe();
      out.View.Class = classify(out.View.Observation);
      out.View.Problem = managerDown ? "launchctl not found" : out.View.Observation.Problem;
      if (competing) out.View.Problem = "competing daemon registration dev.veltra.daemon";
      // The job's own daemon wins over an independent one. Snapshot and Server carry the same pid
      // unless serverPid is set, which models a record whose server turns out to be another
      // process.
      if (pid != 0 && daemonReady) {
        out.View.Discovery.State = DiscoveryReady;
        out.View.Discovery.Snapshot.Pid = pid;
        out.View.Discovery.Server.Pid = serverPid ? serverPid : pid;
      } else if (independentDaemon) {
        out.View.Discovery.State = DiscoveryReady;
        out.View.Discovery.Snapshot.Pid = 777;
        out.View.Discovery.Server.Pid = 777;
      }
      return out;
    };
    s.forDaemon = [this](const std::string&) -> Result<DaemonUnit> { return unit; };
    s.observeUnit = [this](const Context&, const DaemonUnit&) -> Result<Observation> {
      ++observations;
      if (beforeObserve) beforeObserve(observations);
      return observe();
    };
    // The text does not depend on the unit, so rendering over an installed owned file yields
    // identical bytes. The hook lets a test act in the gap between the first observation and
    // publication.
    s.render = [this](const DaemonUnit&) -> Result<std::string> {
      if (onRender) onRender();
      return std::string(kOwnedPlist);
    };
    // Writing beside the target and renaming gives the path a different inode when a file was
    // there before, so a test that finds the old inode knows that no publication took place.
    s.publish = [this](const std::string& path, std::string_view bytes) -> Error {
      calls.push_back("publish");
      std::string tmp = path + ".tmp";
      testsupport::WriteFile(tmp, bytes, 0600);
      if (::rename(tmp.c_str(), path.c_str()) != 0) return New("rename failed");
      return {};
    };
    s.remove = [this](const std::string& path) -> Error {
      calls.push_back("remove");
      if (::unlink(path.c_str()) != 0) return New("unlink failed");
      return {};
    };
    // The real comparison of the recorded file with the one at the path.
    s.unchanged = launchdInstallStepsFor(NoServiceManager(), LocalOptions{}, nullptr).unchanged;
    // A declared file counts as unchanged, an absent one as long as nothing has appeared at the
    // path, and otherwise the real comparison decides. u is a copy, because s is a local that goes
    // away when steps returns.
    s.unchangedFile = [this, u = s.unchanged](const ServiceView& view) {
      if (view.Observation.Ownership == OwnershipDeclared) return true;
      if (view.Observation.Ownership == OwnershipAbsent) return inodeOf(unit.Path) == 0;
      return u(view.Unit, view.Observation);
    };
    // The pid, run count and exit code are left out, since they move when the daemon merely stops
    // or starts, and a managed stop would then look like a changed contract. Without a job answer
    // on both sides the result is false.
    s.sameContract = [](const Observation& a, const Observation& b) {
      if (!a.Launchd || !b.Launchd) return false;
      return a.Launchd->Loaded == b.Launchd->Loaded && a.Launchd->Path == b.Launchd->Path &&
             a.Launchd->Definition.Executable == b.Launchd->Definition.Executable &&
             a.Launchd->Definition.Environment == b.Launchd->Definition.Environment;
    };
    s.definitionDiffers = [](const Observation& o) {
      return o.Ownership == OwnershipOwned && o.Launchd && o.Launchd->Loaded &&
             (o.Definition.Executable != o.Launchd->Definition.Executable ||
              o.Definition.Environment != o.Launchd->Definition.Environment);
    };
    s.lastExit = [](const Observation& o) {
      return o.Launchd && o.Launchd->ExitCode
                 ? "; last exit=" + std::to_string(*o.Launchd->ExitCode)
                 : std::string();
    };
    s.fileOwnershipError = [](const Observation& o) {
      return o.Ownership == OwnershipDeclared ? New("declared file")
                                              : Errorf("foreign file: {}", o.Problem);
    };
    // A fixed user id keeps the expected messages literal, whoever runs the test.
    s.target = [](const DaemonUnit& u) { return "gui/501/" + u.Label; };
    // The call is logged before the error is returned, so a failed bootstrap still shows in calls.
    // Success gives a process but not yet a ready daemon; that comes with awaitStart.
    s.bootstrap = [this](const Context&, const DaemonUnit&) -> Error {
      calls.push_back("bootstrap");
      if (bootstrapError) return bootstrapError;
      loaded = true;
      pid = 4242;
      state = "running";
      ++runs;
      return {};
    };
    // With stuckLoaded the command reports success and the job stays, so the caller cannot rely on
    // the return value and has to look again until the job is gone.
    s.bootout = [this](const Context&, const DaemonUnit&) -> Error {
      calls.push_back("bootout");
      if (!stuckLoaded) {
        loaded = false;
        pid = 0;
      }
      return {};
    };
    s.awaitStart = [this](const Context&, const std::string&, std::optional<logFileInfo>, int64_t,
                          const Observation& prior) -> Result<std::shared_ptr<daemon::Connection>> {
      calls.push_back("await");
      // A fresh install began with no file, so matching Contents prove that the wait was given an
      // observation made after publication.
      EXPECT_EQ(prior.Contents, kOwnedPlist);
      daemonReady = true;
      return std::shared_ptr<daemon::Connection>();
    };
    s.partial = [](const Context&, const DaemonUnit&, std::string_view what, Error err) {
      return WrapMessage(err, fmt::format("{} may have taken effect: {}", what, err.Message()));
    };
    // The process ends but the job stays loaded, with exit code 0 so that it is not classed as
    // retrying; unloading is left to bootout. onStop lets a test change the file between the first
    // observation and the check before bootout.
    s.stopManaged = [this](const Context&, const ServiceView& view) -> Error {
      calls.push_back("stop " + std::string(view.Class));
      if (onStop) onStop();
      pid = 0;
      state = "not running";
      exitCode = 0;
      daemonReady = false;
      return {};
    };
    s.stopDaemon = [this](const Context&, const Discovery& found) -> Error {
      calls.push_back("stop daemon " + std::to_string(found.Snapshot.Pid));
      pid = 0;
      daemonReady = false;
      return {};
    };
    s.homeHeld = [this](const std::string&) { return homeHeld; };
    s.poll = [](const Context& ctx) { return ctx.SleepFor(5ms); };
    return s;
  }

  testsupport::TempDir dir{"veltra-launchd-install-"};
  DaemonUnit unit;
  Definition definition;
  std::optional<Definition> loadedDefinition;
  bool loaded = false;
  int64_t pid = 0;
  std::string state;
  uint64_t runs = 0;
  std::optional<int> exitCode;
  bool disabled = false;
  bool daemonReady = false;
  bool independentDaemon = false;
  bool homeHeld = false;
  bool stuckLoaded = false;
  bool managerDown = false;
  int64_t serverPid = 0;  // the probed server's pid, when not the job's
  bool competing = false;
  Error bootstrapError;
  std::function<void()> onRender;
  std::function<void()> onStop;
  std::function<void(int)> beforeObserve;
  int observations = 0;
  std::vector<std::string> calls;
};

class LaunchdInstallTest : public ::testing::Test {
 protected:
  Result<std::string> install() {
    return installLaunchd(Context::Background(), LocalOptions{launchd.unit.Home, "", false},
                          launchd.steps());
  }
  Result<std::string> uninstall() {
    return uninstallLaunchd(Context::Background(), LocalOptions{launchd.unit.Home, "", false},
                            launchd.steps());
  }
  using calls = std::vector<std::string>;

  fakeLaunchd launchd;
};

// The order matters: launchd can load the file only once it is at the path, and the success text
// is due only after the wait for the daemon.
TEST_F(LaunchdInstallTest, FreshInstallPublishesBootstrapsAndWaits) {
  Result<std::string> text = install();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, "installed " + std::string(kLabel) + "; starts at login or through veltra");
  EXPECT_EQ(launchd.calls, (calls{"publish", "bootstrap", "await"}));
  EXPECT_EQ(readOrEmpty(launchd.unit.Path), kOwnedPlist);
}

// Files this system did not write are refused before anything is written
// or run.
TEST_F(LaunchdInstallTest, ForeignOrDeclaredFileIsRefusedBeforeWriting) {
  struct refusal {
    bool declared;
    std::string want;
  };
  for (const refusal& c : {refusal{false,
                                   "foreign file: plist contains edits outside generated "
                                   "format"},
                           refusal{true, "declared file"}}) {
    fakeLaunchd l;
    l.unit.Declared = c.declared;
    l.writeFile("<plist>hand edited</plist>\n");
    // Inode and bytes are both compared: a rewrite in place would keep the inode, and a rename
    // over the file could keep the bytes.
    const int64_t inode = inodeOf(l.unit.Path);
    Result<std::string> text =
        installLaunchd(Context::Background(), LocalOptions{l.unit.Home, "", false}, l.steps());
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(), c.want);
    EXPECT_TRUE(l.calls.empty());
    EXPECT_EQ(readOrEmpty(l.unit.Path), "<plist>hand edited</plist>\n");
    EXPECT_EQ(inodeOf(l.unit.Path), inode);
  }
}

TEST_F(LaunchdInstallTest, IndependentDaemonWithoutLoadedJobIsRefused) {
  launchd.independentDaemon = true;
  Result<std::string> text = install();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Message(), "stop the independent daemon before install");
  EXPECT_TRUE(launchd.calls.empty());
  EXPECT_EQ(inodeOf(launchd.unit.Path), 0);
}

// A loaded job keeps running: identical bytes are not rewritten, the file
// keeps its identity, and nothing is bootstrapped.
TEST_F(LaunchdInstallTest, ReinstallOfUnchangedLoadedJobWritesNothing) {
  launchd.installed(true);
  launchd.daemonReady = true;
  const int64_t inode = inodeOf(launchd.unit.Path);
  Result<std::string> text = install();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, RefreshedText);
  EXPECT_TRUE(launchd.calls.empty());
  EXPECT_EQ(inodeOf(launchd.unit.Path), inode);
  EXPECT_EQ(launchd.pid, 4242);
}

// Exit code 1 makes the job retrying. The older executable sits only in launchd's copy, so the
// file on disk already matches and nothing is published. The text adds up in parts: refresh,
// retry, last exit, then the differing definition.
TEST_F(LaunchdInstallTest, RefreshTextNamesRetryAndDifferingDefinition) {
  launchd.installed(false);
  launchd.exitCode = 1;
  Definition older = launchd.definition;
  older.Executable = "/opt/veltra-old/bin/veltra";
  launchd.loadedDefinition = older;
  Result<std::string> text = install();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text,
            "service definition refreshed; registration state unchanged; launchd retry remains "
            "active; last exit=1; loaded definition differs; use veltra daemon uninstall, then "
            "veltra daemon install");
  EXPECT_TRUE(launchd.calls.empty());
}

TEST_F(LaunchdInstallTest, InstallRefusals) {
  struct refusalCase {
    std::string name;
    std::function<void(fakeLaunchd&)> arrange;
    std::string want;
    calls wantCalls;
    // Whether a file is at the path afterwards, whoever wrote it. In the case where one is written
    // between the observations it comes from the onRender hook, so this is true although calls is
    // empty.
    bool filePublished;
  };
  const std::vector<refusalCase> cases = {
      {"disabled job",
       [](fakeLaunchd& l) { l.disabled = true; },
       "service is disabled; Veltra leaves the override unchanged; to enable it, run launchctl "
       "enable gui/501/" +
           std::string(kLabel),
       {},
       false},
      {"launchctl did not answer",
       [](fakeLaunchd& l) { l.managerDown = true; },
       std::string(kLabel) +
           ": launchctl not found (manager_unavailable); inspect with veltra daemon status",
       {},
       false},
      {"companion registered too",
       [](fakeLaunchd& l) { l.competing = true; },
       std::string(kLabel) +
           ": competing daemon registration dev.veltra.daemon (standalone); inspect with veltra "
           "daemon status",
       {},
       false},
      {"home held with no job loaded",
       [](fakeLaunchd& l) { l.homeHeld = true; },
       "home is held; nothing published",
       {},
       false},
      {"file written between the observations",
       [](fakeLaunchd& l) { l.onRender = [&l] { l.writeFile(std::string(kOwnedPlist)); }; },
       "service changed before publication",
       {},
       true},
      {"bootstrap fails",
       [](fakeLaunchd& l) { l.bootstrapError = New("exit status 5: Input/output error"); },
       "bootstrap may have taken effect: exit status 5: Input/output error",
       {"publish", "bootstrap"},
       true},
      {"job loaded by someone else after publication",
       [](fakeLaunchd& l) {
         l.beforeObserve = [&l](int n) {
           // The third look comes after publication and before the bootstrap, as calls holds
           // publish alone. The refusal leaves the published file in place.
           if (n == 3) l.loaded = true;
         };
       },
       "registration or home holder appeared; published file retained",
       {"publish"},
       true},
  };
  for (const refusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakeLaunchd l;
    c.arrange(l);
    Result<std::string> text =
        installLaunchd(Context::Background(), LocalOptions{l.unit.Home, "", false}, l.steps());
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(), c.want);
    EXPECT_EQ(l.calls, c.wantCalls);
    EXPECT_EQ(inodeOf(l.unit.Path) != 0, c.filePublished);
  }
}

TEST_F(LaunchdInstallTest, UninstallWithNothingInstalledIsAResult) {
  Result<std::string> text = uninstall();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, NothingInstalledText);
  EXPECT_TRUE(launchd.calls.empty());
}

// The file goes last, after the job has left launchd, so a job that never leaves keeps its
// property list and the removal can be tried again.
TEST_F(LaunchdInstallTest, UninstallStopsBootsOutAndRemoves) {
  launchd.installed(true);
  launchd.daemonReady = true;
  Result<std::string> text = uninstall();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, RemovedText);
  EXPECT_EQ(launchd.calls, (calls{"stop managed", "bootout", "remove"}));
  EXPECT_EQ(inodeOf(launchd.unit.Path), 0);
  EXPECT_FALSE(launchd.loaded);
}

// The plist was deleted by hand while launchd still holds the job: its
// daemon is stopped and the job booted out; there is no file to delete.
TEST_F(LaunchdInstallTest, UninstallFinishesAnOrphanedRegistration) {
  launchd.installed(true);
  launchd.daemonReady = true;
  // Deleting the file after installed has loaded the job leaves the registration orphaned. The
  // daemon is then stopped by the pid that discovery found, 4242, instead of through the managed
  // stop.
  ASSERT_EQ(::unlink(launchd.unit.Path.c_str()), 0);
  Result<std::string> text = uninstall();
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, RemovedOrphanText);
  EXPECT_EQ(launchd.calls, (calls{"stop daemon 4242", "bootout"}));
  EXPECT_FALSE(launchd.loaded);
}

TEST_F(LaunchdInstallTest, UninstallRefusals) {
  struct refusalCase {
    std::string name;
    std::function<void(fakeLaunchd&)> arrange;
    std::string want;
    calls wantCalls;
  };
  const std::vector<refusalCase> cases = {
      {"plist replaced between the first observation and the bootout",
       [](fakeLaunchd& l) { l.onStop = [&l] { l.replaceFile(); }; },
       "service changed before uninstall; file retained",
       {"stop managed"}},
      {"plist edited between the first observation and the bootout",
       [](fakeLaunchd& l) { l.onStop = [&l] { l.writeFile("<plist>edited</plist>\n"); }; },
       "service changed before uninstall; file retained",
       {"stop managed"}},
      {"foreign file",
       [](fakeLaunchd& l) { l.writeFile("<plist>someone else's</plist>\n"); },
       "service contract unavailable or unsupported; registration and file retained",
       {}},
      {"job never leaves after bootout",
       [](fakeLaunchd& l) { l.stuckLoaded = true; },
       "bootout may have taken effect: context deadline exceeded",
       {"stop managed", "bootout"}},
      {"the orphan's daemon record names a server of another process",
       [](fakeLaunchd& l) {
         ASSERT_EQ(::unlink(l.unit.Path.c_str()), 0);
         // The record still says 4242 but the answering server says 999, so 4242 may no longer be
         // the daemon; the removal is refused before anything is stopped.
         l.serverPid = 999;
       },
       std::string(kLabel) + ": " + std::string(kOrphanedLaunchdProblem) +
           " (managed); inspect with veltra daemon status",
       {}},
      {"a file appears while an orphan is booted out",
       [](fakeLaunchd& l) {
         ASSERT_EQ(::unlink(l.unit.Path.c_str()), 0);
         // Keeping the job loaded makes the wait after bootout go on polling, so that a fourth
         // observation happens and finds the new file. Without it the wait could end first.
         l.stuckLoaded = true;
         l.beforeObserve = [&l](int n) {
           if (n == 4) l.writeFile("<plist>new</plist>\n");
         };
       },
       "a service file appeared after bootout; left in place",
       {"stop daemon 4242", "bootout"}},
  };
  for (const refusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakeLaunchd l;
    // The installed state has to be in place before arrange runs, because some cases unlink the
    // file that installed writes.
    l.installed(true);
    l.daemonReady = true;
    c.arrange(l);
    const std::string before = readOrEmpty(l.unit.Path);
    Result<std::string> text =
        uninstallLaunchd(Context::Background(), LocalOptions{l.unit.Home, "", false}, l.steps());
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().Message(), c.want);
    EXPECT_EQ(l.calls, c.wantCalls);
  }
}

// A platform that lacks a launchd step refuses the whole operation before
// it takes the launcher lock (the home is never made).
TEST(LaunchdInstallSteps, AMissingStepRefusesBeforeTouchingTheHome) {
  testsupport::TempDir root("veltra-launchd-steps-");
  const LocalOptions options{root / "home", "", false};
  fakeLaunchd launchd;
  launchdInstallSteps steps = launchd.steps();
  // One missing step is enough, even the wait at the very end of an install, so presence is
  // checked for the set as a whole up front. With an empty set the launcher check is the one
  // reported.
  steps.awaitStart = nullptr;
  Result<std::string> installed = installLaunchd(Context::Background(), options, steps);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().Message(), "launchd start wait is not available on this platform");
  Result<std::string> removed =
      uninstallLaunchd(Context::Background(), options, launchdInstallSteps{});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Message(), "launchd launcher check is not available on this platform");
  EXPECT_FALSE(testsupport::Exists(options.HomeDir));
}

}  // namespace
}  // namespace veltra::localdaemon
