// The two pure helpers of the model calls: token counts as users type them
// and model identifiers that may name their provider profile first.
#include "daemon/sessions/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veltra::daemon {
namespace {

// Every row goes through ParseTokenWindow once. A positive count is the value the text must parse
// to, and 0 marks a row that must fail. That marker cannot clash with a real result, because the
// inputs 0 and 0k are themselves refused.
TEST(ParseTokenWindowTest, AcceptsTheWrittenFormsAndRejectsTheRestWithOneMessage) {
  struct Case {
    std::string_view input;
    int64_t count;  // 0: rejected
  };
  // The upper bound is inclusive: 100m and 100000000 pass, 101m and 100000001 do not. A fraction
  // is accepted only when the suffix turns it into a whole count: 1.000001m is 1000001, while
  // 1.2345k would be 1234.5. The last long inputs guard against overflow, as 9223372036854775807
  // times 1000 does not fit in int64_t.
  const Case cases[] = {
      {"100k", 100000},
      {"250000", 250000},
      {"1m", 1000000},
      {"1.5m", 1500000},
      {"2.25k", 2250},
      {"1_000k", 1000000},
      {"1,000,000", 1000000},
      {"  128K\t", 128000},
      {"100m", 100000000},
      {"100000000", 100000000},
      {"+5k", 5000},
      {"1.000001m", 1000001},
      {"0", 0},
      {"0k", 0},
      {"-5k", 0},
      {"1.5", 0},
      {"1.2345k", 0},
      {"1.0000001m", 0},
      {".5k", 0},
      {"1.k", 0},
      {"-1.5k", 0},
      {"k", 0},
      {"", 0},
      {"101m", 0},
      {"100000001", 0},
      {"99999999999999999999", 0},
      {"9223372036854775807k", 0},
      {"1e6", 0},
      {"ten", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<int64_t> got = ParseTokenWindow(c.input);
    if (c.count > 0) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.count);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      // The message quotes the input untrimmed and unchanged, so for the empty input it ends right
      // after "not ".
      EXPECT_EQ(got.error().Message(),
                "expected a positive token count such as 100k, 250000, or 1m, not " +
                    std::string(c.input));
    }
  }
}

TEST(ResolveSessionModelTest, AProfilePrefixSelectsThatProfile) {
  config::Profiles profiles;
  profiles.Providers["work"] = {};
  profiles.Providers["home"] = {};
  profiles.Active = "work";
  struct Case {
    std::string_view typed;
    std::string_view profile;
    std::string_view model;
    std::string_view error;
  };
  // Only the first slash can split off a profile, so home/org/model-1 gives the model org/model-1.
  // An unknown prefix is no error: other is not in Providers, so the whole text stays the model
  // under the active profile.
  const Case cases[] = {
      {"home/gpt-5", "home", "gpt-5", ""},
      {"  home/org/model-1 ", "home", "org/model-1", ""},
      {"gpt-5", "work", "gpt-5", ""},
      {"other/gpt-5", "work", "other/gpt-5", ""},
      {"home/", "", "", "enter a model ID after home/"},
      {"   ", "", "", "enter a model ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = ResolveSessionModel(profiles, c.typed);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Profile, c.profile);
    EXPECT_EQ(r->Model, c.model);
  }

  // With an active profile that has no entry, a bare model has nothing to fall back on and fails.
  // A configured prefix still resolves, since it never needs Active.
  profiles.Active = "gone";
  auto r = ResolveSessionModel(profiles, "gpt-5");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "the session's provider is not configured; run /accounts");
  r = ResolveSessionModel(profiles, "home/gpt-5");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Profile, "home");
}

}  // namespace
}  // namespace veltra::daemon
