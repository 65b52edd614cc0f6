/*
 * Keeps one process-wide set of styles and builds from it the titles, rules, chips and rows that
 * screens draw. The set starts with the terminal's palette colours; applyThemeInk overwrites parts
 * of it with an ink's colours, and the accessors hand out references to the live entries.
 * Gradients read their two ends from ActiveInk, and the rendered text is kept in a cache that is
 * emptied when the ink changes. The remaining helpers fit text to a width in cells, edit escape
 * sequences or shorten paths.
 */
#include "tui/chrome/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/detail/ink.hpp"
#include "tui/chrome/detail/theme.hpp"

namespace veltra::chrome {

using terminalui::AnsiColor;
using terminalui::Style;

namespace {

struct themeStyles {
  Style text, faint, rule, bold, cyan, brand, busy, failure, warning, success, accent, selected,
      inverse;
};

// Uses palette indexes and attributes instead of fixed RGB values, so the terminal's own scheme
// decides the actual colours.
themeStyles defaultStyles() {
  themeStyles s;
  s.text = Style().Foreground(AnsiColor(7));
  s.faint = Style().Foreground(AnsiColor(8));
  s.rule = Style().Foreground(AnsiColor(8));
  s.bold = Style().Bold(true);
  s.cyan = Style().Foreground(AnsiColor(6));
  s.brand = Style().Foreground(AnsiColor(5));
  s.busy = Style().Foreground(AnsiColor(5)).Faint(true);
  s.failure = Style().Foreground(AnsiColor(1));
  s.warning = Style().Foreground(AnsiColor(3));
  s.success = Style().Foreground(AnsiColor(2));
  s.accent = Style().Foreground(AnsiColor(6));
  s.selected = Style().Reverse(true);
  s.inverse = Style().Reverse(true);
  return s;
}

// Set at start-up, replaced at most once by UseInk before the event loop
// starts, read without a lock afterwards.
themeStyles& styles() {
  static themeStyles s = defaultStyles();
  return s;
}

// A style with only the colour as foreground; a colour that does not parse
// leaves the terminal's default.
Style foreground(std::string_view hex) {
  if (auto rgb = ParseHex(hex)) {
    // Hex() writes the parsed colour back in one form, so HexColor does not depend on how the
    // caller spelled it.
    if (auto c = terminalui::HexColor(rgb->Hex())) return Style().Foreground(*c);
  }
  return Style();
}

cellvane::ColorValue colourOf(const RGB& rgb) {
  return *terminalui::HexColor(rgb.Hex());  // Hex() always gives "#rrggbb"
}

// n counts pieces, not bytes: ten times "─", which takes three bytes in UTF-8, reserves 30. The
// early return also keeps a negative n out of the cast to size_t.
std::string themeRepeat(std::string_view piece, int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Every occurrence of the two full resets replaced by what replace makes of
// it, in one pass so that a replacement is never scanned again.
template <typename F>
std::string replaceResets(std::string_view text, F replace) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::string_view reset;
    // substr shortens itself near the end of the text, so a cut-off sequence simply fails to
    // compare and is copied byte by byte.
    if (text.substr(i, 4) == "\x1b[0m") {
      reset = text.substr(i, 4);
    } else if (text.substr(i, 3) == "\x1b[m") {
      reset = text.substr(i, 3);
    }
    if (reset.empty()) {
      out += text[i++];
      continue;
    }
    replace(out, reset);
    i += reset.size();
  }
  return out;
}

// Splits the text into views of one code point each. They point into the caller's text and are
// valid only as long as it is.
std::vector<std::string_view> codePoints(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t n = DecodeRune(text).width;
    // At least one byte is consumed per round, otherwise a width of 0 would loop forever.
    if (n == 0) n = 1;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

// mu guards both other members; ramp and rampCacheSize take it before touching them.
struct rampCache {
  std::mutex mu;
  std::optional<Ink> ink;  // the active ink the entries were rendered under
  std::map<detail::rampKey, std::string> entries;
};

rampCache& cache() {
  static rampCache c;
  return c;
}

constexpr std::pair<std::string_view, std::string_view> kLanguageColours[] = {
    {"Go", "#6fd1c4"},       {"Nix", "#b9a6f5"},    {"TypeScript", "#80aaf9"},
    {"Gleam", "#f28fb8"},    {"Erlang", "#ef7a85"}, {"Python", "#f0c674"},
    {"Markdown", "#b6e37a"}, {"Rust", "#f5a97f"},   {"JavaScript", "#e9e48a"},
    {"Shell", "#8fdc9a"},    {"C", "#a3b4c8"},      {"Elixir", "#d4a0d8"},
    {"Java", "#dcb68a"},
};

// A colour made readable on the terminal background when that is known.
Style legibleForeground(const RGB& colour) {
  if (auto bg = ParseHex(ActiveInk().bg)) {
    return Style().Foreground(colourOf(detail::legible(colour, *bg, 60)));
  }
  return Style().Foreground(colourOf(colour));
}

}  // namespace

// The accessors return references into the shared set: a held reference shows the colours
// applyThemeInk sets later, while a copied Style keeps the old ones.
const Style& TextStyle() { return styles().text; }
const Style& FaintStyle() { return styles().faint; }
const Style& RuleStyle() { return styles().rule; }
const Style& BoldStyle() { return styles().bold; }
const Style& CyanStyle() { return styles().cyan; }
const Style& BrandStyle() { return styles().brand; }
const Style& BusyStyle() { return styles().busy; }
const Style& FailureStyle() { return styles().failure; }
const Style& WarningStyle() { return styles().warning; }
const Style& SuccessStyle() { return styles().success; }
const Style& AccentStyle() { return styles().accent; }
const Style& SelectedStyle() { return styles().selected; }
const Style& InverseStyle() { return styles().inverse; }

namespace detail {

// Success, warning, failure, accent and busy keep their present style where the ink names no
// colour; text, faint, rule and selected are replaced in any case. Bold, cyan, brand and inverse
// are not touched. What is kept is the present value, not the default, so a second ink shows
// leftovers of the first unless resetThemeStyles runs in between.
void applyThemeInk(const Ink& ink) {
  themeStyles& s = styles();
  if (!ink.success.empty()) s.success = foreground(ink.success);
  if (!ink.warning.empty()) s.warning = foreground(ink.warning);
  if (!ink.failure.empty()) s.failure = foreground(ink.failure);
  if (!ink.BrandFrom.empty()) s.accent = foreground(ink.BrandFrom);
  s.text = foreground(ink.Code);
  s.faint = foreground(!ink.hint.empty() ? ink.hint : ink.Secondary);
  s.rule = foreground(ink.Decor);
  if (!ink.busy.empty()) s.busy = foreground(ink.busy);
  // Starts from an empty style, so the default's reverse video is not combined with the surface
  // background.
  s.selected = Style();
  if (auto rgb = ParseHex(ink.surface)) s.selected = Style().Background(colourOf(*rgb));
}

void resetThemeStyles() { styles() = defaultStyles(); }

// Gives the brand colour at x, from 0 for BrandFrom to 1 for BrandTo, or nothing unless both ends
// parse. Callers use the empty result as the sign to fall back to BrandStyle.
std::optional<std::string> gradient(double x) {
  const Ink& ink = ActiveInk();
  const auto from = ParseHex(ink.BrandFrom);
  const auto to = ParseHex(ink.BrandTo);
  if (!from || !to) return std::nullopt;
  // Written as a negation because NaN fails every comparison, so x < 0 would let it through.
  if (!(x >= 0)) x = 0;  // NaN too
  if (x > 1) x = 1;
  return from->Mix(*to, x).Hex();
}

std::string fadeRule(int n) {
  std::string out;
  if (n <= 0) return out;
  const Ink& ink = ActiveInk();
  const auto to = ParseHex(ink.BrandTo);
  const auto decor = ParseHex(ink.Decor);
  int i = 0;
  if (to && decor) {
    for (; i < n; ++i) {
      // The first 35 percent of the rule fades from BrandTo to Decor. With n = 10, cells 0 to 3
      // are coloured one by one, the last mixed at 0.3 / 0.35, about 0.86; cell 4 has t = 0.4 and
      // ends the loop.
      const double t = static_cast<double>(i) / n;
      if (t >= 0.35) break;
      out += Style().Foreground(colourOf(to->Mix(*decor, t / 0.35))).Render("─");
    }
  }
  // Draws what the fade left over, six cells in that example. Without both colours i is still 0,
  // so the whole rule is plain.
  out += RuleStyle().Render(themeRepeat("─", n - i));
  return out;
}

// Returns the cached text for key, calling make only on a miss. The result of make may depend only
// on the key and the active ink, as nothing else empties the cache. make runs with the mutex held,
// so it must not call ramp or rampCacheSize, which would lock the same mutex again. The result is
// a copy, so a later clear cannot invalidate it.
std::string ramp(const rampKey& key, const std::function<std::string()>& make) {
  rampCache& c = cache();
  std::lock_guard lock(c.mu);
  // The size is tested before inserting, so the map can reach kRampCacheLimit + 1 entries; the
  // next call then starts afresh.
  if (!c.ink || *c.ink != ActiveInk() || c.entries.size() > kRampCacheLimit) {
    c.entries.clear();
    c.ink = ActiveInk();
  }
  auto it = c.entries.find(key);
  if (it == c.entries.end()) it = c.entries.emplace(key, make()).first;
  return it->second;
}

std::size_t rampCacheSize() {
  rampCache& c = cache();
  std::lock_guard lock(c.mu);
  return c.entries.size();
}

// The match is exact and case-sensitive: "Go" is found, "go" gives an empty view, and
// LanguageStyle then turns to its fallback.
std::string_view languageColour(std::string_view language) {
  for (const auto& [name, colour] : kLanguageColours) {
    if (name == language) return colour;
  }
  return {};
}

uint32_t fnv1a32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

}  // namespace detail

std::string GradientText(std::string_view text, bool bold) {
  // The position does not matter here; the call only finds out whether the ink has a usable
  // gradient.
  if (!detail::gradient(0)) return BrandStyle().Bold(bold).Render(text);
  // The 0 keeps these keys apart from those of TitleRule, which have an empty text and a length of
  // at least 1.
  return detail::ramp({std::string(text), bold, 0}, [&] {
    const std::vector<std::string_view> chars = codePoints(text);
    // Five code points give last = 4 and positions 0, 0.25, 0.5, 0.75 and 1. The minimum of 2
    // makes last 1 for a single code point, which avoids dividing by zero.
    const double last = static_cast<double>(std::max<size_t>(chars.size(), 2) - 1);
    std::string out;
    for (size_t i = 0; i < chars.size(); ++i) {
      const auto hex = detail::gradient(static_cast<double>(i) / last);
      Style s = Style().Bold(bold);
      if (hex) s = s.Foreground(*terminalui::HexColor(*hex));
      out += s.Render(chars[i]);
    }
    return out;
  });
}

std::string Brand(std::string_view text) { return GradientText("✦ " + std::string(text), true); }

Style BrandInk(double position) {
  if (auto hex = detail::gradient(position)) return Style().Foreground(*terminalui::HexColor(*hex));
  return BrandStyle();
}

std::string TitleRule(int width, std::string_view title, std::string_view suffix) {
  const std::string tail = suffix.empty() ? std::string() : " " + std::string(suffix);
  // The 1 is the space after the title. At width 40 with a title of 10 cells and a suffix of 5,
  // the tail is 6 and n = 40 - 17 = 23.
  const int n = width - (terminalui::Width(title) + terminalui::Width(tail) + 1);
  // With no room for a rule the suffix is dropped as well, and the title is returned uncut.
  if (n <= 0) return std::string(title);
  return std::string(title) + " " +
         detail::ramp({"", false, n}, [n] { return detail::fadeRule(n); }) + tail;
}

std::string Located(std::string_view name, std::string_view host) {
  std::string out = GradientText("✦ " + std::string(name), true);
  if (!host.empty()) out += FaintStyle().Render(" on ") + TextStyle().Render(host);
  return out;
}

std::string SectionRule(std::string_view name, int count, int width) {
  const std::string label = " " + std::string(name) + " ";
  const std::string number = std::to_string(count) + " ";
  // The 2 stands for the leading " ─". At width 30, "Files" with count 3 has a label of 7 and a
  // number of 2 cells, so fill is 19. A negative fill draws no dashes, and the line is then wider
  // than width.
  const int fill = width - terminalui::Width(label + number) - 2;
  return RuleStyle().Render(" ─") + TextStyle().Bold(true).Render(label) +
         RuleStyle().Render(number + themeRepeat("─", fill));
}

std::string GroupHeading(std::string_view name, int width) {
  return BoldStyle().Render(terminalui::Truncate(" " + std::string(name), width, "…"));
}

std::string Chip(std::string_view label, bool highlighted) {
  const Ink& ink = ActiveInk();
  Style s = highlighted ? AccentStyle().Bold(true) : FaintStyle();
  const std::string& background = highlighted ? ink.surface : ink.codeBg;
  if (!background.empty()) {
    if (auto rgb = ParseHex(background)) s = s.Background(colourOf(*rgb));
    return s.Render(" " + std::string(label) + " ");
  }
  // Brackets mark the edges when there is no background to show them. Both forms add two cells to
  // the label, so the layout does not depend on the ink.
  return s.Render("[" + std::string(label) + "]");
}

Style PopoverStyle() {
  Style s = Style().BorderShape(terminalui::RoundedBorder());
  if (auto fg = RuleStyle().GetForeground()) s = s.BorderForeground(*fg);
  return s;
}

std::string PromptLead() { return AccentStyle().Render("› "); }
std::string SelectBar() { return BrandStyle().Render("▌"); }

std::string SelectedLine(std::string_view row, int width) {
  // Rendering a single NUL and keeping what precedes it yields the opening escape sequence of the
  // style. The length is given explicitly because a view of the bare literal would be empty.
  const std::string nul = SelectedStyle().Render(std::string_view("\0", 1));
  const std::string open = nul.substr(0, nul.find('\0'));
  std::string padded(row);
  padded += std::string(static_cast<size_t>(std::max(width - terminalui::Width(row), 0)), ' ');
  // A styled piece inside the row ends with a reset that would also end the highlight, so the
  // opening sequence is repeated after each one.
  const std::string body = replaceResets(padded, [&](std::string& out, std::string_view reset) {
    out += reset;
    out += open;
  });
  return open + body + "\x1b[0m";
}

Style LanguageStyle(std::string_view language, std::string_view fallback) {
  std::string_view colour = detail::languageColour(language);
  if (colour.empty()) colour = fallback;
  if (auto rgb = ParseHex(colour)) return legibleForeground(*rgb);
  return TextStyle();
}

Style HostStyle(std::string_view host) {
  // graphHues must hold at least six entries that ParseHex accepts, since the result is
  // dereferenced unchecked. The hash depends only on the bytes of the name, so a host keeps its
  // hue from run to run.
  const std::string_view hue = detail::graphHues[detail::fnv1a32(host) % 6];
  return legibleForeground(*ParseHex(hue));
}

// Returns only the opening sequence, 48;2 for a background or 38;2 for a foreground; the caller
// has to end it. The fallback is a complete sequence and is returned as it stands when colour does
// not parse.
std::string sgrLayer(std::string_view colour, std::string_view fallback, bool background) {
  const auto rgb = ParseHex(colour);
  if (!rgb) return std::string(fallback);
  auto channel = [](double v) {
    // Channels run from 0 to 1 and are rounded to 0 to 255, so 0.5 becomes 128. Clamping keeps
    // values outside that range from producing invalid numbers.
    return std::to_string(static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
  };
  return std::string("\x1b[") + (background ? "48;2;" : "38;2;") + channel(rgb->r) + ";" +
         channel(rgb->g) + ";" + channel(rgb->b) + "m";
}

std::string DecorInk() { return sgrLayer(ActiveInk().Decor, "\x1b[90m", false); }
std::string DiffPanel() { return sgrLayer(ActiveInk().surface, "\x1b[48;2;37;40;50m", true); }
std::string DiffAdded() { return sgrLayer(ActiveInk().added, "\x1b[48;2;24;53;39m", true); }
std::string DiffRemoved() { return sgrLayer(ActiveInk().removed, "\x1b[48;2;59;35;40m", true); }

std::string KeepBackground(std::string_view text) {
  // In place of a full reset, 39 restores the default foreground, 22 ends bold and faint, and 23
  // ends italic. None of them touches the background, so a layer such as DiffAdded continues
  // behind styled pieces.
  return replaceResets(text, [](std::string& out, std::string_view) { out += "\x1b[39;22;23m"; });
}

int MenuSpacing(int width) { return width < 64 ? 1 : 2; }

std::string Cell(std::string_view text, int width, bool right) {
  if (width <= 0) return {};
  std::string cut = terminalui::Truncate(text, width, "…");
  // Measured after the cut, because the truncated text can be narrower than width.
  const std::string pad(static_cast<size_t>(std::max(width - terminalui::Width(cut), 0)), ' ');
  return right ? pad + cut : cut + pad;
}

std::string Fit(std::string_view text, int width) { return Cell(text, width, false); }

std::string FirstLine(std::string_view text) {
  while (true) {
    const size_t end = text.find('\n');
    // When no line feed is left, end is npos and substr takes the rest. "\n  \n hi \nx" gives
    // "hi".
    const std::string_view line = TrimSpace(text.substr(0, end));
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
}

std::string UnderHome(std::string_view path, std::string_view home) {
  if (home.empty() || !path.starts_with(home)) return std::string(path);
  const std::string_view rest = path.substr(home.size());
  // The match must end at a path separator: with home "/u/a", the path "/u/ab" stays as it is,
  // "/u/a/b" becomes "~/b" and "/u/a" becomes "~".
  if (!rest.empty() && rest.front() != '/') return std::string(path);
  return "~" + std::string(rest);
}

std::string HomePath(std::string_view path) {
  const char* home = std::getenv("HOME");
  // getenv returns null for an unset variable, from which a string_view must not be built; the
  // empty home leaves the path unchanged.
  return UnderHome(path, home ? std::string_view(home) : std::string_view());
}

std::string ScpRelative(std::string_view host, std::string_view path) {
  // scp resolves a relative remote path from the login directory, so "~/src" on host "box" can be
  // written "box:src".
  if (path.starts_with("~/")) path.remove_prefix(2);
  return std::string(host) + ":" + std::string(path);
}

// Lists ever shorter forms of a path, the full one first, so a caller can take the first that
// fits. "~/a/b/c" gives itself, "~/…/b/c" and "~/…/c".
std::vector<std::string> PathFolds(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    // With no slash left, slash - start is still larger than the rest, so substr takes all of it.
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> folds{std::string(path)};
  const int k = static_cast<int>(parts.size());
  // m is the number of trailing parts kept. It starts at k - 2 so that each fold hides at least
  // one part; a path of one or two parts has no folds besides itself.
  for (int m = k - 2; m >= 1; --m) {
    std::string form = std::string(parts[0]) + "/…";
    for (int j = k - m; j < k; ++j) form += "/" + std::string(parts[static_cast<size_t>(j)]);
    folds.push_back(std::move(form));
  }
  return folds;
}

// Replaces the widget's own focused, blurred and cursor styles with empty ones.
terminalui::TextInput NewTextInput() {
  terminalui::TextInput input;
  input.Styles.Focused = terminalui::TextInputStateStyle{};
  input.Styles.Blurred = input.Styles.Focused;
  input.Styles.Cursor = terminalui::CursorStyle{};
  return input;
}

terminalui::TextInput NewField() {
  terminalui::TextInput input = NewTextInput();
  input.Prompt.clear();
  return input;
}

}  // namespace veltra::chrome
