// The login page against the test daemon over loopback: a sign-in made
// under the page's own identifier, the provider's page opened once, polls
// one at a time 300 ms apart on the manual clock, its completion, a sign-in
// the daemon no longer knows, the API-key checks before anything is sent,
// and a page built without a connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/testdaemon_fixture.hpp"
#include "testdaemon/accounts.hpp"
#include "testdaemon/faults.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A service with no fields to fill in and a single flow, so choosing its row starts the sign-in
// without a further question.
constexpr std::string_view kGitHub =
    R"({"detail":"tools on GitHub","fields":[],"flows":["browser"],"id":"github",)"
    R"("kind":"service","label":"GitHub","terms":null})";

#include "login_daemon_fixture.inc"

// Adds the GitHub service to the shared fixture, so that the tests have a sign-in which starts
// from the advanced list and not from the accounts.
class LoginDaemonTest : public LoginDaemonFixture {
 protected:
  // AddProvider returns an error that is empty on success, hence the false.
  void prepare() override { ASSERT_FALSE(daemon().accounts().AddProvider(kGitHub)); }
  // Leaves a sign-in running with its identifier set. A failed ASSERT in here only leaves this
  // helper, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void startGitHub() {
    pump(m.Update(PickerSelectMsg{"advanced"}));
    ASSERT_EQ(recordOf(m).Step, LoginStep::Advanced);
    // Cleared after the advanced list is open, so the counts in the tests begin with the sign-in's
    // own create.
    daemon().ClearRequests();
    pump(m.Update(PickerSelectMsg{"signin:github"}));
    ASSERT_EQ(recordOf(m).Step, LoginStep::SignInRunning);
    ASSERT_FALSE(recordOf(m).LoginID.empty());
  }
};

TEST_F(LoginDaemonTest, ServiceSignInRunsToItsEndOnePollAtATime) {
  ASSERT_NO_FATAL_FAILURE(startGitHub());
  // Kept aside because the page clears its LoginID when the sign-in ends.
  const std::string id = recordOf(m).LoginID;
  // One create, under the page's identifier, then one poll at once.
  EXPECT_EQ(count("PUT", "/auth/logins/"), 1u);
  EXPECT_EQ(count("PUT", "/auth/logins/" + id), 1u);
  EXPECT_EQ(count("GET", "/auth/logins/"), 1u);
  EXPECT_THAT(opened, ::testing::ElementsAre("https://signin.example/" + id));
  // Waiting: the next poll is a timer, and nothing is read until it fires.
  ASSERT_EQ(pollTicks.size(), 1u);
  EXPECT_EQ(count("GET", "/auth/logins/"), 1u);
  ASSERT_NO_FATAL_FAILURE(firePoll());
  // One fired timer makes one read and sets one new timer, so polls never overlap.
  EXPECT_EQ(count("GET", "/auth/logins/"), 2u);
  ASSERT_EQ(pollTicks.size(), 1u);

  // Only the daemon knows of the completion at this point; the page learns of it with the next
  // poll.
  ASSERT_FALSE(daemon().accounts().Complete(id));
  ASSERT_NO_FATAL_FAILURE(firePoll());
  EXPECT_EQ(recordOf(m).Status, "Signed in to GitHub!");
  EXPECT_EQ(recordOf(m).Error, "");
  // The page returns to the list from which the sign-in was started.
  EXPECT_EQ(recordOf(m).Step, LoginStep::Advanced);
  EXPECT_TRUE(recordOf(m).LoginID.empty());
  EXPECT_TRUE(pollTicks.empty());
  // A sign-in that has completed is not cancelled afterwards.
  EXPECT_EQ(count("DELETE", "/auth/logins/"), 0u);
  // The browser opened once for the whole sign-in.
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_FALSE(recordOf(m).Accounts.empty());
  EXPECT_EQ(recordOf(m).Accounts.back().Provider, "github");
}

TEST_F(LoginDaemonTest, SignInTheDaemonNoLongerKnowsIsCancelledOnceAndNotPolledAgain) {
  ASSERT_NO_FATAL_FAILURE(startGitHub());
  testdaemon::FaultRule gone;
  gone.kind = testdaemon::FaultKind::kProblem;
  gone.method = "GET";
  gone.path = "/auth/logins/*";
  // The 404 is what ends the sign-in. The 400 in the next test is treated as passing trouble.
  gone.status = 404;
  gone.code = "not_found";
  gone.detail = "no such sign-in";
  daemon().AddFault(gone);
  ASSERT_NO_FATAL_FAILURE(firePoll());
  EXPECT_EQ(count("DELETE", "/auth/logins/"), 1u);
  EXPECT_TRUE(pollTicks.empty()) << "no further poll is scheduled";
  EXPECT_TRUE(recordOf(m).LoginID.empty());
  EXPECT_THAT(recordOf(m).Error, HasSubstr("no such sign-in"));
  // The tick sent below has an empty identifier, the same as the page's cleared LoginID, and the
  // current generation. Even so it must not lead to another read.
  const size_t polls = count("GET", "/auth/logins/");
  // Whatever stale tick arrives later is dropped.
  pump(m.Update(signInPollMsg{"", recordOf(m).Generation}));
  EXPECT_EQ(count("GET", "/auth/logins/"), polls);
}

TEST_F(LoginDaemonTest, OtherPollErrorsKeepPolling) {
  ASSERT_NO_FATAL_FAILURE(startGitHub());
  testdaemon::FaultRule busy;
  busy.kind = testdaemon::FaultKind::kProblem;
  busy.method = "GET";
  busy.path = "/auth/logins/*";
  busy.status = 400;
  busy.code = "bad_request";
  // Just one request is refused, so the sign-in could go on with the following poll.
  busy.count = 1;
  daemon().AddFault(busy);
  ASSERT_NO_FATAL_FAILURE(firePoll());
  // The identifier is kept, a new timer is set and nothing is cancelled: the error cost one poll
  // and not the sign-in.
  EXPECT_FALSE(recordOf(m).LoginID.empty());
  EXPECT_EQ(pollTicks.size(), 1u);
  EXPECT_EQ(count("DELETE", "/auth/logins/"), 0u);
}

TEST_F(LoginDaemonTest, ClosingDuringASignInCancelsItOnTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(startGitHub());
  // Read before the close, since the checks below need the identifier of the sign-in that was
  // running.
  const std::string id = recordOf(m).LoginID;
  // Close only returns the command that cancels; it has to be run for the DELETE to reach the
  // daemon.
  pump(m.Close());
  EXPECT_EQ(count("DELETE", "/auth/logins/" + id), 1u);
  EXPECT_EQ(daemon().accounts().LoginState(id), "cancelled");
  // The poll timer that was already set finds the page closed.
  ASSERT_NO_FATAL_FAILURE(firePoll());
  // The one read is the poll made when the sign-in started; the late timer adds none.
  EXPECT_EQ(count("GET", "/auth/logins/"), 1u);
}

// A key is checked as typed before anything is sent: the page's rule (no
// character at or below U+0020, no U+007F) and the profile's (no white
// space of any kind).
TEST_F(LoginDaemonTest, RefusedAPIKeysSendNothing) {
  // (The input itself drops DEL and escape characters; the rule's own test
  // covers them.)
  const std::vector<std::string> refused = {
      "sk-with space",    "sk-tab\there", "sk-nbsp\u00a0key",
      "sk-em\u2003space", " sk-leading",  "sk-trailing ",
  };
  // The tab and the plain spaces fall under the page's rule. U+00A0 and U+2003 lie above U+0020,
  // so only the white space rule catches them. Spaces at either end are refused too, not trimmed
  // away.
  for (const std::string& key : refused) {
    SCOPED_TRACE(key);
    // Each key starts from a new draft and is placed at the key step again, so no round depends on
    // the one before.
    recordOf(m).Draft = config::Settings{};
    recordOf(m).Draft.Extension = "openai";
    recordOf(m).Draft.BaseURL = "https://api.example/v1";
    recordOf(m).Name = "work";
    recordOf(m).Step = LoginStep::APIKey;
    recordOf(m).TextInput.SetValue(key);
    // From here on the daemon's list holds only what pressing enter sends, which must be nothing.
    daemon().ClearRequests();
    pump(m.Update(enter()));
    EXPECT_EQ(recordOf(m).Error, "Enter an API key without spaces or control characters.");
    EXPECT_EQ(recordOf(m).Step, LoginStep::APIKey);
    EXPECT_TRUE(daemon().Requests().empty());
    EXPECT_EQ(daemon().accounts().AccountCount(), 0u);
  }
}

TEST_F(LoginDaemonTest, AcceptedKeyOfAKeyProviderBecomesAnAccount) {
  recordOf(m).Draft.Extension = "openai";
  // An openai draft stores its key as an account on the daemon, and the endpoint has to be known
  // by then.
  recordOf(m).Draft.BaseURL = "https://api.example/v1";
  recordOf(m).Name = "work";
  recordOf(m).Step = LoginStep::APIKey;
  recordOf(m).TextInput.SetValue("sk-good-key");
  pump(m.Update(enter()));
  EXPECT_EQ(recordOf(m).Error, "");
  ASSERT_EQ(daemon().accounts().AccountCount(), 1u);
  ASSERT_FALSE(recordOf(m).Accounts.empty());
  // The page's newest account and the daemon's must be the same one, so the key is looked up under
  // the identifier that the page holds.
  EXPECT_EQ(daemon().accounts().AccountKey(recordOf(m).Accounts.back().ID), "sk-good-key");
  EXPECT_EQ(recordOf(m).TextInput.Value(), "") << "the typed key does not stay in the input";
}

TEST_F(LoginDaemonTest, SigningOutAnAccountAsksThenRemovesItAndSaysSo) {
  daemon().accounts().AddAccount("acct-9", "openai", "work laptop");
  // The account was added behind the page's back, so the list is loaded once more.
  pump(m.Init());
  // The focus names the row on which the cursor should land; it takes effect when the list is
  // built, so it is set first.
  recordOf(m).focus = "acct:acct-9";
  recordOf(m).buildChoosePicker();
  // Checked before the next line reads through the pointer.
  ASSERT_NE(recordOf(m).ChoosePicker.Highlighted(), nullptr);
  ASSERT_EQ(recordOf(m).ChoosePicker.Highlighted()->ID, "acct:acct-9");
  pump(m.Update(key("ctrl+d")));
  ASSERT_EQ(recordOf(m).Step, LoginStep::ConfirmRemoval);
  EXPECT_THAT(recordOf(m).confirm.Prompt, HasSubstr("models stop working"));
  EXPECT_EQ(daemon().accounts().AccountCount(), 1u) << "nothing is removed before the answer";
  // Enter alone confirms the removal here, without moving the cursor first.
  pump(m.Update(enter()));
  EXPECT_EQ(daemon().accounts().AccountCount(), 0u);
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_EQ(recordOf(m).Status, "Signed out work laptop.");
  EXPECT_TRUE(recordOf(m).Accounts.empty()) << "the list was read again";
}

TEST_F(LoginDaemonTest, AFailedRemovalStillReloadsAndShowsTheError) {
  daemon().accounts().AddAccount("acct-9", "openai", "work laptop");
  pump(m.Init());
  testdaemon::FaultRule refuse;
  refuse.kind = testdaemon::FaultKind::kProblem;
  refuse.method = "DELETE";
  refuse.path = "/auth/accounts/*";
  refuse.status = 409;
  refuse.code = "conflict";
  refuse.detail = "the account is in use";
  // Added after the page has loaded, so that the refusal meets the removal and the account is
  // already in the list.
  daemon().AddFault(refuse);
  (void)recordOf(m).confirmRemoval("account", "openai", "acct-9", "work laptop");
  // Leaves out the reads made by Init, so the single GET counted below is the reload after the
  // refusal.
  daemon().ClearRequests();
  pump(m.Update(enter()));
  EXPECT_THAT(recordOf(m).Error, HasSubstr("the account is in use"));
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  EXPECT_EQ(count("GET", "/auth"), 1u) << "the list is read again after the refusal";
  // The daemon kept the account, and the list read again still shows it.
  EXPECT_EQ(recordOf(m).Accounts.size(), 1u);
}

TEST_F(LoginDaemonTest, AStartThatReturnsAfterTheCloseIsCancelledOnTheDaemon) {
  pump(m.Update(PickerSelectMsg{"advanced"}));
  // A copy, so that the test does not depend on the page's own list while it starts and closes.
  const daemon::SignIn github = *recordOf(m).signInFor("github");
  // The start command is made, and the page closes before it runs.
  terminalui::Cmd start = recordOf(m).beginSignIn(github);
  // beginSignIn only builds the command; nothing is sent until it is called below. That gap is
  // where the close is placed.
  ASSERT_TRUE(start);
  (void)m.Close();
  daemon().ClearRequests();
  // The command creates the sign-in, finds the page closed and cancels it within the same run.
  // Without that cancel the daemon would keep a sign-in which nobody polls.
  terminalui::Msg msg = start();
  const auto* started = msg.As<signInStartedMsg>();
  ASSERT_NE(started, nullptr);
  EXPECT_TRUE(started->ID.empty()) << "the page does not learn of a sign-in it no longer wants";
  // The error tells the reply apart from a started sign-in; the identifier alone is left empty.
  EXPECT_TRUE(started->Err);
  EXPECT_EQ(count("PUT", "/auth/logins/"), 1u);
  EXPECT_EQ(count("DELETE", "/auth/logins/"), 1u);
}

TEST_F(LoginDaemonTest, AReplyForAnotherSignInCancelsThatOne) {
  ASSERT_NO_FATAL_FAILURE(startGitHub());
  const std::string current = recordOf(m).LoginID;
  signInStatusMsg other;
  other.ID = "someone-else";
  // The generation is the current one, so only the identifier shows that the reply belongs to
  // another sign-in.
  other.Gen = recordOf(m).Generation;
  other.State = "waiting";
  daemon().ClearRequests();
  pump(m.Update(other));
  // The stranger is cancelled under its own identifier, while the page's sign-in is left alone.
  EXPECT_EQ(count("DELETE", "/auth/logins/someone-else"), 1u);
  EXPECT_EQ(recordOf(m).LoginID, current) << "the running sign-in goes on";
  EXPECT_EQ(count("DELETE", "/auth/logins/" + current), 0u);
}

TEST_F(LoginDaemonTest, InlineSignInShowsItsPendingRowAndLandsOnTheNewAccount) {
  // Started from a row of the accounts list, the sign-in runs inside that list instead of on a
  // page of its own.
  pump(m.Update(PickerSelectMsg{"more:openai"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::SignInRunning);
  EXPECT_TRUE(recordOf(m).inline_);
  EXPECT_EQ(recordOf(m).LoginFlow, "browser") << "inline takes the browser flow without asking";
  // While it runs, a pending row stands in the list and holds the cursor.
  ASSERT_NE(recordOf(m).ChoosePicker.view.highlighted(), nullptr);
  EXPECT_EQ(recordOf(m).ChoosePicker.view.highlighted()->key, "pending");
  const std::string id = recordOf(m).LoginID;
  ASSERT_FALSE(daemon().accounts().Complete(id));
  ASSERT_NO_FATAL_FAILURE(firePoll());
  EXPECT_FALSE(recordOf(m).inline_);
  EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
  ASSERT_FALSE(recordOf(m).Accounts.empty());
  EXPECT_EQ(recordOf(m).Status,
            "Signed in to OpenAI-compatible as " + recordOf(m).Accounts.back().Label + ".");
  ASSERT_NE(recordOf(m).ChoosePicker.view.highlighted(), nullptr);
  // The cursor moves from the pending row to the account that came out of the sign-in.
  EXPECT_EQ(recordOf(m).ChoosePicker.view.highlighted()->key,
            "acct:" + recordOf(m).Accounts.back().ID);
}

// A name typed after "/login" that no profile or sign-in has starts a new
// setup: its endpoint, its key and its model, then the saved profile ends
// the page.
TEST_F(LoginDaemonTest, ANewSetupFromTheHintIsSavedAsTheDefaultProfile) {
  // The hint is given when a page is made, so the fixture's page is closed and replaced by one
  // with "work". The new page needs its size set again.
  pump(m.Close());
  m = NewLoginModel(conn, "work", nullptr);
  m.SetSize(100, 30);
  pump(m.Init());
  // The hint already supplies the name, so the setup begins with the endpoint.
  ASSERT_EQ(recordOf(m).Step, LoginStep::BaseURL);
  EXPECT_EQ(recordOf(m).Name, "work");
  auto answer = [&](std::string_view text) {
    recordOf(m).TextInput.SetValue(text);
    pump(m.Update(enter()));
  };
  // An answer that is not a URL keeps the step and shows an error, so the next answer goes to the
  // same question.
  answer("not a url");
  EXPECT_EQ(recordOf(m).Step, LoginStep::BaseURL);
  EXPECT_FALSE(recordOf(m).Error.empty());
  answer("https://llm.example/v1");
  ASSERT_EQ(recordOf(m).Step, LoginStep::APIKey) << recordOf(m).Error;
  EXPECT_EQ(recordOf(m).TextInput.Echo, terminalui::EchoMode::Password);
  answer("sk-work");
  // No custom provider fixes the protocol: the list asks for it, then the
  // catalog, whose manual row asks for the model id.
  ASSERT_EQ(recordOf(m).Step, LoginStep::Protocol) << recordOf(m).Error;
  pump(m.Update(PickerSelectMsg{"chat_completions"}));
  EXPECT_EQ(recordOf(m).Draft.Protocol, "chat_completions");
  ASSERT_EQ(recordOf(m).Step, LoginStep::Model);
  // Present means that the catalog's reply has arrived, whether or not it lists any models.
  ASSERT_TRUE(recordOf(m).Catalog.has_value());
  pump(m.Update(PickerSelectMsg{"manual"}));
  ASSERT_EQ(recordOf(m).Step, LoginStep::ManualModel) << recordOf(m).Error;
  daemon().ClearRequests();
  // Declared outside the block because the command that ends the page is checked after it.
  terminalui::Cmd done;
  recordOf(m).TextInput.SetValue("gpt-test");
  {
    // The save's reply is the page's last message: it asks the workspace
    // to end the page.
    terminalui::Cmd save = m.Update(enter());
    // The page is busy as soon as the save command exists, before anything has been sent.
    ASSERT_EQ(recordOf(m).Step, LoginStep::Busy);
    // The save is run by hand rather than pumped, so that the command which follows it stays in
    // the test's hands.
    terminalui::Msg saved = save();
    done = m.Update(saved);
  }
  ASSERT_TRUE(done) << recordOf(m).Error << " step " << static_cast<int>(recordOf(m).Step);
  terminalui::Msg last = done();
  const auto* finished = last.As<LoginDoneMsg>();
  // As gives null for a message of another type, so this also checks that the page's last message
  // is the one that ends it.
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->Name, "work");
  EXPECT_EQ(finished->Settings.Model, "gpt-test");
  EXPECT_EQ(finished->Settings.BaseURL, "https://llm.example/v1");
  const std::string providers = daemon().Settings().Value("providers");
  EXPECT_THAT(providers, HasSubstr("\"work\""));
  EXPECT_THAT(providers, HasSubstr("gpt-test"));
  EXPECT_THAT(providers, ::testing::Not(HasSubstr("sk-work"))) << "the key is never shown";
}

TEST(LoginWithoutConnection, EveryReadAnswersThatTheConnectionIsMissing) {
  // The spaces around the hint are trimmed before it is kept.
  LoginModel m = NewLoginModel(nullptr, " work ", nullptr);
  EXPECT_EQ(recordOf(m).Hint, "work");
  // The first call returns the load command and the second runs it. Without a connection it still
  // answers, with an error in place of a list.
  terminalui::Msg msg = m.Init()();
  const auto* loadedMsg = msg.As<signInsLoadedMsg>();
  ASSERT_NE(loadedMsg, nullptr);
  EXPECT_EQ(loadedMsg->Err.Message(), "daemon connection unavailable");
  (void)m.Update(msg);
  EXPECT_EQ(recordOf(m).Error, "daemon connection unavailable");
  // The page does not count as loaded after the error, so the list says that loading failed
  // instead of looking like one without accounts.
  EXPECT_FALSE(recordOf(m).loaded);
  EXPECT_EQ(recordOf(m).ChoosePicker.view.Empty, "could not load accounts");
  EXPECT_FALSE(m.Close()) << "no sign-in runs, nothing to cancel";
}

}  // namespace
}  // namespace veltra::accounts
