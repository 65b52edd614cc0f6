// The chat's reasoning-effort selector: its options and highlight, the
// lines it draws, the description and the hint, the choice enter sends and
// the window of a long list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cellvane/cell.hpp"
#include "daemon/core/chat.hpp"
#include "support/chat_screen.hpp"
#include "support/page_driver.hpp"
#include "support/screen_oracle.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::chat {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sets the effort fields directly, as they would be after the model's metadata had arrived. The
// provider "work" is the name that appears in "From work profile".
chatRecord chatWith(std::string effort, std::string modelDefault, std::string profileEffort,
                    std::string source = "") {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  s.Provider = "work";
  chatRecord m = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
  m.SetSize(80, 30);
  m.Effort = std::move(effort);
  m.Provider = "work";
  m.effortDefault = std::move(modelDefault);
  m.effortDefaultSource = std::move(source);
  m.effortProfile = std::move(profileEffort);
  return m;
}

// Removes the styling so that lines can be compared as plain text. Styles are checked separately
// on the drawn cells.
std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(terminalui::Strip(l));
  return out;
}

class EffortSelector : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preferences belong to the whole process, so the previous ones are kept and restored in
    // TearDown. The expected labels below, such as "Extra high" for xhigh, are written for the
    // Names style.
    saved = tuishared::CurrentTerminalPrefs();
    tuishared::TerminalPrefs p = saved;
    p.Names = tuishared::NameStyle::Names;
    tuishared::SetCurrentTerminalPrefs(p);
  }
  void TearDown() override { tuishared::SetCurrentTerminalPrefs(saved); }
  tuishared::TerminalPrefs saved;
};

TEST_F(EffortSelector, LinesHeaderDescriptionAndHint) {
  // In each case lines holds a blank line, the heading, the description, the options and the hint.
  // sends is what enter submits, which can differ from the highlighted level: with "default"
  // chosen, Medium is highlighted but "default" is sent. "ctrl+x reset" is missing where the
  // choice is already inherited ("" or "inherit"), and ctrl+t is offered only where the profile
  // has a level. A profile level also takes the Default mark from the model's default, as Low does
  // over Medium in the third case.
  const struct {
    std::string name, effort, modelDefault, profile, source;
    std::vector<std::string> lines;
    std::string sends;
  } cases[] = {
      {"the model default, chosen",
       "default",
       "medium",
       "",
       "",
       {"", "reasoning · Medium", "Model default", "  Low", "● Medium · Default", "  High",
        "↑↓ choose · enter · esc · ctrl+x reset"},
       "default"},
      {"no default reported",
       "",
       "",
       "",
       "",
       {"", "reasoning · Provider default", "Chosen by the provider",
        "● Provider default · level not reported", "  Low", "  Medium", "  High",
        "↑↓ choose · enter · esc"},
       "inherit"},
      {"a level of its own, a profile level to fall back to",
       "high",
       "medium",
       "low",
       "",
       {"", "reasoning · High", "Override for this session", "  Low · Default", "  Medium",
        "● High", "↑↓ choose · enter · esc · ctrl+x reset · ctrl+t model default"},
       "high"},
      {"the profile's level",
       "inherit",
       "medium",
       "high",
       "",
       {"", "reasoning · High", "From work profile", "  Low", "  Medium", "● High · Default",
        "↑↓ choose · enter · esc · ctrl+t model default"},
       "inherit"},
      {"a default the model does not list",
       "low",
       "xhigh",
       "",
       "",
       {"", "reasoning · Low", "Override for this session", "● Low", "  Medium", "  High",
        "  Extra high · Unsupported", "↑↓ choose · enter · esc · ctrl+x reset"},
       "low"},
      {"the daemon's own fallback, highlighted",
       "default",
       "xhigh",
       "",
       "veltra",
       {"", "reasoning · Extra high", "Veltra fallback", "  Low", "  Medium", "  High",
        "● Extra high · Default", "↑↓ choose · enter · esc · ctrl+x reset"},
       "default"},
  };
  for (const auto& c : cases) {
    chatRecord m = chatWith(c.effort, c.modelDefault, c.profile, c.source);
    // The model lists three levels throughout. A default outside them, such as xhigh, is appended
    // as a fourth option. It is marked Unsupported, except when the source is "veltra".
    m.openEffortSelector({"low", "medium", "high"});
    EXPECT_THAT(plain(m.effortSelectorLines()), ElementsAreArray(c.lines)) << c.name;
    EXPECT_EQ(m.selectedEffort(), c.sends) << c.name;
  }
}

TEST_F(EffortSelector, AnUnsupportedChoiceIsDescribedAsSuch) {
  chatRecord m = chatWith("default", "xhigh", "");
  // The chosen default xhigh is not in this list. It stays selected, and the description names the
  // ways out instead of switching silently.
  m.openEffortSelector({"low", "high"});
  EXPECT_EQ(m.effortSelectorDescription(),
            "Unsupported by this model; choose another level or use ctrl+t for the model default");
}

TEST_F(EffortSelector, TheProfileSwitchNamesWhatCtrlTGoesTo) {
  chatRecord m = chatWith("default", "medium", "high");
  m.openEffortSelector({"low", "medium", "high"});
  // The session follows the model default, so the switch leads to the profile. After the rebuild
  // below the direction is reversed and the hint changes with it.
  EXPECT_THAT(m.effortSelectorHint(), ::testing::EndsWith("ctrl+t profile default"));
  // ctrl+t's rebuild: the profile's level becomes the default.
  m.effortDefaultChoice = "inherit";
  // The empty argument names no level to keep highlighted, so the highlight goes to the new
  // default, the profile's "high".
  m.rebuildEffortOptions("");
  EXPECT_EQ(m.effortOptions[static_cast<size_t>(m.effortSelected)], "high");
  EXPECT_EQ(m.selectedEffort(), "inherit");
  EXPECT_THAT(m.effortSelectorHint(), ::testing::EndsWith("ctrl+t model default"));
}

TEST_F(EffortSelector, ALongListKeepsTheHighlightCentred) {
  chatRecord m = chatWith("l15", "", "");
  m.SetSize(80, 20);
  std::vector<std::string> levels;
  for (int i = 0; i < 30; ++i) levels.push_back("l" + std::to_string(i));
  m.openEffortSelector(levels);
  // No default is known here, so an "inherit" option precedes the 30 levels. That shifts l15 to
  // index 16, the number used in the window sum below.
  ASSERT_EQ(m.effortOptions.size(), 31u);  // "inherit" first
  EXPECT_EQ(m.effortVisibleRows(), 10);
  // Half of the 10 visible rows go above the highlight: 16 - 5 = 11, so options 11 to 20 are
  // shown.
  EXPECT_EQ(m.effortWindowStart(), 16 - 5);
  // effortSelectorView returns one string with line breaks, so the vector has a single element and
  // the row count is taken from its height.
  const std::vector<std::string> view = plain({m.effortSelectorView()});
  EXPECT_EQ(terminalui::Height(view[0]), 10);
  m.effortSelected = 0;
  EXPECT_EQ(m.effortWindowStart(), 0);
  m.effortSelected = 30;
  // Centring would start at 30 - 5 = 25 and leave empty rows. The start is held at 31 - 10 = 21,
  // so the last ten options fill the window.
  EXPECT_EQ(m.effortWindowStart(), 21);
}

TEST_F(EffortSelector, LinesAreCutToTheChatsWidth) {
  chatRecord m = chatWith("", "", "");
  m.SetSize(12, 30);
  m.openEffortSelector({"low"});
  for (const std::string& line : m.effortSelectorLines())
    EXPECT_LE(terminalui::Width(line), 12) << line;
  EXPECT_EQ(terminalui::Strip(m.effortSelectorLines()[3]), "● Provider …");
  // The heading and the hint are cut without an ellipsis.
  EXPECT_EQ(terminalui::Strip(m.effortSelectorLines()[1]), "reasoning · ");
  EXPECT_EQ(terminalui::Strip(m.effortSelectorLines().back()), "↑↓ choose · ");
}

// The rows the chat draws in place of its composer, read off the screen.
std::vector<std::string> selectorRows(testsupport::PageDriver& d) {
  const std::vector<std::string> rows = d.Rows();
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].starts_with("reasoning · ")) continue;
    // The selector begins with a blank line, so there is a row above the heading to include.
    out.push_back(rows[i - 1]);
    // Stops at a horizontal rule even when no hint was found, so rows below the selector are not
    // picked up.
    for (size_t j = i; j < rows.size() && !rows[j].starts_with("─"); ++j) {
      out.push_back(rows[j]);
      if (rows[j].starts_with("↑↓ choose")) break;
    }
    break;
  }
  // Trailing spaces are cut so that padding to the screen width does not affect the comparison.
  for (std::string& r : out) {
    while (!r.empty() && r.back() == ' ') r.pop_back();
  }
  return out;
}

TEST_F(EffortSelector, TheChatDrawsTheSelectorAndItsHeadingFollowsTheHighlight) {
  chatRecord m = chatWith("default", "medium", "");
  m.openEffortSelector({"low", "medium", "high"});
  // The driver works on m itself, so keys change the record that the assertions read.
  testsupport::PageDriver d(screenOf(m), 80, 30);
  EXPECT_THAT(selectorRows(d),
              ElementsAre("", "reasoning · Medium", "Model default", "  Low", "● Medium · Default",
                          "  High", "↑↓ choose · enter · esc · ctrl+x reset"));
  // Moving the highlight already changes the heading and the description, before enter is pressed.
  // The Default mark stays on Medium, as it follows the default and not the highlight.
  d.Key("down");
  EXPECT_THAT(selectorRows(d), ElementsAre("", "reasoning · High", "Override for this session",
                                           "  Low", "  Medium · Default", "● High",
                                           "↑↓ choose · enter · esc · ctrl+x reset"));
  // The highlighted row is bold in the selection style, the others plain.
  const int y = [&] {
    const std::vector<std::string> rows = d.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].starts_with("● High")) return static_cast<int>(i);
    return -1;
  }();
  // At least 1, because the last check reads the row above. It also fails when the row was not
  // found and y is -1.
  ASSERT_GE(y, 1);
  // Both bits must be set, so the mask is compared with the full pair and not just with zero.
  EXPECT_EQ(d.Drawn().At(0, y).style.Attrs & (cellvane::AttrBold | cellvane::AttrReverse),
            cellvane::AttrBold | cellvane::AttrReverse);
  // Column 2 is the first letter of the label, as options without the highlight begin with two
  // spaces.
  EXPECT_EQ(d.Drawn().At(2, y - 1).style.Attrs & cellvane::AttrBold, 0);
}

TEST_F(EffortSelector, AClickHighlightsTheOptionUnderThePointer) {
  chatRecord m = chatWith("default", "medium", "");
  m.openEffortSelector({"low", "medium", "high"});
  testsupport::PageDriver d(screenOf(m), 80, 30);
  // The rows are read once, before the clicks. A click moves the highlight but not the options, so
  // the positions still hold for the second case.
  const std::vector<std::string> rows = d.Rows();
  const struct { std::string row, option; } cases[] = {{"  High", "high"}, {"  Low", "low"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    int y = -1;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].starts_with(c.row)) y = static_cast<int>(i);
    ASSERT_GE(y, 0);
    cellvane::MouseClickEvent click;
    // Column 3 lies inside the label text, past the two cells for the mark.
    click.X = 3;
    click.Y = y;
    click.Button = cellvane::MouseLeft;
    d.Send(click);
    ASSERT_EQ(m.effortOptions.size(), 3u);  // still open: nothing is sent
    EXPECT_EQ(m.effortOptions[static_cast<size_t>(m.effortSelected)], c.option);
    // A click only selects. A sent choice would appear here as a message.
    EXPECT_TRUE(d.TakeMessages().empty());
  }
}

TEST_F(EffortSelector, CtrlXRebuildsTheOptionsAroundTheInheritedDefault) {
  // The profile's level is not one the model lists: inheriting it adds it
  // as an option, and the highlight moves to it.
  chatRecord m = chatWith("low", "medium", "xhigh");
  m.openEffortSelector({"low", "medium", "high"});
  testsupport::PageDriver d(screenOf(m), 80, 30);
  d.Key("ctrl+x");
  EXPECT_EQ(m.effortDefaultChoice, "inherit");
  // xhigh is placed after the listed levels, so it has index 3, and the choice submitted is
  // "inherit" and not the level's own name.
  EXPECT_THAT(m.effortOptions, ElementsAre("low", "medium", "high", "xhigh"));
  EXPECT_EQ(m.effortSelected, 3);
  EXPECT_EQ(m.selectedEffort(), "inherit");
  EXPECT_THAT(selectorRows(d), ::testing::Contains("● Extra high · Unsupported"));
}

}  // namespace
}  // namespace veltra::chat
