// The rotation order and mode of a service, the profiles that follow it and
// the patch that rewrites them: pure functions over provider profiles.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/detail/rotation.hpp"
#include "daemon/settings/rotation.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {
namespace {

using IDs = std::vector<std::string>;

// Checks the rotation functions on profiles built in memory, with no daemon involved.
// ServiceRotation picks a lead profile for a service and derives the order and mode from it and
// the given accounts; RotationTargets names the profiles a change applies to, and RotationPatch
// writes the new order and mode for such profiles. The helper here builds a profile with just the
// fields these functions are tested on, where an empty order or rotation means that the profile
// has none of its own.
config::Settings profile(std::string extension, IDs order = {}, std::string rotation = "") {
  config::Settings s;
  s.Extension = std::move(extension);
  s.AccountIDs = std::move(order);
  s.Rotation = std::move(rotation);
  return s;
}

TEST(ServiceRotationTest, OrderAndModeFollowTheLeadProfile) {
  struct Case {
    std::string_view name;
    // The last string names the active profile. It leads if it belongs to the service; otherwise
    // the lead is looked for among the other profiles.
    config::Profiles profiles;
    IDs given;
    // The lead's accounts come first, but only those also given, then the remaining given ones
    // without repeats. A lead order of {"b","a"} and given {"a","b","c"} make {"b","a","c"}.
    IDs order;
    // A lead's own rotation wins. Without one the mode is "first" if the lead has no order and at
    // least two distinct accounts are given, else "failover".
    std::string_view mode;
  };
  const Case cases[] = {
      {"no profile of the service",
       {"", {{"x", profile("acme", {"a"})}}, ""},
       {"b", "a", "b"},
       {"b", "a"},
       "failover"},
      {"lead order first, then the rest as given",
       {"", {{"p", profile("openai", {"x", "y"})}}, "p"},
       {"y", "z"},
       {"y", "z"},
       "failover"},
      {"lead's own mode",
       {"", {{"p", profile("openai", {"b", "a"}, "first")}}, "p"},
       {"a", "b", "c"},
       {"b", "a", "c"},
       "first"},
      {"a lead without an order rotates two accounts first",
       {"", {{"p", profile("openai")}}, ""},
       {"a", "b"},
       {"a", "b"},
       "first"},
      {"a lead without an order and one account",
       {"", {{"p", profile("openai")}}, ""},
       {"a"},
       {"a"},
       "failover"},
      {"repeats appear once",
       {"", {{"p", profile("openai")}}, ""},
       {"a", "a", "b", "a"},
       {"a", "b"},
       "first"},
      {"one account given twice has nothing to rotate to",
       {"", {{"p", profile("openai")}}, ""},
       {"a", "a"},
       {"a"},
       "failover"},
      // The active profile is of another service: the sorted walk decides,
      // and a profile with an order wins over the first by name.
      {"active profile of another service",
       {"",
        {{"act", profile("acme", {"q"}, "first")},
         {"b1", profile("openai")},
         {"b2", profile("openai", {"z", "y"}, "round")}},
        "act"},
       {"y", "z"},
       {"z", "y"},
       "round"},
      {"an empty extension is openai",
       {"", {{"p", profile("", {"b"})}}, "p"},
       {"a", "b"},
       {"b", "a"},
       "failover"},
      {"the active profile leads even without an order",
       {"", {{"a", profile("openai", {"x", "y"})}, {"z", profile("openai")}}, "z"},
       {"x", "y"},
       {"x", "y"},
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRotationOrder got = ServiceRotation("openai", c.profiles, c.given);
    EXPECT_EQ(got.Order, c.order);
    EXPECT_EQ(got.Mode, c.mode);
  }
}

TEST(RotationTargetsTest, PinnedAndKeyedProfilesAreLeftAlone) {
  config::Profiles profiles;
  // Inserted as "c" before "a", yet the targets are expected in name order; "a" has an empty
  // extension and still counts as "openai".
  profiles.Providers["c"] = profile("openai");
  profiles.Providers["a"] = profile("");
  profiles.Providers["pinned"] = profile("openai");
  profiles.Providers["pinned"].AccountID = "acct";
  profiles.Providers["keyed"] = profile("openai");
  profiles.Providers["keyed"].HasKey = true;
  profiles.Providers["other"] = profile("acme");
  EXPECT_EQ(RotationTargets("openai", profiles), (IDs{"a", "c"}));
  EXPECT_EQ(RotationTargets("acme", profiles), (IDs{"other"}));
  EXPECT_TRUE(RotationTargets("none", profiles).empty());
}

TEST(RotationPatchTest, WritesOrderModeAndRemovesThePin) {
  config::Profiles profiles;
  profiles.Providers["a"] = profile("openai");
  profiles.Providers["b"] = profile("openai");
  // The keyed profile has the right extension but must not appear in the body below.
  profiles.Providers["k"] = profile("openai");
  profiles.Providers["k"].HasKey = true;
  auto patch = RotationPatch("openai", profiles, "round", {"x", "y"});
  ASSERT_TRUE(patch.has_value());
  auto body = protocol::EncodePatch(*patch);
  ASSERT_TRUE(body.ok()) << body.error().Message();
  // The null for account_id is written out because in a merge-patch it removes a pin, while a
  // missing member would leave one in place.
  EXPECT_EQ(*body,
            R"({"profiles":{"a":{"account_id":null,"account_ids":["x","y"],"rotation":"round"},)"
            R"("b":{"account_id":null,"account_ids":["x","y"],"rotation":"round"}}})");
  // Without a target the result is an absent patch, not one with an empty profiles object, so a
  // caller can see that nothing needs sending.
  EXPECT_FALSE(RotationPatch("acme", profiles, "round", {"x"}).has_value());
}

}  // namespace
}  // namespace veltra::daemon
