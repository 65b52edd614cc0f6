/*
 * Turns text and line lists into rows of a set width for panes, scrolling lists and framed
 * dialogs, and maps a click on a dialog's footer back to its key. The scrolling calls narrow down
 * step by step: scrollWindow wraps a vector as a callback, drawWindow picks the first line from
 * the cursor, and drawFrom draws. fitCDFrame shortens its content before cdFrame adds the borders.
 * No state is kept between calls, so a click is resolved by measuring the rendered dialog and
 * hints again.
 */
#include "tui/chrome/frames.hpp"

#include <algorithm>
#include <utility>

#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

using terminalui::Width;

namespace {

// A negative count gives an empty string; cast unclamped, it would become a huge size.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Plain text without the spaces and frame edges ("│") around it.
std::string_view trimEdges(std::string_view s) {
  while (true) {
    if (s.starts_with(" ")) {
      s.remove_prefix(1);
    } else if (s.starts_with("│")) {
      // "│" takes three bytes in UTF-8, so the whole character goes at once.
      s.remove_prefix(3);
    } else if (s.ends_with(" ")) {
      s.remove_suffix(1);
    } else if (s.ends_with("│")) {
      s.remove_suffix(3);
    } else {
      return s;
    }
  }
}

bool onlyEdges(std::string_view s) { return trimEdges(s).empty(); }

}  // namespace

std::vector<std::string> svWrap(std::string_view text, int width, int maxLines) {
  maxLines = std::max(maxLines, 1);
  const std::string wrapped = terminalui::WordWrap(text, width);
  std::vector<std::string> lines;
  for (std::string_view line : terminalui::SplitLines(wrapped)) lines.emplace_back(line);
  if (static_cast<int>(lines.size()) > maxLines) {
    lines.resize(static_cast<size_t>(maxLines));
    std::string& last = lines.back();
    while (!last.empty() && last.back() == ' ') last.pop_back();
    // The mark is added first and the line cut afterwards, so the "…" survives either way: at
    // width 10, a last line "abcdefghi" becomes "abcdefghi…".
    last = terminalui::Truncate(last + " …", width, "…");
  }
  return lines;
}

std::string markedCell(std::string_view text, std::span<const std::size_t> hits, int width,
                       const terminalui::Style& style) {
  if (width <= 0) return {};
  const std::string cut = terminalui::Truncate(text, width, "…");
  // Nothing at or past the cut is marked, the "…" included.
  const size_t limit = cut == text ? cut.size() : cut.size() - std::min<size_t>(cut.size(), 3);
  const terminalui::Style highlight = AccentStyle().Inherit(style);
  auto marked = [&](size_t offset) {
    return offset < limit && std::find(hits.begin(), hits.end(), offset) != hits.end();
  };
  std::string out;
  std::string run;
  bool runMarked = false;
  // Renders neighbouring characters with the same marking as one piece, in the style that
  // runMarked held while they were collected.
  auto flush = [&] {
    if (run.empty()) return;
    out += (runMarked ? highlight : style).Render(run);
    run.clear();
  };
  std::string_view rest = cut;
  size_t offset = 0;
  while (!rest.empty()) {
    // At least one byte is taken each time, so the loop ends whatever DecodeRune reports. A hit
    // counts only at the first byte of a character.
    const size_t n = std::max<size_t>(DecodeRune(rest).width, 1);
    const bool m = marked(offset);
    // The flush has to come before runMarked changes, or the finished run would get the next run's
    // style.
    if (m != runMarked) flush();
    runMarked = m;
    run += rest.substr(0, n);
    rest.remove_prefix(n);
    offset += n;
  }
  flush();
  return out + spaces(width - Width(cut));
}

// Text rows come out innerWidth + 2 columns wide and filler rows width columns, so the caller
// keeps width equal to innerWidth + 2. Lines past height are dropped.
std::vector<std::string> paneBox(const std::vector<std::string>& lines, int innerWidth, int width,
                                 int height) {
  std::vector<std::string> out;
  for (int i = 0; i < height; ++i) {
    if (i < static_cast<int>(lines.size())) {
      out.push_back(" " + Fit(lines[static_cast<size_t>(i)], innerWidth) + " ");
    } else {
      out.push_back(spaces(width));
    }
  }
  return out;
}

std::vector<std::string> scrollWindow(const std::vector<std::string>& lines, int cursor, int width,
                                      int height) {
  return drawWindow(
      static_cast<int>(lines.size()), [&](int i) { return lines[static_cast<size_t>(i)]; }, cursor,
      width, height);
}

std::vector<std::string> drawWindow(int total, const LineAt& line, int cursor, int width,
                                    int height) {
  int first = 0;
  // Puts the cursor mid-window, but never scrolls past the end. With 100 lines and height 12,
  // cursor 50 starts at 44 and cursor 98 at 88, not 92.
  if (total > height) first = std::min(std::max(cursor - height / 2, 0), total - height);
  return drawFrom(total, line, first, width, height);
}

std::vector<std::string> drawFrom(int total, const LineAt& line, int first, int width, int height) {
  first = std::max(first, 0);
  const bool markers = total > height && height > 2;
  std::vector<std::string> out;
  for (int i = 0; i < height; ++i) {
    const bool above = i == 0 && first > 0;
    const bool below = i == height - 1 && first + i < total - 1;
    if (markers && (above || below)) {
      out.push_back(Fit(FaintStyle().Render("   ···"), width));
    } else if (first + i < total) {
      out.push_back(Fit(line(first + i), width));
    } else {
      out.push_back(spaces(width));
    }
  }
  return out;
}

std::vector<std::string> cdFrame(std::string_view title, const std::vector<std::string>& lines,
                                 int width) {
  // Two borders and two spaces on either side take the 6 columns, so inner cannot go negative.
  width = std::max(width, 6);
  const int inner = width - 6;
  std::vector<std::string> out;
  out.reserve(lines.size() + 2);
  // The title is not cut, so it has to fit in width - 5 columns. At width 60, "/cd" leaves 60 - 6
  // - 2 = 52 dashes.
  out.push_back(
      RuleStyle().Render("╭─ ") + BoldStyle().Render(title) +
      RuleStyle().Render(" " + repeat("─", std::max(width - (Width(title) + 3) - 2, 0)) + "╮"));
  const std::string edge = RuleStyle().Render("│");
  for (const std::string& line : lines) {
    const std::string cut = terminalui::Truncate(line, inner, "…");
    out.push_back(edge + "  " + cut + spaces(inner - Width(cut)) + "  " + edge);
  }
  out.push_back(RuleStyle().Render("╰" + repeat("─", width - 2) + "╯"));
  return out;
}

std::vector<std::string> fitCDFrame(const std::vector<std::string>& head,
                                    const std::vector<std::string>& body, int width, int height) {
  auto joined = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
  };
  if (height >= static_cast<int>(head.size() + body.size()) + 2) {
    return cdFrame("/cd", joined(head, body), width);
  }
  auto filled = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& l : lines) {
      if (!TrimSpace(l).empty()) kept.push_back(l);
    }
    return kept;
  };
  const std::vector<std::string> top = filled(head);
  std::vector<std::string> rest = filled(body);
  // Rows left for the body after the head and the two borders. With fewer than 2, the body stays
  // whole and the frame outgrows the height.
  const int room = height - static_cast<int>(top.size()) - 2;
  const int n = static_cast<int>(rest.size());
  if (room < n && room >= 2) {
    int selected = -1;
    // The last line is left out of the search because it is kept separately below.
    for (int i = 0; i + 1 < n; ++i) {
      const std::string plain = terminalui::Strip(rest[static_cast<size_t>(i)]);
      if (TrimSpace(plain).starts_with("›")) {
        selected = i;
        break;
      }
    }
    int first = 0;
    if (selected >= 0) first = std::min(std::max(selected - (room - 1) / 2, 0), n - room);
    std::vector<std::string> window(rest.begin() + first, rest.begin() + first + room - 1);
    window.push_back(rest.back());
    rest = std::move(window);
  }
  return cdFrame("/cd", joined(top, rest), width);
}

DialogHit dialogShortcut(const std::vector<std::string>& dialog, const std::vector<Hint>& hints,
                         int screenWidth, int screenHeight, int x, int y) {
  const int n = static_cast<int>(dialog.size());
  if (n < 3 || hints.empty()) return {};
  int footer = -1;
  // Starts above the bottom border and skips rows that hold only edges and spaces, so padding
  // below the footer does not matter.
  for (int i = n - 2; i >= 1; --i) {
    if (!onlyEdges(terminalui::Strip(dialog[static_cast<size_t>(i)]))) {
      footer = i;
      break;
    }
  }
  if (footer < 0 || footer >= screenHeight) return {};
  if (y != footer + std::max((screenHeight - n) / 2, 0)) return {};

  const std::string text = terminalui::Strip(dialog[static_cast<size_t>(footer)]);
  const std::string row = terminalui::Strip(KeyHints(hints));
  if (row.empty()) return {};
  const size_t at = text.rfind(row);
  if (at == std::string::npos || !onlyEdges(std::string_view(text).substr(at + row.size()))) {
    return {};
  }
  const int left = std::max((screenWidth - Width(dialog.front())) / 2, 0);
  // The text before the hints is measured in columns, not bytes, since a "│" is three bytes but
  // one column.
  const int column = x - Width(std::string_view(text).substr(0, at)) - left;
  int start = 0;
  for (const Hint& hint : hints) {
    const int w = Width(KeyHints({hint}));
    if (column >= start && column < start + w) return {hint.Key, column - start};
    start += w + 3;
  }
  return {};
}

}  // namespace veltra::chrome
