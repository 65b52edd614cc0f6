// The chat screen's vertical split, the composer's size, applying a new
// terminal size, held backspace, the composer's rune cursor and "$" skill
// mentions in prose.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat {

namespace {

std::u32string layoutRunesOf(std::string_view text) {
  std::u32string out;
  for (std::string_view rest = text; !rest.empty();) {
    const DecodedRune r = DecodeRune(rest);
    out.push_back(r.rune);
    // A decode that reports width 0 still drops one byte; otherwise rest would stay the same and
    // the loop would never end.
    rest.remove_prefix(r.width == 0 ? 1 : r.width);
  }
  return out;
}

}  // namespace

// Yields exactly height rows whatever rows holds: surplus rows are cut and absent ones stay blank.
// With height 3 and the single row "a" the result is "a\n\n"; a height of 0 or less gives an empty
// string.
std::string pane::View() const {
  std::string out;
  for (int i = 0; i < height; ++i) {
    if (i > 0) out += '\n';
    if (static_cast<size_t>(i) < rows.size()) out += rows[static_cast<size_t>(i)];
  }
  return out;
}

int chatRecord::maxPromptHeight() const {
  if (Height <= 0) return 6;
  // Half of what remains after 8 rows, kept within 1 to 6: Height 14 gives 3, Height 24 gives 8
  // and so 6, and Height 8 gives 0 and so 1. Before a size is known the method answers 6.
  return std::clamp((Height - 8) / 2, 1, 6);
}

int chatRecord::promptLines() const {
  // The text area counts the display rows of every logical line as it wraps
  // them at its width.
  return std::max(TextArea.DisplayRowCount(), 1);
}

int chatRecord::promptHeight() const { return std::min(promptLines(), maxPromptHeight()); }

// The counts stand while every text the rows are drawn from and the width
// do: compared in place, the key is copied only when it changed.
const frameCache& chatRecord::bannerCounts(int width) const {
  // The cache sits behind a pointer, which is what lets this const method refill it.
  frameCache& cache = *frame;
  const frameCache::bannerCounts& k = cache.bannerKey_;
  // moved wins over movePending, the same precedence movedRows uses, so the key names the host
  // that is really drawn.
  const std::string_view host = moved         ? std::string_view(moved->Host)
                                : movePending ? std::string_view(movePending->Host)
                                              : std::string_view();
  const std::string_view workspace = moved ? std::string_view(moved->Workspace) : "";
  // Any further value that noticeRows, movedRows or direnvRows comes to draw from must join both
  // this comparison and the key below, or the layout keeps stale row counts. For direnv a flag is
  // enough: direnvRows draws fixed text and only asks whether direnvAsk is empty.
  if (cache.bannersReady && k.width == width && k.blocking == Status.BlockingReason &&
      k.notices == Notices.Items && k.moved == (moved != nullptr) &&
      k.pending == (movePending != nullptr) && k.failed == movedFailed &&
      k.direnv == !direnvAsk.empty() && k.host == host && k.workspace == workspace &&
      k.note == movedNote) {
    return cache;
  }
  cache.noticeCount = static_cast<int>(noticeRows(width).size());
  cache.movedCount = static_cast<int>(movedRows(width).size());
  cache.direnvCount = static_cast<int>(direnvRows(width).size());
  // The values are matched by position, and four bools stand side by side, so two of them swapped
  // would still compile. Host and workspace are copied out of their views because the key must
  // outlive the move records they point into.
  cache.bannerKey_ = {width,
                      Status.BlockingReason,
                      Notices.Items,
                      moved != nullptr,
                      movePending != nullptr,
                      movedFailed,
                      !direnvAsk.empty(),
                      std::string(host),
                      std::string(workspace),
                      movedNote};
  cache.bannersReady = true;
  return cache;
}

// Splits Height from top to bottom. With Height 40, one notice row, a one-line composer and
// nothing else in the dock: header 3, dock 1, transcript 40 - 3 - 1 - 4 = 32, composerTop 3 + 32 +
// 2 = 37 and menuTop 38. The effort list comes first, then a focused question, and only without
// either does the composer get rows.
chatLayout chatRecord::layout() const {
  chatLayout l;
  const int width = std::max(Width, 1);
  const frameCache& banners = bannerCounts(width);
  l.header = banners.noticeCount + 2;
  int above = 0;
  if (!effortOptions.empty()) {
    // The list shrinks with the terminal but keeps one visible row: 20 options at Height 24 show
    // 14 and make a dock of 18.
    const int visible = std::min(std::max(Height - 10, 1), static_cast<int>(effortOptions.size()));
    l.dock = visible + 4;
  } else if (questionDockFocused()) {
    l.dock = dockRows(width, Height);
  } else {
    // These rows belong to the dock yet lie over the composer, so they are kept apart in above and
    // added again for composerTop.
    above = chipHeight() + stowedRows(width) + banners.direnvCount + banners.movedCount +
            editRows(width);
    l.composerHeight = promptHeight();
    l.dock = above + l.composerHeight + std::min(matches(), 4);
  }
  // The floor of 1 keeps a row for the transcript when header and dock use up a short terminal.
  l.transcript = std::max(Height - l.header - l.dock - 4, 1);
  l.composerTop = l.header + l.transcript + 2 + above;
  l.menuTop = l.composerTop + l.composerHeight;
  return l;
}

// For changes that alter the rows around the transcript while the terminal size stands. The
// content is refreshed last, once the viewport has its new height.
void chatRecord::syncLayout() {
  TextArea.SetHeight(maxPromptHeight());
  Viewport.SetHeight(layout().transcript);
  refreshViewportContent();
}

void chatRecord::SetSize(int width, int height) {
  // NewChatModel sets History, so a record that was not built there ignores sizes.
  if (!History) return;
  Width = std::max(width, 1);
  Height = std::max(height, 1);
  layoutSidebar = sidebarWidth();
  Viewport.SetWidth(layoutSidebar > 0 ? Width - layoutSidebar - 2 : Width);
  // The width must be set before layout() runs: promptLines counts rows as the text area wraps
  // them, and the composer's share of the dock follows from that count.
  TextArea.SetWidth(Width);
  TextArea.SetHeight(maxPromptHeight());
  Viewport.SetHeight(layout().transcript);
  // Message bodies stop growing at 100 columns. Going from a viewport of 130 to one of 150 leaves
  // the body at 100, so the settled lines are not rebuilt; going from 90 to 95 rebuilds them.
  const int body = std::min(Viewport.Width(), 100);
  if (body != Renderer.BodyWidth) {
    Renderer.BodyWidth = body;
    rebuildSettledLines();
  }
  refreshViewportContent();
}

// Returns 0 until the key has been held for 600 ms, then 1 for a press that starts a new 80 ms
// step and 2 for presses inside that step. With repeats every 30 ms from 0, the press at 600 gives
// 1, those at 630 and 660 give 2, and the one at 690 gives 1 again.
int heldBackspace::press(Clock::time_point now) {
  using std::chrono::milliseconds;
  // A gap of more than 110 ms counts as a release and restarts the hold. word needs no reset here,
  // since the 600 ms wait outlasts its 80 ms.
  if (!last || now - *last > milliseconds(110)) since = now;
  last = now;
  if (now - *since < milliseconds(600)) return 0;
  if (word && now - *word < milliseconds(80)) return 2;
  word = now;
  return 1;
}

int chatRecord::composerCursor() const {
  // A selection has no single cursor position, which -1 reports.
  if (TextArea.HasSelection()) return -1;
  // The runes of the lines before the cursor's, a line break each, and the
  // cursor's column: the text area keeps the sums.
  return TextArea.CursorOffset();
}

void chatRecord::replaceComposer(std::string_view text, int offset) {
  TextArea.SetValue(text);
  const std::u32string runes = layoutRunesOf(text);
  // offset counts runes, not bytes; one out of range lands at the start or the end of the text.
  offset = std::clamp(offset, 0, static_cast<int>(runes.size()));
  int lines = 0;
  int column = 0;
  for (int i = 0; i < offset; ++i) {
    if (runes[static_cast<size_t>(i)] == U'\n') {
      ++lines;
      column = 0;
    } else {
      ++column;
    }
  }
  TextArea.MoveToBegin();
  // guard limits the walk to lines + 1 steps, so it ends even if the cursor stops moving before it
  // reaches the line.
  for (int guard = 0; TextArea.Line() < lines && guard <= lines; ++guard) TextArea.CursorDown();
  TextArea.SetCursor(column);
}

// ---- "$" skill mentions ----

namespace {

bool nameRune(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_';
}

size_t leadingSpaces(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

bool indentedCode(std::string_view line) {
  const size_t sp = leadingSpaces(line);
  // Four spaces, or a tab after at most three: "  \tx" counts as indented, an empty line does not.
  return sp >= 4 || (sp < line.size() && line[sp] == '\t');
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Only the end drops '\r', so that a closing fence in text with CRLF line ends still has an
  // empty info string.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// Splits "```cpp" into "```" and "cpp". Fewer than three marker characters give an empty pair. The
// line must come without its leading spaces, as only its first character decides.
std::pair<std::string, std::string> fenceMarker(std::string_view line) {
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return {};
  size_t n = 0;
  while (n < line.size() && line[n] == line[0]) ++n;
  if (n < 3) return {};
  return {std::string(line.substr(0, n)), std::string(trimmed(line.substr(n)))};
}

// Tells whether the end of text, where a "$" would follow, is prose and not fenced, indented or
// inline code. "use `a` " is prose; "use `" is not, because its backtick is still open.
bool skillMentionProse(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string fence;  // the open fence's marker
  // The length of the backtick run that opened inline code, 0 outside it. It carries over from
  // line to line.
  size_t inlineRun = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string_view line = lines[li];
    const bool indented = indentedCode(line);
    if (!indented) {
      const auto [marker, info] = fenceMarker(line.substr(leadingSpaces(line)));
      if (!fence.empty()) {
        // A fence closes only on its own character, in a run at least as long, with nothing after
        // it: "```" does not close "````".
        const bool closes = !marker.empty() && marker[0] == fence[0] &&
                            marker.size() >= fence.size() && info.empty();
        // On the last line the text still ends on the fence line itself, so the fence stays open
        // and the answer is false.
        if (closes && li + 1 < lines.size()) fence.clear();
        continue;
      }
      if (!marker.empty() && inlineRun == 0) {
        fence = marker;
        continue;
      }
    } else if (!fence.empty()) {
      continue;
    }
    if (indented) continue;
    for (size_t i = 0; i < line.size();) {
      // Outside inline code a backslash hides the next byte, so an escaped backtick opens nothing;
      // inside, it is an ordinary character. The step of 2 may pass the end of the line, which the
      // loop condition absorbs.
      if (line[i] == '\\' && inlineRun == 0) {
        i += 2;
        continue;
      }
      if (line[i] == '`') {
        size_t n = 0;
        while (i + n < line.size() && line[i + n] == '`') ++n;
        if (inlineRun == 0) {
          inlineRun = n;
        } else if (n == inlineRun) {
          inlineRun = 0;
        }
        i += n;
        continue;
      }
      ++i;
    }
  }
  return fence.empty() && inlineRun == 0 && !indentedCode(lines.back());
}

// For "é $review" with the cursor at rune 5, the byte offset is 6, the name is "re", and the
// mention spans runes 2 to 9. The name holds only what precedes the cursor, while the end reaches
// past it to the last name character.
skillMention skillMentionAt(std::string_view text, int cursor) {
  // The cursor's byte offset, runes counted as the composer counts them.
  size_t at = 0;
  int runes = 0;
  for (; runes < cursor && at < text.size(); ++runes) {
    at += std::max<size_t>(DecodeRune(text.substr(at)).width, 1);
  }
  return skillMentionAt(text, runes, at, skillMentionProse);
}

// Name runes are ASCII, so the walks over the name count bytes and runes
// alike; a byte of a longer rune is never one of them.
skillMention skillMentionAt(std::string_view text, int cursor, size_t cursorByte,
                            const std::function<bool(std::string_view)>& prose) {
  const auto nameByte = [](char c) { return nameRune(static_cast<unsigned char>(c)); };
  cursorByte = std::min(cursorByte, text.size());
  size_t start = cursorByte;
  while (start > 0 && nameByte(text[start - 1])) --start;
  // The name may be empty: a cursor right behind "$" is already a mention.
  if (start == 0 || text[start - 1] != '$') return {};
  const size_t dollar = start - 1;
  if (dollar > 0) {
    const char before = text[dollar - 1];
    // "$$x", "\$x" and "a$x" are no mentions.
    if (before == '$' || before == '\\' || nameByte(before)) return {};
  }
  // This comes after the cheap checks because skillMentionProse scans all the text before the
  // dollar sign.
  if (!prose(text.substr(0, dollar))) return {};
  size_t end = cursorByte;
  while (end < text.size() && nameByte(text[end])) ++end;
  skillMention m;
  m.name = std::string(text.substr(start, cursorByte - start));
  m.start = cursor - static_cast<int>(cursorByte - start) - 1;
  m.end = cursor + static_cast<int>(end - cursorByte);
  m.ok = true;
  return m;
}

}  // namespace veltra::chat
