// The advanced list's rows without a daemon: each setup's detail and its
// credential fact (a rotation, a pinned account, a saved key, the daemon's
// environment key, or the provider's first account), and each account's
// facts; the profile chooser of an account describes its profiles the same
// way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/accounts_builders.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using testsupport::account;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Every offer here is a browser sign-in, since these tests differ in profiles and accounts and not
// in the kinds of offer.
daemon::SignIn method(std::string provider) {
  daemon::SignIn s;
  s.Provider = std::move(provider);
  s.Label = s.Provider;
  s.Kind = "oauth";
  s.Flows = {"browser"};
  return s;
}

// Two claude accounts under one label, a key from the daemon's environment
// for an openai endpoint, and a gemini sign-in without any account.
std::vector<daemon::Account> accounts() {
  daemon::Account first = account("11111111-aaaa", "claude", "work");
  // These lists are the account's own record of who uses it. They are set whether or not the page
  // has profiles with those names.
  first.SelectedByProfiles = {"pinned"};
  first.RotatedByProfiles = {"rot"};
  daemon::Account second = account("22222222-bbbb", "claude", "work");
  daemon::Account env = account("e1", "openai", "from env");
  env.Kind = "key";
  env.Source = "env";
  // The same address as the BaseURL of the "env" setup below, which is how that setup comes to
  // show this key.
  env.Endpoint = "https://api.example/v1";
  return {first, second, env};
}

// Brings a model to the advanced list: it receives the listing and the profiles first, then the
// flag is set and backToChoose builds the rows, which needs both.
LoginModel advancedPage(const std::map<std::string, config::Settings>& profiles) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(120, 40);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  msg.Listed.Logins = {method("claude"), method("antigravity")};
  msg.Listed.Accounts = accounts();
  config::Profiles p;
  p.Providers = profiles;
  msg.Profiles = p;
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  recordOf(m).advanced = true;
  (void)recordOf(m).backToChoose();
  return m;
}

// Finds a row by its id, or gives null. The pointer leads into the model's own list, so it holds
// only until the picker is built again or the model goes away.
const loginItem* row(const LoginModel& m, std::string_view id) {
  for (const loginItem& i : recordOf(m).ChoosePicker.items) {
    if (i.ID == id) return &i;
  }
  return nullptr;
}

// Joins each fact as "label=value" in the order shown, so one comparison covers labels, values and
// order.
std::vector<std::string> facts(const loginItem& item) {
  std::vector<std::string> out;
  for (const loginFact& f : item.facts) out.push_back(f.label + "=" + f.value);
  return out;
}

config::Settings profile(std::string extension) {
  config::Settings s;
  s.Extension = std::move(extension);
  return s;
}

TEST(AdvancedRowsTest, SetupsNameTheirModelProviderAndCredential) {
  struct Case {
    const char* name;
    config::Settings settings;
    const char* detail;
    std::vector<std::string> facts;
  };
  config::Settings rotation = profile("claude");
  // "gone" matches no loaded account, so the rotation shows "work, removed": the first by its
  // label, the second as missing.
  rotation.AccountIDs = {"11111111-aaaa", "gone"};
  config::Settings pinned = profile("claude");
  // Pinned to the second of the two accounts labelled "work"; the fact shows just the label.
  pinned.AccountID = "22222222-bbbb";
  pinned.Model = "opus";
  pinned.Protocol = "chat_completions";
  config::Settings keyed = profile("claude");
  keyed.HasKey = true;
  // An empty extension is shown as openai. Its address equals the environment account's endpoint,
  // so the key fact reads "from env".
  config::Settings envKey = profile("");  // openai
  envKey.BaseURL = "https://api.example/v1";
  // No account has this address and no key is saved, so the fact is "not saved". The address
  // itself becomes an extra fact.
  config::Settings noKey = profile("mistral");
  noKey.BaseURL = "https://other.example/v1";
  config::Settings vertex = profile("vertex");
  vertex.Project = "p1";
  vertex.Location = "europe-west4";
  // "fresh" and "signedout" name no account and have no key. For claude the provider's first
  // account, "work", is shown; antigravity has an offer but no account, which gives "signed out"
  // and "none saved".
  const std::vector<Case> cases = {
      {"rot", rotation, "no model yet · claude", {"rotates=work, removed", "protocol=not set"}},
      {"pinned", pinned, "opus · claude", {"account=work", "protocol=chat_completions"}},
      {"keyed", keyed, "no model yet · claude · API key", {"key=saved", "protocol=not set"}},
      {"env",
       envKey,
       "no model yet · openai",
       {"key=from env", "protocol=not set", "endpoint=https://api.example/v1"}},
      {"nokey",
       noKey,
       "no model yet · mistral",
       {"key=not saved", "protocol=not set", "endpoint=https://other.example/v1"}},
      {"fresh",
       profile("claude"),
       "no model yet · claude",
       {"account=one account work", "protocol=not set"}},
      {"signedout",
       profile("antigravity"),
       "no model yet · antigravity · signed out",
       {"account=one account none saved", "protocol=not set"}},
      {"vertex",
       vertex,
       "no model yet · vertex",
       {"key=not saved", "protocol=not set", "project=p1", "location=europe-west4"}},
  };
  std::map<std::string, config::Settings> all;
  // All setups are loaded into one page, so each row has to be right with the others present. The
  // map sorts them by name, which is why rows are found by id and not by position.
  for (const Case& c : cases) all[c.name] = c.settings;
  const LoginModel m = advancedPage(all);
  ASSERT_EQ(recordOf(m).Step, LoginStep::Advanced);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const loginItem* r = row(m, std::string("use:") + c.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Detail, c.detail);
    EXPECT_THAT(facts(*r), ElementsAreArray(c.facts));
  }
}

TEST(AdvancedRowsTest, AccountsSayWhereTheyComeFromWhoUsesThemAndTellSameLabelsApart) {
  const LoginModel m = advancedPage({});
  // The number in the id is the account's position in the listing, here the order in which
  // accounts() returns them.
  const loginItem* first = row(m, "account:0");
  const loginItem* second = row(m, "account:1");
  const loginItem* env = row(m, "account:2");
  ASSERT_TRUE(first && second && env);
  // The page has no profiles, yet "pinned" and "rot" appear: the names come from the account's own
  // lists. The id, cut to its first eight characters, is added because another account has the
  // same label.
  EXPECT_THAT(facts(*first),
              ElementsAre("provider=claude", "used by=pinned", "rotates in=rot", "id=11111111"));
  // Without any rotation the "rotates in" fact is left out, while "used by" stays and says that
  // there is no profile yet.
  EXPECT_THAT(facts(*second),
              ElementsAre("provider=claude", "used by=no profile yet", "id=22222222"));
  // Where the account comes from is put first. Its label is used once, so no id is needed.
  EXPECT_THAT(facts(*env), ElementsAre("source=daemon environment · read-only", "provider=openai",
                                       "used by=no profile yet"));
}

TEST(AdvancedRowsTest, TheProfileChooserOfAnAccountDescribesItsProfilesAlike) {
  config::Settings pinned = profile("claude");
  pinned.AccountID = "22222222-bbbb";
  pinned.Model = "opus";
  LoginModel m = advancedPage({{"pinned", pinned}});
  (void)recordOf(m).chooseAccount(recordOf(m).Accounts[1]);
  // Choosing an account leads to a second list, whose rows have the prefix "profile:" where the
  // advanced list has "use:".
  ASSERT_EQ(recordOf(m).Step, LoginStep::ProfileForAccount);
  const loginItem* r = row(m, "profile:pinned");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Detail, "opus · claude");
  // The profile sets no protocol this time, so the fact reads "not set"; the account is still
  // shown by its label.
  EXPECT_THAT(facts(*r), ElementsAre("account=work", "protocol=not set"));
}

TEST(AdvancedRowsTest, DaemonTextInFactsIsSanitised) {
  config::Settings rotation = profile("claude");
  rotation.AccountIDs = {"x1"};
  // One control sequence arrives in a profile's model and another in an account's label, so both
  // sources of text are covered.
  rotation.Model = "m\x1b]8;;evil\x07";
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  msg.Listed.Logins = {method("claude")};
  msg.Listed.Accounts = {account("x1", "claude", "red\x1b[31m")};
  config::Profiles p;
  p.Providers = {{"rot", rotation}};
  msg.Profiles = p;
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  recordOf(m).advanced = true;
  (void)recordOf(m).backToChoose();
  // The setup row draws on both texts, the model in its detail and the account label in its
  // rotation; the account row is built from the account.
  for (const char* id : {"use:rot", "account:0"}) {
    SCOPED_TRACE(id);
    const loginItem* r = row(m, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Detail.find('\x1b'), std::string::npos);
    for (const std::string& f : facts(*r)) EXPECT_EQ(f.find('\x1b'), std::string::npos) << f;
  }
}

}  // namespace
}  // namespace veltra::accounts
