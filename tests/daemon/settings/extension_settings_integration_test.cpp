// Declared extension settings against the test daemon: the read with its
// ETag, a save guarded by that ETag (refused without one, refused by the
// daemon after a concurrent change), and a save that the daemon applied but
// whose reply the client cannot read, which must still hand over the new ETag.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/extension_settings.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

// One section with a boolean and an integer setting, nothing saved yet.
constexpr std::string_view kSections = R"({"sections":[{"name":"web","label":"Web",
  "description":"Web search","problem":null,"category":"web_search","fields":[
  {"key":"enabled","label":"Enabled","description":"","minimum":null,"maximum":null,
   "kind":"boolean","default":true,"value":null,"rows":null,"options":null,"options_from":null},
  {"key":"depth","label":"Depth","description":"","minimum":1,"maximum":5,
   "kind":"integer","default":2,"value":null,"rows":null,"options":null,"options_from":null}
]}]})";

class ExtensionSettingsTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().Settings().Set("extension_settings", kSections));
  }
  Result<ExtensionSettings> save(std::string_view etag, std::string_view key,
                                 std::string_view value) {
    return SaveExtensionSetting(Context::Background(), conn.get(), etag, "web", key, value);
  }
  size_t saves() { return daemon().RequestCount("PATCH", "/settings/extension_settings"); }
};

TEST_F(ExtensionSettingsTest, ReadsTheDescriptorsAndSavesOneValueWithTheNewETag) {
  auto read = GetExtensionSettings(Context::Background(), conn.get());
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->ETag, daemon().Settings().ETag("extension_settings"));
  ASSERT_EQ(read->Sections.size(), 1u);
  ASSERT_EQ(read->Sections[0].Fields.size(), 2u);
  EXPECT_EQ(read->Sections[0].Fields[1].Default.Number, 2);
  EXPECT_FALSE(read->Sections[0].Fields[1].Saved.Set());

  auto saved = save(read->ETag, "depth", "4");
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Sections[0].Fields[1].Saved.Number, 4);
  EXPECT_EQ(saved->ETag, daemon().Settings().ETag("extension_settings"));
  EXPECT_NE(saved->ETag, read->ETag);

  // The new ETag serves the next save; null removes the saved value.
  auto cleared = save(saved->ETag, "depth", "null");
  ASSERT_TRUE(cleared.ok()) << cleared.error().Message();
  EXPECT_FALSE(cleared->Sections[0].Fields[1].Saved.Set());
}

// Another client saved after this one read: the daemon refuses the save,
// definitely, and keeps the other value.
TEST_F(ExtensionSettingsTest, ASaveThatMeetsAConcurrentChangeIsRefusedWith412) {
  auto read = GetExtensionSettings(Context::Background(), conn.get());
  ASSERT_TRUE(read.ok()) << read.error().Message();
  ASSERT_TRUE(save(read->ETag, "enabled", "false").ok());

  auto late = save(read->ETag, "enabled", "true");
  ASSERT_FALSE(late.ok());
  const auto* api = As<APIError>(late.error());
  ASSERT_NE(api, nullptr) << late.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
  EXPECT_EQ(As<UncertainOutcomeError>(late.error()), nullptr);
  EXPECT_EQ(saves(), 2u);
  EXPECT_NE(daemon().Settings().Value("extension_settings").find(R"("value":false)"),
            std::string::npos);

  auto noETag = save("", "enabled", "true");
  ASSERT_FALSE(noETag.ok());
  EXPECT_TRUE(Is(noETag.error(), ErrObservedETagRequired()));
  EXPECT_EQ(saves(), 2u);
}

// The daemon stores 3.5 in the integer setting and says so; the client cannot
// read its own reply. The error must say the value was saved and carry the
// new ETag, so that the next save is not refused as stale.
TEST_F(ExtensionSettingsTest, AnAppliedSaveWhoseReplyDoesNotConvertKeepsTheNewETag) {
  auto read = GetExtensionSettings(Context::Background(), conn.get());
  ASSERT_TRUE(read.ok()) << read.error().Message();
  auto saved = save(read->ETag, "depth", "3.5");
  ASSERT_FALSE(saved.ok());
  const auto* applied = As<ExtensionSettingSavedError>(saved.error());
  ASSERT_NE(applied, nullptr) << saved.error().Message();
  EXPECT_EQ(applied->ETag, daemon().Settings().ETag("extension_settings"));
  EXPECT_TRUE(saved.error().Message().starts_with("the setting was saved, but"))
      << saved.error().Message();
  EXPECT_NE(saved.error().Message().find("depth value: "), std::string::npos);
  EXPECT_EQ(As<UncertainOutcomeError>(saved.error()), nullptr);

  auto next = save(applied->ETag, "depth", "3");
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->Sections[0].Fields[1].Saved.Number, 3);
}

TEST_F(ExtensionSettingsTest, AReadWithoutETagOrWithABadDescriptorIsAnInvalidResponse) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool dropETag;
    std::string_view field;
    std::string_view cause;
  };
  const std::string badKind = fmt::format(
      R"({{"sections":[{{"name":"s","label":"","description":"","problem":null,)"
      R"("category":"tools","fields":[{{"key":"k","label":"","description":"","minimum":null,)"
      R"("maximum":null,"kind":"slider","default":null,"value":null,"rows":null,)"
      R"("options":null,"options_from":null}}]}}]}})");
  const Case cases[] = {
      {"no ETag", kSections, true, "settings group validator", ""},
      {"unknown kind", badKind, false, "", "k: kind: required field is missing or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(daemon().Settings().Set("extension_settings", c.value));
    if (c.dropETag) {
      ASSERT_FALSE(daemon().Settings().SetETag("extension_settings", ""));
    }
    auto read = GetExtensionSettings(Context::Background(), conn.get());
    ASSERT_FALSE(read.ok());
    const auto* protocolErr = As<ProtocolError>(read.error());
    ASSERT_NE(protocolErr, nullptr) << read.error().Message();
    EXPECT_EQ(protocolErr->Code, CodeInvalidResponse);
    EXPECT_EQ(protocolErr->Operation, "read extension settings");
    EXPECT_EQ(protocolErr->Field, c.field);
    if (!c.cause.empty()) {
      EXPECT_EQ(protocolErr->Cause.Message(), c.cause);
    }
  }
}

}  // namespace
}  // namespace veltra::daemon
