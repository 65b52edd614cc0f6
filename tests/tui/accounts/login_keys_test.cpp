// The login page's keys outside the accounts view, without a daemon: which
// step a leaving key goes back from and which it closes the page from (the
// name, rename, credential, rotation and key-provider steps and the
// first-run list), ctrl+d in the accounts list, and the edit, rename and
// removal keys of the advanced list on each kind of row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/accounts_builders.hpp"
#include "support/page_driver.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using testsupport::account;

// A page of no connection that knows a claude sign-in with one account
// ("work"), a key account from the daemon's environment, and two profiles:
// "home" on the claude account (its credential can be changed here) and
// "keyed", whose provider the page knows no way to sign in to.
LoginModel page() {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(100, 30);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  daemon::SignIn claude;
  claude.Provider = "claude";
  claude.Label = "Claude";
  claude.Kind = "oauth";
  claude.Flows = {"browser"};
  msg.Listed.Logins = {claude};
  msg.Listed.Accounts = {account("a1", "claude", "work"),
                         account("e1", "openai", "from env", "key", "env")};
  config::Profiles profiles;
  profiles.ETag = "p1";
  config::Settings home;
  home.Extension = "claude";
  home.AccountID = "a1";
  config::Settings keyed;
  keyed.Extension = "mystery";
  keyed.HasKey = true;
  profiles.Providers = {{"home", home}, {"keyed", keyed}};
  profiles.Active = "home";
  msg.Profiles = profiles;
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  return m;
}

bool left(const std::vector<terminalui::Msg>& sent) {
  return std::any_of(sent.begin(), sent.end(),
                     [](const terminalui::Msg& m) { return m.Is<LoginCancelMsg>(); });
}

TEST(LoginExitKeysTest, EachStepGoesBackOrClosesAsItsKeySays) {
  using Setup = std::function<void(LoginModel&)>;
  const Setup naming = [](LoginModel& m) { (void)recordOf(m).askProfileName("claude"); };
  const Setup renaming = [](LoginModel& m) { (void)recordOf(m).askRename("home"); };
  const Setup credentials = [](LoginModel& m) { (void)recordOf(m).editCredential("home"); };
  const Setup rotation = [](LoginModel& m) {
    recordOf(m).Name = "home";
    recordOf(m).Provider = "claude";
    recordOf(m).Draft.Extension = "claude";
    recordOf(m).Draft.AccountIDs = {"a1", "a2"};
    (void)recordOf(m).addedCredential(account("a3", "claude", "third"));
  };
  const Setup keyProviders = [](LoginModel& m) { (void)recordOf(m).chooseKeyProvider(); };
  struct Case {
    const char* name;
    Setup setup;
    LoginStep entered;
    const char* key;
    bool closes;
    LoginStep after;  // when the page stays
  };
  const std::vector<Case> cases = {
      {"name, esc", naming, LoginStep::ProfileName, "esc", false, LoginStep::Choose},
      {"name, ctrl+c", naming, LoginStep::ProfileName, "ctrl+c", true, {}},
      {"name, ctrl+d", naming, LoginStep::ProfileName, "ctrl+d", true, {}},
      {"rename, esc", renaming, LoginStep::Rename, "esc", false, LoginStep::Choose},
      {"rename, ctrl+d", renaming, LoginStep::Rename, "ctrl+d", true, {}},
      {"credentials, esc", credentials, LoginStep::Credentials, "esc", false, LoginStep::Choose},
      {"credentials, ctrl+d", credentials, LoginStep::Credentials, "ctrl+d", true, {}},
      // The rotation question takes every key: ctrl+d is no way out, and
      // esc or ctrl+c answer no, so the setup goes on to its model.
      {"rotation, ctrl+d", rotation, LoginStep::RotationQuestion, "ctrl+d", false,
       LoginStep::RotationQuestion},
      {"rotation, ctrl+c", rotation, LoginStep::RotationQuestion, "ctrl+c", false,
       LoginStep::SignedInModel},
      {"rotation, esc", rotation, LoginStep::RotationQuestion, "esc", false,
       LoginStep::SignedInModel},
      {"key providers, esc", keyProviders, LoginStep::KeyProviders, "esc", false,
       LoginStep::Choose},
      {"key providers, ctrl+d", keyProviders, LoginStep::KeyProviders, "ctrl+d", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginModel m = page();
    c.setup(m);
    ASSERT_EQ(recordOf(m).Step, c.entered) << recordOf(m).Error;
    recordOf(m).Error = "an earlier error";
    auto d = testsupport::PageDriver::Of(m, 100, 30);
    d.With(testsupport::Commands::Deliver).Key(c.key);
    const std::vector<terminalui::Msg> sent = d.TakeMessages();
    EXPECT_EQ(left(sent), c.closes);
    if (c.closes) {
      EXPECT_TRUE(recordOf(m).closed);
      continue;
    }
    EXPECT_FALSE(recordOf(m).closed);
    EXPECT_EQ(recordOf(m).Step, c.after);
    // Leaving a text step drops its error; the lists keep theirs.
    if (c.entered == LoginStep::ProfileName || c.entered == LoginStep::Rename) {
      EXPECT_EQ(recordOf(m).Error, "");
    }
  }
}

TEST(LoginExitKeysTest, RotationAnswerNoKeepsTheRotationAndCtrlDEditsNothing) {
  LoginModel m = page();
  recordOf(m).Name = "home";
  recordOf(m).Provider = "claude";
  recordOf(m).Draft.Extension = "claude";
  recordOf(m).Draft.AccountIDs = {"a1", "a2"};
  (void)recordOf(m).addedCredential(account("a3", "claude", "third"));
  auto d = testsupport::PageDriver::Of(m, 100, 30);
  d.With(testsupport::Commands::Capture).Key("ctrl+d").Key("down");
  ASSERT_EQ(recordOf(m).Step, LoginStep::RotationQuestion);
  ASSERT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "yes")
      << "ctrl+d left the list where it was";
  d.Key("ctrl+c");  // no, whatever is highlighted
  EXPECT_THAT(recordOf(m).Draft.AccountIDs, ::testing::ElementsAre("a1", "a2"));
  EXPECT_FALSE(recordOf(m).SelectedAccount);
}

TEST(LoginExitKeysTest, TheFirstRunListKeepsCtrlDAndLeavesOnEsc) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  daemon::SignIn claude;
  claude.Provider = "claude";
  claude.Flows = {"browser"};
  msg.Listed.Logins = {claude};
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  ASSERT_TRUE(recordOf(m).accountsEmpty());
  auto d = testsupport::PageDriver::Of(m, 100, 30);
  d.Key("ctrl+d");
  EXPECT_FALSE(left(d.TakeMessages()));
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_EQ(recordOf(m).LoginID, "");
  d.Key("esc");
  EXPECT_TRUE(left(d.TakeMessages()));
}

TEST(LoginExitKeysTest, CtrlDInTheAccountsListSignsOutTheRowOrClosesWithoutOne) {
  struct Case {
    const char* name;
    const char* focus;  // the row highlighted; "" to filter every row away
    bool closes;
    LoginStep after;
  };
  const std::vector<Case> cases = {
      {"an account", "acct:a1", false, LoginStep::ConfirmRemoval},
      {"another row", "advanced", false, LoginStep::Choose},
      {"no row", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginModel m = page();
    ASSERT_FALSE(recordOf(m).accountsEmpty());
    auto d = testsupport::PageDriver::Of(m, 100, 30);
    if (*c.focus != '\0') {
      recordOf(m).focus = c.focus;
      recordOf(m).buildChoosePicker();
      ASSERT_NE(recordOf(m).ChoosePicker.Highlighted(), nullptr);
      ASSERT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, c.focus);
    } else {
      d.Type("zqxzqx");  // a filter that no row matches
      ASSERT_EQ(recordOf(m).ChoosePicker.Highlighted(), nullptr);
    }
    d.With(testsupport::Commands::Deliver).Key("ctrl+d");
    EXPECT_EQ(left(d.TakeMessages()), c.closes);
    if (!c.closes) {
      EXPECT_EQ(recordOf(m).Step, c.after);
    }
  }
}

// The advanced list with the row of key highlighted.
LoginModel advancedOn(const std::string& key) {
  LoginModel m = page();
  recordOf(m).advanced = true;
  (void)recordOf(m).backToChoose();
  EXPECT_EQ(recordOf(m).Step, LoginStep::Advanced);
  recordOf(m).ChoosePicker =
      newLoginPick("", recordOf(m).ChoosePicker.items, key, recordOf(m).Width, recordOf(m).Height);
  EXPECT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, key);
  return m;
}

TEST(AdvancedKeysTest, EditRenameAndRemoveActOnTheRowsTheyFit) {
  constexpr const char* kEnvRename =
      "environment accounts are read-only; rename it in the daemon environment";
  struct Case {
    const char* row;
    const char* key;
    LoginStep step;
    const char* name;     // Name afterwards; "" when untouched
    const char* relabel;  // RenameAccountID afterwards
    const char* typed;    // the input's text afterwards, for the text steps
    const char* status;   // Status afterwards
  };
  const std::vector<Case> cases = {
      {"use:home", "ctrl+e", LoginStep::Credentials, "home", "", "", ""},
      {"use:home", "ctrl+r", LoginStep::Rename, "home", "", "home", ""},
      {"use:keyed", "ctrl+r", LoginStep::Rename, "keyed", "", "keyed", ""},
      // Neither a sign-in nor a known key provider: nothing to edit here.
      {"use:keyed", "ctrl+e", LoginStep::Advanced, "", "", "", ""},
      {"account:0", "ctrl+r", LoginStep::Rename, "work", "a1", "work", ""},
      {"account:0", "ctrl+e", LoginStep::Advanced, "", "", "", ""},
      {"account:1", "ctrl+r", LoginStep::Advanced, "", "", "", kEnvRename},
      {"account:1", "ctrl+e", LoginStep::Advanced, "", "", "", kEnvRename},
      {"account:1", "ctrl+d", LoginStep::Advanced, "", "", "",
       "environment accounts are read-only and cannot be removed"},
      // A row that is neither a profile nor an account.
      {"add-mistral", "ctrl+r", LoginStep::Advanced, "", "", "", ""},
      {"add-mistral", "ctrl+e", LoginStep::Advanced, "", "", "", ""},
      {"add-mistral", "ctrl+d", LoginStep::Advanced, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.key);
    LoginModel m = advancedOn(c.row);
    recordOf(m).Name.clear();
    auto d = testsupport::PageDriver::Of(m, 100, 30);
    d.With(testsupport::Commands::Capture).Key(c.key);
    EXPECT_EQ(recordOf(m).Step, c.step);
    EXPECT_EQ(recordOf(m).Name, c.name);
    EXPECT_EQ(recordOf(m).RenameAccountID, c.relabel);
    if (c.step == LoginStep::Rename) {
      EXPECT_EQ(recordOf(m).TextInput.Value(), c.typed);
    }
    EXPECT_EQ(recordOf(m).Status, c.status);
    if (c.step == LoginStep::Credentials) {
      EXPECT_TRUE(recordOf(m).Editing);
      EXPECT_EQ(recordOf(m).Provider, "claude");
    }
  }
}

TEST(AdvancedKeysTest, RemovalIsAskedForAProfileAndCancellingReturnsToTheAdvancedRow) {
  LoginModel m = advancedOn("use:keyed");
  auto d = testsupport::PageDriver::Of(m, 100, 30);
  d.With(testsupport::Commands::Capture).Key("ctrl+x");
  ASSERT_EQ(recordOf(m).Step, LoginStep::ConfirmRemoval);
  EXPECT_EQ(recordOf(m).Removing.Kind, "provider");
  EXPECT_EQ(recordOf(m).Removing.ID, "keyed");
  d.Key("esc");
  ASSERT_EQ(recordOf(m).Step, LoginStep::Advanced);

  // Leaving the advanced list lands on its row of the accounts list.
  d.With(testsupport::Commands::Deliver).Key("esc");
  EXPECT_FALSE(left(d.TakeMessages()));
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_FALSE(recordOf(m).advanced);
  ASSERT_NE(recordOf(m).ChoosePicker.Highlighted(), nullptr);
  EXPECT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "advanced");
}

}  // namespace
}  // namespace veltra::accounts
