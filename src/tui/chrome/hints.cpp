/*
 * Picks the key hints a footer has room for, and builds, draws and hit-tests the menu that lists a
 * screen's shortcuts. LayoutFooter asks fitHints for the longest row that fits, places the status
 * beside or above it, and has footerSpans work out the columns of the hints that were kept.
 * NewShortcutMenu does all the menu's layout up front: entries, lines, scroll and screen origin.
 * Render and Hit only read that result, so a click resolves correctly only on a menu built from
 * the same hints and screen size as the one drawn. InputAt then turns a column inside a label into
 * one key of a group.
 */
#include "tui/chrome/hints.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "terminalui/text.hpp"
#include "tui/chrome/detail/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

namespace detail {

namespace {

// The part labels joined together are the label shown, so a separator such as the slash of "tab/"
// counts as part of the key before it. Only the first count parts are filled.
struct compoundKey {
  std::string_view key;
  std::array<keyPart, 3> parts;
  size_t count;
};

// Compound keys show as one label made of their parts; a click on a part
// presses that part's key.
constexpr std::array<compoundKey, 12> kCompoundKeys{{
    {"left", {{{"←", "left"}}}, 1},
    {"right", {{{"→", "right"}}}, 1},
    {"up down", {{{"↑", "up"}, {"↓", "down"}}}, 2},
    {"left right", {{{"←", "left"}, {"→", "right"}}}, 2},
    {"shift+up shift+down", {{{"shift+↑", "shift+up"}, {"↓", "shift+down"}}}, 2},
    {"alt+up alt+down", {{{"alt+↑", "alt+up"}, {"↓", "alt+down"}}}, 2},
    {"tab up down", {{{"tab/", "tab"}, {"↑", "up"}, {"↓", "down"}}}, 3},
    {"tab shift+tab", {{{"tab/", "tab"}, {"shift+tab", "shift+tab"}}}, 2},
    {"pgup pgdown", {{{"pgup/", "pgup"}, {"pgdn", "pgdown"}}}, 2},
    {"ctrl+n ctrl+p", {{{"ctrl+n/", "ctrl+n"}, {"p", "ctrl+p"}}}, 2},
    {"ctrl+p ctrl+n", {{{"ctrl+p/", "ctrl+p"}, {"n", "ctrl+n"}}}, 2},
    {"ctrl+home ctrl+end", {{{"ctrl+home/", "ctrl+home"}, {"end", "ctrl+end"}}}, 2},
}};

// Lower ranks come first. "ctrl+s" leads only as "save" or "allow", otherwise it ranks 3 like
// other keys; "esc" has the highest rank, which fitHints relies on to find it at the back.
int hintRank(const Hint& h) {
  if (h.Key == "ctrl+s" && (h.Does == "save" || h.Does == "allow")) return 0;
  if (h.Key == "enter") return 1;
  if (h.Key == "up down" || h.Key == "left right" || h.Key == "tab up down") return 2;
  if (h.Key == "esc") return 4;
  return 3;
}

const Hint& helpHint() {
  static const Hint help{.Key = "F1", .Does = "help"};
  return help;
}

}  // namespace

// Matches the whole string, order included, so "down up" is not compound and gives an empty span.
// The span points into the static table and stays valid after the call.
std::span<const keyPart> compoundKeyLabels(std::string_view key) {
  for (const compoundKey& c : kCompoundKeys) {
    if (c.key == key) return {c.parts.data(), c.count};
  }
  return {};
}

// The sort is stable, so hints of equal rank keep the screen's order: d, enter, esc, a becomes
// enter, d, a, esc.
std::vector<Hint> orderedHints(const std::vector<Hint>& hints) {
  std::vector<Hint> out = hints;
  std::stable_sort(out.begin(), out.end(),
                   [](const Hint& a, const Hint& b) { return hintRank(a) < hintRank(b); });
  return out;
}

// Tries ever shorter rows and returns the first that fits. With five ordinary hints and esc:
// three, two, then one of them followed by F1 and esc; then the first with esc; then the first
// alone; at last that one cut short. A width of 0 or less gives an empty line.
fittedHints fitHints(const std::vector<Hint>& hints, int width) {
  if (width <= 0) return {};
  std::vector<Hint> candidates = orderedHints(hints);
  std::optional<Hint> escape;
  // Needs the sorted order. Should there be several esc hints, only the last is set apart and the
  // others compete as ordinary ones.
  if (!candidates.empty() && candidates.back().Key == "esc") {
    escape = std::move(candidates.back());
    candidates.pop_back();
  }
  std::vector<Hint> tail;
  // The count includes esc, so two ordinary hints plus esc are enough to bring in F1.
  if (hints.size() >= 3) tail.push_back(helpHint());
  // Copied rather than moved, because the fallbacks below still read escape.
  if (escape) tail.push_back(*escape);

  // The leading space counts towards the width. The hints are returned with the line so that
  // footerSpans measures exactly what was drawn.
  auto tryList = [&](std::vector<Hint> trial) -> std::optional<fittedHints> {
    if (trial.empty()) return std::nullopt;
    std::string line = " " + KeyHints(trial);
    if (terminalui::Width(line) > width) return std::nullopt;
    return fittedHints{std::move(line), std::move(trial)};
  };

  // Up to three ordinary hints before the tail; with no candidates at all,
  // the tail alone.
  const int count = static_cast<int>(candidates.size());
  for (int n = std::min(count, 3); n >= (count > 0 ? 1 : 0); --n) {
    std::vector<Hint> trial(candidates.begin(), candidates.begin() + n);
    trial.insert(trial.end(), tail.begin(), tail.end());
    if (auto fit = tryList(std::move(trial))) return std::move(*fit);
  }
  if (!candidates.empty() && escape) {
    if (auto fit = tryList({candidates.front(), *escape})) return std::move(*fit);
  }

  const Hint* one = !candidates.empty() ? &candidates.front() : escape ? &*escape : nullptr;
  if (one == nullptr) return {};
  std::string row = KeyHints({*one});
  if (terminalui::Width(row) <= width - 1) return {" " + row, {*one}};
  // A cut row has no clickable spans: the key it would name may be gone.
  return {" " + terminalui::Truncate(row, std::max(width - 1, 0)), {}};
}

// Column 1 skips the leading space of the line, and each step adds 3 for the " · " that KeyHints
// puts between hints. A span covers key and verb: "enter open" takes columns 1 to 11 (exclusive)
// and the next hint starts at 14. Hints without a key take up room but get no span.
std::vector<FooterSpan> footerSpans(const std::vector<Hint>& fitted) {
  std::vector<FooterSpan> spans;
  int column = 1;
  for (const Hint& h : fitted) {
    const int w = terminalui::Width(KeyHints({h}));
    if (!h.Key.empty()) spans.push_back({h.Key, column, column + w});
    column += w + 3;
  }
  return spans;
}

}  // namespace detail

std::string Hint::KeyLabel() const {
  if (!Label.empty()) return Label;
  auto parts = detail::compoundKeyLabels(Key);
  if (parts.empty()) return Key;
  std::string label;
  for (const detail::keyPart& p : parts) label += p.label;
  return label;
}

// Walks the running end of each part's label. For "pgup pgdown" the label "pgup/" is 5 wide, so
// columns 0 to 4 give "pgup" and everything from 5 on gives "pgdown". Label plays no part here,
// even when it is set.
std::string Hint::InputAt(int column) const {
  auto parts = detail::compoundKeyLabels(Key);
  if (parts.empty()) return Key;
  int start = 0;
  for (const detail::keyPart& p : parts) {
    start += terminalui::Width(p.label);
    if (column < start) return std::string(p.key);
  }
  return std::string(parts.back().key);
}

std::string KeyHints(const std::vector<Hint>& hints) {
  const terminalui::Style key = AccentStyle().Bold(true);
  std::string out;
  for (size_t i = 0; i < hints.size(); ++i) {
    const Hint& h = hints[i];
    if (i > 0) out += RuleStyle().Render(" · ");
    if (h.Key.empty()) {
      out += FaintStyle().Render(h.Does);
      continue;
    }
    out += key.Render(h.KeyLabel());
    if (!h.Does.empty()) out += " " + FaintStyle().Render(h.Does);
  }
  return out;
}

std::vector<Hint> ShortcutHints(const std::vector<Hint>& hints) {
  std::vector<Hint> all = hints;
  // F1 gets the middle rank, so sorting after the append puts it behind the other ordinary keys
  // but still ahead of esc.
  all.push_back(detail::helpHint());
  return detail::orderedHints(all);
}

std::string StatusRows(int width, std::string_view status) {
  const std::string wrapped = terminalui::WordWrap(status, std::max(width - 2, 1), "/");
  // The rows are views into wrapped, which has to outlive them.
  std::vector<std::string_view> rows = terminalui::SplitLines(wrapped);
  std::string out = " ";
  out += rows[0];
  if (rows.size() == 2) {
    out += "\n ";
    out += rows[1];
  } else if (rows.size() > 2) {
    out += "\n ";
    // One column less than the wrap width leaves room for the "…": at width 20 rows wrap at 18 and
    // the second is cut to 17 plus the mark.
    out += terminalui::Truncate(rows[1], std::max(width - 3, 1), "");
    out += "…";
  }
  return out;
}

FooterLayout LayoutFooter(int width, const std::vector<Hint>& hints, std::string_view status,
                          bool stacked) {
  // Without hints the status gets its own rows even when stacked is false.
  if (hints.empty()) return {status.empty() ? std::string() : StatusRows(width, status), {}};
  detail::fittedHints first = detail::fitHints(hints, width - 1);
  if (!status.empty()) {
    // Two columns separate hints and status and one stays free at the right edge. At width 80 a
    // 20-column status leaves 57 for the hints; they are padded to 59 and the status ends at
    // column 79.
    const int room = width - terminalui::Width(status) - 3;
    detail::fittedHints beside = detail::fitHints(hints, room);
    // Unless stacked, the status may sit here only if the hints come out the same as without it.
    // An empty line means there was no room at all.
    if (!beside.line.empty() && (stacked || beside.line == first.line) &&
        terminalui::Width(beside.line) <= room) {
      std::string text = beside.line;
      text.append(static_cast<size_t>(room + 2 - terminalui::Width(beside.line)), ' ');
      text += status;
      return {std::move(text), detail::footerSpans(beside.hints)};
    }
  }
  std::vector<FooterSpan> spans = detail::footerSpans(first.hints);
  if (!stacked || status.empty()) return {std::move(first.line), std::move(spans)};
  // The spans carry columns only and belong to the last row, below the status.
  return {StatusRows(width, status) + "\n" + first.line, std::move(spans)};
}

std::string FooterLine(int width, const std::vector<Hint>& hints, std::string_view status,
                       bool stacked) {
  return LayoutFooter(width, hints, status, stacked).Text;
}

// Defined here because the header only forward-declares the element types of entries and layout,
// and copying or destroying those vectors needs the complete types.
ShortcutMenu::ShortcutMenu() = default;
ShortcutMenu::~ShortcutMenu() = default;
ShortcutMenu::ShortcutMenu(const ShortcutMenu&) = default;
ShortcutMenu::ShortcutMenu(ShortcutMenu&&) noexcept = default;
ShortcutMenu& ShortcutMenu::operator=(const ShortcutMenu&) = default;
ShortcutMenu& ShortcutMenu::operator=(ShortcutMenu&&) noexcept = default;

// Counts entries, not lines, since an entry with many keys wraps: visible lines of entries 2, 2, 3
// and 4 make a page of 3.
int ShortcutMenu::PageSize() const {
  if (shown <= 0) return 1;
  return layout[static_cast<size_t>(scroll + shown - 1)].action -
         layout[static_cast<size_t>(scroll)].action + 1;
}

std::string ShortcutMenu::PrimaryKey() const {
  if (chosen < 0 || chosen >= static_cast<int>(entries.size())) return {};
  return entries[static_cast<size_t>(chosen)].keys.front();
}

Hint ShortcutMenu::Selection() const {
  if (chosen < 0 || chosen >= static_cast<int>(entries.size())) return {};
  const detail::shortcutAction& a = entries[static_cast<size_t>(chosen)];
  return Hint{.Key = a.keys.front(), .Does = a.name};
}

// Both key and name must match, so a key that now does something else is not taken for the old
// entry.
int ShortcutMenu::IndexOf(const Hint& hint) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].keys.front() == hint.Key && entries[i].name == hint.Does) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string ShortcutMenu::actionHint() const { return chosen < 0 ? "↑↓ select" : "enter run"; }

namespace {

constexpr std::string_view kFooterSeparator = " · ";
constexpr std::string_view kCloseHint = "esc close";

// Render draws this text and Hit measures the same pieces, so the clickable columns follow any
// change of wording.
std::string menuFooter(const ShortcutMenu& menu) {
  std::string text = menu.actionHint();
  text += kFooterSeparator;
  text += kCloseHint;
  return text;
}

}  // namespace

std::string ShortcutMenu::Render(std::string_view base, int width, int height) const {
  std::string content = BoldStyle().Render("shortcuts");
  content += "\n";
  for (int i = scroll; i < scroll + shown; ++i) {
    const detail::shortcutLine& line = layout[static_cast<size_t>(i)];
    std::string text = terminalui::Truncate(line.text, textWidth);
    // An entry's continuation lines carry the same action, so the whole entry is highlighted.
    if (line.action == chosen) text = SelectedLine(text, textWidth);
    content += "\n" + text;
  }
  content += "\n\n";
  content += TextStyle().Render(terminalui::Truncate(menuFooter(*this), textWidth));
  // The extra 2 is the border. The box is shown + 6 rows high: two border rows, title, blank, the
  // lines, blank and footer; NewShortcutMenu uses the same sums for the origin.
  const std::string box =
      PopoverStyle().Width(textWidth + 2 * margin + 2).Padding(0, margin).Render(content);
  std::vector<std::string> lines;
  for (std::string_view l : terminalui::SplitLines(box)) lines.emplace_back(l);
  return Dialog(base, lines, width, height, RuleStyle());
}

MenuHit ShortcutMenu::Hit(int x, int y) const {
  int c = x - originX;
  if (c < 0 || c >= textWidth) return {};
  const int r = y - originY;
  // The last column of a cut line holds its "…", which does nothing.
  auto cutAtEdge = [&](std::string_view text) {
    return c == textWidth - 1 && terminalui::Width(text) > textWidth;
  };
  // A blank row follows the last menu line, which puts the footer at shown + 1.
  if (r == shown + 1) {
    if (cutAtEdge(menuFooter(*this))) return {};
    const int w = terminalui::Width(actionHint());
    const int closeStart = w + terminalui::Width(kFooterSeparator);
    if (c >= closeStart && c < closeStart + terminalui::Width(kCloseHint)) {
      return {.Close = true};
    }
    if (c >= w) return {};
    // Clicking "enter run" runs the selected entry; with no selection the key is empty and nothing
    // is hit.
    return {.Key = PrimaryKey()};
  }
  if (r < 0 || r >= shown) return {};
  const detail::shortcutLine& line = layout[static_cast<size_t>(scroll + r)];
  if (cutAtEdge(line.text)) return {};
  const detail::shortcutAction& entry = entries[static_cast<size_t>(line.action)];
  c -= line.aliasColumn;
  int start = 0;
  for (int j = line.firstKey; j < line.endKey; ++j) {
    const std::string& key = entry.keys[static_cast<size_t>(j)];
    auto label = keyLabels.find(key);
    const int w = label == keyLabels.end() ? 0 : terminalui::Width(label->second);
    if (c >= start && c < start + w) return {.Key = key, .Column = c - start};
    // The 2 is the gap NewShortcutMenu leaves between labels. Both must stay equal or clicks land
    // on the wrong key.
    start += w + 2;
  }
  // The name, the gaps and the space after the labels all stand for the entry's first key.
  return {.Key = entry.keys.front()};
}

// Groups aliases under their main key, wraps each entry into lines, then fits the scroll around
// the selection. Selections past the end move to the last entry; negative ones, or an empty menu,
// give -1.
ShortcutMenu NewShortcutMenu(const std::vector<Hint>& hints, int selection, int scroll, int width,
                             int height) {
  ShortcutMenu m;
  m.margin = MenuSpacing(width);
  m.textWidth = std::min(width - 2 * m.margin - 2, 56);
  if (m.textWidth < 2) m.textWidth = 1;

  std::map<std::string, std::vector<std::string>> aliases;
  std::set<std::string> mainKeys;
  for (const Hint& h : hints) {
    m.keyLabels[h.Key] = h.KeyLabel();
    if (h.AliasFor.empty()) {
      mainKeys.insert(h.Key);
      continue;
    }
    std::vector<std::string>& list = aliases[h.AliasFor];
    if (std::find(list.begin(), list.end(), h.Key) == list.end()) list.push_back(h.Key);
  }
  std::set<std::string> entryKeys;
  int widest = 0;
  for (const Hint& h : hints) {
    // Plain notes have no key to run and get no entry. Of several hints with the same key the
    // first makes the entry.
    if (h.Key.empty() || entryKeys.contains(h.Key)) continue;
    // An alias is left out only when its main key is listed; otherwise it becomes an entry of its
    // own, so its key stays reachable.
    if (!h.AliasFor.empty() && mainKeys.contains(h.AliasFor)) continue;
    entryKeys.insert(h.Key);
    detail::shortcutAction entry{h.Does, {h.Key}};
    if (auto a = aliases.find(h.Key); a != aliases.end()) {
      entry.keys.insert(entry.keys.end(), a->second.begin(), a->second.end());
    }
    widest = std::max(widest, terminalui::Width(entry.name));
    m.entries.push_back(std::move(entry));
  }

  const int count = static_cast<int>(m.entries.size());
  m.chosen = std::min(selection, count - 1);
  if (m.chosen < 0) m.chosen = -1;

  // Names get at most about half the text area, 26 of 56 columns, and no more than the widest name
  // needs.
  int nameWidth = m.textWidth / 2 < 4 ? 1 : m.textWidth / 2 - 2;
  nameWidth = std::min(nameWidth, widest);
  const terminalui::Style keyStyle = AccentStyle().Bold(true);
  for (int i = 0; i < count; ++i) {
    const detail::shortcutAction& entry = m.entries[static_cast<size_t>(i)];
    const std::string name = terminalui::Truncate(entry.name, nameWidth);
    detail::shortcutLine line{.text = FaintStyle().Render(name), .action = i};
    line.aliasColumn = nameWidth + m.margin + 1;
    line.text.append(static_cast<size_t>(line.aliasColumn - terminalui::Width(name)), ' ');
    int lineWidth = line.aliasColumn;
    const int keys = static_cast<int>(entry.keys.size());
    for (int j = 0; j < keys; ++j) {
      const std::string& label = m.keyLabels[entry.keys[static_cast<size_t>(j)]];
      const int gap = j == line.firstKey ? 0 : 2;
      const int w = terminalui::Width(label);
      // A label that does not fit starts a continuation line at column 0. If even the first label
      // is too wide, the name stands alone on its line.
      if (lineWidth + gap + w > m.textWidth) {
        line.endKey = j;
        m.layout.push_back(std::move(line));
        line = detail::shortcutLine{.action = i, .firstKey = j};
        lineWidth = 0;
      } else if (gap > 0) {
        line.text.append(static_cast<size_t>(gap), ' ');
        lineWidth += gap;
      }
      line.text += keyStyle.Render(label);
      lineWidth += w;
    }
    line.endKey = keys;
    m.layout.push_back(std::move(line));
  }

  const int lines = static_cast<int>(m.layout.size());
  // The 6 rows are the box's border, title, blanks and footer: a height of 24 leaves 18 lines.
  m.shown = std::min(std::max(height - 6, 1), lines);
  int first = 0, end = 0;
  if (m.chosen >= 0) {
    first = -1;
    for (int i = 0; i < lines; ++i) {
      if (m.layout[static_cast<size_t>(i)].action != m.chosen) continue;
      if (first < 0) first = i;
      end = i + 1;
    }
  }
  m.scroll = std::min(std::max(scroll, end - m.shown), first);
  m.scroll = std::max(std::min(m.scroll, lines - m.shown), 0);

  // The left edge of the centred box, then border and padding. Below, the 3 rows are border, title
  // and blank.
  m.originX = std::max((width - (m.textWidth + 2 * m.margin + 2)) / 2, 0) + m.margin + 1;
  m.originY = (height - std::min(m.shown + 6, height)) / 2 + 3;
  return m;
}

}  // namespace veltra::chrome
