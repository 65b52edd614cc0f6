// The connector against the in-process test daemon: the kept connection, the
// build rule and the restart offer, the API contract and protocol checks,
// Existing, and (through a fake service manager) the service classes that
// make Connect wait, attach beside a service or refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/errors.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/detail/connector.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/web_gateway.hpp"
#include "platform/sys/stream.hpp"
#include "protocol/digest.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"
#include "terminal/service.hpp"

namespace veltra::localdaemon {
namespace {

using namespace std::chrono_literals;
using daemon::ConnectionSnapshot;

constexpr const char* kLabel = "veltra-daemon.service";

// A service manager whose every observation gives the class (and problem)
// the test set.
class fakePlatform final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "fake"; }
  // Both observers are const, so the counter and the verb list they update are mutable. The
  // counter is also atomic, as Connect may be called from several threads. Returning an empty
  // Error means that the observation itself succeeded, even when the class it reports is a bad
  // one.
  Error Classify(const Context&, const std::string&, ServiceView& view) const override {
    ++classified;
    view.Unit.Label = kLabel;
    view.Class = cls;
    view.Problem = problem;
    view.Observation.Properties = properties;
    return {};
  }
  Error Run(const Context&, const DaemonUnit& unit, std::string_view verb) const override {
    verbs.push_back(std::string(verb) + " " + unit.Label);
    return runError;
  }

  // Standalone is the default, so a test that sets nothing goes through the build rule and the
  // hooks rather than through the service branches of Connect.
  ServiceClass cls = std::string(ServiceStandalone);
  std::string problem;
  std::map<std::string, std::string> properties;
  Error runError;
  mutable std::atomic<int> classified{0};
  mutable std::vector<std::string> verbs;
};

// What the connector's replaceable steps saw.
struct stepLog {
  int prompts = 0;
  int launches = 0;
  int attaches = 0;
  std::optional<ConnectionSnapshot> previous;
  std::optional<ConnectionSnapshot> promptedFor;
};

// Runs Connect against a live test daemon while the steps that would prompt, launch or replace a
// gateway are swapped for recording hooks. The hooks hold pointers to this fixture, so a connector
// must not outlive the test.
class ConnectorTest : public testsupport::DaemonTest {
 protected:
  void SetUp() override {
    // Set before the base class starts its work, so the whole test runs with it, the set-up
    // included.
    env.Set("VELTRA_STANDBY", "0");  // no standby runtime after an attach
    DaemonTest::SetUp();
  }

  // The build and digest the running test daemon reports.
  std::pair<std::string, std::string> runningBuild() {
    auto conn = AttachOrDie(false);
    return {conn->Snapshot().Build, conn->Snapshot().Digest};
  }

  // Hooks that record the launch steps; a launch attaches to the test daemon.
  connectorHooks hooks(std::pair<std::string, std::string> selected) {
    connectorHooks h;
    h.platform = &platform;
    // Captured by value because the hook runs long after the parameter is gone. The hooks below
    // read answer, promptError and webReplaced when they are called, so a test may change these
    // after building the connector.
    h.selectedBuild = [selected](const std::string&) { return selected; };
    h.confirmRestart = [this](const Context&, const std::string&, const std::string&,
                              const ConnectionSnapshot& running) -> Result<bool> {
      ++steps.prompts;
      steps.promptedFor = running;
      // A set promptError wins over answer. The prompt is counted before either is looked at, so a
      // cancelled prompt still shows in the log.
      if (promptError) return promptError;
      return answer;
    };
    h.launchLocal = [this](const Context& ctx, const LocalOptions&,
                           const ConnectionSnapshot* previous) {
      ++steps.launches;
      // The pointer may be null, which means there is no daemon to replace. The snapshot is copied
      // because the caller owns it.
      if (previous) steps.previous = *previous;
      // Nothing is really launched: the result is a new connection to the same test daemon, found
      // through its own record.
      return daemon::Attach(ctx, nullptr, Discovered());
    };
    h.attachOrLaunch = [this](const Context& ctx, const LocalOptions&, const Discovery& found) {
      ++steps.attaches;
      return daemon::Attach(ctx, nullptr, found.Snapshot);
    };
    h.replaceStaleWeb = [this](const Context&, const std::string&) { return webReplaced; };
    return h;
  }

  std::unique_ptr<Connector> make(connectorHooks h, bool acp = false) {
    return std::make_unique<Connector>(LocalOptions{daemon().Home(), "", false}, &term, acp,
                                       std::move(h));
  }

  // Counts the requests that discovery and attach use to check a daemon, so an unchanged count
  // means that the daemon was not asked again.
  size_t probes() { return daemon().RequestCount("GET", "/server"); }

  testsupport::EnvGuard env;
  fakePlatform platform;
  stepLog steps;
  bool answer = false;
  Error promptError;
  Result<bool> webReplaced = false;
  sys::StringWriter out, err;
  terminal::Service term{nullptr, &out, &err, {}, "", false};
  // By the build rule tested at the end, a digest of 64 times "e" makes the builds differ whenever
  // the running daemon reports another one. The name differs too, which covers a daemon that
  // reports no digest.
  const std::pair<std::string, std::string> otherBuild{"other build", std::string(64, 'e')};
};

TEST_F(ConnectorTest, ASecondConnectReturnsTheKeptConnectionWithoutDiscovery) {
  auto c = make(hooks(runningBuild()));
  auto first = c->Connect(Context::Background());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ(steps.prompts, 0);  // same build: nothing offered
  EXPECT_EQ(steps.attaches, 1);

  // Neither daemon.json nor the daemon is consulted again.
  ASSERT_EQ(::unlink(daemon().DiscoveryPath().c_str()), 0);
  // Both counts are taken after the first Connect, since that one does probe and observe.
  const size_t probed = probes();
  const int observed = platform.classified;
  auto second = c->Connect(Context::Background());
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(probes(), probed);
  EXPECT_EQ(platform.classified, observed);
}

// Callers in several tasks wait for the first; one connection is made.
TEST_F(ConnectorTest, ConcurrentConnectsMakeOneConnection) {
  connectorHooks h = hooks(runningBuild());
  // The original hook is copied before it is replaced, so the new one can count the call and then
  // pass it on.
  auto attach = h.attachOrLaunch;
  std::atomic<int> attaching{0};
  h.attachOrLaunch = [&, attach](const Context& ctx, const LocalOptions& options,
                                 const Discovery& found) {
    ++attaching;
    // Holds the first caller inside the attach long enough for the other three to arrive. Without
    // the pause they might find the connection already made, and the waiting would go untested.
    std::this_thread::sleep_for(50ms);
    return attach(ctx, options, found);
  };
  auto c = make(std::move(h));
  // One slot per thread, so the threads share no element. The vector must not change size while
  // they run, because each holds a reference into it.
  std::vector<std::shared_ptr<daemon::Connection>> got(4);
  std::vector<std::thread> callers;
  for (auto& slot : got) {
    callers.emplace_back([&c, &slot] {
      auto conn = c->Connect(Context::Background());
      if (conn.ok()) slot = *conn;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(attaching, 1);
  for (const auto& conn : got) {
    // A caller whose Connect failed leaves its slot null, so this also checks that all four
    // succeeded.
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn.get(), got[0].get());
  }
}

TEST_F(ConnectorTest, AnotherBuildIsAttachedWithoutAPromptInACPModeOrWithoutATerminal) {
  {
    SCOPED_TRACE("ACP mode");
    // The builds differ and a prompt hook is present, so ACP mode is the only reason why nothing
    // is asked.
    auto c = make(hooks(otherBuild), /*acp=*/true);
    auto conn = c->Connect(Context::Background());
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    EXPECT_EQ(steps.prompts, 0);
    EXPECT_EQ(steps.attaches, 1);
  }
  {
    SCOPED_TRACE("no terminal");
    // The real prompt of a terminal service that is not a terminal.
    connectorHooks h = hooks(otherBuild);
    // An empty hook makes the connector use its own step in that place.
    h.confirmRestart = nullptr;
    auto c = make(std::move(h));
    auto conn = c->Connect(Context::Background());
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    // The log is not reset between the two blocks: one attach from ACP mode plus one from here
    // makes two.
    EXPECT_EQ(steps.attaches, 2);
    EXPECT_EQ(steps.launches, 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(ConnectorTest, AConfirmedRestartLaunchesThisBuildAndReplacesTheOldGateway) {
  struct Case {
    const char* name;
    Result<bool> replaced;
    std::string note;
  };
  // The three results a gateway replacement can have: done, nothing to replace, failed. The first
  // and last are reported and the middle one is silent.
  const Case cases[] = {
      {"gateway replaced", true, "Restarted veltra web on this build.\n"},
      {"no gateway", false, ""},
      {"gateway failed", New("boom"), "could not restart veltra web: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all the cases, so the counts start again here. The error output
    // cannot be reset this way, hence the mark from which each case reads its own part.
    steps = {};
    answer = true;
    webReplaced = c.replaced;
    const size_t mark = err.str().size();
    // Each case needs a new connector, because one that has connected keeps its connection and
    // would not prompt again.
    auto conn = make(hooks(otherBuild));
    auto got = conn->Connect(Context::Background());
    // This holds for the "boom" case too: a gateway that cannot be replaced gives a note, but does
    // not fail a Connect whose daemon is already up.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(steps.prompts, 1);
    EXPECT_EQ(steps.launches, 1);
    EXPECT_EQ(steps.attaches, 0);
    // The daemon the person approved is the one the launch replaces.
    ASSERT_TRUE(steps.previous.has_value());
    ASSERT_TRUE(steps.promptedFor.has_value());
    // The whole snapshot is compared, not just the process id. If the launch were given a later
    // observation, it could replace a daemon the person was never asked about.
    EXPECT_EQ(*steps.previous, *steps.promptedFor);
    EXPECT_EQ(steps.previous->Pid, daemon().Pid());
    EXPECT_EQ(err.str().substr(mark), c.note);
    // The new connection is kept: no second prompt, no second launch.
    auto again = conn->Connect(Context::Background());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), got->get());
    EXPECT_EQ(steps.prompts, 1);
    EXPECT_EQ(steps.launches, 1);
  }
}

TEST_F(ConnectorTest, WithoutAHookTheRestartReachesTheInstalledWebReplacement) {
  std::string root;
  // The replacer is installed for the whole process, not for one connector, and this one refers to
  // a local variable.
  InstallWebReplacer([&root](const Context&, const std::string& projectRoot) -> Result<bool> {
    root = projectRoot;
    return true;
  });
  answer = true;
  connectorHooks h = hooks(otherBuild);
  h.replaceStaleWeb = nullptr;
  // Built directly because make() passes an empty project root, and this test has to see a root
  // arrive at the replacer.
  auto conn = std::make_unique<Connector>(LocalOptions{daemon().Home(), "/project", false}, &term,
                                          false, std::move(h));
  auto got = conn->Connect(Context::Background());
  // Removed before the first assertion that can leave the test early. Otherwise a failure would
  // leave later tests with a replacer that refers to a variable that no longer exists.
  InstallWebReplacer(nullptr);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(root, "/project");
  EXPECT_EQ(err.str(), "Restarted veltra web on this build.\n");
}

TEST_F(ConnectorTest, ADeclinedRestartAttachesToTheRunningDaemon) {
  answer = false;
  auto c = make(hooks(otherBuild));
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // Asked once and answered no: the difference in builds is accepted and the running daemon is
  // used as it is.
  EXPECT_EQ(steps.prompts, 1);
  EXPECT_EQ(steps.attaches, 1);
  EXPECT_EQ(steps.launches, 0);
}

TEST_F(ConnectorTest, ACancelledPromptEndsConnectAndKeepsNothing) {
  // An error from the prompt is not the same as answering no. A refusal attaches to the running
  // daemon, while this ends Connect with the error and attaches nothing.
  promptError = ContextCanceled();
  auto c = make(hooks(otherBuild));
  auto conn = c->Connect(Context::Background());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(), "context canceled");
  EXPECT_EQ(steps.attaches + steps.launches, 0);
  // Nothing was kept: the next Connect asks again.
  promptError = {};
  // The answer is still false, so this Connect attaches to the running daemon after asking a
  // second time.
  ASSERT_TRUE(c->Connect(Context::Background()).ok());
  EXPECT_EQ(steps.prompts, 2);
}

TEST_F(ConnectorTest, ACancelledContextObservesNothing) {
  auto c = make(hooks(runningBuild()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto conn = c->Connect(ctx);
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(Is(conn.error(), ContextCanceled()));
  // The context is checked before the first look at the service manager, so a cancelled caller
  // costs no observation.
  EXPECT_EQ(platform.classified, 0);
}

TEST_F(ConnectorTest, ProtocolThreeIsIncompatibleForConnectAndExisting) {
  // Made before the protocol changes, because runningBuild() has to attach to the daemon.
  auto c = make(hooks(runningBuild()));
  ASSERT_FALSE(daemon().SetProtocol(3));
  auto connected = c->Connect(Context::Background());
  const auto* compat = As<daemon::CompatibilityError>(connected.error());
  ASSERT_NE(compat, nullptr) << connected.error().Message();
  EXPECT_EQ(compat->Version, 3);
  // The check comes before the build rule: an incompatible daemon is neither attached to nor
  // offered for a restart.
  EXPECT_EQ(steps.attaches + steps.launches + steps.prompts, 0);

  auto existing = c->Existing(Context::Background());
  const auto* again = As<daemon::CompatibilityError>(existing.error());
  ASSERT_NE(again, nullptr) << existing.error().Message();
  EXPECT_EQ(again->Version, 3);
  // Both entry points must report the same gaps, so the user gets the same advice from either.
  EXPECT_EQ(again->MissingCapabilities, compat->MissingCapabilities);

  // The failure kept nothing: once the daemon speaks 4, Connect attaches.
  ASSERT_FALSE(daemon().SetProtocol(4));
  EXPECT_TRUE(c->Connect(Context::Background()).ok());
}

// Discovery's probe, attach's probe and a later read of the server record
// all go over one kept-alive connection: each is still made, in order, but
// none opens a socket of its own.
TEST_F(ConnectorTest, TheProbesOfAConnectShareOneConnection) {
  connectorHooks h = hooks(runningBuild());
  h.attachOrLaunch = nullptr;  // the real attach
  auto c = make(std::move(h));
  // Clears what runningBuild() sent while the hooks were made. The count of three below would be
  // wrong otherwise.
  daemon().ClearRequests();
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  auto server = daemon::ProbeServer(Context::Background(), conn->get());
  ASSERT_TRUE(server.ok()) << server.error().Message();

  std::vector<uint16_t> ports;
  for (const testdaemon::RequestRecord& r : daemon().Requests()) {
    ASSERT_EQ(r.method + " " + r.path, "GET /server");
    // The client's port identifies the TCP connection: requests over one kept-alive socket show
    // the same port, while a new socket would normally show another.
    ports.push_back(r.client_port);
  }
  // One each from discovery, from attach and from the explicit ProbeServer call above. The size is
  // checked with ASSERT because the lines below index into the vector.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1], ports[0]) << "attach opened a connection of its own";
  EXPECT_EQ(ports[2], ports[0]) << "the later probe opened a connection of its own";
}

TEST_F(ConnectorTest, ExistingAttachesWithoutKeepingOrRediscovery) {
  connectorHooks h = hooks(runningBuild());
  h.attachOrLaunch = nullptr;  // the real attach, with Rediscover for the home
  auto c = make(std::move(h));
  auto existing = c->Existing(Context::Background());
  ASSERT_TRUE(existing.ok()) << existing.error().Message();
  ASSERT_NE(*existing, nullptr);
  // Connect gives its connection a way to find the daemon again and Existing does not. That is the
  // difference a caller gets besides the connection not being kept.
  EXPECT_FALSE((*existing)->HasRediscovery());
  auto connected = c->Connect(Context::Background());
  ASSERT_TRUE(connected.ok());
  // Had Existing kept its connection, Connect would have returned the same object.
  EXPECT_NE(connected->get(), existing->get());
  EXPECT_TRUE((*connected)->HasRediscovery());
}

class ConnectorDigestTest : public testsupport::DaemonTest {
 protected:
  void SetUp() override {
    env.Set("VELTRA_STANDBY", "0");
    testdaemon::Options options;
    options.api_digest = std::string(64, 'a');
    // Takes the place of the base class's SetUp, as the daemon has to be started with a digest
    // that is not this client's.
    StartDaemon(options);
  }
  testsupport::EnvGuard env;
};

TEST_F(ConnectorDigestTest, AnotherAPIContractFailsConnectWhileExistingAttaches) {
  // Guards the test itself: if the real digest were equal to the made-up one, the mismatch below
  // could not occur.
  ASSERT_NE(protocol::APIDigest(), std::string(64, 'a'));
  connectorHooks h;
  // Empty strings stand for a build that is not known. The contract check has to fail whatever the
  // build rule would say.
  h.selectedBuild = [](const std::string&) { return std::pair<std::string, std::string>(); };
  Connector c(LocalOptions{daemon().Home(), "", false}, nullptr, false, std::move(h));
  auto connected = c.Connect(Context::Background());
  const auto* mismatch = As<daemon::APIMismatchError>(connected.error());
  ASSERT_NE(mismatch, nullptr) << connected.error().Message();
  EXPECT_EQ(mismatch->Daemon, std::string(64, 'a'));
  EXPECT_EQ(mismatch->Client, protocol::APIDigest());

  auto existing = c.Existing(Context::Background());
  // Existing leaves the contract out of its checks, so a daemon that Connect refuses can still be
  // reached through it.
  ASSERT_TRUE(existing.ok()) << existing.error().Message();
  EXPECT_NE(*existing, nullptr);
}

// ---- without a running daemon ----

class ConnectorWithoutDaemon : public ::testing::Test {
 protected:
  testsupport::TempDir root{"veltra-Connector-"};
  // Only the name is formed here; the directory is not created, which lets a test check that a
  // call left nothing behind. It must be declared after root, which it is built from.
  const std::string home = root / "home";
  fakePlatform platform;
  sys::StringWriter out, err;
  terminal::Service term{nullptr, &out, &err, {}, "", false};

  std::unique_ptr<Connector> make() {
    connectorHooks h;
    h.platform = &platform;
    // A launch fails at once here, so no test of this fixture can start a real runtime by taking a
    // wrong branch.
    h.launchLocal = [](const Context&, const LocalOptions&, const ConnectionSnapshot*) {
      return Result<std::shared_ptr<daemon::Connection>>(New("no launch in this test"));
    };
    return std::make_unique<Connector>(LocalOptions{home, "", false}, &term, false, std::move(h));
  }
};

TEST_F(ConnectorWithoutDaemon, ExistingWithoutARecordIsNeitherConnectionNorError) {
  auto existing = make()->Existing(Context::Background());
  ASSERT_TRUE(existing.ok()) << existing.error().Message();
  // A missing daemon is an ordinary result for Existing: success that holds a null pointer.
  // Callers have to check the pointer as well as ok().
  EXPECT_EQ(*existing, nullptr);
  // Nothing was started or created.
  struct stat st;
  EXPECT_NE(::stat(home.c_str(), &st), 0);
}

TEST_F(ConnectorWithoutDaemon, AServiceInTransitionIsPolledUntilTheConnectLimit) {
  timing t;
  // Short values keep the test quick: a limit of 300 ms and a pause of 20 ms between polls. They
  // apply while scoped is alive.
  t.connectLimit = 300ms;
  t.rediscoverWait = 20ms;
  ScopedTiming scoped(t);
  platform.cls = std::string(ServiceTransitioning);
  const auto start = std::chrono::steady_clock::now();
  auto conn = make()->Connect(Context::Background());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn.ok());
  // The fake never leaves the transition, so the limit is what ends the wait. The caller's own
  // context has no deadline.
  EXPECT_TRUE(Is(conn.error(), DeadlineExceeded())) << conn.error().Message();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  // About one observation per poll: 300 ms / 20 ms.
  EXPECT_GE(platform.classified, 5);
  // One observation at the start and one after each of at most 15 pauses (300 / 20) gives 16. The
  // lower bound is loose because a busy machine may sleep longer than asked.
  EXPECT_LE(platform.classified, 16);
}

TEST_F(ConnectorWithoutDaemon, ARegistrationNoCallerManagesIsRefused) {
  // No problem text is set, so the message falls back to the general sentence and adds the class
  // in brackets. With no ready daemon to attach to, this class is an error; beside a ready one it
  // is just a note, as a later test shows.
  platform.cls = std::string(ServiceUnsupported);
  auto conn = make()->Connect(Context::Background());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(),
            "veltra-daemon.service: service registration or process does not match this daemon "
            "(unsupported); inspect with veltra daemon status");
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(ConnectorWithoutDaemon, NoRecordWithoutAManagerLaunches) {
  int launches = 0;
  connectorHooks h;
  // No platform is set in these hooks, so there is no service to wait for, and the missing record
  // leads straight to a launch.
  h.launchLocal = [&](const Context&, const LocalOptions& options,
                      const ConnectionSnapshot* previous) {
    ++launches;
    // There is no running daemon, so the launch is told of none to replace.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(options.HomeDir, home);
    return Result<std::shared_ptr<daemon::Connection>>(New("launch failed"));
  };
  Connector c(LocalOptions{home, "", false}, &term, false, std::move(h));
  auto conn = c.Connect(Context::Background());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(), "launch failed");
  EXPECT_EQ(launches, 1);
  // The failure kept nothing: the next Connect launches again.
  EXPECT_FALSE(c.Connect(Context::Background()).ok());
  EXPECT_EQ(launches, 2);
}

// ---- a ready daemon run beside or by a service ----

class ConnectorBesideService : public ConnectorTest {};

TEST_F(ConnectorBesideService, AManagedDaemonOfAnotherBuildIsNotedOnceAndAttached) {
  platform.cls = std::string(ServiceManaged);
  auto c = make(hooks(otherBuild));
  auto conn = c->Connect(Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // The managed branch makes its own connection without calling the attach hook, yet the result
  // can still find the daemon again after a restart by its service.
  EXPECT_TRUE((*conn)->HasRediscovery());
  const std::string note =
      "daemon service veltra-daemon.service runs a different build; the build its service would "
      "start may differ from this CLI. Restart with veltra daemon --stop, then veltra.\n";
  EXPECT_EQ(err.str(), note);
  // A daemon that a service runs is not offered for a restart from here, even though its build
  // differs. The note tells the user how to do it.
  EXPECT_EQ(steps.prompts + steps.launches + steps.attaches, 0);
  // The kept connection is returned without another note.
  ASSERT_TRUE(c->Connect(Context::Background()).ok());
  EXPECT_EQ(err.str(), note);
}

TEST_F(ConnectorBesideService, AManagedDaemonOfThisBuildOrInACPModeIsAttachedSilently) {
  for (bool acp : {false, true}) {
    SCOPED_TRACE(acp ? "ACP mode" : "same build");
    platform.cls = std::string(ServiceManaged);
    // The two rounds are silent for different reasons: in the first the builds are equal, in the
    // second they differ but ACP mode holds the note back.
    auto c = make(hooks(acp ? otherBuild : runningBuild()), acp);
    ASSERT_TRUE(c->Connect(Context::Background()).ok());
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(ConnectorBesideService, AReadyDaemonBesideARegistrationIsAttachedWithANote) {
  struct Case {
    ServiceClass cls;
    std::string problem;
    std::string note;
  };
  // An empty problem gives the general sentence about the registration, while a problem text takes
  // its place in the note. Neither stops the attach, since the daemon is ready.
  const Case cases[] = {
      {std::string(ServiceStandaloneBesideService), "",
       "daemon service veltra-daemon.service: service registration does not match this daemon; "
       "attaching without restarting the daemon\n"},
      {std::string(ServiceUnsupported), "service file is not a regular file",
       "daemon service veltra-daemon.service: service file is not a regular file; attaching "
       "without restarting the daemon\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const size_t mark = err.str().size();
    platform.cls = c.cls;
    platform.problem = c.problem;
    auto conn = make(hooks(otherBuild))->Connect(Context::Background());
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    EXPECT_EQ(err.str().substr(mark), c.note);
  }
  // The log is not reset in the loop, so zero covers both cases. The builds differ here too, but a
  // registration beside the daemon rules out the restart offer.
  EXPECT_EQ(steps.prompts + steps.launches + steps.attaches, 0);
}

// ---- the build rule ----

TEST(BuildRule, DigestsDecideWhenBothAreKnownElseOnlyEqualBuildsAreTheSame) {
  struct Case {
    const char* name;
    std::string runningBuild, runningDigest, build, digest;
    bool different;
  };
  // The first two rows show the digests overruling the names: d1 against d1 is the same build
  // although "a" is not "b", and d1 against d2 differs although both are "a". With either digest
  // empty, the names decide. Two empty names are equal as strings but still count as different,
  // because nothing shows that the builds match.
  const Case cases[] = {
      {"same digest, other builds", "a", "d1", "b", "d1", false},
      {"other digest, same build", "a", "d1", "a", "d2", true},
      {"no running digest, same build", "a", "", "a", "d2", false},
      {"no expected digest, same build", "a", "d1", "a", "", false},
      {"builds differ", "a", "", "b", "", true},
      {"nothing known on either side", "", "", "", "", true},
      {"only the expected build", "", "", "a", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal::DifferentBuild(c.runningBuild, c.runningDigest, c.build, c.digest),
              c.different);
  }
}

}  // namespace
}  // namespace veltra::localdaemon
