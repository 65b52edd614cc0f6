// The workspace's session and catalog commands against the test daemon: the
// request each command sends, the result the workspace shows, the session
// updates it applies, and the replies it drops. Also model changes, the
// provider profiles read after the login page and the model caps save.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "support/catalog_entries.hpp"
#include "support/provider_profiles.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/actions.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/accounts/detail/probe.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/detail/command_messages.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using accounts::detail::recordOf;
using terminalclient::Route;
using testdaemon::Models;

// Drives a workspace on session s1 against the test daemon without a terminal loop. A test runs a
// command to get its reply, then hands the reply to Receive itself, so it can inspect the reply or
// change its generation, its session or the screen in between.
class CommandsTest : public testsupport::AttachedDaemonTest {
 protected:
  CommandsTest()
      : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}, {"context", 1}})) {}

  // The daemon must be attached before it is seeded, and seeded before open(), which reads the
  // session and settings into the workspace. The ASSERT_FALSE checks hold because the seeding
  // calls return an error that is false on success.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    // Later tests build on these values: the session starts on the "work" profile with model m1 at
    // effort "low", so a dropped reply shows as "low" or "m1" still standing.
    ASSERT_FALSE(daemon().sessions().Seed(
        "s1", R"({"kind":"new","workspace":"/w","provider_profile":"work","model":"m1",)"
              R"("effort":"low"})"));
    ASSERT_FALSE(daemon().Settings().Set("providers", testsupport::kProviders));
    // m1 offers low and high, m2 offers max alone. The second argument is the key under which a
    // model's cap is saved.
    daemon().models().SetModels({Models::Entry("m1", "openai/m1", {"low", "high"}, "high"),
                                 Models::Entry("m2", "openai/m2", {"max"})});
    w = open();
    ASSERT_TRUE(w);
    // Drops the requests made while opening, so that a test's first sent() lists its own traffic
    // alone.
    daemon().ClearRequests();
  }

  // Reads the session and settings over the connection and starts a workspace from them. It
  // returns a value, so it cannot use the ASSERT macros: it records the failure, returns null, and
  // SetUp stops on that.
  std::unique_ptr<Workspace> open() {
    auto s = daemon::GetSession(Context::Background(), conn.get(), "s1");
    auto settings = daemon::GetSettings(Context::Background(), conn.get());
    EXPECT_TRUE(s.ok() && settings.ok());
    if (!s.ok() || !settings.ok()) return nullptr;
    StartRecord start;
    // The session goes into the list as well as being the active one, which lets tests check that
    // a change reaches both copies.
    start.Sessions = {*s};
    start.Settings = *settings;
    auto ws = Workspace::NewWorkspace(conn, *s, "/w", false, nullptr, std::move(start));
    (void)ws->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
    return ws;
  }

  // Runs the command as the slash-command dispatch would start it.
  commandExecutedMsg run(std::string name, std::string args) {
    // Raising CommandGen first makes this reply the current one, so Receive accepts it unless the
    // test raises the counter again. The command is called in place, so its requests are already
    // logged when run returns.
    terminalui::Msg m = w->executeCommandCmd(std::move(name), std::move(args), ++w->CommandGen)();
    const auto* r = m.As<commandExecutedMsg>();
    EXPECT_NE(r, nullptr);
    // A message of another type has already failed the check above; the empty reply merely avoids
    // a null dereference.
    return r ? *r : commandExecutedMsg{};
  }

  // "METHOD path" of each request that reached the daemon since the last
  // call.
  std::vector<std::string> sent() {
    // Reading also empties the log, so a second call in a row returns nothing. Some tests call it
    // just to discard earlier requests.
    std::vector<std::string> out;
    for (const auto& r : daemon().Requests()) out.push_back(r.method + " " + r.path);
    daemon().ClearRequests();
    return out;
  }

  std::unique_ptr<Workspace> w;
};

TEST_F(CommandsTest, EachSessionCommandSendsItsRequestAndShowsItsMessage) {
  // The counts differ, one cell and two jobs, so swapping them in the message would be noticed.
  daemon().actions().SetRestartReply(
      R"({"ended_cells":["c1"],"old_kernel_id":"k1","stopped_jobs":["j1","j2"]})");
  struct Case {
    std::string name, args;
    std::vector<std::string> requests;
    std::string message;  // empty: only checked to be non-empty
  };
  // A bare /kernel means upgrade, and blanks around the argument are ignored. /raise-cap reads the
  // models before it saves, because the setting is stored under a model's cap key.
  const Case cases[] = {
      {"/reload", "", {"POST /sessions/s1/reload"}, ""},
      {"/kernel", "", {"POST /sessions/s1/kernel/upgrade"}, ""},
      {"/kernel", " upgrade ", {"POST /sessions/s1/kernel/upgrade"}, ""},
      // Stopped jobs come first, ended cells second.
      {"/kernel",
       "restart",
       {"POST /sessions/s1/kernel/restart"},
       "Kernel restarted; 2 background jobs stopped, 1 cells ended."},
      {"/raise-cap",
       "",
       {"GET /models", "PATCH /settings/models"},
       "Context cap preference saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    commandExecutedMsg r = run(c.name, c.args);
    ASSERT_FALSE(r.Err) << r.Err.Message();
    EXPECT_EQ(sent(), c.requests);
    if (c.message.empty()) {
      EXPECT_FALSE(r.Message.empty());
    } else {
      EXPECT_EQ(r.Message, c.message);
    }
    // Receive compares these two values with the workspace's own to decide whether the reply still
    // applies.
    EXPECT_EQ(r.SessionID, "s1");
    EXPECT_EQ(r.Gen, w->CommandGen);
  }
}

TEST_F(CommandsTest, ReloadScopeIsTrimmedAndDefaultsToBoth) {
  ASSERT_FALSE(run("/reload", "").Err);
  // The quotes are part of the search, so the scope must appear as a whole JSON string. If no
  // reload was recorded, the empty fallback makes the check fail.
  EXPECT_NE(daemon().actions().LastReload("s1").value_or("").find("\"both\""), std::string::npos);
  ASSERT_FALSE(run("/reload", "  session ").Err);
  EXPECT_NE(daemon().actions().LastReload("s1").value_or("").find("\"session\""),
            std::string::npos);
}

TEST_F(CommandsTest, CompactSendsTheTrimmedStrategyWithoutAToken) {
  commandExecutedMsg r = run("/compact", "  deep ");
  ASSERT_FALSE(r.Err) << r.Err.Message();
  const auto compactions = daemon().actions().Compactions();
  // Exactly one compaction shows that the command was not sent twice.
  ASSERT_EQ(compactions.size(), 1u);
  const auto& c = compactions.begin()->second;
  EXPECT_EQ(c.session, "s1");
  EXPECT_NE(c.body.find(R"("strategy":"deep")"), std::string::npos) << c.body;
  EXPECT_FALSE(c.token);
  EXPECT_FALSE(r.Message.empty());
}

// A reply lost after the daemon acted: the notice says the command may have
// run instead of reporting a plain failure.
TEST_F(CommandsTest, AnUncertainOutcomeSaysTheCommandMayHaveRun) {
  // The rule lets the daemon carry out the reload and then loses the reply, so the client cannot
  // tell whether it ran.
  Control(R"({"rules":[{"kind":"drop_after","method":"POST","path":"/sessions/s1/reload"}]})");
  commandExecutedMsg r = run("/reload", "");
  ASSERT_TRUE(r.Err);
  (void)w->Receive(r);
  // The wording is checked on the notice that Receive leaves in the chat; for the error itself it
  // is enough that there is one.
  ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message,
            "/reload may have run. Check its result before running it again.");
}

TEST_F(CommandsTest, RaiseCapOnAndOffSetTheFirstListedModelsCapKey) {
  struct Case {
    std::string args;
    bool raised;
  };
  // Blank means on, and "true" and "false" work like "on" and "off", with blanks around them
  // ignored. The last two cases prove that a cap already raised can be switched off again.
  for (const Case& c : std::vector<Case>{
           {"", true}, {"on", true}, {" true", true}, {"off", false}, {"false ", false}}) {
    SCOPED_TRACE(c.args);
    // Each save advances the "models" ETag, which the next one needs.
    commandExecutedMsg r = run("/raise-cap", c.args);
    ASSERT_FALSE(r.Err) << r.Err.Message();
    EXPECT_EQ(r.ModelsETag, daemon().Settings().ETag("models"));
    // The flag is looked for directly after the key with no space, as the daemon's stored JSON has
    // it.
    EXPECT_NE(daemon().Settings().Value("models").find(
                  fmt::format(R"("openai/m1":{})", c.raised ? "true" : "false")),
              std::string::npos)
        << daemon().Settings().Value("models");
    (void)w->Receive(r);
    // Receive must store the new ETag here, or the next round of the loop would save with an
    // outdated one.
    EXPECT_EQ(w->SettingsETags["models"], daemon().Settings().ETag("models"));
  }
  // The profile's catalog is read by its name.
  EXPECT_EQ(daemon().models().Queries().back(), "provider_profile=work&limit=200");
}

TEST_F(CommandsTest, RefusalsAndUnknownCommandsSendNothing) {
  struct Case {
    std::string name, args, error;
  };
  // An unknown name is refused from the catalog the workspace already holds, without asking the
  // daemon.
  const Case cases[] = {
      {"/kernel", "reboot", "use /kernel [upgrade|restart]"},
      {"/raise-cap", "maybe", "use /raise-cap [on|off]"},
      {"/nothing", "", "command /nothing is not in the loaded catalog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commandExecutedMsg r = run(c.name, c.args);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err.Message(), c.error);
    EXPECT_TRUE(r.Message.empty());
    // A refusal names no session, yet its notice still appears below: an empty SessionID is not
    // treated as belonging to another session.
    EXPECT_TRUE(r.SessionID.empty());
    EXPECT_TRUE(sent().empty());
    (void)w->Receive(r);
    ASSERT_FALSE(chat::probe::Record(w->Chat).Notices.Items.empty());
    EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.back().Message,
              "Command error: " + c.error);
    EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.back().Error);
  }
}

TEST_F(CommandsTest, WithoutASessionNothingRuns) {
  // The connection stays up, so the missing session alone causes the refusal.
  w->ActiveSession.reset();
  commandExecutedMsg r = run("/reload", "");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.Message(), "no active session or connection");
  EXPECT_TRUE(sent().empty());
}

TEST_F(CommandsTest, EffortIsReadIntoTheSelectorAndSavedIntoTheSession) {
  commandExecutedMsg read = run("/effort", "");
  ASSERT_FALSE(read.Err) << read.Err.Message();
  // This flag separates a read from a save. When it is false, Receive fills the effort selector
  // and leaves the session's effort alone.
  EXPECT_FALSE(read.EffortChanged);
  EXPECT_TRUE(read.Message.empty());
  // The choices come from the catalog entry of the session's model, m1.
  EXPECT_EQ(read.Available, (std::vector<std::string>{"low", "high"}));
  // On another screen reading the effort shows nothing.
  w->State = Route::Sessions;
  (void)w->Receive(read);
  // The same reply is delivered twice with just the screen changed, so the screen alone decides
  // whether the selector fills.
  EXPECT_TRUE(chat::probe::Record(w->Chat).effortOptions.empty());
  w->State = Route::Chat;
  (void)w->Receive(read);
  EXPECT_EQ(chat::probe::Record(w->Chat).effortOptions, read.Available);
  EXPECT_EQ(chat::probe::Record(w->Chat).effortDefault, read.DefaultEffort);
  EXPECT_EQ(chat::probe::Record(w->Chat).effortProfile, "high");  // the "work" profile's effort
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());

  // Copied before the save, because applying the reply replaces the session's ETag.
  const std::string oldETag = w->ActiveSession->ETag;
  commandExecutedMsg saved = run("/effort", "high");
  ASSERT_FALSE(saved.Err) << saved.Err.Message();
  EXPECT_EQ(saved.Message, "Effort saved.");
  EXPECT_TRUE(saved.EffortChanged);
  EXPECT_EQ(saved.Effort, "high");
  (void)w->Receive(saved);
  // The effort is kept in the active session, the session list and the chat. Receive has to update
  // all three, or the screens would disagree.
  EXPECT_EQ(w->ActiveSession->Effort, "high");
  EXPECT_NE(w->ActiveSession->ETag, oldETag);
  EXPECT_EQ(w->Sessions[0].Effort, "high");
  EXPECT_EQ(chat::probe::Record(w->Chat).Effort, "high");
  ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message, "Effort saved.");
}

TEST_F(CommandsTest, CompactAtReadsOnBlanksAndChangesTheWindowWithAValue) {
  // An argument of blanks counts as none, so the command sends a GET and changes nothing.
  commandExecutedMsg read = run("/compact-at", "   ");
  ASSERT_FALSE(read.Err) << read.Err.Message();
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /sessions/s1/context-window"});
  EXPECT_FALSE(read.WindowChanged);

  commandExecutedMsg set = run("/compact-at", "100k");
  ASSERT_FALSE(set.Err) << set.Err.Message();
  EXPECT_TRUE(set.WindowChanged);
  // The suffix k multiplies by 1000, not 1024: 100k is 100000.
  EXPECT_EQ(set.ContextWindow, 100000);
  (void)w->Receive(set);
  EXPECT_EQ(w->ActiveSession->ContextWindow, 100000);
  EXPECT_EQ(chat::probe::Record(w->Chat).window, 100000);
  // The chat remembers which model the window was set for, and clearing the window below clears
  // that too.
  EXPECT_EQ(chat::probe::Record(w->Chat).windowModel, "m1");

  commandExecutedMsg off = run("/compact-at", "off");
  ASSERT_FALSE(off.Err) << off.Err.Message();
  // Turning the window off is a change that carries no value. WindowChanged is what tells it from
  // a read, so Receive must look at the flag and not at whether a number is present.
  EXPECT_TRUE(off.WindowChanged);
  EXPECT_FALSE(off.ContextWindow);
  (void)w->Receive(off);
  EXPECT_FALSE(w->ActiveSession->ContextWindow);
  EXPECT_FALSE(chat::probe::Record(w->Chat).window);
  EXPECT_FALSE(chat::probe::Record(w->Chat).windowModel);
}

TEST_F(CommandsTest, CatalogCommandsPickTheVariantByWhetherTextFollows) {
  // Both entries answer to /greet. The first takes no fields and the second has one, "who", so the
  // text after the command decides between them.
  daemon().Catalogs().AddCommand("s1", testsupport::InputCommandJSON("bare", "/greet", "greet"));
  daemon().Catalogs().AddCommand(
      "s1", testsupport::InputCommandJSON("named", "/greet", "greet-name",
                                          fmt::format("[{}]", testsupport::FormFieldJSON("who"))));
  // The load carries the current CatalogGen, and run below finds /greet only once Receive has
  // stored the catalog.
  terminalui::Msg loaded = w->loadCommandCatalogCmd(w->CatalogGen)();
  ASSERT_TRUE(w->Receive(loaded).Handled);
  ASSERT_EQ(w->CommandCatalog.size(), 2u);
  // Discards the catalog request, leaving the log empty for the lookups below.
  sent();

  // Returns the body of the first input the command sent, or an empty string if there is none,
  // which then fails the search. It clears the log so the next call sees the next command.
  auto commandOf = [&] {
    for (const auto& r : daemon().Requests()) {
      if (r.method != "PUT" || !r.path.starts_with("/sessions/s1/inputs/")) continue;
      // The prefix "/sessions/s1/inputs/" is 20 characters long, so the rest of the path is the
      // input's ID. The body is fetched before the log is cleared, since the path comes from the
      // log.
      auto body = daemon().sessions().InputBody("s1", r.path.substr(20));
      daemon().ClearRequests();
      return body.value_or("");
    }
    return std::string();
  };
  commandExecutedMsg named = run("/greet", "ada");
  ASSERT_FALSE(named.Err) << named.Err.Message();
  EXPECT_NE(commandOf().find(R"("command_id":"greet-name")"), std::string::npos);
  // An input command has no message of its own.
  EXPECT_EQ(named.Message, "/greet done");

  commandExecutedMsg bare = run("/greet", "");
  ASSERT_FALSE(bare.Err) << bare.Err.Message();
  // The closing quote matters: without it "greet-name" would match as well.
  EXPECT_NE(commandOf().find(R"("command_id":"greet")"), std::string::npos);
}

TEST_F(CommandsTest, ResultsOfAnOlderCommandOrAnotherSessionAreDropped) {
  commandExecutedMsg r = run("/effort", "high");
  ASSERT_FALSE(r.Err);
  // Acts as if a newer command had started. The daemon has already saved "high", but the workspace
  // must go on showing what it had.
  ++w->CommandGen;
  (void)w->Receive(r);
  EXPECT_EQ(w->ActiveSession->Effort, "low");
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.empty());

  // With the generation current again, the foreign session ID is the one reason left to drop the
  // reply.
  r.Gen = w->CommandGen;
  r.SessionID = "s2";
  (void)w->Receive(r);
  EXPECT_EQ(w->ActiveSession->Effort, "low");
}

TEST_F(CommandsTest, APageWhileTheChatShowsOpensThePageViewerElseItsMessageIsANotice) {
  // The reply is built by hand, and an empty document is enough: the page being set is what
  // counts, not its content.
  commandExecutedMsg r;
  r.Name = "/links";
  r.Message = "2 links";
  r.SessionID = "s1";
  r.Page = daemon::PageDocument{};
  r.Gen = w->CommandGen;
  // On a screen other than the chat the page must not take over, so the user stays in the picker
  // and finds the message in the chat later.
  w->State = Route::ModelPicker;
  (void)w->Receive(r);
  EXPECT_EQ(w->Route(), Route::ModelPicker);
  ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message, "2 links");

  w->State = Route::Chat;
  const int64_t before = w->PageView.Generation;
  (void)w->Receive(r);
  EXPECT_EQ(w->Route(), Route::DeclaredPage);
  EXPECT_EQ(w->PageView.Command, "/links");
  // The test asks that the generation changes, not for a particular value.
  EXPECT_NE(w->PageView.Generation, before);
}

// ---- model changes ----

class ModelChangeTest : public CommandsTest {
 protected:
  // Runs a model change in place and returns its reply, as run does for commands, but with the
  // separate ModelGen counter. The order of arguments differs from changeModelAccessCmd: effort
  // comes last here and third there.
  modelChangedMsg change(std::string model, std::string provider = "",
                         std::optional<std::string> cyber = std::nullopt, bool makeDefault = false,
                         std::string effort = "") {
    terminalui::Msg m =
        w->changeModelAccessCmd(std::move(model), std::move(provider), std::move(effort),
                                std::move(cyber), makeDefault, ++w->ModelGen)();
    const auto* r = m.As<modelChangedMsg>();
    EXPECT_NE(r, nullptr);
    return r ? *r : modelChangedMsg{};
  }
};

TEST_F(ModelChangeTest, TypedModelsResolveAgainstTheProfiles) {
  struct Case {
    std::string typed;
    std::string error;     // empty: the change succeeds
    std::string provider;  // the session's profile afterwards
    std::string model;
  };
  // The cases depend on their order. The first moves the session from "work" to "lab", so the bare
  // "m1" in the second resolves to "lab"; run alone it would stay on "work".
  const Case cases[] = {
      {"lab/m2", "", "lab", "m2"},
      {"m1", "", "lab", "m1"},  // no prefix: the session's own profile (now "lab")
      {"lab/", "enter a model ID after lab/", "", ""},
      {"  ", "enter a model ID", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    modelChangedMsg r = change(c.typed);
    (void)w->Receive(r);
    if (!c.error.empty()) {
      ASSERT_TRUE(r.Err);
      EXPECT_EQ(r.Err.Message(), c.error);
      EXPECT_FALSE(r.Selection);
      // Faulty input is caught before anything is sent. The checks after the continue do not
      // apply, since there is no selection.
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.back().Message,
                "Model settings error: " + c.error);
      continue;
    }
    ASSERT_FALSE(r.Err) << r.Err.Message();
    ASSERT_TRUE(r.Selection);
    // The profile is resolved from the profiles the workspace holds, so a single request makes the
    // change.
    EXPECT_EQ(sent(), std::vector<std::string>{"PATCH /sessions/s1/configuration"});
    EXPECT_EQ(w->ActiveSession->Provider, c.provider);
    EXPECT_EQ(w->ActiveSession->Model, c.model);
    EXPECT_EQ(w->Chat.Model(), c.model);
    EXPECT_EQ(w->Sessions[0].Model, c.model);
    // The protocol comes from the chosen profile.
    EXPECT_EQ(w->ActiveSession->Protocol, "chat");
  }

  // A session whose provider is not configured.
  w->ActiveSession->Provider = "gone";
  // The provider was changed in the workspace alone. A name without a prefix needs the session's
  // own profile, and that lookup now fails.
  modelChangedMsg r = change("m1");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err.Message(), "the session's provider is not configured; run /accounts");
}

TEST_F(ModelChangeTest, ThePickersChoiceReturnsToTheChatOrStaysWithItsError) {
  w->State = Route::ModelPicker;
  ModelPickerSelectMsg pick{"m2", "lab", "max", "", false};
  // Receive marks the picker as saving and returns the command. The screen changes later, when the
  // command's reply is received.
  auto r = w->Receive(pick);
  ASSERT_TRUE(r.Handled);
  EXPECT_TRUE(w->ModelPicker.Saving);
  ASSERT_TRUE(r.Cmd);
  (void)w->Receive(r.Cmd());
  // After a successful save the user is back in the chat, and Saving is off so that the picker can
  // be used again.
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_FALSE(w->ModelPicker.Saving);
  EXPECT_EQ(w->ActiveSession->Effort, "max");

  // A stale session ETag: the daemon refuses with 412.
  w->ActiveSession->ETag = "\"stale\"";
  w->State = Route::ModelPicker;
  r = w->Receive(pick);
  (void)w->Receive(r.Cmd());
  // On failure the picker stays open and shows the error itself. Saving must be cleared here too,
  // or the picker would remain busy after the refusal.
  EXPECT_EQ(w->Route(), Route::ModelPicker);
  EXPECT_FALSE(w->ModelPicker.Saving);
  // The start and the end are the workspace's own words; the text between them is left open.
  EXPECT_TRUE(w->ModelPicker.Error.starts_with("Model settings error: ")) << w->ModelPicker.Error;
  EXPECT_TRUE(w->ModelPicker.Error.ends_with(" Re-read the settings; try again."))
      << w->ModelPicker.Error;
}

TEST_F(ModelChangeTest, SavingTheDefaultUpdatesTheProfileButInheritKeepsItsEffort) {
  modelChangedMsg r = change("m2", "work", std::nullopt, true, "max");
  ASSERT_FALSE(r.Err) << r.Err.Message();
  ASSERT_TRUE(r.Selection);
  // The ETag of the saved default is present because makeDefault was set.
  EXPECT_FALSE(r.Selection->DefaultETag.empty());
  (void)w->Receive(r);
  // The held profiles must take the new ETag together with the new model and effort, so that they
  // match what the daemon now stores.
  EXPECT_EQ(w->Profiles.ETag, r.Selection->DefaultETag);
  EXPECT_EQ(w->Profiles.Providers["work"].Model, "m2");
  EXPECT_EQ(w->Profiles.Providers["work"].Effort, "max");

  // This second reply is made from a copy and never goes to the daemon. ModelGen has not moved
  // since the first change, so Receive accepts it.
  daemon::ModelSelection inherit = *r.Selection;
  inherit.Effort = "inherit";
  inherit.Model = "m1";
  modelChangedMsg again;
  again.Selection = inherit;
  again.SessionID = "s1";
  again.Gen = w->ModelGen;
  (void)w->Receive(again);
  EXPECT_EQ(w->Profiles.Providers["work"].Model, "m1");
  // "inherit" means keep the profile's effort. The model moves to m1 while "max" stays; the word
  // itself must not be stored as an effort.
  EXPECT_EQ(w->Profiles.Providers["work"].Effort, "max");
}

TEST_F(ModelChangeTest, AChangeForAReplacedSessionOrAnOlderGenerationIsIgnored) {
  modelChangedMsg r = change("m2", "lab");
  ASSERT_TRUE(r.Selection);
  // The daemon has already switched the session. What is tested is that an outdated reply leaves
  // the workspace's copy alone.
  ++w->ModelGen;
  (void)w->Receive(r);
  EXPECT_EQ(w->ActiveSession->Model, "m1");
  // The generation is made current, so the session ID alone must stop the reply.
  r.Gen = w->ModelGen;
  r.SessionID = "other";
  (void)w->Receive(r);
  EXPECT_EQ(w->ActiveSession->Model, "m1");
}

TEST_F(ModelChangeTest, ASwitchThatFailedToSaveTheDefaultAppliesTheModelThenShowsTheError) {
  // A reply can hold a selection and an error together: the session was switched, but saving the
  // default failed. Receive must not stop at the error, or the workspace would show m1 while the
  // session runs on m2.
  modelChangedMsg r;
  r.Selection = daemon::ModelSelection{"lab", "m2", "", "", "\"e9\"", "", ""};
  r.Err = New("switched session; saving the default model: boom");
  r.SessionID = "s1";
  r.Gen = w->ModelGen;
  (void)w->Receive(r);
  EXPECT_EQ(w->ActiveSession->Model, "m2");
  ASSERT_FALSE(chat::probe::Record(w->Chat).Notices.Items.empty());
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.back().Message,
            "Model settings error: switched session; saving the default model: boom");
}

// ---- provider profiles and caps ----

// The login page a run starts on takes the profiles the run has just read
// and reads only the sign-in list; one opened later reads the settings
// again, since the daemon's profiles may have changed since the start.
TEST_F(CommandsTest, OnlyTheLoginPageAtStartTakesTheProfilesTheWorkspaceHolds) {
  // Runs a command and each command nested in its batches, one after another, and returns the
  // sign-in reply. It does not stop at the first match, so the request log afterwards covers all
  // of them and the counts below are complete.
  auto signInsOf = [](terminalui::Cmd cmd) {
    std::optional<accounts::signInsLoadedMsg> found;
    std::vector<terminalui::Cmd> todo = {std::move(cmd)};
    while (!todo.empty()) {
      terminalui::Cmd c = std::move(todo.back());
      todo.pop_back();
      // A batch may hold empty commands, which cannot be called.
      if (!c) continue;
      terminalui::Msg m = c();
      if (const auto* b = m.As<terminalui::BatchMsg>()) {
        todo.insert(todo.end(), b->Cmds.begin(), b->Cmds.end());
      } else if (const auto* l = m.As<accounts::signInsLoadedMsg>()) {
        found = *l;
      }
    }
    return found;
  };
  // The test reads the settings itself and hands them to the login workspace. That GET is
  // discarded before Start, so it does not count against the page.
  auto settings = daemon::GetSettings(Context::Background(), conn.get());
  ASSERT_TRUE(settings.ok());
  auto login = Workspace::NewLoginWorkspace(conn, "/w", "", nullptr, *settings);
  (void)sent();
  const auto atStart = signInsOf(login->Start());
  ASSERT_TRUE(atStart.has_value());
  EXPECT_TRUE(atStart->Loaded);
  ASSERT_TRUE(atStart->Profiles.has_value());
  EXPECT_EQ(atStart->Profiles->Active, "work");  // the fixture's settings
  EXPECT_EQ(atStart->Profiles->ETag, settings->Profiles.ETag);
  std::vector<std::string> got = sent();
  // Only this path is counted, because the log also holds the request for the sign-in list.
  EXPECT_EQ(std::count(got.begin(), got.end(), "GET /settings"), 0)
      << fmt::format("{}", fmt::join(got, ", "));

  // The daemon's profiles change behind the workspace's back.
  ASSERT_FALSE(daemon().Settings().Set("providers", R"({"default_profile":null,"profiles":{}})"));
  (void)sent();
  // The workspace still holds the old profiles with "work" active, so an empty result proves that
  // the settings were read again. A null default profile arrives as an empty name.
  const auto later = signInsOf(w->Receive(chat::ChatOpenLoginMsg{""}).Cmd);
  EXPECT_EQ(w->Route(), Route::Login);
  ASSERT_TRUE(later.has_value());
  ASSERT_TRUE(later->Profiles.has_value());
  EXPECT_EQ(later->Profiles->Active, "");
  EXPECT_TRUE(later->Profiles->Providers.empty());
  got = sent();
  EXPECT_EQ(std::count(got.begin(), got.end(), "GET /settings"), 1)
      << fmt::format("{}", fmt::join(got, ", "));
}

TEST_F(CommandsTest, ProfilesAfterTheLoginPageAnnounceTheProviderAndReturnToTheChat) {
  w->State = Route::Login;
  // The message carries the login page's current generation, which marks it as coming from the
  // page now open.
  LoginDoneMsg done{recordOf(w->Login).Generation, "lab", {}};
  auto r = w->Receive(done);
  ASSERT_TRUE(r.Cmd);
  // The batch's profile load is its last command.
  terminalui::Msg batch = r.Cmd();
  const auto* b = batch.As<terminalui::BatchMsg>();
  // Accepts a batch or a single command's message. The other commands of a batch are not run, so
  // the log holds the settings request alone.
  terminalui::Msg loaded = b != nullptr ? b->Cmds.back()() : batch;
  ASSERT_TRUE(loaded.Is<profilesLoadedMsg>());
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /settings"});
  (void)w->Receive(loaded);
  EXPECT_EQ(w->Route(), Route::Chat);
  // Signing in to "lab" does not move the session, which stays on "work"; the notice therefore
  // names both and points to /model.
  EXPECT_EQ(w->Profiles.Active, "work");
  ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message,
            "lab selected for new sessions; use /model to switch this session from work");
}

TEST_F(CommandsTest, FirstSignInWithNoSessionsOpensTheNewSessionPersonaPicker) {
  w->ActiveSession.reset();
  w->Sessions.clear();
  // An empty reply with the current generation and no error stands for a successful load.
  profilesLoadedMsg loaded;
  loaded.Gen = w->ProfileGen;
  auto r = w->Receive(loaded);
  EXPECT_EQ(w->Route(), Route::PersonaPicker);
  // False means that the persona is picked for a new session and not for an existing one.
  EXPECT_FALSE(w->personaForSession);
  EXPECT_TRUE(w->personaLoading);
  EXPECT_TRUE(r.Cmd);

  // When the workspace was started just to sign in, the same reply ends the program instead of
  // opening the picker.
  w->StandaloneLogin = true;
  r = w->Receive(loaded);
  ASSERT_TRUE(r.Cmd);
  EXPECT_TRUE(r.Cmd().Is<terminalui::QuitMsg>());

  // A failed load lists the sessions instead.
  w->StandaloneLogin = false;
  loaded.Err = New("offline");
  (void)w->Receive(loaded);
  EXPECT_EQ(w->Route(), Route::Sessions);
  // With no session open, the notice goes to the workspace's own list and not to the chat's.
  ASSERT_FALSE(w->WorkspaceNotices.Items.empty());
  EXPECT_EQ(w->WorkspaceNotices.Items.back().Message, "Could not load providers: offline");
}

TEST_F(CommandsTest, CapsSaveCarriesTheModelsETagAndRecordsTheNewOne) {
  ModelPickerCapsMsg caps;
  caps.Caps.CapKey = "openai/m1";
  caps.Caps.Raise = true;
  // The number is arbitrary; the reply must return it unchanged.
  caps.Generation = 7;
  auto r = w->Receive(caps);
  ASSERT_TRUE(r.Cmd);
  terminalui::Msg saved = r.Cmd();
  const auto* m = saved.As<modelCapsSavedMsg>();
  ASSERT_NE(m, nullptr);
  ASSERT_FALSE(m->Err) << m->Err.Message();
  EXPECT_EQ(m->Generation, 7);
  // The picker already knows the cap key, so no model list is read first, unlike with /raise-cap.
  EXPECT_EQ(sent(), std::vector<std::string>{"PATCH /settings/models"});
  (void)w->Receive(saved);
  EXPECT_EQ(w->SettingsETags["models"], daemon().Settings().ETag("models"));

  // Without the models ETag the change is refused before it is sent.
  w->SettingsETags.erase("models");
  // The refusal still arrives as a reply: Receive returns a command, and running it gives the
  // error without sending anything.
  r = w->Receive(caps);
  saved = r.Cmd();
  ASSERT_TRUE(saved.As<modelCapsSavedMsg>()->Err);
  EXPECT_TRUE(sent().empty());
  (void)w->Receive(saved);
  // A failed save must not record an ETag. The test uses count because operator[] would itself add
  // the missing entry.
  EXPECT_EQ(w->SettingsETags.count("models"), 0u);
}

}  // namespace
}  // namespace veltra::workspace
