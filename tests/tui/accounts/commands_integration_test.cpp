// The login page's commands against the test daemon, each run once and its
// message read: a sign-in's start (a page that closed meanwhile cancels it),
// its polls through every state the daemon reaches, answers, cancels, the
// model catalog, the key and profile saves, and the reload after a write
// (which completes when the page has closed, its read then failing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/accounts.hpp"
#include "testdaemon/faults.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/settings.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace veltra::accounts {
namespace {

using detail::recordOf;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

#include "login_daemon_fixture.inc"

// Returns the HTTP status when err is a daemon reply, and 0 otherwise. That 0 stands both for no
// error and for an error of another kind, such as a cancelled context, so a test that has to tell
// the two apart checks Err itself, as the reload test does for its closed page.
int statusOf(const Error& err) {
  const auto* api = As<daemon::APIError>(err);
  return api ? api->StatusCode : 0;
}

// Builds a fault for one method and path pattern, where a trailing * takes the place of an
// identifier. The count of 1 means it is spent on the first matching request and a later one gets
// through. Several tests rely on that, and a caller that wants it to last sets count to 0.
testdaemon::FaultRule problem(std::string method, std::string path, int status) {
  testdaemon::FaultRule r;
  r.kind = testdaemon::FaultKind::kProblem;
  r.method = std::move(method);
  r.path = std::move(path);
  r.status = status;
  r.code = "refused";
  r.detail = "refused by the test";
  r.count = 1;
  return r;
}

// Commands are run here by calling them directly, so a test sees the message before the page does,
// or without the page seeing it at all. start() has to come first: poll() and answer() act on the
// sign-in whose LoginID and LoginETag it leaves in the page's record.
class LoginCommandsTest : public LoginDaemonFixture {
 protected:
  // Runs the start command of a sign-in to openai under flow and returns
  // its message; the page's sign-in fields are those the start recorded.
  signInStartedMsg start(std::string_view flow) {
    recordOf(m).Provider = "openai";
    recordOf(m).LoginFlow = std::string(flow);
    terminalui::Cmd cmd = recordOf(m).beginLoginCmd();
    terminalui::Msg msg = cmd();
    // The helper returns a value, and gtest's fatal assertions need a void function, so a wrong
    // message is reported with ADD_FAILURE and an empty result comes back. Callers can then stop
    // on the empty ID.
    const auto* started = msg.As<signInStartedMsg>();
    if (started == nullptr) {
      ADD_FAILURE() << "the start yields signInStartedMsg";
      return {};
    }
    // The message is not passed to Update, so the two fields are filled in by hand. Without them
    // poll() would ask for an empty identifier and answer() would send no current ETag.
    recordOf(m).LoginID = started->ID;
    recordOf(m).LoginETag = started->ETag;
    return *started;
  }
  signInStatusMsg poll() {
    terminalui::Msg msg = recordOf(m).pollSignInCmd(recordOf(m).LoginID)();
    const auto* st = msg.As<signInStatusMsg>();
    if (st == nullptr) {
      ADD_FAILURE() << "a poll yields signInStatusMsg";
      return {};
    }
    return *st;
  }
  // Returns the message untyped because an answer has two outcomes: signInPollMsg when the daemon
  // took it, signInStatusMsg with the error when it did not.
  terminalui::Msg answer(std::string code) { return recordOf(m).inputSignInCmd(std::move(code))(); }
  // A fresh page after a close, its list read.
  void reopen() {
    // The old page is closed before it is replaced. The new one uses the same connection and
    // daemon, so accounts and sign-ins made earlier are still there; just the page's own state
    // starts over. Tests that close the page inside a loop need this at the start of each row.
    pump(m.Close());
    m = NewLoginModel(conn, "", nullptr);
    pump(m.Init());
  }
};

// Building the command and running it are checked apart: the step, the status line and the emptied
// values must be visible as soon as beginLoginCmd returns, while the request goes out when the
// command is called. All rows use one page, so each sets the provider, flow and values again.
TEST_F(LoginCommandsTest, StartCarriesTheSignInOrTheError) {
  struct row {
    std::string name;
    std::string provider;
    std::string flow;
    std::function<void()> before;
    bool started;  // an identifier comes back
    int status;    // of the error; 0: none
  };
  const std::vector<row> rows = {
      {"browser", "openai", "browser", nullptr, true, 0},
      {"code", "openai", "code", nullptr, true, 0},
      {"unknown provider", "nobody", "browser", nullptr, false, 404},
      {"flow not offered", "openai", "device", nullptr, false, 422},
      {"refused", "openai", "browser",
       [this]() { daemon().AddFault(problem("PUT", "/auth/logins/*", 403)); }, false, 403},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.before) r.before();
    recordOf(m).Provider = r.provider;
    recordOf(m).LoginFlow = r.flow;
    // A RawValue holds JSON text, so the quotes belong to the value. It goes into the request
    // unchanged and shows up there as "region":"eu", which is what the check on LoginRequest looks
    // for.
    recordOf(m).LoginValues = {{"region", json::RawValue{"\"eu\""}}};
    const int64_t gen = recordOf(m).Generation;
    terminalui::Cmd cmd = recordOf(m).beginLoginCmd();
    EXPECT_EQ(recordOf(m).Step, LoginStep::SignInRunning);
    EXPECT_EQ(recordOf(m).Status, "starting sign-in…");
    EXPECT_TRUE(recordOf(m).LoginValues.empty()) << "the values went with the command";
    terminalui::Msg msg = cmd();
    const auto* started = msg.As<signInStartedMsg>();
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->Gen, gen);
    EXPECT_EQ(statusOf(started->Err), r.status) << started->Err.Message();
    EXPECT_EQ(!started->ID.empty(), r.started);
    if (!r.started) continue;
    EXPECT_FALSE(started->ETag.empty());
    EXPECT_EQ(daemon().accounts().LoginState(started->ID), "waiting");
    // value_or turns a request the daemon did not record into an empty string, so the check fails
    // with a readable message instead of throwing.
    EXPECT_THAT(daemon().accounts().LoginRequest(started->ID).value_or(""),
                HasSubstr(R"("region":"eu")"));
    if (r.flow == "browser") {
      EXPECT_EQ(started->URL, "https://signin.example/" + started->ID);
    } else {
      EXPECT_EQ(started->URL, "");
    }
  }
}

TEST_F(LoginCommandsTest, AStartWhosePageClosedIsCancelledAndReportsOnlyTheClose) {
  recordOf(m).Provider = "openai";
  recordOf(m).LoginFlow = "browser";
  const int64_t gen = recordOf(m).Generation;
  // The command is built while the page is open and run after the close. It therefore carries the
  // generation read above, not the one the page has after closing.
  terminalui::Cmd cmd = recordOf(m).beginLoginCmd();
  (void)m.Close();
  // Cleared after the close and before the command runs, so the counts below cover just what the
  // command sends: one PUT for the start and one DELETE for the sign-in it made.
  daemon().ClearRequests();
  terminalui::Msg msg = cmd();
  const auto* started = msg.As<signInStartedMsg>();
  ASSERT_NE(started, nullptr);
  EXPECT_TRUE(Is(started->Err, ContextCanceled())) << started->Err.Message();
  EXPECT_EQ(started->ID, "");
  EXPECT_EQ(started->URL, "");
  EXPECT_EQ(started->Gen, gen);
  // The start itself ran to its end, and what it made was cancelled.
  ASSERT_EQ(daemon().accounts().LoginCount(), 1u);
  EXPECT_EQ(count("PUT", "/auth/logins/"), 1u);
  EXPECT_EQ(count("DELETE", "/auth/logins/"), 1u);
}

TEST_F(LoginCommandsTest, AStartWhoseCancelFailsHandsTheSignInBack) {
  recordOf(m).Provider = "openai";
  recordOf(m).LoginFlow = "browser";
  terminalui::Cmd cmd = recordOf(m).beginLoginCmd();
  (void)m.Close();
  // The fault lasts for one DELETE. The command's own cancel uses it up and leaves the sign-in
  // waiting, so the second cancel, sent when the message reaches Update, gets through and ends it.
  daemon().AddFault(problem("DELETE", "/auth/logins/*", 503));
  terminalui::Msg msg = cmd();
  const auto* started = msg.As<signInStartedMsg>();
  ASSERT_NE(started, nullptr);
  // The sign-in still runs on the daemon, so the reply names it: the page,
  // whose generation has moved on, cancels it again when it arrives.
  ASSERT_FALSE(started->ID.empty());
  EXPECT_FALSE(started->Err);
  EXPECT_EQ(daemon().accounts().LoginState(started->ID), "waiting");
  daemon().ClearRequests();
  pump(m.Update(msg));
  EXPECT_EQ(count("DELETE", "/auth/logins/" + started->ID), 1u);
  EXPECT_EQ(daemon().accounts().LoginState(started->ID), "cancelled");
}

// Each row starts a new sign-in, changes it on the daemon through meanwhile, then polls once. The
// page and the daemon are shared by all rows, and the accounts expected are those the sign-in
// itself brought: "a code refused" expects 0 although two rows before it each completed with 1.
TEST_F(LoginCommandsTest, PollsCarryEveryStateTheDaemonReaches) {
  struct row {
    std::string name;
    std::string flow;
    // What happens on the daemon between the start and the poll.
    std::function<void(const std::string& id)> meanwhile;
    std::string state;
    int status;  // of the error; 0: none
    size_t accounts;
  };
  const std::vector<row> rows = {
      {"waiting for the browser", "browser", nullptr, "waiting", 0, 0},
      {"completed in the browser", "browser",
       [this](const std::string& id) { ASSERT_FALSE(daemon().accounts().Complete(id)); },
       "complete", 0, 1},
      {"a code taken", "code",
       [this](const std::string&) { ASSERT_TRUE(answer("123456").Is<signInPollMsg>()); },
       "complete", 0, 1},
      {"a code refused", "code",
       [this](const std::string&) { ASSERT_TRUE(answer("fail").Is<signInPollMsg>()); }, "failed", 0,
       0},
      {"cancelled", "browser",
       [this](const std::string& id) { (void)recordOf(m).cancelSignInCmd(id)(); }, "cancelled", 0,
       0},
      {"expired", "browser", [this](const std::string& id) { daemon().accounts().Expire(id); }, "",
       410, 0},
      {"a daemon error", "browser",
       [this](const std::string&) {
         testdaemon::FaultRule broken = problem("GET", "/auth/logins/*", 500);
         broken.count = 0;  // retries meet it too
         daemon().AddFault(broken);
       },
       "", 500, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const signInStartedMsg started = start(r.flow);
    ASSERT_FALSE(started.ID.empty());
    if (r.meanwhile) {
      // An ASSERT inside the lambda returns from the lambda alone. This wrapper turns such a
      // failure into the end of the test, so no poll is made on a sign-in that was not brought to
      // the intended state.
      ASSERT_NO_FATAL_FAILURE(r.meanwhile(started.ID));
    }
    const signInStatusMsg st = poll();
    EXPECT_EQ(st.ID, started.ID);
    EXPECT_EQ(st.Gen, recordOf(m).Generation);
    EXPECT_EQ(st.State, r.state);
    EXPECT_EQ(statusOf(st.Err), r.status) << st.Err.Message();
    EXPECT_EQ(st.Accounts.size(), r.accounts);
    if (r.status == 0) {
      EXPECT_FALSE(st.ETag.empty());
    }
    if (r.state == "waiting") {
      EXPECT_EQ(st.URL, started.URL);
      EXPECT_EQ(st.Message, "Waiting for the browser.");
    }
    // A fault with count 0 does not wear out. Without this, a row placed after "a daemon error"
    // would get the 500 on its poll as well.
    daemon().ClearFaults();
  }
}

// A poll is bound to the page's life, unlike a start, an answer or a cancel, which reach the
// daemon after the close. The command is built first and the page closed second, so it is the run
// that must notice the close.
TEST_F(LoginCommandsTest, PollsStopWithThePage) {
  const signInStartedMsg started = start("browser");
  terminalui::Cmd cmd = recordOf(m).pollSignInCmd(started.ID);
  (void)m.Close();
  daemon().ClearRequests();
  terminalui::Msg msg = cmd();
  const auto* st = msg.As<signInStatusMsg>();
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(Is(st->Err, ContextCanceled())) << st->Err.Message();
  EXPECT_EQ(count("GET", "/auth/logins/"), 0u) << "a read of a closed page is not sent";
}

TEST_F(LoginCommandsTest, AnAnswerLeadsToAPollOrComesBackAsTheError) {
  struct row {
    std::string name;
    std::string etag;  // empty: the sign-in's own
    bool closeFirst;
    int status;  // 0: the answer was taken, and a poll follows
  };
  const std::vector<row> rows = {
      {"taken", "", false, 0},
      {"taken after the page closed", "", true, 0},
      {"under a stale ETag", "\"login-old\"", false, 412},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reopen();
    const signInStartedMsg started = start("code");
    // Replaced after start() has stored the real ETag and before the command is built. The daemon
    // compares it with the sign-in's own and answers 412, leaving the sign-in in "waiting" so that
    // it can still be answered.
    if (!r.etag.empty()) recordOf(m).LoginETag = r.etag;
    // Read before the close, since closing moves the page's generation on. The reply must carry
    // the number the command was built under, even when the page has a newer one by the time it
    // arrives.
    const int64_t gen = recordOf(m).Generation;
    terminalui::Cmd cmd = recordOf(m).inputSignInCmd("123456");
    if (r.closeFirst) (void)m.Close();
    terminalui::Msg msg = cmd();
    if (r.status == 0) {
      const auto* next = msg.As<signInPollMsg>();
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->ID, started.ID);
      EXPECT_EQ(next->Gen, gen);
      // For the row that closes the page this shows that the answer itself reached the daemon: the
      // code was accepted, so the sign-in is no longer waiting.
      EXPECT_NE(daemon().accounts().LoginState(started.ID), "waiting");
      continue;
    }
    ASSERT_FALSE(msg.Is<signInPollMsg>()) << "a refused answer is not a poll";
    const auto* st = msg.As<signInStatusMsg>();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->ID, started.ID);
    EXPECT_EQ(st->Gen, gen);
    EXPECT_EQ(statusOf(st->Err), r.status) << st->Err.Message();
    EXPECT_EQ(daemon().accounts().LoginState(started.ID), "waiting");
  }
}

TEST_F(LoginCommandsTest, CancelReachesTheDaemonEvenAfterTheCloseAndReportsNothing) {
  struct row {
    std::string name;
    bool closeFirst;
    bool refused;
  };
  for (const row& r : std::vector<row>{{"open page", false, false},
                                       {"closed page", true, false},
                                       {"the daemon refuses", false, true}}) {
    SCOPED_TRACE(r.name);
    reopen();
    const signInStartedMsg started = start("browser");
    // The refused row checks that a failed cancel is neither reported nor repeated: the message is
    // still empty, one DELETE is counted, and the sign-in stays "waiting" on the daemon.
    if (r.refused) daemon().AddFault(problem("DELETE", "/auth/logins/*", 500));
    terminalui::Cmd cmd = recordOf(m).cancelSignInCmd(started.ID);
    ASSERT_TRUE(cmd);
    if (r.closeFirst) (void)m.Close();
    daemon().ClearRequests();
    EXPECT_TRUE(cmd().Empty());
    EXPECT_EQ(count("DELETE", "/auth/logins/" + started.ID), 1u);
    EXPECT_EQ(daemon().accounts().LoginState(started.ID), r.refused ? "waiting" : "cancelled");
  }
  EXPECT_FALSE(recordOf(m).cancelSignInCmd("")) << "nothing to cancel";
}

// esc or ctrl+c during a sign-in inside the list forgets it and cancels it
// on the daemon, once; ctrl+o opens its page again.
TEST_F(LoginCommandsTest, LeavingAnInlineSignInCancelsItOnce) {
  for (std::string_view leave : {"esc", "ctrl+c"}) {
    SCOPED_TRACE(leave);
    reopen();
    // The page from reopen() has no function for opening URLs. This one has, and it records each
    // URL in opened, which is how the test sees the browser being opened.
    m = NewLoginModel(conn, "", [this](const std::string& url) { opened.push_back(url); });
    m.SetSize(100, 30);
    pump(m.Init());
    // Both lists still hold entries from the previous leaving key. If they were kept, the count of
    // one opened URL would fail on the second pass, and firePoll could meet a tick of the earlier
    // sign-in.
    opened.clear();
    pollTicks.clear();
    pump(m.Update(PickerSelectMsg{"more:openai"}));
    ASSERT_TRUE(recordOf(m).signingInline());
    const std::string id = recordOf(m).LoginID;
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(opened.size(), 1u);
    pump(m.Update(key("ctrl+o")));
    // Two entries with the same URL mean that ctrl+o opened the page of the running sign-in again
    // and did not start another, which would have had a different identifier in its URL.
    EXPECT_THAT(opened, ElementsAre(opened.front(), opened.front()));
    daemon().ClearRequests();
    pump(m.Update(key(leave)));
    EXPECT_EQ(count("DELETE", "/auth/logins/" + id), 1u);
    EXPECT_EQ(daemon().accounts().LoginState(id), "cancelled");
    EXPECT_EQ(recordOf(m).Status, "sign-in cancelled");
    EXPECT_EQ(recordOf(m).LoginID, "");
    EXPECT_FALSE(recordOf(m).inline_);
    EXPECT_EQ(recordOf(m).Step, LoginStep::Choose);
    // The poll already set reads nothing: a tick of a sign-in that is no
    // longer the page's only cancels that sign-in again.
    ASSERT_NO_FATAL_FAILURE(firePoll());
    EXPECT_EQ(count("GET", "/auth/logins/"), 0u);
    // The late tick may send one more DELETE, so no fixed number is expected. Equal counts for the
    // whole path and for this id mean that no other sign-in was cancelled.
    EXPECT_EQ(count("DELETE", "/auth/logins/"), count("DELETE", "/auth/logins/" + id));
  }
}

TEST_F(LoginCommandsTest, CatalogNotesNameTheCatalog) {
  // Listed out of alphabetical order on purpose of the first row: a command that sorted the names
  // would return alpha first and fail it.
  daemon().models().SetModels({testdaemon::Models::Entry("beta", "openai/beta", {}),
                               testdaemon::Models::Entry("alpha", "openai/alpha", {})});
  struct row {
    std::string name;
    std::function<void()> before;
    std::vector<std::string> models;
    std::string note;
    int status;
  };
  const std::string failed = "Could not load the models.dev catalog. Enter a model ID manually.";
  const std::vector<row> rows = {
      {"the daemon's order", nullptr, {"beta", "alpha"}, "", 0},
      {"empty",
       [this]() { daemon().models().SetModels({}); },
       {},
       "No matching models in models.dev. Enter a model ID manually.",
       0},
      {"failed", [this]() { daemon().AddFault(problem("GET", "/models", 502)); }, {}, failed, 502},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.before) r.before();
    // The first argument comes back unchanged as Gen, so a caller can match the reply to its
    // request. It is unrelated to the page's Generation here.
    terminalui::Msg msg = recordOf(m).fetchCatalogCmd(41, "openai", "https://llm.example/v1")();
    const auto* loaded = msg.As<loginModelsLoadedMsg>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Gen, 41);
    EXPECT_EQ(loaded->Models, r.models);
    EXPECT_EQ(loaded->Note, r.note);
    EXPECT_EQ(statusOf(loaded->Err), r.status);
  }
  // With a null connection there is no request that could fail, so the command gives the same note
  // as a failed load but leaves Err empty.
  LoginModel offline = NewLoginModel(nullptr, "", nullptr);
  terminalui::Msg msg = recordOf(offline).fetchCatalogCmd(7, "openai", "")();
  const auto* loaded = msg.As<loginModelsLoadedMsg>();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Note, failed);
  EXPECT_FALSE(loaded->Err) << "without a connection only the note comes back";
  EXPECT_EQ(loaded->Gen, 7);
}

TEST_F(LoginCommandsTest, AKeyIsStoredAsAnAccountLabelledWithTheProfile) {
  recordOf(m).Draft.Extension = "mistral";
  recordOf(m).Draft.BaseURL = "https://api.mistral.ai/v1";
  recordOf(m).Name = "lab";
  recordOf(m).Step = LoginStep::APIKey;
  recordOf(m).TextInput.SetValue("sk-lab");
  // Update takes the key out of the input while building the command, so from here on the command
  // holds the sole copy the save needs. The account's label comes from Name and its provider from
  // Draft.Extension.
  terminalui::Cmd cmd = m.Update(enter());
  ASSERT_TRUE(cmd);
  EXPECT_EQ(recordOf(m).TextInput.Value(), "") << "the key leaves the input with the command";
  (void)m.Close();  // a save once asked for completes
  terminalui::Msg msg = cmd();
  const auto* saved = msg.As<keyAccountSavedMsg>();
  ASSERT_NE(saved, nullptr);
  EXPECT_FALSE(saved->Err) << saved->Err.Message();
  EXPECT_EQ(saved->Account.Label, "lab");
  EXPECT_EQ(saved->Account.Provider, "mistral");
  EXPECT_EQ(daemon().accounts().AccountKey(saved->Account.ID), "sk-lab");
}

// A new profile: the key of a key provider becomes an account first; the
// providers ETag is read afresh only when the page's profiles are stale,
// and the page's own is sent when that read fails.
TEST_F(LoginCommandsTest, SavesOfANewProfile) {
  // stale and pageETagCurrent decide which ETag the save sends. With stale set and the settings
  // changed, a fresh read gives the new ETag and the save passes; if that read fails, the page's
  // old ETag goes out and the daemon answers 412. With the page's ETag still current, the failed
  // read does no harm.
  struct row {
    std::string name;
    std::string extension;
    bool stale;
    bool pageETagCurrent;  // else the settings changed since the page read them
    bool settingsReadFails;
    bool keyAsAccount;
    int status;  // of the save's error
  };
  const std::vector<row> rows = {
      {"key provider", "openai", false, true, false, true, 0},
      {"other provider keeps its key", "opencode-zen", false, true, false, false, 0},
      {"stale profiles get a fresh ETag", "opencode-zen", true, false, false, false, 0},
      {"fresh profiles send the page's ETag", "opencode-zen", false, false, false, false, 412},
      {"a failed re-read sends the page's ETag", "opencode-zen", true, false, true, false, 412},
      {"a failed re-read with a current ETag", "opencode-zen", true, true, true, false, 0},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reads the profiles again, so every row starts with a current ETag and profilesStale cleared,
    // whatever the row before it saved. The flags are bent to the row's case after this point.
    pump(m.Init());
    ASSERT_FALSE(recordOf(m).profilesStale);
    if (!r.pageETagCurrent) {
      // The same value again, under a new ETag.
      const std::string value = daemon().Settings().Value("providers");
      ASSERT_FALSE(daemon().Settings().Set("providers", value.empty() ? "{}" : value));
    }
    // Has to follow Init, which reads the settings too and would use up the single fault before
    // the save's own read.
    if (r.settingsReadFails) daemon().AddFault(problem("GET", "/settings", 503));
    recordOf(m).profilesStale = r.stale;
    const std::string name = "p" + std::to_string(++n);
    config::Settings s;
    s.Extension = r.extension;
    s.BaseURL = "https://llm.example/v1/";
    s.Protocol = "chat_completions";
    s.Model = " m1 ";
    s.APIKey = "sk-" + name;
    const size_t accountsBefore = daemon().accounts().AccountCount();
    daemon().ClearRequests();
    terminalui::Msg msg = recordOf(m).saveProviderCmd(name, s)();
    const auto* saved = msg.As<providerSavedMsg>();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->Gen, recordOf(m).Generation);
    EXPECT_EQ(saved->Name, name);
    EXPECT_EQ(statusOf(saved->Err), r.status) << saved->Err.Message();
    EXPECT_EQ(saved->Settings.Model, "m1") << "the validated settings come back";
    EXPECT_EQ(saved->Settings.BaseURL, "https://llm.example/v1");
    EXPECT_EQ(count("GET", "/settings"), r.stale ? 1u : 0u);
    EXPECT_EQ(count("PUT", "/auth/keys/"), r.keyAsAccount ? 1u : 0u);
    if (r.keyAsAccount) {
      ASSERT_TRUE(saved->Settings.AccountID.has_value());
      EXPECT_EQ(saved->Settings.APIKey, "");
      EXPECT_EQ(daemon().accounts().AccountKey(*saved->Settings.AccountID), "sk-" + name);
      EXPECT_EQ(daemon().accounts().AccountLabel(*saved->Settings.AccountID), name);
    } else {
      EXPECT_FALSE(saved->Settings.AccountID.has_value());
      EXPECT_EQ(saved->Settings.APIKey, "sk-" + name);
      // Compared with the count taken before the save, because the first row has already left an
      // account on the daemon.
      EXPECT_EQ(daemon().accounts().AccountCount(), accountsBefore);
    }
    const std::string providers = daemon().Settings().Value("providers");
    if (r.status == 0) {
      // The quotes are part of the search. A bare p2 would also be found inside the key sk-p2, so
      // it would not prove that a profile of that name exists.
      EXPECT_THAT(providers, HasSubstr("\"" + name + "\""));
      EXPECT_THAT(providers, HasSubstr(R"("default_profile":")" + name + "\""))
          << "made the default";
    } else {
      EXPECT_THAT(providers, Not(HasSubstr("\"" + name + "\"")));
    }
  }
}

TEST_F(LoginCommandsTest, AnInvalidProfileIsRefusedBeforeAnythingIsSent) {
  config::Settings s;
  s.Extension = "openai";
  s.BaseURL = "ftp://llm.example";
  s.Model = "m1";
  s.APIKey = "sk-x";
  daemon().ClearRequests();
  // For a key provider such as openai the key is stored as an account before the profile is
  // written. Validation must come before both, or a refused profile would leave an account behind.
  terminalui::Msg msg = recordOf(m).saveProviderCmd("bad", s)();
  const auto* saved = msg.As<providerSavedMsg>();
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->Err);
  EXPECT_EQ(saved->Settings.BaseURL, "ftp://llm.example") << "the settings as they came";
  EXPECT_EQ(saved->Settings.APIKey, "sk-x");
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(LoginCommandsTest, AnEditedProfileIsSavedThroughAReloadWithoutBecomingTheDefault) {
  config::Settings s;
  s.Extension = "opencode-zen";
  s.BaseURL = "https://llm.example/v1";
  s.Protocol = "chat_completions";
  s.Model = "m1";
  terminalui::Msg first = recordOf(m).saveProviderCmd("main", s)();
  ASSERT_FALSE(first.As<providerSavedMsg>()->Err);
  // The save's message was not passed to Update, so the page still holds the ETag from before the
  // write. Without reading again, the next save would send that old ETag and be refused with 412.
  pump(m.Init());
  terminalui::Msg other = recordOf(m).saveProviderCmd("side", s)();
  ASSERT_FALSE(other.As<providerSavedMsg>()->Err);
  pump(m.Init());
  ASSERT_EQ(recordOf(m).Profiles.Active, "side");

  // Editing sends saveProviderCmd down another path: the reply is a signInsLoadedMsg with Mutation
  // set, not a providerSavedMsg, and the default stays as it is. Saving "main" again therefore
  // leaves "side" active, although "main" gets the new model.
  recordOf(m).Editing = true;
  s.Model = "m2";
  terminalui::Msg msg = recordOf(m).saveProviderCmd("main", s)();
  const auto* reloaded = msg.As<signInsLoadedMsg>();
  ASSERT_NE(reloaded, nullptr);
  EXPECT_TRUE(reloaded->Mutation);
  EXPECT_TRUE(reloaded->Loaded);
  EXPECT_FALSE(reloaded->Err) << reloaded->Err.Message();
  ASSERT_TRUE(reloaded->Profiles.has_value());
  EXPECT_EQ(reloaded->Profiles->Active, "side");
  EXPECT_EQ(reloaded->Profiles->Providers.at("main").Model, "m2");
}

// A write that a reload follows is not cut short by the page's close; the
// read after it is, and the write's own error wins over the read's.
TEST_F(LoginCommandsTest, AReloadsWriteCompletesAfterTheClose) {
  struct row {
    std::string name;
    bool closeFirst;
    bool writeFails;
    int status;  // of the message's error
    bool loaded;
  };
  const std::vector<row> rows = {
      {"open page", false, false, 0, true},
      {"closed page", true, false, 0, false},
      {"a refused write on an open page", false, true, 409, true},
      {"a refused write on a closed page", true, true, 409, false},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string id = "acct-" + std::to_string(++n);
    daemon().accounts().AddAccount(id, "openai", "work");
    reopen();
    // One account per row is expected since the earlier ones are gone: either the row's command
    // removed it, or the cleanup at the end of the loop did.
    ASSERT_EQ(recordOf(m).Accounts.size(), 1u);
    if (r.writeFails) daemon().AddFault(problem("DELETE", "/auth/accounts/*", 409));
    terminalui::Cmd cmd = recordOf(m).removeCmd(removal{"account", "openai", id, "work"});
    const int64_t gen = recordOf(m).Generation;
    if (r.closeFirst) (void)m.Close();
    terminalui::Msg msg = cmd();
    const auto* reloaded = msg.As<signInsLoadedMsg>();
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(reloaded->Mutation);
    EXPECT_EQ(reloaded->Gen, gen);
    // Loaded tells whether the read worked and says nothing of the write: a refused write on an
    // open page still comes with a freshly read list.
    EXPECT_EQ(reloaded->Loaded, r.loaded);
    EXPECT_EQ(daemon().accounts().AccountLabel(id).has_value(), r.writeFails);
    if (r.status != 0) {
      // In the row with a refused write on a closed page both steps fail, the write with 409 and
      // the read with a cancelled context. The message must carry the 409.
      EXPECT_EQ(statusOf(reloaded->Err), r.status) << reloaded->Err.Message();
    } else if (r.closeFirst) {
      EXPECT_TRUE(Is(reloaded->Err, ContextCanceled())) << reloaded->Err.Message();
    } else {
      EXPECT_FALSE(reloaded->Err) << reloaded->Err.Message();
      EXPECT_TRUE(reloaded->Listed.Accounts.empty());
    }
    if (r.writeFails) {
      // Removes the account the refused write left behind. The fault was spent on that write, so
      // this call gets through, and it uses a background context because the page may be closed.
      IgnoreError(daemon::RemoveAccount(Context::Background(), conn.get(), id));  // next row
    }
  }
}

TEST_F(LoginCommandsTest, CommandsTakeCopiesOfThePagesProfiles) {
  config::Profiles held;
  held.ETag = "\"held\"";
  held.Active = "main";
  held.Providers["main"].Model = "m1";
  terminalui::Cmd cmd = recordOf(m).initWithProfiles(held);
  // Emptied between building the command and running it. Had the command kept a reference to held,
  // the message would show no active profile and no providers.
  held.Providers.clear();
  held.Active.clear();
  terminalui::Msg msg = cmd();
  const auto* loaded = msg.As<signInsLoadedMsg>();
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->Loaded);
  EXPECT_FALSE(loaded->Mutation);
  ASSERT_TRUE(loaded->Profiles.has_value());
  EXPECT_EQ(loaded->Profiles->Active, "main");
  EXPECT_THAT(loaded->Profiles->Providers, ::testing::SizeIs(1));
  // Only the sign-in list is read: the profiles are the caller's.
  daemon().ClearRequests();
  (void)recordOf(m).initWithProfiles(held)();
  EXPECT_EQ(count("GET", "/settings"), 0u);
  EXPECT_EQ(count("GET", "/auth"), 1u);
}

}  // namespace
}  // namespace veltra::accounts
