// The filterable list with a detail pane that most pages embed. A page hands
// it a flat list of entries on every refresh; the list view owns the filter
// input, decides which entries are shown and in which order (grouped,
// sectioned and ranked by the fuzzy matcher), keeps the cursor on the same
// entry across refreshes, measures its columns, and fills a Page whose list
// rows, filter line and detail pane it draws on demand. Pages add their own
// keys and read the entry under the cursor.
//
// The pages of other packages embed it.
//
//   ListView view;
//   view.input = newFilter("find a setting");
//   view.setRows(entries);                 // on every refresh
//   terminalui::Cmd cmd = view.update(msg);   // keys the page does not take
//   chrome::Page page = view.frame("Settings", meta, footer);
//   std::string text = page.Render(width, height, chrome);
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pickersearch/match.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::terminalclient {

// A function of width returning the lines of a detail pane.
using DetailLines = std::function<std::vector<std::string>(int width)>;

// One row as the page describes it.
struct ListEntry {
  // Identity; the cursor follows it across setRows and refilter.
  std::string key;
  // A change of group opens a group heading; empty: no heading.
  std::string group;
  // A non-empty section inside the group opens a section rule.
  std::string section;
  // Reported when the lead column of the selected row is clicked.
  chrome::Hint leadAction;
  // A short leading column (a marker or a toggle), aligned across the list.
  std::string lead;
  // The main label; the only field whose matched characters are highlighted.
  std::string name;
  // Drawn faint after the name when there is room.
  std::string desc;
  // Right-aligned tag, and the one shown instead while selected (when set).
  std::string tag;
  std::string selTag;
  // Key of the entry this one is a child of; counted with it in the section
  // rule.
  std::string parent;
  // The detail pane's lines while the entry is selected; may be unset.
  DetailLines detail;
  // A row of its own instead of the standard columns: width and the matched
  // byte offsets of name; may be unset.
  std::function<std::string(int width, std::span<const std::size_t> hits)> draw;
  // Extra words the filter matches besides name and description.
  std::vector<std::string> search;
  // The selected row offers "global" and "this session" at its right end.
  bool scopeActions = false;
  // Heads its bucket (group, section): selectable, never matched itself,
  // shown first in its bucket and only when something in it is shown.
  bool heading = false;
  // Shown only while the filter holds a query.
  bool hidden = false;
  // The unselected row's name is drawn faint.
  bool faint = false;
};

// One shown row: the matched byte offsets into the entry's name (ascending;
// none without a query) and the entry's index in rows.
struct ListShown {
  std::vector<std::size_t> hits;
  int row = 0;
};

// The measured layout, kept until the rows, the width or the compactness
// change.
struct ListLayout {
  chrome::ListIndex index;
  int width = 0;
  // Widths of the lead and name columns.
  int lead = 0;
  int name = 0;
  // Measured for a list below 10 rows.
  bool compact = false;
  bool ready = false;
};

struct ListView {
  // The row map of the last built page: row hits and the selected row's
  // click action are recorded in it.
  mutable std::shared_ptr<chrome::RowPick> pick;
  // Replaced by an empty, not-ready layout on every refilter; list measures
  // it again when needed.
  mutable ListLayout layout;
  std::vector<ListEntry> rows;
  // The shown rows in display order.
  std::vector<ListShown> shown;
  // Shown when the page has no entries at all.
  std::string Empty;
  // The group heading (default GroupHeading) and the section line (default
  // SectionRule with the section's count); may be unset.
  std::function<std::string(std::string_view group, int width)> groupTitle;
  std::function<std::string(std::string_view section, int width)> sectionTitle;
  // The filter.
  terminalui::TextInput input;
  // Index into shown of the selected row: within shown when it is not
  // empty, else 0.
  int Cursor = 0;
  // The page height last given; sets the page-up and page-down step.
  int height = 0;

  // Replaces the rows, keeping the cursor on the entry it was on.
  void setRows(std::vector<ListEntry> entries);
  // The entry under the cursor, or null when the cursor is outside shown.
  const ListEntry* highlighted() const;
  // Moves the cursor by step, held within the shown rows.
  void move(int step);
  // The filter's width (width - 6, at least 1) and the page height.
  void setSize(int width, int pageHeight);
  // Recomputes shown from rows and the filter text and puts the cursor on
  // the first shown entry whose key is keep (else on the first row).
  void refilter(std::string_view keep);
  // Cursor keys move the cursor; everything else goes to the filter, and a
  // changed filter text refilters with the cursor back at the top.
  terminalui::Cmd update(const terminalui::Msg& msg);
  // "› " and the filter's rendering.
  std::string filterLine() const;
  // The page: a fresh pick, the filter line, the list and, while rows are
  // shown, the detail pane. The page's List and Detail refer to this view:
  // render the page before the view changes.
  chrome::Page frame(std::string title, std::string meta, std::string footer) const;
  // frame, with empty shown instead of Empty when the page has no entries:
  // for pages whose empty text follows their state.
  chrome::Page frameWith(std::string empty, std::string title, std::string meta,
                         std::string footer) const;
  // Exactly listHeight lines of the list area.
  std::vector<std::string> list(int width, int listHeight) const;
  std::vector<std::string> listWith(int width, int listHeight, std::string_view empty) const;
  // The detail pane of the entry under the cursor: exactly paneHeight lines.
  std::vector<std::string> pane(int width, int paneHeight) const;
  // A fresh layout of the shown rows.
  ListLayout measureList(int width, bool compact) const;
  // One rendered row.
  std::string row(std::span<const std::size_t> hits, int rowIndex, bool selected, int width,
                  int leadWidth, int nameWidth) const;
};

// The filter input: a field with no prompt, the placeholder faint whether
// focused or not, focused.
terminalui::TextInput newFilter(std::string_view placeholder);

// Pieces of detail panes: a bold title (at most 2 lines), a subtitle (at
// most 3 lines) and a rule under them; a label in a 13-column column and its
// value wrapped beside it (at most 4 lines); a faint note (at most 6 lines).
std::vector<std::string> paneTitle(std::string_view title, std::string_view subtitle, int width);
std::vector<std::string> factRows(std::string_view label, std::string_view value, int width);
std::vector<std::string> paneNote(std::string_view text, int width);
// A page's detail: lines made at width - 2 (at least 1), boxed with paneBox.
chrome::Rows detailPane(DetailLines lines);

}  // namespace veltra::terminalclient
