// The settings writes against the test daemon: provider profiles, the
// interface preferences with their refusals, the dismissal of a notice that
// meets a concurrent change, and session visits, which are never sent again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "protocol/patches.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/visits.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// VisitsTest seeds this session, and the paths and expected replies are built from the same
// constant so that they can't drift apart.
constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

class SettingsWritesTest : public AttachedDaemonTest {
 protected:
  Context ctx() { return Context::Background(); }
  size_t count(std::string_view method, std::string_view path) {
    return daemon().RequestCount(method, path);
  }
};

// Leaves BaseURL and APIKey unset; a test that needs them fills them in on the returned copy.
config::Settings profile(std::string model) {
  config::Settings s;
  s.Extension = "openai";
  s.Protocol = "responses";
  s.Model = std::move(model);
  return s;
}

TEST_F(SettingsWritesTest, ProviderProfilesAreSavedSelectedRenamedAndDeleted) {
  // Each write below is conditional on the ETag of the state it changes, so the profiles are read
  // again after every step. Reusing an older read would make the next write stale.
  auto before = ProviderProfiles(ctx(), conn.get());
  ASSERT_TRUE(before.ok()) << before.error().Message();
  config::Settings work = profile("m-large");
  work.BaseURL = "https://api.example.test/v1";
  work.APIKey = "sk-work";
  // The provider writes return an Error that is true on failure, so ASSERT_FALSE means the write
  // succeeded.
  ASSERT_FALSE(SaveAndSelectProvider(ctx(), conn.get(), "work", before->ETag, work));
  auto saved = ProviderProfiles(ctx(), conn.get());
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Active, "work");
  // Checked before the lookups below, because operator[] on a map would insert an empty profile
  // for a missing name.
  ASSERT_EQ(saved->Providers.count("work"), 1u);
  EXPECT_EQ(saved->Providers["work"].BaseURL, "https://api.example.test/v1");
  EXPECT_TRUE(saved->Providers["work"].HasKey);
  // The key must not appear in the stored group's value; HasKey is how a reader learns that one is
  // set.
  EXPECT_EQ(daemon().Settings().Value("providers").find("sk-work"), std::string::npos);

  Error err = SaveProvider(ctx(), conn.get(), "home", saved->ETag, profile("m-small"));
  ASSERT_FALSE(err) << err.Message() << " / "
                    << (As<ProtocolError>(err) ? As<ProtocolError>(err)->Message() : "");
  auto two = ProviderProfiles(ctx(), conn.get());
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->Active, "work");  // saving another profile keeps the default
  // Renames the profile that is the current default, so the default has to follow to the new name
  // and not be left pointing at "work".
  ASSERT_FALSE(RenameProvider(ctx(), conn.get(), "work", "office", two->ETag));
  auto renamed = ProviderProfiles(ctx(), conn.get());
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->Active, "office");
  EXPECT_EQ(renamed->Providers.count("work"), 0u);

  // Deleting another profile than the default keeps the default; deleting the
  // default clears it.
  ASSERT_FALSE(DeleteProvider(ctx(), conn.get(), "home", *renamed));
  auto one = ProviderProfiles(ctx(), conn.get());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Active, "office");
  ASSERT_FALSE(DeleteProvider(ctx(), conn.get(), "office", *one));
  auto none = ProviderProfiles(ctx(), conn.get());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Active, "");
  EXPECT_TRUE(none->Providers.empty());
}

TEST_F(SettingsWritesTest, SharedPreferencesAreReadAndChangedAgainstTheirETag) {
  auto ui = GetUI(ctx(), conn.get());
  ASSERT_TRUE(ui.ok()) << ui.error().Message();
  EXPECT_EQ(ui->ETag, daemon().Settings().ETag("ui"));
  EXPECT_TRUE(ui->Thinking);
  EXPECT_EQ(ui->AssistantName, "");

  // Members that aren't named here stay unset, which is how the patch leaves Tools alone. The same
  // patch is sent a second time below, still with the first ETag.
  protocol::UIPreferencesPatch patch{.AssistantName = "Vel", .Thinking = false, .ETag = ui->ETag};
  auto changed = PatchUI(ctx(), conn.get(), patch);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_EQ(changed->AssistantName, "Vel");
  EXPECT_FALSE(changed->Thinking);
  EXPECT_TRUE(changed->Tools);  // not in the patch: unchanged
  EXPECT_EQ(changed->ETag, daemon().Settings().ETag("ui"));

  // The old ETag is stale now.
  auto stale = PatchUI(ctx(), conn.get(), patch);
  // The first PatchUI moved the group's ETag, so repeating the patch gets the daemon's 412, which
  // arrives as an APIError.
  ASSERT_FALSE(stale.ok());
  const auto* api = As<APIError>(stale.error());
  ASSERT_NE(api, nullptr) << stale.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
}

TEST_F(SettingsWritesTest, PatchUIRefusesSessionPreferencesBeforeSending) {
  // A current ETag goes into both patches, so the refusal can only come from Pinned or Archived.
  // The second patch also shows that one allowed member doesn't rescue it.
  const std::string etag = daemon().Settings().ETag("ui");
  for (const auto& patch :
       {protocol::UIPreferencesPatch{.Pinned = false, .ETag = etag},
        protocol::UIPreferencesPatch{.Thinking = true, .Archived = true, .ETag = etag}}) {
    auto got = PatchUI(ctx(), conn.get(), patch);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrSessionPreferences())) << got.error().Message();
  }
  // The reverse case: a permitted member with no ETag, which fails with a different error.
  auto noETag = PatchUI(ctx(), conn.get(), protocol::UIPreferencesPatch{.Tools = false});
  ASSERT_FALSE(noETag.ok());
  EXPECT_TRUE(Is(noETag.error(), ErrObservedETagRequired()));
  // Covers the three refused patches together: none of them reached the daemon.
  EXPECT_EQ(count("PATCH", "/settings/ui"), 0u);
}

// The dismissal reads the group, adds the notice to the list it read and
// writes the list against that read's ETag. A change made in between (412)
// is met by one fresh read and one more write; a second 412 is returned.
TEST_F(SettingsWritesTest, DismissNoticeMeetsAConcurrentChangeOnce) {
  struct Case {
    std::string_view name;
    int refusals;  // 412 replies before the daemon acts
    bool ok;
    // Expected GET and PATCH counts, with refused PATCH requests included. One refusal gives GET,
    // PATCH (412), GET, PATCH, so two of each.
    size_t reads, writes;
  };
  const Case cases[] = {
      {"no conflict", 0, true, 1, 1},
      {"one concurrent change", 1, true, 2, 2},
      {"two concurrent changes", 2, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the list back to "old" for each case. A successful case leaves "n1" in it, and the next
    // dismissal would then find nothing to write.
    ASSERT_FALSE(daemon().Settings().Set(
        "ui", R"({"dismissed_notices":["old"],"thinking":true,"tools":true})"));
    // The counts checked below must start from zero, without the requests of earlier cases.
    daemon().ClearRequests();
    // The rule answers as many PATCH requests as there are refusals. With 1, the second write
    // reaches the daemon; with 2, both writes are refused and the error is returned.
    if (c.refusals > 0) {
      Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"problem","method":"PATCH",)"
                          R"("path":"/settings/ui","status":412,"code":"precondition_failed",)"
                          R"("detail":"changed","count":{}}}]}})",
                          c.refusals));
    }
    auto got = DismissNotice(ctx(), conn.get(), "n1");
    Control(R"({"clear":true})");
    EXPECT_EQ(count("GET", "/settings/ui"), c.reads);
    EXPECT_EQ(count("PATCH", "/settings/ui"), c.writes);
    if (!c.ok) {
      ASSERT_FALSE(got.ok());
      const auto* api = As<APIError>(got.error());
      ASSERT_NE(api, nullptr) << got.error().Message();
      EXPECT_EQ(api->StatusCode, 412);
      // A failed result holds no preferences, so the checks on its value are skipped.
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The new notice goes after those already there, and "old" must survive: the write carries the
    // whole list, so a dropped entry would be lost.
    EXPECT_EQ(got->DismissedNotices, (std::vector<std::string>{"old", "n1"}));
    EXPECT_EQ(got->ETag, daemon().Settings().ETag("ui"));
  }

  // Already dismissed: read, nothing written.
  ASSERT_FALSE(daemon().Settings().Set(
      "ui", R"({"dismissed_notices":["old","n1"],"thinking":true,"tools":true})"));
  daemon().ClearRequests();
  auto again = DismissNotice(ctx(), conn.get(), "n1");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->DismissedNotices, (std::vector<std::string>{"old", "n1"}));
  EXPECT_EQ(count("PATCH", "/settings/ui"), 0u);
}

class VisitsTest : public SettingsWritesTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, since the seeding below needs a running daemon. A failed
    // ASSERT in SetUp makes GoogleTest skip the test body.
    SettingsWritesTest::SetUp();
    ASSERT_FALSE(daemon().sessions().Seed(std::string(kSession),
                                          R"({"kind":"new","workspace":"/work/project"})"));
  }
  // The last segment is a wildcard because the visit's ID is chosen inside RecordOpen and can't be
  // known when the rule is written.
  const std::string path = fmt::format("/sessions/{}/visits/*", kSession);
};

TEST_F(VisitsTest, EachOpeningIsCountedUnderAFreshVisit) {
  // Expects 1 and then 2 for the same session, so the second opening must not be taken for a
  // repeat of the first.
  for (int64_t want = 1; want <= 2; ++want) {
    auto got = RecordOpen(ctx(), conn.get(), kSession);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Opens, (std::map<std::string, int64_t>{{std::string(kSession), want}}));
  }
  EXPECT_EQ(daemon().visits().Opens(kSession), 2);

  // A 404 is a definite answer: nothing was counted. The error must therefore not be an
  // UncertainOutcomeError, unlike in the next test.
  auto unknown = RecordOpen(ctx(), conn.get(), "0190f5d2-0000-7000-8000-000000000000");
  ASSERT_FALSE(unknown.ok());
  const auto* api = As<APIError>(unknown.error());
  ASSERT_NE(api, nullptr) << unknown.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
  EXPECT_EQ(As<UncertainOutcomeError>(unknown.error()), nullptr);
}

// A visit is never sent again: a lost reply or one that names another visit
// leaves the count uncertain.
TEST_F(VisitsTest, ALostOrForeignReplyIsUncertainAndNotResent) {
  struct Case {
    std::string_view name;
    std::string rule;
    std::string_view field;  // of the ProtocolError; empty when none
  };
  // The rules are put together from raw strings around path and kSession. In the second one the
  // body is JSON inside a JSON string, so its quotes keep their backslashes. Its session is the
  // right one and only visit_id differs, which isolates the identity check.
  const Case cases[] = {
      {"reply lost", R"({"kind":"drop_after","method":"PUT","path":")" + path + R"(","count":1})",
       ""},
      {"another visit",
       R"({"kind":"body","method":"PUT","path":")" + path +
           R"(","status":201,"count":1,"body":"{\"opens\":1,\"session_id\":\")" +
           std::string(kSession) + R"(\",\"visit_id\":\"someone-else\"}"})",
       "visit identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon().ClearRequests();
    Control(R"({"clear":true,"rules":[)" + c.rule + "]}");
    auto got = RecordOpen(ctx(), conn.get(), kSession);
    ASSERT_FALSE(got.ok());
    const auto* uncertain = As<UncertainOutcomeError>(got.error());
    ASSERT_NE(uncertain, nullptr) << got.error().Message();
    EXPECT_EQ(uncertain->Operation, "record session visit");
    // Counts PUT requests on any path, because a second attempt under a new visit ID would have a
    // different path and slip past a count by path.
    size_t puts = 0;
    for (const auto& r : daemon().Requests()) puts += r.method == "PUT";
    EXPECT_EQ(puts, 1u);
    // The foreign reply yields both errors at once: As finds the ProtocolError that names the bad
    // field as well as the UncertainOutcomeError around the outcome. A lost reply has no field to
    // name.
    if (!c.field.empty()) {
      const auto* protocolErr = As<ProtocolError>(got.error());
      ASSERT_NE(protocolErr, nullptr);
      EXPECT_EQ(protocolErr->Field, c.field);
    }
  }
}

}  // namespace
}  // namespace veltra::daemon
