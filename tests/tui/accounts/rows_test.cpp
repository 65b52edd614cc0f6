// The accounts list's rows and panes as the page draws them: the account
// row's columns at the widths where they change, the state's padding and
// the rotation place, the more, add, pending and advanced rows, every kind
// of detail pane, the frame's detail width, the first-run list's window,
// the short inline sign-in frame, the credential filter and the order of
// the offered services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/rfc3339.hpp"
#include "platform/strings.hpp"
#include "platform/sys/unicode.hpp"
#include "support/accounts_builders.hpp"
#include "support/page_driver.hpp"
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
using ::testing::HasSubstr;

// The text is taken from the real clock, so a limit of h hours lies ahead whenever the tests run.
// The account's LimitedUntil field holds such text, not a time point.
std::string limitedFor(std::chrono::hours h) {
  return FormatRFC3339(std::chrono::system_clock::now() + h);
}

// Loads the model the way the page does, through a message to Update, so the picker's rows come
// from the model's own handling and not from the test. Gen is copied from the model, so the
// message carries its current generation. A test that changes fields afterwards has to call
// buildChoosePicker itself before it looks at the rows.
LoginModel page(std::vector<daemon::SignIn> offers, std::vector<daemon::Account> accounts,
                int width = 100, int height = 30) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(width, height);
  signInsLoadedMsg loaded;
  loaded.Loaded = true;
  loaded.Listed.Logins = std::move(offers);
  loaded.Listed.Accounts = std::move(accounts);
  loaded.Gen = recordOf(m).Generation;
  (void)m.Update(loaded);
  return m;
}

// The reference points into the model's picker, so it must not be used after the rows are rebuilt
// or the model is gone. A missing key fails the test without stopping it: the shared blank entry
// comes back, and drawn and pane answer it with their "(standard row)" and "(no pane)" texts.
const terminalclient::ListEntry& row(const LoginModel& m, std::string_view key) {
  for (const auto& r : recordOf(m).ChoosePicker.view.rows) {
    if (r.key == key) return r;
  }
  ADD_FAILURE() << "no row " << key;
  static const terminalclient::ListEntry none;
  return none;
}

// Styling is stripped, so the expected strings hold plain characters and blanks only. A row
// without a draw function of its own gives a marker text that no expected row equals.
std::string drawn(const LoginModel& m, std::string_view key, int width) {
  const auto& r = row(m, key);
  if (!r.draw) return "(standard row)";
  return terminalui::Strip(r.draw(width, {}));
}

// Keeps the lines apart, because one test compares them one by one with a heading; others pass
// them through joined to search the whole text.
std::vector<std::string> pane(const LoginModel& m, std::string_view key, int width = 40) {
  const auto& r = row(m, key);
  if (!r.detail) return {"(no pane)"};
  std::vector<std::string> out;
  for (const std::string& line : r.detail(width)) out.push_back(terminalui::Strip(line));
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Counts display columns, not bytes: "…" is three bytes but one column, so a byte count would add
// too few blanks. Text that already fills the width comes back uncut.
std::string pad(std::string_view text, int width) {
  std::string out(text);
  const int used = static_cast<int>(sys::CodePointsWidth(text));
  if (used < width) out.append(static_cast<size_t>(width - used), ' ');
  return out;
}

TEST(AccountRowTest, ColumnsFollowTheWidth) {
  daemon::Account a = account("c1", "claude", "work");
  a.Plan = "Max";
  LoginModel m = page({offer("claude")}, {a});
  struct rowCase {
    int width;
    int nameColumn;
  };
  // The name column is the width less 33, held between 8 and 22. At 42 that is 9 and at 54 it is
  // 21; at 40 it would be 7 and is held at 8; from 55 on it stays 22. The other cells are fixed: 3
  // for the mark, 10 for the plan, 15 for the state and a blank on either side of the plan.
  for (const rowCase& c :
       std::vector<rowCase>{{40, 8}, {41, 8}, {42, 9}, {54, 21}, {55, 22}, {80, 22}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(detail::accountColumns(c.width).name, c.nameColumn);
    EXPECT_EQ(drawn(m, "acct:c1", c.width),
              "●  " + pad("work", c.nameColumn) + " " + pad("Max", 10) + " " + pad("ready", 15));
  }
  // A label longer than its column and a plan longer than ten are cut.
  a.Label = "a rather long account label";
  a.Plan = "Enterprise plan";
  LoginModel cut = page({offer("claude")}, {a});
  const std::string line = drawn(cut, "acct:c1", 40);
  // The sum is 38 columns, the same as for the short label at this width, so neither cut text
  // pushes the state out of its column.
  EXPECT_EQ(sys::CodePointsWidth(line), 3u + 8 + 1 + 10 + 1 + 15) << line;
  EXPECT_THAT(line, ::testing::Not(HasSubstr("Enterprise plan")));
}

TEST(AccountRowTest, StatesArePaddedToTheirColumnAndRotationPlacesShowFromTwoAccounts) {
  daemon::Account again = account("c2", "claude", "home");
  again.NeedsSignIn = true;
  daemon::Account env = account("c3", "claude", "ci");
  env.Source = "env";
  daemon::Account limited = account("c4", "claude", "spare");
  limited.LimitedUntil = limitedFor(std::chrono::hours(3));
  daemon::Account key = account("k1", "mistral", "main", "key");
  // Four Claude accounts form the rotation here, while the key account and the single Codex
  // account check that no place is drawn for them.
  LoginModel m = page(
      {offer("claude"), offer("codex")},
      {account("c1", "claude", "work"), again, env, limited, key, account("x1", "codex", "solo")});
  const int w = 60;  // name column 22
  // The cut is made in bytes, and head stands in for the row's real start: five bytes for the mark
  // and its blanks, then 22, 1, 10 and 1, which makes 39. This works because "●", "◐" and "✕" are
  // three bytes each and the labels are plain ASCII; a label with wider characters would shift the
  // cut.
  auto tail = [&](std::string_view id) {
    const std::string line = drawn(m, "acct:" + std::string(id), w);
    // What follows the plan cell: the state, its blanks, the place.
    const std::string head = "●  " + pad("", 22) + " " + pad("", 10) + " ";
    return line.substr(head.size());
  };
  struct stateCase {
    std::string id;
    std::string want;
  };
  // The expected time is read from the account's own limit with the same helpers the page code
  // offers, so the case holds at any hour and needs no fixed clock. The limit is three hours
  // ahead, so there is a value to dereference.
  const std::string back =
      "back " + clock(*limitedUntil(limited, std::chrono::system_clock::now()));
  // Places follow the list's order and count accounts that cannot run at the moment: c2 keeps #2
  // while it needs a sign-in, and c4 keeps #4 while it is limited. The state is padded to 15
  // columns even when nothing follows it.
  for (const stateCase& c : std::vector<stateCase>{
           {"c1", "ready          #1"},
           {"c2", "sign in again  #2"},  // 13 columns and two blanks
           {"c3", "environment    #3"},
           {"c4", pad(back, 15) + "#4"},
           {"k1", "ready          "},  // key accounts have no place
           {"x1", "ready          "},  // a group of one shows none
       }) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(tail(c.id), c.want);
  }
}

TEST(ListRowsTest, MoreAddPendingAndAdvancedRows) {
  LoginModel m = page({offer("claude"), offer("codex")}, {account("c1", "claude", "work")});
  struct rowCase {
    std::string key;
    int width;
    std::string want;
  };
  // At width 15 the mark takes 3 and the name 8, which leaves 4: a blank and three columns, too
  // few for a description. One column more gives it four, "Ast…". At 60 the same sum is 3 + 22 + 1
  // + 34. The add row has no description, so its text gets the whole width after the mark: 27
  // columns at 30, and a cut after eight characters at 12.
  const std::vector<rowCase> rows = {
      // The description needs more than three columns right of the name.
      {"more:codex", 15, "+  ChatGPT "},
      {"more:codex", 16, "+  ChatGPT  Ast…"},
      {"more:codex", 60, "+  " + pad("ChatGPT", 22) + " " + pad("Astra, Sol, Terra, Luna", 34)},
      {"keys", 60,
       "+  " + pad("API key or endpoint", 22) + " " + pad("OpenRouter, Mistral, Bedrock…", 34)},
      {"add:claude", 30, "+  " + pad("add a Claude account", 27)},
      {"add:claude", 12, "+  add a Cl…"},
      {"advanced", 40, "⋯  " + pad("setups", 8) + " models, endpoints, protocol…"},
      {"advanced", 60, "⋯  " + pad("setups", 22) + " models, endpoints, protocols, pins"},
  };
  for (const rowCase& c : rows) {
    SCOPED_TRACE(c.key + " at " + std::to_string(c.width));
    EXPECT_EQ(drawn(m, c.key, c.width), c.want);
  }

  // With a key account, "keys" is the last row of "API keys".
  LoginModel keys = page({offer("claude")}, {account("k1", "mistral", "main", "key")});
  // The row keeps its key but changes its text: "API key or endpoint" while there is no key
  // account, "add a key" once there is one.
  EXPECT_EQ(row(keys, "keys").section, "API keys");
  EXPECT_EQ(drawn(keys, "keys", 20), "+  " + pad("add a key", 17));

  LoginModel signing = page({offer("claude")}, {});
  // These fields are set behind Update's back, so the rows still show the state before the sign-in
  // until buildChoosePicker runs.
  recordOf(signing).inline_ = true;
  recordOf(signing).Step = LoginStep::SignInRunning;
  recordOf(signing).Provider = "claude";
  recordOf(signing).buildChoosePicker();
  EXPECT_EQ(drawn(signing, "pending", 60), "◌  signing in… finish in your browser");
}

TEST(ListRowsTest, PanesOfEachKindOfRow) {
  // Three Claude accounts are listed so that the add pane has to name #4 as the next place.
  std::vector<daemon::Account> accounts = {
      account("c1", "claude", "work"), account("c2", "claude", "home"),
      account("c3", "claude", "spare"), account("g1", "github", "me", "service")};
  // The provider's name begins with "slack", yet this account must not count as one of Slack: the
  // tool:slack row still has to appear, signed out.
  daemon::Account lapsed = account("s1", "slackish", "bot", "service");
  lapsed.NeedsSignIn = true;
  accounts.push_back(lapsed);
  daemon::SignIn slack = offer("slack", "Slack", "service");
  slack.Detail = "channels and threads";
  LoginModel m = page({offer("claude"), offer("codex"), offer("github", "GitHub", "service"), slack,
                       offer("slackish", "Slackish", "service")},
                      accounts);
  struct paneCase {
    std::string key;
    std::vector<std::string> has;
  };
  // The expected pieces are substrings, so extra lines in a pane do not fail these cases. The
  // exact content is checked only for tool:slack, further down.
  const std::vector<paneCase> panes = {
      {"add:claude",
       {"Claude", "Opus, Sonnet, Haiku",
        "enter opens Claude's sign-in page in your browser. The new account joins the rotation "
        "as #4."}},
      {"more:codex",
       {"ChatGPT", "enter opens ChatGPT's sign-in page in your browser. Nothing else to answer."}},
      {"keys",
       {"API key or endpoint", "OpenRouter, Mistral, Bedrock…",
        "enter lists the key providers: OpenRouter, Mistral, Bedrock, Vertex, any OpenAI- or "
        "Anthropic-compatible endpoint."}},
      {"acct:g1", {"GitHub", "account      me", "status       connected"}},
      {"acct:s1", {"Slackish", "account      bot", "status       needs sign-in"}},
      {"tool:slack", {"Slack", "channels and threads"}},
      {"advanced", {"Setups", "Press enter to view your named setups."}},
  };
  for (const paneCase& c : panes) {
    SCOPED_TRACE(c.key);
    // Notes wrap; the pane is read as one text with its line breaks as blanks.
    std::string text = joined(pane(m, c.key, 200));
    std::replace(text.begin(), text.end(), '\n', ' ');
    for (const std::string& want : c.has) EXPECT_THAT(text, HasSubstr(want));
  }
  EXPECT_EQ(terminalui::Strip(row(m, "acct:g1").tag), "connected");
  EXPECT_EQ(terminalui::Strip(row(m, "tool:slack").tag), "signed out");
  // Comparing whole line lists catches what the substring checks let through: a signed-out tool's
  // pane must hold the title and blurb and no status or note after them.
  std::vector<std::string> heading;
  for (const std::string& line : terminalclient::paneTitle("Slack", "channels and threads", 200)) {
    heading.push_back(terminalui::Strip(line));
  }
  EXPECT_EQ(pane(m, "tool:slack", 200), heading) << "the heading alone";
}

TEST(ListRowsTest, AnAllLimitedServiceNamesAServiceThatCanRunNow) {
  daemon::Account c1 = account("c1", "claude", "work");
  c1.LimitedUntil = limitedFor(std::chrono::hours(2));
  daemon::Account x1 = account("x1", "codex", "solo");
  struct caseRow {
    std::string name;
    bool codexReady;
    bool wantNote;
  };
  for (const caseRow& c :
       std::vector<caseRow>{{"another ready", true, true}, {"none ready", false, false}}) {
    SCOPED_TRACE(c.name);
    // The copy keeps x1 ready for the next case; marking x1 itself would carry the lapsed sign-in
    // over.
    daemon::Account other = x1;
    if (!c.codexReady) other.NeedsSignIn = true;
    LoginModel m = page({offer("claude"), offer("codex")}, {c1, other});
    std::string text = joined(pane(m, "acct:c1", 200));
    std::replace(text.begin(), text.end(), '\n', ' ');
    // This sentence is expected in both cases, since c1 is the only Claude account and is limited.
    // Only the hint to switch depends on whether the Codex account can run.
    EXPECT_THAT(text, HasSubstr("Every Claude account is limited."));
    EXPECT_EQ(text.find("/model can switch them to ChatGPT.") != std::string::npos, c.wantNote)
        << text;
  }
}

TEST(FrameTest, DetailPaneWidthIsThirtyEightPercentWithinBounds) {
  LoginModel m = page({offer("claude")}, {account("c1", "claude", "work")});
  chrome::Page frame = m.Page();
  // An empty function object would throw when called, so its presence is asserted before the
  // widths are asked for.
  ASSERT_TRUE(frame.DetailWidth);
  struct widthCase {
    int frame;
    int detail;
  };
  // The share is rounded down and held between 36 and 48. For 110 it is 41.8, so 41; for 126 it is
  // 47.88, so 47. For 94 it is 35.72, which the lower bound lifts to 36, and for 200 it is 76,
  // which the upper bound brings down to 48.
  for (const widthCase& c :
       std::vector<widthCase>{{90, 36}, {94, 36}, {100, 38}, {110, 41}, {126, 47}, {200, 48}}) {
    EXPECT_EQ(frame.DetailWidth(c.frame), c.detail) << c.frame;
  }
  // As drawn, the pane starts the same distance left of its width from the
  // right edge at every frame width.
  auto paneColumn = [&](int width) {
    testsupport::PageDriver d = testsupport::PageDriver::Of(m, width, 30);
    for (const std::string& r : d.Rows()) {
      const size_t at = r.find("status ");
      if (at != std::string::npos) {
        return static_cast<int>(sys::CodePointsWidth(std::string_view(r).substr(0, at)));
      }
    }
    ADD_FAILURE() << "no pane at " << width;
    return 0;
  };
  // The drawing at 110 sets the reference, and the other widths must match it. The pane is 41 wide
  // there, so its edge would be at column 69; the edges at 120 and 200 are 75 and 152. Only a
  // change of the distance between widths fails, not the distance itself.
  const int inset = paneColumn(110) - (110 - 41);
  EXPECT_EQ(paneColumn(120) - (120 - 45), inset);
  EXPECT_EQ(paneColumn(200) - (200 - 48), inset);
}

TEST(FrameTest, AShortInlineSignInShowsItsInstructionsFromSixteenRowsDown) {
  // The two heights lie on either side of the change, so moving the limit by one row in either
  // direction fails one of them.
  for (int height : {15, 16}) {
    SCOPED_TRACE(height);
    LoginModel m = page({offer("claude")}, {account("c1", "claude", "work")}, 80, height);
    recordOf(m).inline_ = true;
    recordOf(m).Step = LoginStep::SignInRunning;
    recordOf(m).Provider = "claude";
    recordOf(m).LoginFlow = "browser";
    recordOf(m).LoginID = "login-1";
    recordOf(m).LoginInstructions = "Enter WXYZ at the provider's page";
    recordOf(m).buildChoosePicker();
    testsupport::PageDriver d = testsupport::PageDriver::Of(m, 80, height);
    const std::string text = joined(d.Rows());
    // Below sixteen rows the instructions take the list's place, the pane
    // gives way; from sixteen the list and its pending row stand.
    EXPECT_THAT(text, HasSubstr("Enter WXYZ at the provider's page"));
    EXPECT_EQ(text.find("signing in… finish in your browser") != std::string::npos, height >= 16)
        << text;
    // "work" is the account's label and stands for the list as a whole: it must go and come back
    // together with the pending row.
    EXPECT_EQ(text.find("work") != std::string::npos, height >= 16) << text;
  }
}

TEST(FirstRunTest, TheWindowKeepsTheCursorNearTheMiddle) {
  std::vector<daemon::SignIn> offers;
  for (const char* p : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}) {
    offers.push_back(offer(p, std::string("Provider ") + p));
  }
  // Seven providers and the keys row: eleven lines with the three of the
  // heading.
  LoginModel m = page(offers, {});
  // The first-run list belongs to a page without accounts, so this is checked before its rows are
  // counted.
  ASSERT_TRUE(recordOf(m).accountsEmpty());
  ASSERT_EQ(recordOf(m).firstRunRows().size(), 8u);
  struct windowCase {
    int cursor;
    int height;
    int first;  // the first line shown
  };
  // A row's line is its cursor number plus 3. The first line shown is that line less half the
  // height, rounded down, and then held between 0 and 11 less the height. For cursor 4 at height 5
  // that is 7 − 2 = 5, within the upper bound of 6. For cursor 7 at height 6 it would be 7 and is
  // held at 5.
  for (const windowCase& c : std::vector<windowCase>{{0, 20, 0},
                                                     {7, 11, 0},  // everything fits
                                                     {0, 6, 0},
                                                     {3, 6, 3},  // line 6 less 3
                                                     {5, 6, 5},  // line 8 less 3
                                                     {7, 6, 5},  // held at 11 − 6
                                                     {4, 5, 5}}) {
    SCOPED_TRACE(::testing::Message() << "cursor " << c.cursor << " height " << c.height);
    recordOf(m).firstCursor = c.cursor;
    chrome::RowPick pick;
    // An offset other than zero shows that the map's keys are screen rows and not indexes into the
    // list.
    pick.Offset = 2;
    const std::vector<std::string> lines = recordOf(m).firstRunList(60, c.height, pick);
    // The list fills its height exactly, even at 20 rows with only eleven lines to show. The
    // assertion stops the test before the loops below index past the end.
    ASSERT_EQ(static_cast<int>(lines.size()), c.height);
    // Every provider line shown is in the click map, at the screen row
    // offset + line − first, with its distance from the cursor; a cut list
    // gives its first and last rows to the "···" marks.
    const int total = 11;
    std::map<int, int> want;
    for (int i = 0; i < c.height; ++i) {
      const int line = c.first + i;
      const bool mark =
          total > c.height && ((i == 0 && c.first > 0) || (i == c.height - 1 && line < total - 1));
      if (mark) {
        EXPECT_EQ(TrimSpace(terminalui::Strip(lines[i])), "···") << i;
        continue;
      }
      if (line >= 3 && line < total) want[pick.Offset + i] = line - 3 - c.cursor;
    }
    EXPECT_EQ(pick.rows, want);
    const std::string cursorLine = terminalui::Strip(lines[c.cursor + 3 - c.first]);
    EXPECT_THAT(cursorLine, HasSubstr("›")) << "the cursor's line is shown";
  }
}

TEST(CredentialFilterTest, KindsAndEndpointsByProvider) {
  // Endpoint tells unset from empty. This account leaves it unset and is filtered out for all four
  // providers below, while the one with an empty endpoint is kept.
  daemon::Account bare = account("bare", "", "no endpoint", "key");
  daemon::Account anyEndpoint = account("any", "", "empty endpoint", "key");
  anyEndpoint.Endpoint = "";
  daemon::Account same = account("same", "", "same endpoint", "key");
  same.Endpoint = "https://llm.example/v1";
  daemon::Account other = account("other", "", "other endpoint", "key");
  other.Endpoint = "https://else.example/v1";
  struct filterCase {
    std::string provider;
    std::vector<std::string> want;
  };
  // The service account is dropped in every case and so is the other endpoint. The account of the
  // default kind is dropped only for openai and anthropic-api, which take keys alone.
  for (const filterCase& c : std::vector<filterCase>{
           {"openai", {"any", "same"}},
           {"anthropic-api", {"any", "same"}},
           {"mistral", {"oauth", "any", "same"}},  // other kinds stay
           {"claude", {"oauth", "any", "same"}},
       }) {
    SCOPED_TRACE(c.provider);
    std::vector<daemon::Account> accounts;
    // The loop variable is a copy, so each case can put its own provider on the same accounts
    // without changing the ones declared above.
    for (daemon::Account a : {account("tool", "", "tool", "service"), account("oauth", "", "x"),
                              bare, anyEndpoint, same, other}) {
      a.Provider = c.provider;
      accounts.push_back(a);
    }
    // This key account belongs to another provider and shows that the filter looks at the provider
    // as well.
    accounts.push_back(account("elsewhere", "perplexity", "x", "key"));
    LoginModel m = page({}, accounts);
    recordOf(m).Provider = c.provider;
    recordOf(m).Draft.BaseURL = "https://llm.example/v1";
    std::vector<std::string> ids;
    for (const daemon::Account& a : recordOf(m).credentialAccounts()) ids.push_back(a.ID);
    EXPECT_EQ(ids, c.want);
  }
}

TEST(OfferedServicesTest, TableFirstThenOthersByLabelIgnoringCase) {
  daemon::SignIn noFlows = offer("silent", "Silent");
  noFlows.Flows.clear();
  // "aa" comes twice, and the result shows which entry counts: "Alpha" ties with "alpha" and stays
  // ahead by list order, whereas "Alpha again" would have sorted behind it. "Aardvark" would lead
  // the labels if tools were let in.
  LoginModel m = page({offer("zz", "beta"), offer("codex"), offer("aa", "Alpha"),
                       offer("tool", "Aardvark", "service"), noFlows, offer("bb", "alpha"),
                       offer("claude"), offer("cc", "Zed"), offer("aa", "Alpha again")},
                      {});
  std::vector<std::string> order;
  for (const accountService& s : recordOf(m).offeredModelServices()) order.push_back(s.Extension);
  // Claude and ChatGPT in the table's order; then "Alpha" and "alpha" in
  // the list's order, "beta" and "Zed"; a tool, a method without flows and
  // a provider listed twice are left out or kept once.
  EXPECT_THAT(order, ElementsAre("claude", "codex", "aa", "bb", "zz", "cc"));
}

}  // namespace
}  // namespace veltra::accounts
