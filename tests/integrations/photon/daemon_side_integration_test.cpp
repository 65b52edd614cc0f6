// The daemon side of photon setup against the in-process test daemon: the
// extension turned on where it is off, refused where it is missing or
// quarantined, the session's reload, and the readiness wait.
#include "integrations/photon/detail/daemon_side.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/session_config.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/faults.hpp"
#include "testdaemon/photon_extension.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/settings.hpp"

namespace veltra::integrations {
namespace {

constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

// The diagnostic and sessionOverride arguments are raw JSON pasted in without quotes, so pass
// "null", "false" or a whole object. A plain word would make the candidate invalid JSON.
std::string photonCandidate(bool quarantined, std::string_view diagnostic,
                            std::string_view sessionOverride, bool effective) {
  // Doubled braces are literal braces for fmt. The arguments follow the order of the placeholders,
  // with effective second, and not the order of the parameters; swapping the two booleans would
  // still compile.
  return fmt::format(
      R"({{"dependencies":[],"description":"iMessage","diagnostic":{},)"
      R"("effective_enabled":{},"eligible":true,"extension":null,"global_preference":null,)"
      R"("id":"photon","kind":"extension","preference_key":null,"quarantined":{},)"
      R"("resolved_source":null,"session_override":{},"shadowed_by":null,)"
      R"("source":"workspace","title":"Dizivo","valid":true}})",
      diagnostic, effective, quarantined, sessionOverride);
}

class PhotonDaemonSideTest : public testsupport::AttachedDaemonTest {
 protected:
  PhotonDaemonSideTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    // A fatal assertion in the base SetUp leaves that function alone, so this wrapper is needed to
    // stop here too before the daemon is used.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kSession),
                                          R"({"kind":"new","workspace":"/work/project"})"));
  }
  void catalog(std::vector<std::string> candidates) {
    testdaemon::CatalogFixture fixture;
    fixture.candidates = std::move(candidates);
    daemon().Catalogs().Set(std::string(kSession), fixture);
  }
  // Settings and session are read from the daemon at the moment of the call. Call it after the
  // fixture is arranged, and again after a change, or enablePhoton would work from old values.
  app::PreparedOpen open() {
    app::PreparedOpen out;
    out.Connection = conn;
    out.Settings = daemon::GetSettings(Context::Background(), conn.get()).value();
    out.Selected = daemon::GetSession(Context::Background(), conn.get(), kSession).value();
    return out;
  }
};

TEST_F(PhotonDaemonSideTest, TurnsTheExtensionOnGloballyAndReloadsTheSession) {
  // Neither quarantined nor overridden by the session, just not in effect, so the global default
  // is the one thing to change.
  catalog({photonCandidate(false, "null", "null", false)});
  ASSERT_FALSE(enablePhoton(Context::Background(), open()));
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{"photon":true}})");
  EXPECT_TRUE(daemon().actions().LastReload(std::string(kSession)).has_value());

  // Already on globally: the settings are left alone.
  const std::string etag = daemon().Settings().ETag("extensions");
  ASSERT_FALSE(enablePhoton(Context::Background(), open()));
  EXPECT_EQ(daemon().Settings().ETag("extensions"), etag);
}

TEST_F(PhotonDaemonSideTest, ASessionThatTurnedItOffHasItTurnedOnAgain) {
  // The global default is already on and the session's own false overrides it. The fix therefore
  // has to land in the session's configuration, and the global value must come out unchanged.
  ASSERT_FALSE(daemon().Settings().Set("extensions", R"({"defaults":{"photon":true}})"));
  catalog({photonCandidate(false, "null", "false", false)});
  ASSERT_FALSE(enablePhoton(Context::Background(), open()));
  auto config = daemon::GetSessionConfiguration(Context::Background(), conn.get(), kSession);
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_EQ(config->Value.Selection.Extensions,
            (std::map<std::string, std::optional<bool>>{{"photon", true}}));
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{"photon":true}})");
}

TEST_F(PhotonDaemonSideTest, MissingQuarantinedOrNotAppliedIsAnError) {
  catalog({});
  EXPECT_EQ(enablePhoton(Context::Background(), open()).Message(),
            "the daemon does not have the Dizivo extension installed");

  // The user sees the detail of the diagnostic, not its code.
  catalog({photonCandidate(true, R"({"code":"c","detail":"bad manifest"})", "null", false)});
  EXPECT_EQ(enablePhoton(Context::Background(), open()).Message(), "bad manifest");

  // Here the extension is already in effect, so the error can come from the reload alone: the
  // daemon answers that it was deferred, and that state must appear in the message.
  catalog({photonCandidate(false, "null", "null", true)});
  daemon().actions().SetReloadReply(
      R"({"cache_policy":null,"models":[],"session":{"failure":null,"loaded_revision":null,)"
      R"("restart_required":false,"state":"deferred","warnings":[]}})");
  Error err = enablePhoton(Context::Background(), open());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("deferred"), std::string::npos) << err.Message();
}

TEST_F(PhotonDaemonSideTest, WaitsUntilTheSessionIsServed) {
  daemon().Family<testdaemon::PhotonExtension>().Set(std::string(kSession), true);
  EXPECT_FALSE(waitForPhoton(Context::Background(), conn.get(), std::string(kSession)));

  // Cancelled by the command: its own error, not the unconfirmed readiness.
  daemon().Family<testdaemon::PhotonExtension>().Set("another", true);
  // The context is cancelled before the wait starts, and the extension now serves another session,
  // so readiness cannot end the wait first.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Error err = waitForPhoton(ctx, conn.get(), std::string(kSession));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "context canceled");
}

// A clock that moves only when the wait sleeps; after each sleep it calls
// slept with the time passed so far.
struct manualClock {
  Context::Clock::time_point at{};
  std::chrono::milliseconds passed{0};
  int sleeps = 0;
  std::function<void(std::chrono::milliseconds)> slept = [](std::chrono::milliseconds) {};

  // Both functions hold a pointer to this object, so it must stay in place and outlive the
  // returned clock.
  WaitClock clock() {
    return {[this] { return at; },
            [this](const Context& ctx, Context::Clock::duration d) {
              // Time moves before slept is called, so the callback sees the time after this sleep,
              // and a state it sets is in force for the next poll.
              at += d;
              passed += std::chrono::duration_cast<std::chrono::milliseconds>(d);
              ++sleeps;
              slept(passed);
              // As with a real sleep, a cancelled context is reported to the waiting code.
              return ctx.Err();
            }};
  }
};

TEST_F(PhotonDaemonSideTest, ReadinessIsAskedEveryHalfSecondForThirtySeconds) {
  using std::chrono::milliseconds;
  auto& photon = daemon().Family<testdaemon::PhotonExtension>();
  const std::string session(kSession);
  struct row {
    std::string name;
    // What the extension answers once the time passed reaches at.
    milliseconds at;
    std::optional<std::string> serves;
    bool ready;
    std::string error;  // empty: the wait succeeds
    int polls;
  };
  const std::string unconfirmed =
      "pairing saved; readiness is still unconfirmed. Run veltra photon status before texting";
  // Polls fall at 0, 500, and so on up to 29500 ms, which makes 60. Ready after 12000 ms means 24
  // sleeps plus the first poll, 25 in all. Readiness at 29500 ms is still seen by poll 60, but at
  // 30000 ms no poll follows and the wait ends unconfirmed.
  for (const auto& r : std::vector<row>{
           {"never ready", milliseconds(0), session, false, unconfirmed, 60},
           {"ready for another session", milliseconds(0), "another", true, unconfirmed, 60},
           {"ready after 12 s", milliseconds(12000), session, true, "", 25},
           {"ready at the last poll", milliseconds(29500), session, true, "", 60},
           {"ready only at the limit", milliseconds(30000), session, true, unconfirmed, 60},
       }) {
    SCOPED_TRACE(r.name);
    // The rows share one daemon, so the state left by the previous row is cleared first.
    photon.Set(std::nullopt, false);
    manualClock manual;
    manual.slept = [&](milliseconds passed) {
      // The equality works because the time moves in steps of 500 ms and the row times are
      // multiples of that. With another step the change could be skipped.
      if (passed == r.at) photon.Set(r.serves, r.ready);
    };
    // The callback first runs after a sleep, so a state meant for time 0 has to be set before the
    // wait begins.
    if (r.at == milliseconds(0)) photon.Set(r.serves, r.ready);
    // Restarts the count, so the polls checked below belong to this row.
    daemon().ClearRequests();
    Error err = waitForPhoton(Context::Background(), conn.get(), session, manual.clock());
    // A successful wait returns an error value whose message is empty, which lets one comparison
    // cover both outcomes.
    EXPECT_EQ(err.Message(), r.error);
    EXPECT_EQ(daemon().RequestCount("GET", "/extensions/photon/status"),
              static_cast<size_t>(r.polls));
    EXPECT_LE(manual.passed, milliseconds(30000));
  }
}

TEST_F(PhotonDaemonSideTest, AFailingReadEndsTheWaitWithItsCause) {
  daemon().Family<testdaemon::PhotonExtension>().Set(std::nullopt, false);
  // Makes the status request fail with a 409 problem, which the wait must treat as final and not
  // as "not ready yet".
  testdaemon::FaultRule rule;
  rule.kind = testdaemon::FaultKind::kProblem;
  rule.method = "GET";
  rule.path = "/extensions/photon/status";
  rule.status = 409;
  rule.code = "conflict";
  rule.detail = "not now";
  daemon().AddFault(rule);
  manualClock manual;
  Error err =
      waitForPhoton(Context::Background(), conn.get(), std::string(kSession), manual.clock());
  ASSERT_TRUE(err);
  // Finding the text at position 0 means the message starts with it; the daemon's own words may
  // follow.
  EXPECT_EQ(err.Message().rfind("checking the saved pairing: ", 0), 0u) << err.Message();
  EXPECT_NE(As<daemon::APIError>(err), nullptr) << "the cause stays attached";
  // No sleep means the first poll's failure ended the wait without a retry.
  EXPECT_EQ(manual.sleeps, 0);
}

}  // namespace
}  // namespace veltra::integrations
