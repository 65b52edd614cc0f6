// The systemd platform: how a unit and the discovered daemon are classed,
// which registration form is looked at, the observation of a unit file,
// and the competing-registration check, with a scripted systemctl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "localdaemon/detail/selection.hpp"
#include "localdaemon/detail/systemd.hpp"
#include "localdaemon/detail/unit.hpp"
#include "localdaemon/selection.hpp"
#include "localdaemon/service.hpp"
#include "localdaemon/systemd.hpp"
#include "localdaemon/unit.hpp"
#include "loginservice/service_file.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

using Props = std::map<std::string, std::string>;

// ---- classing ----

TEST(ClassifyUnitTest, EveryUnitStateAndDiscoveryState) {
  const DaemonUnit unit{"/c/systemd/user/dev.veltra.daemon-x.service",
                        "dev.veltra.daemon-x.service", "/h", false};
  // A unit about which systemd has nothing to complain: loaded from the expected path, no reload
  // due, no main process. ActiveState is left out, so a case that depends on it has to supply it.
  const Props loaded = {{"LoadState", "loaded"},
                        {"FragmentPath", unit.Path},
                        {"NeedDaemonReload", "no"},
                        {"MainPID", "0"}};
  // Works on a copy and assigns by key, so an extra entry replaces the base one where insert would
  // keep the old value. Adding ActiveState=active and MainPID=42 gives five properties, with
  // MainPID changed from 0 to 42.
  auto with = [&](Props extra) {
    Props p = loaded;
    for (auto& [k, v] : extra) p[k] = v;
    return p;
  };
  // The pid is that of the discovered daemon. The unit's own process is the MainPID property, and
  // several classes depend on whether the two agree.
  struct Case {
    const char* name;
    std::string ownership;
    std::string problem;
    bool queried;
    Props properties;
    DiscoveryState discovery;
    int64_t pid;
    std::string_view cls;
    std::string classProblem;
  };
  const std::string absent(OwnershipAbsent), owned(OwnershipOwned), declared(OwnershipDeclared),
      foreign(OwnershipForeign);
  // The cases differ in small steps, so neighbours show which input decides. With MainPID 42, a
  // ready daemon 42 is managed and a ready daemon 43 stands beside the service, but a stale record
  // of 41 counts only as a transition. A wrong FragmentPath is unsupported, whereas a pending
  // reload is merely unloaded. A non-empty Job turns an otherwise idle unit into a transitioning
  // one. A problem found with the file is passed on word for word, even though the properties look
  // healthy.
  const Case cases[] = {
      {"nothing registered",
       absent,
       "",
       true,
       {{"LoadState", "not-found"}},
       DiscoveryReady,
       7,
       ServiceStandalone,
       ""},
      {"nothing registered, manager silent",
       absent,
       "",
       false,
       {},
       DiscoveryNone,
       0,
       ServiceStandalone,
       ""},
      {"file gone, unit still loaded", absent, "", true, with({{"ActiveState", "active"}}),
       DiscoveryNone, 0, ServiceUnsupported,
       "service file removed while systemd still holds the unit; run systemctl --user "
       "daemon-reload"},
      {"foreign file", foreign, "service file differs from the generated unit", true,
       with({{"ActiveState", "inactive"}}), DiscoveryNone, 0, ServiceUnsupported,
       "service file differs from the generated unit"},
      {"competing registration", owned,
       "competing daemon registration veltra.service; no mutation permitted", true,
       with({{"ActiveState", "inactive"}}), DiscoveryNone, 0, ServiceUnsupported,
       "competing daemon registration veltra.service; no mutation permitted"},
      {"manager unavailable",
       owned,
       "",
       false,
       {},
       DiscoveryNone,
       0,
       ServiceManagerUnavailable,
       "systemd user manager unavailable: no bus"},
      {"not loaded",
       owned,
       "",
       true,
       {{"LoadState", "not-found"}},
       DiscoveryNone,
       0,
       ServiceUnloaded,
       "systemd has not loaded the unit; run systemctl --user daemon-reload"},
      {"masked", owned, "", true, with({{"LoadState", "masked"}}), DiscoveryNone, 0,
       ServiceUnsupported, "unit load state masked"},
      {"loaded from elsewhere", owned, "", true,
       with({{"FragmentPath", "/etc/systemd/user/x.service"}, {"ActiveState", "inactive"}}),
       DiscoveryNone, 0, ServiceUnsupported,
       "unit is loaded from /etc/systemd/user/x.service, not " + unit.Path},
      {"file edited since load", owned, "", true,
       with({{"NeedDaemonReload", "yes"}, {"ActiveState", "inactive"}}), DiscoveryNone, 0,
       ServiceUnloaded,
       "service file changed since systemd loaded it; run systemctl --user daemon-reload"},
      {"running its ready daemon", owned, "", true,
       with({{"ActiveState", "active"}, {"MainPID", "42"}}), DiscoveryReady, 42, ServiceManaged,
       ""},
      {"declared and running", declared, "", true,
       with({{"ActiveState", "active"}, {"MainPID", "42"}}), DiscoveryReady, 42, ServiceManaged,
       ""},
      {"running, another daemon ready", owned, "", true,
       with({{"ActiveState", "active"}, {"MainPID", "42"}}), DiscoveryReady, 43,
       ServiceStandaloneBesideService, "daemon pid 43 is not the service's main process 42"},
      {"running, daemon not ready yet", owned, "", true,
       with({{"ActiveState", "active"}, {"MainPID", "42"}}), DiscoveryNone, 0, ServiceTransitioning,
       ""},
      {"running, old record", owned, "", true, with({{"ActiveState", "active"}, {"MainPID", "42"}}),
       DiscoveryStale, 41, ServiceTransitioning, ""},
      {"activating", owned, "", true, with({{"ActiveState", "activating"}}), DiscoveryNone, 0,
       ServiceTransitioning, ""},
      {"deactivating beside a ready daemon", owned, "", true,
       with({{"ActiveState", "deactivating"}}), DiscoveryReady, 42, ServiceTransitioning, ""},
      {"stopped", owned, "", true, with({{"ActiveState", "inactive"}}), DiscoveryNone, 0,
       ServiceIdle, ""},
      {"failed, stale record", owned, "", true, with({{"ActiveState", "failed"}}), DiscoveryStale,
       9, ServiceIdle, ""},
      {"stopped with a start queued", owned, "", true,
       with({{"ActiveState", "inactive"}, {"Job", "17"}}), DiscoveryNone, 0, ServiceTransitioning,
       ""},
      {"stopped, independent daemon", owned, "", true, with({{"ActiveState", "inactive"}}),
       DiscoveryReady, 42, ServiceStandaloneBesideService,
       "daemon pid 42 runs independently of its stopped service"},
      {"stopped, independent daemon stopping", owned, "", true, with({{"ActiveState", "failed"}}),
       DiscoveryStopping, 42, ServiceTransitioning, ""},
      {"unknown state", owned, "", true, with({{"ActiveState", "maintenance"}}), DiscoveryNone, 0,
       ServiceUnsupported, "unexpected unit state \"maintenance\""},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the same two checks.
    SCOPED_TRACE(c.name);
    Observation obs;
    obs.Ownership = c.ownership;
    obs.Problem = c.problem;
    obs.ManagerQueried = c.queried;
    // The text is set only when the manager gave no answer. It comes back in the expected problem,
    // after "systemd user manager unavailable: ".
    obs.ManagerError = c.queried ? "" : "no bus";
    obs.Properties = c.properties;
    Discovery found;
    found.State = c.discovery;
    found.Snapshot.Pid = c.pid;
    unitClass got = classifyUnit(unit, obs, found);
    EXPECT_EQ(got.Class, c.cls);
    EXPECT_EQ(got.Problem, c.classProblem);
  }
}

// ---- units on disk, with a scripted manager ----

class SystemdUnitsTest : public ::testing::Test {
 protected:
  // The runner takes the place of real systemctl runs. It answers "show" from the map by unit
  // label, so a test registers a unit with the manager by filling in an entry. VELTRA_SYSTEMCTL is
  // removed because its value would otherwise replace the word "systemctl" in the expected
  // messages.
  void SetUp() override {
    env.Set("HOME", root.path());
    env.Set("XDG_CONFIG_HOME", root / "config");
    env.Unset("VELTRA_SYSTEMCTL");
    installSystemctlRunner([this](const Context&, const std::vector<std::string>& args) {
      // Recorded before the failure check, so an empty list proves that the manager was not asked
      // at all, not just that it failed to answer.
      calls.push_back(args);
      if (failing) return systemctlOutput{"Failed to connect to bus", New("exit status 1")};
      // The three arguments are the verb, the unit label and the property list.
      if (args.size() == 3 && args[0] == "show") {
        auto it = shown.find(args[1]);
        if (it != shown.end()) return systemctlOutput{it->second, {}};
        // A unit without an entry is reported as not found and the run still succeeds. That is
        // different from a manager that cannot be reached, which the failing flag plays.
        return systemctlOutput{"LoadState=not-found\nActiveState=inactive\n", {}};
      }
      return systemctlOutput{};
    });
  }
  // The runner holds a pointer to this fixture, so it has to be gone before the fixture is
  // destroyed.
  void TearDown() override { installSystemctlRunner(nullptr); }

  // gtest's ASSERT macros need a function returning void, so this one uses EXPECT and falls back
  // to an empty unit. The test then goes on, already marked as failed.
  DaemonUnit own(const std::string& home) {
    auto unit = ForDaemon(home);
    EXPECT_TRUE(unit.ok()) << unit.error().Message();
    return unit.ok() ? *unit : DaemonUnit{};
  }
  std::string unitDir() const { return root / "config/systemd/user"; }
  // Writes the form that Observe accepts as owned. A failed ASSERT leaves only this helper, not
  // the calling test.
  void writeOwned(const DaemonUnit& unit) {
    auto bytes = Render(unit, {{"VELTRA_HOME", unit.Home}}, "/usr/bin/veltra");
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    ASSERT_TRUE(loginservice::publishServiceFile(unit.Path, *bytes).ok());
  }
  // Output for a unit loaded from the given path with no reload due. Passing a path other than the
  // unit's own would describe a unit loaded from elsewhere.
  std::string loadedAt(const std::string& path, const std::string& active = "inactive") {
    return "LoadState=loaded\nFragmentPath=" + path +
           "\nNeedDaemonReload=no\nActiveState=" + active + "\nMainPID=0\n";
  }

  testsupport::EnvGuard env;
  // Declared before defaultHome, which is built from it; members are initialised in the order of
  // declaration.
  testsupport::TempDir root{"veltra-systemd-"};
  const std::string defaultHome = root / ".veltra";
  std::vector<std::vector<std::string>> calls;
  std::map<std::string, std::string> shown;  // label → show output
  bool failing = false;
};

TEST_F(SystemdUnitsTest, TheUnitLivesInTheUserUnitDirectory) {
  DaemonUnit unit = own(defaultHome);
  EXPECT_EQ(sys::DirName(unit.Path), unitDir());
  EXPECT_TRUE(unit.Label.ends_with(".service"));
  EXPECT_EQ(unit.Path, unitDir() + "/" + unit.Label);
  EXPECT_EQ(unit.Home, defaultHome);
  EXPECT_FALSE(unit.Declared);
}

// A companion is the other form in which the same home can be registered: the generated unit on
// one side, veltra.service on the other. Going there and back must lead to the first label again.
TEST_F(SystemdUnitsTest, OnlyTheDefaultHomeHasACompanion) {
  DaemonUnit unit = own(defaultHome);
  auto declared = companion(unit);
  ASSERT_TRUE(declared.has_value());
  EXPECT_EQ(declared->Label, "veltra.service");
  EXPECT_EQ(declared->Path, unitDir() + "/veltra.service");
  EXPECT_TRUE(declared->Declared);
  EXPECT_EQ(declared->Home, defaultHome);
  // The declared form's companion is the own form.
  auto back = companion(*declared);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Label, unit.Label);
  EXPECT_FALSE(back->Declared);

  EXPECT_FALSE(companion(own(root / "elsewhere")).has_value());
  // The home is compared as text. The trailing slash names the same directory, yet it is no longer
  // the default home and so has no companion.
  EXPECT_FALSE(companion(own(defaultHome + "/")).has_value());
  // Without HOME there is no default home to compare with, so the very unit that had a companion
  // above now has none.
  env.Unset("HOME");
  DaemonUnit noUser = unit;
  EXPECT_FALSE(companion(noUser).has_value());
}

// One unit goes through four states of its file: missing, as generated, edited, and not a regular
// file. Observe returns no error for any of them; what it found is told by the ownership and the
// problem text.
TEST_F(SystemdUnitsTest, OwnershipFollowsTheFile) {
  DaemonUnit unit = own(root / "elsewhere");
  ObservedUnit seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipAbsent);
  EXPECT_FALSE(seen.Observation.File.has_value());

  writeOwned(unit);
  // The manager has to know the unit from here on, because the properties are checked as well as
  // the file.
  shown[unit.Label] = loadedAt(unit.Path);
  seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipOwned);
  EXPECT_TRUE(seen.Observation.Problem.empty());
  EXPECT_EQ(seen.Observation.Definition.Executable, "/usr/bin/veltra");
  EXPECT_EQ(seen.Observation.Definition.Environment.at("VELTRA_HOME"), unit.Home);
  EXPECT_TRUE(seen.Observation.File.has_value());
  EXPECT_TRUE(seen.Observation.ManagerQueried);
  EXPECT_EQ(seen.Observation.Property("ActiveState"), "inactive");
  // The recorded file and contents are the pair to hand to Unchanged later, to find out whether
  // the file is still the one that was observed.
  EXPECT_TRUE(Unchanged(unit, seen.Observation.File, seen.Observation.Contents));

  // The added line is a comment without meaning to systemd, but ownership requires the exact
  // generated bytes, so the file becomes foreign.
  testsupport::WriteFile(unit.Path, seen.Observation.Contents + "# edited\n", 0600);
  seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err);
  EXPECT_EQ(seen.Observation.Ownership, OwnershipForeign);
  EXPECT_EQ(seen.Observation.Problem, "service file differs from the generated unit");
  // No definition is reported for a foreign file, so its executable and environment must not be
  // relied on.
  EXPECT_TRUE(seen.Observation.Definition.Executable.empty());

  // The regular file goes first, since mkfifo fails on an existing path. A plain open of a FIFO
  // for reading waits for a writer, and none comes here, so the test would hang if the file were
  // opened that way.
  ASSERT_EQ(::unlink(unit.Path.c_str()), 0);
  ASSERT_EQ(::mkfifo(unit.Path.c_str(), 0600), 0);
  seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipForeign);
  EXPECT_EQ(seen.Observation.Problem, "service file is not a regular file");
}

TEST_F(SystemdUnitsTest, ADeclaredFileIsNeverRead) {
  DaemonUnit unit = own(defaultHome);
  auto declared = companion(unit);
  ASSERT_TRUE(declared);
  // Unreadable, and too large to read: neither matters.
  testsupport::WriteFile(declared->Path, std::string(70000, 'x'), 0000);
  // Neither the mode nor the size turns into an error or a problem. Empty Contents is therefore
  // normal for a declared unit and does not mean an empty file.
  ObservedUnit seen = Observe(Context::Background(), *declared);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipDeclared);
  EXPECT_TRUE(seen.Observation.Contents.empty());
  EXPECT_TRUE(seen.Observation.Problem.empty());
}

// Being unable to reach the manager is a finding, not an error: Err stays empty, ManagerQueried is
// false and ManagerError holds the reason. The ownership is still known, as it comes from the
// file.
TEST_F(SystemdUnitsTest, ASilentManagerIsRecordedNotReturned) {
  DaemonUnit unit = own(root / "elsewhere");
  writeOwned(unit);
  failing = true;
  ObservedUnit seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipOwned);
  EXPECT_FALSE(seen.Observation.ManagerQueried);
  // The text is the command as run, then the exit status, then what systemctl printed. The
  // property list is part of it, so adding a property to the query changes this message.
  EXPECT_EQ(seen.Observation.ManagerError,
            "systemctl show " + unit.Label +
                " --property=LoadState,ActiveState,SubState,MainPID,FragmentPath,UnitFileState,"
                "NeedDaemonReload,InvocationID,Job,Result,ExecMainStatus: exit status 1: Failed "
                "to connect to bus");
}

TEST_F(SystemdUnitsTest, GarbledManagerOutputIsAnError) {
  DaemonUnit unit = own(root / "elsewhere");
  writeOwned(unit);
  // The second line has no "=". Unlike an unreachable manager, an answer that cannot be parsed is
  // returned as an error.
  shown[unit.Label] = "LoadState=loaded\nnonsense\n";
  ObservedUnit seen = Observe(Context::Background(), unit);
  ASSERT_TRUE(seen.Err);
  EXPECT_EQ(seen.Err.Message(), "unexpected systemctl show line \"nonsense\"");
  // What was learnt of the file travels with the error.
  EXPECT_EQ(seen.Observation.Ownership, OwnershipOwned);
}

TEST_F(SystemdUnitsTest, BothFormsRegisteredIsACompetingRegistrationFromEitherSide) {
  DaemonUnit unit = own(defaultHome);
  writeOwned(unit);
  shown[unit.Label] = loadedAt(unit.Path);
  // The companion gets a file but no entry in the map, so the manager reports it as not found. The
  // file alone is enough to make the two forms compete.
  auto declared = companion(unit);
  ASSERT_TRUE(declared);
  testsupport::WriteFile(declared->Path, "[Service]\nExecStart=/nix/store/x/bin/veltra\n", 0644);

  ObservedUnit seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipOwned);
  EXPECT_EQ(seen.Observation.Problem,
            "competing daemon registration veltra.service; no mutation permitted");

  // Seen from the declared side, the generated unit is the competitor, and the message names that
  // one. The ownership stays declared, so ownership alone does not tell whether the unit may be
  // changed.
  seen = Observe(Context::Background(), *declared);
  ASSERT_FALSE(seen.Err) << seen.Err.Message();
  EXPECT_EQ(seen.Observation.Ownership, OwnershipDeclared);
  EXPECT_EQ(seen.Observation.Problem,
            "competing daemon registration " + unit.Label + "; no mutation permitted");
}

TEST_F(SystemdUnitsTest, ACompanionTheManagerStillHoldsCounts) {
  DaemonUnit unit = own(defaultHome);
  writeOwned(unit);
  shown[unit.Label] = loadedAt(unit.Path);
  // No veltra.service file, but the manager has it loaded.
  shown["veltra.service"] = loadedAt(unitDir() + "/veltra.service", "active");
  ObservedUnit seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err);
  EXPECT_EQ(seen.Observation.Problem,
            "competing daemon registration veltra.service; no mutation permitted");

  // Without the entry the runner answers not-found again, and with no file either the competitor
  // is gone.
  shown.erase("veltra.service");
  seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err);
  EXPECT_TRUE(seen.Observation.Problem.empty());
}

// The veltra.service file exists but belongs to the default home, so it does not compete with a
// unit for another one. The single recorded call shows that the manager was not asked about it
// either.
TEST_F(SystemdUnitsTest, AnotherHomeLooksAtNoCompanion) {
  DaemonUnit unit = own(root / "elsewhere");
  writeOwned(unit);
  shown[unit.Label] = loadedAt(unit.Path);
  testsupport::WriteFile(unitDir() + "/veltra.service", "[Service]\n", 0644);
  ObservedUnit seen = Observe(Context::Background(), unit);
  ASSERT_FALSE(seen.Err);
  EXPECT_TRUE(seen.Observation.Problem.empty());
  ASSERT_EQ(calls.size(), 1u);
  // Index 0 of a recorded call is the verb and index 1 the unit label.
  EXPECT_EQ(calls[0][1], unit.Label);
}

// ---- the platform ----

TEST_F(SystemdUnitsTest, WithoutAnyUnitFileNothingIsAskedAndTheDaemonIsStandalone) {
  failing = true;  // as on a machine without a user manager
  ServiceView view;
  Error err = SystemdServicePlatform().Classify(Context::Background(), defaultHome, view);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(view.Class, ServiceStandalone);
  EXPECT_TRUE(view.Problem.empty());
  // The unit the home would have is named, so that status says it is not
  // installed; the manager was not asked.
  EXPECT_EQ(view.Unit.Label, own(defaultHome).Label);
  EXPECT_EQ(view.Unit.Path, own(defaultHome).Path);
  EXPECT_EQ(view.Observation.Ownership, OwnershipAbsent);
  EXPECT_TRUE(calls.empty());
}

// Classify is given only the home and has to pick the form itself. With no generated unit on disk
// it takes the declared one, and the inactive unit without a daemon is idle.
TEST_F(SystemdUnitsTest, TheDeclaredUnitServesWhenItIsTheOnlyOne) {
  auto declared = companion(own(defaultHome));
  ASSERT_TRUE(declared);
  testsupport::WriteFile(declared->Path, "[Service]\n", 0644);
  shown["veltra.service"] = loadedAt(declared->Path);
  ServiceView view;
  Error err = SystemdServicePlatform().Classify(Context::Background(), defaultHome, view);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(view.Unit.Label, "veltra.service");
  EXPECT_TRUE(view.Unit.Declared);
  EXPECT_EQ(view.Observation.Ownership, OwnershipDeclared);
  EXPECT_EQ(view.Class, ServiceIdle);
}

// The same silent manager as in the standalone test, but now a unit file exists. The service's
// state cannot be known, so the class is manager-unavailable and not standalone.
TEST_F(SystemdUnitsTest, AnOwnedUnitWithoutItsManagerCannotBeUsed) {
  DaemonUnit unit = own(defaultHome);
  writeOwned(unit);
  failing = true;
  ServiceView view;
  Error err = SystemdServicePlatform().Classify(Context::Background(), defaultHome, view);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(view.Class, ServiceManagerUnavailable);
  // Only the beginning is compared; the rest repeats the unit label, the property list and the
  // output of systemctl.
  EXPECT_TRUE(view.Problem.starts_with("systemd user manager unavailable: systemctl show "))
      << view.Problem;
}

// Other systems get the platform named "none", so the expected name is chosen when the test is
// compiled.
TEST(SelectedPlatformTest, LinuxUsesSystemd) {
#ifdef __linux__
  EXPECT_EQ(SelectedServicePlatform().Name(), "systemd");
#else
  EXPECT_EQ(SelectedServicePlatform().Name(), "none");
#endif
}

}  // namespace
}  // namespace veltra::localdaemon
