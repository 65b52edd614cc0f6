/*
 * Tests the boxes and chips that belong to the session filter: the menu or token completions laid
 * over a finished page, and the line of chips. Each test sets the viewer's state directly and
 * calls the drawing method, which returns text and also records where it drew. Those recorded
 * bounds and spans are the basis for the mouse positions, so the tests check them together with
 * the text.
 */
#include <gtest/gtest.h>

#include "platform/sys/unicode.hpp"
#include "terminalui/text.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

// A viewer with its filter area on rows 1 and 2 and the menu open.
SessionViewer withMenu(int width, int height) {
  SessionViewer v = NewSessionViewer("/w");
  v.SetSessions(std::vector<daemon::Session>{}, nullptr);
  v.SetSize(width, height);
  v.ensure();
  // The area is set by hand because no full page is drawn here. Its Max edge is exclusive: 1 to 3
  // covers rows 1 and 2, and the popup starts on row 3.
  v.filterBounds = {{0, 1}, {width, 3}};
  v.filterMenu = true;
  return v;
}

// Dots instead of blanks make the page tell apart from the popup's own blank margin.
std::string blankPage(int width, int height) {
  std::string page;
  for (int y = 0; y < height; ++y) page += std::string(static_cast<size_t>(width), '.') + "\n";
  return page;
}

TEST(FilterPopup, ShowsAWindowAroundTheSelectedItem) {
  struct Case {
    int selected;
    int first;
  };
  // Ten menu items and 5 rows of room (height 10: 10 - 3 - 2).
  for (const Case& c : std::vector<Case>{{9, 5}, {0, 0}, {4, 2}}) {
    // Row 3 holds the border, so the items begin on row 4 and five of them end before row 9. The
    // selection is kept in the middle where possible: item 4 gives a first item of 2. Item 9 is
    // held at 10 - 5 = 5, and item 0 at 0.
    SessionViewer v = withMenu(80, 10);
    v.suggestIdx = c.selected;
    std::string drawn = terminalui::Strip(v.filterOverlay(blankPage(80, 10)));
    EXPECT_EQ(v.suggestionFirst, c.first) << c.selected;
    EXPECT_EQ(v.suggestionBounds.Min.Y, 4);
    EXPECT_EQ(v.suggestionBounds.Max.Y, 9) << "five item rows";
    const auto& options = daemon::SessionFilterSuggestions();
    EXPECT_NE(drawn.find(options[static_cast<size_t>(c.first)].Token), std::string::npos);
    EXPECT_NE(drawn.find("▌ " + options[static_cast<size_t>(c.selected)].Token), std::string::npos)
        << drawn;
  }
}

TEST(FilterPopup, MarginAndKeyHintFollowTheWidth) {
  struct Case {
    int width;
    int margin;
  };
  // The side margin grows from one column to two at a width of 64. Either way at least 22 columns
  // must remain for the text.
  for (const Case& c : std::vector<Case>{{63, 1}, {64, 2}}) {
    SessionViewer v = withMenu(c.width, 24);
    std::string drawn = terminalui::Strip(v.filterOverlay(blankPage(c.width, 24)));
    int inner = v.suggestionBounds.Max.X - v.suggestionBounds.Min.X - 2 * c.margin;
    EXPECT_GE(inner, 22) << c.width;
    EXPECT_NE(drawn.find("space"), std::string::npos) << "the selected line's key hint";
    // The item text starts margin columns inside the border.
    std::vector<std::string> lines;
    // The split yields views into drawn, so the lines are copied into strings of their own.
    for (std::string_view l : terminalui::SplitLines(drawn)) lines.emplace_back(l);
    const std::string& first = lines[static_cast<size_t>(v.suggestionBounds.Min.Y)];
    size_t border = first.find("│");
    ASSERT_NE(border, std::string::npos) << first;
    // find and substr count bytes, and the border character takes more than one, so its own size
    // is added to reach the first margin column.
    EXPECT_EQ(first.substr(border + std::string("│").size(), static_cast<size_t>(c.margin)),
              std::string(static_cast<size_t>(c.margin), ' '))
        << first;
  }
}

TEST(FilterPopup, NoPopupWhereItCannotShow) {
  struct Case {
    const char* name;
    int width, height;
    bool archive;
  };
  // With height 5 and a filter area that ends at row 3, two rows are left, too few for a border
  // and an item.
  for (const Case& c : std::vector<Case>{{"17 columns", 17, 24, false},
                                         {"two rows below the filter", 80, 5, false},
                                         {"the archive view", 80, 24, true}}) {
    SessionViewer v = withMenu(c.width, c.height);
    if (c.archive) v.ArchiveView = true;
    std::string page = blankPage(c.width, c.height);
    EXPECT_EQ(v.filterOverlay(page), page) << c.name;
    // The recorded bounds must be empty as well, or a click could still be matched to a popup that
    // is not on the page.
    EXPECT_EQ(v.suggestionBounds, cellvane::Rectangle{}) << c.name;
  }
}

TEST(FilterPopup, CompletionsAnchorAtTheTokenBeingTyped) {
  SessionViewer v = withMenu(80, 24);
  // With the menu closed, the popup comes from the unfinished token "is:pi" at the end of the
  // search text.
  v.filterMenu = false;
  v.SearchInput.SetValue("deploy is:pi");
  std::string drawn = terminalui::Strip(v.filterOverlay(blankPage(80, 24)));
  EXPECT_NE(drawn.find("is:pinned"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("tab"), std::string::npos) << "completions are taken with tab";
  // "deploy " is 7 columns, the prompt lead 2: the box starts at column 9.
  EXPECT_EQ(v.suggestionBounds.Min.X, 10);
}

// Chips are drawn as "[token]"; the spans count columns, not bytes of style.
TEST(FilterChips, GapsShrinkWhenTwoBlanksDoNotFit) {
  struct Case {
    int width;
    int gap;
  };
  // Four chips of 18, 18, 19 and 19 columns: 81 columns with 2-blank gaps.
  std::vector<daemon::FilterChip> chips;
  for (int len : {16, 16, 17, 17}) {
    daemon::FilterChip chip;
    // Each chip repeats a letter of its own, so the lookup by column further down can tell which
    // chip it found. The brackets add two columns to each length.
    chip.Token = std::string(static_cast<size_t>(len), 'a' + static_cast<char>(chips.size()));
    chip.Typed = chips.empty();
    chips.push_back(chip);
  }
  for (const Case& c : std::vector<Case>{{81, 2}, {80, 1}}) {
    // One leading column, 74 for the chips and three gaps of 2 make 81, which just fits. At 80 the
    // gaps shrink to 1 and the line ends at column 78.
    SessionViewer v = withMenu(c.width, 24);
    v.Filter = chips;
    std::string line = terminalui::Strip(v.filterChips());
    // The spans are filled in by filterChips, so the line has to be drawn before they or
    // filterChipAt are used.
    ASSERT_EQ(v.chipSpans.size(), 4u);
    EXPECT_EQ(v.chipSpans[0].start, 1);
    EXPECT_EQ(v.chipSpans[0].end, 19);
    EXPECT_EQ(v.chipSpans[1].start, 19 + c.gap) << c.width;
    EXPECT_EQ(v.chipSpans[3].end, 1 + 74 + 3 * c.gap) << c.width;
    EXPECT_EQ(static_cast<int>(sys::DisplayWidth(line)), v.chipSpans[3].end) << line;
    EXPECT_EQ(v.filterChipAt(19 + c.gap, 2), chips[1].Token) << "row 2 is the chips line";
    EXPECT_EQ(v.filterChipAt(19 + c.gap, 1), "") << "row 1 is the search line";
  }
  SessionViewer archive = withMenu(80, 24);
  archive.Filter = chips;
  archive.ArchiveView = true;
  // The archive view has no chip line, even when the viewer holds filters.
  EXPECT_EQ(archive.filterChips(), "");
}

}  // namespace
}  // namespace veltra::sessions
