// Tool traces (what a call read, listed, loaded and edited) and the
// truecolour diff of an edit.
#include <re2/re2.h>

#include <fmt/format.h>

#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {
namespace {

// Tabs, other controls below 32 and DEL as spaces.
std::string spaced(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned cast keeps UTF-8 bytes of 128 and above from counting as below 32 where char is
    // signed, so multi-byte characters stay whole. Each replacement is one byte for one byte.
    if (u < 32 || u == 127) c = ' ';
  }
  return out;
}

// One logical row of a diff before wrapping. The gutter is printed on the first wrapped piece and
// replaced by blanks of the same width on the rest; syntax marks rows whose content goes through
// the highlighter, while the others are drawn faint.
struct diffRow {
  std::string gutter;
  std::string content;
  std::string bg;
  bool syntax = false;
};

}  // namespace

namer TranscriptRenderer::makeNamer() const { return folderNamer(Workspace); }

std::string TranscriptRenderer::named(std::string_view target) const {
  return makeNamer().apply(prepareTarget(target));
}

// A middle cut keeps both ends of a name: width 30 gives 10 cells of head, the ellipsis and up to
// 19 cells of tail. Below 12 cells, or when middle is false, the name is cut at its end instead.
std::string TranscriptRenderer::shortTarget(std::string_view target, bool middle, int width) const {
  const std::string name = named(target);
  const int w = detail::visibleWidth(name);
  if (middle && w > width && width >= 12) {
    const int head = width / 3;
    const int tailCells = width - head - 1;
    // The last cells: cut from the left by dropping clusters until it fits.
    const auto tokens = detail::tokenize(name);
    std::string tail;
    int have = 0;
    size_t i = tokens.size();
    while (i > 0 && have + tokens[i - 1].width <= tailCells) {
      --i;
      have += tokens[i].width;
    }
    for (size_t k = i; k < tokens.size(); ++k) tail += tokens[k].text;
    return detail::cut(name, head, "") + "…" + tail;
  }
  return detail::cut(name, std::max(width, 1), "…");
}

std::string TranscriptRenderer::traceLine(std::string_view verb, bool middle,
                                          std::string_view target, int width) const {
  const int room = width - detail::visibleWidth(verb) - 1;
  return fit(std::string(verb) + " " + shortTarget(target, middle, room), "", width);
}

std::string TranscriptRenderer::RenderToolTrace(const daemon::ToolTrace* trace, int width,
                                                const DisplayFlags& flags) const {
  if (trace == nullptr) return {};
  const auto& hint = chrome::FaintStyle();
  auto changed = [&](std::string_view path) {
    for (const auto& c : trace->Changes) {
      if (c.Path == path) return true;
    }
    return false;
  };
  // Looks for a read anywhere among the activities, without comparing its position with the edit.
  auto readFirst = [&](std::string_view path) {
    for (const auto& a : trace->Activities) {
      if (a.Kind == "read" && a.Target == path) return true;
    }
    return false;
  };
  std::vector<std::string> rows;
  for (const auto& a : trace->Activities) {
    // The change row further down reports this read as "read + edited", so a row here would show
    // the path twice.
    if (a.Kind == "read" && changed(a.Target)) continue;
    if (a.Kind == "skill") {
      rows.push_back(hint.Render(skillRow(a.Target, width)));
    } else if (a.Kind == "artifact") {
      rows.push_back(hint.Render(artifactRow(width, a)));
    } else {
      rows.push_back(hint.Render(
          traceLine(oneLine(a.Kind), a.Kind == "read" || a.Kind == "list", a.Target, width)));
      if (a.Kind == "display" && !a.Detail.empty()) {
        for (auto& r : renderDisplayRows(a.Target, width, a.Title, a.Description, a.Detail)) {
          rows.push_back(std::move(r));
        }
      }
    }
  }
  for (const auto& c : trace->Changes) {
    const std::string verb = readFirst(c.Path) ? "read + edited" : "edited";
    const std::string counts = c.Kind == "diff" ? "  " + diffCounts(c.Added, c.Removed) : "";
    // The width of the counts is taken off before the trace line is built, so a long path is
    // shortened rather than pushing the counts off the row.
    rows.push_back(
        fit(hint.Render(traceLine(verb, true, c.Path, width - detail::visibleWidth(counts))),
            counts, width));
    if (flags.Diffs) {
      if (c.Kind == "diff") {
        rows.push_back(renderDiffPath(c.Diff, width, c.Path));
      } else {
        rows.push_back(hint.Render(oneLine(c.Reason)));
      }
    }
  }
  if (trace->Truncated) {
    rows.push_back(hint.Render("some activity was not captured · /v shows what is available"));
  }
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i];
  }
  return out;
}

std::string TranscriptRenderer::renderDiffPath(std::string_view diff, int width,
                                               std::string_view path) const {
  // The gutter of a code row takes seven cells (four for the number, a space, the sign, a space),
  // so 8 is the smallest width that leaves a cell for text.
  if (width < 8) return "…";
  const std::string base = chrome::DiffPanel();
  const std::string added = chrome::DiffAdded();
  const std::string removed = chrome::DiffRemoved();
  static const RE2 hunk(R"(^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@)");

  std::vector<diffRow> rows;
  rows.push_back({" ", spaced(named(path)), base, false});
  // Line numbers of the two sides, set by each hunk header. After "@@ -10,3 +12,4 @@" a context
  // line shows 12 and moves the counters on to 11 and 13; a removed line then shows 11 and an
  // added one shows 13.
  int64_t oldLine = 0, newLine = 0;
  auto gutter = [](int64_t n, const terminalui::Style& style, std::string_view sign) {
    return fmt::format("{:4} ", n) + chrome::KeepBackground(style.Render(sign)) + " ";
  };
  size_t start = 0;
  while (start <= diff.size()) {
    size_t nl = diff.find('\n', start);
    if (nl == std::string_view::npos) nl = diff.size();
    const std::string_view line = diff.substr(start, nl - start);
    start = nl + 1;
    if (line.empty() || line.starts_with("--- ") || line.starts_with("+++ ")) continue;
    int64_t o = 0, n = 0;
    if (RE2::PartialMatch(line, hunk, &o, &n)) {
      oldLine = o;
      newLine = n;
      rows.push_back({" ⋮ ", spaced(line), base, false});
    } else if (line[0] == ' ') {
      rows.push_back(
          {gutter(newLine, chrome::RuleStyle(), " "), spaced(line.substr(1)), base, true});
      ++newLine;
      ++oldLine;
    } else if (line[0] == '+') {
      rows.push_back(
          {gutter(newLine, chrome::SuccessStyle(), "+"), spaced(line.substr(1)), added, true});
      ++newLine;
    } else if (line[0] == '-') {
      rows.push_back(
          {gutter(oldLine, chrome::FailureStyle(), "-"), spaced(line.substr(1)), removed, true});
      ++oldLine;
    } else {
      rows.push_back({" ⋮ ", spaced(line), base, false});
    }
  }

  // Code rows are highlighted as one batch, removed and added lines together in diff order. The
  // drawing loop takes the results with next++, so the highlighter must return one entry per
  // syntax row, in the same order.
  std::vector<std::string> code;
  for (const auto& r : rows) {
    if (r.syntax) code.push_back(r.content);
  }
  const std::vector<std::string> lit =
      HighlightLines(code, lexerFor(path), highlights ? highlights.get() : nullptr);
  size_t next = 0;
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const diffRow& r = rows[i];
    const std::string text = r.syntax
                                 ? chrome::KeepBackground(lit[next++])
                                 : chrome::KeepBackground(chrome::FaintStyle().Render(r.content));
    const int g = detail::visibleWidth(r.gutter);
    const int room = std::max(width - g, 1);
    std::vector<std::string> pieces = detail::hardWrap(text, room);
    // A row whose text wraps to nothing must still draw its gutter and background.
    if (pieces.empty()) pieces.emplace_back();
    for (size_t p = 0; p < pieces.size(); ++p) {
      if (!out.empty()) out += '\n';
      out += r.bg;
      out += p == 0 ? r.gutter : std::string(static_cast<size_t>(g), ' ');
      out += pieces[p];
      // Padding to the full width extends the background across the row, and the reset after it
      // keeps the colour from running into the next line.
      out += std::string(
          static_cast<size_t>(std::max(width - g - detail::visibleWidth(pieces[p]), 0)), ' ');
      out += "\x1b[0m";
    }
  }
  return out;
}

}  // namespace veltra::transcript
