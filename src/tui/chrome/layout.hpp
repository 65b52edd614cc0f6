// The layouts every screen of the terminal client is drawn with: a
// full-screen page (title, filter, list, detail pane, notices, footer), a
// grouped list window that keeps the selected item in view, the row map that
// turns clicks on list rows into cursor steps, a dialog centred over the
// screen, the two-column frame of the agents graph and the chat frame, which
// is finished again only when one of its lines changed.
//
// Widths are display columns; lines may carry styling escape sequences,
// which count as zero columns and are kept. Truncating a line at a width
// leaves a line that fits unchanged and shortens a wider one so that, ending
// in "…", it fills at most that width.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/geometry.hpp"
#include "platform/function_ref.hpp"
#include "terminalui/style.hpp"

namespace veltra::chrome {

namespace detail {
struct listLine;
}

// The rows of a list or a pane drawn at a width and a height: height lines
// of them.
using Rows = std::function<std::vector<std::string>(int width, int height)>;

// The result of a click on a list row.
struct RowTarget {
  std::string Action;
  std::string Description;
  // Cursor steps from the selected item to the clicked one: positive
  // downwards, 0 for the selected item itself.
  int Steps = 0;
  friend bool operator==(const RowTarget&, const RowTarget&) = default;
};

// Maps the screen rows of a drawn list to list items. Made anew by its owner
// for each frame and filled while the frame is laid out.
struct RowPick {
  // Row, counted from the top of Bounds, to the cursor steps from the
  // selected item to the item on that row.
  std::map<int, int> rows;
  // For a click on the selected row: the action and its description under a
  // column counted from the left of Bounds. May be unset.
  std::function<std::pair<std::string, std::string>(int column)> SelectedAction;
  // Where the list lies on the screen.
  cellvane::Rectangle Bounds;
  // The row, counted from the top of Bounds, of the list window's first row.
  int Offset = 0;

  // Records that row (counted from the list window's first row) holds item,
  // with the cursor on cursorItem; an item below 0 removes the row.
  void Row(int row, int item, int cursorItem);
  // The target of a click at screen point (x, y): none outside Bounds or on
  // a row that holds no item.
  std::optional<RowTarget> Hit(cellvane::Position point) const;
};

// The look of a page.
struct Chrome {
  // The title line of a page: width, title and meta text.
  std::function<std::string(int width, std::string_view title, std::string_view meta)> Title;
  // The style of the rule between a stacked list and its detail.
  terminalui::Style Rule;
  // The text between a list and its detail side by side.
  std::string Divider;
};

// One full-screen page. The rectangles it fills are in rows and columns of
// the laid-out text, row 0 being the title line; a rectangle that receives
// nothing is set to all zeros.
struct Page {
  // The row map the list fills; when set, the list's screen area is written
  // into its Bounds (instead of ListBounds).
  std::shared_ptr<RowPick> Pick;
  Rows List;
  // Unset when the page has no detail pane.
  Rows Detail;
  cellvane::Rectangle* FilterBounds = nullptr;
  cellvane::Rectangle* ListBounds = nullptr;
  cellvane::Rectangle* DetailBounds = nullptr;
  // From the page width to the detail width side by side; unset for the
  // default (a third of the width, held within 34 and 48).
  std::function<int(int width)> DetailWidth;
  std::string Title;
  std::string Meta;
  // The filter or search lines under the title ("\n" between lines).
  std::string Filter;
  // Key hints and status ("\n" between lines).
  std::string Footer;
  // One line above the footer when no detail pane is shown.
  std::string Summary;
  // Notices and errors, oldest first.
  std::vector<std::string> Notices;

  // The page laid out at width by height (0 stands for 80 and 24, a
  // negative size for 1): exactly the lines that fit, the footer's last line
  // always on the bottom row. The detail pane goes beside the list from 96
  // columns and 14 rows on, under it when the body has 12 rows or more, and
  // is left out otherwise.
  std::string Render(int width, int height, const Chrome& chrome) const;
};

// The line structure of a grouped list: headings, gaps between groups and
// items, numbered from 0 in the order added. Rebuilt by its owner when the
// list's content or width changes.
class ListIndex {
 public:
  ListIndex();
  ~ListIndex();
  ListIndex(const ListIndex&);
  ListIndex(ListIndex&&) noexcept;
  ListIndex& operator=(const ListIndex&);
  ListIndex& operator=(ListIndex&&) noexcept;

  // A heading line that opens a group.
  void Heading(std::string text);
  // An empty line in the group of the line before it; nothing on an empty
  // index.
  void Gap();
  // The next item; with headsGroup set it opens a group of its own,
  // otherwise it belongs to the group of the line before it.
  void Item(bool headsGroup);

  // The rows of a window of height lines around the cursor item: exactly
  // max(height, 0) lines, all empty without items. Once scrolled, the first
  // row keeps the heading of the group in view or shows the marker, and the
  // last row shows the marker while lines remain below (from height 3 on).
  // render gives an item's text and is called only for the rows shown. With
  // a pick, each row is recorded in it (heading, gap and marker rows
  // removed).
  std::vector<std::string> Window(int cursor, int height, std::string_view marker,
                                  FunctionRef<std::string(int item, bool selected)> render,
                                  RowPick* pick) const;

  const std::vector<detail::listLine>& lines() const { return lines_; }
  // The line of each item, in item order.
  const std::vector<int>& positions() const { return positions_; }

 private:
  std::vector<detail::listLine> lines_;
  std::vector<int> positions_;
};

// background, stripped of its own styling, drawn in style at exactly width
// by height, with dialog (its first height lines, each at most width wide)
// centred over it. A width or height of 0 or less gives the background
// unchanged.
std::string Dialog(std::string_view background, const std::vector<std::string>& dialog, int width,
                   int height, const terminalui::Style& style);

// The widths of the agents graph's column and of its side column for a page
// width: below 96 columns one column of width - 1 (at least 1) and no side
// column (0).
std::pair<int, int> GraphColumns(int width);

// The frame of the agents graph.
struct Graph {
  int Width = 0;
  int Height = 0;
  // The graph rows at a width and a height.
  std::function<std::vector<std::string>(int width, int height)> Canvas;
  // The side column's rows at a height.
  std::function<std::vector<std::string>(int height)> Side;
  std::string Title;
  // Between the graph and the side column.
  std::string Divider;
  // The line above Lines.
  std::string Rule;
  // Shown under the graph when there is no side column.
  std::vector<std::string> Lines;
  std::vector<std::string> Footer;

  // The frame: empty when Width or Height is below 1.
  std::string Render() const;
};

// The content of one chat frame.
struct Conversation {
  std::string Heading;
  std::string Status;
  std::string Rule;
  std::string Footer;
  std::vector<std::string> Notices;
  std::vector<std::string> Messages;
  std::vector<std::string> Accessories;
  std::vector<std::string> Input;
};

// A chat frame kept between renderings, for as long as its chat screen
// lives.
class TranscriptFrame {
 public:
  // The frame's lines (heading, an empty line, notices, messages, status,
  // accessories, rule, input, rule, footer) joined with "\n" and passed
  // through finish. When the lines equal those of the last frame, the last
  // result is returned and finish is not called.
  const std::string& Render(const Conversation& conversation,
                            FunctionRef<std::string(std::string)> finish);

 private:
  std::string content_;
  std::vector<std::string> scratch_;
  std::vector<std::string> previous_;
};

}  // namespace veltra::chrome
