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

// The display rows of one logical line as cluster index ranges. Words are
// kept whole where they fit: a row breaks after the last run of spaces that
// fits, and a word longer than a row is broken at the row's end. Spaces at
// a break stay at the end of their row, past the text, which is why text
// fills one column less than the row: the first of them, and a cursor on
// it, are still in view. A line whose last row is full gets an empty row
// more, where the cursor stands at its end.
std::vector<std::pair<size_t, size_t>> wrapClusters(const std::u32string& line,
                                                    const std::vector<runeCluster>& cl, int width) {
  const int limit = std::max(width - 1, 1);
  std::vector<std::pair<size_t, size_t>> rows;
  const size_t n = cl.size();
  size_t i = 0;
  while (i < n) {
    int used = 0;
    size_t j = i;
    while (j < n && used + cl[j].width <= limit) used += cl[j++].width;
    if (j == n) {
      rows.emplace_back(i, n);
      i = n;
      break;
    }
    if (j == i) {
      // One cluster wider than the row.
      rows.emplace_back(i, i + 1);
      i = i + 1;
      continue;
    }
    if (isSpaceCluster(line, cl[j])) {
      while (j < n && isSpaceCluster(line, cl[j])) ++j;
      rows.emplace_back(i, j);
      i = j;
      continue;
    }
    size_t cut = j;
    for (size_t b = j; b > i + 1; --b) {
      if (isSpaceCluster(line, cl[b - 1]) && !isSpaceCluster(line, cl[b])) {
        cut = b;
        break;
      }
    }
    rows.emplace_back(i, cut);
    i = cut;
  }
  if (rows.empty()) {
    rows.emplace_back(0, 0);
    return rows;
  }
  int last = 0;
  for (size_t k = rows.back().first; k < rows.back().second; ++k) last += cl[k].width;
  if (last + 1 > width) rows.emplace_back(n, n);
  return rows;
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
  if (lastOfLine || endCluster == firstCluster) return lastOfLine ? rowEnd : rowStart;
  return cl[endCluster - 1].start;
}

// Index range of the clusters that make up [start, end).
std::pair<size_t, size_t> clusterRange(const std::vector<runeCluster>& cl, size_t start,
                                       size_t end) {
  const auto first = std::lower_bound(cl.begin(), cl.end(), start,
                                      [](const runeCluster& c, size_t p) { return c.start < p; });
  const auto last = std::lower_bound(first, cl.end(), end,
                                     [](const runeCluster& c, size_t p) { return c.start < p; });
  return {static_cast<size_t>(first - cl.begin()), static_cast<size_t>(last - cl.begin())};
}

std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

}  // namespace

TextArea::TextArea() { Styles.Cursor.Blink = true; }

void TextArea::SetPromptFunc(int width, std::function<std::string(int)> prompt) {
  promptFuncWidth_ = std::max(width, 0);
  promptFunc_ = std::move(prompt);
  keepCursorVisible();
}

int TextArea::promptWidth() const {
  return promptFunc_ ? promptFuncWidth_ : terminalui::Width(Prompt);
}

int TextArea::textWidth() const { return std::max(width_ - promptWidth(), 1); }

std::string TextArea::promptFor(int row) const {
  const int w = promptWidth();
  const std::string p = promptFunc_ ? promptFunc_(row) : Prompt;
  const std::string cut = detail::cutToWidth(p, w);
  return cut + spaces(w - terminalui::Width(cut));
}

std::string TextArea::Value() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += detail::encodeRunes(lines_[i]);
  }
  return out;
}

void TextArea::SetValue(std::string_view text) {
  Reset();
  InsertString(text);
}

void TextArea::InsertString(std::string_view text) {
  ClearSelection();
  insertRunes(detail::sanitizeInput(text));
  afterEdit();
}

void TextArea::Reset() {
  lines_.assign(1, std::u32string());
  rowCache_.clear();
  row_ = 0;
  col_ = 0;
  scroll_ = 0;
  goal_.reset();
  anchor_.reset();
  head_ = {};
  selecting_ = false;
}

int TextArea::Length() const {
  size_t n = lines_.size() - 1;
  for (const auto& l : lines_) n += l.size();
  return static_cast<int>(n);
}

std::vector<TextArea::rowSpan> TextArea::wrapLine(size_t line) const {
  const std::u32string& text = lines_[line];
  const auto cl = detail::clustersOf(text);
  std::vector<rowSpan> rows;
  for (const auto& [a, b] : wrapClusters(text, cl, textWidth())) {
    rowSpan r;
    r.start = a < cl.size() ? cl[a].start : text.size();
    r.end = b < cl.size() ? cl[b].start : text.size();
    rows.push_back(r);
  }
  rows.back().lastOfLine = true;
  return rows;
}

std::vector<TextArea::rowSpan> TextArea::rowsOf(size_t line) const {
  const int width = textWidth();
  if (width != cachedWidth_ || rowCache_.size() != lines_.size()) {
    rowCache_.assign(lines_.size(), std::nullopt);
    cachedWidth_ = width;
  }
  auto& slot = rowCache_[line];
  if (!slot) slot = wrapLine(line);
  std::vector<rowSpan> rows = *slot;
  for (rowSpan& r : rows) r.line = line;
  return rows;
}

// The cache follows the lines as they change; when it has fallen out of
// step anyway, rowsOf starts it afresh.
void TextArea::lineChanged(size_t line) {
  if (line < rowCache_.size()) rowCache_[line].reset();
}

void TextArea::linesInserted(size_t at, size_t n) {
  if (at <= rowCache_.size()) {
    rowCache_.insert(rowCache_.begin() + static_cast<long>(at), n, std::nullopt);
  }
}

void TextArea::lineRemoved(size_t at) {
  if (at < rowCache_.size()) rowCache_.erase(rowCache_.begin() + static_cast<long>(at));
}

std::vector<TextArea::rowSpan> TextArea::allRows() const {
  std::vector<rowSpan> rows;
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto r = rowsOf(i);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  return rows;
}

// The row the cursor is on: the one its offset falls in, the last row of
// its line at the line's end.
size_t TextArea::cursorRow(const std::vector<rowSpan>& rows) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    const rowSpan& r = rows[i];
    if (r.line != row_) continue;
    if (col_ < r.end || r.lastOfLine) return i;
  }
  return 0;
}

TextAreaLineInfo TextArea::LineInfo() const {
  const auto rows = rowsOf(row_);
  const std::u32string& text = lines_[row_];
  TextAreaLineInfo info;
  info.Height = static_cast<int>(rows.size());
  size_t r = 0;
  while (r + 1 < rows.size() && col_ >= rows[r].end) ++r;
  info.RowOffset = static_cast<int>(r);
  info.StartColumn = static_cast<int>(rows[r].start);
  info.ColumnOffset = static_cast<int>(col_ - rows[r].start);
  info.CharOffset =
      detail::runesWidth(std::u32string_view(text).substr(rows[r].start, col_ - rows[r].start));
  return info;
}

int TextArea::DisplayRowCount() const {
  size_t n = 0;
  for (size_t i = 0; i < lines_.size(); ++i) n += rowsOf(i).size();
  return static_cast<int>(n);
}

int TextArea::CursorOffset() const {
  size_t n = 0;
  for (size_t i = 0; i < row_; ++i) n += lines_[i].size() + 1;
  return static_cast<int>(n + col_);
}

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
  const auto rows = allRows();
  const size_t at = cursorRow(rows);
  const int goal = goal_.value_or(LineInfo().CharOffset);
  if ((step < 0 && at == 0) || (step > 0 && at + 1 >= rows.size())) return;
  const rowSpan& to = rows[step < 0 ? at - 1 : at + 1];
  const auto cl = detail::clustersOf(lines_[to.line]);
  const auto [a, b] = clusterRange(cl, to.start, to.end);
  row_ = to.line;
  col_ = offsetAtColumn(cl, a, b, to.start, to.end, to.lastOfLine, goal);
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
size_t TextArea::firstVisible(const std::vector<rowSpan>& rows) const {
  const size_t h = static_cast<size_t>(std::max(height_, 1));
  const size_t at = cursorRow(rows);
  size_t first = std::min(scroll_, rows.size() > h ? rows.size() - h : 0);
  if (at < first) first = at;
  if (at >= first + h) first = at - h + 1;
  return first;
}

void TextArea::keepCursorVisible() { scroll_ = firstVisible(allRows()); }

void TextArea::afterEdit() {
  goal_.reset();
  keepCursorVisible();
}

TextPosition TextArea::positionAt(int x, int y) const {
  const auto rows = allRows();
  const size_t first = firstVisible(rows);
  const long at = std::clamp(static_cast<long>(first) + y, 0L, static_cast<long>(rows.size()) - 1);
  const rowSpan& r = rows[static_cast<size_t>(at)];
  const auto cl = detail::clustersOf(lines_[r.line]);
  const auto [a, b] = clusterRange(cl, r.start, r.end);
  const int col = std::max(x - promptWidth(), 0);
  // Past the text of a row the selection takes the whole row: its end.
  int used = 0;
  for (size_t k = a; k < b; ++k) {
    if (col < used + cl[k].width) return {static_cast<int>(r.line), static_cast<int>(cl[k].start)};
    used += cl[k].width;
  }
  return {static_cast<int>(r.line), static_cast<int>(r.end)};
}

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
    const size_t room = have >= static_cast<size_t>(CharLimit) ? 0 : CharLimit - have;
    runes = runes.substr(0, std::min(room, runes.size()));
  }
  if (runes.empty()) return;
  std::u32string tail = lines_[row_].substr(col_);
  lines_[row_].resize(col_);
  std::vector<std::u32string> added{std::u32string()};
  for (char32_t r : runes) {
    if (r == U'\n') {
      added.emplace_back();
    } else {
      added.back().push_back(r);
    }
  }
  lines_[row_] += added.front();
  lineChanged(row_);
  for (size_t i = 1; i < added.size(); ++i) {
    lines_.insert(lines_.begin() + static_cast<long>(row_ + i), added[i]);
  }
  linesInserted(row_ + 1, added.size() - 1);
  row_ += added.size() - 1;
  col_ = lines_[row_].size();
  lines_[row_] += tail;
}

void TextArea::eraseInLine(size_t from, size_t to) {
  std::u32string& text = lines_[row_];
  from = std::min(from, text.size());
  to = std::clamp(to, from, text.size());
  text.erase(from, to - from);
  col_ = from;
  lineChanged(row_);
}

void TextArea::joinWithNext() {
  if (row_ + 1 >= lines_.size()) return;
  col_ = lines_[row_].size();
  lines_[row_] += lines_[row_ + 1];
  lines_.erase(lines_.begin() + static_cast<long>(row_ + 1));
  lineChanged(row_);
  lineRemoved(row_ + 1);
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

bool TextArea::handleKey(const cellvane::Key& key) {
  const auto matches = [&](const std::vector<std::string>& names) {
    return key.MatchString(std::span<const std::string>(names));
  };
  const std::u32string& text = lines_[row_];
  const auto cl = detail::clustersOf(text);
  const size_t before = detail::clusterStartAt(cl, col_ == 0 ? 0 : col_ - 1);
  const size_t after = detail::nextClusterEnd(cl, col_, text.size());
  const bool atStart = col_ == 0;
  const bool atEnd = col_ >= text.size();

  if (matches(KeyMap.InsertNewline)) {
    insertRunes(U"\n");
  } else if (matches(KeyMap.DeleteCharacterBackward)) {
    if (atStart && row_ > 0) {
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
  if (blink_.update(msg, Styles.Cursor, focused_, next)) return next;
  if (!focused_) return nullptr;
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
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
  const auto rows = allRows();
  const size_t first = firstVisible(rows);
  const size_t cursorAt = cursorRow(rows);
  const bool selection = HasSelection();
  const TextPosition selFrom = selection ? std::min(*anchor_, head_) : TextPosition{};
  const TextPosition selTo = selection ? std::max(*anchor_, head_) : TextPosition{};
  const bool placeholder = Length() == 0 && !Placeholder.empty();

  std::string out;
  for (int v = 0; v < std::max(height_, 1); ++v) {
    if (v > 0) out.push_back('\n');
    const size_t index = first + static_cast<size_t>(v);
    out += st.Prompt.Render(promptFor(static_cast<int>(index)));
    if (index >= rows.size()) {
      out += st.Text.Render(spaces(tw));
      continue;
    }
    if (placeholder) {
      // The placeholder takes the first row; the cursor sits on its first
      // character.
      const std::string text = detail::cutToWidth(Placeholder, tw);
      const auto graphemes = sys::Graphemes(text);
      size_t rest = 0;
      if (focused_ && !graphemes.empty()) {
        const std::string head(graphemes.front());
        out += cursorShown ? cursorPen.Styled(head) : st.Placeholder.Render(head);
        rest = head.size();
      }
      out += st.Placeholder.Render(std::string_view(text).substr(rest));
      out += st.Text.Render(spaces(tw - terminalui::Width(text)));
      continue;
    }
    const rowSpan& r = rows[index];
    const std::u32string& text = lines_[r.line];
    const auto cl = detail::clustersOf(text);
    const auto [a, b] = clusterRange(cl, r.start, r.end);
    const bool cursorRowHere = focused_ && index == cursorAt;
    int used = 0;
    std::string run;
    bool runSelected = false;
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
      const TextPosition at{static_cast<int>(r.line), static_cast<int>(cl[k].start)};
      const bool selected = selection && selFrom <= at && at < selTo;
      if (selected != runSelected) flush();
      runSelected = selected;
      run += piece;
    }
    flush();
    if (cursorRowHere && col_ >= text.size() && used < tw) {
      out += cursorShown ? cursorPen.Styled(" ") : st.Text.Render(" ");
      ++used;
    }
    out += st.Text.Render(spaces(tw - used));
  }
  return out;
}

}  // namespace veltra::terminalui
