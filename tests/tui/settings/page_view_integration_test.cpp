// The declared page viewer against the test daemon's work page: loading,
// an action with a text prompt, one with a field left empty and a choice,
// a confirmed removal, a shortcut, and the silent refresh chain driven by
// firing its timers by hand.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/session.hpp"
#include "support/testdaemon_fixture.hpp"
#include "support/widget_script.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/work.hpp"
#include "tui/settings/page_view.hpp"

namespace veltra::settings {
namespace {

using namespace std::chrono_literals;
using testsupport::Press;
using testsupport::Typed;

class PageViewTest : public testsupport::AttachedDaemonTest {
 protected:
  PageViewTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w/a"})"));
    daemon().Catalogs().AddCommand("s1", testdaemon::WorkItems::PageCommand());
    milk = daemon().work().Add("/w/a", "Buy milk");
    bread = daemon().work().Add("/w/a", "Bake bread", "done");
    (void)daemon().work().Add("/w/other", "Not here");
    v = NewPageViewModel(conn, "s1", "/work");
    v.SetSize(100, 30);
    drive(v.Init());
    ASSERT_EQ(v.Error, "");
    ASSERT_TRUE(v.Doc);
  }

  // Runs cmd and hands its messages back to the viewer until it asks for
  // nothing more; a timer is kept unfired in tick.
  void drive(terminalui::Cmd cmd) {
    if (!cmd) return;
    const terminalui::Msg m = cmd();
    if (const auto* b = m.As<terminalui::BatchMsg>()) {
      for (const terminalui::Cmd& c : b->Cmds) drive(c);
      return;
    }
    if (const auto* t = m.As<terminalui::TickMsg>()) {
      tick = *t;
      return;
    }
    seen.push_back(m);
    drive(v.Update(m));
  }
  void key(std::string_view name) { drive(v.Update(Press(name))); }
  void type(std::string_view text) {
    for (const auto& k : Typed(text)) drive(v.Update(k));
  }
  // Fires the timer that is waiting, as the clock reaching it would.
  void fire() {
    ASSERT_TRUE(tick);
    terminalui::TickMsg t = *std::exchange(tick, std::nullopt);
    drive(v.Update(t.Fn(terminalui::Clock::now())));
  }
  void selectRow(std::string_view text) {
    for (size_t i = 0; i < v.listView.shown.size(); ++i) {
      if (v.listView.rows[static_cast<size_t>(v.listView.shown[i].row)].name == text) {
        v.listView.Cursor = static_cast<int>(i);
        return;
      }
    }
    FAIL() << "no row " << text;
  }
  template <typename M>
  int count() const {
    int n = 0;
    for (const auto& m : seen) n += m.Is<M>() ? 1 : 0;
    return n;
  }

  PageViewModel v;
  std::optional<terminalui::TickMsg> tick;
  std::vector<terminalui::Msg> seen;
  int64_t milk = 0;
  int64_t bread = 0;
};

TEST_F(PageViewTest, LoadsTheSessionsRowsAndAddsAnItemThroughItsPrompt) {
  ASSERT_EQ(v.Doc->Rows.size(), 2u);
  ASSERT_TRUE(tick) << "a successful load schedules the refresh";
  EXPECT_EQ(tick->After, 60s);

  key("a");
  EXPECT_EQ(v.Mode, pageModeKind::textEntry);
  EXPECT_NE(v.prompt().find("add item"), std::string::npos);
  type("Oat milk");
  key("enter");
  EXPECT_EQ(v.Error, "");
  EXPECT_EQ(v.Mode, pageModeKind::browsing);
  EXPECT_EQ(v.Notice, "Saved.") << "the daemon's own message";
  EXPECT_EQ(count<PageViewChangedMsg>(), 1);
  EXPECT_EQ(daemon().work().Count(), 4u);
  ASSERT_TRUE(v.Doc);
  EXPECT_EQ(v.Doc->Rows.size(), 3u) << "the page is read again after the action";
  EXPECT_FALSE(v.Busy);
}

TEST_F(PageViewTest, AnEditSkipsAnEmptyOptionalFieldAndTakesTheChosenValue) {
  selectRow("Buy milk");
  key("e");
  ASSERT_EQ(v.Mode, pageModeKind::textEntry);
  key("enter");  // the title left empty: not sent
  ASSERT_EQ(v.Mode, pageModeKind::choice);
  EXPECT_NE(v.prompt().find("edit item #"), std::string::npos) << v.prompt();
  key("down");
  key("down");
  key("down");   // open, doing, done, and round to open
  key("right");  // doing
  key("enter");
  ASSERT_EQ(v.Error, "");
  const auto item = daemon().work().Find(milk);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Buy milk");
  EXPECT_EQ(item->status, "doing");
}

TEST_F(PageViewTest, ARemovalIsConfirmedFirstAndEscCancelsIt) {
  selectRow("Bake bread");
  key("d");
  ASSERT_EQ(v.Mode, pageModeKind::confirmation);
  EXPECT_EQ(v.confirm.Prompt, "Remove this item?");
  EXPECT_EQ(v.confirm.Target, " #" + std::to_string(bread) + " Bake bread");
  // A refresh that lands while the question is open is dropped; the chain
  // goes on.
  terminalui::Cmd next = v.Update(pageRefreshedMsg{daemon::PageDocument{}, {}, v.Generation});
  EXPECT_EQ(v.Doc->Rows.size(), 2u);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next().Is<terminalui::TickMsg>());
  key("esc");
  EXPECT_EQ(v.Mode, pageModeKind::browsing);
  EXPECT_FALSE(v.CurrentAction);
  EXPECT_TRUE(daemon().work().Find(bread));

  key("d");
  key("enter");
  EXPECT_EQ(v.Error, "");
  EXPECT_FALSE(daemon().work().Find(bread));
  EXPECT_EQ(v.Doc->Rows.size(), 1u);
}

TEST_F(PageViewTest, TheRefreshChainIsOneTimerAndWaitsWhilePrompting) {
  const int64_t reads = daemon().work().PageReads();
  fire();
  EXPECT_EQ(daemon().work().PageReads(), reads + 1);
  ASSERT_TRUE(tick) << "each refresh reply schedules the next";

  // An item added elsewhere shows after the next tick.
  (void)daemon().work().Add("/w/a", "New elsewhere");
  fire();
  EXPECT_EQ(v.Doc->Rows.size(), 3u);

  // While a prompt is open a tick reads nothing and schedules the next.
  key("a");
  ASSERT_EQ(v.Mode, pageModeKind::textEntry);
  const int64_t before = daemon().work().PageReads();
  fire();
  EXPECT_EQ(daemon().work().PageReads(), before);
  ASSERT_TRUE(tick);

  // A tick that is not the last one scheduled counts for nothing.
  const terminalui::TickMsg stale = *tick;
  key("esc");
  (void)v.RefreshTickCmd();
  EXPECT_FALSE(v.Update(stale.Fn(terminalui::Clock::now())));

  // Esc while browsing leaves under a new generation: replies in flight die.
  const int64_t gen = v.Generation;
  terminalui::Cmd leave = v.Update(Press("esc"));
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<PageCancelMsg>());
  EXPECT_NE(v.Generation, gen);
  EXPECT_FALSE(v.Update(pageRefreshedMsg{std::nullopt, {}, gen}));
}

TEST_F(PageViewTest, AShortcutRunsThePreparedActionOrAsksFirst) {
  PageViewModel s = NewPageViewModel(conn, "s1", "/work");
  s.SetSize(100, 30);
  v = std::move(s);
  drive(v.shortcutCmd(fmt::format("edit {} Buy oat milk", milk)));
  ASSERT_EQ(v.Error, "");
  EXPECT_EQ(daemon().work().Find(milk)->title, "Buy oat milk");

  // A removal asks before it runs, on the item's row.
  drive(v.shortcutCmd(fmt::format("remove {}", bread)));
  ASSERT_EQ(v.Mode, pageModeKind::confirmation);
  ASSERT_TRUE(v.currentRow());
  EXPECT_EQ(v.currentRow()->ID, std::to_string(bread));
  key("enter");
  EXPECT_FALSE(daemon().work().Find(bread));

  drive(v.shortcutCmd("zap 1"));
  EXPECT_EQ(v.Error, "unknown /work action \"zap\"");
}

}  // namespace
}  // namespace veltra::settings
