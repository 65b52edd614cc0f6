// The settings calls that reach into a session: capability choices made
// globally or for one session, a session's pin and archive, and the
// session's extensions as pickers list and switch them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/catalog.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/extensions.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "protocol/patches.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

// Exercises extension listing and switching, capability choices and a session's pin against the
// test daemon, using one seeded session with a four-entry catalog. Global choices land in the
// "extensions" or "capabilities" settings group and session choices in the session's
// configuration; each place has its own ETag, which a write has to match. The tests therefore read
// an ETag, write with it and read back, and they keep an older ETag where they want a refusal.
// Request counts show which calls reach the daemon and which stop before it.
constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

// A candidate of wire kind "extension"; facts is the raw "extension" member.
std::string extensionJSON(std::string_view id, std::string_view facts, bool quarantined,
                          std::string_view diagnostic, std::string_view globalPreference,
                          std::string_view sessionOverride) {
  // Facts, diagnostic, preference and override are spliced in without quotes, so callers pass raw
  // JSON such as "null", "false" or a whole object. The id is put inside quotes and also shapes
  // two texts: "ext.web" gives the description "about ext.web" and the title "ext.web title".
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format(
      R"({{"dependencies":["base"],"description":"about {}","diagnostic":{},)"
      R"("effective_enabled":true,"eligible":true,"extension":{},"global_preference":{},)"
      R"("id":"{}","kind":"extension","preference_key":null,"quarantined":{},)"
      R"("resolved_source":null,"session_override":{},"shadowed_by":null,)"
      R"("source":"workspace","title":"{} title","valid":true}})",
      id, diagnostic, facts, globalPreference, id, quarantined, sessionOverride, id);
}

// An entry of another kind in the same catalog, which the extension listing has to pass over. Its
// id "s1" is also the skill that the capability test switches off for the session.
constexpr std::string_view kSkill =
    R"({"dependencies":[],"description":"a skill","diagnostic":null,"effective_enabled":true,)"
    R"("eligible":true,"extension":null,"global_preference":null,"id":"s1","kind":"skill",)"
    R"("preference_key":null,"quarantined":false,"resolved_source":null,)"
    R"("session_override":null,"shadowed_by":null,"source":"workspace","title":"S",)"
    R"("valid":true})";

class SessionChoicesTest : public testsupport::AttachedDaemonTest {
 protected:
  // Listing extensions depends on the "catalog" capability, so the daemon offers it from the
  // start; one test takes it away again.
  SessionChoicesTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // The result is true only when seeding failed, so ASSERT_FALSE stops the set-up before a
    // catalog is attached to a session that was not made.
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kSession),
                                          R"({"kind":"new","workspace":"/work/project"})"));
    testdaemon::CatalogFixture catalog;
    // The skill sits second, so leaving it out shifts the entries behind it: ext.bare is third
    // here but has index 1 in a listing, and ext.broken has index 2.
    catalog.candidates = {
        extensionJSON("ext.web",
                      R"({"context":true,"plugins":["p"],"python_modules":["m"],)"
                      R"("shelf":"tools","summary":"searches","tools":["search"]})",
                      false, R"({"code":"c","detail":"shown nowhere"})", "false", "false"),
        std::string(kSkill),
        extensionJSON("ext.bare", "null", true, "null", "null", "null"),
        extensionJSON("ext.broken", "null", true, R"({"code":"c","detail":"bad manifest"})", "true",
                      "null"),
    };
    daemon().Catalogs().Set(std::string(kSession), catalog);
  }

  // Reads the configuration anew at each call, so the ETag is the one current at that moment. A
  // result kept from before a write serves the tests as a stale ETag.
  Result<SessionConfiguration> configuration() {
    return GetSessionConfiguration(Context::Background(), conn.get(), kSession);
  }
};

TEST_F(SessionChoicesTest, ListsTheSessionsExtensionsWithTheETagsAChangeNeeds) {
  auto list = ListExtensions(Context::Background(), conn.get(), kSession);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);  // the skill is not an extension
  // Read on its own, so that the session ETag in the listing can be compared with the one the
  // configuration itself reports.
  auto config = configuration();
  ASSERT_TRUE(config.ok()) << config.error().Message();

  const ExtensionSummary& web = (*list)[0];
  EXPECT_EQ(web.Name, "ext.web");
  EXPECT_EQ(web.Title, "ext.web title");
  EXPECT_EQ(web.Description, "about ext.web");
  EXPECT_EQ(web.Quarantined, "");  // a diagnostic alone is not shown
  EXPECT_EQ(web.SessionETag, config->ETag);
  // An entry carries both ETags because a change may go either way: the session's for a session
  // choice, the group's for a global one.
  EXPECT_EQ(web.GlobalETag, daemon().Settings().ETag("extensions"));
  EXPECT_EQ(web.Shelf, "tools");
  EXPECT_EQ(web.Summary, "searches");
  EXPECT_EQ(web.Tools, std::vector<std::string>{"search"});
  // Requires comes from the candidate's own "dependencies" member, not from the extension facts,
  // so an entry without facts can have it too.
  EXPECT_EQ(web.Requires, std::vector<std::string>{"base"});
  EXPECT_TRUE(web.Context);
  EXPECT_TRUE(web.Overridden);  // a session choice of false still overrides
  EXPECT_FALSE(web.GlobalEnabled);

  // The "extension" member is null for this entry; its facts then fall back to empty values and
  // the listing does not fail.
  const ExtensionSummary& bare = (*list)[1];
  EXPECT_EQ(bare.Name, "ext.bare");
  EXPECT_EQ(bare.Quarantined, "");  // quarantined without a diagnostic
  EXPECT_EQ(bare.Shelf, "");
  EXPECT_TRUE(bare.Tools.empty());
  EXPECT_FALSE(bare.Context);
  EXPECT_FALSE(bare.Overridden);
  EXPECT_TRUE(bare.GlobalEnabled);  // no global preference: on
  // The text needs both the quarantined flag and a diagnostic, whose detail it repeats. ext.web
  // has only the diagnostic, ext.bare only the flag, and this entry has both.
  EXPECT_EQ((*list)[2].Quarantined, "bad manifest");
}

TEST_F(SessionChoicesTest, SelectExtensionWritesTheGlobalDefaultOrTheSessionChoice) {
  // Starts from a stored false so that the removal shows: an absent value takes the key out of
  // defaults instead of storing a null under it.
  ASSERT_FALSE(daemon().Settings().Set("extensions", R"({"defaults":{"ext.web":false}})"));
  // Back to inherit: the global default is removed.
  auto list =
      SelectExtension(Context::Background(), conn.get(), kSession, "ext.web", CapabilityScopeGlobal,
                      daemon().Settings().ETag("extensions"), std::nullopt);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{}})");
  EXPECT_EQ(list->size(), 3u);
  // The returned list is read after the write, so it already holds the group's new ETag and can
  // serve the next change.
  EXPECT_EQ((*list)[0].GlobalETag, daemon().Settings().ETag("extensions"));

  auto config = configuration();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  // A session choice is checked against the configuration's ETag, not the group's.
  list = SelectExtension(Context::Background(), conn.get(), kSession, "ext.bare", "session",
                         config->ETag, true);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  auto after = configuration();
  ASSERT_TRUE(after.ok());
  // Only the new choice is stored. The override of ext.web is part of the catalog fixture and not
  // of this session's configuration.
  EXPECT_EQ(after->Value.Selection.Extensions,
            (std::map<std::string, std::optional<bool>>{{"ext.bare", true}}));
  EXPECT_EQ((*list)[0].SessionETag, after->ETag);

  // The write stands when only the read after it fails.
  Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"problem","method":"GET",)"
                      R"("path":"/sessions/{}/catalog","status":404,"code":"not_found",)"
                      R"("detail":"gone","count":1}}]}})",
                      kSession));
  // The fault rule matches a single GET of the catalog, so the settings write passes and the
  // re-read behind it gets the 404.
  list = SelectExtension(Context::Background(), conn.get(), kSession, "ext.web",
                         CapabilityScopeGlobal, daemon().Settings().ETag("extensions"), true);
  ASSERT_FALSE(list.ok());
  ASSERT_NE(As<APIError>(list.error()), nullptr) << list.error().Message();
  EXPECT_EQ(As<APIError>(list.error())->StatusCode, 404);
  // The caller sees an error although the default has changed, so an error from this call does not
  // prove that nothing was written.
  EXPECT_EQ(daemon().Settings().Value("extensions"), R"({"defaults":{"ext.web":true}})");

  // A stale session ETag is refused and nothing is re-read.
  daemon().ClearRequests();
  // This ETag was read before the session choice above was saved, and that save replaced it.
  list = SelectExtension(Context::Background(), conn.get(), kSession, "ext.bare", "session",
                         config->ETag, false);
  ASSERT_FALSE(list.ok());
  const auto* api = As<APIError>(list.error());
  ASSERT_NE(api, nullptr) << list.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
  // The request log was cleared just before the call, so the catalog reads of the earlier steps do
  // not count here.
  EXPECT_EQ(daemon().RequestCount("GET", fmt::format("/sessions/{}/catalog", kSession)), 0u);
}

TEST_F(SessionChoicesTest, ADaemonWithoutTheCatalogNeedsAnUpdate) {
  auto capabilities = testdaemon::DefaultCapabilities();
  capabilities.erase("catalog");
  daemon().SetCapabilities(capabilities);
  // A new connection is attached after the change, so that it meets the daemon with the reduced
  // capabilities; conn was attached while "catalog" was still offered.
  auto fresh = AttachOrDie();
  ASSERT_NE(fresh, nullptr);
  auto list = ListExtensions(Context::Background(), fresh.get(), kSession);
  ASSERT_FALSE(list.ok());
  EXPECT_NE(As<UpgradeRequiredError>(list.error()), nullptr) << list.error().Message();
  // The missing capability is noticed on the client side, before the catalog is asked for.
  EXPECT_EQ(daemon().RequestCount("GET", fmt::format("/sessions/{}/catalog", kSession)), 0u);
}

TEST_F(SessionChoicesTest, CapabilityChoicesGoToTheGroupOrTheSession) {
  ASSERT_FALSE(daemon().Settings().Set("capabilities", R"({"preferences":{"mcp:files":false}})"));
  // Global, value absent: the global choice is removed.
  SettingsNotice n = SetCapability(Context::Background(), conn.get(), kSession,
                                   {.Kind = "mcp",
                                    .ID = "mcp:files",
                                    .Scope = "global",
                                    .ETag = daemon().Settings().ETag("capabilities"),
                                    .Revision = "r1",
                                    .Value = std::nullopt});
  ASSERT_FALSE(n.Err) << n.Err.Message();
  EXPECT_EQ(n.Notice, "Saved the global default; reload open sessions to apply it.");
  EXPECT_EQ(n.Warnings, "");
  EXPECT_EQ(daemon().Settings().Value("capabilities"), R"({"preferences":{}})");

  auto config = configuration();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  // Designated initialisers must follow the order in which a struct declares its members, which is
  // why Revision stands first here but second to last in the SetCapability calls.
  n = SetCatalogCapability(Context::Background(), conn.get(), kSession,
                           {.Revision = "r1",
                            .ID = "s1",
                            .Kind = "skills",
                            .Scope = "session",
                            .ETag = config->ETag,
                            .Value = false});
  ASSERT_FALSE(n.Err) << n.Err.Message();
  EXPECT_EQ(n.Notice, "Saved the session selection; reload the session to apply it.");
  auto after = configuration();
  ASSERT_TRUE(after.ok());
  // False is stored as a choice of its own, which differs from having no entry and following the
  // default.
  EXPECT_EQ(after->Value.Selection.Skills,
            (std::map<std::string, std::optional<bool>>{{"s1", false}}));

  // An unknown kind is refused before anything is sent; a failed write still
  // carries its notice.
  daemon().ClearRequests();
  // The ETag is the current one, so the unknown kind is the only thing left to refuse.
  n = SetCapability(Context::Background(), conn.get(), kSession,
                    {.Kind = "plugins",
                     .ID = "p",
                     .Scope = "session",
                     .ETag = after->ETag,
                     .Revision = "r1",
                     .Value = true});
  EXPECT_EQ(n.Err.Message(), "selection kind: required field is missing or invalid");
  EXPECT_EQ(n.Notice, "");
  EXPECT_TRUE(daemon().Requests().empty());
  // This time the kind is valid and the ETag is the one from before the skill choice, so the
  // request is sent and the daemon turns it down.
  n = SetCapability(Context::Background(), conn.get(), kSession,
                    {.Kind = "mcp",
                     .ID = "files",
                     .Scope = "session",
                     .ETag = config->ETag,
                     .Revision = "r1",
                     .Value = true});
  ASSERT_NE(As<APIError>(n.Err), nullptr) << n.Err.Message();
  // The notice depends on the scope of the change and not on its outcome, so a caller has to look
  // at Err before showing it as a success.
  EXPECT_EQ(n.Notice, "Saved the session selection; reload the session to apply it.");
}

TEST_F(SessionChoicesTest, PinAndArchiveAreTheSessionsOwn) {
  const std::string configPath = fmt::format("/sessions/{}/configuration", kSession);
  // Without an ETag the configuration is read first.
  auto pinned = PatchSessionUI(Context::Background(), conn.get(), kSession,
                               protocol::UIPreferencesPatch{.Pinned = true});
  ASSERT_TRUE(pinned.ok()) << pinned.error().Message();
  EXPECT_EQ(daemon().RequestCount("GET", configPath), 1u);
  // The reply lists session ids under Pinned, so a pinned session shows up as its own id and not
  // as a flag.
  EXPECT_EQ(pinned->Pinned, std::vector<std::string>{std::string(kSession)});
  EXPECT_TRUE(pinned->Archived.empty());
  auto config = configuration();
  ASSERT_TRUE(config.ok());
  // The ETag in the reply is the one after the write, so a follow-up change could use it without
  // another read.
  EXPECT_EQ(pinned->SessionETags.at(std::string(kSession)), config->ETag);

  // With an ETag in the patch the first read is skipped. The two GETs counted below are the one
  // the first call made and the one from configuration().
  auto unpinned =
      PatchSessionUI(Context::Background(), conn.get(), kSession,
                     protocol::UIPreferencesPatch{.Pinned = false, .ETag = config->ETag});
  ASSERT_TRUE(unpinned.ok()) << unpinned.error().Message();
  EXPECT_TRUE(unpinned->Pinned.empty());
  EXPECT_EQ(daemon().RequestCount("GET", configPath), 2u);  // only the read above

  // The second patch mixes a shared preference with a pin; it is refused as a whole, and the pin
  // is not applied on its own.
  for (const auto& shared : {protocol::UIPreferencesPatch{.AssistantName = "Vel"},
                             protocol::UIPreferencesPatch{.Tools = true, .Pinned = true}}) {
    auto refused = PatchSessionUI(Context::Background(), conn.get(), kSession, shared);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), ErrSharedPreferences())) << refused.error().Message();
  }
  // These two are the pin and the unpin, so neither of the refused patches was sent.
  EXPECT_EQ(daemon().RequestCount("PATCH", configPath), 2u);
}

}  // namespace
}  // namespace veltra::daemon
