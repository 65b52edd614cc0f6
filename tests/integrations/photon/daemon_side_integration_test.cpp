// The daemon side of photon setup against the in-process test daemon: the
// extension turned on where it is off, refused where it is missing or
// quarantined, the session's reload, and the readiness wait.
#include "integrations/photon/detail/daemon_side.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "daemon/session.hpp"
#include "daemon/session_config.hpp"
#include "daemon/settings.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/photon_extension.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/settings.hpp"

namespace veltra::integrations {
namespace {

constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

std::string photonCandidate(bool quarantined, std::string_view diagnostic,
                            std::string_view sessionOverride, bool effective) {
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
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kSession),
                                          R"({"kind":"new","workspace":"/work/project"})"));
  }
  void catalog(std::vector<std::string> candidates) {
    testdaemon::CatalogFixture fixture;
    fixture.candidates = std::move(candidates);
    daemon().Catalogs().Set(std::string(kSession), fixture);
  }
  app::PreparedOpen open() {
    app::PreparedOpen out;
    out.Connection = conn;
    out.Settings = daemon::GetSettings(Context::Background(), conn.get()).value();
    out.Selected = daemon::GetSession(Context::Background(), conn.get(), kSession).value();
    return out;
  }
};

TEST_F(PhotonDaemonSideTest, TurnsTheExtensionOnGloballyAndReloadsTheSession) {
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

  catalog({photonCandidate(true, R"({"code":"c","detail":"bad manifest"})", "null", false)});
  EXPECT_EQ(enablePhoton(Context::Background(), open()).Message(), "bad manifest");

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
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Error err = waitForPhoton(ctx, conn.get(), std::string(kSession));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "context canceled");
}

}  // namespace
}  // namespace veltra::integrations
