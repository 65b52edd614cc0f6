/*
 * Keeps editable text as lines of code points with a cursor and a selection, wraps it into display
 * rows, and draws the rows in view. Key presses and pastes come in through Update, change lines_,
 * and restart the cursor's blinking; View then reads the result. Wrapping, row counts, the encoded
 * value and the cursor's byte offset are cached and brought up to date from the place of an edit.
 * So each edit has a fixed order: touched before the text changes, then lineEdited, linesInserted
 * or lineRemoved once lines_ holds the new text, and afterEdit last to settle the scroll position.
 */
#include "terminalui/text_area.hpp"

#include <algorithm>
#include <span>

#include "platform/sys/unicode.hpp"
#include "terminalui/detail/rune_text.hpp"
#include "terminalui/detail/widget_text.hpp"
#include "terminalui/text.hpp"

namespace veltra::terminalui {

using detail::runeCluster;

namespace {

bool isSpaceCluster(const std::u32string& line, const runeCluster& c) {
  return c.end == c.start + 1 && detail::isSpaceRune(line[c.start]);
}

// Display rows break words where they fit: a row breaks after the last run
// of spaces that fits, and a word longer than a row is broken at the row's
// end. Spaces at a break stay at the end of their row, past the text, which
// is why text fills one column less than the row: the first of them, and a
// cursor on it, are still in view. A line whose last row is full gets an
// empty row more, where the cursor stands at its end.
//
// The end of the row that starts at cluster i (i < n). The decision reads
// clusters from i up to at most the start of the row after next, which is
// what lets an edit re-wrap only the rows around it.
size_t rowEnd(const std::u32string& line, const std::vector<runeCluster>& cl, size_t i, int width) {
  // With width 10 the limit is 9. In "hello world" the first 9 columns are "hello wor", so the
  // search below goes back to the space and returns 6: the rows are "hello " and "world".
  const int limit = std::max(width - 1, 1);
  const size_t n = cl.size();
  int used = 0;
  size_t j = i;
  while (j < n && used + cl[j].width <= limit) used += cl[j++].width;
  if (j == n) return n;
  // Taking the cluster anyway keeps the callers' loops moving forward; returning i would make them
  // wrap the same place forever.
  if (j == i) return i + 1;  // one cluster wider than the row
  // The whole run of spaces goes with this row even when it is far wider than the row, so the next
  // row starts with a word.
  if (isSpaceCluster(line, cl[j])) {
    while (j < n && isSpaceCluster(line, cl[j])) ++j;
    return j;
  }
  // b stops at i + 2, so a single space at the row's start is not split off from a long word after
  // it; that word is broken at the row's end instead.
  for (size_t b = j; b > i + 1; --b) {
    if (isSpaceCluster(line, cl[b - 1]) && !isSpaceCluster(line, cl[b])) return b;
  }
  return j;
}

// Whether a line whose last row is [first, n) takes an empty row more.
bool fullLastRow(const std::vector<runeCluster>& cl, size_t first, int width) {
  int last = 0;
  for (size_t k = first; k < cl.size(); ++k) last += cl[k].width;
  // The extra 1 is the column for a cursor at the line's end. At width 10, nine columns of text
  // still leave it room, but nine and a trailing space make 10, and 10 + 1 > 10 asks for another
  // row.
  return last + 1 > width;
}

// The character offset in a row nearest to display column col: the start of
// the cluster under it, or the row's end past its text (the last cluster of
// a row that continues on the next, whose end belongs to that next row).
size_t offsetAtColumn(const std::vector<runeCluster>& cl, size_t firstCluster, size_t endCluster,
                      size_t rowStart, size_t rowEnd, bool lastOfLine, int col) {
  int used = 0;
  for (size_t k = firstCluster; k < endCluster; ++k) {
    if (col < used + cl[k].width) return cl[k].start;
    used += cl[k].width;
  }
  // An offset equal to the end of a continued row would put the cursor on the next row, so a
  // vertical move to a long column would land one row too low.
  if (lastOfLine || endCluster == firstCluster) return lastOfLine ? rowEnd : rowStart;
  return cl[endCluster - 1].start;
}

std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

}  // namespace

TextArea::TextArea() { Styles.Cursor.Blink = true; }

// The width is given up front because wrapping needs one prompt width for all rows, while the
// function's text may differ from row to row. A changed width changes textWidth(), which makes the
// next layout query wrap everything again. An empty function brings Prompt back.
void TextArea::SetPromptFunc(int width, std::function<std::string(int)> prompt) {
  promptFuncWidth_ = std::max(width, 0);
  promptFunc_ = std::move(prompt);
  keepCursorVisible();
}

int TextArea::promptWidth() const {
  return promptFunc_ ? promptFuncWidth_ : terminalui::Width(Prompt);
}

// At least 1 even when the prompt is as wide as the whole area, so wrapping always has a column to
// work with.
int TextArea::textWidth() const { return std::max(width_ - promptWidth(), 1); }

std::string TextArea::promptFor(int row) const {
  const int w = promptWidth();
  const std::string p = promptFunc_ ? promptFunc_(row) : Prompt;
  // Cutting and then padding makes the prompt take exactly w columns, so text starts in the same
  // column on every row. The padding also fills the gap if the cut leaves fewer than w columns.
  const std::string cut = detail::cutToWidth(p, w);
  return cut + spaces(w - terminalui::Width(cut));
}

namespace {

// Must agree with the bytes detail::encodeRunes writes, because Value() cuts value_ at a length
// added up from these counts.
size_t utf8Length(char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 3;  // written as U+FFFD
  return r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
}

}  // namespace

// Expects from at or before to, and reads the text as it is now. For lines "aé" and "b", from {0,
// 1} to {1, 1} is 2 bytes for "é", 1 for the line feed and 1 for "b": 4.
size_t TextArea::bytesBetween(TextPosition from, TextPosition to) const {
  size_t n = 0;
  for (int l = from.Line; l <= to.Line; ++l) {
    const std::u32string& text = lines_[static_cast<size_t>(l)];
    const size_t a = l == from.Line ? static_cast<size_t>(from.Column) : 0;
    const size_t b = l == to.Line ? static_cast<size_t>(to.Column) : text.size();
    for (size_t i = a; i < b; ++i) n += utf8Length(text[i]);
    if (l < to.Line) ++n;
  }
  return n;
}

// Called before the text at or after at changes: what was known about the
// text before at still holds.
void TextArea::touched(TextPosition at) {
  // The subtraction has to see the old text, so this cannot run after the edit. value_ keeps its
  // stale tail for now; only valueBytes_ says how much of it still counts.
  if (at < valueAt_) {
    valueBytes_ -= bytesBetween(at, valueAt_);
    valueAt_ = at;
  }
  if (at < byteAt_) {
    byteOffset_ -= bytesBetween(at, byteAt_);
    byteAt_ = at;
  }
}

// Encodes only what follows valueAt_, so a call after an edit near the end is cheap. The reference
// is to the cache itself, and its content changes with later edits and calls.
const std::string& TextArea::Value() const {
  const TextPosition end{static_cast<int>(lines_.size() - 1),
                         static_cast<int>(lines_.back().size())};
  // The position alone is not enough. Deleting the "c" of "abc" moves valueAt_ to {0, 2}, which is
  // also the new end, while value_ still holds 3 bytes against a valueBytes_ of 2.
  if (valueAt_ != end || value_.size() != valueBytes_) {
    value_.resize(valueBytes_);
    for (size_t l = static_cast<size_t>(valueAt_.Line); l < lines_.size(); ++l) {
      const size_t from =
          l == static_cast<size_t>(valueAt_.Line) ? static_cast<size_t>(valueAt_.Column) : 0;
      if (l > static_cast<size_t>(valueAt_.Line)) value_.push_back('\n');
      value_ += detail::encodeRunes(std::u32string_view(lines_[l]).substr(from));
    }
    valueAt_ = end;
    valueBytes_ = value_.size();
  }
  return value_;
}

// Counts from the last position asked for, forward or back, instead of from the start of the text,
// so small cursor moves cost little.
size_t TextArea::CursorByteOffset() const {
  const TextPosition at{static_cast<int>(row_), static_cast<int>(col_)};
  if (at < byteAt_) {
    byteOffset_ -= bytesBetween(at, byteAt_);
  } else {
    byteOffset_ += bytesBetween(byteAt_, at);
  }
  byteAt_ = at;
  return byteOffset_;
}

// Leaves the cursor at the end of the new text. CharLimit applies here too, so a longer text is
// cut.
void TextArea::SetValue(std::string_view text) {
  Reset();
  InsertString(text);
}

// Inserts at the cursor. A selection is dropped, but the text it covered stays.
void TextArea::InsertString(std::string_view text) {
  ClearSelection();
  insertRunes(detail::sanitizeInput(text));
  afterEdit();
}

// Leaves one empty line, never none: lines_.back() and lines_[row_] are used without a check
// throughout. Size, prompt, styles and focus are kept.
void TextArea::Reset() {
  lines_.assign(1, std::u32string());
  layout_.clear();
  // textWidth() is at least 1, so -1 never matches it and forces a full layout at the next query.
  layoutWidth_ = -1;
  prefixValid_ = 0;
  value_.clear();
  valueAt_ = {};
  valueBytes_ = 0;
  byteAt_ = {};
  byteOffset_ = 0;
  row_ = 0;
  col_ = 0;
  scroll_ = 0;
  goal_.reset();
  anchor_.reset();
  head_ = {};
  selecting_ = false;
}

// Each line break counts as one character: "ab" and "c" give 3 + 1 = 4.
int TextArea::Length() const {
  return static_cast<int>(runesBefore(lines_.size() - 1) + lines_.back().size());
}

// Wraps one line from scratch. Rows are ranges of cluster indices with matching character offsets,
// and each row ends where the next begins. An empty line still gets one row, so every line can
// hold the cursor.
TextArea::lineLayout TextArea::layOut(size_t line) const {
  const std::u32string& text = lines_[line];
  lineLayout out;
  out.clusters = detail::clustersOf(text);
  const auto& cl = out.clusters;
  const int width = textWidth();
  const size_t n = cl.size();
  auto add = [&](size_t a, size_t b) {
    rowSpan r;
    r.first = a;
    r.last = b;
    r.start = a < n ? cl[a].start : text.size();
    r.end = b < n ? cl[b].start : text.size();
    out.rows.push_back(r);
  };
  for (size_t i = 0; i < n;) {
    const size_t e = rowEnd(text, cl, i, width);
    add(i, e);
    i = e;
  }
  if (out.rows.empty()) {
    add(0, 0);
  } else if (fullLastRow(cl, out.rows.back().first, width)) {
    add(n, n);
  }
  out.rows.back().lastOfLine = true;
  return out;
}

void TextArea::syncLayout() const {
  const int width = textWidth();
  // Only the width and the number of lines are compared. A change inside a line goes unnoticed
  // here, so code that edits lines_ must report it through lineEdited.
  if (width == layoutWidth_ && layout_.size() == lines_.size()) return;
  layout_.clear();
  layout_.reserve(lines_.size());
  totalRows_ = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    layout_.push_back(layOut(i));
    totalRows_ += layout_.back().rows.size();
  }
  layoutWidth_ = width;
  prefixValid_ = 0;
}

// The reference points into layout_ and does not outlive a relayout or the insertion or removal of
// lines.
const TextArea::lineLayout& TextArea::layoutOf(size_t line) const {
  syncLayout();
  return layout_[line];
}

// The runes [at, at + removed) of a line were replaced by inserted runes
// (the line already holds its new text). Clusters are segmented again from
// the start of the cluster before the edit until a boundary meets an old one
// past it, and rows are wrapped again from two rows before the first changed
// cluster until a row starts where an old one did past the change; what lies
// beyond is the old layout, shifted.
void TextArea::lineEdited(size_t line, size_t at, size_t removed, size_t inserted) {
  // The sums up to the start of this line count only earlier lines, so they stay valid; later ones
  // do not.
  prefixValid_ = std::min(prefixValid_, line);
  if (layoutWidth_ != textWidth() || layout_.size() != lines_.size()) {
    layoutWidth_ = -1;  // laid out afresh when next asked
    return;
  }
  const std::u32string& text = lines_[line];
  lineLayout& lay = layout_[line];
  std::vector<runeCluster>& cl = lay.clusters;
  // Turns new offsets into old ones and back past the edit. After one rune is inserted at 5, delta
  // is 1, and a new cluster at 6 corresponds to the old one at 5.
  const long delta = static_cast<long>(inserted) - static_cast<long>(removed);
  const auto startsAfter = [](const std::vector<runeCluster>& v, size_t pos) {
    return static_cast<size_t>(
        std::lower_bound(v.begin(), v.end(), pos,
                         [](const runeCluster& c, size_t p) { return c.start < p; }) -
        v.begin());
  };
  // The first old cluster that may change: the one holding the rune before
  // the edit (a boundary before it depends on nothing at or after the edit).
  size_t c0 = 0;
  if (at > 0 && !cl.empty()) {
    c0 = static_cast<size_t>(
             std::upper_bound(cl.begin(), cl.end(), at - 1,
                              [](size_t p, const runeCluster& c) { return p < c.start; }) -
             cl.begin()) -
         1;
  }
  const size_t from = c0 < cl.size() ? cl[c0].start : 0;
  const size_t editEnd = at + inserted;  // in new rune offsets
  // Old clusters that start at or past the removed runes' end, if any.
  const size_t oldTail = startsAfter(cl, at + removed);
  std::vector<runeCluster> fresh;
  size_t resumeOld = cl.size();  // old cluster index where the old layout resumes
  // Usually the boundaries line up again within a few characters, so only 64 runes past the edit
  // are segmented at first. The window doubles until they do or it reaches the line's end, which
  // always ends the loop.
  for (size_t window = 64;; window *= 2) {
    const size_t to = std::min(text.size(), editEnd + window);
    fresh = detail::clustersOf(std::u32string_view(text).substr(from, to - from));
    for (runeCluster& c : fresh) {
      c.start += from;
      c.end += from;
    }
    // The window's end cuts the text: its last cluster may be cut short.
    const size_t usable =
        to == text.size() ? fresh.size() : fresh.size() - std::min<size_t>(1, fresh.size());
    bool found = to == text.size();
    size_t keep = fresh.size();
    for (size_t k = 0; k < usable; ++k) {
      const size_t s = fresh[k].start;
      if (s < editEnd) continue;
      const size_t old = static_cast<size_t>(static_cast<long>(s) - delta);
      const size_t j = startsAfter(cl, old);
      // The match must lie past the removed runes and start exactly where an old cluster did. From
      // such a boundary on, the text is the same as before, so the old clusters can be reused.
      if (j >= oldTail && j < cl.size() && cl[j].start == old) {
        keep = k;
        resumeOld = j;
        found = true;
        break;
      }
    }
    if (found) {
      fresh.resize(keep);
      break;
    }
  }
  // Splice the clusters.
  const size_t oldCount = cl.size();
  // Copied out before the resize below cuts these clusters from cl.
  std::vector<runeCluster> tail(cl.begin() + static_cast<long>(resumeOld), cl.end());
  for (runeCluster& c : tail) {
    c.start = static_cast<size_t>(static_cast<long>(c.start) + delta);
    c.end = static_cast<size_t>(static_cast<long>(c.end) + delta);
  }
  cl.resize(c0);
  cl.insert(cl.end(), fresh.begin(), fresh.end());
  const size_t freshEnd = cl.size();  // clusters from here on are old ones
  cl.insert(cl.end(), tail.begin(), tail.end());
  const long clusterDelta = static_cast<long>(cl.size()) - static_cast<long>(oldCount);

  // Rows: from two rows before the one holding cluster c0.
  std::vector<rowSpan>& rows = lay.rows;
  const size_t oldRows = rows.size();
  size_t r0 =
      static_cast<size_t>(std::upper_bound(rows.begin(), rows.end(), c0,
                                           [](size_t c, const rowSpan& r) { return c < r.first; }) -
                          rows.begin());
  r0 = r0 > 0 ? r0 - 1 : 0;
  // A row's end can depend on clusters up to the start of the row two further on. An edit at the
  // very start of row 5 can therefore change how row 3 ends, so wrapping starts there.
  r0 = r0 >= 2 ? r0 - 2 : 0;
  const int width = textWidth();
  const size_t n = cl.size();
  std::vector<rowSpan> rewrapped;
  size_t resumeRow = rows.size();
  auto add = [&](size_t a, size_t b) {
    rowSpan r;
    r.first = a;
    r.last = b;
    r.start = a < n ? cl[a].start : text.size();
    r.end = b < n ? cl[b].start : text.size();
    rewrapped.push_back(r);
  };
  size_t i = rows.empty() ? 0 : rows[r0].first;
  bool resumed = false;
  while (i < n) {
    // Below freshEnd the clusters are new and have no old index to compare. From there on, a row
    // that starts at an old row's first cluster sees the same clusters as before, so it and all
    // later rows come out the same.
    if (i >= freshEnd && i > 0) {
      // An old row starting here (in old cluster indices) goes on unchanged.
      const size_t old = static_cast<size_t>(static_cast<long>(i) - clusterDelta);
      const auto it = std::lower_bound(rows.begin() + static_cast<long>(r0), rows.end(), old,
                                       [](const rowSpan& r, size_t c) { return r.first < c; });
      if (it != rows.end() && it->first == old && !(it->first == it->last && it->lastOfLine)) {
        resumeRow = static_cast<size_t>(it - rows.begin());
        resumed = true;
        break;
      }
    }
    const size_t e = rowEnd(text, cl, i, width);
    add(i, e);
    i = e;
  }
  // Here wrapping ran to the line's end, so the last row is finished by the same rules as in
  // layOut. When an old row was met instead, the copied rows already end in the marked last row.
  if (!resumed) {
    if (rewrapped.empty()) {
      add(0, 0);
    } else if (fullLastRow(cl, rewrapped.back().first, width)) {
      add(n, n);
    }
    rewrapped.back().lastOfLine = true;
  }
  std::vector<rowSpan> rest(rows.begin() + static_cast<long>(resumeRow), rows.end());
  for (rowSpan& r : rest) {
    r.first = static_cast<size_t>(static_cast<long>(r.first) + clusterDelta);
    r.last = static_cast<size_t>(static_cast<long>(r.last) + clusterDelta);
    r.start = static_cast<size_t>(static_cast<long>(r.start) + delta);
    r.end = static_cast<size_t>(static_cast<long>(r.end) + delta);
  }
  // Rows before r0 stay as they are; only the ones after the edit need their indices and offsets
  // shifted.
  rows.resize(r0);
  rows.insert(rows.end(), rewrapped.begin(), rewrapped.end());
  rows.insert(rows.end(), rest.begin(), rest.end());
  totalRows_ = totalRows_ + rows.size() - oldRows;
}

// Lays out n lines that are already in lines_ from index at on. They must hold their final text by
// then, since layOut reads it.
void TextArea::linesInserted(size_t at, size_t n) {
  prefixValid_ = std::min(prefixValid_, at > 0 ? at - 1 : 0);
  // If the layout was not in step before the insertion, patching it would mix old and new lines,
  // so it is rebuilt at the next query instead.
  if (layoutWidth_ != textWidth() || layout_.size() + n != lines_.size()) {
    layoutWidth_ = -1;
    return;
  }
  layout_.insert(layout_.begin() + static_cast<long>(at), n, lineLayout{});
  for (size_t i = at; i < at + n; ++i) {
    layout_[i] = layOut(i);
    totalRows_ += layout_[i].rows.size();
  }
}

// at is the index the line had; lines_ no longer holds it, which is why the layout is expected to
// be one line longer.
void TextArea::lineRemoved(size_t at) {
  prefixValid_ = std::min(prefixValid_, at > 0 ? at - 1 : 0);
  if (layoutWidth_ != textWidth() || layout_.size() != lines_.size() + 1) {
    layoutWidth_ = -1;
    return;
  }
  totalRows_ -= layout_[at].rows.size();
  layout_.erase(layout_.begin() + static_cast<long>(at));
}

// Entry k of rowStart_ and runeStart_ holds the rows and characters before line k, and is valid
// for k up to prefixValid_. Edits lower that mark and queries raise it only as far as they need,
// so typing near the end does not add up the whole text again.
void TextArea::extendPrefix(size_t line) const {
  syncLayout();
  if (line <= prefixValid_) return;
  if (rowStart_.size() < lines_.size() + 1) {
    rowStart_.resize(lines_.size() + 1);
    runeStart_.resize(lines_.size() + 1);
  }
  rowStart_[0] = 0;
  runeStart_[0] = 0;
  for (size_t k = prefixValid_; k < line; ++k) {
    rowStart_[k + 1] = rowStart_[k] + layout_[k].rows.size();
    // The extra 1 is the line feed: for lines "ab" and "c" the second starts at character 3.
    runeStart_[k + 1] = runeStart_[k] + lines_[k].size() + 1;
  }
  prefixValid_ = line;
}

size_t TextArea::rowsBefore(size_t line) const {
  extendPrefix(line);
  return rowStart_[line];
}

size_t TextArea::runesBefore(size_t line) const {
  extendPrefix(line);
  return runeStart_[line];
}

size_t TextArea::totalRows() const {
  syncLayout();
  return totalRows_;
}

TextArea::rowRef TextArea::rowAt(size_t global) const {
  syncLayout();
  // The prefix grows only as far as the row asked for.
  size_t line = std::min(prefixValid_, lines_.size() - 1);
  while (line + 1 < lines_.size() && rowsBefore(line) + layout_[line].rows.size() <= global) {
    ++line;
  }
  if (rowStart_[line] > global) {
    const auto begin = rowStart_.begin();
    line = static_cast<size_t>(
        std::upper_bound(begin, begin + static_cast<long>(line) + 1, global) - begin - 1);
  }
  const size_t rows = layout_[line].rows.size();
  return {line, std::min(global - rowStart_[line], rows - 1)};
}

// The row of its line the cursor is on: the one its offset falls in, the
// last row of its line at the line's end.
size_t TextArea::cursorRowInLine() const {
  // Looks for the first row that ends past the cursor, so an offset on a break belongs to the
  // later row. With rows [0, 6) and [6, 11), column 6 is on the second; 11 finds none and is
  // clamped to the last.
  const auto& rows = layoutOf(row_).rows;
  const auto it = std::upper_bound(rows.begin(), rows.end(), col_,
                                   [](size_t c, const rowSpan& r) { return c < r.end; });
  return std::min(static_cast<size_t>(it - rows.begin()), rows.size() - 1);
}

size_t TextArea::cursorRow() const { return rowsBefore(row_) + cursorRowInLine(); }

// ColumnOffset counts characters from the row's start, while CharOffset counts display columns:
// after one wide character they are 1 and 2.
TextAreaLineInfo TextArea::LineInfo() const {
  const auto& rows = layoutOf(row_).rows;
  const std::u32string& text = lines_[row_];
  TextAreaLineInfo info;
  info.Height = static_cast<int>(rows.size());
  const size_t r = cursorRowInLine();
  info.RowOffset = static_cast<int>(r);
  info.StartColumn = static_cast<int>(rows[r].start);
  info.ColumnOffset = static_cast<int>(col_ - rows[r].start);
  info.CharOffset =
      detail::runesWidth(std::u32string_view(text).substr(rows[r].start, col_ - rows[r].start));
  return info;
}

int TextArea::DisplayRowCount() const { return static_cast<int>(totalRows()); }

int TextArea::CursorOffset() const { return static_cast<int>(runesBefore(row_) + col_); }

// The inverse of CursorOffset, with each line break as one character. For "ab" and "c", offset 2
// is the end of the first line and 3 the start of the second. Offsets outside the text go to its
// nearest end.
void TextArea::SetCursorOffset(int offset) {
  size_t left = static_cast<size_t>(std::max(offset, 0));
  row_ = 0;
  while (row_ + 1 < lines_.size() && left > lines_[row_].size()) {
    left -= lines_[row_].size() + 1;
    ++row_;
  }
  col_ = std::min(left, lines_[row_].size());
  goal_.reset();
  keepCursorVisible();
}

void TextArea::moveVertically(int step) {
  const size_t inLine = cursorRowInLine();
  // The column where the vertical moves began is kept, so passing through a short row does not
  // lose it. Any other move or edit resets it.
  const int goal = goal_.value_or(LineInfo().CharOffset);
  rowRef to{row_, inLine};
  if (step < 0) {
    if (inLine > 0) {
      to.row = inLine - 1;
    } else if (row_ > 0) {
      to = {row_ - 1, layoutOf(row_ - 1).rows.size() - 1};
    } else {
      return;
    }
  } else {
    if (inLine + 1 < layoutOf(row_).rows.size()) {
      to.row = inLine + 1;
    } else if (row_ + 1 < lines_.size()) {
      to = {row_ + 1, 0};
    } else {
      return;
    }
  }
  const lineLayout& lay = layoutOf(to.line);
  const rowSpan& r = lay.rows[to.row];
  row_ = to.line;
  col_ = offsetAtColumn(lay.clusters, r.first, r.last, r.start, r.end, r.lastOfLine, goal);
  goal_ = goal;
  keepCursorVisible();
}

void TextArea::CursorUp() { moveVertically(-1); }

void TextArea::CursorDown() { moveVertically(1); }

void TextArea::CursorStart() { SetCursor(0); }

void TextArea::CursorEnd() { SetCursor(static_cast<int>(lines_[row_].size())); }

void TextArea::SetCursor(int column) {
  col_ = static_cast<size_t>(std::clamp(column, 0, static_cast<int>(lines_[row_].size())));
  goal_.reset();
  keepCursorVisible();
}

void TextArea::MoveToBegin() {
  row_ = 0;
  SetCursor(0);
}

void TextArea::MoveToEnd() {
  row_ = lines_.size() - 1;
  CursorEnd();
}

// The width includes the prompt. Settling the scroll position at once also wraps the text for the
// new width.
void TextArea::SetWidth(int width) {
  width_ = std::max(width, 1);
  keepCursorVisible();
}

void TextArea::SetHeight(int height) {
  height_ = std::max(height, 1);
  keepCursorVisible();
}

Cmd TextArea::Focus() {
  focused_ = true;
  return blink_.restart(Styles.Cursor);
}

void TextArea::Blur() {
  focused_ = false;
  blink_.stop();
}

// The first row in view: the kept scroll position, moved as little as it
// takes to show the cursor's row and to leave no empty rows below the text
// that earlier rows could fill.
size_t TextArea::firstVisible() const {
  const size_t h = static_cast<size_t>(std::max(height_, 1));
  const size_t at = cursorRow();
  const size_t total = totalRows();
  // With 10 rows in all and a height of 4, first is at most 6. The cursor checks come after this:
  // for a cursor on row 8 and first at 3, the view moves to 8 - 4 + 1 = 5.
  size_t first = std::min(scroll_, total > h ? total - h : 0);
  if (at < first) first = at;
  if (at >= first + h) first = at - h + 1;
  return first;
}

void TextArea::keepCursorVisible() { scroll_ = firstVisible(); }

void TextArea::afterEdit() {
  goal_.reset();
  keepCursorVisible();
}

// Turns a cell of the area into a text position; x includes the prompt, and a cell on the prompt
// counts as column 0. y may lie outside the view: -1 with first at 5 means row 4, so a drag past
// the edge scrolls the text.
TextPosition TextArea::positionAt(int x, int y) const {
  const size_t first = firstVisible();
  const long at = std::clamp(static_cast<long>(first) + y, 0L, static_cast<long>(totalRows()) - 1);
  const rowRef ref = rowAt(static_cast<size_t>(at));
  const lineLayout& lay = layoutOf(ref.line);
  const rowSpan& r = lay.rows[ref.row];
  const auto& cl = lay.clusters;
  const int col = std::max(x - promptWidth(), 0);
  // Past the text of a row the selection takes the whole row: its end.
  int used = 0;
  for (size_t k = r.first; k < r.last; ++k) {
    if (col < used + cl[k].width)
      return {static_cast<int>(ref.line), static_cast<int>(cl[k].start)};
    used += cl[k].width;
  }
  return {static_cast<int>(ref.line), static_cast<int>(r.end)};
}

// Anchor and head start out equal, so nothing is selected until ExtendSelection moves the head.
// The cursor follows the head in both.
void TextArea::BeginSelection(int x, int y) {
  head_ = positionAt(x, y);
  anchor_ = head_;
  selecting_ = true;
  row_ = static_cast<size_t>(head_.Line);
  col_ = static_cast<size_t>(head_.Column);
  goal_.reset();
  keepCursorVisible();
}

void TextArea::ExtendSelection(int x, int y) {
  if (!anchor_) return;
  head_ = positionAt(x, y);
  row_ = static_cast<size_t>(head_.Line);
  col_ = static_cast<size_t>(head_.Column);
  goal_.reset();
  keepCursorVisible();
}

// Keeps the anchor, so the selected range stays until ClearSelection.
void TextArea::EndSelection() { selecting_ = false; }

void TextArea::ClearSelection() {
  anchor_.reset();
  selecting_ = false;
}

TextPosition TextArea::SelectionAnchor() const {
  return anchor_ ? *anchor_ : TextPosition{Line(), Column()};
}

TextPosition TextArea::SelectionHead() const {
  return anchor_ ? head_ : TextPosition{Line(), Column()};
}

std::string TextArea::SelectedText() const {
  if (!HasSelection()) return "";
  // The head may lie before the anchor after a drag backwards, so the two are put in order first.
  // The character at the later position is not included.
  const TextPosition from = std::min(*anchor_, head_);
  const TextPosition to = std::max(*anchor_, head_);
  std::string out;
  for (int l = from.Line; l <= to.Line; ++l) {
    const std::u32string& text = lines_[static_cast<size_t>(l)];
    const size_t a = l == from.Line ? static_cast<size_t>(from.Column) : 0;
    const size_t b = l == to.Line ? static_cast<size_t>(to.Column) : text.size();
    if (l > from.Line) out.push_back('\n');
    out += detail::encodeRunes(std::u32string_view(text).substr(a, b - a));
  }
  return out;
}

void TextArea::insertRunes(std::u32string_view runes) {
  if (CharLimit > 0) {
    const size_t have = static_cast<size_t>(Length());
    // Input past the limit is cut, not refused: with a CharLimit of 10 and 8 characters present, 5
    // new ones shrink to 2. A limit of 0 or less means none.
    const size_t room = have >= static_cast<size_t>(CharLimit) ? 0 : CharLimit - have;
    runes = runes.substr(0, std::min(room, runes.size()));
  }
  if (runes.empty()) return;
  touched({static_cast<int>(row_), static_cast<int>(col_)});
  if (runes.find(U'\n') == std::u32string_view::npos) {
    lines_[row_].insert(col_, runes);
    lineEdited(row_, col_, 0, runes.size());
    col_ += runes.size();
    return;
  }
  // Inserting "x", a line feed and "y" into "abcd" at column 2 gives "abx" and "ycd", with the
  // cursor after the "y".
  std::u32string tail = lines_[row_].substr(col_);
  std::vector<std::u32string> added{std::u32string()};
  for (char32_t r : runes) {
    if (r == U'\n') {
      added.emplace_back();
    } else {
      added.back().push_back(r);
    }
  }
  const size_t first = row_;
  lines_[row_].resize(col_);
  lines_[row_] += added.front();
  // Reported before the new lines go into lines_, while the line counts of text and layout still
  // agree; otherwise the whole layout would be thrown away.
  lineEdited(row_, col_, tail.size(), added.front().size());
  lines_.insert(lines_.begin() + static_cast<long>(row_ + 1), added.begin() + 1, added.end());
  row_ += added.size() - 1;
  // Taken before the tail is added, so the cursor stands between the inserted text and what
  // followed it.
  col_ = lines_[row_].size();
  lines_[row_] += tail;
  linesInserted(first + 1, added.size() - 1);
}

// The bounds are clamped to the line, and an empty range changes nothing but the cursor, which
// moves to from.
void TextArea::eraseInLine(size_t from, size_t to) {
  std::u32string& text = lines_[row_];
  from = std::min(from, text.size());
  to = std::clamp(to, from, text.size());
  touched({static_cast<int>(row_), static_cast<int>(from)});
  text.erase(from, to - from);
  col_ = from;
  lineEdited(row_, from, to - from, 0);
}

// Removes the line break after the cursor's line and leaves the cursor at the seam. Does nothing
// on the last line.
void TextArea::joinWithNext() {
  if (row_ + 1 >= lines_.size()) return;
  col_ = lines_[row_].size();
  touched({static_cast<int>(row_), static_cast<int>(col_)});
  const size_t added = lines_[row_ + 1].size();
  lines_[row_] += lines_[row_ + 1];
  lines_.erase(lines_.begin() + static_cast<long>(row_ + 1));
  // lineRemoved has to come first: lineEdited patches the layout only when it has as many lines as
  // the text.
  lineRemoved(row_ + 1);
  lineEdited(row_, col_, 0, added);
}

// Back over white space, line breaks included, then over the word before.
void TextArea::wordBackward() {
  for (;;) {
    if (col_ == 0) {
      if (row_ == 0) return;
      --row_;
      col_ = lines_[row_].size();
      continue;
    }
    if (!detail::isSpaceRune(lines_[row_][col_ - 1])) break;
    --col_;
  }
  col_ = detail::wordStartBefore(lines_[row_], col_);
}

// Skips white space and line breaks, then stops at the end of the next word, or at the end of the
// text if there is none.
void TextArea::wordForward() {
  for (;;) {
    if (col_ >= lines_[row_].size()) {
      if (row_ + 1 >= lines_.size()) return;
      ++row_;
      col_ = 0;
      continue;
    }
    if (!detail::isSpaceRune(lines_[row_][col_])) break;
    ++col_;
  }
  col_ = detail::wordEndAfter(lines_[row_], col_);
}

// Runs the first binding that matches and returns whether the key was used. Bindings are tried
// before typed text, so a bound key that also carries text is not inserted.
bool TextArea::handleKey(const cellvane::Key& key) {
  const auto matches = [&](const std::vector<std::string>& names) {
    return key.MatchString(std::span<const std::string>(names));
  };
  // text and cl belong to the line the cursor is on now. A branch that changes row_ has to read
  // lines_[row_] again.
  const std::u32string& text = lines_[row_];
  const auto& cl = layoutOf(row_).clusters;
  // Single steps and deletions cover whole clusters, so a letter and its combining marks go
  // together.
  const size_t before = detail::clusterStartAt(cl, col_ == 0 ? 0 : col_ - 1);
  const size_t after = detail::nextClusterEnd(cl, col_, text.size());
  const bool atStart = col_ == 0;
  const bool atEnd = col_ >= text.size();

  if (matches(KeyMap.InsertNewline)) {
    insertRunes(U"\n");
  } else if (matches(KeyMap.DeleteCharacterBackward)) {
    if (atStart && row_ > 0) {
      // Deleting backward at a line's start is joining the line before with this one; joinWithNext
      // also places the cursor at the seam.
      --row_;
      joinWithNext();
    } else {
      eraseInLine(before, col_);
    }
  } else if (matches(KeyMap.DeleteCharacterForward)) {
    if (atEnd) {
      joinWithNext();
    } else {
      eraseInLine(col_, after);
    }
  } else if (matches(KeyMap.DeleteWordBackward)) {
    if (atStart && row_ > 0) {
      --row_;
      joinWithNext();
    } else {
      eraseInLine(detail::wordStartBefore(text, col_), col_);
    }
  } else if (matches(KeyMap.DeleteWordForward)) {
    if (atEnd) {
      joinWithNext();
    } else {
      const size_t at = col_;
      eraseInLine(at, detail::wordEndAfter(text, at));
    }
  } else if (matches(KeyMap.DeleteBeforeCursor)) {
    eraseInLine(0, col_);
  } else if (matches(KeyMap.DeleteAfterCursor)) {
    if (atEnd) {
      joinWithNext();
    } else {
      eraseInLine(col_, text.size());
    }
  } else if (matches(KeyMap.CharacterBackward)) {
    if (atStart && row_ > 0) {
      --row_;
      col_ = lines_[row_].size();
    } else {
      col_ = before;
    }
  } else if (matches(KeyMap.CharacterForward)) {
    if (atEnd && row_ + 1 < lines_.size()) {
      ++row_;
      col_ = 0;
    } else {
      col_ = after;
    }
  } else if (matches(KeyMap.WordBackward)) {
    wordBackward();
  } else if (matches(KeyMap.WordForward)) {
    wordForward();
  } else if (matches(KeyMap.LinePrevious)) {
    moveVertically(-1);
    // Returns before afterEdit, which would reset the goal column that a series of vertical moves
    // relies on.
    return true;
  } else if (matches(KeyMap.LineNext)) {
    moveVertically(1);
    return true;
  } else if (matches(KeyMap.LineStart)) {
    col_ = 0;
  } else if (matches(KeyMap.LineEnd)) {
    col_ = text.size();
  } else if (matches(KeyMap.InputBegin)) {
    row_ = 0;
    col_ = 0;
  } else if (matches(KeyMap.InputEnd)) {
    row_ = lines_.size() - 1;
    col_ = lines_[row_].size();
  } else if (detail::typedText(key)) {
    insertRunes(detail::sanitizeInput(key.Text));
  } else {
    return false;
  }
  afterEdit();
  return true;
}

Cmd TextArea::Update(const Msg& msg) {
  Cmd next;
  // Blink messages are handled before the focus check, and blink_ is told the focus state.
  if (blink_.update(msg, Styles.Cursor, focused_, next)) return next;
  if (!focused_) return nullptr;
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    // Any key press drops the selection, even one that handleKey then does not use.
    ClearSelection();
    if (!handleKey(*key)) return nullptr;
  } else if (const auto* paste = msg.As<cellvane::PasteEvent>()) {
    ClearSelection();
    insertRunes(detail::sanitizeInput(paste->Content));
    afterEdit();
  } else {
    return nullptr;
  }
  return blink_.restart(Styles.Cursor);
}

std::string TextArea::View() const {
  const TextAreaStateStyle& st = focused_ ? Styles.Focused : Styles.Blurred;
  const int tw = textWidth();
  const bool cursorShown = focused_ && blink_.shown();
  const cellvane::Style cursorPen = detail::cursorPen(st.Text, Styles.Cursor);
  const size_t total = totalRows();
  const size_t first = firstVisible();
  const size_t cursorAt = cursorRow();
  rowRef ref = first < total ? rowAt(first) : rowRef{};
  const bool selection = HasSelection();
  const TextPosition selFrom = selection ? std::min(*anchor_, head_) : TextPosition{};
  const TextPosition selTo = selection ? std::max(*anchor_, head_) : TextPosition{};
  const bool placeholder = Empty() && !Placeholder.empty();

  std::string out;
  for (int v = 0; v < std::max(height_, 1); ++v) {
    if (v > 0) out.push_back('\n');
    const size_t index = first + static_cast<size_t>(v);
    // The prompt gets the row's index from the start of the text, not of the view, so it can
    // number rows while scrolling. Rows below the text get one too.
    out += st.Prompt.Render(promptFor(static_cast<int>(index)));
    if (index >= total) {
      out += st.Text.Render(spaces(tw));
      continue;
    }
    if (placeholder) {
      // The placeholder takes the first row; the cursor sits on its first
      // character.
      const std::string text = detail::cutToWidth(Placeholder, tw);
      const auto graphemes = sys::Graphemes(text);
      size_t rest = 0;
      // The first grapheme is drawn apart, so the cursor can sit on it without splitting a
      // character of several code points.
      if (focused_ && !graphemes.empty()) {
        const std::string head(graphemes.front());
        out += cursorShown ? cursorPen.Styled(head) : st.Placeholder.Render(head);
        rest = head.size();
      }
      out += st.Placeholder.Render(std::string_view(text).substr(rest));
      out += st.Text.Render(spaces(tw - terminalui::Width(text)));
      continue;
    }
    const lineLayout& lay = layoutOf(ref.line);
    const rowSpan& r = lay.rows[ref.row];
    const size_t line = ref.line;
    if (ref.row + 1 < lay.rows.size()) {
      ++ref.row;
    } else {
      ref = {ref.line + 1, 0};
    }
    const std::u32string& text = lines_[line];
    const auto& cl = lay.clusters;
    const size_t a = r.first, b = r.last;
    const bool cursorRowHere = focused_ && index == cursorAt;
    int used = 0;
    std::string run;
    bool runSelected = false;
    // Neighbouring clusters with the same look are gathered and styled in one go. The run must be
    // written out before the look changes or the cursor is drawn, or the pieces would come out in
    // the wrong order.
    const auto flush = [&] {
      if (run.empty()) return;
      out += runSelected ? Styles.Selection.Render(run) : st.Text.Render(run);
      run.clear();
    };
    for (size_t k = a; k < b; ++k) {
      if (used + cl[k].width > tw) break;  // spaces hanging past the row
      used += cl[k].width;
      const std::string piece = detail::drawnCluster(text, cl[k]);
      if (cursorRowHere && cl[k].start == col_) {
        flush();
        out += cursorShown ? cursorPen.Styled(piece) : st.Text.Render(piece);
        continue;
      }
      const TextPosition at{static_cast<int>(line), static_cast<int>(cl[k].start)};
      // Half open, like SelectedText: the cluster at the later end is not highlighted.
      const bool selected = selection && selFrom <= at && at < selTo;
      if (selected != runSelected) flush();
      runSelected = selected;
      run += piece;
    }
    flush();
    // At the line's end there is no cluster to draw the cursor on, so a space stands in for it.
    // The column kept free in wrapping, or the extra empty row, gives it room.
    if (cursorRowHere && col_ >= text.size() && used < tw) {
      out += cursorShown ? cursorPen.Styled(" ") : st.Text.Render(" ");
      ++used;
    }
    out += st.Text.Render(spaces(tw - used));
  }
  return out;
}

}  // namespace veltra::terminalui
