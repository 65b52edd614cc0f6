// Shell and tool cards: full-width rows on the surface colour, each section
// folded on its own under the card's entry key.
#include <cmath>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/cards.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::transcript {
namespace {

// Draws one shell command or one tool call as a card of rows that share a background and a width.
// shellCard and toolCard both build a head row, then turn raw text into rows through plainLines,
// wrapped and cardRow, in that order, and finish with the rows that fold or unfold. cardInput and
// cardOutput choose what a tool call shows, and cardCalls lists its traced activities and file
// changes. Open state comes from isOpen under the entry's key, so a card is redrawn from the entry
// and that state alone.
constexpr size_t kShellKeep = 5;

// The row rule every card row follows: surface background, a space, the
// content cut and padded to the inner width, a space, a full reset.
std::string cardRow(std::string_view content, int inner) {
  const std::string bg = chrome::DiffPanel();
  std::string c = detail::cut(content, inner, "…");
  const int pad = std::max(inner - detail::visibleWidth(c), 0);
  return bg + " " + chrome::KeepBackground(c) + std::string(static_cast<size_t>(pad), ' ') + " " +
         "\x1b[0m";
}

// The marks go in front of the painted row, outside the part that is cut and padded, so cutting
// long content cannot remove them. An empty mark gives a row without an action.
std::string marked(std::string_view mark, std::string_view content, int inner) {
  return std::string(ChromeMark) + std::string(mark) + cardRow(content, inner);
}

bool python(const HistoryEntry& e) { return e.ToolName == "python"; }

}  // namespace

// Makes text fit for measuring and wrapping: what is left has no tabs or control characters, and
// each line is its own string. For example "a\tb\r\nc\rd" gives "a    b", "c" and "d".
std::vector<std::string> plainLines(std::string_view text) {
  // Escapes are removed first, while their lead byte is intact. Were the loop to run before this,
  // that byte would become a space and the rest of the sequence would show as text.
  std::string s = cellvane::StripEscapes(text);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      out += '\n';
      // Skips the line feed of a CRLF pair, which would otherwise give an extra blank line.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\t') {
      // Four spaces whatever the column, so tabs are not aligned to stops.
      out += "    ";
    } else if (c == '\n') {
      out += '\n';
    } else if (c < 32 || c == 127) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are control characters that UTF-8 writes as C2 followed by 80 to 9F. Both
      // bytes are replaced by one space; C2 A0 and above are printable and pass through.
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = out.find('\n', start);
    lines.push_back(out.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

// Each input line gives at least one row, so blank lines survive. The pieces are marked against
// the unwrapped line before they are moved out.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, int width) {
  std::vector<std::string> rows;
  for (const auto& line : lines) {
    std::vector<std::string> pieces = wrapOrChunkLine(line, width);
    if (pieces.empty()) pieces.emplace_back();
    markChunks(line, pieces);
    for (auto& p : pieces) rows.push_back(std::move(p));
  }
  return rows;
}

// 999 gives "999ms", 1500 gives "1.5s", and from 60000 on the elapsed format takes over.
std::string formatMillis(int64_t ms) {
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms >= 60000) return chrome::formatElapsed(ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

std::string callGlyph(const daemon::ToolActivity& a) {
  // OK is optional: unset means no outcome is known, which is shown as a dot and not as a failure.
  if (!a.OK) return chrome::FaintStyle().Render("·");
  return *a.OK ? chrome::SuccessStyle().Render("✓") : chrome::FailureStyle().Render("✗");
}

std::string cellDuration(const HistoryEntry& e) {
  if (!python(e)) return {};
  auto doc = json::Parse(e.ToolResult);
  if (!doc.ok() || !doc->Root().IsObject()) return {};
  auto d = doc->Root().Find("duration");
  if (!d || !d->IsNumber()) return {};
  auto seconds = d->GetDouble();
  // Written as a negated comparison so that NaN is refused along with zero and negative values. A
  // duration of 0.25 becomes 250 and shows as "250ms".
  if (!seconds.ok() || !(*seconds > 0)) return {};
  return formatMillis(static_cast<int64_t>(*seconds * 1000.0));
}

// The second string is a file name used only to choose a lexer; when it is empty the input is
// shown without highlighting.
std::pair<std::string, std::string> cardInput(const HistoryEntry& e) {
  if (e.ToolName == "shell" || e.ToolName == "bash") {
    return {argString(e, "command").value_or(""), "command.sh"};
  }
  if (python(e)) return {argString(e, "code").value_or(""), "cell.py"};
  std::string out;
  if (e.ToolArgs) {
    for (const auto& [key, value] : *e.ToolArgs) {
      if (!out.empty()) out += '\n';
      out += key + ": " + argText(e, key);
    }
  }
  return {out, ""};
}

// A python result that parses as an object gives up to three parts in the order output, value,
// error, and only the error part is marked failed. If all three are blank the list is empty, with
// no fallback to the raw text; that is kept for results that are not objects.
std::vector<outputPart> cardOutput(const HistoryEntry& e) {
  if (python(e)) {
    auto doc = json::Parse(e.ToolResult);
    if (doc.ok() && doc->Root().IsObject()) {
      std::vector<outputPart> parts;
      for (std::string_view key : {"output", "value", "error"}) {
        std::string text;
        if (auto v = doc->Root().Find(key); v && v->IsString()) v->AppendString(text);
        const std::string_view t = TrimSpace(text);
        if (!t.empty()) parts.push_back({std::string(t), key == "error"});
      }
      return parts;
    }
  }
  const std::string out = toolOutput(e);
  if (out.empty()) return {};
  return {{out, e.ToolStatus == "failed"}};
}

std::vector<std::string> TranscriptRenderer::shellCard(int width, const HistoryEntry& e) const {
  if (!e.ShellCommand) return {};
  const protocol::ShellCommand& s = *e.ShellCommand;
  const std::string key = entryKey(e);
  const bool open = isOpen(key);
  const int w = std::max(width - 2, 1);
  const auto& hint = chrome::FaintStyle();
  const bool running = s.Status == "running";
  std::string status = oneLine(s.Status);
  if (s.ExitCode) status += fmt::format(" · exit {}", *s.ExitCode);
  std::string note;
  // How the output was delivered is told only once the command has stopped running.
  if (!running) {
    if (s.Delivery == "pending") note = "queued for agent";
    if (s.Delivery == "delivered") note = "sent to agent";
  }
  std::string right = " " + hint.Render(status);
  if (!note.empty()) right += hint.Render(" · ") + hint.Render(note);
  std::vector<std::string> rows;
  rows.push_back(
      marked("", fit(chrome::BusyStyle().Render("! " + oneLine(s.Command)), right, w), w));
  if (running) {
    // Cancelling goes by the command's own ID, while folding goes by the entry key.
    rows.push_back(marked(actionMark(ActionCancel, s.ID),
                          hint.Render("running · click to cancel · ctrl+shift+x cancels latest"),
                          w));
  }
  // Opening the card is not enough: until the expanded output has arrived, the card goes on
  // showing the first rows of the output it holds.
  const bool loaded = open && e.ShellOutputLoaded;
  std::vector<std::string> lines;
  if (s.Output.empty()) {
    lines.emplace_back(running ? "(no output yet)" : "(no output)");
  } else {
    std::string text = loaded ? e.ShellExpandedOutput.str() : s.Output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Trailing newlines were dropped above because plainLines would turn each into a blank row.
    lines = plainLines(text);
  }
  std::vector<std::string> out = wrapped(lines, w);
  // True when the command produced more bytes than the entry holds, so the fold row is needed even
  // if the held text is short.
  const bool shorter = static_cast<int64_t>(s.Output.size()) < s.OutputBytes;
  if (loaded) {
    for (const auto& r : out) rows.push_back(cardRow(hint.Render(r), w));
  } else {
    const size_t shown = std::min(out.size(), kShellKeep);
    for (size_t i = 0; i < shown; ++i) rows.push_back(cardRow(hint.Render(out[i]), w));
    if (open && !e.ShellOutputLoaded && shorter) {
      rows.push_back(cardRow(hint.Render("loading full retained output…"), w));
    } else if (out.size() > shown || shorter || s.Truncated) {
      // The number counts wrapped rows of the held output: 12 rows with 5 shown reads "7 more
      // lines".
      rows.push_back(marked(
          actionMark(ActionMore, key),
          hint.Render(fmt::format("▸ {} more lines · click to expand", out.size() - shown)), w));
    }
  }
  if (s.Truncated) {
    rows.push_back(cardRow(
        chrome::FailureStyle().Render("capture capped at 16 MiB; later output is unavailable"), w));
  }
  if (s.Error && !s.Error->empty()) {
    rows.push_back(cardRow(chrome::FailureStyle().Render(oneLine(*s.Error)), w));
  }
  if (loaded) rows.push_back(marked(actionMark(ActionMore, key), hint.Render("▾ show less"), w));
  return rows;
}

std::vector<std::string> TranscriptRenderer::toolCard(int width, const HistoryEntry& e,
                                                      const DisplayFlags& flags) const {
  const std::string key = entryKey(e);
  const bool open = isOpen(key);
  const int w = std::max(width - 2, 1);
  const bool failed = e.ToolStatus == "failed";
  const auto& hint = chrome::FaintStyle();
  // Set when any section is over its limit, open or not, so that "show less" appears only on a
  // card that has something to fold.
  bool folded = false;
  std::string name =
      (e.ToolName == "shell" || e.ToolName == "bash") ? "shell" : oneLine(e.ToolName);
  const terminalui::Style style =
      (failed ? chrome::FailureStyle() : chrome::BusyStyle()).Bold(true);
  if (failed) name = "✗ " + name;
  std::vector<std::string> facts;
  if (std::string d = cellDuration(e); !d.empty()) facts.push_back(d);
  if (failed) facts.emplace_back("failed");
  if (std::string c = formatClock(e.Timestamp); !c.empty()) facts.push_back(c);
  std::string joined;
  for (size_t i = 0; i < facts.size(); ++i) joined += (i ? " · " : "") + facts[i];
  std::vector<std::string> rows;
  rows.push_back(marked("", fit(style.Render(name), " " + hint.Render(joined), w), w));
  // All fold rows of the card carry this one mark, so the sections open and close together
  // although each has its own limit.
  const std::string more = actionMark(ActionMore, key);
  auto moreRow = [&](size_t n, std::string_view noun) {
    return marked(more, hint.Render(fmt::format("▸ {} more {} · click to expand", n, noun)), w);
  };
  auto sectionGap = [&] {
    // The head is always the first row, so a gap is added only when a section already stands below
    // it.
    if (rows.size() > 1) rows.push_back(marked("", "", w));
  };

  const auto [input, file] = cardInput(e);
  if (!TrimSpace(input).empty()) {
    std::string text = input;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto lit =
        HighlightLines(plainLines(text), file.empty() ? nullptr : lexerFor(file), highlights.get());
    const auto in = wrapped(lit, w);
    folded = in.size() > 12;
    // The limit is above the number kept, so folding hides at least three rows: 12 rows are shown
    // whole, 13 become 10 and "3 more lines".
    const size_t shown = open || in.size() <= 12 ? in.size() : 10;
    for (size_t i = 0; i < shown; ++i) rows.push_back(cardRow(in[i], w));
    if (shown < in.size()) rows.push_back(moreRow(in.size() - 10, "lines"));
  }

  const auto calls = cardCalls(
      e.ToolTrace.get(), w, [w](std::string_view c) { return cardRow(c, w); }, flags);
  if (!calls.empty()) {
    sectionGap();
    folded = folded || calls.size() > 10;
    if (open || calls.size() <= 10) {
      rows.insert(rows.end(), calls.begin(), calls.end());
    } else {
      // Calls keep their end, not their start, so the fold row comes first. Eleven rows give "3
      // more calls" and then the last eight; diff and display rows count too.
      rows.push_back(moreRow(calls.size() - 8, "calls"));
      rows.insert(rows.end(), calls.end() - 8, calls.end());
    }
  }

  std::vector<std::string> out;
  for (const auto& part : cardOutput(e)) {
    const auto& st = part.failed ? chrome::FailureStyle() : hint;
    for (const auto& r : wrapped(plainLines(part.text), w)) out.push_back(cardRow(st.Render(r), w));
  }
  if (!out.empty()) {
    sectionGap();
    folded = folded || out.size() > 7;
    // Same scheme with 7 and 5: eight rows become five and "3 more lines".
    const size_t shown = open || out.size() <= 7 ? out.size() : 5;
    rows.insert(rows.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(shown));
    if (shown < out.size()) rows.push_back(moreRow(out.size() - 5, "lines"));
  }
  if (open && folded) rows.push_back(marked(more, hint.Render("▾ show less"), w));
  return rows;
}

std::vector<std::string> TranscriptRenderer::cardCalls(
    const daemon::ToolTrace* trace, int w, const std::function<std::string(std::string_view)>& row,
    const DisplayFlags& flags) const {
  std::vector<std::string> rows;
  if (trace == nullptr) return rows;
  const auto& hint = chrome::FaintStyle();
  auto mark = [&](std::string_view content) { return std::string(ChromeMark) + row(content); };
  for (const auto& a : trace->Activities) {
    if (a.Kind == "artifact") {
      rows.push_back(mark(artifactRow(w, a)));
    } else {
      const std::string head =
          callGlyph(a) + " " + chrome::BusyStyle().Render(oneLine(a.Kind)) + " ";
      const std::string tail = a.MS ? " " + chrome::RuleStyle().Render(formatMillis(*a.MS)) : "";
      // Columns left for the target between the glyph with its kind and the time; in a narrow card
      // this can be zero or negative.
      const int room = w - detail::visibleWidth(head) - detail::visibleWidth(tail);
      std::string target;
      if (a.Kind == "run") {
        const auto lit =
            HighlightLines(plainLines(named(a.Target)), lexerFor("command.sh"), highlights.get());
        std::string joinedRun;
        // A command of several lines is joined with spaces into one row. It is coloured first,
        // while its line breaks still tell the lexer where comments and strings end.
        for (size_t i = 0; i < lit.size(); ++i) joinedRun += (i ? " " : "") + lit[i];
        target = detail::cut(joinedRun, std::max(room, 1), "…");
      } else {
        target = hint.Render(shortTarget(a.Target, a.Kind == "read" || a.Kind == "list", room));
      }
      rows.push_back(mark(head + target + tail));
    }
    if (a.Kind == "display" && !a.Detail.empty()) {
      // These rows are already indented and wrapped to w - 2, so they fit the card row without
      // being cut.
      for (const auto& r : renderDisplayRows(a.Target, w, a.Title, a.Description, a.Detail)) {
        rows.push_back(row(r));
      }
    }
  }
  for (const auto& c : trace->Changes) {
    const std::string counts = c.Kind == "diff" ? "  " + diffCounts(c.Added, c.Removed) : "";
    const std::string lead =
        chrome::SuccessStyle().Render("✓") + " " + chrome::BusyStyle().Render("edited");
    rows.push_back(
        mark(fit(traceLine(lead, true, c.Path, w - detail::visibleWidth(counts)), counts, w)));
    if (flags.Diffs) {
      if (c.Kind == "diff") {
        const std::string diff = renderDiffPath(c.Diff, w, c.Path);
        const size_t nl = diff.find('\n');
        if (nl != std::string::npos) {
          size_t start = nl + 1;
          // The rendered diff is added from its second line on, and one that is a single line adds
          // nothing. The loop runs while start is at most the size: for "h\na\nb" it gives "a" and
          // "b", then start is 6 and it ends.
          while (start <= diff.size()) {
            size_t end = diff.find('\n', start);
            if (end == std::string::npos) end = diff.size();
            rows.push_back(row(std::string_view(diff).substr(start, end - start)));
            start = end + 1;
          }
        }
      } else {
        rows.push_back(mark(hint.Render(oneLine(c.Reason))));
      }
    }
  }
  if (trace->Truncated) {
    // Coming last, this note stays among the eight rows that a folded list keeps.
    rows.push_back(mark(hint.Render("some activity was not captured; this list is incomplete")));
  }
  return rows;
}

}  // namespace veltra::transcript
