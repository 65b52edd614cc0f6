// The connector's status and stop against real daemons: the test daemon in
// a child process of its own (so that the wait for its exit is real), the
// in-process one for status, a raw server for a record whose daemon is gone,
// and a fake service manager for the classes only a manager gives.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/connection.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/systemd.hpp"
#include "localdaemon/unit.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;

// A service manager whose observations follow a script: each Classify takes
// the next class (the last one repeats); Observe gives the next unit
// observation the same way.
class scriptedPlatform final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "scripted"; }
  Error Classify(const Context&, const std::string&, ServiceView& view) const override {
    const size_t i = std::min<size_t>(classified++, classes.size() - 1);
    view.Unit.Label = "veltra-daemon.service";
    view.Class = classes[i];
    view.Observation = observation;
    return {};
  }
  Result<Observation> Observe(const Context&, const DaemonUnit&) const override {
    const size_t i = std::min<size_t>(observed++, units.size() - 1);
    return units[i];
  }

  std::vector<ServiceClass> classes{std::string(ServiceStandalone)};
  Observation observation;
  std::vector<Observation> units{Observation{}};
  mutable std::atomic<size_t> classified{0};
  mutable std::atomic<size_t> observed{0};
};

// The test daemon in a forked child. It serves until asked to stop (or, as a
// draining daemon, answers "draining" for a while and exits by itself), then
// writes what it received to `report`: the number of shutdown requests, the
// size of the last one's body and its instance id.
class childDaemon {
 public:
  childDaemon(const std::string& home, bool draining) : report(home + ".report") {
    pid = testsupport::ForkChild([home, draining, report = report] {
      testdaemon::Options options;
      options.home = home;
      auto started = testdaemon::TestDaemon::Start(options);
      if (!started.ok()) return 3;
      testdaemon::TestDaemon& d = **started;
      if (draining) {
        d.SetState("draining");
        std::this_thread::sleep_for(300ms);
      } else {
        d.WaitForStopRequest();
      }
      size_t bytes = 0;
      for (const auto& r : d.Requests()) {
        if (r.method == "POST" && r.path == "/server/shutdown") bytes = r.body_bytes;
      }
      const std::string line = fmt::format("{} {} {}", d.RequestCount("POST", "/server/shutdown"),
                                           bytes, d.InstanceID());
      d.Stop();
      return sys::WritePrivateFile(report, line) ? 4 : 0;
    });
    // Reaped as soon as it ends, as the system reaps a daemon that is not
    // our child.
    reaper = std::thread([this] {
      status = testsupport::WaitChild(pid);
      reaped = true;
    });
  }
  ~childDaemon() {
    if (!reaped) ::kill(pid, SIGKILL);
    reaper.join();
  }

  // Waits until daemon.json names this child.
  bool announced(const std::string& home) {
    for (int i = 0; i < 500; ++i) {
      auto bytes = sys::ReadFileLimited(home + "/daemon.json", 65536);
      if (bytes.ok()) {
        auto snapshot = daemon::DecodeConnectionSnapshot(*bytes);
        if (snapshot.ok() && snapshot->Pid == pid) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // "<shutdowns> <bytes of the last body> <instance id>".
  std::string received() {
    for (int i = 0; i < 200 && !reaped; ++i) std::this_thread::sleep_for(10ms);
    auto bytes = sys::ReadFileLimited(report, 4096);
    return bytes.ok() ? *bytes : "";
  }

  const std::string report;
  pid_t pid = 0;
  std::atomic<int> status{-1};
  std::atomic<bool> reaped{false};
  std::thread reaper;
};

class LifecycleTest : public ::testing::Test {
 protected:
  std::unique_ptr<Connector> make(const ServicePlatform* platform = nullptr) {
    connectorHooks h;
    h.platform = platform;
    return std::make_unique<Connector>(LocalOptions{home, "", false}, nullptr, false, std::move(h));
  }

  testsupport::TempDir root{"veltra-lifecycle-"};
  const std::string home = root / "home";
};

TEST_F(LifecycleTest, StatusWithoutADaemonIsTheStandaloneLine) {
  auto status = make(&NoServiceManager())->Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  auto line = EncodeServiceStatus(*status);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, R"({"unit":"","class":"standalone","state":"","pid":0,"main_pid":0})");

  // With systemd and no unit installed, the unit the home would have is
  // named: the daemon is standalone, and its service is not installed.
  auto named = ForDaemon(home);
  ASSERT_TRUE(named.ok()) << named.error().Message();
  status = make(&SystemdServicePlatform())->Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  line = EncodeServiceStatus(*status);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, fmt::format(R"({{"unit":"{}","class":"standalone","state":"","pid":0,)"
                               R"("main_pid":0}})",
                               named->Label));
}

TEST_F(LifecycleTest, StatusTakesTheManagersStateAndMainPID) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> properties;
    std::string ownership;
    int64_t mainPID;
    std::string note;
  };
  const Case cases[] = {
      {"a number", {{"ActiveState", "active"}, {"MainPID", "4242"}}, "owned", 4242, ""},
      {"missing", {{"ActiveState", "inactive"}}, "owned", 0, ""},
      {"not a number", {{"ActiveState", "active"}, {"MainPID", "12x"}}, "owned", 0, ""},
      {"declared",
       {{"ActiveState", "active"}, {"MainPID", "7"}},
       "declared",
       7,
       std::string(DeclaredRegistrationNote)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedPlatform platform;
    platform.classes = {std::string(ServiceIdle)};
    platform.observation.Properties = c.properties;
    platform.observation.Ownership = c.ownership;
    auto status = make(&platform)->Status(Context::Background());
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_EQ(status->Unit, "veltra-daemon.service");
    EXPECT_EQ(status->Class, ServiceIdle);
    EXPECT_EQ(status->State, c.properties.at("ActiveState"));
    EXPECT_EQ(status->MainPID, c.mainPID);
    EXPECT_EQ(status->Note, c.note);
    EXPECT_EQ(status->Pid, 0);  // no daemon.json
    EXPECT_EQ(status->Manager, "");
  }
}

TEST_F(LifecycleTest, StatusOfAnInvalidRecordIsItsErrorAndAnEmptyStatus) {
  ASSERT_FALSE(sys::EnsurePrivateDir(home));
  ASSERT_FALSE(sys::WritePrivateFile(home + "/daemon.json", "{"));
  auto status = make()->Status(Context::Background());
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(IsLocalKind(status.error(), KindInvalidDiscovery)) << status.error().Message();
}

class StatusOfRunningDaemon : public testsupport::DaemonTest {};

TEST_F(StatusOfRunningDaemon, NamesTheDaemonsProcess) {
  Connector c(LocalOptions{daemon().Home(), "", false}, nullptr, false);
  auto status = c.Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Class, ServiceStandalone);
  EXPECT_EQ(status->Pid, ::getpid());
  EXPECT_EQ(status->MainPID, 0);
  // A draining daemon is still named.
  daemon().SetState("draining");
  status = c.Status(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Pid, ::getpid());
}

TEST_F(LifecycleTest, StopAsksForKernelsOnlyWhenToldAndReturnsOnceTheDaemonIsGone) {
  for (bool kernels : {true, false}) {
    SCOPED_TRACE(kernels ? "with kernels" : "without kernels");
    const std::string dir = root / (kernels ? "kernels" : "plain");
    childDaemon child(dir, /*draining=*/false);
    ASSERT_TRUE(child.announced(dir));
    Connector c(LocalOptions{dir, "", false}, nullptr, false);
    Error err = c.Stop(Context::Background(), kernels);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(child.reaped || ::kill(child.pid, 0) != 0);
    std::string received = child.received();
    ASSERT_FALSE(received.empty());
    const std::string id = received.substr(received.rfind(' ') + 1);
    const std::string body =
        kernels
            ? fmt::format(R"({{"instance_id":"{}","stop_kernels":true,"timeout_ms":30000}})", id)
            : fmt::format(R"({{"instance_id":"{}"}})", id);
    EXPECT_EQ(received, fmt::format("1 {} {}", body.size(), id));
    EXPECT_EQ(child.status, 0);
  }
}

TEST_F(LifecycleTest, StopOfADrainingDaemonOnlyWaitsForItsProcess) {
  childDaemon child(home, /*draining=*/true);
  ASSERT_TRUE(child.announced(home));
  Error err = make()->Stop(Context::Background(), true);
  ASSERT_FALSE(err) << err.Message();
  std::string received = child.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.substr(0, 4), "0 0 ");  // no shutdown request
}

// A record whose process is gone, with daemon.lock not held, is stale even
// when its port answers something else: nothing is asked to stop.
TEST_F(LifecycleTest, StopOfARecordWhoseProcessIsGoneSendsNothing) {
  std::vector<std::string> targets;
  std::mutex mu;
  testsupport::RawServer server([&](testsupport::RawConn& conn, int) {
    while (auto request = conn.Read()) {
      {
        std::scoped_lock lock(mu);
        targets.push_back(request->method + " " + request->target);
      }
      conn.Write("HTTP/1.1 500 X\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const pid_t gone = testsupport::ForkChild([] { return 0; });
  ASSERT_EQ(testsupport::WaitChild(gone), 0);
  ASSERT_FALSE(sys::EnsurePrivateDir(home));
  ASSERT_FALSE(sys::WritePrivateFile(
      home + "/daemon.json",
      fmt::format(R"({{"token":"t","port":{},"pid":{},"version":4}})", server.Port(), gone)));

  Error err = make()->Stop(Context::Background(), false);
  ASSERT_FALSE(err) << err.Message();
  std::scoped_lock lock(mu);
  for (const std::string& t : targets) EXPECT_EQ(t, "GET /server");
}

TEST_F(LifecycleTest, StopWaitsOutATransitionThenActsOnTheSettledClass) {
  timing t;
  t.rediscoverWait = 5ms;
  ScopedTiming scoped(t);
  scriptedPlatform platform;
  platform.classes = {std::string(ServiceTransitioning), std::string(ServiceTransitioning),
                      std::string(ServiceIdle)};
  EXPECT_FALSE(make(&platform)->Stop(Context::Background(), false));
  EXPECT_EQ(platform.classified, 3u);

  scriptedPlatform unsupported;
  unsupported.classes = {std::string(ServiceTransitioning), std::string(ServiceUnsupported)};
  Error err = make(&unsupported)->Stop(Context::Background(), false);
  EXPECT_EQ(err.Message(),
            "veltra-daemon.service: service registration or process does not match this daemon "
            "(unsupported); inspect with veltra daemon status");
}

// A managed daemon is stopped, then its unit must settle as inactive under
// the same contract.
TEST_F(LifecycleTest, StopOfAManagedDaemonWaitsForItsUnitToSettle) {
  Observation settled;
  settled.Ownership = std::string(OwnershipOwned);
  settled.Properties = {{"ActiveState", "inactive"},
                        {"MainPID", "0"},
                        {"Job", ""},
                        {"NeedDaemonReload", "no"},
                        {"InvocationID", ""}};
  Observation stopping = settled;
  stopping.Properties["ActiveState"] = "deactivating";
  stopping.Properties["MainPID"] = "99";
  struct Case {
    const char* name;
    std::vector<Observation> units;
    std::string error;  // empty: success
  };
  Observation reload = settled;
  reload.Properties["NeedDaemonReload"] = "yes";
  Observation replaced = stopping;
  replaced.Properties["InvocationID"] = "another";
  Observation failed = stopping;
  failed.Properties["ActiveState"] = "failed";
  failed.Properties["Result"] = "exit-code";
  failed.Properties["ExecMainStatus"] = "1";
  Observation restarted = stopping;
  restarted.Properties["SubState"] = "auto-restart";
  const Case cases[] = {
      {"settles", {stopping, settled}, ""},
      {"needs a reload although inactive",
       {reload},
       "service contract changed during shutdown; inspect with veltra daemon status"},
      {"another invocation",
       {replaced},
       "service invocation changed during shutdown; replacement left untouched"},
      {"failed", {failed}, "service failed during shutdown: exit-code, status 1"},
      {"restarted",
       {restarted},
       "service restarted after shutdown; inspect with veltra daemon status"},
  };
  timing t;
  t.rediscoverWait = 5ms;
  ScopedTiming scoped(t);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root / fmt::format("managed{}", n++);
    childDaemon child(dir, /*draining=*/false);
    ASSERT_TRUE(child.announced(dir));
    scriptedPlatform platform;
    platform.classes = {std::string(ServiceManaged)};
    platform.units = c.units;
    connectorHooks h;
    h.platform = &platform;
    Connector conn(LocalOptions{dir, "", false}, nullptr, false, std::move(h));
    Error err = conn.Stop(Context::Background(), false);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(child.received().substr(0, 2), "1 ");  // the daemon was asked once
  }
}

}  // namespace
}  // namespace veltra::localdaemon
