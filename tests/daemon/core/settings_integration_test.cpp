// Settings groups against the test daemon: the whole read with its ETags, and
// the one write path with If-Match, refused before sending without an ETag,
// refused by the daemon with a stale one, and uncertain when the reply cannot
// be trusted.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/settings.hpp"
#include "platform/json/writer.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_actions.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// The fixture sends through the attached connection and counts on the daemon's side, so a test can
// tell a change refused before sending from one the daemon refused.
class SettingsTest : public AttachedDaemonTest {
 protected:
  Result<Settings> read() { return GetSettings(Context::Background(), conn.get()); }

  // The patch carries Thinking alone, and the ETag goes through as given, even empty or stale, so
  // a test can provoke either refusal. The daemon's answer is decoded into change.
  Error patchUI(std::string_view etag, bool thinking, protocol::UISettingsChange& change) {
    protocol::UISettingsPatch patch;
    patch.Thinking = json::SetPatch(thinking);
    return patchSettingsGroup(Context::Background(), conn.get(), "ui", etag, patch, change);
  }

  // Counts the requests that arrived, refused ones too. Writes() on the daemon counts the changes
  // that took effect, so the two differ after a 412.
  size_t patches(std::string_view group) {
    return daemon().RequestCount("PATCH", fmt::format("/settings/{}", group));
  }
};

TEST_F(SettingsTest, ReadsEveryGroupWithTheETagItWasReadWith) {
  // Set returns an error, so false means the group was stored. The single profile has has_key true
  // and is the default one, which is what Active and the credential list below are read from.
  ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":"work","profiles":{
      "work":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
              "extension":"openai","has_key":true,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"none"}}})"));
  auto s = read();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // at() throws on a missing group, so a group the read left out fails the test instead of
  // comparing as an empty tag.
  for (std::string_view group :
       {"providers", "mcp", "extensions", "extension_settings", "capabilities", "models", "ui"}) {
    EXPECT_EQ(s->ETags.at(std::string(group)), daemon().Settings().ETag(group)) << group;
  }
  // Profiles and UI carry their group's tag beside the map, so a caller holding just that part has
  // what a later change needs.
  EXPECT_EQ(s->Profiles.ETag, daemon().Settings().ETag("providers"));
  EXPECT_EQ(s->Profiles.Active, "work");
  EXPECT_EQ(s->Credentials.Providers, std::vector<std::string>{"work"});
  EXPECT_EQ(s->UI.ETag, daemon().Settings().ETag("ui"));
}

TEST_F(SettingsTest, AGroupWithoutETagFailsTheReadWithABareFieldError) {
  ASSERT_FALSE(daemon().Settings().SetETag("models", ""));
  auto s = read();
  ASSERT_FALSE(s.ok());
  // Here the field error comes back without the ProtocolError that names an operation. The change
  // replies further down do get that wrapping.
  EXPECT_EQ(As<ProtocolError>(s.error()), nullptr) << s.error().Message();
  EXPECT_EQ(s.error().Message(), "settings group validator: required field is missing or invalid");
}

TEST_F(SettingsTest, AChangeIsSentWithTheObservedETagAndReturnsTheNewOne) {
  auto s = read();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  protocol::UISettingsChange change;
  Error err = patchUI(s->UI.ETag, false, change);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(change.Group, "ui");
  // A successful change moves the tag, so the one from the read is spent. The caller has to go on
  // with the tag in the reply, or read again.
  EXPECT_NE(change.Resource.ETag, s->UI.ETag);
  EXPECT_EQ(change.Resource.ETag, daemon().Settings().ETag("ui"));
  EXPECT_FALSE(change.Resource.Value.Thinking);
  EXPECT_EQ(daemon().Settings().Writes("ui"), 1);
  EXPECT_EQ(patches("ui"), 1u);

  // The new ETag is good for the next change.
  err = patchUI(change.Resource.ETag, true, change);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(change.Resource.Value.Thinking);
}

// Someone else changed the group after this client read it: the daemon
// refuses the change, the refusal is definite (not uncertain), it is not sent
// again, and the group keeps the other change.
TEST_F(SettingsTest, AStaleETagIsRefusedByTheDaemonWith412) {
  auto s = read();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // Both changes below use this one tag. The first is accepted and makes it stale for the second.
  const std::string observed = s->UI.ETag;
  protocol::UISettingsChange other;
  // Plays the other client: it sets Thinking to false, the opposite of what the refused change
  // asks for, so the final read shows whose value was kept.
  ASSERT_FALSE(patchUI(observed, false, other));

  protocol::UISettingsChange change;
  Error err = patchUI(observed, true, change);
  ASSERT_TRUE(err);
  const auto* api = As<APIError>(err);
  ASSERT_NE(api, nullptr) << err.Message();
  EXPECT_EQ(api->StatusCode, 412);
  EXPECT_EQ(As<UncertainOutcomeError>(err), nullptr) << err.Message();
  // One PATCH for the accepted change and one for the refused one. A repeat after the 412 would
  // make it three, while Writes stays at one either way.
  EXPECT_EQ(patches("ui"), 2u);
  EXPECT_EQ(daemon().Settings().Writes("ui"), 1);
  EXPECT_EQ(daemon().Settings().ETag("ui"), other.Resource.ETag);
  auto after = read();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->UI.Thinking);
}

TEST_F(SettingsTest, RefusesBeforeSendingWithoutETagOrOutsideTheSevenGroups) {
  struct Case {
    std::string_view group;
    std::string_view etag;
    std::string_view want;
  };
  // A current tag, so that in the last two cases the group name is the one thing wrong with the
  // call.
  const std::string etag = daemon().Settings().ETag("ui");
  const Case cases[] = {
      {"ui", "", "this change requires the resource's observed ETag; refresh it first"},
      {"themes", etag, "settings group: required field is missing or invalid"},
      {"settings", etag, "settings group: required field is missing or invalid"},
  };
  for (const Case& c : cases) {
    protocol::UISettingsPatch patch;
    patch.Tools = json::SetPatch(false);
    protocol::UISettingsChange change;
    Error err =
        patchSettingsGroup(Context::Background(), conn.get(), c.group, c.etag, patch, change);
    ASSERT_TRUE(err) << c.group;
    EXPECT_EQ(err.Message(), c.want);
  }
  protocol::UISettingsChange change;
  // The table compares texts; this checks that callers can also recognise the refusal as a
  // sentinel error, without parsing its message.
  EXPECT_TRUE(Is(patchUI("", false, change), ErrObservedETagRequired()));
  EXPECT_EQ(patches("ui"), 0u);
  EXPECT_EQ(patches("themes"), 0u);
}

// A reply the client cannot trust leaves the change possibly applied: an
// uncertain outcome of "edit <group> settings" naming the failed check.
TEST_F(SettingsTest, AChangeReplyThatFailsItsChecksIsUncertain) {
  struct Case {
    std::string_view name;
    std::string_view reply;
    std::string_view field;
  };
  // This member is well formed in each case, so the failure can come only from the resource part.
  const std::string application =
      R"("application":{"active_service_revision":null,"composition_changed":false,)"
      R"("desired_revision":"r","validation":"valid","warnings":[]})";
  const std::string value = R"("value":{"definitions":{}})";
  // Each reply text opens the resource object and stops after a comma. The shared value and the
  // closing braces are added in the loop.
  const Case cases[] = {
      {"url with a trailing slash",
       R"("group":"mcp","resource":{"etag":"\"m2\"","url":"/settings/mcp/",)", "settings resource"},
      {"another group", R"("group":"ui","resource":{"etag":"\"m2\"","url":"/settings/mcp",)",
       "settings resource"},
      {"no new ETag", R"("group":"mcp","resource":{"etag":"","url":"/settings/mcp",)",
       "settings resource"},
      {"a missing member", R"("group":"mcp","resource":{"url":"/settings/mcp",)", "resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The doubled braces are literal ones: the result is an opening brace, application, a comma,
    // the case's text, value, then two braces that close the resource and the body.
    const std::string body = fmt::format("{{{},{}{}}}}}", application, c.reply, value);
    std::string quoted;
    // The rule takes the reply body as a JSON string, so the whole body is quoted once more,
    // including the escaped quotes inside its ETag.
    json::AppendQuotedString(quoted, body);
    // "clear" drops the rule of the round before, and "count" limits this one to a single reply.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"PATCH",)"
                        R"("path":"/settings/mcp","status":200,"body":{},"count":1}}]}})",
                        quoted));
    protocol::MCPSettingsPatch patch;
    protocol::MCPSettingsChange change;
    // The tag is fetched anew each round and is not empty, so the client does send the request and
    // it is the reply that fails.
    Error err = patchSettingsGroup(Context::Background(), conn.get(), "mcp",
                                   daemon().Settings().ETag("mcp"), patch, change);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(),
              "edit mcp settings may have been accepted; check its result before "
              "trying again");
    // One error answers to both types: the uncertain outcome says how to treat the change, and the
    // ProtocolError inside it says which check failed.
    ASSERT_NE(As<UncertainOutcomeError>(err), nullptr);
    const auto* protocolErr = As<ProtocolError>(err);
    ASSERT_NE(protocolErr, nullptr);
    EXPECT_EQ(protocolErr->Operation, "edit mcp settings");
    // An absent etag already fails while decoding, so Field stays empty and the path "resource:
    // etag" stands in the message. An empty etag decodes well and fails the later comparison,
    // which names "settings resource".
    if (c.field == "resource") {
      EXPECT_EQ(protocolErr->Field, "") << protocolErr->Message();
      EXPECT_NE(protocolErr->Message().find("resource: etag"), std::string::npos)
          << protocolErr->Message();
    } else {
      EXPECT_EQ(protocolErr->Field, c.field);
    }
  }
}

// The reply can only be checked when it is decoded into a group's change
// record; any other record is refused after the fact.
TEST_F(SettingsTest, AReplyDecodedIntoAnotherRecordIsUncertain) {
  protocol::UISettingsPatch patch;
  patch.Tools = json::SetPatch(false);
  // The patch, group and tag are all good, so the daemon gets a change it can apply. Just the
  // record for the reply is of the wrong type, and by then the request is out, hence uncertain
  // rather than refused.
  protocol::Shutdown notAChange;
  Error err = patchSettingsGroup(Context::Background(), conn.get(), "ui",
                                 daemon().Settings().ETag("ui"), patch, notAChange);
  ASSERT_NE(As<UncertainOutcomeError>(err), nullptr) << err.Message();
  const auto* protocolErr = As<ProtocolError>(err);
  ASSERT_NE(protocolErr, nullptr);
  EXPECT_EQ(protocolErr->Field, "settings group");
}

}  // namespace
}  // namespace veltra::daemon
