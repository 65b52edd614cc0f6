// Services, provider names, service groups and sign-out consequences, and
// the accounts view built from them: its rows, headings, states and focus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/rfc3339.hpp"
#include "platform/sys/unicode.hpp"
#include "support/accounts_builders.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/accounts/detail/rows.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using testsupport::account;
using testsupport::offer;

using ::testing::ElementsAre;

// Sends the lists through Update at a fixed size of 100 by 30, so the rows are those the model
// builds on a load. The unnamed namespace keeps this helper apart from the one of the same name in
// the row tests.
LoginModel page(std::vector<daemon::SignIn> offers, std::vector<daemon::Account> accounts) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(100, 30);
  signInsLoadedMsg loaded;
  loaded.Loaded = true;
  loaded.Listed.Logins = std::move(offers);
  loaded.Listed.Accounts = std::move(accounts);
  loaded.Gen = recordOf(m).Generation;
  (void)m.Update(loaded);
  return m;
}

// Gives the keys in the order of the rows, so one comparison checks both which rows exist and
// where they stand. Headings are not rows and do not show up here.
std::vector<std::string> keys(const LoginModel& m) {
  std::vector<std::string> out;
  for (const auto& r : recordOf(m).ChoosePicker.view.rows) out.push_back(r.key);
  return out;
}

TEST(ProviderNameTest, TablesFirstThenTheOfferedLabelThenTheID) {
  struct row {
    std::string provider, label, want;
  };
  // The first seven cases are names from the tables, and a label offered with them changes
  // nothing: claude stays "Claude" although the label is "x". acme is in no table, so its label is
  // used, and with an empty label the ID itself.
  for (const row& r : std::vector<row>{{"claude", "x", "Claude"},
                                       {"codex", "", "ChatGPT"},
                                       {"openai", "OpenAI", "OpenAI-compatible"},
                                       {"bedrock", "", "Amazon Bedrock"},
                                       {"mistral", "", "Mistral"},
                                       {"colab", "", "Google Colab"},
                                       {"honcho", "h", "Honcho"},
                                       {"acme", "Acme Cloud", "Acme Cloud"},
                                       {"acme", "", "acme"}}) {
    EXPECT_EQ(providerName(r.provider, r.label), r.want) << r.provider;
  }
}

TEST(ServiceGroupsTest, TableServicesLeadThenOffersByLabelThenUnofferedAccounts) {
  // The offers come in a mixed order on purpose. "orphan" has an account but no offer, so it still
  // gets a group, placed last and without a login; the service offer gets none.
  LoginModel m = page({offer("zeta", "zeta"), offer("codex"), offer("Alpha", "alpha"),
                       offer("claude"), offer("tools", "Tools", "service")},
                      {account("a1", "orphan", "orphan one")});
  std::vector<std::string> names;
  for (const serviceGroup& g : recordOf(m).serviceGroups()) {
    names.push_back(g.Extension + (g.HasLogin ? "+" : "-"));
  }
  EXPECT_THAT(names, ElementsAre("claude+", "codex+", "Alpha+", "zeta+", "orphan-"));
  // An ID that is neither offered nor in a table is its own title and has an empty blurb, so
  // callers get something to show.
  auto [title, blurb] = recordOf(m).serviceName("nowhere");
  EXPECT_EQ(title, "nowhere");
  EXPECT_EQ(blurb, "");
}

TEST(ServiceGroupsTest, GroupsFollowEveryChangeOfTheAccounts) {
  LoginModel m = page({offer("claude")}, {account("a1", "claude", "work")});
  ASSERT_EQ(recordOf(m).serviceGroups().front().Accounts.size(), 1u);
  // Changes the list directly, without a message. The groups are worked out again on the next
  // call, but the picker's rows are a stored result and follow only after buildChoosePicker.
  recordOf(m).Accounts.push_back(account("a2", "claude", "home"));
  EXPECT_EQ(recordOf(m).serviceGroups().front().Accounts.size(), 2u)
      << "nothing is kept between calls";
  recordOf(m).buildChoosePicker();
  EXPECT_THAT(keys(m), ElementsAre("acct:a1", "acct:a2", "add:claude", "keys", "advanced"));
}

TEST(SignOutConsequenceTest, NamesWhatKeepsRunning) {
  daemon::Account k1 = account("k1", "mistral", "main", "key");
  daemon::Account k2 = account("k2", "mistral", "spare", "key");
  daemon::Account k3 = account("k3", "openai", "own", "key");
  // An endpoint of its own makes this key a service by itself: the two Mistral keys do not stand
  // in for it, and the text names it by its Detail instead of its provider.
  k3.Endpoint = "https://llm.internal/v1";
  k3.Detail = "internal";
  // The order matters, because the checks below reach the Claude account as index 0 and the GitHub
  // account as index 4.
  LoginModel m = page({offer("claude")}, {account("c1", "claude", "work"), k1, k2, k3,
                                          account("t1", "github", "me", "service")});
  EXPECT_EQ(recordOf(m).signOutConsequence(recordOf(m).Accounts[0]),
            "Claude models stop working and its setup is removed. Sessions keep their history.");
  EXPECT_EQ(recordOf(m).signOutConsequence(k1), "Mistral keeps running on spare.");
  EXPECT_EQ(recordOf(m).signOutConsequence(k3),
            "Models from internal stop until you add another internal key.");
  EXPECT_EQ(recordOf(m).signOutConsequence(recordOf(m).Accounts[4]),
            "Tools that use it stop until you sign in again.");
  // Adding to the vector may move its elements, so the accounts are looked up by index again
  // afterwards. With a second Claude account the same sign-out no longer stops the service, and
  // the text names the account that takes over.
  recordOf(m).Accounts.push_back(account("c2", "claude", "home"));
  EXPECT_EQ(recordOf(m).signOutConsequence(recordOf(m).Accounts[0]),
            "Claude keeps running on home.");
  EXPECT_FALSE(recordOf(m).lastOfService(recordOf(m).Accounts[0]));
  // k3 is the test's own copy and not the element in the model, so the answer cannot depend on the
  // object's address.
  EXPECT_TRUE(recordOf(m).lastOfService(k3));
}

TEST(AccountStateTest, NeedsSignInBeatsLimitsAndPastLimitsDoNotCount) {
  daemon::Account a = account("a", "claude", "x");
  a.LimitedUntil = "2000-01-01T00:00:00Z";
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).glyph), "●");
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).state), "ready");
  // Text that cannot be read as a time counts as no limit, so a malformed value does not block the
  // account.
  a.LimitedUntil = "not a time";
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).state), "ready");
  a.LimitedUntil = FormatRFC3339(std::chrono::system_clock::now() + std::chrono::hours(2));
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).glyph), "◐");
  // The limit two hours ahead is still set here, which is what shows that a needed sign-in wins
  // over it.
  a.NeedsSignIn = true;
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).glyph), "✕");
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).longState), "needs sign-in");
  // Both earlier conditions are taken away so that only the source is left to decide the state.
  a.NeedsSignIn = false;
  a.LimitedUntil.clear();
  a.Source = "env";
  EXPECT_EQ(terminalui::Strip(detail::accountState(a).state), "environment");
}

TEST(AccountsRuleTest, SpansTheWidthAndShowsItsCountAndNote) {
  // The count follows the title and the note follows the count, with blanks between them; the line
  // fills what is left. The note brings its own "·".
  const std::string rule =
      terminalui::Strip(detail::accountsRule("Claude", 2, "· one at a time", 40));
  EXPECT_TRUE(rule.starts_with(" ─ Claude 2 · one at a time ─")) << rule;
  EXPECT_EQ(sys::CodePointsWidth(rule), 40u);
  // A count of −1 means that no number is drawn, as for a section whose rows are not counted.
  const std::string bare = terminalui::Strip(detail::accountsRule("advanced", -1, "", 30));
  EXPECT_TRUE(bare.starts_with(" ─ advanced ──")) << bare;
  EXPECT_EQ(sys::CodePointsWidth(bare), 30u);
  // The title is wider than the five columns asked for. Only the ending is checked: the rule still
  // closes with two strokes.
  EXPECT_TRUE(terminalui::Strip(detail::accountsRule("very long title", 3, "", 5)).ends_with("──"));
}

TEST(AccountsViewTest, RowsOfEachDestination) {
  std::vector<daemon::SignIn> offers = {offer("claude"), offer("codex"),
                                        offer("github", "GitHub", "service"),
                                        offer("slack", "Slack", "service")};
  // One account for each kind of section. Codex and Slack have none, so they appear as a "more"
  // row and as a signed-out tool.
  std::vector<daemon::Account> accounts = {account("c1", "claude", "work"),
                                           account("k1", "mistral", "main", "key"),
                                           account("g1", "github", "me", "service")};
  LoginModel full = page(offers, accounts);
  EXPECT_THAT(keys(full), ElementsAre("acct:c1", "add:claude", "acct:k1", "keys", "acct:g1",
                                      "tool:slack", "more:codex", "advanced"));
  // The highlight is a pointer and may be null, so it is asserted before it is read. Without a
  // focus it rests on the first account.
  ASSERT_NE(recordOf(full).ChoosePicker.view.highlighted(), nullptr);
  EXPECT_EQ(recordOf(full).ChoosePicker.view.highlighted()->key, "acct:c1");

  LoginModel providers = page(offers, accounts);
  // The destination narrows the same data: this one leaves out the tool rows and keeps the rest in
  // order.
  recordOf(providers).destination = "providers";
  recordOf(providers).buildChoosePicker();
  EXPECT_THAT(keys(providers),
              ElementsAre("acct:c1", "add:claude", "acct:k1", "keys", "more:codex", "advanced"));

  LoginModel tools = page(offers, accounts);
  recordOf(tools).destination = "tool sign-ins";
  // The owner narrows the tool list further, so the GitHub account is gone although it is
  // connected. An owner that matches nothing leaves no rows, and the view's Empty text is shown
  // for that.
  recordOf(tools).toolOwner = "slack";
  recordOf(tools).buildChoosePicker();
  EXPECT_THAT(keys(tools), ElementsAre("tool:slack"));
  recordOf(tools).toolOwner = "nobody";
  recordOf(tools).buildChoosePicker();
  EXPECT_TRUE(keys(tools).empty());
  EXPECT_EQ(recordOf(tools).ChoosePicker.view.Empty, "no tool sign-ins available");
}

TEST(AccountsViewTest, ToolHeadingCountsItsRows) {
  // The two rows differ in kind, one connected account and one tool still signed out, and both
  // count. The heading's title has no digit of its own, so the "2" can only be the count.
  LoginModel m = page({offer("github", "GitHub", "service"), offer("slack", "Slack", "service")},
                      {account("g1", "github", "me", "service")});
  ASSERT_TRUE(recordOf(m).ChoosePicker.view.sectionTitle);
  EXPECT_THAT(terminalui::Strip(recordOf(m).ChoosePicker.view.sectionTitle("tool sign-ins", 60)),
              ::testing::HasSubstr("2"));
}

TEST(AccountsViewTest, BeforeTheFirstLoadTheListIsEmpty) {
  // No load message is sent, so this is the picker as the constructor leaves it, with a text that
  // differs from the one for a list that was loaded and is empty.
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  EXPECT_TRUE(recordOf(m).ChoosePicker.view.rows.empty());
  EXPECT_EQ(recordOf(m).ChoosePicker.view.Empty, "loading accounts…");
}

TEST(AccountsViewTest, FocusThatNoLongerExistsFallsToTheFirstAccount) {
  LoginModel m =
      page({offer("claude")}, {account("c1", "claude", "work"), account("c2", "claude", "home")});
  // No row has this key, as after the account was removed while it was in focus. The highlight
  // must still land on a row.
  recordOf(m).focus = "acct:gone";
  recordOf(m).buildChoosePicker();
  EXPECT_EQ(recordOf(m).ChoosePicker.view.highlighted()->key, "acct:c1");
  recordOf(m).focus = "acct:c2";
  recordOf(m).buildChoosePicker();
  EXPECT_EQ(recordOf(m).ChoosePicker.view.highlighted()->key, "acct:c2");
  EXPECT_EQ(recordOf(m).focus, "") << "a focus is used once";
}

TEST(AccountsViewTest, InlineSignInShowsAPendingRowInItsPlace) {
  LoginModel m =
      page({offer("claude")}, {account("c1", "claude", "work"), account("c2", "claude", "home")});
  recordOf(m).inline_ = true;
  recordOf(m).Step = LoginStep::SignInRunning;
  recordOf(m).Provider = "claude";
  // With reSignIn set, the pending row replaces that account's row and "add:claude" stays. Once it
  // is cleared the sign-in is for a new account, so c2 returns and the pending row takes the place
  // of the add row instead.
  recordOf(m).reSignIn = "c2";
  recordOf(m).buildChoosePicker();
  EXPECT_THAT(keys(m), ElementsAre("acct:c1", "pending", "add:claude", "keys", "advanced"));
  EXPECT_EQ(recordOf(m).ChoosePicker.view.highlighted()->key, "pending");
  recordOf(m).reSignIn.clear();
  recordOf(m).buildChoosePicker();
  EXPECT_THAT(keys(m), ElementsAre("acct:c1", "acct:c2", "pending", "keys", "advanced"));
}

}  // namespace
}  // namespace veltra::accounts
