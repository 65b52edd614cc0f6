// The choice of a provider profile for a model text among configured
// profiles: a profile named in front settles it, the active profile wins a
// tie, and each refusal text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/detail/service.hpp"

namespace veltra::app::detail {
namespace {

// Turns both outcomes into one string, "profile | model" or "error: " and the message, so that a
// table can hold either in a single field.
std::string choose(const std::vector<providerModels>& profiles, std::string_view active,
                   std::string_view model) {
  auto chosen = chooseModel(profiles, active, model);
  return chosen.ok() ? chosen->first + " | " + chosen->second
                     : "error: " + chosen.error().Message();
}

TEST(ChooseModel, TiesActiveProfileAndProfilePrefixes) {
  // The two nested sets are there for a model name that itself contains slashes. In both of them
  // beta offers the full text alpha/m1/mini, which also reads as model m1/mini of the profile
  // alpha.
  const std::vector<providerModels> both = {{"alpha", {"m1", "a2"}}, {"beta", {"m1", "b2"}}};
  const std::vector<providerModels> nested = {{"alpha", {"m1"}}, {"beta", {"alpha/m1/mini"}}};
  const std::vector<providerModels> nestedOffered = {{"alpha", {"m1/mini"}},
                                                     {"beta", {"alpha/m1/mini"}}};
  struct Case {
    const char* name;
    // A reference, so the named sets are shared and not copied. The braces in "no profiles" create
    // an empty vector that lives as long as the array, because brace initialization of an
    // aggregate extends its lifetime.
    const std::vector<providerModels>& profiles;
    const char* active;
    const char* model;
    std::string want;
  };
  // A profile name before the first slash settles the choice alone: alpha/m1/mini fails when alpha
  // lacks m1/mini, although beta offers the full text, and goes to alpha even while beta is
  // active. Without such a prefix the active profile only breaks ties; it does not block b2, which
  // beta alone offers.
  const Case cases[] = {
      {"shared model goes to the active profile", both, "beta", "m1", "beta | m1"},
      {"shared model with neither active", both, "", "m1",
       "error: model m1 is offered by alpha, beta; choose one with provider/model"},
      {"shared model, an active profile that does not offer it", both, "gamma", "m1",
       "error: model m1 is offered by alpha, beta; choose one with provider/model"},
      {"one profile offers it", both, "", "b2", "beta | b2"},
      {"one profile offers it, another is active", both, "alpha", "b2", "beta | b2"},
      {"nobody offers it", both, "alpha", "zz",
       "error: no configured provider offers model zz; run veltra models to see the models you "
       "can use"},
      {"profile named in front", both, "beta", "alpha/m1", "alpha | m1"},
      {"profile named in front lacks it", both, "", "alpha/b2",
       "error: provider alpha does not offer model b2; run veltra models to see the models you "
       "can use"},
      {"the named profile alone is asked", nested, "", "alpha/m1/mini",
       "error: provider alpha does not offer model m1/mini; run veltra models to see the models "
       "you can use"},
      {"the rest after the first name is the model", nestedOffered, "beta", "alpha/m1/mini",
       "alpha | m1/mini"},
      {"no profiles",
       {},
       "",
       "m1",
       "error: no configured provider offers model m1; run veltra models to see the models you "
       "can use"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose(c.profiles, c.active, c.model), c.want) << c.name;
  }
}

// The names follow the configured order, not the alphabet: work comes before alpha. beta is left
// out because it offers only x.
TEST(ChooseModel, ThreeOfferingProfilesAreNamedInTheirOrder) {
  const std::vector<providerModels> profiles = {
      {"work", {"m"}}, {"alpha", {"m"}}, {"beta", {"x"}}, {"gamma", {"m"}}};
  EXPECT_EQ(choose(profiles, "", "m"),
            "error: model m is offered by work, alpha, gamma; choose one with provider/model");
}

}  // namespace
}  // namespace veltra::app::detail
