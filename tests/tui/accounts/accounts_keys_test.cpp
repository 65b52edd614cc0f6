// The accounts view without a daemon: the first-run list (its rows, keys
// and drawing), the rotation keys and their local change, the statuses of a
// finished inline sign-in, the hints of account rows and the sign-out
// footer on a narrow terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/accounts_builders.hpp"
#include "support/page_driver.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using testsupport::account;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A sign-in offer whose label equals its provider. The kind decides where it is listed: the tests
// use "service" for a tool sign-in and the default for a model provider.
daemon::SignIn method(std::string provider, std::string kind = "oauth") {
  daemon::SignIn s;
  s.Provider = std::move(provider);
  s.Label = s.Provider;
  s.Kind = std::move(kind);
  s.Flows = {"browser"};
  return s;
}

// Builds a model that has just received its listing. The message is passed straight to Update,
// which is why a null client is enough, and the command that Update returns is dropped, so nothing
// further runs.
LoginModel loaded(std::vector<daemon::SignIn> methods, std::vector<daemon::Account> accounts = {},
                  config::Profiles profiles = {}) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(100, 30);
  signInsLoadedMsg msg;
  msg.Loaded = true;
  msg.Listed.Logins = std::move(methods);
  msg.Listed.Accounts = std::move(accounts);
  msg.Profiles = std::move(profiles);
  // Taken from the model instead of written as a number, so the message belongs to the load the
  // model is currently in.
  msg.Gen = recordOf(m).Generation;
  (void)m.Update(msg);
  return m;
}

std::vector<std::string> ids(const std::vector<loginItem>& items) {
  std::vector<std::string> out;
  for (const loginItem& i : items) out.push_back(i.ID);
  return out;
}

// Removes the terminal styling, so that text and widths can be checked without escape sequences.
std::string plain(const std::string& s) { return terminalui::Strip(s); }

// Two openai accounts and one profile that follows the service's rotation.
LoginModel rotating(std::string mode = "") {
  config::Profiles profiles;
  profiles.ETag = "p1";
  config::Settings work;
  work.Extension = "openai";
  // The profile names its accounts in AccountIDs and leaves AccountID unset, which makes it a
  // rotation and not a pinned account. The order a1, a2 is what the reordering and "#2"
  // expectations rest on.
  work.AccountIDs = {"a1", "a2"};
  work.Rotation = mode;
  profiles.Providers["work"] = work;
  profiles.Active = "work";
  return loaded({method("openai")},
                {account("a1", "openai", "one"), account("a2", "openai", "two")}, profiles);
}

TEST(FirstRunTest, RowsFollowTheOffersAndTheDestination) {
  // One sign-in method, no accounts, no profiles: the service, then keys.
  LoginModel m = loaded({method("openai")});
  // The first-run list belongs to the state without accounts, so this is checked before its rows
  // are.
  ASSERT_TRUE(recordOf(m).accountsEmpty());
  EXPECT_THAT(ids(recordOf(m).firstRunRows()), ElementsAre("more:openai", "keys"));
  // A tool sign-in adds the tool row, except in the "providers" destination.
  LoginModel tools = loaded({method("openai"), method("github", "service")});
  EXPECT_THAT(ids(recordOf(tools).firstRunRows()),
              ElementsAre("more:openai", "keys", "tool sign-ins"));
  // Set directly on the record: firstRunRows works out its rows at each call, so no message or
  // rebuild is needed.
  recordOf(tools).destination = "providers";
  EXPECT_THAT(ids(recordOf(tools).firstRunRows()), ElementsAre("more:openai", "keys"));
}

TEST(FirstRunTest, CursorStopsAtTheEndsAndEscLeaves) {
  LoginModel m = loaded({method("openai"), method("github", "service")});
  auto d = testsupport::PageDriver::Of(m, 100, 30);
  // Capture holds back the commands that keys produce, so the cursor can be checked without
  // running them.
  d.With(testsupport::Commands::Capture);
  d.Key("up");
  EXPECT_EQ(recordOf(m).firstCursor, 0);
  // Four presses for three rows: the cursor goes 0, 1, 2 and then stays at 2 instead of wrapping
  // round to the top.
  d.Key("down").Key("down").Key("down").Key("down");
  EXPECT_EQ(recordOf(m).firstCursor, 2);
  (void)d.TakeCommands();
  // Run executes the commands, so their messages can be collected. Both keys go to the same model
  // in turn: leaving only sends a message, and the list still answers the next key.
  for (std::string_view leave : {"esc", "ctrl+c"}) {
    d.With(testsupport::Commands::Run).Key(leave);
    auto sent = d.TakeMessages();
    ASSERT_EQ(sent.size(), 1u) << leave;
    EXPECT_TRUE(sent[0].Is<LoginCancelMsg>()) << leave;
  }
  // Enter on "tool sign-ins" opens that destination, and esc comes back.
  d.With(testsupport::Commands::Capture).Key("enter");
  // The cursor still stands at index 2, the tool row, so enter chooses that one.
  EXPECT_TRUE(recordOf(m).firstRunTools);
  EXPECT_EQ(recordOf(m).destination, "tool sign-ins");
  // No account was added in between, so accountsEmpty depends on the destination as well and is
  // not a plain test for an empty account list.
  EXPECT_FALSE(recordOf(m).accountsEmpty());
}

TEST(FirstRunTest, DrawsTheHeadTheRowsAndItsHints) {
  LoginModel m = loaded({method("openai")});
  auto d = testsupport::PageDriver::Of(m, 100, 30);
  const std::vector<std::string> rows = d.Rows();
  // Looks for the text in any row, which leaves the layout free to change; only the hints below
  // are tied to the last row.
  auto has = [&](std::string_view text) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("connect a provider"));
  EXPECT_TRUE(has("› OpenAI"));
  EXPECT_TRUE(has("API key or endpoint"));
  EXPECT_TRUE(has("OpenRouter, Mistral, Bedrock…"));
  EXPECT_THAT(rows.back(), HasSubstr("enter choose"));
  EXPECT_THAT(rows.back(), HasSubstr("esc later"));
  // Each item line is in the click map with its distance from the cursor.
  ASSERT_NE(recordOf(m).firstPick, nullptr);
  std::vector<int> steps;
  for (const auto& [row, step] : recordOf(m).firstPick->rows) steps.push_back(step);
  // The cursor is on the first row, so the two items are 0 and 1 steps away. Exactly two entries
  // also means that each item is in the map once.
  EXPECT_THAT(steps, ElementsAre(0, 1));
}

TEST(AccountKeysTest, TabCyclesTheModeAndSavesItOnceForTheTargets) {
  struct Case {
    std::string from, to;
  };
  // The first three cases go round the full cycle, failover to spread to first and back to
  // failover. An unknown mode does not block the key: it goes to failover.
  for (const Case& c : {Case{"failover", "spread"}, Case{"spread", "first"},
                        Case{"first", "failover"}, Case{"bogus", "failover"}}) {
    SCOPED_TRACE(c.from);
    LoginModel m = rotating(c.from);
    // The focus is set before the picker is built, because building it places the highlight there.
    // The assertion makes sure that tab acts on the account meant.
    recordOf(m).focus = "acct:a2";
    recordOf(m).buildChoosePicker();
    ASSERT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "acct:a2");
    auto [cmd, taken] = recordOf(m).accountsKey("tab");
    EXPECT_TRUE(taken);
    EXPECT_TRUE(cmd) << "one save";
    // The command is never run here, so this is the state while the save is pending: the view is
    // busy and its own copy of the profile already has the new mode.
    EXPECT_EQ(recordOf(m).Step, LoginStep::Busy);
    EXPECT_EQ(recordOf(m).Profiles.Providers["work"].Rotation, c.to);
    // Changing the mode must leave the order of the accounts alone.
    EXPECT_THAT(recordOf(m).Profiles.Providers["work"].AccountIDs, ElementsAre("a1", "a2"));
    EXPECT_THAT(recordOf(m).listBusy, HasSubstr("'s rotation…"));
    EXPECT_THAT(recordOf(m).rotationNote, HasSubstr(rotationMode(c.to).Label));
  }
}

TEST(AccountKeysTest, OrderMovesOnlyWithinTheGroup) {
  LoginModel m = rotating("failover");
  recordOf(m).focus = "acct:a1";
  recordOf(m).buildChoosePicker();
  // The key is taken although there is nothing to do: it must not fall through to the list, and
  // without a command the step stays at Choose.
  auto [none, taken] = recordOf(m).accountsKey("alt+up");
  EXPECT_TRUE(taken);
  EXPECT_FALSE(none) << "the first account cannot move up";
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  auto [save, moved] = recordOf(m).accountsKey("alt+down");
  EXPECT_TRUE(save);
  // Moving a1 down swaps it with its neighbour, so a1, a2 becomes a2, a1.
  EXPECT_THAT(recordOf(m).Profiles.Providers["work"].AccountIDs, ElementsAre("a2", "a1"));
  // Reordering must not turn the rotation into a profile pinned to one account.
  EXPECT_FALSE(recordOf(m).Profiles.Providers["work"].AccountID.has_value());
}

TEST(AccountKeysTest, NothingIsSavedWithoutAProfileToRunTheService) {
  config::Profiles pinned;
  config::Settings work;
  work.Extension = "openai";
  work.AccountID = "a1";
  pinned.Providers["work"] = work;
  // Two ways to have no rotation to change: no profile at all, and a profile that names a single
  // account in AccountID.
  for (const config::Profiles& profiles : {config::Profiles{}, pinned}) {
    LoginModel m =
        loaded({method("openai")}, {account("a1", "openai", "one"), account("a2", "openai", "two")},
               profiles);
    recordOf(m).focus = "acct:a1";
    recordOf(m).buildChoosePicker();
    auto [cmd, taken] = recordOf(m).accountsKey("tab");
    EXPECT_TRUE(taken);
    EXPECT_FALSE(cmd);
    // The key is still taken, and the status gives the reason instead of a silent refusal.
    EXPECT_EQ(
        recordOf(m).Status,
        "No account can run OpenAI-compatible yet. Sign in again or add a setup under advanced.");
    // Compares the whole map, so an added, removed or altered profile would fail the test.
    EXPECT_EQ(recordOf(m).Profiles.Providers, profiles.Providers);
  }
}

TEST(AccountKeysTest, EnvironmentAccountsAndSingleAccountsDoNotChange) {
  daemon::Account env = account("e1", "openai", "from env");
  env.Source = "env";
  LoginModel m = loaded({method("openai")}, {env});
  recordOf(m).focus = "acct:e1";
  recordOf(m).buildChoosePicker();
  // Signing out, ctrl+r and the mode key are all refused with the same status, and none of them
  // leaves the Choose step.
  for (std::string_view key : {"ctrl+d", "ctrl+r", "tab"}) {
    auto [cmd, taken] = recordOf(m).accountsKey(key);
    EXPECT_TRUE(taken) << key;
    EXPECT_EQ(recordOf(m).Step, LoginStep::Choose) << key;
    EXPECT_EQ(recordOf(m).Status,
              "These accounts come from the daemon's environment. Change them there.");
  }
  std::vector<std::string> envKeys;
  for (const chrome::Hint& h : recordOf(m).accountsHints()) envKeys.push_back(h.Key);
  // The footer offers only moving and leaving, in line with the keys refused above.
  EXPECT_THAT(envKeys, ElementsAre("up down", "esc"));

  LoginModel one = loaded({method("openai")}, {account("a1", "openai", "one")});
  recordOf(one).focus = "acct:a1";
  recordOf(one).buildChoosePicker();
  // The key is taken but gives no command, since a single account has no other to rotate with.
  auto [cmd, taken] = recordOf(one).accountsKey("tab");
  EXPECT_TRUE(taken);
  EXPECT_FALSE(cmd) << "a group of one does not rotate";
  // Keys the view does not own go on to the list.
  EXPECT_FALSE(recordOf(one).accountsKey("down").second);
}

TEST(AccountKeysTest, HintsOfARotatingAccountAndOfOneThatNeedsSignIn) {
  LoginModel m = rotating("failover");
  recordOf(m).focus = "acct:a1";
  recordOf(m).buildChoosePicker();
  std::vector<std::string> keys;
  for (const chrome::Hint& h : recordOf(m).accountsHints()) keys.push_back(h.Key);
  // The full set for an account in a rotation: tab and the alt keys appear because there is a mode
  // and an order to change.
  EXPECT_THAT(keys, ElementsAre("up down", "tab", "alt+up alt+down", "ctrl+r", "ctrl+d", "esc"));
  // The flag is changed without building the picker again, as the hints are worked out from the
  // accounts at each call. Enter then leads the list, and the rotation keys and ctrl+r disappear.
  recordOf(m).Accounts[0].NeedsSignIn = true;
  keys.clear();
  for (const chrome::Hint& h : recordOf(m).accountsHints()) keys.push_back(h.Key);
  EXPECT_THAT(keys, ElementsAre("enter", "up down", "ctrl+d", "esc"));
}

TEST(InlineSignInTest, StatusNamesThePlaceInTheRotation) {
  LoginModel m = rotating("failover");
  recordOf(m).Provider = "openai";
  recordOf(m).inline_ = true;
  // Names the account that is being signed in again. It is second in a1, a2, hence "#2" in the
  // status.
  recordOf(m).reSignIn = "a2";
  (void)recordOf(m).signedIn(recordOf(m).Accounts[1]);
  EXPECT_EQ(recordOf(m).Status, "Signed in again as two; it keeps its place as #2.");
  EXPECT_FALSE(recordOf(m).inline_);

  // The new account is in the list of accounts but not yet in the profile's rotation, which holds
  // two, so it joins as number 3.
  recordOf(m).Accounts.push_back(account("a3", "openai", "three"));
  recordOf(m).inline_ = true;
  (void)recordOf(m).signedIn(recordOf(m).Accounts[2]);
  EXPECT_EQ(recordOf(m).Status, "Signed in as three. It joins OpenAI-compatible as #3.");

  // With no profile there is no rotation to name a place in, so the status only says who signed
  // in.
  LoginModel single = loaded({method("openai")}, {account("a1", "openai", "one")});
  (void)recordOf(single).signedIn(recordOf(single).Accounts[0]);
  EXPECT_EQ(recordOf(single).Status, "Signed in to OpenAI-compatible as one.");
  EXPECT_EQ(recordOf(single).ChoosePicker.Highlighted()->ID, "acct:a1");
}

TEST(InlineSignInTest, AProviderWithoutAnOfferSaysSoAndStartsNothing) {
  LoginModel m = loaded({method("openai")}, {account("a1", "openai", "one")});
  // Only openai was loaded as an offer. The row for mistral therefore gives no command, and the
  // reason goes into Error while the view stays at Choose.
  EXPECT_FALSE(recordOf(m).chooseAccountsRow("add:mistral"));
  EXPECT_EQ(recordOf(m).Error, "Mistral sign-in isn't available right now");
  EXPECT_FALSE(recordOf(m).inline_);
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
}

TEST(SignOutFooterTest, NarrowQuestionIsCutAndTheConsequenceWraps) {
  LoginModel m = loaded({method("openai")}, {account("a1", "openai", "a rather long label")});
  (void)recordOf(m).confirmRemoval("account", "openai", "a1", "a rather long label");
  // Passes the footer's parts to the real drawing function, so the widths measured below are those
  // of the real footer.
  auto render = [](int width, const std::vector<chrome::Hint>& h, std::string_view status,
                   bool stacked) { return chrome::FooterLine(width, h, status, stacked); };
  const std::string wide = recordOf(m).signOutFooter(render, 200);
  // One line break means two rows at width 200, where nothing has to be cut or wrapped.
  EXPECT_EQ(std::count(wide.begin(), wide.end(), '\n'), 1) << "question and prompt on one row";
  const std::string narrow = plain(recordOf(m).signOutFooter(render, 24));
  std::vector<std::string> rows;
  // Splits the text at line breaks. The last row has no break after it, so find returns npos and
  // min turns that into the text's size; for "a\nb" the starts are 0 and 2, and the next, 4, is
  // past the size 3 and ends the loop.
  for (size_t at = 0, end; at <= narrow.size(); at = end + 1) {
    end = std::min(narrow.find('\n', at), narrow.size());
    rows.push_back(narrow.substr(at, end - at));
  }
  // At least the cut question, one row of the consequence and the prompt.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_THAT(rows[0], HasSubstr("…"));
  // One column less than the width of 24 that was asked for.
  EXPECT_LE(terminalui::Width(rows[0]), 23);
  // The rows between the first and the last hold the wrapped consequence; each is indented by at
  // least one space and keeps to the same limit.
  for (size_t i = 1; i + 1 < rows.size(); ++i) {
    EXPECT_EQ(rows[i].front(), ' ');
    EXPECT_LE(terminalui::Width(rows[i]), 23) << rows[i];
  }
  EXPECT_THAT(rows.back(), HasSubstr("sign out"));
  // The last account of its service warns; an error turns the verb to retry.
  EXPECT_TRUE(recordOf(m).lastOfService(recordOf(m).Accounts[0]));
  // Compared with its styling, unlike the other checks, because the warning colour is what is
  // being tested.
  EXPECT_THAT(recordOf(m).signOutFooter(render, 200),
              HasSubstr(chrome::WarningStyle().Render(recordOf(m).confirm.Prompt)));
  recordOf(m).Error = "refused";
  EXPECT_THAT(plain(recordOf(m).signOutFooter(render, 200)), HasSubstr("retry"));
}

}  // namespace
}  // namespace veltra::accounts
