// Saving a service's rotation against the test daemon: one conditional change
// of the providers group for the profiles that follow it, and nothing at all
// when none does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/rotation.hpp"
#include "platform/json/reader.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Runs SaveServiceRotation over a live connection to the test daemon and judges it by the returned
// RotationSave, the stored providers group and the number of PATCH requests the daemon counted.
// SetUp seeds the group with one pinned, one keyed and one following profile and reads it back, so
// a test begins with profiles that carry the group's current ETag. A save is conditional on that
// ETag, so a second save from the same snapshot is stale.
class RotationSaveTest : public AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":null,"profiles":{
      "free":{"account_id":"old","account_ids":null,"effort":null,"endpoint":null,
              "extension":"","has_key":false,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"none"},
      "keyed":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
              "extension":"openai","has_key":true,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"none"},
      "team":{"account_id":null,"account_ids":["a"],"effort":null,"endpoint":null,
              "extension":"openai","has_key":false,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"failover"}}})"));
    // Read after the seeding, because the save depends on the ETag that comes with this read.
    auto s = GetSettings(Context::Background(), conn.get());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    profiles = s->Profiles;
  }
  size_t patches() { return daemon().RequestCount("PATCH", "/settings/providers"); }

  config::Profiles profiles;
};

TEST_F(RotationSaveTest, WritesTheFollowersAndLeavesPinnedAndKeyedProfiles) {
  RotationSave saved = SaveServiceRotation(Context::Background(), conn.get(), "openai", {"b", "a"},
                                           profiles, "first");
  ASSERT_TRUE(saved.Saved);
  ASSERT_FALSE(saved.Err) << saved.Err.Message();
  EXPECT_EQ(patches(), 1u);
  const std::string value = daemon().Settings().Value("providers");
  auto doc = json::Parse(value);
  ASSERT_TRUE(doc.ok());
  const json::Value all = *doc->Root().Find("profiles");
  // The given order replaces the stored one whole: ["a"] becomes ["b","a"], and the mode goes from
  // "failover" to "first".
  EXPECT_EQ(all.Find("team")->Find("account_ids")->Raw(), R"(["b","a"])");
  EXPECT_EQ(all.Find("team")->Find("rotation")->Raw(), R"("first")");
  EXPECT_EQ(all.Find("team")->Find("account_id")->Raw(), "null");
  // A pinned profile (of "openai" through its empty extension) and one with
  // its own key keep their settings.
  EXPECT_EQ(all.Find("free")->Find("account_id")->Raw(), R"("old")");
  EXPECT_EQ(all.Find("keyed")->Find("account_ids")->Raw(), "null");
}

TEST_F(RotationSaveTest, NothingIsSentWhenNoProfileFollows) {
  RotationSave saved =
      SaveServiceRotation(Context::Background(), conn.get(), "acme", {"a"}, profiles, "first");
  // Saved false together with an empty Err means there was nothing to change, which a caller can
  // tell apart from a failed save.
  EXPECT_FALSE(saved.Saved);
  EXPECT_FALSE(saved.Err);
  EXPECT_EQ(patches(), 0u);
}

TEST_F(RotationSaveTest, TheGroupETagDecides) {
  // A copy loses its ETag, so the fixture's own snapshot stays usable for the two saves further
  // down.
  config::Profiles noETag = profiles;
  noETag.ETag.clear();
  RotationSave saved =
      SaveServiceRotation(Context::Background(), conn.get(), "openai", {"a"}, noETag, "failover");
  EXPECT_TRUE(saved.Saved);  // a patch was built
  EXPECT_TRUE(Is(saved.Err, ErrObservedETagRequired())) << saved.Err.Message();
  EXPECT_EQ(patches(), 0u);

  // This save succeeds and moves the group's ETag on, while profiles still holds the old one; the
  // identical call after it is therefore stale.
  ASSERT_FALSE(
      SaveServiceRotation(Context::Background(), conn.get(), "openai", {"a"}, profiles, "failover")
          .Err);
  saved =
      SaveServiceRotation(Context::Background(), conn.get(), "openai", {"a"}, profiles, "failover");
  // Here the daemon itself refuses, hence an APIError with a status, unlike the missing ETag
  // above, which failed without a request.
  const auto* api = As<APIError>(saved.Err);
  ASSERT_NE(api, nullptr) << saved.Err.Message();
  EXPECT_EQ(api->StatusCode, 412);
}

}  // namespace
}  // namespace veltra::daemon
