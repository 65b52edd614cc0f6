// Copying a transcript selection: the text the user reads from rendered
// rows (rail, quote bars, arrows and box borders left out, wrapped rows
// joined back, decoration dropped beside message text), painting the
// selection, and marks forged inside outside text that must not count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/selection.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {
namespace {

using transcript::ChromeMark;
using transcript::SplitMark;
using transcript::WrapMark;

const std::string kRail = "\x1b[36m│\x1b[0m  ";  // a 3-column rail
constexpr int kGutter = 3;

std::string decor() { return chrome::sgrLayer(chrome::ActiveInk().Decor, "\x1b[90m", false); }

std::string row(std::string_view text) { return kRail + std::string(text); }

std::string marked(std::string_view mark, std::string_view text) {
  return std::string(mark) + kRail + std::string(text);
}

// Whole rows from first to last (inclusive), as a drag from the gutter of
// the first to past the end of the last selects them.
std::string whole(const std::vector<std::string>& rows, int first, int last) {
  return SelectedText(rows, {first, 0}, {last, 200}, kGutter);
}

TEST(SelectedText, CopiesWhatTheUserReads) {
  const std::string quoteBox = decor() + "┌─\x1b[0m";
  const std::string quoteEnd = decor() + "└\x1b[0m";
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    std::string want;
  } cases[] = {
      {"the rail is never copied", {row("hello there")}, "hello there"},
      {"a paragraph wrapped at blanks is one line again",
       {row("The quick brown"), marked(WrapMark, "fox jumps over"), marked(WrapMark, "the dog")},
       "The quick brown fox jumps over the dog"},
      {"a word split across rows is copied whole",
       {row("supercalifragi"), marked(SplitMark, "listic word")},
       "supercalifragilistic word"},
      {"separate lines stay separate", {row("one"), row("two")}, "one\ntwo"},
      {"a box drops its top border and ends in an empty line",
       {kRail + quoteBox, row("let x = 1;"), kRail + quoteEnd, row("after")},
       "let x = 1;\n\nafter"},
      {"quote bars are left out",
       {kRail + transcript::quoteBar() + "quoted │ text", kRail + transcript::quoteBar() + "more"},
       "quoted │ text\nmore"},
      {"a burst summary loses its arrow",
       {transcript::actionMark(transcript::ActionOpen, "b-1") + row("▸ read 3 files"),
        transcript::actionMark(transcript::ActionOpen, "b-2") + row("▾ ran make")},
       "read 3 files\nran make"},
      {"decoration beside message text is dropped without a run of blank lines",
       {row("first"), row(""), marked(ChromeMark, "── 12:00 ──"), row(""), row("second")},
       "first\n\nsecond"},
      {"decoration alone is copied",
       {marked(ChromeMark, "── 12:00 ──"), marked(ChromeMark, "thinking")},
       "── 12:00 ──\nthinking"},
      {"empty rows at both ends are not copied", {row(""), row("body"), row("  ")}, "body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whole(c.rows, 0, static_cast<int>(c.rows.size()) - 1), c.want);
  }
}

TEST(SelectedText, PointsAndBounds) {
  const std::vector<std::string> rows = {row("alpha beta"), row("gamma delta"), row("epsilon")};
  // Columns count from the row's left edge, rail included: "alpha" is 3-7.
  EXPECT_EQ(SelectedText(rows, {0, 9}, {1, 8}, kGutter), "beta\ngamma");
  // Dragging upward selects the same text as dragging downward.
  EXPECT_EQ(SelectedText(rows, {1, 8}, {0, 9}, kGutter), "beta\ngamma");
  // A start inside the rail starts at the gutter.
  EXPECT_EQ(SelectedText(rows, {0, 1}, {0, 8}, kGutter), "alpha");
  // An end beyond the last row stops at the last row; a start above the
  // first row starts at the first.
  EXPECT_EQ(SelectedText(rows, {2, 0}, {9, 4}, kGutter), "epsilon");
  EXPECT_EQ(SelectedText(rows, {-3, 0}, {0, 8}, kGutter), "alpha");
  // Anchor equal to head, or no rows: nothing.
  EXPECT_EQ(SelectedText(rows, {1, 5}, {1, 5}, kGutter), "");
  EXPECT_EQ(SelectedText({}, {0, 0}, {3, 3}, kGutter), "");
  // The first row of a selection does not join the row above it even when
  // it continues it.
  const std::vector<std::string> wrapped = {row("one two"), marked(WrapMark, "three")};
  EXPECT_EQ(SelectedText(wrapped, {1, 0}, {1, 20}, kGutter), "three");
}

TEST(HighlightSelection, PaintsOnlyTheSelectedCells) {
  const std::vector<std::string> rows = {row("alpha beta"), "\x1b[31mred row\x1b[0m",
                                         row("untouched")};
  EXPECT_EQ(HighlightSelection(rows, {1, 4}, {1, 4}, kGutter), rows);

  // The gutter is never painted, not even on a row drawn without a rail.
  const auto painted = HighlightSelection(rows, {0, 9}, {1, 7}, kGutter);
  ASSERT_EQ(painted.size(), rows.size());
  EXPECT_EQ(painted[0], "│  alpha " + chrome::SelectedStyle().Render("beta"));
  EXPECT_EQ(painted[1], "red" + chrome::SelectedStyle().Render(" row"));
  EXPECT_EQ(painted[2], rows[2]);
  // The same cells whichever way the drag went.
  EXPECT_EQ(HighlightSelection(rows, {1, 7}, {0, 9}, kGutter), painted);
}

}  // namespace
}  // namespace veltra::chat
