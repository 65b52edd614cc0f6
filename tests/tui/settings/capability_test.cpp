// The capability pages at model level: detail rows and hints of MCP servers
// and catalog candidates, the status line, the keys that differ between the
// MCP page and the others, stale and refused replies, and the sign-in's
// replies (progress, final states, the browser opener's URLs).
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "platform/strings.hpp"
#include "support/env_guard.hpp"
#include "support/page_driver.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/settings/capability.hpp"

namespace veltra::settings {
namespace {

using testsupport::Press;

capabilityItem httpServer(std::string name) {
  capabilityItem item;
  item.ID = name;
  item.Title = name;
  item.Server.Type = "http";
  item.Server.URL = "https://" + name + ".example/mcp";
  item.Detail = "http · " + item.Server.URL;
  return item;
}

// A valid skill that is in effect and has no preference, neither global nor for the session. Tests
// set the optional fields themselves. The preference key joins the prefix and the id, as in
// skills:lint.
capabilityItem skill(std::string id) {
  capabilityItem item;
  item.ID = id;
  item.Title = id + " title";
  item.Candidate.ID = id;
  item.Candidate.Kind = "skills";
  item.Candidate.Title = item.Title;
  item.Candidate.Source = "workspace";
  item.Candidate.Description = "about " + id;
  item.Candidate.PreferenceKey = "skills:" + id;
  item.Candidate.Valid = true;
  item.Candidate.EffectiveEnabled = true;
  return item;
}

// Puts a page into the state after a load by handing Update the reply directly. The connection is
// null, so a command that would talk to the daemon must not be run; the tests drop it or check
// only that it exists. The extension counts as on unless a caller says otherwise.
CapabilityPageModel loaded(std::string kind, std::vector<capabilityItem> items,
                           std::vector<std::string> diagnostics = {}, bool extension = true) {
  CapabilityPageModel page = NewCapabilityPageModel(nullptr, "s1", std::move(kind));
  page.SetSize(120, 40);
  capabilityLoadedMsg msg;
  msg.Items = std::move(items);
  msg.Diagnostics = std::move(diagnostics);
  msg.ExtensionEnabled = extension;
  // The page ignores a load reply of another generation. Without the current number the items
  // would not be taken in and the page would stay in its loading state.
  msg.Gen = page.pageStatus.Generation;
  (void)page.Update(msg);
  return page;
}

// The value of the fact row labelled label (its first line), or "(none)".
std::string fact(const std::vector<std::string>& lines, std::string_view label) {
  // Styling is stripped first, because escape codes in front of the label would defeat the
  // comparison with the start of the line.
  for (const std::string& styled : lines) {
    const std::string line = terminalui::Strip(styled);
    // A space must follow the label, so "open" does not match a longer word such as "opened". The
    // size is checked before the index, so a line that is nothing but the label is skipped instead
    // of read past its end.
    if (line.starts_with(label) && line.size() > label.size() && line[label.size()] == ' ') {
      return std::string(TrimSpace(line.substr(label.size())));
    }
  }
  // Tells a missing row from one with an empty value, which comes back as an empty string.
  return "(none)";
}

// The brackets make order and number part of the comparison: two hints read [ctrl+l grant
// access][ctrl+u sign out], and no hints give an empty string.
std::string hintText(const std::vector<chrome::Hint>& hints) {
  std::string out;
  for (const chrome::Hint& h : hints) out += "[" + h.Key + " " + h.Does + "]";
  return out;
}

TEST(CapabilityDetails, SignInRowsAndHintsFollowTheServersState) {
  // Declared before env, so the zone is read again after env restored TZ.
  struct ZoneReset {
    ~ZoneReset() { tzset(); }
  } reset;
  testsupport::EnvGuard env;
  // POSIX counts the offset westward, so minus one means ahead of UTC.
  env.Set("TZ", "CET-1");  // one hour east of UTC, no summer time
  // Makes the C library take over the new value. Not every conversion to local time looks at the
  // variable by itself; localtime_r, for one, is not required to.
  tzset();
  using std::chrono::sys_days;
  // 13:05 UTC, which is 14:05 in the zone set above, the time the first case expects in its
  // sign-in row.
  const auto expiry = sys_days{std::chrono::year{2026} / 12 / 28} + std::chrono::hours(13) +
                      std::chrono::minutes(5);

  // setup changes a fresh server row, and the three texts are what the page must make of it.
  // "(none)" means that the row is missing, while an empty hints text means that no sign-in key is
  // offered.
  struct Case {
    std::string name;
    std::function<void(capabilityItem&)> setup;
    std::string signIn;  // the "sign-in" fact
    std::string needs;   // the "needs" fact
    std::string hints;   // the sign-in hints
  };
  const std::vector<Case> cases = {
      {"signed in as an account until an expiry",
       [&](capabilityItem& i) {
         i.Secrets.Auth.State = "signed_in";
         i.Secrets.Auth.Account = "ana@example.com";
         i.Secrets.Auth.ExpiresAt = expiry;
       },
       "signed in as ana@example.com · token renews 14:05", "(none)",
       "[ctrl+l sign in again][ctrl+u sign out]"},
      {"signed in without account or expiry",
       [](capabilityItem& i) { i.Secrets.Auth.State = "signed_in"; }, "signed in", "(none)",
       "[ctrl+l sign in again][ctrl+u sign out]"},
      {"signed in, asking for wider access",
       [](capabilityItem& i) {
         // A request for wider access does not end the sign-in. It adds the needs row and turns
         // the first hint from "sign in again" into "grant access".
         i.Secrets.Auth.State = "signed_in";
         i.Secrets.Auth.StepUp = "repo:write";
       },
       "signed in", "wider access: repo:write", "[ctrl+l grant access][ctrl+u sign out]"},
      {"needs a sign-in for a reason",
       [](capabilityItem& i) {
         i.Secrets.Auth.State = "needs_sign_in";
         i.Secrets.Auth.Reason = "token revoked";
       },
       "needs sign-in · token revoked", "(none)", "[ctrl+l sign in]"},
      {"signed out", [](capabilityItem& i) { i.Secrets.Auth.State = "signed_out"; }, "signed out",
       "(none)", "[ctrl+l sign in]"},
      {"a state the page does not know", [](capabilityItem& i) { i.Secrets.Auth.State = "none"; },
       "(none)", "(none)", "[ctrl+l sign in]"},
      {"OAuth turned off", [](capabilityItem& i) { i.Server.OAuth = false; }, "none", "(none)", ""},
      {"a stored bearer token",
       [](capabilityItem& i) {
         // A stored token takes the place of OAuth: row and hints are gone although the state
         // still says signed out.
         i.Secrets.BearerToken = true;
         i.Secrets.Auth.State = "signed_out";
       },
       "(none)", "(none)", ""},
      {"OAuth off but a token variable",
       [](capabilityItem& i) {
         // With OAuth off alone the row reads "none", as in the case before the last. A token
         // variable removes the row altogether, because the server does have a way to
         // authenticate.
         i.Server.OAuth = false;
         i.Server.BearerTokenEnvVar = "DOCS_TOKEN";
       },
       "(none)", "(none)", ""},
      {"a socket server",
       [](capabilityItem& i) {
         // The URL from httpServer stays filled in, so the url row has to disappear because of the
         // type alone.
         i.Server.Type = "socket";
         i.Server.Socket = "/run/docs.sock";
         i.Secrets.Auth.State = "signed_out";
       },
       "(none)", "(none)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capabilityItem item = httpServer("docs");
    c.setup(item);
    CapabilityPageModel page = loaded("mcp", {item});
    // The first argument is the pending choice; empty means that nothing is being confirmed.
    const std::vector<std::string> rows = page.details("", 100, page.Items[0]);
    EXPECT_EQ(fact(rows, "sign-in"), c.signIn);
    EXPECT_EQ(fact(rows, "needs"), c.needs);
    EXPECT_EQ(hintText(page.signInHints(page.Items[0])), c.hints);
    const bool socket = item.Server.Type == "socket";
    // Either row is missing exactly when the other is shown: a socket server has no url row, and
    // the rest have no socket row.
    EXPECT_EQ(fact(rows, "url") == "(none)", socket);
    EXPECT_EQ(fact(rows, "socket") == "(none)", !socket);
  }
}

TEST(CapabilityDetails, ServerFactsSpellOutToolsTimeoutsAndStoredSecretNames) {
  capabilityItem item = httpServer("docs");
  item.Server.EnabledTools = {"a", "b"};
  // The startup timeout is left unset and shows as "default", next to the 1500ms of the call.
  item.Server.CallTimeoutMs = 1500;
  item.Server.Enabled = false;
  item.Secrets.BearerToken = true;
  // Headers and Env hold names and BearerToken is a flag, so the row can list what is stored
  // without having a value to show.
  item.Secrets.Headers = {"X"};
  item.Secrets.Env = {"Y"};
  CapabilityPageModel page = loaded("mcp", {item});
  const std::vector<std::string> rows = page.details("", 100, page.Items[0]);
  EXPECT_EQ(fact(rows, "tools"), "only a, b");
  EXPECT_EQ(fact(rows, "timeouts"), "startup default · call 1500ms");
  EXPECT_EQ(fact(rows, "secrets"), "stored privately · bearer token, header X, env Y");
  EXPECT_EQ(fact(rows, "config"), "disabled");
  // The hint names the change the key would make, not the present state: a disabled server offers
  // to enable it.
  EXPECT_NE(hintText(page.hints(&page.Items[0])).find("[ctrl+g enable server]"), std::string::npos);

  // A server with neither list allows all its tools. EnabledTools turns that into "only",
  // DisabledTools into "all except".
  EXPECT_EQ(serverTools({}), "all");
  config::MCPServer except;
  except.DisabledTools = {"rm", "mv"};
  EXPECT_EQ(serverTools(except), "all except rm, mv");
  EXPECT_EQ(storedLabel({}), "none stored");
}

TEST(CapabilityDetails, CandidateScopesShowDefaultsAndMoveUpWhileAChoiceIsPending) {
  CapabilityPageModel page = loaded("skills", {skill("lint")});
  const capabilityItem& item = page.Items[0];
  std::vector<std::string> rows = page.details("", 100, item);
  // No global preference is set, so the value in effect is shown and marked as the default.
  // Likewise, without an override the session row says that it follows.
  EXPECT_EQ(fact(rows, "global"), "on (default)");
  EXPECT_EQ(fact(rows, "this session"), "follows global");

  // With a choice pending the two scope rows come straight after the title
  // (its name, description and rule), the chosen one first.
  for (const auto& [pending, first] : std::vector<std::pair<std::string, std::string>>{
           {"global", "global"}, {"session", "this session"}, {"inherit", "this session"}}) {
    SCOPED_TRACE(pending);
    // The pending choice is passed straight to details, so no confirmation has to be open on the
    // page. Both session and inherit concern the session's own choice and so put the same row
    // first.
    rows = page.details(pending, 100, item);
    size_t at = 0;
    // Walks down to whichever comes first, the source row or the expected scope row. If source
    // stood above it, the loop would stop there and the check below would fail, so this proves the
    // order. Only a match at position 0 counts, since the words may also occur inside a value.
    while (at < rows.size() && terminalui::Strip(rows[at]).find("source") != 0 &&
           terminalui::Strip(rows[at]).find(first) != 0) {
      ++at;
    }
    // Neither row was found if at reached the end; stopping here keeps the next line from indexing
    // past it.
    ASSERT_LT(at, rows.size());
    EXPECT_EQ(terminalui::Strip(rows[at]).find(first), 0u) << terminalui::Strip(rows[at]);
  }

  // The two values differ on purpose: each row must read its own field, and neither may be marked
  // as default or as following.
  capabilityItem own = skill("own");
  own.Candidate.GlobalPreference = false;
  own.Candidate.SessionOverride = true;
  page = loaded("skills", {own});
  rows = page.details("", 100, page.Items[0]);
  EXPECT_EQ(fact(rows, "global"), "off");
  EXPECT_EQ(fact(rows, "this session"), "on (its own choice)");
}

TEST(CapabilityStatus, TheStatusLineFollowsThePagesState) {
  struct Case {
    std::string name;
    CapabilityPageModel page;
    std::string text;
    bool prominent;
  };
  CapabilityPageModel failed = loaded("mcp", {});
  failed.pageStatus.Error = "boom";
  CapabilityPageModel noticed = loaded("skills", {});
  noticed.pageStatus.Notice = "Saved.";
  std::vector<Case> cases;
  cases.push_back({"one skill", loaded("skills", {skill("a")}), "1 skill", false});
  cases.push_back({"no skills", loaded("skills", {}), "0 skills", false});
  cases.push_back(
      {"two diagnostics", loaded("skills", {skill("a")}, {"a", "b"}), "2 problems: a", true});
  // A single diagnostic is shown as it is. With two or more the line gives their number and the
  // first text, as in "2 problems: a".
  cases.push_back({"one diagnostic", loaded("skills", {}, {"bad file"}), "bad file", true});
  // This page has a diagnostic too, so the case shows that the extension being off comes first.
  cases.push_back({"extension off", loaded("skills", {}, {"a"}, false), "extension is off", true});
  cases.push_back({"an error", failed, "boom", true});
  cases.push_back({"a notice", noticed, "Saved.", true});
  // Built without loaded, so no reply has arrived and the page still counts as loading.
  cases.push_back({"loading", NewCapabilityPageModel(nullptr, "s1", "skills"), "loading…", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [text, prominent] = c.page.status();
    EXPECT_EQ(terminalui::Strip(text), c.text);
    EXPECT_EQ(prominent, c.prominent);
  }
  // The extension hint goes while loading or while an error shows.
  CapabilityPageModel off = loaded("skills", {}, {}, false);
  // A null row stands for an empty list. The key must be offered even then, because it belongs to
  // the page and not to a row.
  EXPECT_NE(hintText(off.hints(nullptr)).find("ctrl+t"), std::string::npos);
  off.pageStatus.Error = "boom";
  EXPECT_EQ(hintText(off.hints(nullptr)).find("ctrl+t"), std::string::npos);
  // Cleared before Loading is set, so that each check has a single reason for the missing hint.
  off.pageStatus.Error.clear();
  off.pageStatus.Loading = true;
  EXPECT_EQ(hintText(off.hints(nullptr)).find("ctrl+t"), std::string::npos);
}

TEST(CapabilityPage, EmptyListTextsNameWhatIsMissing) {
  CapabilityPageModel page = NewCapabilityPageModel(nullptr, "s1", "skills");
  // Set when the page is built, before any message has arrived.
  EXPECT_EQ(page.listView.Empty, "loading skills…");
  capabilityLoadedMsg failed;
  failed.Err = New("no daemon");
  failed.Gen = page.pageStatus.Generation;
  (void)page.Update(failed);
  EXPECT_EQ(page.listView.Empty, "could not load skills");
  page = NewCapabilityPageModel(nullptr, "s1", "mcp");
  // The message is used again for the second page, but a page counts its own generations, so the
  // number has to be taken anew.
  failed.Gen = page.pageStatus.Generation;
  (void)page.Update(failed);
  EXPECT_EQ(page.listView.Empty, "could not load MCP servers");
}

TEST(CapabilityPage, AnOlderLoadReplyChangesNothingNotEvenTheError) {
  CapabilityPageModel page = loaded("skills", {skill("a")});
  capabilityLoadedMsg old;
  old.Err = New("late failure");
  // One behind the current generation, like the reply to a load that a newer one has overtaken.
  old.Gen = page.pageStatus.Generation - 1;
  (void)page.Update(old);
  EXPECT_EQ(page.pageStatus.Error, "");
  // The item from the newer load has to survive as well; a late failure must not empty the list.
  ASSERT_EQ(page.Items.size(), 1u);
}

TEST(CapabilityPage, KeysDifferBetweenTheMCPPageAndTheOthers) {
  // ctrl+d leaves the skills page but asks to delete on the MCP page.
  CapabilityPageModel skills = loaded("skills", {skill("a")});
  // Leaving is reported through a command whose message goes to the owner. It needs no connection,
  // so the test can run it.
  terminalui::Cmd leave = skills.Update(Press("ctrl+d"));
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<CapabilityPageDoneMsg>());

  CapabilityPageModel mcp = loaded("mcp", {httpServer("docs")});
  // Opening the question sends nothing, so no command comes back.
  EXPECT_FALSE(mcp.Update(Press("ctrl+d")));
  ASSERT_TRUE(mcp.Confirming());
  EXPECT_EQ(mcp.confirm.What, "delete");
  EXPECT_EQ(mcp.confirm.Prompt,
            "Its stored credentials will also be removed. Delete MCP server docs?");
  // esc closes only the confirmation; a second one leaves.
  EXPECT_FALSE(mcp.Update(Press("esc")));
  EXPECT_FALSE(mcp.Confirming());
  leave = mcp.Update(Press("esc"));
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<CapabilityPageDoneMsg>());

  // ctrl+x follows global only where the session has its own choice.
  (void)skills.Update(Press("ctrl+x"));
  // The session has no choice of its own here, so there is nothing to give up and no question
  // opens.
  EXPECT_FALSE(skills.Confirming());
  capabilityItem own = skill("own");
  // An override of false is still an override. What counts is that it is set, not what it says.
  own.Candidate.SessionOverride = false;
  skills = loaded("skills", {own});
  (void)skills.Update(Press("ctrl+x"));
  ASSERT_TRUE(skills.Confirming());
  EXPECT_EQ(skills.confirm.What, "inherit");
  EXPECT_EQ(skills.confirm.verb, "follow global");
}

TEST(CapabilityPage, AnInvalidSkillCanBeSwitchedOffButNotOn) {
  // The skill is in effect, so enter means switching it off, which stays possible for an invalid
  // one.
  capabilityItem on = skill("on");
  on.Candidate.Valid = false;
  capabilityItem off = skill("off");
  off.Candidate.Valid = false;
  // EffectiveEnabled is still true from skill. The global preference of false alone makes enter
  // mean "enable" here, which the page refuses for an invalid skill.
  off.Candidate.GlobalPreference = false;
  CapabilityPageModel page = loaded("skills", {on, off});
  page.listView.refilter("on");
  (void)page.Update(Press("enter"));
  ASSERT_TRUE(page.Confirming());
  EXPECT_EQ(page.confirm.verb, "disable");
  (void)page.Update(Press("esc"));
  page.listView.refilter("off");
  // Checks the row before the press that must do nothing; on another row, the missing question
  // would prove little.
  ASSERT_EQ(page.current()->ID, "off");
  (void)page.Update(Press("enter"));
  EXPECT_FALSE(page.Confirming());
}

TEST(CapabilityPage, WriteRepliesCloseReloadOrOfferRetry) {
  CapabilityPageModel page = loaded("skills", {skill("a")});
  (void)page.Update(Press("enter"));
  ASSERT_TRUE(page.Confirming());
  // enter confirms; there is no connection, so the command is only kept.
  ASSERT_TRUE(page.Update(Press("enter")));
  // Saving marks the write as outstanding. The replies below are made by hand and carry the page's
  // current generation, as the answer to this write would.
  ASSERT_TRUE(page.pageStatus.Saving);

  // Another refusal keeps the confirmation with "retry".
  capabilitySavedMsg refused{New("HTTP 412"), "", false, page.pageStatus.Generation};
  // A refusal starts nothing by itself: the page waits for the user to press enter again or to
  // cancel.
  EXPECT_FALSE(page.Update(refused));
  EXPECT_TRUE(page.Confirming());
  EXPECT_TRUE(page.confirm.Failed);
  EXPECT_EQ(page.pageStatus.Error, "HTTP 412");

  // "catalog_changed" drops the confirmation and reloads with a warning.
  ASSERT_TRUE(page.Update(Press("enter")));
  // Unlike the plain error above, this one carries a code the page can recognise. The enter before
  // it was the retry, so a write is outstanding again.
  capabilitySavedMsg changed{MakeError<daemon::APIError>(409, "catalog_changed", "stale"), "",
                             false, page.pageStatus.Generation};
  EXPECT_TRUE(page.Update(changed));
  EXPECT_FALSE(page.Confirming());
  EXPECT_TRUE(page.pageStatus.Loading);
  EXPECT_EQ(page.pageStatus.Notice, "The list changed. Review it before trying again.");
  EXPECT_TRUE(page.noticeWarns);
  // The warning replaces the error, so the reply's own text, "stale", is not shown.
  EXPECT_EQ(page.pageStatus.Error, "");

  // A success with no confirmation text says what to do next.
  page = loaded("skills", {skill("a")});
  (void)page.Update(Press("enter"));
  (void)page.Update(Press("enter"));
  // An empty error means success. The empty text after it is the confirmation, in whose place the
  // page puts its own sentence.
  capabilitySavedMsg saved{{}, "", false, page.pageStatus.Generation};
  EXPECT_TRUE(page.Update(saved));
  EXPECT_EQ(page.pageStatus.Notice, "Saved. Reload the session to apply the selection.");
  EXPECT_FALSE(page.Confirming());
}

// A page with a running sign-in for docs that the daemon has accepted.
CapabilityPageModel signingIn(std::vector<std::string>* opened) {
  CapabilityPageModel page = loaded("mcp", {httpServer("docs")});
  // The opener keeps this pointer, so the caller's vector has to outlive the page.
  page.openBrowser = [opened](const std::string& url) { opened->push_back(url); };
  (void)page.startSignIn(page.Items[0]);
  // The reply names the server, because the page has no login identifier until this very message
  // brings one. From then on, poll replies are matched by that identifier.
  mcpSignInStartedMsg started;
  started.Server = "docs";
  started.Started.ID = "login-1";
  started.Started.URL = "https://signin.example/1";
  (void)page.Update(started);
  return page;
}

TEST(CapabilitySignIn, PollRepliesKeepPollingOrEndWithTheirState) {
  struct Case {
    std::string state;
    std::string message;
    bool running;
    std::string shown;  // the running sign-in's message, or the page error
  };
  // An empty message makes the page use its own words, so expired gives "Sign-in expired." A
  // message that is present is shown unchanged while the sign-in runs, and after "Sign-in failed:
  // " when it has failed.
  const std::vector<Case> cases = {
      {"waiting", "", true, "waiting for the browser"},
      {"exchanging", "Exchanging the code.", true, "Exchanging the code."},
      {"failed", "access denied", false, "Sign-in failed: access denied"},
      {"expired", "", false, "Sign-in expired."},
      {"cancelled", "", false, "Sign-in cancelled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::vector<std::string> opened;
    CapabilityPageModel page = signingIn(&opened);
    mcpSignInPolledMsg polled;
    polled.ID = "login-1";
    polled.Status.State = c.state;
    polled.Status.Message = c.message;
    terminalui::Cmd next = page.Update(polled);
    ASSERT_EQ(page.SignIn.has_value(), c.running);
    if (c.running) {
      EXPECT_EQ(page.SignIn->Message, c.shown);
      ASSERT_TRUE(next);
      // Running the command only yields the timer. Its function is not called, so no poll is tried
      // over the null connection.
      const terminalui::Msg tick = next();
      ASSERT_TRUE(tick.Is<terminalui::TickMsg>());
      EXPECT_EQ(tick.As<terminalui::TickMsg>()->After, std::chrono::seconds(1));
      EXPECT_EQ(fact(page.details("", 100, page.Items[0]), "sign-in"), "signing in · " + c.shown);
      EXPECT_EQ(fact(page.details("", 100, page.Items[0]), "open"), "https://signin.example/1");
    } else {
      // A final state brings no command, which is what ends the chain of timer and poll.
      EXPECT_FALSE(next);
      EXPECT_EQ(page.pageStatus.Error, c.shown);
    }
  }
}

TEST(CapabilitySignIn, RepliesForAnotherSignInAreIgnored) {
  std::vector<std::string> opened;
  CapabilityPageModel page = signingIn(&opened);
  // A failed state would end the running sign-in if the page did not compare the identifier first.
  mcpSignInPolledMsg other;
  other.ID = "login-0";
  other.Status.State = "failed";
  EXPECT_FALSE(page.Update(other));
  ASSERT_TRUE(page.SignIn.has_value());
  EXPECT_FALSE(page.Update(mcpSignInDueMsg{"login-0"}));
  // Only the presence of the command is checked. It is the next poll, which cannot run without a
  // connection.
  EXPECT_TRUE(page.Update(mcpSignInDueMsg{"login-1"}));
  // ctrl+l does nothing while a sign-in runs.
  EXPECT_FALSE(page.Update(Press("ctrl+l")));
  EXPECT_EQ(page.SignIn->ID, "login-1");
}

TEST(CapabilitySignIn, OnlyWebPagesAreHandedToTheBrowser) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://signin.example/1", true},
      {"HTTP://signin.example/1", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"x-handler://signin.example/1", false},
      {"https:///no-host", false},
      {"", false},
  };
  for (const auto& [url, opens] : cases) {
    SCOPED_TRACE(url);
    std::vector<std::string> opened;
    CapabilityPageModel page = loaded("mcp", {httpServer("docs")});
    page.openBrowser = [&opened](const std::string& u) { opened.push_back(u); };
    (void)page.startSignIn(page.Items[0]);
    mcpSignInStartedMsg started;
    started.Server = "docs";
    started.Started.ID = "login-1";
    started.Started.URL = url;
    terminalui::Cmd cmd = page.Update(started);
    // A command has to come back for a refused URL too, since the sign-in goes on and the page
    // still has to poll.
    ASSERT_TRUE(cmd);
    // Run what the page asked for; the timer is left unfired.
    const terminalui::Msg msg = cmd();
    // The reply may lead to a lone timer or to a batch that holds the timer among other commands,
    // so both forms are searched.
    bool polls = msg.Is<terminalui::TickMsg>();
    if (const auto* batch = msg.As<terminalui::BatchMsg>()) {
      // Running the parts is also what calls the opener, so opened can be judged only after this
      // loop.
      for (const terminalui::Cmd& part : batch->Cmds) {
        const terminalui::Msg m = part();
        polls = polls || m.Is<terminalui::TickMsg>();
      }
    }
    EXPECT_TRUE(polls);
    EXPECT_EQ(opened.size(), opens ? 1u : 0u);
  }
}

TEST(CapabilitySignIn, AFailedStartShowsItsErrorAndEndsTheSignIn) {
  CapabilityPageModel page = loaded("mcp", {httpServer("docs")});
  (void)page.startSignIn(page.Items[0]);
  mcpSignInStartedMsg started;
  started.Server = "docs";
  started.Err = New("no such sign-in method");
  // Neither a poll nor the browser follows a failed start.
  EXPECT_FALSE(page.Update(started));
  EXPECT_FALSE(page.SignIn.has_value());
  EXPECT_EQ(page.pageStatus.Error, "no such sign-in method");
}

// Newlines between the rows keep a search from matching across two of them, and the whole screen
// can be printed when a check fails.
std::string joinedRows(testsupport::PageDriver& d) {
  std::string out;
  for (const std::string& row : d.Rows()) out += row + "\n";
  return out;
}

TEST(CapabilityPageView, RowsShowTheirStateAndAPendingChoiceMovesItsScopeUp) {
  capabilityItem invalid = skill("broken");
  invalid.Candidate.Valid = false;
  capabilityItem shadowed = skill("hidden");
  // Being shadowed does not make a skill invalid, so this row must show a word of its own.
  shadowed.Candidate.ShadowedBy = "workspace/hidden";
  capabilityItem own = skill("own");
  own.Candidate.SessionOverride = false;
  own.Candidate.EffectiveEnabled = false;
  CapabilityPageModel page = loaded("skills", {invalid, shadowed, own});
  // The driver works on page itself and not on a copy, so keys sent through d show up in
  // page.Confirming below.
  testsupport::PageDriver d = testsupport::PageDriver::Of(page, 100, 30);
  d.With(testsupport::Commands::Capture);
  std::string screen = joinedRows(d);
  EXPECT_NE(screen.find("/skills"), std::string::npos) << screen;
  EXPECT_NE(screen.find("invalid"), std::string::npos) << screen;
  EXPECT_NE(screen.find("shadowed"), std::string::npos) << screen;
  // "off" is the state in effect for own, and the dagger marks that it comes from the session's
  // override.
  EXPECT_NE(screen.find("off† "), std::string::npos) << screen;
  // The legend goes beside the title, where the client's chrome puts it.
  EXPECT_EQ(terminalui::Strip(page.Page().Meta), "† session override");

  // While "this session" is asked about, the pane lists it first.
  d.Type("own").Key("shift+enter");
  ASSERT_TRUE(page.Confirming());
  // Drawn again, because the first screen was taken before the question opened.
  screen = joinedRows(d);
  // The row still shows the choice in force, off, although the prompt asks about enabling: nothing
  // changes until the question is confirmed.
  const size_t session = screen.find("this session off (its own");
  const size_t source = screen.find("source");
  ASSERT_NE(session, std::string::npos) << screen;
  // The rows were joined from top to bottom, so a smaller position means a row further up, or
  // further left in the same one.
  EXPECT_LT(session, source) << screen;
  EXPECT_NE(screen.find("Enable own title for this session only?"), std::string::npos) << screen;
}

TEST(CapabilityPageView, AnEmptyPageSaysWhatItFound) {
  // A load that succeeded with no items, which must read differently from one that is still
  // running or has failed.
  CapabilityPageModel page = loaded("instructions", {});
  testsupport::PageDriver d = testsupport::PageDriver::Of(page, 100, 30);
  const std::string screen = joinedRows(d);
  EXPECT_NE(screen.find("no instruction files found"), std::string::npos) << screen;
  EXPECT_NE(screen.find("0 instruction files"), std::string::npos) << screen;
}

}  // namespace
}  // namespace veltra::settings
