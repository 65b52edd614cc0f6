// Attach, the server probe and rediscovery against the test daemon over
// loopback: every check of attach with its exact error, the connection's
// state and its one-at-a-time rediscovery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "protocol/digest.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::DaemonTest;

// A server record for a "body" fault on GET /server. pidMember is inserted as
// it is ("" leaves pid out).
std::string serverRecord(std::string_view instance, std::string_view pidMember,
                         std::string_view state = "ready", int64_t protocol = 4) {
  // The doubled braces are fmt escapes for literal ones. The four bare pairs take instance,
  // pidMember, protocol and state in that order. A pidMember has to bring its own trailing comma:
  // "pid":77, gives ],"pid":77,"protocol":4 and an empty one gives ],"protocol":4, both valid
  // JSON.
  return fmt::format(
      R"({{"build":null,"capabilities":{{"collection_invalidation":1,"durable_inputs":1,)"
      R"("session_replay":2,"tool_progress":1}},"digest":"d1","extensions":[],)"
      R"("instance_id":"{}","notices":[{{"id":"n1","kind":"info","message":"first"}},)"
      R"({{"id":"n2","kind":"warning","message":"second"}}],{}"protocol":{},"quota":null,)"
      R"("state":"{}"}})",
      instance, pidMember, protocol, state);
}

std::string replyServerWith(const std::string& body) {
  // The rule carries the body as a JSON string, so the record is encoded once more here to escape
  // its quotes. It is sent as plain text, which lets a test answer with something that is no
  // server record at all, such as []. If encoding fails, an empty string literal keeps the rule
  // itself well formed.
  auto quoted = json::Encode(body);
  return fmt::format(R"({{"rules":[{{"kind":"body","path":"/server","status":200,"body":{}}}]}})",
                     quoted.value_or("\"\""));
}

// Takes the set-up of DaemonTest as it is, while the two digest fixtures further down override
// SetUp to start the daemon with options of their own.
class ConnectionTest : public DaemonTest {};

TEST_F(ConnectionTest, AttachVerifiesTheDaemonAndPublishesItsState) {
  // Taken before attaching, so the token, pid and digest of the attached connection can be
  // compared with what discovery alone had reported.
  const ConnectionSnapshot discovered = Discovered();
  auto conn = AttachOrDie();
  ASSERT_TRUE(conn);

  const ConnectionSnapshot s = conn->Snapshot();
  EXPECT_EQ(s.Token, discovered.Token);
  EXPECT_EQ(s.Port, daemon().Port());
  EXPECT_EQ(s.Pid, discovered.Pid);
  EXPECT_EQ(s.InstanceID, daemon().InstanceID());
  EXPECT_EQ(s.Build, "veltra-testdaemon 0.1.0");
  EXPECT_EQ(s.Digest, discovered.Digest);
  EXPECT_EQ(s.Version, 4);
  EXPECT_EQ(conn->BaseURL(), fmt::format("http://127.0.0.1:{}", daemon().Port()));
  EXPECT_TRUE(conn->Local());

  auto state = conn->State();
  // The capabilities are optional in the state: they have a value once an attach has verified the
  // daemon, and stay unset on a connection that was only constructed. Level answers 0 for a name
  // the daemon did not list, so callers need no separate check for presence.
  ASSERT_TRUE(state->capabilities.has_value());
  EXPECT_EQ(state->Level("session_replay"), 2);
  EXPECT_EQ(state->Level("zstd_requests"), 1);
  EXPECT_EQ(state->Level("no_such_capability"), 0);
  EXPECT_EQ(state->apiDigest, "");
  // The whole attach costs one request. All the values checked above come from the discovery
  // snapshot or from that single answer.
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 1u);
}

TEST_F(ConnectionTest, ProbeReadsTheServerRecordAsTheDaemonSentIt) {
  auto conn = NewConnection(Rediscovery(), Discovered());
  // Instance and pid are made up here. ProbeServer hands back what the record says and leaves the
  // comparison with the discovered identity to Attach.
  Control(replyServerWith(serverRecord("inst-1", R"("pid":77,)")));
  auto info = ProbeServer(Context::Background(), conn.get());
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->InstanceID, "inst-1");
  EXPECT_EQ(info->Build, "");  // null
  EXPECT_EQ(info->Digest, "d1");
  EXPECT_EQ(info->APIDigest, "");  // absent
  EXPECT_EQ(info->Pid, 77);
  EXPECT_EQ(info->Protocol, 4);
  EXPECT_EQ(info->State, "ready");
  ASSERT_EQ(info->Notices.size(), 2u);
  EXPECT_EQ(info->Notices[0].ID, "n1");
  EXPECT_EQ(info->Notices[1].Message, "second");

  // A null connection is reported as an error value, so a caller may pass one without checking
  // first.
  EXPECT_TRUE(Is(ProbeServer(Context::Background(), nullptr).error(), ErrNotConnected()));
}

// A probe goes over a kept-alive connection when there is one; when the
// daemon closes that connection before answering, the read is sent once
// more over a new one instead of failing. The probe over a new connection
// is not sent again.
TEST_F(ConnectionTest, AProbeOverAClosedKeptAliveConnectionIsSentAgain) {
  // A full attach is used instead of NewConnection because its GET /server leaves a kept-alive
  // connection behind for the next probe to reuse.
  auto conn = Attach(Context::Background(), Rediscovery(), Discovered());
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // Drops the request made by Attach from the log, so that the ports collected below belong to the
  // probe alone.
  daemon().ClearRequests();
  // With a count of 1 the rule hits the first request and is then used up, so the repeated one
  // gets its answer.
  Control(R"({"rules":[{"kind":"drop_before","path":"/server","count":1}]})");
  auto info = ProbeServer(Context::Background(), conn->get());
  ASSERT_TRUE(info.ok()) << info.error().Message();
  std::vector<uint16_t> ports;
  for (const auto& r : daemon().Requests()) {
    if (r.path == "/server") ports.push_back(r.client_port);
  }
  ASSERT_EQ(ports.size(), 2u);
  // The client port tells TCP connections apart: two different ports show that the second request
  // went out over a new connection and not over the one that was closed.
  EXPECT_NE(ports[0], ports[1]);

  (*conn)->CloseIdleConnections();
  // With the idle connection gone, the probe has to open a new one. The same single drop now ends
  // in a failure, because a request over a new connection is not repeated.
  Control(R"({"rules":[{"kind":"drop_before","path":"/server","count":1}]})");
  EXPECT_FALSE(ProbeServer(Context::Background(), conn->get()).ok());
}

TEST_F(ConnectionTest, InvalidEndpointFailsBeforeAnyRequest) {
  // The port is a 64-bit integer in the snapshot, so it can hold values no TCP port has. The cases
  // sit just outside the valid range of 1 to 65535, at 0 and 65536, with a negative one besides.
  // The last case has a good port and an empty token.
  struct Case {
    int64_t port;
    std::string token;
  };
  const ConnectionSnapshot good = Discovered();
  for (const Case& c :
       {Case{0, good.Token}, Case{65536, good.Token}, Case{-1, good.Token}, Case{good.Port, ""}}) {
    ConnectionSnapshot s = good;
    s.Port = c.port;
    s.Token = c.token;
    auto conn = Attach(Context::Background(), Rediscovery(), s);
    ASSERT_FALSE(conn.ok()) << c.port;
    const auto* pe = As<ProtocolError>(conn.error());
    ASSERT_TRUE(pe) << conn.error().Message();
    EXPECT_EQ(pe->Code, CodeInvalidEndpoint);
    EXPECT_EQ(pe->Operation, "attach daemon");
    EXPECT_EQ(conn.error().Message(),
              "invalid response for attach daemon: daemon endpoint requires a valid port and "
              "token");
  }
  // The count covers all four cases together: none of them got as far as the server probe.
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 0u);
}

TEST_F(ConnectionTest, InvalidServerRecordsFailTheProbe) {
  struct Case {
    std::string name;
    std::string record;
    std::string cause;
  };
  // Each cause is the inner error, compared apart from the "read server" wrapper. The pid
  // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. The state "starting" fails
  // here like a missing identity, whereas "draining" is a valid record for the probe and is turned
  // down later.
  const std::vector<Case> cases = {
      {"state starting", serverRecord("i", "", "starting"), std::string(MissingServerIdentityText)},
      {"empty instance", serverRecord("", ""), std::string(MissingServerIdentityText)},
      {"protocol zero", serverRecord("i", "", "ready", 0), std::string(MissingServerIdentityText)},
      {"pid zero", serverRecord("i", R"("pid":0,)"), std::string(InvalidDaemonProcessIDText)},
      {"pid too large", serverRecord("i", R"("pid":2147483648,)"),
       std::string(InvalidDaemonProcessIDText)},
      {"capabilities missing",
       R"({"build":null,"digest":null,"extensions":[],"instance_id":"i",)"
       R"("notices":[],"protocol":4,"quota":null,"state":"ready"})",
       "capabilities: required field is missing or invalid"},
      {"not an object", "[]", "object: required field is missing or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the rule of the previous case first, so that this case is answered with its own
    // record and not with the one before it.
    Control(R"({"clear":true})");
    Control(replyServerWith(c.record));
    auto conn = Attach(Context::Background(), Rediscovery(), Discovered());
    ASSERT_FALSE(conn.ok());
    const auto* pe = As<ProtocolError>(conn.error());
    ASSERT_TRUE(pe) << conn.error().Message();
    EXPECT_EQ(pe->Code, CodeInvalidServer);
    EXPECT_EQ(pe->Operation, "read server");
    // The field name of a missing member appears in the text of the cause, as in "capabilities:
    // ...", while Field on the outer error stays empty.
    EXPECT_EQ(pe->Field, "");
    EXPECT_EQ(pe->Cause.Message(), c.cause);
  }
  // A record with a wrong member type is refused by the strict decoder.
  Control(R"({"clear":true,"rules":[{"kind":"wrong_type","path":"/server","member":"protocol"}]})");
  auto conn = Attach(Context::Background(), Rediscovery(), Discovered());
  ASSERT_FALSE(conn.ok());
  ASSERT_TRUE(As<ProtocolError>(conn.error()));
  EXPECT_EQ(As<ProtocolError>(conn.error())->Code, CodeInvalidServer);
  EXPECT_EQ(conn.error().Message(),
            "invalid response for read server: json: Server.protocol: expected int64, got string");
}

TEST_F(ConnectionTest, DrainingDaemonPassesTheProbeButNotAttach) {
  daemon().SetState("draining");
  // The temporary connection lives until the end of the full expression, so the raw pointer stays
  // valid for the whole call. The result owns its data and can be read afterwards.
  auto probe = ProbeServer(Context::Background(), NewConnection(Rediscovery(), Discovered()).get());
  ASSERT_TRUE(probe.ok()) << probe.error().Message();
  EXPECT_EQ(probe->State, "draining");

  auto conn = Attach(Context::Background(), Rediscovery(), Discovered());
  ASSERT_FALSE(conn.ok());
  // The probe above read the same state without an error. The refusal therefore belongs to Attach,
  // which reports it as an APIError with a status and code instead of a ProtocolError about a bad
  // record.
  const auto* api = As<APIError>(conn.error());
  ASSERT_TRUE(api) << conn.error().Message();
  EXPECT_EQ(api->StatusCode, 503);
  EXPECT_EQ(api->Code, "server_draining");
  EXPECT_EQ(conn.error().Message(), "the daemon is draining");
}

TEST_F(ConnectionTest, IncompatibleDaemonsNameTheirProtocolAndMissingCapabilities) {
  // Protocol 5 with every capability: the restart advice, no list.
  ASSERT_FALSE(daemon().SetProtocol(5));
  auto conn = Attach(Context::Background(), Rediscovery(), Discovered());
  ASSERT_FALSE(conn.ok());
  const auto* ce = As<CompatibilityError>(conn.error());
  ASSERT_TRUE(ce) << conn.error().Message();
  EXPECT_EQ(ce->Version, 5);
  // An empty list selects the message with the advice to stop the daemon. When capabilities are
  // missing, the message lists them instead, as the last part of this test shows.
  EXPECT_THAT(ce->MissingCapabilities, IsEmpty());
  EXPECT_EQ(conn.error().Message(),
            "daemon protocol 5 is incompatible with this client; required protocol is 4. Stop "
            "the daemon with a matching client (veltra daemon --stop), then relaunch this "
            "client");

  // Compatibility is checked before readiness.
  daemon().SetState("draining");
  // The daemon is now both draining and on protocol 5, so either check could refuse it. Getting
  // the CompatibilityError pins their order.
  conn = Attach(Context::Background(), Rediscovery(), Discovered());
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(As<CompatibilityError>(conn.error())) << conn.error().Message();

  // State and protocol go back to good values, which leaves the capabilities as the sole reason
  // for the next refusal.
  daemon().SetState("ready");
  ASSERT_FALSE(daemon().SetProtocol(4));
  // A capability counts as missing when its level is too low, not just when its name is absent.
  // Here session_replay has level 1, while the records above attach with 2, and tool_progress at 0
  // is no better than unlisted. The other two are sufficient at 1 and must not be named.
  daemon().SetCapabilities({{"durable_inputs", 1},
                            {"session_replay", 1},
                            {"collection_invalidation", 1},
                            {"tool_progress", 0}});
  conn = Attach(Context::Background(), Rediscovery(), Discovered());
  ASSERT_FALSE(conn.ok());
  // The error has to be looked up again: conn was assigned a new result since ce was last set.
  ce = As<CompatibilityError>(conn.error());
  ASSERT_TRUE(ce) << conn.error().Message();
  EXPECT_THAT(ce->MissingCapabilities, ElementsAre("session_replay", "tool_progress"));
  EXPECT_EQ(conn.error().Message(),
            "daemon protocol 4 is incompatible with this client; required protocol is 4; "
            "missing capabilities: [session_replay tool_progress]");
}

TEST_F(ConnectionTest, IdentityIsComparedOnlyWhenTheSnapshotNamesAnInstance) {
  struct Case {
    std::string name;
    std::string instance;   // "*": the daemon's own
    int64_t pid;            // -1: the daemon's own
    std::string serverPid;  // the record's pid member; "" leaves it out
    bool ok;
  };
  const int64_t pid = Discovered().Pid;
  const std::string own = fmt::format(R"("pid":{},)", pid);
  // With a real pid of 4000, "other pid" puts 4001 in the snapshot against 4000 in the record and
  // is refused. "server without pid" has the same 4001 but nothing to compare it with, so it
  // passes. A discovery pid of 0 likewise counts as unknown, and without an instance the pid 12345
  // is not looked at.
  const std::vector<Case> cases = {
      {"no instance in the snapshot", "", 12345, own, true},
      {"same instance and pid", "*", -1, own, true},
      {"other instance", "other", -1, own, false},
      {"other pid", "*", pid + 1, own, false},
      {"discovery pid 0", "*", 0, own, true},
      {"server without pid", "*", pid + 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(R"({"clear":true})");
    Control(replyServerWith(serverRecord("the-instance", c.serverPid)));
    ConnectionSnapshot s = Discovered();
    // The faked record names "the-instance" in every case, so "*" has to become that name and not
    // the instance ID of the running daemon.
    s.InstanceID = c.instance == "*" ? "the-instance" : c.instance;
    // Here -1 is a marker of the table and never reaches Attach; it is replaced by the pid that
    // discovery reported.
    s.Pid = c.pid == -1 ? pid : c.pid;
    auto conn = Attach(Context::Background(), Rediscovery(), s);
    if (c.ok) {
      ASSERT_TRUE(conn.ok()) << conn.error().Message();
      // The discovered pid stays; the identity comes from the server.
      EXPECT_EQ((*conn)->Snapshot().Pid, s.Pid);
      EXPECT_EQ((*conn)->Snapshot().InstanceID, "the-instance");
      continue;
    }
    ASSERT_FALSE(conn.ok());
    const auto* pe = As<ProtocolError>(conn.error());
    ASSERT_TRUE(pe) << conn.error().Message();
    EXPECT_EQ(pe->Code, CodeTargetChanged);
    EXPECT_EQ(conn.error().Message(),
              "invalid response for attach daemon: daemon identity changed since discovery");
  }
}

TEST_F(ConnectionTest, UnverifiedConnectionRefusesOptionalCallsBeforeSending) {
  // An empty snapshot is a legal starting point: the accessors answer with empty values, and no
  // URL is built around port 0.
  auto unset = NewConnection(Rediscovery(), ConnectionSnapshot{});
  EXPECT_EQ(unset->BaseURL(), "");
  EXPECT_FALSE(unset->Local());
  EXPECT_EQ(unset->Port(), 0);

  auto conn = NewConnection(Rediscovery(), Discovered());
  EXPECT_TRUE(conn->Local());
  operation op;
  op.Name = "read blob";
  op.Method = "GET";
  op.Path = "/testdaemon/blob?bytes=2";
  // Naming a capability makes the call an optional one. It can be decided only against verified
  // capabilities, so a connection without them refuses it whatever the daemon may support.
  op.Capability = "tool_progress";
  Error err = executeRead(
      Context::Background(), conn.get(), [](std::string_view) { return Error(); }, op);
  const auto* pe = As<ProtocolError>(err);
  ASSERT_TRUE(pe) << err.Message();
  EXPECT_EQ(pe->Code, CodeNotAttached);
  EXPECT_EQ(err.Message(),
            "invalid response for read blob: attach to the daemon before invoking optional APIs");
  EXPECT_EQ(daemon().RequestCount("GET", "/testdaemon/blob"), 0u);

  // Without a capability the same call works on the unverified connection.
  op.Capability.clear();
  // An Error converts to true when it holds a failure, so EXPECT_FALSE and ASSERT_FALSE on one
  // mean success throughout these tests.
  EXPECT_FALSE(executeRead(
      Context::Background(), conn.get(), [](std::string_view) { return Error(); }, op));

  // On an attached connection, a missing capability asks for an upgrade
  // (a daemon of before provider sign-in).
  auto capabilities = testdaemon::DefaultCapabilities();
  // Starting from the default set and taking out one optional entry keeps the daemon attachable.
  // Building the set from scratch could leave out a required capability, and the attach would fail
  // before the call is tried.
  capabilities.erase("provider_auth");
  // Must come before the attach, since the connection judges the calls below by the capabilities
  // it recorded while attaching.
  daemon().SetCapabilities(capabilities);
  auto attached = AttachOrDie();
  // A capability with a known purpose gets its own wording in the error, while one the client has
  // no text for falls back to "for this command".
  for (auto [capability, feature] : {std::pair{"provider_auth", "for provider sign-in"},
                                     std::pair{"some_new_api", "for this command"}}) {
    op.Capability = capability;
    err = executeRead(
        Context::Background(), attached.get(), [](std::string_view) { return Error(); }, op);
    const auto* up = As<UpgradeRequiredError>(err);
    ASSERT_TRUE(up) << err.Message();
    EXPECT_EQ(up->Feature, feature);
  }
}

TEST_F(ConnectionTest, RefreshAndFollowAdoptARestartedDaemon) {
  auto conn = AttachOrDie();
  const ConnectionSnapshot before = conn->Snapshot();

  ASSERT_FALSE(daemon().Restart(/*new_port=*/true));
  // Follow runs the rediscovery, attaches to the endpoint it returns and then replaces the state.
  // The connection object stays the same, so its holders reach the restarted daemon without
  // attaching anew.
  ASSERT_FALSE(conn->Follow(Context::Background()));
  ConnectionSnapshot after = conn->Snapshot();
  EXPECT_EQ(after.Port, daemon().Port());
  EXPECT_NE(after.Port, before.Port);
  EXPECT_EQ(after.Token, daemon().Token());
  EXPECT_EQ(after.InstanceID, daemon().InstanceID());
  EXPECT_NE(after.InstanceID, before.InstanceID);

  ASSERT_FALSE(daemon().RotateToken());
  ASSERT_FALSE(conn->Refresh(Context::Background()));  // no API digest reported: passes
  EXPECT_EQ(conn->Snapshot().Token, daemon().Token());
  // One lookup for Follow and one for Refresh; attaching with a snapshot already in hand runs
  // none.
  EXPECT_EQ(rediscoveries(), 2);
}

TEST_F(ConnectionTest, FailedRediscoveriesLeaveTheStateInPlace) {
  auto without = AttachOrDie(/*withRediscovery=*/false);
  auto state = without->State();
  EXPECT_TRUE(Is(without->Refresh(Context::Background()), ErrRediscoveryUnavailable()));
  EXPECT_TRUE(Is(without->Follow(Context::Background()), ErrRediscoveryUnavailable()));
  // Compares the pointers, not the contents: the very same state object must still be in place, so
  // even an equal copy put there by a failed attempt would be caught.
  EXPECT_EQ(without->State(), state);

  Error lookFailed = New("no daemon.json");
  auto conn = NewConnection(
      [&](const Context&) -> Result<ConnectionSnapshot> { return lookFailed; }, Discovered());
  state = conn->State();
  // The error of the rediscovery can still be recognised in the result, so callers can tell a
  // failed lookup from a daemon that was found and then refused.
  EXPECT_TRUE(Is(conn->Refresh(Context::Background()), lookFailed));
  EXPECT_EQ(conn->State(), state);

  // The fresh snapshot is attached and verified like any other.
  daemon().SetState("draining");
  auto draining = NewConnection(Rediscover(), Discovered());
  Error err = draining->Follow(Context::Background());
  ASSERT_TRUE(As<APIError>(err)) << err.Message();
  // The lookup itself succeeded here and the attach failed after it. This connection had never
  // attached, so its capabilities must still be unset.
  EXPECT_FALSE(draining->State()->capabilities.has_value());

  // An ended context is the result, before the rediscovery runs.
  daemon().SetState("ready");
  // The daemon is ready again by now, so the ended context is the one thing left that can make
  // this Follow fail. The unchanged counter shows that no lookup was started.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  const int calls = rediscoveries();
  EXPECT_TRUE(Is(draining->Follow(ended), ContextCanceled()));
  EXPECT_EQ(rediscoveries(), calls);
}

// Starts the daemon with an API digest of 64 letters "a". It is passed as a start option, so it is
// already in place when the first request of a test arrives.
class MismatchedDigestTest : public DaemonTest {
 protected:
  void SetUp() override {
    testdaemon::Options options;
    options.api_digest = std::string(64, 'a');
    StartDaemon(options);
  }
};

TEST_F(MismatchedDigestTest, RefreshRefusesAnotherAPIButFollowAccepts) {
  // Guards the premise of the test: if the client's own digest had this value, Refresh would
  // rightly succeed and the checks below would mean nothing.
  ASSERT_NE(protocol::APIDigest(), std::string(64, 'a'));
  auto conn = NewConnection(Rediscover(), Discovered());
  auto state = conn->State();
  Error err = conn->Refresh(Context::Background());
  const auto* mismatch = As<APIMismatchError>(err);
  ASSERT_TRUE(mismatch) << err.Message();
  EXPECT_EQ(mismatch->Daemon, std::string(64, 'a'));
  EXPECT_EQ(mismatch->Client, protocol::APIDigest());
  // The mismatch is found before the new state is put in place, so a refused Refresh leaves the
  // old state object untouched.
  EXPECT_EQ(conn->State(), state);

  ASSERT_FALSE(conn->Follow(Context::Background()));
  // Follow keeps the foreign digest in the state instead of hiding it, so a later reader can still
  // see that the APIs differ.
  EXPECT_EQ(conn->State()->apiDigest, std::string(64, 'a'));
  EXPECT_TRUE(conn->State()->capabilities.has_value());
}

// The counterpart of the fixture above: the daemon reports the client's own digest, so the
// comparison in Refresh takes place and succeeds, unlike with a default daemon, which reports
// none.
class MatchingDigestTest : public DaemonTest {
 protected:
  void SetUp() override {
    testdaemon::Options options;
    options.api_digest = std::string(protocol::APIDigest());
    StartDaemon(options);
  }
};

TEST_F(MatchingDigestTest, RefreshAcceptsTheSameAPI) {
  auto conn = NewConnection(Rediscover(), Discovered());
  ASSERT_FALSE(conn->Refresh(Context::Background()));
  EXPECT_EQ(conn->State()->apiDigest, protocol::APIDigest());
}

TEST_F(ConnectionTest, RediscoveriesRunOneAtATime) {
  std::atomic<int> inFlight{0}, maxInFlight{0}, calls{0};
  Rediscovery slow = [&](const Context& ctx) -> Result<ConnectionSnapshot> {
    int now = ++inFlight;
    int seen = maxInFlight.load();
    // Raises the maximum to now unless another thread has already stored at least as much. A
    // failed exchange reloads seen: with now at 2 and seen at 1 the loop stores 2, or ends if seen
    // comes back as 2.
    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    (void)ctx.SleepFor(50ms);
    --inFlight;
    return Discovered();
  };
  auto conn = NewConnection(slow, Discovered());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      if (conn->Refresh(Context::Background())) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(calls.load(), 2);  // results are not shared between waiters
  EXPECT_EQ(maxInFlight.load(), 1);
}

TEST_F(ConnectionTest, AWaiterForTheGateGivesUpWithItsContext) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Ignores its context on purpose and holds the gate until release is set. Waiting on the
  // condition variable gives up the mutex, so the main thread can take it meanwhile.
  Rediscovery blocking = [&](const Context&) -> Result<ConnectionSnapshot> {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Discovered();
  };
  auto conn = NewConnection(blocking, Discovered());
  std::thread first([&] { EXPECT_FALSE(conn->Follow(Context::Background())); });
  {
    std::unique_lock lock(mu);
    // The second Follow may start only once the first is inside the rediscovery. If it got the
    // gate first, it would run the blocking callback itself and hang, since that callback does not
    // watch the 50 ms deadline.
    cv.wait(lock, [&] { return entered; });
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Is(conn->Follow(ctx), DeadlineExceeded()));
  // The bound is far above the 50 ms timeout to allow for slow machines, yet it still catches a
  // waiter that stays on after its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  cancel();
  {
    std::scoped_lock lock(mu);
    // Set under the mutex so that the waiting callback cannot miss the change between testing its
    // condition and going to sleep. The thread must then be joined before the locals it refers to
    // go away.
    release = true;
  }
  cv.notify_all();
  first.join();
  // The waiter that gave up did no harm to the first Follow, which finished its attach once
  // released.
  EXPECT_TRUE(conn->State()->capabilities.has_value());
}

// The record Attach verified with serves one later reader instead of a
// second GET /server; a connection that never attached, a second take and a
// connection pointed at another daemon since have none.
TEST_F(ConnectionTest, TheAttachedServerRecordIsHandedOutOnce) {
  // The record names the daemon's real instance and leaves out the pid, so the identity check
  // passes while the notices have known contents.
  Control(replyServerWith(serverRecord(daemon().InstanceID(), "")));
  auto conn = AttachOrDie();
  std::optional<ServerInfo> taken = conn->TakeAttachedServer();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->InstanceID, daemon().InstanceID());
  ASSERT_EQ(taken->Notices.size(), 2u);
  EXPECT_EQ(taken->Notices[0].ID, "n1");
  EXPECT_EQ(taken->Notices[1].Message, "second");
  EXPECT_FALSE(conn->TakeAttachedServer().has_value());
  EXPECT_EQ(daemon().RequestCount("GET", "/server"), 1u);

  EXPECT_FALSE(NewConnection(Rediscovery(), Discovered())->TakeAttachedServer().has_value());

  // The daemon was not restarted here: a successful Follow is enough to drop the stored record,
  // even when it leads back to the same instance.
  auto followed = AttachOrDie();
  ASSERT_FALSE(followed->Follow(Context::Background()));
  EXPECT_FALSE(followed->TakeAttachedServer().has_value());
}

// The shared endpoint is read in place: a change is seen by the next read,
// while a record already held keeps the endpoint it was read with.
TEST_F(ConnectionTest, TheSharedEndpointFollowsAChangeAndAHeldOneStaysAsItWas) {
  auto conn = AttachOrDie();
  const std::shared_ptr<const ConnectionSnapshot> held = conn->Endpoint();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, conn->Snapshot());
  // A copy by value, because comparing held with itself later could not reveal a change made to
  // the object in place.
  const ConnectionSnapshot before = *held;

  ASSERT_FALSE(daemon().Restart(/*new_port=*/true));
  ASSERT_FALSE(conn->Follow(Context::Background()));
  const auto now = conn->Endpoint();
  EXPECT_EQ(now->Port, daemon().Port());
  EXPECT_EQ(now->Token, daemon().Token());
  EXPECT_EQ(*now, conn->Snapshot());
  EXPECT_EQ(*held, before);
  EXPECT_NE(held->Port, now->Port);

  // A connection pointed at another's state reads that one's endpoint.
  auto other = NewConnection(Rediscovery(), Discovered());
  other->Update(conn.get());
  // Compares addresses: after Update both connections hand out one shared endpoint object, not two
  // equal ones.
  EXPECT_EQ(other->Endpoint().get(), conn->Endpoint().get());
}

TEST_F(ConnectionTest, UpdateSharesTheOtherConnectionsState) {
  auto a = NewConnection(Rediscovery(), Discovered());
  auto b = AttachOrDie();
  a->Update(b.get());
  EXPECT_EQ(a->State(), b->State());
  auto state = a->State();
  // Updating from null or from the connection itself changes nothing; the state taken from the
  // other connection stays in place.
  a->Update(nullptr);
  a->Update(a.get());
  EXPECT_EQ(a->State(), state);
  // The HTTP client stays each connection's own.
  EXPECT_NE(&a->HTTPClient(), &b->HTTPClient());
}

TEST_F(ConnectionTest, TheHTTPClientIsBuiltOnce) {
  auto conn = NewConnection(Rediscovery(), Discovered());
  // The vector has its full size before the threads start, and each thread writes its own element,
  // so no lock is needed. The index is captured by value because the loop goes on changing i while
  // the threads run.
  std::vector<const codingTransport*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &conn->HTTPClient(); });
  }
  for (auto& t : threads) t.join();
  // Eight racing first calls must all get the same address, which shows that the client is built
  // on first use without a second one slipping in.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace veltra::daemon
