// Stopping a daemon: the shutdown request against the in-process test daemon
// (its body, the probe it needs without an instance, replies that leave the
// outcome uncertain) and the wait for a process to exit, down to a real
// test daemon process that lingers after its shutdown.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/core/errors.hpp"
#include "daemon/core/shutdown.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using testsupport::AttachedDaemonTest;

constexpr std::string_view kUncertainStop =
    "stop daemon may have been accepted; check its result before trying again";

class StopDaemonTest : public AttachedDaemonTest {
 protected:
  size_t shutdowns() { return daemon().RequestCount("POST", "/server/shutdown"); }
  size_t probes() { return daemon().RequestCount("GET", "/server"); }

  // The body size of the last shutdown request as it arrived.
  size_t lastShutdownBody() {
    size_t bytes = 0;
    for (const auto& r : daemon().Requests()) {
      if (r.path == "/server/shutdown") bytes = r.body_bytes;
    }
    return bytes;
  }

  void replyToShutdown(std::string_view body, int status = 202) {
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","path":"/server/shutdown",)"
                        R"("status":{},"body":{},"count":1}}]}})",
                        status, quoted));
  }
};

TEST_F(StopDaemonTest, AsksTheAttachedInstanceToDrainWithoutProbing) {
  const size_t probed = probes();
  Error err = StopDaemon(Context::Background(), conn.get(), /*stopKernels=*/false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(daemon().StopRequested());
  EXPECT_EQ(shutdowns(), 1u);
  EXPECT_EQ(probes(), probed);
  // Only the instance: {"instance_id":"<id>"}.
  EXPECT_EQ(lastShutdownBody(),
            fmt::format(R"({{"instance_id":"{}"}})", daemon().InstanceID()).size());
}

TEST_F(StopDaemonTest, StoppingKernelsGivesThemThirtySeconds) {
  Error err = StopDaemon(Context::Background(), conn.get(), /*stopKernels=*/true);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(lastShutdownBody(),
            fmt::format(R"({{"instance_id":"{}","stop_kernels":true,"timeout_ms":30000}})",
                        daemon().InstanceID())
                .size());
}

TEST_F(StopDaemonTest, AConnectionWithoutInstanceProbesTheDaemonFirst) {
  ConnectionSnapshot snapshot = conn->Snapshot();
  snapshot.InstanceID.clear();
  auto bare = NewConnection(Rediscovery(), snapshot);
  const size_t probed = probes();
  Error err = StopDaemon(Context::Background(), bare.get(), false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(probes(), probed + 1);
  EXPECT_EQ(shutdowns(), 1u);
  EXPECT_TRUE(daemon().StopRequested());
}

// Anything but a draining daemon of the instance asked, or a reply that
// never comes, may still hide an accepted shutdown; it is never sent again.
TEST_F(StopDaemonTest, RepliesThatDoNotConfirmTheDrainingAreUncertain) {
  struct Case {
    std::string_view name;
    std::string body;
    int status;
  };
  const std::string id = daemon().InstanceID();
  const Case cases[] = {
      {"still ready", fmt::format(R"({{"instance_id":"{}","state":"ready"}})", id), 202},
      {"another instance", R"({"instance_id":"someone-else","state":"draining"})", 202},
      {"no state", fmt::format(R"({{"instance_id":"{}"}})", id), 202},
      {"not JSON", "draining", 202},
      {"a server error", R"({"code":"internal","detail":"it broke"})", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon().ClearRequests();
    replyToShutdown(c.body, c.status);
    Error err = StopDaemon(Context::Background(), conn.get(), false);
    ASSERT_NE(As<UncertainOutcomeError>(err), nullptr) << err.Message();
    EXPECT_EQ(shutdowns(), 1u);
    if (c.status == 202) {
      EXPECT_EQ(err.Message(), kUncertainStop);
      EXPECT_NE(As<ProtocolError>(err), nullptr);
    }
  }
  replyToShutdown(fmt::format(R"({{"instance_id":"{}","state":"ready"}})", id));
  Error ready = StopDaemon(Context::Background(), conn.get(), false);
  const auto* field = As<ProtocolError>(ready);
  ASSERT_NE(field, nullptr) << ready.Message();
  EXPECT_EQ(field->Field, "shutdown");
}

TEST_F(StopDaemonTest, ALostReplyIsUncertainAndNotSentAgain) {
  Control(R"({"rules":[{"kind":"drop_after","path":"/server/shutdown","count":1}]})");
  Error err = StopDaemon(Context::Background(), conn.get(), false);
  ASSERT_NE(As<UncertainOutcomeError>(err), nullptr) << err.Message();
  EXPECT_EQ(shutdowns(), 1u);
  EXPECT_EQ(rediscoveries(), 0);
}

TEST_F(StopDaemonTest, ARefusalIsDefinite) {
  ConnectionSnapshot snapshot = conn->Snapshot();
  snapshot.InstanceID = "0190f5d2-0000-7000-8000-000000000000";
  auto other = NewConnection(Rediscovery(), snapshot);
  Error err = StopDaemon(Context::Background(), other.get(), false);
  const auto* api = As<APIError>(err);
  ASSERT_NE(api, nullptr) << err.Message();
  EXPECT_EQ(api->StatusCode, 409);
  EXPECT_EQ(As<UncertainOutcomeError>(err), nullptr);
  EXPECT_FALSE(daemon().StopRequested());
}

// ---- waiting for the process ----

TEST(WaitForExit, NeedsAProcessID) {
  for (int64_t pid : {0, -1}) {
    EXPECT_TRUE(Is(WaitForExit(Context::Background(), pid), ErrNoDaemonProcessID())) << pid;
  }
}

TEST(WaitForExit, AProcessThatIsGoneEndsTheWaitAtOnce) {
  const pid_t child = testsupport::ForkChild([] { return 0; });
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  const auto start = std::chrono::steady_clock::now();
  Error err = WaitForExit(Context::Background(), child);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A process that outlives the wait; init stands for one of another user,
// which answers the null signal with "not permitted" unless this is root.
TEST(WaitForExit, AProcessThatOutlivesTheWaitIsReported) {
  const pid_t child = testsupport::ForkChild([] {
    ::pause();
    return 0;
  });
  for (int64_t pid : {static_cast<int64_t>(child), int64_t{1}}) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
    Error err = WaitForExit(ctx, pid);
    cancel();
    EXPECT_EQ(err.Message(),
              fmt::format("daemon {} did not exit after shutdown; check daemon.log before "
                          "retrying: context deadline exceeded",
                          pid));
    EXPECT_TRUE(Is(err, DeadlineExceeded()));
  }
  ::kill(child, SIGKILL);
  testsupport::WaitChild(child);
}

// The test daemon as its own process, lingering after the shutdown request:
// the wait lasts until the process is gone, not just until the reply.
TEST(WaitForExit, WaitsForAStoppedDaemonProcessToGo) {
  testsupport::TempDir root("veltra-stop-");
  const std::string home = root / "home";
  sys::SpawnOptions so;
  so.path = VELTRA_TESTDAEMON_PATH;
  so.argv = {so.path, "--shutdown-delay", "300"};
  sys::Environment env = sys::Environment::Current();
  env.Unset("VELTRA_TESTDAEMON_FAULTS");
  env.Set("VELTRA_HOME", home);
  so.env = env;
  auto spawned = sys::Spawn(so);
  ASSERT_TRUE(spawned.ok()) << spawned.error().Message();
  sys::Process process = std::move(spawned).value();
  const pid_t pid = process.Pid();
  // Reaped as soon as it ends, as the system does for a daemon that is not
  // our child.
  sys::ExitStatus status;
  std::atomic<bool> reaped{false};
  std::thread reaper([&] {
    if (auto st = process.Wait(); st.ok()) status = *st;
    reaped = true;
  });
  // A failed assertion leaves the daemon running: end it (only while it is
  // still unreaped, so that its pid cannot belong to another process yet).
  struct endOnExit {
    pid_t pid;
    std::atomic<bool>& reaped;
    std::thread& reaper;
    ~endOnExit() {
      if (!reaped) ::kill(pid, SIGKILL);
      reaper.join();
    }
  } guard{pid, reaped, reaper};

  ConnectionSnapshot snapshot;
  for (int i = 0; i < 1000; ++i) {
    auto bytes = sys::ReadFileLimited(home + "/daemon.json", 65536);
    if (bytes.ok() && !json::Decode(*bytes, snapshot) && snapshot.Port > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(snapshot.Port, 0) << "the daemon did not announce itself";
  EXPECT_EQ(snapshot.Pid, pid);
  auto conn = Attach(Context::Background(), Rediscovery(), snapshot);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();

  ASSERT_FALSE(StopDaemon(Context::Background(), conn->get(), false));
  const auto stopped = std::chrono::steady_clock::now();
  Error err = WaitForExit(Context::Background(), pid);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 200ms);
  for (int i = 0; i < 100 && !reaped; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(reaped);
  EXPECT_TRUE(status.Exited());
  EXPECT_EQ(status.ExitCode(), 0);
}

}  // namespace
}  // namespace veltra::daemon
