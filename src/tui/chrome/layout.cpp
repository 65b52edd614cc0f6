/*
 * Builds screens as vectors of text lines that are joined with newlines at the end. A page is laid
 * out from the outside in: header, footer and notices take their rows first, and list and detail
 * share what is left. ListIndex::Window scrolls a grouped list and records in a RowPick which item
 * a row holds; RowPick::Hit then turns a screen position into cursor steps, relying on the Bounds
 * that Page::Render wrote. A click can therefore be resolved only once both have run for the
 * frame. TranscriptFrame keeps the lines of its last frame, so unchanged content skips the
 * finishing pass.
 */
#include "tui/chrome/layout.hpp"

#include <algorithm>

#include "terminalui/text.hpp"
#include "tui/chrome/detail/layout.hpp"

namespace veltra::chrome {

namespace {

using terminalui::SplitLines;
using terminalui::Truncate;

// A null rectangle means the caller does not want the area. The maximum edges are exclusive, as
// RowPick::Hit expects.
void setBounds(cellvane::Rectangle* r, int minX, int minY, int maxX, int maxY) {
  if (r != nullptr) *r = cellvane::Rectangle{{minX, minY}, {maxX, maxY}};
}

void clearBounds(cellvane::Rectangle* r) {
  if (r != nullptr) *r = cellvane::Rectangle{};
}

void appendSplit(std::vector<std::string>& out, std::string_view text) {
  for (std::string_view line : SplitLines(text)) out.emplace_back(line);
}

std::string join(const std::vector<std::string>& lines) {
  // Starting from the line count reserves a byte for each newline, so the appends below do not
  // reallocate.
  size_t size = lines.size();
  for (const std::string& l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// A row with no visible text once its styling is removed.
bool blankRow(std::string_view row) {
  const std::string plain = terminalui::Strip(row);
  return plain.find_first_not_of(' ') == std::string::npos;
}

// An unset row function yields no rows. The number returned is not checked here, so callers pad or
// cut it themselves.
std::vector<std::string> rowsOf(const Rows& rows, int width, int height) {
  if (!rows) return {};
  return rows(width, height);
}

// What laying out one page needs besides the page: its size, the chrome,
// the list rectangle in force and the lines built so far.
struct pageLayout {
  // Both references point at the caller's objects, so the layout must not outlive the Render call
  // that made it.
  const Page& page;
  const Chrome& chrome;
  int W = 0;
  int H = 0;
  cellvane::Rectangle* listBounds = nullptr;
  std::vector<std::string> lines;
};

// The title line, the blank under it from 12 rows on, and as many filter
// lines (and the blank after them, from 9 rows on) as leave a row free.
void buildHeader(pageLayout& l) {
  const Page& p = l.page;
  l.lines.push_back(l.chrome.Title ? l.chrome.Title(l.W, p.Title, p.Meta) : p.Title);
  if (l.H >= 12) l.lines.emplace_back();
  clearBounds(p.FilterBounds);
  const int H = l.H;
  // Counts the line about to be added and keeps one row free after it. With H = 12 the title and
  // blank take 2 rows, so up to 9 filter lines fit and the header stops at 11.
  auto fits = [&] { return static_cast<int>(l.lines.size()) + 1 < H; };
  if (p.Filter.empty() || static_cast<int>(l.lines.size()) >= H - 1) return;
  const int first = static_cast<int>(l.lines.size());
  for (std::string_view line : SplitLines(p.Filter)) {
    if (!fits()) break;
    l.lines.emplace_back(line);
  }
  setBounds(p.FilterBounds, 0, first, l.W, static_cast<int>(l.lines.size()));
  if (H >= 9 && fits()) l.lines.emplace_back();
}

// The list alone, made up with empty lines to E rows.
void renderBody(pageLayout& l, int E) {
  std::vector<std::string> rows = rowsOf(l.page.List, l.W, E);
  const size_t shown = rows.size();
  for (std::string& row : rows) l.lines.push_back(std::move(row));
  // Missing rows become empty lines, so that the footer still starts right below the body.
  for (size_t i = shown; i < static_cast<size_t>(E); ++i) l.lines.emplace_back();
}

// List, divider and detail on each of the E rows.
void renderSideBody(pageLayout& l, int A, int E) {
  const Page& p = l.page;
  // At W = 120 the default is 40 columns, which with a one-column divider leaves the list 79; at W
  // = 96 a third is 32 and is raised to 34.
  const int D = p.DetailWidth ? p.DetailWidth(l.W) : std::clamp(l.W / 3, 34, 48);
  const int listWidth = l.W - D - terminalui::Width(l.chrome.Divider);
  setBounds(p.DetailBounds, l.W - D, A, l.W, A + E);
  // Render set the rectangle to the full width; narrowing it here keeps clicks on the divider and
  // the detail from counting as list clicks.
  if (l.listBounds != nullptr) l.listBounds->Max.X = listWidth;
  const std::vector<std::string> list = rowsOf(p.List, listWidth, E);
  const std::vector<std::string> detail = rowsOf(p.Detail, D, E);
  // Row functions owe E rows each; a short answer leaves its side empty
  // rather than reading past it.
  auto at = [](const std::vector<std::string>& rows, int i) -> std::string_view {
    return i < static_cast<int>(rows.size()) ? std::string_view(rows[static_cast<size_t>(i)]) : "";
  };
  for (int i = 0; i < E; ++i) {
    // List rows are not padded here, so the divider lines up only when the list draws its rows
    // listWidth columns wide.
    std::string row(at(list, i));
    row += l.chrome.Divider;
    row += at(detail, i);
    l.lines.push_back(std::move(row));
  }
}

// The list's rows with content, a rule, and the detail in the rows the list
// leaves.
void renderStackBody(pageLayout& l, int A, int E) {
  const Page& p = l.page;
  // One row is set aside for the rule and the list may take three fifths of the rest. E = 12 gives
  // 33 / 5 = 6 list rows, leaving 5 for the detail; if trailing blanks cut the list to 3 rows, the
  // detail gets 8.
  const int L = 3 * (E - 1) / 5;
  std::vector<std::string> list = rowsOf(p.List, l.W, L);
  // A list owes at most L rows; more would leave the detail a negative
  // height.
  if (static_cast<int>(list.size()) > L) list.resize(static_cast<size_t>(L));
  while (list.size() > 1 && blankRow(list.back())) list.pop_back();
  // Counted after the trimming, so the list's rectangle, the rule and the detail all follow the
  // rows really kept.
  const int g = static_cast<int>(list.size());
  if (l.listBounds != nullptr) l.listBounds->Max.Y = A + g;
  for (std::string& row : list) l.lines.push_back(std::move(row));
  std::string rule;
  for (int i = 0; i < l.W; ++i) rule += "─";
  l.lines.push_back(l.chrome.Rule.Render(rule));
  setBounds(p.DetailBounds, 0, A + g + 1, l.W, A + E);
  for (std::string& row : rowsOf(p.Detail, l.W, E - g - 1)) l.lines.push_back(std::move(row));
}

}  // namespace

// RowPick

void RowPick::Row(int row, int item, int cursorItem) {
  // Erasing matters because Window first records a row's item and may then overwrite that row with
  // the marker; a stale entry would leave the marker clickable.
  if (item < 0) {
    rows.erase(Offset + row);
    return;
  }
  // With the cursor on item 4, a row holding item 6 stores 2 and one holding item 1 stores -3.
  rows[Offset + row] = item - cursorItem;
}

std::optional<RowTarget> RowPick::Hit(cellvane::Position point) const {
  if (point.X < Bounds.Min.X || point.X >= Bounds.Max.X || point.Y < Bounds.Min.Y ||
      point.Y >= Bounds.Max.Y) {
    return std::nullopt;
  }
  const auto found = rows.find(point.Y - Bounds.Min.Y);
  if (found == rows.end()) return std::nullopt;
  RowTarget target;
  target.Steps = found->second;
  // Zero steps means the selected item was hit; only then does the column matter, and it is passed
  // relative to the list's left edge.
  if (target.Steps == 0 && SelectedAction) {
    std::tie(target.Action, target.Description) = SelectedAction(point.X - Bounds.Min.X);
  }
  return target;
}

// Page

std::string Page::Render(int width, int height, const Chrome& chrome) const {
  // The method is const but still writes results through the rectangle pointers and Pick, so those
  // must be valid during the call.
  pageLayout l{
      *this,   chrome, width == 0 ? 80 : std::max(width, 1), height == 0 ? 24 : std::max(height, 1),
      nullptr, {}};
  const int W = l.W;
  const int H = l.H;

  buildHeader(l);
  const int header = static_cast<int>(l.lines.size());

  std::vector<std::string> footer;
  if (H >= 12) footer.emplace_back();
  appendSplit(footer, Footer);

  // The newest notices that fit, an old one cut from its top.
  const int room = std::max(H - header - static_cast<int>(footer.size()) - 1, 0);
  if (room > 0 && !Notices.empty()) {
    std::vector<std::string> noticeLines;
    // Older notices are dropped before wrapping to save work. With room for 3 and five notices,
    // the last three are wrapped; if they make 5 lines, skip then drops the first 2.
    const size_t from = Notices.size() > static_cast<size_t>(room) ? Notices.size() - room : 0;
    for (size_t i = from; i < Notices.size(); ++i) {
      appendSplit(noticeLines, terminalui::WordWrap(Notices[i], W));
    }
    const size_t skip =
        noticeLines.size() > static_cast<size_t>(room) ? noticeLines.size() - room : 0;
    for (size_t i = skip; i < noticeLines.size(); ++i) l.lines.push_back(std::move(noticeLines[i]));
  }

  // A is the first body row, B the footer's height and E the body's height. With H = 24, a 2-row
  // header, a 2-row footer and no notices, A = 2 and E = 20.
  const int A = static_cast<int>(l.lines.size());
  int B = static_cast<int>(footer.size());
  int E = std::max(H - A - B, 0);

  const bool side = Detail && W >= 96 && H >= 14;
  const bool stacked = Detail && !side && E >= 12;
  // Requiring two body rows leaves at least one for the list after the summary takes its own. E
  // shrinks by the row the footer gains, so the total height stays the same.
  if (!side && !stacked && !Summary.empty() && H >= 16 && H - A - B >= 2) {
    footer.insert(footer.begin(), " " + Summary);
    ++B;
    --E;
  }

  // Cleared on each rendering, so a detail area from an earlier, larger layout does not linger
  // when no pane is drawn now.
  clearBounds(DetailBounds);
  l.listBounds = Pick ? &Pick->Bounds : ListBounds;
  // Starts as the whole body; the side and stacked layouts shrink it to the part the list
  // occupies.
  setBounds(l.listBounds, 0, A, W, A + E);

  if (E > 0) {
    if (side) {
      renderSideBody(l, A, E);
    } else if (stacked) {
      renderStackBody(l, A, E);
    } else {
      renderBody(l, E);
    }
  }
  for (std::string& line : footer) l.lines.push_back(std::move(line));

  // The bottom line always shows.
  if (static_cast<int>(l.lines.size()) > H) {
    l.lines[static_cast<size_t>(H - 1)] = std::move(l.lines.back());
    l.lines.resize(static_cast<size_t>(H));
  }
  for (std::string& line : l.lines) line = Truncate(line, W);
  return join(l.lines);
}

// ListIndex

ListIndex::ListIndex() = default;
// The special members are defined here because the header only forward-declares listLine, and the
// vector needs the complete type to destroy or copy its elements.
ListIndex::~ListIndex() = default;
ListIndex::ListIndex(const ListIndex&) = default;
ListIndex::ListIndex(ListIndex&&) noexcept = default;
ListIndex& ListIndex::operator=(const ListIndex&) = default;
ListIndex& ListIndex::operator=(ListIndex&&) noexcept = default;

void ListIndex::Heading(std::string text) {
  const int self = static_cast<int>(lines_.size());
  // A heading names itself as its group's heading line, and item -1 marks a line that cannot be
  // selected.
  lines_.push_back(detail::listLine{std::move(text), -1, self, true});
}

void ListIndex::Gap() {
  if (lines_.empty()) return;
  const int heading = lines_.back().heading;
  lines_.push_back(detail::listLine{"", -1, heading, false});
}

void ListIndex::Item(bool headsGroup) {
  const int self = static_cast<int>(lines_.size());
  const int item = static_cast<int>(positions_.size());
  positions_.push_back(self);
  if (headsGroup) {
    lines_.push_back(detail::listLine{"", item, self, true});
    return;
  }
  const int heading = lines_.empty() ? -1 : lines_.back().heading;
  lines_.push_back(detail::listLine{"", item, heading, false});
}

std::vector<std::string> ListIndex::Window(int cursor, int height, std::string_view marker,
                                           FunctionRef<std::string(int item, bool selected)> render,
                                           RowPick* pick) const {
  const int n = height;
  std::vector<std::string> out(static_cast<size_t>(std::max(n, 0)));
  if (positions_.empty() || n <= 0) return out;

  const int count = static_cast<int>(lines_.size());
  // An out-of-range cursor is clamped, and steps recorded in pick are counted from the clamped
  // item.
  const int c = std::clamp(cursor, 0, static_cast<int>(positions_.size()) - 1);
  const int p = positions_[static_cast<size_t>(c)];
  auto line = [&](int i) -> const detail::listLine& { return lines_[static_cast<size_t>(i)]; };

  // The selected item in the middle where it can be.
  int s = std::max(p - n / 2, 0);
  s = std::min(s, std::max(count - n, 0));

  // A window whose last row goes to the marker while the row above it would
  // hold a heading with nothing under it.
  auto dangling = [&] {
    // Reads s afresh on each call, since the loops below move it. They first scroll up while the
    // selected item stays clear of the bottom rows, then down while it stays off the top row,
    // which a heading or marker may cover.
    if (n < 3 || s + n >= count) return false;
    const detail::listLine& above = line(s + n - 2);
    if (above.item < 0) return true;
    // An item that heads a group also dangles when its next item would be hidden by the marker.
    return above.isHeading && line(s + n - 1).item >= 0;
  };
  while (dangling() && s > 0 && p < s + n - 3) --s;
  while (dangling() && s + 1 < p) ++s;

  const int end = std::min(s + n, count);
  const int shown = end - s;
  // Draws a line and records its item. With selectable false the line is drawn unselected, as for
  // a group heading repeated on the top row; if that heading is an item, its row stays clickable.
  auto show = [&](int row, int at, bool selectable) {
    const detail::listLine& l = line(at);
    if (l.item < 0) {
      out[static_cast<size_t>(row)] = l.text;
    } else {
      out[static_cast<size_t>(row)] = render(l.item, selectable && at == p);
    }
    if (pick != nullptr) pick->Row(row, l.item, c);
  };
  for (int k = 0; k < shown; ++k) show(k, s + k, true);
  // One or two rows are too few to give any up to a heading or marker.
  if (n < 3) return out;

  auto markRow = [&](int row) {
    out[static_cast<size_t>(row)] = std::string(marker);
    if (pick != nullptr) pick->Row(row, -1, c);
  };

  // A scrolled window keeps the heading of the group in view on its top row.
  if (s > 0 && s < p) {
    const int next = s + 1;
    const int heading = next < count ? line(next).heading : -1;
    if (next < count && line(next).item >= 0 && heading >= 0 && heading <= s) {
      show(0, heading, false);
    } else {
      markRow(0);
    }
  }

  // The selected item is never covered by the marker, even when it sits on the last row.
  if (end < count && end - 1 != p) {
    markRow(shown - 1);
    const int before = end - 2;
    // The line after this heading is now hidden by the marker, so the heading is blanked too and
    // its row unmapped.
    if (before != p && line(before).isHeading) {
      out[static_cast<size_t>(shown - 2)].clear();
      if (pick != nullptr) pick->Row(shown - 2, -1, c);
    }
  }
  return out;
}

// Dialog

std::string Dialog(std::string_view background, const std::vector<std::string>& dialog, int width,
                   int height, const terminalui::Style& style) {
  if (width <= 0 || height <= 0) return std::string(background);
  // Escape sequences left in the background could end or change the style applied over the whole
  // of it below.
  const std::string plain = terminalui::Strip(background);
  const std::vector<std::string_view> below = SplitLines(plain);
  std::string base;
  for (int y = 0; y < height; ++y) {
    std::string line = y < static_cast<int>(below.size())
                           ? Truncate(below[static_cast<size_t>(y)], width, "")
                           : "";
    // Padding to the full width lets the style cover whole rows and gives the box text to lie
    // over.
    line.append(static_cast<size_t>(std::max(width - terminalui::Width(line), 0)), ' ');
    if (y > 0) base += '\n';
    base += line;
  }
  base = style.Render(base);

  std::vector<std::string> top;
  const size_t rows = std::min(dialog.size(), static_cast<size_t>(height));
  for (size_t i = 0; i < rows; ++i) appendSplit(top, dialog[i]);
  // An entry may hold several lines, so the limit is applied again after splitting.
  if (top.size() > rows) top.resize(rows);
  for (std::string& line : top) line = Truncate(line, width);
  const std::string box = join(top);
  // Integer division leaves an odd spare column on the right: width 80 and a box of 31 give x =
  // 24.
  const int x = std::max((width - terminalui::Width(box)) / 2, 0);
  const int y = std::max((height - static_cast<int>(top.size())) / 2, 0);
  return terminalui::Overlay(base, box, x, y);
}

// Graph

std::pair<int, int> GraphColumns(int width) {
  if (width < 96) return {std::max(width - 1, 1), 0};
  const int side = std::clamp(width / 3, 36, 46);
  // At width 120 the side gets 40 and the graph 78. Graph::Render adds a space before the graph
  // and one after the divider, and cuts side rows to 39, so a one-column divider makes exactly
  // 120.
  return {width - 2 - side, side};
}

std::string Graph::Render() const {
  if (Width < 1 || Height < 1) return "";
  std::vector<std::string> lines;
  lines.push_back(" " + Title);
  const auto [graphWidth, sideWidth] = GraphColumns(Width);

  const int avail = std::max(Height - static_cast<int>(Footer.size()) - 1, 0);
  // Lines may take less than half of the free rows. With Height 24 and 2 footer lines, avail is
  // 21, so at most 9 lines are shown and, with the rule, the graph keeps 11. The side width is not
  // consulted: a caller that wants the side column alone leaves Lines empty.
  const int k = std::min(static_cast<int>(Lines.size()), std::max(avail / 2 - 1, 0));
  const int graphHeight = k > 0 ? avail - k - 1 : avail;

  std::vector<std::string> side;
  if (sideWidth > 0 && Side) side = Side(graphHeight);
  std::vector<std::string> canvas;
  if (Canvas) canvas = Canvas(graphWidth, graphHeight);
  // The canvas sets the number of rows; side rows beyond it are not shown.
  for (size_t i = 0; i < canvas.size(); ++i) {
    std::string row = " " + canvas[i];
    if (sideWidth > 0) {
      row += Divider;
      row += ' ';
      if (i < side.size()) row += Truncate(side[i], sideWidth - 1);
    }
    lines.push_back(std::move(row));
  }
  if (k > 0) {
    lines.push_back(" " + Rule);
    for (int i = 0; i < k; ++i) {
      lines.push_back(" " + Truncate(Lines[static_cast<size_t>(i)], Width - 1));
    }
  }
  lines.insert(lines.end(), Footer.begin(), Footer.end());

  if (static_cast<int>(lines.size()) > Height) {
    // Cuts from the top, so the title goes first and the footer stays.
    lines.erase(lines.begin(), lines.end() - Height);
  }
  for (std::string& line : lines) line = Truncate(line, Width);
  return join(lines);
}

// TranscriptFrame

const std::string& TranscriptFrame::Render(const Conversation& conversation,
                                           FunctionRef<std::string(std::string)> finish) {
  // Lines are assigned into the strings of the last build, so an idle frame
  // allocates nothing.
  size_t n = 0;
  auto put = [&](std::string_view text) {
    if (n < scratch_.size()) {
      scratch_[n].assign(text);
    } else {
      scratch_.emplace_back(text);
    }
    ++n;
  };
  auto putAll = [&](const std::vector<std::string>& lines) {
    for (const std::string& l : lines) put(l);
  };
  put(conversation.Heading);
  put("");
  putAll(conversation.Notices);
  putAll(conversation.Messages);
  put(conversation.Status);
  putAll(conversation.Accessories);
  put(conversation.Rule);
  putAll(conversation.Input);
  put(conversation.Rule);
  put(conversation.Footer);
  // Drops lines left over from a longer earlier frame, which would otherwise spoil the comparison.
  scratch_.resize(n);

  // The comparison covers the lines alone, so a finish that would now give another result for
  // equal lines is not run. The first frame always differs, as previous_ is still empty.
  if (scratch_ == previous_) return content_;
  // Swapping makes the new lines the reference and hands the old strings back for reuse, so join
  // must read previous_ afterwards. The returned reference is to content_, which the next changed
  // frame overwrites.
  std::swap(scratch_, previous_);
  content_ = finish(join(previous_));
  return content_;
}

}  // namespace veltra::chrome
