// veltra-web's background form as a user runs it: a plain run starts a
// detached gateway and prints its links, --new-link and --stop act on it, a
// gateway of another build is replaced (or marked when the upgrade does not
// take, or restored when the replacement does not start), and the login
// service is installed, inspected and removed through a fake systemctl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "background/access.hpp"
#include "background/detached.hpp"
#include "background/server_lock.hpp"
#include "gateway/replace.hpp"
#include "platform/net/network.hpp"
#include "support/fake_systemctl.hpp"
#include "veltra_web_fixture.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace veltra::webtest;

// A network that holds none of this machine's addresses.
std::string networkWithoutAddress() {
  auto mine = background::NetworkAddresses();
  if (!mine.ok()) return "";
  for (const char* text : {"198.51.100.0/24", "203.0.113.0/24", "192.0.2.0/24"}) {
    auto network = net::ParseNetwork(text);
    if (network.ok() && background::Access().Share({*network}, *mine).empty()) return text;
  }
  return "";
}

constexpr const char* kUnitPattern = R"(dev\.veltra\.web-[0-9a-f]{16}\.service)";

// systemctl --user for the tests: units in $HOME/.config/systemd/user, a
// started unit runs its ExecStart with its Environment in a session of its
// own, stop ends it and waits, show answers what the gateway asks.

class VeltraWebBackgroundTest : public VeltraWebTest {
 protected:
  void SetUp() override {
    VeltraWebTest::SetUp();
    // What a detached replacement started from this process inherits.
    guard_.Set("HOME", Path("user"));
    guard_.Unset("XDG_CONFIG_HOME");
    guard_.Set("VELTRA_DAEMON", kTestDaemon);
    guard_.Set("VELTRA_STANDBY", "0");
    guard_.Set("VELTRA_NO_BROWSER", "1");
    guard_.Set("VELTRA_WEB_DIST", dist_);
    savedExecutable_ = gateway::webExecutable;
    savedBuild_ = gateway::currentWebBuild;
    gateway::webExecutable = [] { return Result<std::string>(std::string(kWeb)); };
    gateway::currentWebBuild = [] { return webui::ExecutableBuild(kWeb); };
  }

  void TearDown() override {
    gateway::webExecutable = savedExecutable_;
    gateway::currentWebBuild = savedBuild_;
    // Gateways that outlived the commands that started them.
    for (int i = 0; i < 3; ++i) {
      auto m = webui::ReadManifest(home_ + "/web.json");
      if (!m.ok() || m->PID <= 0 || ProcessGone(static_cast<pid_t>(m->PID))) break;
      const auto pid = static_cast<pid_t>(m->PID);
      ::kill(pid, SIGTERM);
      if (!Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
      }
    }
    for (pid_t pid : others_) {
      if (!ProcessGone(pid)) ::kill(pid, SIGKILL);
    }
    VeltraWebTest::TearDown();
  }

  webui::Manifest recorded() {
    auto m = webui::ReadManifest(home_ + "/web.json");
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().Message());
    return m.ok() ? m.value() : webui::Manifest{};
  }

  // A detached gateway of another build: veltra-web with a byte appended.
  webui::Manifest startOlderGateway(const std::vector<std::string>& args) {
    const std::string old = Path("old");
    testsupport::MakeDirs(old);
    testsupport::WriteFile(old + "/veltra-web", ReadFile(kWeb) + "\n");
    ::chmod((old + "/veltra-web").c_str(), 0755);
    // The gateway finds the daemon's launcher beside itself.
    const std::string bin = std::string(kWeb).substr(0, std::string(kWeb).rfind('/'));
    ::symlink((bin + "/veltra-server").c_str(), (old + "/veltra-server").c_str());
    Error err = background::startExecutable(
        Context::Background(), old + "/veltra-web", args, home_ + "/web.log", env(),
        [&](pid_t pid) {
          auto m = webui::ReadManifest(home_ + "/web.json");
          return m.ok() && m->PID == pid && webui::ProveGatewayContext(Context::Background(), *m);
        });
    EXPECT_FALSE(err) << err.Message();
    webui::Manifest m = recorded();
    others_.push_back(static_cast<pid_t>(m.PID));
    EXPECT_NE(m.Build, webui::ExecutableBuild(kWeb));
    return m;
  }

  std::string installFakeSystemctl() {
    const std::string bin = Path("bin");
    testsupport::MakeDirs(bin);
    testsupport::WriteScript(bin + "/systemctl", testsupport::kFakeSystemctl);
    return "VELTRA_SYSTEMCTL=" + bin + "/systemctl";
  }

  // A unit that another tool declares for the default home, running
  // veltra-web itself; the commands then work on that home.
  std::vector<std::string> declareUnit() {
    const std::string home = Path("user/.veltra");
    testsupport::MakeDirs(home);
    testsupport::MakeDirs(Path("user/.config/systemd/user"));
    testsupport::WriteFile(
        Path("user/.config/systemd/user/veltra-web.service"),
        std::string("[Service]\nExecStart=") + kWeb +
            " --foreground --service --no-open --port 0\nEnvironment=VELTRA_HOME=" + home +
            "\nEnvironment=VELTRA_DAEMON=" + kTestDaemon +
            "\nEnvironment=VELTRA_WEB_DIST=" + dist_ + "\n");
    home_ = home;
    guard_.Set("VELTRA_HOME", home);
    return {installFakeSystemctl(), "VELTRA_HOME=" + home};
  }

  std::function<Result<std::string>()> savedExecutable_;
  std::function<std::string()> savedBuild_;
  std::vector<pid_t> others_;
};

TEST_F(VeltraWebBackgroundTest, PlainRunStartsDetachedThenKeepsRenewsAndStops) {
  RunResult first = run({"--no-open", "--port", "0"});
  ASSERT_EQ(first.code, 0) << first.err;
  const webui::Manifest m = recorded();
  EXPECT_EQ(m.Mode, "detached");
  EXPECT_EQ(first.out, "Veltra web is serving at " + m.URL + "/\n");
  EXPECT_EQ(first.err, "");

  // A second plain run prints the links again and starts nothing; one that
  // asks for another port is refused.
  RunResult again = run({"--no-open"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(recorded().PID, m.PID);
  RunResult other = run({"--no-open", "--port", "5000"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err,
            "veltra web is already serving with different options; run veltra web --stop first\n");

  // Without sign-in a new link keeps the gateway.
  RunResult renewed = run({"--no-open", "--new-link"});
  EXPECT_EQ(renewed.code, 0) << renewed.err;
  EXPECT_EQ(recorded().PID, m.PID);

  RunResult stopped = run({"--stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "Veltra web stopped.\n");
  EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(m.PID)); }, kLong));
  EXPECT_FALSE(testsupport::Exists(home_ + "/web.json"));
  RunResult none = run({"--stop"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "Veltra web is not running.\n");
}

TEST_F(VeltraWebBackgroundTest, NewLinkWithSignInRestartsOnTheSamePortWithANewKey) {
  RunResult first = run({"--no-open", "--port", "0", "--no-auth=false"});
  ASSERT_EQ(first.code, 0) << first.err;
  const webui::Manifest before = recorded();
  const std::string oldKey = ReadFile(home_ + "/web-key");
  EXPECT_EQ(first.out, "Veltra web is serving at " + before.URL + "/?key=" + oldKey + "\n");

  RunResult renewed = run({"--no-open", "--new-link"});
  ASSERT_EQ(renewed.code, 0) << renewed.err;
  const webui::Manifest after = recorded();
  const std::string newKey = ReadFile(home_ + "/web-key");
  EXPECT_NE(after.PID, before.PID);
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(before.PID)));
  EXPECT_EQ(after.Port, before.Port);
  EXPECT_EQ(after.NoAuthOverride, std::optional<bool>(false));
  EXPECT_NE(newKey, oldKey);
  EXPECT_EQ(renewed.out, "Veltra web is serving at " + after.URL + "/?key=" + newKey + "\n");
}

TEST_F(VeltraWebBackgroundTest, ConcurrentControlOperationIsRefused) {
  auto lock = background::serverLock("web-control");
  ASSERT_TRUE(lock.ok());
  RunResult busy = run({"--no-open", "--port", "0"});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, "veltra web-control is already running\n");
  EXPECT_FALSE(testsupport::Exists(home_ + "/web.json"));
}

TEST_F(VeltraWebBackgroundTest, PlainRunReplacesAGatewayOfAnotherBuild) {
  const webui::Manifest old = startOlderGateway({"--serve", "--no-open", "--port", "0"});
  RunResult replaced = run({"--no-open"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  const webui::Manifest now = recorded();
  EXPECT_NE(now.PID, old.PID);
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(old.PID)));
  EXPECT_EQ(now.Build, webui::ExecutableBuild(kWeb));
  EXPECT_EQ(now.Port, old.Port);  // the links stay valid
  EXPECT_EQ(now.Mode, "detached");
  EXPECT_EQ(now.FailedUpgrade, "");
  EXPECT_EQ(replaced.out, "Veltra web is serving at " + now.URL + "/\n");
}

TEST_F(VeltraWebBackgroundTest, ReplaceStaleWebWaitsForABusyControlLock) {
  const webui::Manifest old = startOlderGateway({"--serve", "--no-open", "--port", "0"});
  {
    auto lock = background::serverLock("web-control");
    ASSERT_TRUE(lock.ok());
    auto replaced = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
    ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
    EXPECT_FALSE(replaced.value());
    EXPECT_EQ(recorded().PID, old.PID);
  }
  auto replaced = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_TRUE(replaced.value());
  const webui::Manifest now = recorded();
  EXPECT_NE(now.PID, old.PID);
  EXPECT_EQ(now.Build, webui::ExecutableBuild(kWeb));
  EXPECT_EQ(now.WebDist, dist_);
  // Current now: nothing more to replace.
  auto again = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
}

TEST_F(VeltraWebBackgroundTest, ReplaceStaleWebLeavesWhatItMayNotReplace) {
  const pid_t terminal = spawn({"--foreground", "--no-open", "--port", "0"});
  ASSERT_TRUE(manifestOf(terminal)) << err(0);
  // The terminal gateway stands for one of an older build.
  webui::Manifest m = recorded();
  m.Build = std::string(64, '0');
  ASSERT_FALSE(webui::WriteManifest(home_ + "/web.json", m));

  // Without a veltra-web of its own this installation has no build to
  // compare: nothing is outdated.
  gateway::currentWebBuild = [] { return std::string(); };
  auto unknown = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_TRUE(unknown.ok()) << unknown.error().Message();
  EXPECT_FALSE(unknown.value());

  gateway::currentWebBuild = [] { return webui::ExecutableBuild(kWeb); };
  auto refused = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            fmt::format("veltra web is running an older build that this command cannot replace; it "
                        "runs in a terminal (pid {}); press Ctrl-C there, then run veltra web",
                        terminal));
  EXPECT_FALSE(ProcessGone(terminal));
  EXPECT_EQ(interrupt(terminal), 0);
}

TEST_F(VeltraWebBackgroundTest, UpgradeThatDoesNotTakeIsMarkedAndNotRetried) {
  const webui::Manifest old = startOlderGateway({"--serve", "--no-open", "--port", "0"});
  // This installation claims a build that no program here has, so the
  // replacement still runs another build.
  const std::string target(64, 'f');
  gateway::currentWebBuild = [target] { return target; };
  auto replaced = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().Message(),
            "veltra web restarted but still runs another build; run veltra web --stop, then "
            "veltra web");
  const webui::Manifest marked = recorded();
  EXPECT_NE(marked.PID, old.PID);
  EXPECT_EQ(marked.FailedUpgrade, target + "\n" + dist_);

  auto again = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_FALSE(again.value());
  EXPECT_EQ(recorded().PID, marked.PID);
}

TEST_F(VeltraWebBackgroundTest, ReplacementThatDoesNotStartIsRestoredByTheNextRun) {
  const webui::Manifest old = startOlderGateway({"--serve", "--no-open", "--port", "0"});
  const std::string broken = Path("broken/veltra-web");
  testsupport::MakeDirs(Path("broken"));
  testsupport::WriteScript(broken, "echo no >&2\nexit 3\n");
  gateway::webExecutable = [broken] { return Result<std::string>(broken); };
  auto replaced = gateway::ReplaceStaleWeb(Context::Background(), Path("root"));
  ASSERT_FALSE(replaced.ok());
  EXPECT_THAT(
      replaced.error().Message(),
      ::testing::StartsWith("veltra web is down: it was stopped to start another build, and the "
                            "replacement did not start: "));
  EXPECT_THAT(replaced.error().Message(),
              HasSubstr("Run veltra web to start it again with its previous settings"));
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(old.PID)));
  const webui::Manifest kept = recorded();
  EXPECT_TRUE(kept.Restore);
  EXPECT_EQ(kept.PID, 0);
  EXPECT_EQ(kept.Port, old.Port);

  // The next plain run starts it again with the recorded settings.
  RunResult restored = run({"--no-open"});
  ASSERT_EQ(restored.code, 0) << restored.err;
  const webui::Manifest now = recorded();
  EXPECT_FALSE(now.Restore);
  EXPECT_EQ(now.Port, old.Port);
  EXPECT_EQ(now.Build, webui::ExecutableBuild(kWeb));
}

TEST_F(VeltraWebBackgroundTest, LoginServiceInstallStatusStopAndUninstall) {
  const std::string systemctl = installFakeSystemctl();
  RunResult status = run({"status"}, {systemctl});
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, MatchesRegex(std::string("web: not running\nservice: not installed \\(") +
                                       kUnitPattern + "\\)\n"));
  const std::string unit = capture(status.out, R"(\((.*)\))");
  RunResult json = run({"status", "--json"}, {systemctl});
  EXPECT_EQ(json.out, R"({"service":"not installed","unit":")" + unit + "\"}\n");

  RunResult installed = run({"install", "--port", "0"}, {systemctl});
  ASSERT_EQ(installed.code, 0) << installed.err << ReadFile(Path("bin/service.log"));
  EXPECT_EQ(installed.out, "installed " + unit + "\n");
  const std::string unitFile = Path("user/.config/systemd/user/") + unit;
  EXPECT_THAT(ReadFile(unitFile),
              HasSubstr(R"("web" "--foreground" "--service" "--no-open" "--port" "0" "--local" )"));
  const webui::Manifest served = recorded();
  EXPECT_EQ(served.Mode, "service");

  RunResult running = run({"status"}, {systemctl});
  EXPECT_EQ(running.out, fmt::format("web: running, pid {}, {}\nservice: installed; active ({})\n",
                                     served.PID, served.URL, unit));
  RunResult links = run({"--no-open"}, {systemctl});
  ASSERT_EQ(links.code, 0) << links.err;
  EXPECT_EQ(links.out,
            "Veltra web is running through its login service.\nVeltra web is serving at " +
                served.URL + "/\n");
  // Without sign-in a new link keeps the service's gateway running.
  RunResult renewed = run({"--no-open", "--new-link"}, {systemctl});
  ASSERT_EQ(renewed.code, 0) << renewed.err;
  EXPECT_EQ(recorded().PID, served.PID);

  // The same settings again rewrite the registration and leave the gateway;
  // another sign-in choice restarts it onto the refreshed settings.
  RunResult same = run({"install", "--port", "0"}, {systemctl});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "refreshed " + unit + "\n");
  EXPECT_EQ(recorded().PID, served.PID);
  RunResult signIn = run({"install", "--port", "0", "--no-auth=false"}, {systemctl});
  ASSERT_EQ(signIn.code, 0) << signIn.err;
  EXPECT_EQ(signIn.out, "refreshed " + unit + "\n");
  const webui::Manifest refreshed = recorded();
  EXPECT_NE(refreshed.PID, served.PID);
  EXPECT_EQ(refreshed.NoAuthOverride, std::optional<bool>(false));
  EXPECT_THAT(ReadFile(unitFile), HasSubstr(R"("--port" "0" "--no-auth=false" "--local" )"));

  // A refresh that would restart the live gateway onto a network without
  // an address of this machine is refused before anything changes.
  const std::string registered = ReadFile(unitFile);
  const std::string nowhere = networkWithoutAddress();
  ASSERT_FALSE(nowhere.empty());
  RunResult refused = run({"install", "--port", "0", "--allow", nowhere}, {systemctl});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "the web listener has no address in " + nowhere + "\n");
  EXPECT_EQ(ReadFile(unitFile), registered);
  EXPECT_EQ(recorded().PID, refreshed.PID);

  RunResult listener = run({"--no-open", "--port", "5000"}, {systemctl});
  EXPECT_EQ(listener.code, 1);
  EXPECT_EQ(listener.err,
            "veltra web has a login service; use veltra web install to change its listener, or "
            "veltra web uninstall to remove it\n");

  RunResult stopped = run({"--stop"}, {systemctl});
  ASSERT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out,
            "Stopped Veltra web. Its login service can start it again. To remove the service and "
            "clear saved networks, run veltra web --save without --allow.\n");
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(refreshed.PID)));
  EXPECT_TRUE(testsupport::Exists(unitFile));
  // With no gateway running a refresh starts nothing, so nothing refuses it.
  RunResult quiet = run({"install", "--port", "0", "--allow", nowhere}, {systemctl});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "refreshed " + unit + "\n");
  EXPECT_THAT(ReadFile(unitFile), HasSubstr("\"--allow\" \"" + nowhere + "\""));

  RunResult removed = run({"uninstall"}, {systemctl});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "web login service is uninstalled\n");
  EXPECT_FALSE(testsupport::Exists(unitFile));
  RunResult after = run({"status"}, {systemctl});
  EXPECT_EQ(after.out, status.out);
  RunResult nothing = run({"uninstall"}, {systemctl});
  EXPECT_EQ(nothing.out, "web login service is uninstalled\n");
}

TEST_F(VeltraWebBackgroundTest, ServiceGatewayOfAnotherBuildIsRestartedUnlessThatAlreadyFailed) {
  const std::string systemctl = installFakeSystemctl();
  RunResult installed = run({"install", "--port", "0"}, {systemctl});
  ASSERT_EQ(installed.code, 0) << installed.err;
  const std::string unit = installed.out.substr(10, installed.out.size() - 11);
  // The service's gateway stands for one of an older build.
  webui::Manifest old = recorded();
  old.Build = std::string(64, '0');
  ASSERT_FALSE(webui::WriteManifest(home_ + "/web.json", old));

  RunResult upgraded = run({"--no-open"}, {systemctl});
  ASSERT_EQ(upgraded.code, 0) << upgraded.err;
  const webui::Manifest now = recorded();
  EXPECT_NE(now.PID, old.PID);
  EXPECT_EQ(now.Build, webui::ExecutableBuild(kWeb));
  EXPECT_EQ(now.Mode, "service");
  EXPECT_EQ(upgraded.out,
            "Veltra web is running through its login service.\nVeltra web is serving at " +
                now.URL + "/\n");

  // An upgrade to this build that already failed is not tried again: the
  // user is told the line that restarts it by hand, and the unit is only
  // started (it runs already).
  webui::Manifest stuck = now;
  stuck.Build = std::string(64, '0');
  stuck.FailedUpgrade = webui::ExecutableBuild(kWeb);
  ASSERT_FALSE(webui::WriteManifest(home_ + "/web.json", stuck));
  RunResult told = run({"--no-open"}, {systemctl});
  ASSERT_EQ(told.code, 0) << told.err;
  EXPECT_EQ(told.err,
            "veltra web is running an older build; run systemctl --user daemon-reload && "
            "systemctl --user restart " +
                unit + "\n");
  EXPECT_EQ(recorded().PID, now.PID);
  EXPECT_EQ(run({"uninstall"}, {systemctl}).code, 0);
}

TEST_F(VeltraWebBackgroundTest, InstallRefusals) {
  const std::string systemctl = installFakeSystemctl();
  const std::string nowhere = networkWithoutAddress();
  ASSERT_FALSE(nowhere.empty());
  struct row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  };
  const std::vector<row> rows = {
      {{"install", "--port", "70000"}, {}, "port must be between 0 and 65535"},
      {{"install", "--port", "-1"}, {}, "port must be between 0 and 65535"},
      {{"install", "--local", "--allow", "10.0.0.0"}, {}, "local"},
      {{"install", "--port", "0"},
       {"APPIMAGE=/tmp/v.AppImage"},
       "install the packaged web gateway before registering a login service"},
      {{"install", "--port", "0", "--allow", "bogus"}, {}, "bogus"},
      // No address of this machine lies in that network: the service's
      // gateway would only exit.
      {{"install", "--port", "0", "--allow", nowhere},
       {},
       "the web listener has no address in " + nowhere},
  };
  for (const auto& r : rows) {
    std::vector<std::string> e = r.env;
    e.push_back(systemctl);
    RunResult res = run(r.args, e);
    EXPECT_EQ(res.code, 1) << r.message;
    EXPECT_THAT(res.err, HasSubstr(r.message));
  }
  EXPECT_FALSE(testsupport::Exists(Path("user/.config/systemd/user")));

  // A running detached gateway that proves itself is not taken over.
  ASSERT_EQ(run({"--no-open", "--port", "0"}).code, 0);
  RunResult busy = run({"install", "--port", "0"}, {systemctl});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err,
            "a gateway is already running, so its service cannot be installed; run veltra web "
            "--stop first\n");
  EXPECT_FALSE(testsupport::Exists(Path("user/.config/systemd/user")));
}

TEST_F(VeltraWebBackgroundTest, DeclaredUnitIsStartedButNeverRewritten) {
  const std::vector<std::string> e = declareUnit();
  RunResult status = run({"status"}, e);
  EXPECT_EQ(status.out,
            "web: not running\nservice: externally managed; inactive (veltra-web.service)\n");

  const std::string refusal =
      "another tool manages veltra-web.service. Change the service in that tool's configuration\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"install"}, {"uninstall"}, {"--save", "--allow", "10.0.0.0"}, {"--port", "5000"}}) {
    RunResult refused = run(args, e);
    EXPECT_EQ(refused.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(refused.err, refusal) << ::testing::PrintToString(args);
  }

  // Nothing runs: --stop has nothing to do and says nothing.
  RunResult idle = run({"--stop"}, e);
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_EQ(idle.out, "");

  // A gateway in a terminal is not the unit's process: a new link stops
  // nothing.
  const pid_t terminal = spawn({"--foreground", "--no-open", "--port", "0", "--no-auth=false"}, e);
  ASSERT_TRUE(manifestOf(terminal)) << err(0);
  RunResult renew = run({"--new-link"}, e);
  EXPECT_EQ(renew.code, 1);
  EXPECT_EQ(renew.err, "veltra-web.service has no matching ready gateway\n");
  EXPECT_FALSE(ProcessGone(terminal));
  EXPECT_EQ(interrupt(terminal), 0);

  // A plain run starts the declared unit and prints its links.
  RunResult started = run({"--no-open"}, e);
  ASSERT_EQ(started.code, 0) << started.err;
  const webui::Manifest m = recorded();
  EXPECT_EQ(m.Mode, "service");
  EXPECT_EQ(started.out,
            "Veltra web is running through its login service.\nVeltra web is serving at " + m.URL +
                "/\n");
  // --stop goes through the gateway's own handshake and leaves the unit.
  RunResult stopped = run({"--stop"}, e);
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(m.PID)); }, kLong));
  EXPECT_TRUE(testsupport::Exists(Path("user/.config/systemd/user/veltra-web.service")));
}

TEST_F(VeltraWebBackgroundTest, SaveRefusesPublishedListenersAndClearingRemovesTheService) {
  const std::string systemctl = installFakeSystemctl();
  RunResult published =
      run({"--save", "--allow", "10.0.0.0", "--public-url", "https://x.example"}, {systemctl});
  EXPECT_EQ(published.code, 1);
  EXPECT_EQ(published.err, "the web login service does not save --public-url or --tailnet-https\n");
  EXPECT_FALSE(testsupport::Exists(home_ + "/daemon.json"));  // the daemon was not asked

  // Saving networks starts the service's gateway on them, which needs a
  // network of this machine's own; clearing them is what a test can see.
  RunResult installed = run({"install", "--port", "0"}, {systemctl});
  ASSERT_EQ(installed.code, 0) << installed.err;
  const webui::Manifest served = recorded();
  const std::string unitFile =
      Path("user/.config/systemd/user/") + installed.out.substr(10, installed.out.size() - 11);
  ASSERT_TRUE(testsupport::Exists(unitFile));

  RunResult cleared = run({"--save"}, {systemctl});
  ASSERT_EQ(cleared.code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "Cleared the saved web networks.\n");
  EXPECT_FALSE(testsupport::Exists(unitFile));
  EXPECT_TRUE(Eventually([&] { return ProcessGone(static_cast<pid_t>(served.PID)); }, kLong));
}

}  // namespace
}  // namespace veltra
