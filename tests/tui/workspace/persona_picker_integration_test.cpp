// The persona picker driven as the terminal drives it, against the test
// daemon: the new-session form lists the folder's personas and creates the
// session with the choice (or at once when there are none); the session
// form changes the active session's persona, with or without the persona's
// defaults; stale loads and saves, cancels and failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/settings/personas.hpp"
#include "support/page_driver.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/workspace/detail/persona_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using terminalclient::Route;
using testsupport::Commands;
using testsupport::PageDriver;

constexpr std::string_view kReviewer =
    R"({"body":"Review carefully.","description":"Careful reviews","effort":"high",)"
    R"("includes":[],"model":"work/m1","name":"Reviewer","workspace":"/w"})";
constexpr std::string_view kWriter =
    R"({"body":"Write.","description":"Plain prose","includes":[],"name":"Writer",)"
    R"("workspace":"/w"})";

class PersonaPickerTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().personas().Seed("/w", "reviewer", kReviewer));
    ASSERT_FALSE(daemon().personas().Seed("/w", "writer", kWriter));
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w","model":"m0"})"));
    ASSERT_FALSE(daemon().sessions().Seed("s2", R"({"kind":"new","workspace":"/w","model":"m0"})"));
    auto s1 = daemon::GetSession(Context::Background(), conn.get(), "s1");
    auto s2 = daemon::GetSession(Context::Background(), conn.get(), "s2");
    ASSERT_TRUE(s1.ok() && s2.ok());
    StartRecord start;
    start.Sessions = {*s1, *s2};
    w = Workspace::NewWorkspace(conn, *s1, "/w", false, nullptr, std::move(start));
    (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
    // The chat's own stream and reads are the chat's tests' concern.
    w->ChatInit = [](ChatModel&) { return terminalui::Cmd(); };
    chat::probe::Record(w->Chat).Status.Idle = true;
    // Events reach the workspace as the client dispatches them: its chain
    // first, then the screen showing.
    terminalclient::Screen screen = w->personaPickerScreen();
    screen.Input = [this](const terminalui::Msg& m) { return w->EventModel().Dispatch(m); };
    d = std::make_unique<PageDriver>(std::move(screen), 80, 24);
    d->With(Commands::Deliver);
  }

  // The drawn rows joined, for finding texts.
  std::string screen() {
    std::string out;
    for (const std::string& r : d->Rows()) out += r + "\n";
    return out;
  }

  // A command the workspace returned, run with its message delivered.
  void run(const terminalui::Cmd& cmd) {
    ASSERT_TRUE(cmd);
    d->Send(cmd());
  }

  size_t patches() { return daemon().RequestCount("PATCH", "/sessions/s1/configuration"); }

  std::unique_ptr<Workspace> w;
  std::unique_ptr<PageDriver> d;
};

TEST_F(PersonaPickerTest, NewSessionFormListsThePersonasAndCreatesWithTheChoice) {
  const int64_t before = w->SessionGen;
  d->Send(ChatNewSessionMsg{});
  ASSERT_EQ(w->Route(), Route::PersonaPicker);
  EXPECT_FALSE(w->personaLoading);
  const std::string s = screen();
  EXPECT_NE(s.find("Choose a persona for the new session"), std::string::npos) << s;
  EXPECT_NE(s.find("No persona  Use the standard instructions"), std::string::npos) << s;
  EXPECT_NE(s.find("Reviewer  Careful reviews · work/m1"), std::string::npos) << s;
  EXPECT_NE(s.find("Writer  Plain prose"), std::string::npos) << s;
  EXPECT_EQ(s.find("Writer  Plain prose ·"), std::string::npos) << s;
  EXPECT_EQ(s.find("ctrl+o"), std::string::npos) << s;

  // ctrl+o belongs to the session form only: here it is a key of the list.
  d->Key("ctrl+o");
  EXPECT_FALSE(w->personaDefaults);
  d->Key("down").Key("enter");
  EXPECT_EQ(w->Route(), Route::Chat);
  // The session is made in the folder with the persona chosen, and opened.
  ASSERT_TRUE(w->ActiveSession);
  EXPECT_NE(w->ActiveSession->ID, "s1");
  EXPECT_TRUE(daemon().sessions().Exists(w->ActiveSession->ID));
  EXPECT_EQ(w->ActiveSession->Workspace, "/w");
  EXPECT_EQ(w->ActiveSession->AssistantName, "Reviewer");
  EXPECT_GE(w->SessionGen, before + 2);  // opened, then chosen
  EXPECT_EQ(patches(), 0u);
}

TEST_F(PersonaPickerTest, WithoutPersonasTheSessionIsCreatedAtOnce) {
  struct Case {
    std::string name;
    std::string folder;
    std::string fault;  // a control document, or empty
  };
  const Case cases[] = {
      {"no personas in the folder", "/empty", ""},
      {"no persona extension", "/w",
       R"({"rules":[{"kind":"problem","method":"GET","path":"/extensions/personas/items",)"
       R"("status":404,"code":"not_found","detail":"no such extension"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string was = w->ActiveSession ? w->ActiveSession->ID : "";
    if (!c.fault.empty()) Control(c.fault);
    w->State = Route::Sessions;
    d->Send(FolderNewSessionMsg{c.folder});
    // Made at once in the folder, without a persona, and opened.
    ASSERT_TRUE(w->ActiveSession);
    EXPECT_NE(w->ActiveSession->ID, was);
    EXPECT_EQ(w->ActiveSession->Workspace, c.folder);
    EXPECT_EQ(w->ActiveSession->AssistantName, "");
    daemon().ClearFaults();
  }
}

TEST_F(PersonaPickerTest, LoadFailuresGoToTheChatOrTheSessionList) {
  Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/extensions/personas/items",)"
          R"("status":500,"code":"broken","detail":"the store is down"}]})");
  d->Send(ChatNewSessionMsg{});
  EXPECT_EQ(w->Route(), Route::Sessions);
  ASSERT_EQ(w->WorkspaceNotices.Items.size(), 1u);
  EXPECT_TRUE(w->WorkspaceNotices.Items[0].Message.starts_with("Could not load personas: "));
  EXPECT_TRUE(w->pendingCreations.empty());

  w->State = Route::Chat;
  run(w->invokePersonaCommand());
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_FALSE(w->personaForSession);
  ASSERT_FALSE(chat::probe::Record(w->Chat).Notices.Items.empty());
  EXPECT_TRUE(chat::probe::Record(w->Chat).Notices.Items.back().Message.starts_with(
      "Could not load personas: "));
}

TEST_F(PersonaPickerTest, PersonaCommandOpensTheSessionFormOnlyWhileIdle) {
  struct Case {
    std::string name;
    daemon::AgentStatus chat;
    bool sessionIdle;
    bool opens;
  };
  auto status = [](std::string phase, bool running) {
    daemon::AgentStatus st;
    st.Phase = std::move(phase);
    st.Running = running;
    st.Idle = !running;
    return st;
  };
  const Case cases[] = {
      {"idle", status("idle", false), false, true},
      {"running", status("tool", true), true, false},
      {"blank chat, idle session", {}, true, true},
      {"blank chat, busy session", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->State = Route::Chat;
    chat::probe::Record(w->Chat).Notices.Clear();
    chat::probe::Record(w->Chat).Status = c.chat;
    w->ActiveSession->Status.Idle = c.sessionIdle;
    terminalui::Cmd cmd = w->invokePersonaCommand();
    EXPECT_EQ(static_cast<bool>(cmd), c.opens);
    EXPECT_EQ(w->Route(), c.opens ? Route::PersonaPicker : Route::Chat);
    if (!c.opens) {
      ASSERT_EQ(chat::probe::Record(w->Chat).Notices.Items.size(), 1u);
      EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items[0].Message,
                "Change persona only while the session is idle.");
    }
  }
}

TEST_F(PersonaPickerTest, SessionFormMarksTheCurrentPersonaAndAppliesDefaultsWhenAsked) {
  auto switched = daemon::SelectSessionPersona(Context::Background(), conn.get(), "reviewer", false,
                                               *w->ActiveSession);
  ASSERT_TRUE(switched.ok()) << switched.error().Message();
  w->ActiveSession = *switched;
  const size_t before = patches();

  run(w->invokePersonaCommand());
  ASSERT_EQ(w->Route(), Route::PersonaPicker);
  std::string s = screen();
  EXPECT_NE(s.find("Choose a persona for this session"), std::string::npos) << s;
  EXPECT_NE(s.find("Reviewer  Careful reviews · work/m1 · current"), std::string::npos) << s;
  EXPECT_EQ(s.find("Plain prose · current"), std::string::npos) << s;
  EXPECT_NE(s.find("defaults: off"), std::string::npos) << s;

  d->Key("ctrl+o");
  EXPECT_TRUE(w->personaDefaults);
  EXPECT_NE(screen().find("defaults: on"), std::string::npos);
  d->Key("down").Key("enter");
  EXPECT_EQ(patches(), before + 1);
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_FALSE(w->personaForSession);
  EXPECT_EQ(w->ActiveSession->Model, "m1");  // the persona's default model
  EXPECT_EQ(w->ActiveSession->Effort, "high");
  EXPECT_EQ(w->Chat.SessionID(), "s1");

  // "No persona" clears it and never applies defaults, even when on.
  run(w->invokePersonaCommand());
  d->Key("ctrl+o").Key("enter");
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(w->ActiveSession->AssistantName, "");
  EXPECT_FALSE(w->ActiveSession->Prompts);
  EXPECT_EQ(w->ActiveSession->Model, "m1");
  EXPECT_EQ(w->personaDefaults, true);  // left as it was; it starts off on the next open
  run(w->invokePersonaCommand());
  EXPECT_FALSE(w->personaDefaults);
}

TEST_F(PersonaPickerTest, AChoiceForASessionNoLongerActiveChangesNothing) {
  run(w->invokePersonaCommand());
  w->ActiveSession = w->Sessions[1];
  d->Key("down").Key("enter");
  EXPECT_EQ(patches(), 0u);
  EXPECT_FALSE(w->personaChanging);
  EXPECT_EQ(w->Route(), Route::PersonaPicker);
}

TEST_F(PersonaPickerTest, ASaveErrorStaysOnThePickerInItsFooter) {
  run(w->invokePersonaCommand());
  // The daemon's configuration moved on: the copy's ETag is stale.
  w->personaSession.ETag = "\"stale\"";
  d->Key("down").Key("enter");
  EXPECT_EQ(w->Route(), Route::PersonaPicker);
  EXPECT_FALSE(w->personaChanging);
  EXPECT_TRUE(w->personaError.starts_with("Could not change persona: ")) << w->personaError;
  EXPECT_NE(screen().find("defaults: off · Could not change persona: "), std::string::npos)
      << screen();
  // A new choice may be made.
  w->personaSession = *w->ActiveSession;
  d->Key("enter");
  EXPECT_EQ(w->Route(), Route::Chat);
}

TEST_F(PersonaPickerTest, CancelWhileLoadingReturnsAndTheLateListIsIgnored) {
  d->With(Commands::Capture);
  w->State = Route::Sessions;
  d->Send(ChatNewSessionMsg{});
  std::vector<terminalui::Cmd> load = d->TakeCommands();
  ASSERT_EQ(load.size(), 1u);
  EXPECT_NE(screen().find("Loading personas…"), std::string::npos) << screen();
  d->With(Commands::Deliver).Key("esc");
  EXPECT_EQ(w->Route(), Route::Sessions);
  EXPECT_FALSE(w->personaLoading);
  // The list arrives after all: nothing opens, nothing is created.
  (void)w->Receive(load[0]());
  EXPECT_EQ(w->Route(), Route::Sessions);
  EXPECT_TRUE(w->pendingCreations.empty());
}

TEST_F(PersonaPickerTest, WhileSavingOnlyQuitWorksAndAnotherSessionDropsTheAnswer) {
  run(w->invokePersonaCommand());
  d->With(Commands::Capture).Key("down").Key("enter");
  std::vector<terminalui::Cmd> chosen = d->TakeCommands();
  ASSERT_EQ(chosen.size(), 1u);
  (void)w->Receive(chosen[0]());  // the choice: the save starts
  ASSERT_TRUE(w->personaChanging);
  EXPECT_NE(screen().find("Changing persona…"), std::string::npos);
  // A second /persona and other keys do nothing meanwhile.
  const int64_t gen = w->personaGen;
  EXPECT_FALSE(w->invokePersonaCommand());
  EXPECT_EQ(w->personaGen, gen);
  d->Key("esc");
  EXPECT_TRUE(d->TakeCommands().empty());
  EXPECT_EQ(w->Route(), Route::PersonaPicker);

  // The user switches to another session before the answer arrives.
  w->ActiveSession = w->Sessions[1];
  sessionPersonaUpdatedMsg late;
  late.Gen = w->personaGen;
  late.SessionID = "s1";
  EXPECT_TRUE(w->Receive(late).Handled);
  EXPECT_TRUE(w->personaChanging);
  EXPECT_EQ(w->Route(), Route::PersonaPicker);
}

}  // namespace
}  // namespace veltra::workspace
