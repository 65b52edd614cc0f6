/*
 * Edits and draws a single line of text kept as code points in value_, with the cursor pos_ and
 * the left edge of the view offset_ both held as offsets into it. Update hands a key to handleKey
 * or a paste to insert and then calls fit, which moves offset_ so that the cursor is in view;
 * SetValue, SetCursor and SetWidth end the same way. insert and erase leave offset_ as it was, so
 * whatever calls them must run fit afterwards. View splits the text into clusters again and stores
 * nothing.
 */
#include "terminalui/text_input.hpp"

#include <algorithm>

#include "platform/sys/unicode.hpp"
#include "terminalui/detail/rune_text.hpp"
#include "terminalui/detail/widget_text.hpp"

namespace veltra::terminalui {

using detail::runeCluster;

TextInput::TextInput() { Styles.Cursor.Blink = true; }

// Gives the real text even while Echo masks it on screen.
std::string TextInput::Value() const { return detail::encodeRunes(value_); }

void TextInput::SetValue(std::string_view value) {
  value_ = detail::sanitizeInput(value, U" ");
  // Cut after sanitizing, so the limit counts the characters that are stored. A limit of 0 or less
  // means none.
  if (CharLimit > 0 && value_.size() > static_cast<size_t>(CharLimit)) value_.resize(CharLimit);
  pos_ = value_.size();
  fit();
}

void TextInput::Reset() {
  value_.clear();
  pos_ = 0;
  offset_ = 0;
}

void TextInput::SetCursor(int pos) {
  pos_ = static_cast<size_t>(std::clamp(pos, 0, static_cast<int>(value_.size())));
  fit();
}

void TextInput::CursorStart() { SetCursor(0); }

void TextInput::CursorEnd() { SetCursor(static_cast<int>(value_.size())); }

void TextInput::SetWidth(int width) {
  width_ = std::max(width, 0);
  fit();
}

Cmd TextInput::Focus() {
  focused_ = true;
  return blink_.restart(Styles.Cursor);
}

void TextInput::Blur() {
  focused_ = false;
  blink_.stop();
}

// Text that does not fit is cut at its end, not refused: with a limit of 10 and 8 characters held,
// a paste of 5 inserts its first 2 and the cursor moves by 2.
void TextInput::insert(std::u32string_view runes) {
  if (CharLimit > 0) {
    const size_t room =
        value_.size() >= static_cast<size_t>(CharLimit) ? 0 : CharLimit - value_.size();
    runes = runes.substr(0, std::min(room, runes.size()));
  }
  if (runes.empty()) return;
  value_.insert(pos_, runes);
  pos_ += runes.size();
}

// Removes [from, to) and leaves the cursor at from. Both ends are held within the text and to is
// never below from, so an empty range, as for a deletion at either end of the text, changes
// nothing.
void TextInput::erase(size_t from, size_t to) {
  from = std::min(from, value_.size());
  to = std::clamp(to, from, value_.size());
  value_.erase(from, to - from);
  pos_ = from;
}

// Whether the key did something; every action keeps the cursor on a cluster
// boundary, so an accent and its letter move and go together.
bool TextInput::handleKey(const cellvane::Key& key) {
  const auto clusters = detail::clustersOf(value_);
  const bool masked = Echo == EchoMode::Password;
  // The targets are all worked out before any action runs, since an erase would make clusters and
  // the offsets taken from it stale.
  const size_t before = detail::clusterStartAt(clusters, pos_ == 0 ? 0 : pos_ - 1);
  const size_t after = detail::nextClusterEnd(clusters, pos_, value_.size());
  // Word movement would tell where the spaces of a secret are: it goes to
  // the ends instead.
  const size_t wordBack = masked ? 0 : detail::wordStartBefore(value_, pos_);
  const size_t wordFwd = masked ? value_.size() : detail::wordEndAfter(value_, pos_);
  const auto matches = [&](const std::vector<std::string>& names) {
    return key.MatchString(std::span<const std::string>(names));
  };
  // Bindings are tried before typed text, so a key named in KeyMap is not inserted. A bound key
  // counts as handled even when it has nothing to do, such as backspace at the start.
  if (matches(KeyMap.DeleteCharacterBackward)) {
    erase(before, pos_);
  } else if (matches(KeyMap.DeleteCharacterForward)) {
    erase(pos_, after);
  } else if (matches(KeyMap.DeleteWordBackward)) {
    erase(wordBack, pos_);
  } else if (matches(KeyMap.DeleteWordForward)) {
    const size_t at = pos_;
    erase(at, wordFwd);
  } else if (matches(KeyMap.DeleteBeforeCursor)) {
    erase(0, pos_);
  } else if (matches(KeyMap.DeleteAfterCursor)) {
    erase(pos_, value_.size());
  } else if (matches(KeyMap.CharacterBackward)) {
    pos_ = before;
  } else if (matches(KeyMap.CharacterForward)) {
    pos_ = after;
  } else if (matches(KeyMap.WordBackward)) {
    pos_ = wordBack;
  } else if (matches(KeyMap.WordForward)) {
    pos_ = wordFwd;
  } else if (matches(KeyMap.LineStart)) {
    pos_ = 0;
  } else if (matches(KeyMap.LineEnd)) {
    pos_ = value_.size();
  } else if (detail::typedText(key)) {
    insert(detail::sanitizeInput(key.Text, U" "));
  } else {
    return false;
  }
  return true;
}

Cmd TextInput::Update(const Msg& msg) {
  Cmd next;
  // Blink messages are taken before the focus check, so they reach blink_ in a blurred input too.
  if (blink_.update(msg, Styles.Cursor, focused_, next)) return next;
  if (!focused_) return nullptr;
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    if (!handleKey(*key)) return nullptr;
  } else if (const auto* paste = msg.As<cellvane::PasteEvent>()) {
    insert(detail::sanitizeInput(paste->Content, U" "));
  } else {
    return nullptr;
  }
  fit();
  // The cursor stays shown while the user types.
  return blink_.restart(Styles.Cursor);
}

namespace {

// The value as drawn: its clusters, or one echo character per cluster.
struct shownText {
  std::vector<runeCluster> clusters;
  std::vector<std::string> text;
};

shownText shown(const std::u32string& value, EchoMode echo, const std::string& echoChar) {
  shownText s;
  s.clusters = detail::clustersOf(value);
  s.text.reserve(s.clusters.size());
  const int echoWidth = static_cast<int>(sys::DisplayWidth(echoChar));
  for (runeCluster& c : s.clusters) {
    if (echo == EchoMode::Password) {
      // Only the width changes; start still points into the real value, so cursor and scroll
      // offsets mean the same masked or not.
      c.width = echoWidth;
      s.text.push_back(echoChar);
    } else {
      s.text.push_back(detail::drawnCluster(value, c));
    }
  }
  return s;
}

// The index of the cluster the cursor stands on (size() at the end).
size_t cursorCluster(const std::vector<runeCluster>& clusters, size_t pos) {
  // Finds the first cluster starting at or after pos, so a position inside a cluster counts as the
  // next one. With clusters starting at 0 and 2, pos 1 gives index 1.
  return static_cast<size_t>(
      std::lower_bound(clusters.begin(), clusters.end(), pos,
                       [](const runeCluster& c, size_t p) { return c.start < p; }) -
      clusters.begin());
}

// The first cluster shown in width columns: from the hint, moved so that the
// cursor's cell is in view, and back again while the rest of the value fits,
// so that deleting at the end brings earlier text into view.
size_t firstShown(const std::vector<runeCluster>& clusters, size_t cursor, size_t hint, int width) {
  size_t first = std::min(hint, cursor);
  const auto span = [&](size_t from, size_t to) {
    int w = 0;
    for (size_t i = from; i < to; ++i) w += clusters[i].width;
    return w;
  };
  // At the end the cursor adds no width here. With ten one-column clusters, width 5, cursor 10 and
  // hint 0, the first loop stops at 5. After one deletion at the end, nine clusters and hint 5,
  // the second loop steps back to 4, as the last five still fit.
  const int cursorWidth = cursor < clusters.size() ? clusters[cursor].width : 0;
  while (first < cursor && span(first, cursor) + cursorWidth > width) ++first;
  while (first > 0 && span(first - 1, clusters.size()) <= width) --first;
  return first;
}

}  // namespace

void TextInput::fit() {
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  const auto s = shown(value_, Echo, EchoCharacter);
  const size_t cursor = cursorCluster(s.clusters, pos_);
  const size_t first = firstShown(s.clusters, cursor, cursorCluster(s.clusters, offset_), width_);
  // Stored as a character offset, not a cluster index, because edits regroup clusters.
  offset_ = first < s.clusters.size() ? s.clusters[first].start : value_.size();
}

std::string TextInput::View() const {
  const TextInputStateStyle& st = state();
  std::string out = st.Prompt.Render(Prompt);
  const bool cursorShown = focused_ && blink_.shown();
  const cellvane::Style cursorPen = detail::cursorPen(st.Text, Styles.Cursor);

  if (value_.empty() && !Placeholder.empty()) {
    std::string placeholder = Placeholder;
    // One column more than width_, matching a full value with the cursor's own cell after it.
    if (width_ > 0) placeholder = detail::cutToWidth(placeholder, width_ + 1);
    const auto graphemes = sys::Graphemes(placeholder);
    size_t rest = 0;
    if (focused_ && !graphemes.empty()) {
      // The cursor sits on the placeholder's first grapheme, and rest skips its bytes so that it
      // is not drawn twice.
      const std::string first(graphemes.front());
      out += cursorShown ? cursorPen.Styled(first) : st.Placeholder.Render(first);
      rest = first.size();
    }
    out += st.Placeholder.Render(std::string_view(placeholder).substr(rest));
    return out;
  }

  const auto s = shown(value_, Echo, EchoCharacter);
  const size_t cursor = cursorCluster(s.clusters, pos_);
  size_t first = 0;
  size_t last = s.clusters.size();
  if (width_ > 0) {
    // Worked out again from offset_, so the cursor is in view even if Echo or EchoCharacter
    // changed since the last fit.
    first = firstShown(s.clusters, cursor, cursorCluster(s.clusters, offset_), width_);
    int used = 0;
    last = first;
    while (last < s.clusters.size() && used + s.clusters[last].width <= width_) {
      used += s.clusters[last].width;
      ++last;
    }
    // A cluster wider than the whole input is still shown when the cursor is on it.
    if (last == first && first < s.clusters.size()) ++last;
  }
  // Collects neighbouring clusters to style them in one call; the cursor's cell splits the text
  // into a run before it and one after.
  std::string run;
  for (size_t i = first; i < last; ++i) {
    if (focused_ && i == cursor) {
      out += st.Text.Render(run);
      run.clear();
      out += cursorShown ? cursorPen.Styled(s.text[i]) : st.Text.Render(s.text[i]);
    } else {
      run += s.text[i];
    }
  }
  out += st.Text.Render(run);
  if (focused_ && cursor >= s.clusters.size()) {
    // The blank cell is drawn in the cursor's hidden phase too, so the line keeps its width as it
    // blinks.
    out += cursorShown ? cursorPen.Styled(" ") : st.Text.Render(" ");
  }
  return out;
}

}  // namespace veltra::terminalui
