// The accounts view and the setups against the test daemon: the first-run
// list of a daemon with one sign-in method and nothing set up, a service
// signed in from it inside the list, a key setup that stores its key once
// even when the profile's save fails and is tried again, the key step that
// stores one account per sign-in, and a rotation order saved as one patch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/testdaemon_fixture.hpp"
#include "testdaemon/accounts.hpp"
#include "testdaemon/faults.hpp"
#include "testdaemon/settings.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

#include "login_daemon_fixture.inc"

class SetupsDaemonTest : public LoginDaemonFixture {
 protected:
  // The providers patch fails once, as a daemon that refuses it would.
  void refuseProvidersOnce() {
    testdaemon::FaultRule refuse;
    refuse.kind = testdaemon::FaultKind::kProblem;
    refuse.method = "PATCH";
    refuse.path = "/settings/providers";
    refuse.status = 422;
    refuse.code = "invalid_request";
    refuse.detail = "providers refused";
    refuse.count = 1;
    daemon().AddFault(refuse);
  }
  void type(std::string_view text) {
    recordOf(m).TextInput.SetValue(text);
    pump(m.Update(enter()));
  }
};

std::vector<std::string> ids(const std::vector<loginItem>& items) {
  std::vector<std::string> out;
  for (const loginItem& i : items) out.push_back(i.ID);
  return out;
}

TEST_F(SetupsDaemonTest, FirstRunListSignsInToAServiceInsideTheList) {
  ASSERT_TRUE(recordOf(m).accountsEmpty());
  EXPECT_THAT(ids(recordOf(m).firstRunRows()), ElementsAre("more:openai", "keys"));
  // Its footer: the first-run hints.
  std::vector<std::string> hints;
  (void)recordOf(m).footer(
      [&](int, const std::vector<chrome::Hint>& h, std::string_view, bool) {
        for (const chrome::Hint& x : h) hints.push_back(x.Key + " " + x.Does);
        return std::string();
      },
      100);
  EXPECT_THAT(hints, ElementsAre("up down select", "enter choose", "esc later"));

  daemon().ClearRequests();
  pump(m.Update(enter()));
  ASSERT_EQ(recordOf(m).Step, LoginStep::SignInRunning) << recordOf(m).Error;
  ASSERT_TRUE(recordOf(m).inline_);
  const std::string id = recordOf(m).LoginID;
  ASSERT_FALSE(id.empty());
  // One create, under the page's own identifier; the browser opened once.
  EXPECT_EQ(count("PUT", "/auth/logins/"), 1u);
  EXPECT_EQ(count("PUT", "/auth/logins/" + id), 1u);
  EXPECT_EQ(opened.size(), 1u);

  ASSERT_FALSE(daemon().accounts().Complete(id));
  ASSERT_NO_FATAL_FAILURE(firePoll());
  ASSERT_FALSE(recordOf(m).Accounts.empty());
  EXPECT_EQ(recordOf(m).Status, "Signed in to " + recordOf(m).serviceName("openai").first + " as " +
                                    recordOf(m).Accounts.back().Label + ".");
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_FALSE(recordOf(m).accountsEmpty());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(count("PUT", "/auth/logins/"), 1u);
}

TEST_F(SetupsDaemonTest, AKeySetupStoresItsKeyOnceThroughAFailedSave) {
  pump(m.Update(PickerSelectMsg{"keys"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::KeyProviders);
  pump(m.Update(PickerSelectMsg{"add-mistral"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::ProviderName);
  type("");  // the row's default name
  ASSERT_EQ(recordOf(m).Name, "mistral");
  ASSERT_EQ(recordOf(m).Step, LoginStep::BaseURL);
  type("");  // the row's endpoint
  // No key account serves the endpoint yet: the key is asked for at once.
  ASSERT_EQ(recordOf(m).Step, LoginStep::APIKey) << recordOf(m).Error;
  daemon().ClearRequests();
  type("sk-abc");
  EXPECT_EQ(daemon().accounts().AccountCount(), 1u);
  EXPECT_EQ(count("PUT", "/auth/keys/"), 1u);
  EXPECT_TRUE(recordOf(m).Draft.APIKey.empty());
  ASSERT_TRUE(recordOf(m).Draft.AccountID.has_value());
  // Mistral has one protocol: straight to its models.
  ASSERT_TRUE(recordOf(m).Step == LoginStep::Model)
      << static_cast<int>(recordOf(m).Step) << " " << recordOf(m).Error;
  pump(m.Update(PickerSelectMsg{"manual"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::ManualModel);

  refuseProvidersOnce();
  type("mistral-large");
  EXPECT_THAT(recordOf(m).Error, HasSubstr("providers refused"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::ManualModel);
  type("mistral-large");
  EXPECT_EQ(recordOf(m).Error, "");
  EXPECT_EQ(daemon().accounts().AccountCount(), 1u);
  EXPECT_EQ(count("PUT", "/auth/keys/"), 1u) << "the retry patches only";
  EXPECT_THAT(daemon().Settings().Value("providers"), HasSubstr("mistral-large"));
  EXPECT_THAT(daemon().Settings().Value("providers"), ::testing::Not(HasSubstr("sk-abc")));
}

// A refused key's text leaves with the refusal: the valid key that follows
// opens the model list without it.
TEST_F(SetupsDaemonTest, AValidKeyAfterARefusedOneOpensTheNextStepWithoutTheRefusal) {
  pump(m.Update(PickerSelectMsg{"keys"}));
  pump(m.Update(PickerSelectMsg{"add-mistral"}));
  type("");  // the row's default name
  type("");  // the row's endpoint
  ASSERT_EQ(recordOf(m).Step, LoginStep::APIKey) << recordOf(m).Error;
  type("sk abc");
  EXPECT_EQ(recordOf(m).Error, "Enter an API key without spaces or control characters.");
  EXPECT_EQ(recordOf(m).Step, LoginStep::APIKey);
  type("sk-abc");
  EXPECT_EQ(recordOf(m).Step, LoginStep::Model);
  EXPECT_EQ(recordOf(m).Error, "");
}

// Back from the protocol list at the key step of the same sign-in, the key
// already stored is that account again, and another key replaces its key:
// one account, never a second with the same label.
TEST_F(SetupsDaemonTest, TheKeyStepOfOneSignInStoresOneAccount) {
  pump(m.Update(PickerSelectMsg{"keys"}));
  pump(m.Update(PickerSelectMsg{"add-openai"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::ProviderName);
  type("work");
  type("");  // the row's endpoint
  ASSERT_EQ(recordOf(m).Step, LoginStep::APIKey) << recordOf(m).Error;
  daemon().ClearRequests();
  type("sk-one");
  ASSERT_EQ(recordOf(m).Step, LoginStep::Protocol) << recordOf(m).Error;
  ASSERT_EQ(daemon().accounts().AccountCount(), 1u);
  ASSERT_TRUE(recordOf(m).Draft.AccountID.has_value());
  const std::string id = *recordOf(m).Draft.AccountID;

  pump(m.Update(key("esc")));
  ASSERT_EQ(recordOf(m).Step, LoginStep::APIKey);
  type("sk-one");
  EXPECT_EQ(recordOf(m).Step, LoginStep::Protocol);
  EXPECT_EQ(count("PUT", "/auth/keys/"), 1u) << "the same key is the account already stored";
  EXPECT_EQ(recordOf(m).Draft.AccountID, id);

  pump(m.Update(key("esc")));
  type("sk-two");
  EXPECT_EQ(recordOf(m).Step, LoginStep::Protocol) << recordOf(m).Error;
  EXPECT_EQ(count("PUT", "/auth/keys/"), 2u);
  EXPECT_EQ(count("PUT", "/auth/keys/" + id), 2u);
  EXPECT_EQ(daemon().accounts().AccountCount(), 1u);
  EXPECT_EQ(daemon().accounts().AccountKey(id), "sk-two");
  EXPECT_EQ(recordOf(m).Draft.AccountID, id);
  EXPECT_EQ(std::count_if(recordOf(m).Accounts.begin(), recordOf(m).Accounts.end(),
                          [&](const daemon::Account& a) { return a.ID == id; }),
            1);

  // A new sign-in stores a new account.
  pump(m.Update(key("esc")));
  pump(m.Update(key("esc")));
  pump(m.Update(PickerSelectMsg{"keys"}));
  pump(m.Update(PickerSelectMsg{"add-openai"}));
  type("home");
  type("");
  // The stored account serves the endpoint: "another key" asks for one.
  if (recordOf(m).Step == LoginStep::Credentials) pump(m.Update(PickerSelectMsg{"signin"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::APIKey)
      << static_cast<int>(recordOf(m).Step) << " " << recordOf(m).Error;
  type("sk-one");
  EXPECT_EQ(daemon().accounts().AccountCount(), 2u);
  EXPECT_EQ(count("PUT", "/auth/keys/"), 3u);
}

// A profile that still holds its key is saved by storing the key as an
// account first; when the patch after it fails, the draft keeps the account
// instead of the key, so that trying again stores no second account.
TEST_F(SetupsDaemonTest, ARetryAfterAFailedPatchDoesNotStoreTheKeyAgain) {
  recordOf(m).Name = "work";
  recordOf(m).Draft = signInDraft("mistral");
  recordOf(m).Draft.APIKey = "sk-abc";
  recordOf(m).Draft.Model = "mistral-large";
  recordOf(m).Step = LoginStep::ManualModel;
  refuseProvidersOnce();
  daemon().ClearRequests();
  type("mistral-large");
  EXPECT_THAT(recordOf(m).Error, HasSubstr("providers refused"));
  EXPECT_EQ(daemon().accounts().AccountCount(), 1u);
  EXPECT_TRUE(recordOf(m).Draft.APIKey.empty()) << "the key is with the account now";
  ASSERT_TRUE(recordOf(m).Draft.AccountID.has_value());
  const std::string account = *recordOf(m).Draft.AccountID;
  EXPECT_EQ(daemon().accounts().AccountKey(account), "sk-abc");

  type("mistral-large");
  EXPECT_EQ(recordOf(m).Error, "");
  EXPECT_EQ(daemon().accounts().AccountCount(), 1u);
  EXPECT_EQ(count("PUT", "/auth/keys/"), 1u);
  EXPECT_THAT(daemon().Settings().Value("providers"), HasSubstr(account));
}

TEST_F(SetupsDaemonTest, ARotationOrderIsSavedAsOnePatch) {
  ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":"team","profiles":{
      "team":{"account_id":null,"account_ids":["a1","a2"],"effort":null,"endpoint":null,
              "extension":"openai","has_key":false,"image_edge":null,"location":null,
              "model":"m","project":null,"protocol":"responses","rotation":"failover"}}})"));
  daemon().accounts().AddAccount("a1", "openai", "first");
  daemon().accounts().AddAccount("a2", "openai", "second");
  pump(m.Init());
  recordOf(m).focus = "acct:a1";
  recordOf(m).buildChoosePicker();
  ASSERT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "acct:a1");
  daemon().ClearRequests();
  pump(m.Update(key("alt+down")));
  EXPECT_EQ(daemon().RequestCount("PATCH", "/settings/providers"), 1u);
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_EQ(recordOf(m).Error, "");
  EXPECT_THAT(recordOf(m).Status, HasSubstr("one at a time"));
  EXPECT_THAT(recordOf(m).Profiles.Providers["team"].AccountIDs, ElementsAre("a2", "a1"));
  EXPECT_THAT(daemon().Settings().Value("providers"), HasSubstr(R"(["a2","a1"])"));
}

}  // namespace
}  // namespace veltra::accounts
