// Key hints: the one-line footer every screen ends in ("enter open · esc
// back"), the clickable spans of that footer, and the F1 shortcut menu that
// lists every key the current screen offers.
//
// A footer shows at most three ordinary hints, then "F1 help" when the
// screen has three or more hints, and the escape hint last; ordinary hints
// are dropped from the end first when the width is short, then F1. Every
// other key is reachable through the menu. Everything here is computed
// afresh for each frame from the screen's hints; the menu's only state
// across frames is the selection and scroll its owner hands back.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::chrome {

namespace detail {
struct shortcutAction;
struct shortcutLine;
}  // namespace detail

// One key hint.
struct Hint {
  // The key as Keystroke names it ("enter", "ctrl+s"); several names
  // separated by spaces ("up down") stand for a key group; empty for a plain
  // note.
  std::string Key{};
  // The verb shown after the key ("open", "save"); may be empty.
  std::string Does{};
  // Overrides the key's display label; usually empty.
  std::string Label{};
  // When set, this hint is another key for the hint whose Key is this value:
  // the shortcut menu lists it on that hint's line.
  std::string AliasFor{};

  // Label when set, else the compound key's label ("up down" is "↑↓"), else
  // Key.
  std::string KeyLabel() const;
  // The key pressed by a click at column (display columns from 0) of the
  // key's label: the part of a compound key under it, the last part past
  // the end, Key itself for a key that is not compound.
  std::string InputAt(int column) const;

  friend bool operator==(const Hint&, const Hint&) = default;
};

// The columns of a rendered footer line that a hint's key occupies (end
// exclusive).
struct FooterSpan {
  std::string Key{};
  int Start = 0;
  int End = 0;
  friend bool operator==(const FooterSpan&, const FooterSpan&) = default;
};

// Renders a footer: width, hints, status text, and whether the status may go
// on a line of its own above the hints. Each screen renders its footer with
// the renderer it is given.
using FooterRenderer = std::function<std::string(int width, const std::vector<Hint>& hints,
                                                 std::string_view status, bool stacked)>;

// A row of hints: each key label in bold AccentStyle, its verb in
// FaintStyle after a space (a hint without a key is its verb alone), joined
// by " · " in RuleStyle.
std::string KeyHints(const std::vector<Hint>& hints);

// The shortcut menu's list: the hints and "F1 help", in display order.
std::vector<Hint> ShortcutHints(const std::vector<Hint>& hints);

// A laid-out footer and the spans of its clickable keys (none when the
// footer had to be cut).
struct FooterLayout {
  std::string Text;
  std::vector<FooterSpan> Spans;
};

// The footer at width: the hints that fit, with the status right-aligned on
// the same line when no hint has to give way to it (or, with stacked set,
// whenever it fits); otherwise the status is dropped, or with stacked set
// goes on one or two rows above the hints.
FooterLayout LayoutFooter(int width, const std::vector<Hint>& hints, std::string_view status,
                          bool stacked);
// LayoutFooter's text alone: the standard FooterRenderer.
std::string FooterLine(int width, const std::vector<Hint>& hints, std::string_view status,
                       bool stacked);
// The status word-wrapped at spaces and slashes to width - 2, at most two
// rows (the second cut with "…" when there was more), each led by a space.
std::string StatusRows(int width, std::string_view status);

// What a click on the shortcut menu hit.
struct MenuHit {
  // The key to run; empty for none.
  std::string Key{};
  // The column inside that key's label.
  int Column = 0;
  // The click closes the menu.
  bool Close = false;
  friend bool operator==(const MenuHit&, const MenuHit&) = default;
};

// The F1 shortcut menu, rebuilt for every use from the screen's hints.
class ShortcutMenu {
 public:
  ShortcutMenu();
  ~ShortcutMenu();
  ShortcutMenu(const ShortcutMenu&);
  ShortcutMenu(ShortcutMenu&&) noexcept;
  ShortcutMenu& operator=(const ShortcutMenu&);
  ShortcutMenu& operator=(ShortcutMenu&&) noexcept;

  // base with the menu box drawn over it, centred, the base dimmed.
  std::string Render(std::string_view base, int width, int height) const;
  // The key under a click at screen column x, row y.
  MenuHit Hit(int x, int y) const;

  // The selection and the first visible line, normalised.
  std::pair<int, int> Cursor() const { return {chosen, scroll}; }
  // The number of entries the visible lines cover (1 when none is visible).
  int PageSize() const;
  // The first key of the selected entry; empty when none is selected.
  std::string PrimaryKey() const;
  // The selected entry as a hint (its first key and its name); an empty hint
  // when none is selected.
  Hint Selection() const;
  // The entry whose first key is the hint's Key and whose name is its Does,
  // or -1.
  int IndexOf(const Hint& hint) const;
  // The menu footer's hint: "↑↓ select" without a selection, else
  // "enter run".
  std::string actionHint() const;

  // The display label of every hint key.
  std::map<std::string, std::string> keyLabels;
  std::vector<detail::shortcutAction> entries;
  // The laid-out lines of all entries.
  std::vector<detail::shortcutLine> layout;
  // The selected entry, or -1.
  int chosen = -1;
  // The first visible line, and how many are visible.
  int scroll = 0;
  int shown = 0;
  // The width of the text area inside the box, and the padding between it
  // and the border.
  int textWidth = 0;
  int margin = 0;
  // The screen column of the first text cell inside the box, and the screen
  // row of the first menu line.
  int originX = 0;
  int originY = 0;
};

// The menu for hints (ShortcutHints of a screen's hints) on a screen of
// width by height, keeping the previous selection (-1 for none) and scroll
// where they still fit.
ShortcutMenu NewShortcutMenu(const std::vector<Hint>& hints, int selection, int scroll, int width,
                             int height);

}  // namespace veltra::chrome
