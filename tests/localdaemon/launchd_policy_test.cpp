// The launchd policies' pure parts: how a job is classed, what its status
// says, the start refusals, and the tests of "same contract" and
// "unchanged file" that every launchd mutation is guarded by.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/launchd_wait.hpp"
#include "platform/sys/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::localdaemon {
namespace {

// The unit, its plist path and the expected launchctl target are all built from this one label, so
// changing it here keeps them in step.
const std::string kLabel = "dev.veltra.daemon-0123456789abcdef";

// The uid is read at run time because the expected texts name the GUI domain of the user running
// the test. A fixed number would match on one account only.
std::string target() { return fmt::format("gui/{}/{}", ::getuid(), kLabel); }

// The fixture uses this value for both the file's definition and the loaded one. They start out
// equal, and a case makes them differ by editing one side.
Definition definition(std::string executable = "/opt/veltra/bin/veltra") {
  return Definition{{{"PATH", "/usr/bin:/bin"}, {"VELTRA_HOME", "/h/.veltra"}},
                    std::move(executable)};
}

// A loaded job of an owned property list, not running, after one clean run.
ServiceView idleView() {
  // Class and Problem are not set here. A test that depends on them calls classifyLaunchd first or
  // assigns them itself.
  ServiceView view;
  view.Unit.Label = kLabel;
  view.Unit.Path = "/h/Library/LaunchAgents/" + kLabel + ".plist";
  view.Unit.Home = "/h/.veltra";
  view.Observation.Ownership = std::string(OwnershipOwned);
  view.Observation.Definition = definition();
  view.Observation.ManagerQueried = true;
  LaunchdObservation job;
  job.Loaded = true;
  job.State = "not running";
  job.Runs = 1;
  job.ExitCode = 0;
  // The loaded path equals the unit's path, and the definition below equals the file's, so nothing
  // about the untouched fixture calls for a "differs" note or refusal.
  job.Path = view.Unit.Path;
  job.Definition = definition();
  view.Observation.Launchd = job;
  return view;
}

// Returns a reference into the view, so that a case can edit the job or replace it whole. Launchd
// must hold a value: after a reset() this dereference is undefined behaviour.
LaunchdObservation& job(ServiceView& view) { return *view.Observation.Launchd; }

// Sets the daemon found by discovery, apart from the job launchd reports. Whether this pid equals
// the job's PID decides between a managed daemon and one beside the service.
void daemonReady(ServiceView& view, int64_t pid) {
  view.Discovery.State = DiscoveryReady;
  view.Discovery.Snapshot.Pid = pid;
}

// Each row edits a fresh idle, owned, loaded job, so its lambda shows exactly what moves the class
// away from ServiceIdle.
TEST(ClassifyLaunchdTest, EveryJobStateHasItsClass) {
  struct Case {
    const char* name;
    std::function<void(ServiceView&)> edit;
    std::string_view cls;
    std::string problem;
  };
  const Case cases[] = {
      {"nothing installed",
       [](ServiceView& v) {
         v.Observation.Ownership = std::string(OwnershipAbsent);
         job(v) = LaunchdObservation{};
       },
       ServiceStandalone, ""},
      {"nothing installed, no GUI domain",
       [](ServiceView& v) {
         // With no file installed, an absent GUI domain is not a problem, and the class stays
         // standalone with an empty text.
         v.Observation.Ownership = std::string(OwnershipAbsent);
         job(v) = LaunchdObservation{};
         job(v).DomainAbsent = true;
       },
       ServiceStandalone, ""},
      {"file but no GUI domain",
       [](ServiceView& v) {
         // Ownership stays owned here. The same absent domain now makes the manager unavailable,
         // because there is a file it should be serving.
         job(v) = LaunchdObservation{};
         job(v).DomainAbsent = true;
       },
       ServiceManagerUnavailable, "GUI domain unavailable with service file present"},
      {"file not loaded", [](ServiceView& v) { job(v) = LaunchdObservation{}; }, ServiceUnloaded,
       ""},
      {"file not loaded, a daemon runs",
       [](ServiceView& v) {
         // The job is not loaded, so the ready daemon with pid 77 cannot be its process. The
         // problem text differs from the one for a loaded job beside a daemon.
         job(v) = LaunchdObservation{};
         daemonReady(v, 77);
       },
       ServiceStandaloneBesideService, "daemon runs independently of its launchd job"},
      {"idle after a clean exit", [](ServiceView&) {}, ServiceIdle, ""},
      {"loaded, never run",
       [](ServiceView& v) {
         // Clears the fixture's one clean run. Zero runs without an exit code still count as idle,
         // not as a failure.
         job(v).Runs = 0;
         job(v).ExitCode.reset();
         job(v).NeverExited = true;
       },
       ServiceIdle, ""},
      {"exited 75", [](ServiceView& v) { job(v).ExitCode = 75; }, ServiceRetrying, ""},
      {"killed, spawn scheduled",
       [](ServiceView& v) {
         job(v).State = "spawn scheduled";
         // The fixture's exit code 0 is dropped so that signal 9 is the sole ending. "spawn
         // scheduled" means retrying after such an ending, but transitioning after a clean exit,
         // as the next case shows.
         job(v).ExitCode.reset();
         job(v).Signal = 9;
       },
       ServiceRetrying, ""},
      {"spawn scheduled after a clean exit",
       [](ServiceView& v) { job(v).State = "spawn scheduled"; }, ServiceTransitioning, ""},
      {"in the spawn helper",
       [](ServiceView& v) {
         job(v).State = "xpcproxy";
         // A pid alone does not make the job managed: in state "xpcproxy" it is still
         // transitioning.
         job(v).PID = 42;
       },
       ServiceTransitioning, ""},
      {"running, daemon not ready yet",
       [](ServiceView& v) {
         // Discovery has found no ready daemon yet, so a running job with a pid is still
         // transitioning.
         job(v).State = "running";
         job(v).PID = 42;
       },
       ServiceTransitioning, ""},
      {"running its ready daemon",
       [](ServiceView& v) {
         job(v).State = "running";
         job(v).PID = 42;
         daemonReady(v, 42);
       },
       ServiceManaged, ""},
      {"running its stopping daemon",
       [](ServiceView& v) {
         job(v).State = "running";
         job(v).PID = 42;
         daemonReady(v, 42);
         // Must follow daemonReady, which sets the state to ready. The pids still match at 42, so
         // the stopping state alone turns managed into transitioning.
         v.Discovery.State = DiscoveryStopping;
       },
       ServiceTransitioning, ""},
      {"running beside another daemon",
       [](ServiceView& v) {
         job(v).State = "running";
         job(v).PID = 42;
         // The job runs as 42 while the daemon found is 43, so that daemon was started some other
         // way.
         daemonReady(v, 43);
       },
       ServiceStandaloneBesideService, "running daemon was not started by its launchd job"},
      {"idle beside a daemon", [](ServiceView& v) { daemonReady(v, 43); },
       ServiceStandaloneBesideService, "running daemon was not started by its launchd job"},
      {"foreign file",
       [](ServiceView& v) {
         // The expected problem is the observation's own text, carried over to the view unchanged.
         v.Observation.Ownership = std::string(OwnershipForeign);
         v.Observation.Problem = "plist contains edits outside generated format";
       },
       ServiceUnsupported, "plist contains edits outside generated format"},
      {"competing registration",
       [](ServiceView& v) {
         // Ownership is still owned, so a problem in the observation is enough by itself to make
         // the service unsupported.
         v.Observation.Problem =
             "competing daemon registration dev.veltra.daemon; no mutation permitted";
       },
       ServiceUnsupported,
       "competing daemon registration dev.veltra.daemon; no mutation permitted"},
      {"no launchd part", [](ServiceView& v) { v.Observation.Launchd.reset(); },
       ServiceManagerUnavailable, "launchd state unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceView view = idleView();
    c.edit(view);
    // A leftover text shows that classifyLaunchd overwrites Problem, and empties it for the
    // classes that have none.
    view.Problem = "stale";
    classifyLaunchd(view);
    EXPECT_EQ(view.Class, c.cls);
    EXPECT_EQ(view.Problem, c.problem);
  }
}

// The exit text starts with "; " so it can be appended to a note, while the history is a bracketed
// suffix. For exit 1 after 2 runs they are "; last exit=1" and " (exit 1, runs=2)". With no ending
// known the first is empty, but the second still gives the runs.
TEST(LaunchdTextsTest, ExitAndHistoryNameTheLastEnding) {
  struct Case {
    // Optional, since exit code 0 is a real ending and differs from having none.
    std::optional<int> exit;
    std::optional<int> signal;
    std::string reason;
    std::string exitText;
    std::string history;
  };
  const Case cases[] = {
      {75, {}, "", "; exit 75: home in use", " (exit 75, runs=2)"},
      {78, {}, "", "; exit 78: home upgraded by a newer veltra", " (exit 78, runs=2)"},
      {1, {}, "", "; last exit=1", " (exit 1, runs=2)"},
      {{}, 9, "", "; last signal=9", " (signal 9, runs=2)"},
      {{},
       {},
       "OS_REASON_CODESIGNING",
       "; last exit reason=OS_REASON_CODESIGNING",
       " (OS_REASON_CODESIGNING, runs=2)"},
      {{}, {}, "", "", " (, runs=2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitText);
    LaunchdObservation j;
    j.Runs = 2;
    j.ExitCode = c.exit;
    j.Signal = c.signal;
    j.OSReason = c.reason;
    EXPECT_EQ(launchdExit(j), c.exitText);
    EXPECT_EQ(launchdHistory(j), c.history);
  }
}

// Notes are joined with "; ". The absent domain comes before the disabled override.
TEST(LaunchdStatusTest, NotesJoinInTheirOrder) {
  ServiceView view = idleView();
  job(view).Disabled = true;
  job(view).DomainAbsent = true;
  classifyLaunchd(view);
  ServiceStatus status = launchdStatus(view);
  EXPECT_EQ(status.Note,
            "GUI domain absent; service lifecycle unavailable; disabled override; to "
            "enable it, run launchctl enable " +
                target());
  EXPECT_EQ(status.Manager, "launchd");
  EXPECT_EQ(status.Unit, kLabel);

  ServiceView retrying = idleView();
  job(retrying).ExitCode = 75;
  job(retrying).Runs = 3;
  // A differing definition leaves the class at retrying and only adds a note, placed ahead of the
  // retry, the run count and the exit text.
  job(retrying).Definition.Executable = "/elsewhere/veltra";
  classifyLaunchd(retrying);
  status = launchdStatus(retrying);
  EXPECT_EQ(status.Class, ServiceRetrying);
  EXPECT_EQ(status.State, "not running");
  EXPECT_EQ(status.Note,
            "loaded definition differs from file; reconcile with veltra daemon uninstall, then "
            "veltra daemon install; launchd may retry; runs=3; exit 75: home in use");

  ServiceView managed = idleView();
  job(managed).State = "running";
  job(managed).PID = 42;
  daemonReady(managed, 42);
  classifyLaunchd(managed);
  status = launchdStatus(managed);
  EXPECT_EQ(status.Class, ServiceManaged);
  // Discovery's pid and the job's pid are both reported, and for a managed service they agree.
  EXPECT_EQ(status.Pid, 42);
  EXPECT_EQ(status.MainPID, 42);
  EXPECT_EQ(status.Note, "");
}

TEST(LaunchdStartErrorTest, RefusalsComeInTheirOrder) {
  ServiceView fine = idleView();
  classifyLaunchd(fine);
  EXPECT_FALSE(fine.LaunchdStartError());

  ServiceView disabled = idleView();
  job(disabled).Disabled = true;
  // Two reasons to refuse are present at once, and the disabled override is the one reported.
  job(disabled).Definition.Executable = "/elsewhere/veltra";
  EXPECT_EQ(disabled.LaunchdStartError().Message(),
            "service is disabled; Veltra leaves the override unchanged; to enable it, run "
            "launchctl enable " +
                target());

  ServiceView differs = idleView();
  // One extra environment entry in the loaded job is enough to count as a difference.
  job(differs).Definition.Environment["VELTRA_ROOT"] = "/src";
  EXPECT_EQ(differs.LaunchdStartError().Message(),
            "loaded service differs from its file; run veltra daemon uninstall, then veltra "
            "daemon install");
  // Only an owned file is compared with the loaded job.
  differs.Observation.Ownership = std::string(OwnershipDeclared);
  EXPECT_FALSE(differs.LaunchdStartError());

  ServiceView unavailable = idleView();
  // The class is set by hand. It is refused ahead of the disabled flag below, with the same text
  // MutationError gives.
  unavailable.Class = std::string(ServiceManagerUnavailable);
  unavailable.Problem = "launchctl print unavailable: exit status 1";
  job(unavailable).Disabled = true;
  EXPECT_EQ(unavailable.LaunchdStartError().Message(), unavailable.MutationError().Message());
}

TEST(LaunchdContractTest, SameContractComparesLoadedPathAndDefinition) {
  const ServiceView base = idleView();
  struct Case {
    const char* name;
    std::function<void(Observation&)> edit;
    bool same;
  };
  const Case cases[] = {
      {"identical", [](Observation&) {}, true},
      {"another run", [](Observation& o) { o.Launchd->Runs = 9; }, true},
      {"unloaded", [](Observation& o) { o.Launchd->Loaded = false; }, false},
      {"other path", [](Observation& o) { o.Launchd->Path = "/other.plist"; }, false},
      {"other executable", [](Observation& o) { o.Launchd->Definition.Executable = "/x"; }, false},
      {"other value", [](Observation& o) { o.Launchd->Definition.Environment["PATH"] = ""; },
       false},
      {"extra entry",
       [](Observation& o) { o.Launchd->Definition.Environment["VELTRA_ROOT"] = "/r"; }, false},
      {"no launchd part", [](Observation& o) { o.Launchd.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so base stays as idleView built it.
    Observation other = base.Observation;
    c.edit(other);
    // Compared in both directions, so the answer may not depend on which side lacks the launchd
    // part or holds the extra entry. Run counts may differ: 1 against 9 is still the same
    // contract.
    EXPECT_EQ(sameLaunchdContract(base.Observation, other), c.same);
    EXPECT_EQ(sameLaunchdContract(other, base.Observation), c.same);
  }
}

}  // namespace
}  // namespace veltra::localdaemon
