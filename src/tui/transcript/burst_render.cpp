// A burst into rows: the head with its fold, the steps of an opened burst
// or the failed calls of a closed one, looked-up and displayed items folded
// on their own, artifacts, and the diffs of changed files.
#include <fmt/format.h>

#include "platform/strings.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/cards.hpp"
#include "tui/transcript/markdown.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::transcript {
namespace {

// Turns a run of history entries into one block of text joined by newlines. RenderBurst gathers
// the entries into a burst and passes renderMerged a callback for the steps, so a closed burst
// does not build them. renderMerged then stacks the rows in a fixed order, asking isOpen by key
// whether the head and each long item are unfolded. Displayed details go through
// renderDisplayRows, which picks a diff, highlighted code or markdown and is also used by the tool
// cards.
constexpr size_t kLookupKeep = 4;
constexpr size_t kDisplayKeep = 10;
// Rows allowed past the kept number before a fold starts, so a fold row stands for at least three
// hidden rows and not for one or two.
constexpr size_t kFoldSlack = 2;

// Empty text gives one empty string, and a trailing newline gives an empty last line, so joining
// the parts with newlines restores the input exactly.
std::vector<std::string> splitAt(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    out.emplace_back(s.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// Accepts a unified hunk header, where each line count may be left out: "@@ -1 +1 @@" and "@@
// -12,3 +12,4 @@ name" both pass, since text after the closing " @@" is not looked at. Digits are
// required after the minus, the plus and each comma, so prose that merely begins with "@@ -" is
// refused.
bool isHunk(std::string_view line) {
  auto digits = [&](size_t& i) {
    const size_t from = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i > from;
  };
  if (!line.starts_with("@@ -")) return false;
  size_t i = 4;
  if (!digits(i)) return false;
  if (i < line.size() && line[i] == ',') {
    ++i;
    if (!digits(i)) return false;
  }
  if (line.substr(i, 2) != " +") return false;
  i += 2;
  if (!digits(i)) return false;
  if (i < line.size() && line[i] == ',') {
    ++i;
    if (!digits(i)) return false;
  }
  return line.substr(i, 3) == " @@";
}

// Pads the kind to six columns so targets line up; a longer kind such as "display" is kept whole.
std::string traced(std::string_view kind) { return fmt::format("{:<6}", kind); }

}  // namespace

displayDiff splitDisplayDiff(std::string_view text) {
  const std::vector<std::string> lines = splitAt(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // A "--- " line counts only when a "+++ " line follows, because alone it can be ordinary text.
    // For "Note", "--- a/x", "+++ b/x" the diff starts at index 1 and "Note" becomes the text
    // before it.
    const bool start =
        isHunk(l) || l.starts_with("diff --git ") ||
        (l.starts_with("--- ") && i + 1 < lines.size() && lines[i + 1].starts_with("+++ "));
    if (!start) continue;
    displayDiff out;
    std::string before;
    for (size_t k = 0; k < i; ++k) before += (k ? "\n" : "") + lines[k];
    out.before = std::string(TrimSpace(before));
    for (size_t k = i; k < lines.size(); ++k) out.diff += (k > i ? "\n" : "") + lines[k];
    out.found = true;
    return out;
  }
  return {};
}

std::string TranscriptRenderer::RenderBurst(std::span<const HistoryEntry> entries,
                                            const DisplayFlags& flags, int width) const {
  // The first entry's key names the fold, so entries added at the end leave its open state alone.
  // An empty span gives an empty name and is not openable.
  const std::string name = entries.empty() ? std::string() : factsOf(entries.front()).key;
  const bool openable = std::any_of(entries.begin(), entries.end(),
                                    [](const HistoryEntry& e) { return e.Kind == KindTool; });
  return renderMerged(
      collect(entries), name, openable, [&] { return steps(entries, width - 2); }, flags, width);
}

std::string TranscriptRenderer::renderMerged(
    const burst& b, std::string_view name, bool openable,
    const std::function<std::vector<std::string>()>& openSteps, const DisplayFlags& flags,
    int width) const {
  const namer names = makeNamer();
  const bool open = openable && isOpen(name);
  std::vector<std::string> rows;
  if (openable) {
    // The triangle and its space take two columns, hence the summary gets width - 2 here and the
    // full width in the other branch.
    rows.push_back(std::string(ChromeMark) + actionMark(ActionOpen, name) +
                   chrome::FaintStyle().Render(open ? "▾ " : "▸ ") + summary(width - 2, names, b));
  } else {
    rows.push_back(std::string(ChromeMark) + summary(width, names, b));
  }
  if (open) {
    for (auto& r : openSteps()) rows.push_back("  " + r);
  } else {
    // Closed bursts, and those that cannot be opened, still list their failed calls. An open one
    // leaves them to the steps, which would otherwise repeat them.
    for (const auto& e : b.failed) {
      rows.push_back(std::string(ChromeMark) +
                     chrome::FailureStyle().Render(toolRow(e, true, "", width)));
    }
  }
  for (const auto& l : b.looked) {
    for (auto& r : foldLookup(width, l)) rows.push_back(std::move(r));
  }
  for (const auto& l : b.displayed) {
    for (auto& r : foldDisplay(width, l)) rows.push_back(std::move(r));
  }
  // One row per artifact: the place of its first activity, the data of its last.
  std::vector<daemon::ToolActivity> artifacts;
  for (const auto& a : b.artifacts) {
    auto same = std::find_if(artifacts.begin(), artifacts.end(),
                             [&](const auto& x) { return x.Artifact->ID == a.Artifact->ID; });
    if (same == artifacts.end()) {
      artifacts.push_back(a);
    } else {
      *same = a;
    }
  }
  for (const auto& a : artifacts) rows.push_back(std::string(ChromeMark) + artifactRow(width, a));
  if (flags.Diffs) {
    for (const auto& c : b.changes) {
      if (c.Kind == "diff") {
        // This element may hold several lines. That works because the rows are only joined with
        // newlines below; code that counts rows here would be wrong.
        rows.push_back(renderDiffPath(c.Diff, width, c.Path));
      } else {
        rows.push_back(chrome::FaintStyle().Render(names.apply(prepareTarget(c.Path)) + ": " +
                                                   oneLine(c.Reason)));
      }
    }
  }
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
  return out;
}

std::vector<std::string> TranscriptRenderer::steps(std::span<const HistoryEntry> entries,
                                                   int width) const {
  const auto& hint = chrome::FaintStyle();
  std::vector<std::string> rows;
  for (const auto& e : entries) {
    if (e.Kind != KindTool) continue;
    const auto* trace = e.ToolTrace.get();
    // A call with recorded activities or changes is told by those rows alone; the plain tool row
    // is the fallback for a call that has neither.
    if (trace && (!trace->Activities.empty() || !trace->Changes.empty())) {
      for (const auto& a : trace->Activities) {
        rows.push_back(hint.Render(traceLine(
            traced(oneLine(a.Kind)), a.Kind == "read" || a.Kind == "list", a.Target, width)));
      }
      for (const auto& c : trace->Changes) {
        const std::string tail = c.Kind == "diff" ? "  " + diffCounts(c.Added, c.Removed) : "";
        // The counts' width is taken off before the path is shortened, so a long path gives way
        // and the counts stay visible.
        rows.push_back(fit(hint.Render(traceLine(traced("edit"), true, c.Path,
                                                 width - detail::visibleWidth(tail))),
                           tail, width));
      }
      continue;
    }
    const bool failed = e.ToolStatus == "failed";
    rows.push_back((failed ? chrome::FailureStyle() : hint).Render(toolRow(e, failed, "", width)));
  }
  return rows;
}

std::vector<std::string> TranscriptRenderer::foldLookup(int width, const lookup& item) const {
  if (item.detail.empty()) return {};
  std::vector<std::string> rows;
  for (auto& r : faintMarkdownRows(item.detail, width - 2)) {
    rows.push_back(std::string(ChromeMark) + "  " + r);
  }
  return foldIndented(item.key, kLookupKeep, std::move(rows));
}

std::vector<std::string> TranscriptRenderer::foldDisplay(int width, const lookup& item) const {
  auto rows = renderDisplayRows(item.query, width, item.title, item.description, item.detail);
  if (rows.empty()) return rows;
  return foldIndented(item.key, kDisplayKeep, std::move(rows));
}

std::vector<std::string> TranscriptRenderer::foldIndented(std::string_view key, size_t keep,
                                                          std::vector<std::string> rows) const {
  // With keep at 4, six rows are returned whole, while seven become four rows and "3 more lines".
  // An open item keeps all its rows and gains a closing row under the same key.
  if (rows.size() <= keep + kFoldSlack) return rows;
  if (isOpen(key)) {
    rows.push_back(foldRow(key, "  ▾ show less"));
    return rows;
  }
  const size_t hidden = rows.size() - keep;
  rows.resize(keep);
  rows.push_back(foldRow(key, fmt::format("  ▸ {} more lines · click to expand", hidden)));
  return rows;
}

std::vector<std::string> TranscriptRenderer::renderDisplayRows(std::string_view query, int width,
                                                               std::string_view title,
                                                               std::string_view description,
                                                               std::string_view detail) const {
  std::string body(detail);
  if (!title.empty() || !description.empty()) {
    // Trimming removes the blank lines that an empty title, description or detail would leave at
    // either end.
    body = std::string(TrimSpace(std::string(title) + "\n\n" + std::string(description) + "\n\n" +
                                 std::string(detail)));
  }
  if (body.empty()) return {};
  const int inner = std::max(width - 2, 1);
  std::string text;
  // The diff test comes before the lexer, so a diff of a source file is drawn as a diff and not
  // highlighted as code.
  const displayDiff split = splitDisplayDiff(body);
  const Lexer* lexer = lexerFor(query);
  if (split.found) {
    if (!split.before.empty()) text = renderCopyable(split.before, inner) + "\n";
    text += renderDiffPath(split.diff, inner, query);
  } else if (lexer != nullptr && lexerName(lexer) != "Markdown") {
    std::string_view code = body;
    const std::string titleLine = "**" + std::string(query) + "**\n\n";
    // A bold heading that repeats the query is rendered as markdown and cut from the code, or the
    // lexer would colour it as source.
    if (std::string_view(body).starts_with(titleLine)) {
      text = renderCopyable("**" + std::string(query) + "**", inner) + "\n\n";
      code = std::string_view(body).substr(titleLine.size());
    }
    const auto lit = HighlightLines(plainLines(code), lexer, highlights.get());
    for (size_t i = 0; i < lit.size(); ++i) text += (i ? "\n" : "") + lit[i];
  } else {
    text = renderCopyable(body, inner);
  }
  std::vector<std::string> rows;
  for (const auto& line : splitAt(text)) {
    std::vector<std::string> pieces = wrapOrChunkLine(line, inner);
    // A blank line must still give one row, or the spacing between paragraphs would vanish. The
    // pieces are marked before they are indented, so markChunks compares them with the line as it
    // was.
    if (pieces.empty()) pieces.emplace_back();
    markChunks(line, pieces);
    for (auto& p : pieces) rows.push_back("  " + p);
  }
  return rows;
}

}  // namespace veltra::transcript
