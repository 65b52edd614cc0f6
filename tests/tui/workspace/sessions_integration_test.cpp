// The workspace's session operations against the test daemon: each one run
// as the event loop would run it (commands off the loop, their messages
// back through Receive) with the exact requests it sent checked, the
// recovery of a creation whose outcome was lost included, and the list
// loaded under each saved filter.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/personas.hpp"
#include "testdaemon/sessions.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/shared/terminal_prefs.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/detail/session_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {
namespace {

using terminalclient::Route;

struct tickScheduled {};

std::vector<std::string> texts(const chrome::Notices& notices) {
  std::vector<std::string> out;
  for (const chrome::Notice& n : notices.Items) out.push_back(n.Message);
  return out;
}

class SessionsTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    tuishared::SetCurrentTerminalPrefs({});
  }
  void TearDown() override {
    tuishared::SetCurrentTerminalPrefs({});
    AttachedDaemonTest::TearDown();
  }

  // A workspace on the daemon's sessions as listed now; timers wait for
  // fire() instead of the clock.
  std::unique_ptr<Workspace> make() {
    StartRecord start;
    auto listed = daemon::ListSessions(Context::Background(), conn.get());
    EXPECT_TRUE(listed.ok());
    if (listed.ok()) start.Sessions = *listed;
    auto w = Workspace::NewWorkspace(conn, std::nullopt, "/w", false, nullptr, std::move(start));
    (void)w->EventModel().Update(cellvane::WindowSizeEvent{80, 24});
    // The chat's own stream and reads are the chat's tests' concern.
    w->ChatInit = [](ChatModel&) { return terminalui::Cmd(); };
    w->Tick = [this](terminalui::Clock::duration d,
                     std::function<terminalui::Msg(terminalui::Clock::time_point)> fn) {
      delays.push_back(d);
      timers.push_back(std::move(fn));
      return terminalui::Cmd([] { return terminalui::Msg(tickScheduled{}); });
    };
    return w;
  }

  // Runs cmd and every command its messages lead to, as the loop would.
  void run(Workspace& w, terminalui::Cmd cmd) {
    std::deque<terminalui::Cmd> queue{std::move(cmd)};
    for (int steps = 0; !queue.empty(); ++steps) {
      ASSERT_LT(steps, 100) << "the commands never settled";
      terminalui::Cmd next = std::move(queue.front());
      queue.pop_front();
      if (!next) continue;
      const terminalui::Msg msg = next();
      if (const auto* b = msg.As<terminalui::BatchMsg>()) {
        for (const terminalui::Cmd& c : b->Cmds) queue.push_back(c);
        continue;
      }
      if (msg.Is<tickScheduled>()) continue;
      queue.push_back(w.Receive(msg).Cmd);
    }
  }
  // Fires the oldest timer.
  void fire(Workspace& w) {
    ASSERT_FALSE(timers.empty());
    auto fn = std::move(timers.front());
    timers.erase(timers.begin());
    run(w, [fn = std::move(fn)] { return fn(terminalui::Clock::now()); });
  }

  // The requests the daemon saw since the last call, as "METHOD target",
  // but for the command catalog that each chat reads when it opens (these
  // tests are about the session operations around it).
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : daemon().Requests()) {
      if (r.method == "GET" && r.path.ends_with("/catalog")) continue;
      out.push_back(r.method + " " + r.target);
    }
    daemon().ClearRequests();
    return out;
  }

  void seed(const std::string& id) {
    ASSERT_FALSE(daemon().sessions().Seed(id, R"({"kind":"new","workspace":"/w"})"));
  }

  std::string etagOf(const std::string& id) {
    auto s = daemon::GetSession(Context::Background(), conn.get(), id);
    EXPECT_TRUE(s.ok());
    return s.ok() ? s->ETag : "";
  }

  std::vector<terminalui::Clock::duration> delays;
  std::vector<std::function<terminalui::Msg(terminalui::Clock::time_point)>> timers;
};

TEST_F(SessionsTest, Operations) {
  ASSERT_NO_FATAL_FAILURE(seed("s1"));
  ASSERT_NO_FATAL_FAILURE(seed("s2"));
  auto w = make();
  sent();

  // Create: one PUT under the client's identifier, then the new chat reads
  // its facts.
  run(*w, w->createSessionCmd(w->SessionGen, "/w", ""));
  ASSERT_EQ(w->Route(), Route::Chat);
  ASSERT_TRUE(w->ActiveSession);
  const std::string created = w->ActiveSession->ID;
  EXPECT_EQ(w->Sessions.front().ID, created);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"PUT /sessions/" + created, "GET /sessions/" + created}));
  EXPECT_TRUE(w->pendingCreations.empty());
  auto pre = daemon().sessions().Preconditions();
  ASSERT_FALSE(pre.empty());
  EXPECT_EQ(pre.back().if_none_match, "*");

  // Open a listed one: the new chat reads its facts, the open is counted
  // and the settings it changed are read again.
  w->State = Route::Sessions;
  run(*w, w->Receive(terminalclient::PickerSelectMsg{"s1"}).Cmd);
  EXPECT_EQ(w->ActiveSession->ID, "s1");
  // The facts read and the counted open are sent together, in no set
  // order; the settings follow the open.
  std::vector<std::string> open = sent();
  ASSERT_EQ(open.size(), 3u) << testing::PrintToString(open);
  const auto visit = std::find_if(open.begin(), open.end(), [](const std::string& r) {
    return r.rfind("PUT /sessions/s1/visits/", 0) == 0;
  });
  ASSERT_NE(visit, open.end()) << testing::PrintToString(open);
  EXPECT_NE(std::find(open.begin(), open.end(), "GET /sessions/s1"), open.end());
  EXPECT_EQ(open[2], "GET /settings");
  EXPECT_EQ(w->ActiveSession->Opens, 1);

  // Rename without a known ETag: read first, then the change under it.
  const std::string etag = etagOf("s2");
  sent();
  run(*w, w->Receive(tuishared::SessionRenameMsg{"s2", "Renamed", ""}).Cmd);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"GET /sessions/s2", "PATCH /sessions/s2/configuration"}));
  pre = daemon().sessions().Preconditions();
  EXPECT_EQ(pre.back().if_match, etag);
  EXPECT_EQ(w->session("s2")->Title, "Renamed");
  EXPECT_NE(w->session("s2")->ETag, etag);

  // Clearing the name shows the one the daemon gave the session.
  run(*w, w->Receive(tuishared::SessionRenameMsg{"s2", "", w->session("s2")->ETag}).Cmd);
  EXPECT_EQ(sent(), (std::vector<std::string>{"PATCH /sessions/s2/configuration"}));
  EXPECT_EQ(w->session("s2")->Title, w->session("s2")->AutomaticTitle);

  // A stale ETag is refused: the notice says so, the list stays, and the
  // active session's facts are read again.
  run(*w, w->Receive(tuishared::SessionRenameMsg{"s2", "Again", etag}).Cmd);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"PATCH /sessions/s2/configuration", "GET /sessions/s1"}));
  EXPECT_EQ(w->SessionPicker.notice.rfind("Could not rename the session: ", 0), 0u)
      << w->SessionPicker.notice;
  EXPECT_EQ(w->session("s2")->Title, w->session("s2")->AutomaticTitle);

  // Delete from the archive view, condition unknown: read, then the
  // subtree under the ETag and family revision read.
  w->State = Route::Sessions;
  w->SessionPicker.setArchive(true);
  const std::string current = etagOf("s2");
  sent();
  run(*w, w->Receive(SessionDeleteMsg{"s2", {}}).Cmd);
  const std::vector<std::string> deleted = sent();
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0], "GET /sessions/s2");
  EXPECT_EQ(deleted[1].rfind("DELETE /sessions/s2?scope=subtree&family_revision=", 0), 0u)
      << deleted[1];
  pre = daemon().sessions().Preconditions();
  EXPECT_EQ(pre.back().method, "DELETE");
  EXPECT_EQ(pre.back().if_match, current);
  EXPECT_FALSE(w->session("s2"));
  EXPECT_FALSE(daemon().sessions().Exists("s2"));
  EXPECT_EQ(w->ActiveSession->ID, "s1");  // a deletion leaves the chat alone
}

// A persona's prompt, name and defaults travel in the one creation; a
// persona that cannot be read creates nothing.
TEST_F(SessionsTest, CreationWithAPersona) {
  ASSERT_FALSE(daemon().personas().Seed(
      "/w", "reviewer",
      R"({"body":"Review carefully.","description":"d","effort":"high","includes":[],)"
      R"("model":"work/m1","name":"Reviewer","workspace":"/w"})"));
  auto w = make();
  sent();
  run(*w, w->createSessionCmd(w->SessionGen, "/w", "reviewer"));
  ASSERT_TRUE(w->ActiveSession) << testing::PrintToString(texts(w->WorkspaceNotices));
  const std::string id = w->ActiveSession->ID;
  const std::vector<std::string> requests = sent();
  ASSERT_EQ(requests.size(), 3u) << testing::PrintToString(requests);
  EXPECT_EQ(requests[0].rfind("GET /", 0), 0u);
  EXPECT_NE(requests[0].find("reviewer"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[1], "PUT /sessions/" + id);
  EXPECT_EQ(requests[2], "GET /sessions/" + id);
  EXPECT_EQ(w->ActiveSession->AssistantName, "Reviewer");
  EXPECT_EQ(w->ActiveSession->Provider, "work");
  EXPECT_EQ(w->ActiveSession->Model, "m1");
  EXPECT_EQ(w->ActiveSession->Effort, "high");

  w->State = Route::Sessions;
  run(*w, w->createSessionCmd(w->SessionGen, "/w", "nobody"));
  const std::vector<std::string> missing = sent();
  ASSERT_EQ(missing.size(), 1u) << testing::PrintToString(missing);
  EXPECT_EQ(missing[0].rfind("GET /", 0), 0u);
  EXPECT_EQ(w->ActiveSession->ID, id);
  ASSERT_FALSE(chat::probe::Record(w->Chat).Notices.Items.empty());
  EXPECT_EQ(chat::probe::Record(w->Chat).Notices.Items.back().Message.rfind(
                "Could not create a session: ", 0),
            0u)
      << chat::probe::Record(w->Chat).Notices.Items.back().Message;
}

// The reply of the creation and of both read-backs is lost: the user is
// told it is being checked, and the check 15 s later finds the session
// under the client's identifier and opens it, made once.
TEST_F(SessionsTest, UncertainCreationIsRecoveredByReadingItBack) {
  auto w = make();
  sent();
  Control(R"({"rules":[{"kind":"drop_after","method":"PUT","path":"/sessions/*","count":2},)"
          R"({"kind":"problem","method":"GET","path":"/sessions/*","status":404,)"
          R"("code":"session_not_found","count":2}]})");
  run(*w, w->createSessionCmd(w->SessionGen, "/w", ""));
  ASSERT_EQ(w->pendingCreations.size(), 1u);
  const std::string id = w->pendingCreations.begin()->first;
  const std::string path = "/sessions/" + id;
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"PUT " + path, "GET " + path, "PUT " + path, "GET " + path}));
  ASSERT_EQ(w->WorkspaceNotices.Items.size(), 1u);
  EXPECT_EQ(w->WorkspaceNotices.Items[0].Message,
            "Not sure whether that session was created. Checking…");
  EXPECT_EQ(w->Route(), Route::Sessions);
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_EQ(delays[0], std::chrono::seconds(15));

  Control(R"({"clear":true})");
  fire(*w);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + path, "GET " + path}));
  EXPECT_EQ(w->Route(), Route::Chat);
  EXPECT_EQ(w->ActiveSession->ID, id);
  EXPECT_TRUE(w->pendingCreations.empty());
  EXPECT_EQ(daemon().sessions().Count(), 1u);
  EXPECT_TRUE(timers.empty());
}

// The list request under each saved filter: the conditions sent, and the
// pinned roots asked for again when the filter only hides.
TEST_F(SessionsTest, ListUnderEachSavedFilter) {
  auto w = make();
  struct Case {
    std::optional<std::string> saved;
    std::vector<std::string> queries;
    std::vector<std::string> chips;
  };
  const Case cases[] = {
      {std::nullopt,
       {"scope=roots&worktree=false&empty=false&limit=200", "scope=roots&pinned=true&limit=200"},
       {"-is:worktree", "-is:empty"}},
      {"", {"scope=roots&limit=200"}, {}},
      {"is:pinned", {"scope=roots&pinned=true&limit=200"}, {"is:pinned"}},
      {"is:children -is:archived",
       {"scope=all&archived=false&children=true&limit=200"},
       {"-is:archived", "is:children"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved.value_or("(absent)"));
    tuishared::TerminalPrefs prefs;
    prefs.SessionFilter = c.saved;
    tuishared::SetCurrentTerminalPrefs(prefs);
    const size_t before = daemon().sessions().ListQueries().size();
    run(*w, w->loadSessionsCmd(++w->SessionGen));
    EXPECT_FALSE(w->listingSessions);
    const auto all = daemon().sessions().ListQueries();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.queries);
    std::vector<std::string> chips;
    for (const auto& chip : w->SessionPicker.Filter) chips.push_back(chip.Token);
    EXPECT_EQ(chips, c.chips);
  }
}

// The list the sessions screen opens with: under the saved filter, or the
// list the open found when that filter sets nothing or the listing fails.
TEST_F(SessionsTest, StartListUnderTheSavedFilter) {
  ASSERT_NO_FATAL_FAILURE(seed("s1"));
  const std::vector<daemon::Session> fallback = {daemon::Session{}};
  struct Case {
    std::string name;
    std::optional<std::string> saved;
    bool fails;
    size_t requests;
    bool fellBack;
  };
  const Case cases[] = {
      {"default filter", std::nullopt, false, 2, false},  // the filtered list, then the pins
      {"empty filter", "", false, 0, true},
      {"a failed listing", std::nullopt, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tuishared::TerminalPrefs prefs;
    prefs.SessionFilter = c.saved;
    tuishared::SetCurrentTerminalPrefs(prefs);
    if (c.fails) {
      Control(R"({"rules":[{"kind":"problem","method":"GET","path":"/sessions","status":400,)"
              R"("code":"invalid_request"}]})");
    }
    sent();
    const auto got = SessionsUnderFilter(Context::Background(), conn.get(),
                                         prefs.SavedSessionFilter(), fallback);
    EXPECT_EQ(sent().size(), c.requests);
    // The seeded session is empty, so the default filter hides it.
    EXPECT_EQ(got.size(), c.fellBack ? 1u : 0u);
    if (c.fellBack) {
      EXPECT_EQ(got[0].ID, "");
    }
    Control(R"({"clear":true})");
  }
}

}  // namespace
}  // namespace veltra::workspace
