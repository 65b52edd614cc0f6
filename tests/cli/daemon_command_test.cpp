// The daemon group of veltra run through the executor: the flag rules and
// which lifecycle operation each command line reaches, the address line, the
// service commands without a lifecycle, and the status text and JSON form.
#include "cli/daemon.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/connection.hpp"
#include "support/env_guard.hpp"

namespace veltra::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records every call; answers with what the test set.
class fakeLifecycle final : public localdaemon::DaemonLifecycle {
 public:
  // Each operation is logged before the failure check, so a test can see that a call was made even
  // when it was answered with an error.
  Result<std::string> Install(const Context&) override {
    calls.push_back("install");
    if (failure) return failure;
    return std::string("installed veltra.service");
  }
  // There is no successful outcome here: with no failure set, a fixed exec error comes back. The
  // row for a plain --serve relies on that text as the command's own error.
  Error Serve(const Context&) override {
    calls.push_back("serve");
    return failure ? failure : New("exec veltra-server: no such file");
  }
  Result<localdaemon::ServiceStatus> Status(const Context&) override {
    calls.push_back("status");
    if (failure) return failure;
    return status;
  }
  // The flag is folded into the logged name, so a single comparison of the call list checks both
  // that a stop happened and whether kernels were included.
  Error Stop(const Context&, bool stopKernels) override {
    calls.push_back(stopKernels ? "stop kernels" : "stop");
    return failure;
  }
  Result<std::string> Uninstall(const Context&) override {
    calls.push_back("uninstall");
    if (failure) return failure;
    return std::string("removed veltra.service");
  }

  std::vector<std::string> calls;
  // While this is empty it counts as false and the operations take their normal path. Once set,
  // all five operations return it, so a test needing mixed results must use separate fixtures.
  Error failure;
  localdaemon::ServiceStatus status;
};

// A writer whose every write fails.
class brokenWriter final : public sys::Writer {
 public:
  Result<size_t> Write(std::string_view) override { return New("write: broken pipe"); }
};

// Holds everything one command line touches. The callbacks below capture this and run hands out
// pointers to members, so a Fixture must stay where it was built; copying or moving it would leave
// the callbacks counting in the old object. Tests build a new one per command line, which starts
// the counters, call list and captured output from empty.
struct Fixture {
  fakeLifecycle lifecycle;
  app::Service application;
  int connects = 0;
  int existing = 0;
  sys::StringReader in{""};
  sys::StringWriter out, err;
  testsupport::EnvGuard env;

  Fixture() {
    // The expected texts spell the program name as veltra, so a value set in the environment of
    // the test run must not reach the command.
    env.Unset("VELTRA_CLI_DISPLAY_NAME");
    // A connection that is never used for a request: the address line only
    // reads its port.
    application.Connect = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++connects;
      daemon::ConnectionSnapshot snap;
      // This port is the one expected in the printed address line; change both together.
      snap.Port = 48123;
      snap.Token = "t";
      return daemon::NewConnection({}, snap);
    };
    // Success with a null pointer stands for "no daemon is running", as opposed to an error while
    // looking for one. The stop without a lifecycle depends on the difference: it must end
    // quietly.
    application.Existing = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++existing;
      return std::shared_ptr<daemon::Connection>();
    };
  }

  // Runs one command line and returns its error, which is true on failure, hence ASSERT_FALSE for
  // success. Passing output replaces the captured stdout, and out then stays empty.
  Error run(std::vector<std::string> args, bool withLifecycle = true,
            sys::Writer* output = nullptr) {
    Dependencies deps;
    deps.Lifecycle = withLifecycle ? &lifecycle : nullptr;
    deps.Application = &application;
    // The root built here carries just the daemon group, so argument lists start with "daemon" and
    // no other command can interfere.
    RootConstructor ctor = [](localdaemon::DaemonLifecycle* l, app::Service* a,
                              storage::Service* st, terminal::Service* t, std::string ws,
                              std::string root) {
      auto veltra = std::make_unique<cmdline::Command>();
      veltra->Use = "veltra";
      veltra->Args = cmdline::NoArgs;
      // The braces fill the dependencies by position, so the order of these six values must follow
      // the declaration order of the struct's fields.
      veltra->AddCommand(newDaemon({l, a, st, t, std::move(ws), std::move(root)}));
      return veltra;
    };
    return ExecuteComponent(Context::Background(), ctor, std::move(args), deps,
                            {&in, output != nullptr ? output : &out, &err});
  }
};

TEST(DaemonCommand, FlagRulesDecideWhichOperationRuns) {
  struct Case {
    std::vector<std::string> args;
    bool withLifecycle;
    // Empty means the command has to succeed, since an absent error yields an empty message.
    std::string error;
    std::vector<std::string> calls;  // of the lifecycle
    int existing;                    // attachments of the application's stop
  };
  const std::string serveText =
      "--serve requires the daemon service entry point without stop flags";
  const Case cases[] = {
      {{"daemon", "--kernels"}, true, "--kernels goes with --stop", {}, 0},
      // The flags' values count, not their presence.
      {{"daemon", "--stop=false", "--kernels"}, true, "--kernels goes with --stop", {}, 0},
      {{"daemon", "--serve", "--stop"}, true, serveText, {}, 0},
      {{"daemon", "--serve", "--kernels"}, true, serveText, {}, 0},
      {{"daemon", "--serve", "--stop", "--kernels"}, true, serveText, {}, 0},
      {{"daemon", "--serve"}, false, serveText, {}, 0},
      // Serve comes back only on failure, which is the command's.
      {{"daemon", "--serve"}, true, "exec veltra-server: no such file", {"serve"}, 0},
      {{"daemon", "--serve=false", "--stop"}, true, "", {"stop"}, 0},
      {{"daemon", "--stop"}, true, "", {"stop"}, 0},
      {{"daemon", "--stop", "--kernels"}, true, "", {"stop kernels"}, 0},
      {{"daemon", "--kernels", "--stop"}, true, "", {"stop kernels"}, 0},
      // Without a lifecycle the application stops a running daemon; none
      // runs here, which is a silent success.
      {{"daemon", "--stop", "--kernels"}, false, "", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.withLifecycle ? "" : " without lifecycle"));
    Fixture f;
    EXPECT_EQ(f.run(c.args, c.withLifecycle).Message(), c.error);
    EXPECT_THAT(f.lifecycle.calls, ElementsAreArray(c.calls));
    EXPECT_EQ(f.existing, c.existing);
    // Stopping and flag errors must not go through Connect, which would raise this counter.
    // Looking for a running daemon is counted separately in existing.
    EXPECT_EQ(f.connects, 0) << "nothing here may start a daemon";
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(DaemonCommand, StopFailureIsReturnedUnchanged) {
  Fixture f;
  f.lifecycle.failure = New("daemon did not exit within 10s");
  EXPECT_EQ(f.run({"daemon", "--stop"}).Message(), "daemon did not exit within 10s");
  EXPECT_EQ(f.out.str(), "");
}

TEST(DaemonCommand, WithoutFlagsConnectsAndPrintsTheAddress) {
  Fixture f;
  ASSERT_FALSE(f.run({"daemon"}));
  EXPECT_EQ(f.connects, 1);
  EXPECT_THAT(f.lifecycle.calls, IsEmpty());
  EXPECT_EQ(f.out.str(),
            "Daemon running at 127.0.0.1:48123. To stop it, run veltra daemon --stop.\n");

  Fixture failing;
  // Replaces the callback installed by the constructor, so it has to be assigned before run. The
  // empty output checked afterwards shows that no address is printed once connecting fails.
  failing.application.Connect = [](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
    return New("daemon did not become ready");
  };
  EXPECT_EQ(failing.run({"daemon"}).Message(), "daemon did not become ready");
  EXPECT_EQ(failing.out.str(), "");

  Fixture broken;
  brokenWriter sink;
  // Connecting succeeds here, so the error can come only from printing the address: a failed write
  // must not be swallowed.
  EXPECT_TRUE(broken.run({"daemon"}, true, &sink));
}

TEST(DaemonCommand, ServiceCommandsPrintTheMessageOrNeedALifecycle) {
  struct Case {
    std::string command;
    std::string printed;
  };
  // The command word doubles as the expected call name. The fake's messages have no line feed, so
  // the one in the expected text is added by the command.
  for (const Case& c : {Case{"install", "installed veltra.service\n"},
                        Case{"uninstall", "removed veltra.service\n"}}) {
    SCOPED_TRACE(c.command);
    Fixture f;
    ASSERT_FALSE(f.run({"daemon", c.command}));
    EXPECT_THAT(f.lifecycle.calls, ElementsAre(c.command));
    EXPECT_EQ(f.out.str(), c.printed);

    Fixture refused;
    refused.lifecycle.failure = New("daemon service installation currently requires Linux");
    EXPECT_EQ(refused.run({"daemon", c.command}).Message(),
              "daemon service installation currently requires Linux");
    EXPECT_EQ(refused.out.str(), "");
  }
  for (const char* command : {"install", "uninstall", "status"}) {
    SCOPED_TRACE(command);
    Fixture f;
    EXPECT_EQ(f.run({"daemon", command}, false).Message(),
              "daemon service controls are unavailable");
    EXPECT_EQ(f.out.str(), "");
    // Neither counter can be negative, so a zero sum proves that neither callback ran.
    EXPECT_EQ(f.connects + f.existing, 0);
  }
}

// An empty manager reads as systemd, so "managed" gives "running under systemd" without one and
// "running under launchd" with it. Some classes need a second field: "idle" turns on the state
// (failed, or installed and stopped) and "standalone" on whether a unit is named. An unknown class
// still prints, with an empty service text.
TEST(DaemonCommand, StatusTextForEveryClass) {
  struct Case {
    std::string cls;
    std::string unit;
    std::string state;
    std::string manager;
    std::string service;  // the text after "service: "
    bool unitLine;
  };
  const Case cases[] = {
      {"idle", "veltra.service", "failed", "", "failed", true},
      {"idle", "veltra.service", "inactive", "", "installed, stopped", true},
      {"managed", "veltra.service", "active", "", "running under systemd", true},
      {"managed", "dev.veltra.daemon", "running", "launchd", "running under launchd", true},
      {"retrying", "dev.veltra.daemon", "", "launchd", "retrying; launchd may restart the daemon",
       true},
      {"unloaded", "veltra.service", "", "", "installed, not loaded by systemd", true},
      {"unloaded", "dev.veltra.daemon", "", "launchd", "installed, not loaded by launchd", true},
      // A standalone daemon never shows a unit line, even with a label.
      {"standalone", "veltra.service", "inactive", "", "not installed", false},
      {"standalone", "", "", "", "not available on this platform", false},
      {"unsupported", "veltra.service", "", "", "configuration or daemon identity is unsupported",
       true},
      {"transitioning", "veltra.service", "activating", "", "starting or stopping", true},
      {"manager_unavailable", "veltra.service", "", "", "systemd user manager is unavailable",
       true},
      {"manager_unavailable", "dev.veltra.daemon", "", "launchd",
       "launchd state is unsupported or unavailable", true},
      {"standalone_beside_service", "veltra.service", "inactive", "",
       "installed. The daemon is running independently.", true},
      {"something_new", "veltra.service", "", "", "", true},
      {"", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls + " " + c.manager + " " + c.state);
    Fixture f;
    f.lifecycle.status.Class = c.cls;
    f.lifecycle.status.Unit = c.unit;
    f.lifecycle.status.State = c.state;
    f.lifecycle.status.Manager = c.manager;
    ASSERT_FALSE(f.run({"daemon", "status"}));
    // No row sets Pid, so the first line is the same throughout. For an unknown class the service
    // line keeps the space after its colon.
    std::string want = "daemon: not running\nservice: " + c.service + "\n";
    if (c.unitLine) want += "unit: " + c.unit + "\n";
    EXPECT_EQ(f.out.str(), want);
  }
}

TEST(DaemonCommand, StatusTextWithPidNoteAndProblem) {
  Fixture f;
  f.lifecycle.status.Class = "standalone";
  f.lifecycle.status.Pid = 4242;
  // Differs from Pid on purpose of the check: the text must show 4242, and 17 must appear nowhere.
  f.lifecycle.status.MainPID = 17;
  f.lifecycle.status.Note = "externally managed by its declaration owner, such as home-manager";
  f.lifecycle.status.Problem = "daemon.json names another build";
  ASSERT_FALSE(f.run({"daemon", "status"}));
  EXPECT_EQ(f.out.str(),
            "daemon: running, pid 4242\n"
            "service: not available on this platform\n"
            "externally managed by its declaration owner, such as home-manager\n"
            "daemon.json names another build\n");

  Fixture failing;
  failing.lifecycle.failure = New("systemctl: timed out");
  EXPECT_EQ(failing.run({"daemon", "status"}).Message(), "systemctl: timed out");
  EXPECT_EQ(failing.out.str(), "");

  Fixture broken;
  brokenWriter sink;
  EXPECT_TRUE(broken.run({"daemon", "status"}, true, &sink));
}

TEST(DaemonCommand, StatusJSONIsOneCompactLineLeavingOutEmptyTexts) {
  Fixture bare;
  bare.lifecycle.status.Class = "standalone";
  ASSERT_FALSE(bare.run({"daemon", "status", "--json"}));
  // Unit, state and the zero pids stay in the object even when empty, while problem, note and
  // manager disappear. The line feed sits in its own literal because a raw string would keep the
  // backslash as text.
  EXPECT_EQ(bare.out.str(), R"({"unit":"","class":"standalone","state":"","pid":0,"main_pid":0})"
                            "\n");

  Fixture full;
  // Designated initialisers must follow the declaration order of the struct's fields.
  full.lifecycle.status = {.Unit = "dev.veltra.daemon",
                           .Class = "managed",
                           .State = "running",
                           .Problem = "p <1>",
                           .Note = "n & m",
                           .Manager = "launchd",
                           .Pid = 12,
                           .MainPID = 12};
  ASSERT_FALSE(full.run({"daemon", "status", "--json"}));
  EXPECT_EQ(full.out.str(),
            R"({"unit":"dev.veltra.daemon","class":"managed","state":"running",)"
            R"("problem":"p \u003c1\u003e","note":"n \u0026 m","manager":"launchd","pid":12,)"
            R"("main_pid":12})"
            "\n");
}

TEST(DaemonCommand, TreeShapeAndHiddenServe) {
  Dependencies deps;
  // The tree is built from empty dependencies, so constructing the commands must not use them.
  auto daemon = newDaemon(deps);
  std::vector<std::string> names;
  for (const auto& child : daemon->Commands()) names.push_back(child->Name());
  EXPECT_THAT(names, ElementsAre("install", "uninstall", "status"));

  Fixture f;
  ASSERT_FALSE(f.run({"daemon", "--help"}));
  const std::string help = f.out.str();
  EXPECT_NE(help.find("--kernels"), std::string::npos) << help;
  // The flag still parses, as the flag rules test shows; it is just left out of the help.
  EXPECT_EQ(help.find("--serve"), std::string::npos) << help;
  // Any argument is a usage error; no daemon is contacted.
  Fixture extra;
  EXPECT_EQ(extra.run({"daemon", "status", "now"}).Message(),
            "unknown command \"now\" for \"veltra daemon status\"\n"
            "Run veltra daemon status --help for usage");
  EXPECT_THAT(extra.lifecycle.calls, IsEmpty());
}

}  // namespace
}  // namespace veltra::cli
