// The least workspace veltra-tui runs with: a drawn screen on every route,
// stepping through the routes, and the two ways out.
#include "tui/workspace/minimal_workspace.hpp"

#include <gtest/gtest.h>

#include <string>

#include "terminalui/command.hpp"
#include "terminalui/text.hpp"

namespace veltra::workspace {
namespace {

using namespace terminalclient;

cellvane::KeyPressEvent key(int32_t code, cellvane::KeyMod mod = {}) {
  cellvane::KeyPressEvent k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

bool quits(const terminalui::Cmd& cmd) { return cmd && cmd().Is<terminalui::QuitMsg>(); }

TEST(MinimalWorkspace, EveryRouteDrawsItsScreenAtItsSize) {
  MinimalWorkspace ws;
  Client& c = ws.Client();
  EXPECT_EQ(ws.Route(), Route::Sessions);
  (void)c.Update(cellvane::WindowSizeEvent{60, 20});
  (void)c.Update(cellvane::BlurEvent{});  // no entrance effect on the titles
  for (int i = 0; i < kRouteCount; ++i) {
    const Route r = ws.Route();
    SCOPED_TRACE(std::string(RouteName(r)));
    EXPECT_EQ(static_cast<int>(r), (1 + i) % kRouteCount);
    const std::string frame = terminalui::Strip(c.View().Content);
    const std::vector<std::string_view> lines = terminalui::SplitLines(frame);
    // The margin row, the title, the body, the footer on the last content row.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[1].find("  ✦ " + std::string(RouteName(r)) + " "), 0u) << frame;
    EXPECT_EQ(terminalui::Width(lines[1]), 58);
    EXPECT_NE(lines[18].find("tab next"), std::string_view::npos) << frame;
    EXPECT_NE(lines[18].find(r == Route::Sessions ? "esc quit" : "esc sessions"),
              std::string_view::npos);
    EXPECT_FALSE(c.Update(key(cellvane::KeyTab)));
  }
  // Shift+Tab steps back; esc returns to the sessions screen, where it quits.
  (void)c.Update(key(cellvane::KeyTab, cellvane::ModShift));
  EXPECT_EQ(ws.Route(), Route::Chat);
  EXPECT_FALSE(quits(c.Update(key(cellvane::KeyEscape))));
  EXPECT_EQ(ws.Route(), Route::Sessions);
  EXPECT_TRUE(quits(c.Update(key(cellvane::KeyEscape))));
}

TEST(MinimalWorkspace, CtrlCQuitsFromEveryRouteAndTinySizesDraw) {
  MinimalWorkspace ws;
  Client& c = ws.Client();
  for (const auto& size : {cellvane::WindowSizeEvent{1, 1}, cellvane::WindowSizeEvent{10, 3}}) {
    (void)c.Update(size);
    EXPECT_EQ(terminalui::Height(c.View().Content), size.Height);
  }
  for (int i = 0; i < kRouteCount; ++i) {
    EXPECT_TRUE(quits(c.Update(key('c', cellvane::ModCtrl)))) << RouteName(ws.Route());
    (void)c.Update(key(cellvane::KeyTab));
  }
}

}  // namespace
}  // namespace veltra::workspace
