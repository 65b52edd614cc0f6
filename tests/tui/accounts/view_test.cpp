// The login page's drawing: the provider's page as terminal hyperlinks (and
// the URLs that may not become one), the running sign-in's body and hints,
// and the browser opener's refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminalui/text.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using ::testing::HasSubstr;
using ::testing::Not;

// Checks how the login page draws a provider's URL and a sign-in in progress, with no daemon
// behind it. The tests put a LoginModel into a given state by writing through recordOf, then read
// what body, hints, inputWidth or PageWithFooter make of it. Some expectations compare stripped
// text; those about hyperlinks or unwanted control sequences look at the raw rows, because
// stripping would remove the very bytes in question.
std::vector<std::string> plain(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const std::string& r : rows) out.push_back(terminalui::Strip(r));
  return out;
}

TEST(LinkRowsTest, EveryRowLinksToTheWholeURL) {
  const std::string url = "https://signin.example/abc?x=1";
  // The URL has 30 characters, so a width of 12 cuts it into rows of 12, 12 and 6.
  const std::vector<std::string> rows = linkRows(url, 12);
  ASSERT_EQ(rows.size(), 3u);
  // Each row opens and closes its own OSC 8 hyperlink. The target is the whole URL and not the
  // fragment on that row, and the shared id tells the terminal that the rows are one link.
  const std::string open = "\x1b]8;id=veltra-link;" + url + "\x07";
  const std::string close = "\x1b]8;;\x07";
  for (const std::string& row : rows) {
    EXPECT_TRUE(row.starts_with(open)) << row;
    EXPECT_TRUE(row.ends_with(close)) << row;
  }
  EXPECT_THAT(plain(rows), ::testing::ElementsAre("https://sign", "in.example/a", "bc?x=1"));
}

TEST(LinkRowsTest, NarrowWidthsWrapAtOneColumn) {
  // Zero and negative widths are treated as 1. The URL has 10 characters and so gives 10 rows;
  // without that lower bound the wrapping could not advance.
  for (int width : {0, 1, -3}) {
    EXPECT_EQ(linkRows("http://a.b", width).size(), 10u) << width;
  }
}

// Only an http or https URL without control characters is linked or opened;
// anything else is shown as plain, cleaned text.
TEST(LinkRowsTest, OnlyPlainWebURLsAreLinked) {
  struct row {
    std::string url;
    bool linked;
  };
  const std::vector<row> rows = {
      {"https://signin.example/x", true},
      {"HTTP://signin.example:8080/x", true},
      {"https://user@signin.example/x y", true},
      {"https://signin.example/\x07\x1b]8;;\x07x", false},
      {"https://signin.example/\x1b[31mred", false},
      {"https://signin.example/del\x7f", false},
      {"https://signin.example/c1\xc2\x9b"
       "31m",
       false},
      {"https://signin.example/tab\tx", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://signin.example/", false},
      {"https://", false},
      {"https:///path", false},
      {"signin.example/x", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(linkableURL(r.url), r.linked);
    // 200 columns are wider than any URL in the table, so the first row holds all of it.
    const std::string drawn = linkRows(r.url, 200).front();
    EXPECT_EQ(drawn.find("\x1b]8;") != std::string::npos, r.linked);
    if (!r.linked) {
      // No byte of the URL's own controls reaches the terminal.
      EXPECT_EQ(drawn.find('\x07'), std::string::npos);
      // Strip takes out complete escape sequences such as styling first; an ESC that is still
      // there would be a loose one.
      EXPECT_EQ(terminalui::Strip(drawn).find('\x1b'), std::string::npos);
    }
  }
}

TEST(LinkRowsTest, BrowserOpensOnlyLinkableURLs) {
  std::vector<std::string> opened;
  // The opener only records what it is given, so no real browser starts.
  LoginModel m = NewLoginModel(nullptr, "", [&](const std::string& u) { opened.push_back(u); });
  // A refused URL yields an empty command, so the refusal happens before anything is run.
  EXPECT_FALSE(recordOf(m).openBrowserCmd("file:///etc/passwd"));
  EXPECT_FALSE(recordOf(m).openBrowserCmd("https://x.example/\x1b]"));
  terminalui::Cmd open = recordOf(m).openBrowserCmd("https://x.example/ok");
  ASSERT_TRUE(open);
  (void)open();
  // Running the command is what calls the opener. The single entry also shows that neither refused
  // URL reached it.
  EXPECT_THAT(opened, ::testing::ElementsAre("https://x.example/ok"));
  LoginModel none = NewLoginModel(nullptr, "", nullptr);
  EXPECT_FALSE(recordOf(none).openBrowserCmd("https://x.example/ok")) << "no opener, no command";
}

// Builds a page whose sign-in has already started: Provider names the only SignIns entry and
// LoginID is set. LoginFlow, SignInURL and the texts stay unset for each test to fill in.
LoginModel runningPage(std::vector<std::string> flows) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(80, 24);
  daemon::SignIn s;
  s.Provider = "acme";
  s.Flows = std::move(flows);
  recordOf(m).SignIns = {s};
  recordOf(m).Provider = "acme";
  recordOf(m).Step = LoginStep::SignInRunning;
  recordOf(m).LoginID = "L1";
  return m;
}

// Joins key and action into one string, so that ElementsAre checks the wording, the order and the
// absence of further hints together.
std::vector<std::string> hintKeys(const LoginModel& m) {
  std::vector<std::string> out;
  for (const chrome::Hint& h : recordOf(m).hints()) out.push_back(h.Key + " " + h.Does);
  return out;
}

TEST(SignInBodyTest, PastedCodeSignInShowsTheLinkAfterAnEmptyRow) {
  LoginModel m = runningPage({"manual"});
  recordOf(m).LoginFlow = "manual";
  recordOf(m).SignInURL = "https://signin.example/L1";
  recordOf(m).Status = "Waiting for the code.";
  std::vector<std::string> rows = plain(recordOf(m).body(60));
  // Stops the test before the fixed indexes below could read past the end.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], "Waiting for the code.");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "https://signin.example/L1");
  EXPECT_THAT(rows.back(), HasSubstr("paste the callback URL or code from the provider's page"));
  EXPECT_THAT(hintKeys(m), ::testing::ElementsAre("enter submit code", "esc cancel"));
}

TEST(SignInBodyTest, DeviceSignInLinksOnlyWhenTheInstructionsLackTheURL) {
  LoginModel m = runningPage({"browser"});
  recordOf(m).SignInURL = "https://signin.example/L1";
  // The instructions already contain the URL, so a separate link would show it twice.
  recordOf(m).LoginInstructions = "Open https://signin.example/L1 and enter ABCD";
  // The rows are kept raw here, since the link's escape sequence is what is looked for.
  std::vector<std::string> rows = recordOf(m).body(60);
  for (const std::string& r : rows) EXPECT_THAT(r, Not(HasSubstr("\x1b]8;")));
  recordOf(m).LoginInstructions = "Enter ABCD";
  rows = recordOf(m).body(60);
  // The URL fits into 60 columns, so the last row holds the opening sequence complete with its
  // target.
  EXPECT_THAT(rows.back(), HasSubstr("\x1b]8;id=veltra-link;https://signin.example/L1\x07"));
  recordOf(m).LoginInstructions.clear();
  recordOf(m).SignInURL.clear();
  // With neither URL nor instructions there is nothing to act on yet, and one waiting line fills
  // the body.
  EXPECT_THAT(plain(recordOf(m).body(60)), ::testing::ElementsAre("waiting for the sign-in page…"));
  EXPECT_THAT(hintKeys(m), ::testing::ElementsAre("esc cancel"));
}

TEST(SignInBodyTest, FailedStartSaysSoAndOffersToTryAgain) {
  LoginModel m = runningPage({"manual"});
  // An empty LoginID together with an Error is the state of a start that failed. It changes the
  // body, and enter now tries again instead of submitting a code.
  recordOf(m).LoginID.clear();
  recordOf(m).Error = "daemon connection unavailable";
  EXPECT_THAT(plain(recordOf(m).body(60)), ::testing::ElementsAre("The sign-in did not finish."));
  EXPECT_THAT(hintKeys(m), ::testing::ElementsAre("enter try again", "esc cancel"));
  EXPECT_EQ(m.PageWithFooter(chrome::FooterRenderer([](int, const std::vector<chrome::Hint>&,
                                                       std::string_view, bool) {
               return std::string();
             })).Filter,
            "")
      << "no prompt line once the start failed";
}

TEST(SignInBodyTest, DaemonTextIsCleanedBeforeItIsDrawn) {
  // SignInURL stays empty on purpose: a drawn link ends in BEL and would trip the last check in
  // the loop.
  LoginModel m = runningPage({"manual"});
  recordOf(m).Status = "Waiting\x1b[2J for \x07the code";
  recordOf(m).LoginInstructions = "Enter \x1b]8;;http://evil\x07the code";
  for (const std::string& row : recordOf(m).body(80)) {
    EXPECT_THAT(row, Not(HasSubstr("\x1b[2J")));
    EXPECT_THAT(row, Not(HasSubstr("\x1b]8;;http://evil")));
    EXPECT_THAT(row, Not(HasSubstr("\x07")));
  }
}

TEST(SignInBodyTest, ShortWindowShowsAnInlineSignInsInstructionsInsteadOfTheList) {
  chrome::FooterRenderer none = [](int, const std::vector<chrome::Hint>&, std::string_view, bool) {
    return std::string();
  };
  // One height on either side of the limit: below 16 rows the instructions take the list's place,
  // from 16 on the list stays.
  for (int height : {15, 24}) {
    SCOPED_TRACE(height);
    LoginModel m = runningPage({"browser"});
    m.SetSize(80, height);
    recordOf(m).inline_ = true;
    recordOf(m).LoginInstructions = "Enter ABCD at the provider's page";
    chrome::Page page = m.PageWithFooter(none);
    EXPECT_EQ(page.Filter, "") << "nothing to paste";
    ASSERT_TRUE(page.List);
    // The list is a function of width and row count, so it has to be called to get its rows. List
    // rows start with one blank, hence the space in the expected text.
    const std::vector<std::string> rows = plain(page.List(79, 5));
    const bool instructions = !rows.empty() && rows[0] == " Enter ABCD at the provider's page";
    EXPECT_EQ(instructions, height < 16);
    if (height < 16) {
      EXPECT_FALSE(page.Detail) << "the pane gives way too";
    }
  }
}

TEST(SignInBodyTest, InputKeepsItsWidthForLongQuestions) {
  LoginModel m = NewLoginModel(nullptr, "", nullptr);
  m.SetSize(30, 24);
  recordOf(m).Step = LoginStep::SignInField;
  protocol::FormField f;
  f.Name = "x";
  f.Type = "text";
  // A 60-column label on a 30-column page leaves no room for the input, so the result is the lower
  // bound of 8 columns.
  f.Label = std::string(60, 'q');
  recordOf(m).LoginFields = {f};
  EXPECT_EQ(recordOf(m).inputWidth(), 8);
}

}  // namespace
}  // namespace veltra::accounts
