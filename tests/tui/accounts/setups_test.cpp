// Credential profiles and custom providers without a daemon: names, the
// credential accounts offered and ticked, the rotation question, renames,
// the facts of a provider row and the steps a row skips, the protocol and
// model lists, and the starting hint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/accounts/detail/setups.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only these four names set a code; for another name the key keeps its default Code, so a new key
// needs its own line here before a test can press it.
cellvane::KeyPressEvent named(std::string_view name) {
  cellvane::KeyPressEvent k;
  if (name == "enter") k.Code = cellvane::KeyEnter;
  if (name == "esc") k.Code = cellvane::KeyEscape;
  if (name == "space") k.Code = cellvane::KeySpace;
  if (name == "down") k.Code = cellvane::KeyDown;
  return k;
}

// The id goes into the label as well, so "c1" shows up in prompts and busy lines as "label c1". An
// endpoint left out (nullopt) is not the same as an empty one: for a key account of openai the
// first is not offered, the second fits any endpoint.
daemon::Account account(std::string id, std::string provider, std::string kind,
                        std::optional<std::string> endpoint = std::nullopt) {
  daemon::Account a;
  a.ID = id;
  a.Label = "label " + id;
  a.Provider = std::move(provider);
  a.Kind = std::move(kind);
  a.Endpoint = std::move(endpoint);
  return a;
}

// Builds a page that has finished loading without a connection: the reply to the first load is
// made by hand and given to Update. The tests drop the commands they get back, so a step that
// would send something ends with its command not run.
LoginModel page(std::vector<std::string> profileNames = {},
                std::vector<daemon::Account> accounts = {}) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(100, 30);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  daemon::SignIn openai;
  // Claude is the one provider listed with a sign-in of its own; the tests below that end at
  // SignedInModel all use it.
  openai.Provider = "claude";
  openai.Flows = {"browser"};
  msg.Listed.Logins = {openai};
  msg.Listed.Accounts = std::move(accounts);
  config::Profiles profiles;
  for (const std::string& n : profileNames) {
    config::Settings s;
    // Each named profile belongs to mistral. A test that needs a profile of another provider
    // changes the Extension afterwards.
    s.Extension = "mistral";
    profiles.Providers[n] = s;
  }
  msg.Profiles = profiles;
  // The reply has to carry the page's current generation to count as the answer to its own load.
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  return m;
}

// Keeps the order of the list, so an ElementsAre on the result checks the order as well as the
// members.
std::vector<std::string> accountIDs(const std::vector<daemon::Account>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ID);
  return out;
}

// Choosing an account lists the profiles of its provider only, ascending
// by name, then a new one.
TEST(ProfileNameTest, AnAccountListsItsProvidersProfilesInOrder) {
  // The names are given in reverse, so the expected order can only come from sorting by name.
  LoginModel m = page({"zeta", "alpha"});
  detail::loginRecord& r = recordOf(m);
  config::Settings other;  // no extension: an openai profile
  // "beta" would sort between "alpha" and "zeta"; if the filter by provider were lost, it would
  // show up in the middle of the list.
  r.Profiles.Providers["beta"] = other;
  (void)r.chooseAccount(account("a1", "mistral", "api_key"));
  std::vector<std::string> ids;
  for (const loginItem& i : r.ChoosePicker.items) ids.push_back(i.ID);
  EXPECT_THAT(ids, ElementsAre("profile:alpha", "profile:zeta", "new"));
}

TEST(ProfileNameTest, FreeNamesAndTheNameStep) {
  // A name nobody uses is taken as it is; after that the suffix counts up from 2. With "mistral"
  // and "mistral-2" taken, the next free one is "mistral-3".
  EXPECT_EQ(recordOf(page()).freeName("mistral"), "mistral");
  EXPECT_EQ(recordOf(page({"mistral", "mistral-2"})).freeName("mistral"), "mistral-3");

  // An empty input takes the placeholder; another provider's name is refused.
  LoginModel m = page({"mistral", "other"});
  // Both profiles start as mistral ones. Moving "other" to claude makes its name one that a
  // mistral setup may not take over.
  recordOf(m).Profiles.Providers["other"].Extension = "claude";
  (void)recordOf(m).askProfileName("mistral");
  // "mistral" is taken and "mistral-2" is free, so the placeholder is already a name that can be
  // accepted unchanged.
  EXPECT_EQ(recordOf(m).TextInput.Placeholder, "mistral-2");
  recordOf(m).TextInput.SetValue("other");
  (void)recordOf(m).acceptProfileName();
  EXPECT_EQ(recordOf(m).Error, "other is already a profile for claude; choose another name");
  EXPECT_EQ(recordOf(m).Step, LoginStep::ProfileName);
  // The second answer also has to remove the error that the first one left.
  recordOf(m).TextInput.SetValue("");
  (void)recordOf(m).acceptProfileName();
  EXPECT_EQ(recordOf(m).Name, "mistral-2");
  EXPECT_EQ(recordOf(m).Error, "");
}

TEST(CredentialTest, OnlyAccountsThatCanServeTheDraftAreOffered) {
  // One account for each reason to be left out: the service kind, no endpoint recorded, a
  // different endpoint, an openai account that is signed in rather than keyed, and another
  // provider. Only the exact endpoint and the empty one remain, in the order of this list.
  const std::vector<daemon::Account> all = {
      account("tool", "openai", "service"),
      account("nokey-endpoint", "openai", "key"),
      account("other-endpoint", "openai", "key", "https://other.example/v1"),
      account("same-endpoint", "openai", "key", "https://api.example/v1"),
      account("any-endpoint", "openai", "key", ""),
      account("signed-in", "openai", "oauth"),
      account("elsewhere", "mistral", "key", ""),
  };
  LoginModel m = page({}, all);
  recordOf(m).Provider = "openai";
  recordOf(m).Draft.Extension = "openai";
  // The endpoints of the key accounts are compared with this one, so it must be set before the
  // accounts are asked for.
  recordOf(m).Draft.BaseURL = "https://api.example/v1";
  EXPECT_THAT(accountIDs(recordOf(m).credentialAccounts()),
              ElementsAre("same-endpoint", "any-endpoint"));
  // Another provider keeps its signed-in accounts.
  std::vector<daemon::Account> claude = {account("c1", "claude", "oauth")};
  LoginModel c = page({}, claude);
  // No endpoint is set in this draft: the claude account is offered although neither side names
  // one.
  recordOf(c).Provider = "claude";
  EXPECT_THAT(accountIDs(recordOf(c).credentialAccounts()), ElementsAre("c1"));
}

TEST(CredentialTest, TicksMakeARotationAndOneTickPins) {
  const std::vector<daemon::Account> two = {account("c1", "claude", "oauth"),
                                            account("c2", "claude", "oauth")};
  // A fresh page for each round, so the ticks of the first do not carry over into the second.
  for (int ticks : {1, 2}) {
    SCOPED_TRACE(ticks);
    LoginModel m = page({}, two);
    (void)recordOf(m).askProfileName("claude");
    recordOf(m).TextInput.SetValue("work");
    (void)m.Update(named("enter"));
    // The keys below mean ticking and moving only in this step, so the test stops here if the name
    // led elsewhere.
    ASSERT_EQ(recordOf(m).Step, LoginStep::Credentials);
    // Tick the first; for two, move on and tick the second as well. With
    // one, the cursor rests on the unticked second: enter still pins the
    // ticked one.
    (void)m.Update(named("space"));
    (void)m.Update(named("down"));
    if (ticks == 2) (void)m.Update(named("space"));
    (void)m.Update(named("enter"));
    if (ticks == 2) {
      // A draft holds either a rotation in AccountIDs or one pinned account in AccountID. Each
      // branch checks that the other field stayed empty.
      EXPECT_THAT(recordOf(m).Draft.AccountIDs, ElementsAre("c1", "c2"));
      EXPECT_FALSE(recordOf(m).Draft.AccountID.has_value());
    } else {
      EXPECT_EQ(recordOf(m).Draft.AccountID, "c1");
      EXPECT_TRUE(recordOf(m).Draft.AccountIDs.empty());
    }
    // A sign-in provider goes on to its model list.
    EXPECT_EQ(recordOf(m).Step, LoginStep::SignedInModel);
  }
}

TEST(CredentialTest, NoUsableAccountGoesStraightToAddingOne) {
  // With no accounts at all there is nothing to tick, so the credentials list is skipped.
  LoginModel m = page();
  (void)recordOf(m).askProfileName("mistral");
  recordOf(m).TextInput.SetValue("work");
  (void)m.Update(named("enter"));
  // A key provider whose draft has its table row's endpoint asks for a key.
  EXPECT_EQ(recordOf(m).Draft.BaseURL, detail::customProviderByID("add-mistral")->DefaultURL);
  EXPECT_EQ(recordOf(m).Step, LoginStep::APIKey);
  // Without an endpoint it asks for that first.
  (void)recordOf(m).askProfileName("mistral");
  // Asking for the name has filled in the endpoint from the table again; it is cleared to reach
  // the case of a draft without one.
  recordOf(m).Draft.BaseURL.clear();
  (void)recordOf(m).chooseCredentialRow("signin");
  EXPECT_EQ(recordOf(m).Step, LoginStep::BaseURL);
  // The step puts the table's endpoint back into the draft before the user has answered.
  EXPECT_EQ(recordOf(m).Draft.BaseURL, detail::customProviderByID("add-mistral")->DefaultURL);
}

TEST(CredentialTest, ANewAccountJoinsARotationOnlyAfterYes) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    LoginModel m = page();
    recordOf(m).Name = "work";
    recordOf(m).Draft.Extension = "claude";
    // The question comes up because the draft already rotates between two accounts when the third
    // arrives.
    recordOf(m).Draft.AccountIDs = {"c1", "c2"};
    (void)recordOf(m).addedCredential(account("c3", "claude", "oauth"));
    ASSERT_EQ(recordOf(m).Step, LoginStep::RotationQuestion);
    EXPECT_EQ(recordOf(m).confirm.Prompt, "add label c3 to work's rotation?");
    // The cursor starts on "no", so a hasty enter leaves the rotation as it was. Yes takes a move
    // down first; esc counts as no.
    EXPECT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "no");
    if (yes) (void)m.Update(named("down"));
    (void)m.Update(named(yes ? "enter" : "esc"));
    // Starting from c1 and c2, yes makes three accounts and no keeps two. Both answers then go on
    // to the model list.
    EXPECT_EQ(recordOf(m).Draft.AccountIDs.size(), yes ? 3u : 2u);
    EXPECT_FALSE(recordOf(m).SelectedAccount);
    EXPECT_EQ(recordOf(m).Step, LoginStep::SignedInModel);
  }
}

TEST(RenameTest, ChecksTheTextAndSendsNothingForTheSameName) {
  LoginModel m = page({"work", "home"});
  (void)recordOf(m).askRename("work");
  // The input opens with the current name, so pressing enter at once submits that same name.
  EXPECT_EQ(recordOf(m).TextInput.Value(), "work");
  (void)m.Update(named("enter"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose) << "the same name sends nothing";
  (void)recordOf(m).askRename("work");
  recordOf(m).TextInput.SetValue("home");
  // The returned command is empty: the name is checked against the page's own profiles, before any
  // request.
  EXPECT_FALSE(recordOf(m).acceptRename());
  EXPECT_EQ(recordOf(m).Error, "home is already a profile; choose another name");
  recordOf(m).TextInput.SetValue("no spaces allowed");
  (void)recordOf(m).acceptRename();
  EXPECT_EQ(recordOf(m).Step, LoginStep::Rename);
  EXPECT_FALSE(recordOf(m).Error.empty());

  (void)recordOf(m).askAccountRename(account("c1", "claude", "oauth"));
  // A label of nothing but spaces is refused with the same message as one with control characters.
  recordOf(m).TextInput.SetValue("   ");
  (void)recordOf(m).acceptRename();
  EXPECT_EQ(recordOf(m).Error, "enter an account label without control characters");
  recordOf(m).TextInput.SetValue("laptop");
  // A command comes back, but it is not run here, so the page stays in its busy step.
  EXPECT_TRUE(recordOf(m).acceptRename());
  EXPECT_EQ(recordOf(m).Step, LoginStep::Busy);
  // The busy line names the account by its old label, not by the one just typed.
  EXPECT_EQ(recordOf(m).listBusy, "renaming label c1…");
}

TEST(CustomProviderTest, FactsOfTheRows) {
  // Writes each fact as "label=value", so that one string comparison covers both halves.
  auto factsOf = [](std::string_view id) {
    std::vector<std::string> out;
    for (const loginFact& f : facts(*detail::customProviderByID(id))) {
      out.push_back(f.label + "=" + f.value);
    }
    return out;
  };
  for (const customProvider& row : customProviders()) {
    SCOPED_TRACE(row.ID);
    std::vector<std::string> f = factsOf(row.ID);
    ASSERT_FALSE(f.empty());
    // The extension has to be the first fact; the others are looked for at any position.
    EXPECT_EQ(f.front(), "extension=" + row.Extension);
    // Scoped is tested first, so a scoped row is held to its project and location question
    // whatever its extension is.
    if (row.Scoped) {
      EXPECT_THAT(f, testing::Contains("asks for=project and location"));
    } else if (row.Extension == "anthropic-api") {
      EXPECT_THAT(f, testing::Contains("auth=bearer token"));
    } else {
      EXPECT_THAT(f, testing::Contains(row.Optional ? "auth=api key, or none" : "auth=api key"));
    }
  }
}

TEST(CustomProviderTest, EachRowAsksOnlyItsOwnQuestions) {
  for (const customProvider& row : customProviders()) {
    SCOPED_TRACE(row.ID);
    LoginModel m = page();
    (void)recordOf(m).startCustomProvider(row);
    EXPECT_EQ(recordOf(m).Step, LoginStep::ProviderName);
    EXPECT_EQ(recordOf(m).TextInput.Placeholder, row.DefaultName);
    (void)recordOf(m).askEndpoint();
    // The order of the cases matters: a scoped row is expected to ask for its project even if its
    // endpoint is fixed too. A fixed endpoint leaves nothing to ask, so the key comes next.
    const LoginStep expected = row.Scoped          ? LoginStep::Project
                               : row.FixedEndpoint ? LoginStep::APIKey
                                                   : LoginStep::BaseURL;
    EXPECT_EQ(recordOf(m).Step, expected);
  }
}

TEST(CustomProviderTest, ProtocolAndModelListsHighlightTheDraft) {
  LoginModel m = page();
  recordOf(m).Draft.Protocol = "chat_completions";
  recordOf(m).buildProtocolPicker();
  EXPECT_EQ(recordOf(m).ProtocolPicker.Highlighted()->ID, "chat_completions");
  recordOf(m).Draft.Model = "b";
  // The rows of the list put "model:" before the model's id, so the draft's "b" is found as
  // "model:b".
  recordOf(m).Catalog = std::vector<std::string>{"a", "b"};
  recordOf(m).buildModelPicker();
  EXPECT_EQ(recordOf(m).ModelPicker.Highlighted()->ID, "model:b");
  // A catalog that is present but empty still leaves one row, the one for typing a model id by
  // hand.
  recordOf(m).Catalog = std::vector<std::string>{};
  recordOf(m).buildModelPicker();
  ASSERT_EQ(recordOf(m).ModelPicker.items.size(), 1u);
  EXPECT_EQ(recordOf(m).ModelPicker.items[0].ID, "manual");
}

TEST(CustomProviderTest, AFixedProtocolIsSkippedBothWays) {
  const customProvider* fixed = nullptr;
  for (const customProvider& row : customProviders()) {
    // The row must fix its protocol, must not ask for a project first, and must not be one whose
    // key becomes a daemon account, since this page has no daemon. The loop runs to the end, so
    // the last such row is used.
    if (!row.FixedProtocol.empty() && !row.Scoped && !detail::keyAccounts(row.Extension)) {
      fixed = &row;
    }
  }
  // Stops the test before the pointer is used if the table no longer has such a row.
  ASSERT_NE(fixed, nullptr);
  LoginModel m = page();
  (void)recordOf(m).startCustomProvider(*fixed);
  recordOf(m).Name = "work";
  recordOf(m).Draft.BaseURL = "https://api.example/v1";
  // The page is put straight at the key step, as if the name and the endpoint had been answered.
  recordOf(m).Step = LoginStep::APIKey;
  recordOf(m).TextInput.SetValue("sk-abc");
  (void)m.Update(named("enter"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::Model) << "the key goes to the models";
  // Taken after the model list opened and before the cancel, so that the comparison below sees the
  // change made by going back.
  const int64_t loading = recordOf(m).Generation;
  (void)m.Update(PickerCancelMsg{});
  EXPECT_EQ(recordOf(m).Step, LoginStep::APIKey) << "and back from them to the key";
  EXPECT_NE(recordOf(m).Generation, loading) << "a catalog on its way is dropped";
}

TEST(CustomProviderTest, AnInvalidHintShowsTheNameCheckOnTheList) {
  LoginModel m = NewLoginModel(nullptr, "not a name!", nullptr);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  // A refused hint leaves the user on the list instead of in a half-started setup.
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_FALSE(recordOf(m).Error.empty());
  // The hint is used up by the first load even though its name was refused.
  EXPECT_TRUE(recordOf(m).Hint.empty());
}

}  // namespace
}  // namespace veltra::accounts
