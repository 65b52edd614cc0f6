// The transcript renderer: entries, tool rows and diffs, blocks and bursts,
// cards; golden rows compared as plain text at two widths, with every row's
// display width checked against the column.
#include "tui/transcript/renderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/stream/stream_event.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/cards.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/state.hpp"

namespace veltra::transcript {
namespace {

// Reduces rows to their text, so that golden comparisons do not depend on colours or marks.
std::vector<std::string> plain(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(rowText(r));
  return out;
}

// Copies each line into its own string, because callers pass temporaries that are gone once the
// statement ends.
std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view line : detail::splitLines(s)) out.emplace_back(line);
  return out;
}

HistoryEntry entry(std::string_view kind, std::string_view text = "") {
  HistoryEntry e;
  e.Kind = std::string(kind);
  e.Text = std::string(text);
  return e;
}

// Argument values are raw JSON, so a string argument has to bring its own quotes, as in
// "\"a/b.txt\"". The argument map is created even when it stays empty.
HistoryEntry tool(std::string_view name, std::map<std::string, std::string> args = {}) {
  HistoryEntry e = entry(KindTool);
  e.ToolName = std::string(name);
  e.ToolArgs.emplace();
  for (auto& [k, v] : args) (*e.ToolArgs)[k] = json::RawValue{v};
  return e;
}

TEST(TranscriptTools, FitShortTargetAndRows) {
  EXPECT_EQ(detail::visibleWidth(fit(std::string(30, 'a'), std::string(9, 's'), 20)), 20);
  EXPECT_EQ(fit(std::string(30, 'a'), std::string(9, 's'), 20), std::string(19, 'a') + "…");
  EXPECT_EQ(fit(std::string(30, 'a'), std::string(8, 's'), 20),
            std::string(11, 'a') + "…" + std::string(8, 's'));

  TranscriptRenderer r;
  r.Workspace = "/";
  const std::string path = "/aaaa/bbbbbbbbbb/cccccc.go";
  // The path has 26 characters. At 11 columns the end is cut, 10 characters and the ellipsis; from
  // 12 the middle goes instead, 4 + 1 + 7, so that the end of the file name stays readable.
  EXPECT_EQ(r.shortTarget(path, true, 11), "/aaaa/bbbb…");
  EXPECT_EQ(r.shortTarget(path, true, 12), "/aaa…cccc.go");

  struct row {
    HistoryEntry e;
    bool failed;
    std::string want;
  };
  // The code decodes to two lines, and its final line break does not count as a third. In the
  // result the output is blank and the error empty, so the value "42" alone makes the "1 line
  // out".
  HistoryEntry py = tool("python", {{"code", "\"import os\\nprint(1)\\n\""}});
  py.ToolResult = R"({"output":"  ","value":"42","error":""})";
  // The blank lines and the indent around the command are trimmed before it is shown after the
  // dollar sign.
  HistoryEntry shell = tool("shell", {{"command", "\"\\n  make test\\n\""}});
  shell.ToolResult = "ok\nok";
  for (const row& c : std::vector<row>{
           {tool("write_file", {{"path", "\"a/b.txt\""}}), false, "write a/b.txt"},
           {py, false, "python · import os · 2 lines · 1 line out"},
           {shell, true, "$ make test · 2 lines out · failed"},
           {tool("grep"), false, "grep"},
       }) {
    EXPECT_EQ(toolRow(c.e, c.failed, "", 80), c.want);
  }
  // Tabs and line feeds become single spaces and the ends are trimmed. Control characters are
  // dropped one by one, which is why "[31m" stays behind as ordinary text once its ESC is gone.
  EXPECT_EQ(oneLine("  a\tb\n\x1b[31mc\xc2\x9b  "), "a b [31mc");
  // The 32-character hash of a store path is replaced by an ellipsis, while the package name after
  // it stays.
  EXPECT_EQ(prepareTarget("/nix/store/0123456789abcdefghijklmnopqrstuv-go/bin"),
            "/nix/store/…-go/bin");
}

// The workspace lies below the home folder, so both prefixes fit the first path. The workspace
// pair has to win, or the result would read "~/src/a.go".
TEST(TranscriptTools, NamerPrefersTheWorkspace) {
  namer n;
  n.pairs = {{"/home/u/src/", ""}, {"/home/u/", "~/"}};
  EXPECT_EQ(n.apply("edit /home/u/src/a.go and /home/u/b.go"), "edit a.go and ~/b.go");
  // The folder "." must add no pair of its own. The bound is "at most one" so that the test does
  // not depend on a home folder being set.
  EXPECT_TRUE(folderNamer(".").pairs.size() <= 1);  // only the home pair
}

TEST(TranscriptDiff, NumbersAndWidths) {
  TranscriptRenderer r;
  const std::string diff =
      "--- a/x.go\n+++ b/x.go\n@@ -10,3 +12,4 @@ func\n ctx\n-old\n+new\n\\ No newline\n";
  // Below 8 columns there is no room for a diff and a lone ellipsis is returned; 8 is the
  // narrowest width drawn in the loop below.
  EXPECT_EQ(r.renderDiffPath(diff, 7, "x.go"), "…");
  for (int width : {8, 40}) {
    const auto rows = lines(r.renderDiffPath(diff, width, "x.go"));
    // Rows are padded as well as cut, so the width must match exactly and not just stay below the
    // limit.
    for (const auto& row : rows) EXPECT_EQ(detail::visibleWidth(row), width) << row;
  }
  const auto rows = plain(lines(r.renderDiffPath(diff, 40, "x.go")));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], " x.go");
  EXPECT_EQ(rows[1], " ⋮ @@ -10,3 +12,4 @@ func");
  EXPECT_EQ(rows[2], "  12   ctx");
  EXPECT_EQ(rows[3], "  11 - old");
  EXPECT_EQ(rows[4], "  13 + new");
  EXPECT_EQ(rows[5], " ⋮ \\ No newline");
  // Outside text cannot reach the terminal as an escape sequence.
  EXPECT_EQ(r.renderDiffPath("+\x1b]52;c;AAAA\x07x\n", 40, "f").find("\x1b]52"), std::string::npos);
}

TEST(TranscriptRender, EntriesAndNameplates) {
  TranscriptRenderer r;
  DisplayFlags off, tools;
  tools.Tools = true;
  HistoryEntry a = entry(KindAssistant, "hi");
  a.Timestamp = 1'700'000'000'000;
  // The first argument is the speaker of the entry before. An answer that continues the same
  // speaker gets no nameplate with the switches off, but does get one, with more text after the
  // name, when tools are shown.
  EXPECT_EQ(r.nameplate("veltra", 0, a, off), "");
  EXPECT_NE(rowText(r.nameplate("veltra", 0, a, tools)).find("veltra · "), std::string::npos);

  HistoryEntry u = entry(KindUser, "q");
  // Times are in milliseconds. This one is large enough that a previous time of 0, if taken as a
  // real time, would show a gap of almost seven days; the third check expects no gap at all,
  // because 0 means there is no earlier time.
  u.Timestamp = 10 * 60'000'000;
  const int64_t prior = u.Timestamp - 1'800'000;
  // A gap of exactly 1,800,000 ms, 30 minutes, is mentioned. The next check is one second shorter
  // and shows the bare name.
  EXPECT_EQ(rowText(r.nameplate("", prior, u, off)), "you · 30m later");
  EXPECT_EQ(rowText(r.nameplate("", prior + 1000, u, off)), "you");
  EXPECT_EQ(rowText(r.nameplate("", 0, u, off)), "you");
  HistoryEntry named = entry(KindAssistant, "x");
  named.Speaker = "veltra";
  DisplayFlags nameFlags;
  // The configured name replaces the speaker only in what is shown; the entry itself still says
  // "veltra".
  nameFlags.AssistantName = "Ada Bot";
  EXPECT_EQ(rowText(r.nameplate("", 0, named, nameFlags)), "Ada Bot");

  // A 12-line body stays whole; 13 lines fold to 10 and count 3 more.
  EXPECT_EQ(r.foldTall("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", u),
            "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
  const auto folded = lines(r.foldTall("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13", u));
  ASSERT_EQ(folded.size(), 11u);
  EXPECT_EQ(rowText(folded[10]), "▸ 3 more lines · click to expand");
  // The fold row carries the action that a click on it runs, not just its text.
  EXPECT_EQ(rowAction(folded[10]).first, "more");

  struct row {
    HistoryEntry e;
    DisplayFlags flags;
    std::string want;
  };
  HistoryEntry end = entry(KindTurnEnd);
  end.Mood = "done";
  end.ElapsedMs = 5000;
  end.Tools = 1;
  HistoryEntry plainEnd = end;
  // With no tools the count is left out altogether, not shown as "0 tools".
  plainEnd.Tools = 0;
  HistoryEntry odd = end;
  odd.Mood = "pensive";  // no faces: drawn without one
  HistoryEntry compact = entry(KindCompacted, "sum");
  compact.Strategy = "other";
  compact.Evicted = 4;
  // This note is hidden while tools are off. When they are on, its own heading gives way to a
  // fixed title.
  HistoryEntry honcho = entry(KindNote, "## Explicit Observations\nlikes tea");
  honcho.NoteOrigin = "honcho";
  HistoryEntry failed = tool("grep");
  failed.ToolStatus = "failed";
  HistoryEntry err = entry(KindError, "boom\x1b[2J");
  for (const row& c : std::vector<row>{
           {odd, off, "5s · 1 tool · ⧉"},
           {compact, off, "compaction done · 4 items summarized · ctrl+k view summary"},
           {honcho, off, ""},
           {honcho, tools, "Honcho observations\nlikes tea"},
           {failed, off, "grep · failed"},
           {err, off, "error: boom"},
           {entry("mystery"), off, ""},
       }) {
    std::vector<std::string> got;
    for (const auto& l : lines(r.RenderAfter("", 0, c.e, c.flags, 80))) got.push_back(rowText(l));
    // Joining the rows lets an entry that draws nothing compare equal to an empty string, whether
    // the split gives no row or one empty row.
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) joined += (i ? "\n" : "") + got[i];
    EXPECT_EQ(joined, c.want) << c.e.Kind;
  }
  // The face depends only on the mood and the time.
  HistoryEntry e1 = end, e2 = end;
  e1.Text = "x";
  EXPECT_EQ(rowText(r.RenderAfter("", 0, e1, off, 80)), rowText(r.RenderAfter("", 0, e2, off, 80)));
  // Only the end of the row is compared, because the face before it is picked by the time.
  EXPECT_TRUE(rowText(r.RenderAfter("", 0, end, off, 80)).ends_with(") 5s · 1 tool · ⧉"));
  EXPECT_TRUE(rowText(r.RenderAfter("", 0, plainEnd, off, 80)).ends_with(") 5s · ⧉"));
}

// A turn of the user's question, a thought, two tool calls and an answer,
// settled in order with both switches off.
std::vector<HistoryEntry> turn() {
  std::vector<HistoryEntry> h;
  HistoryEntry u = entry(KindUser, "please fix the failing build");
  u.Timestamp = 1000;
  h.push_back(u);
  HistoryEntry t = entry(KindThinking, "plan");
  t.ElapsedMs = 4000;
  h.push_back(t);
  // The read names the same file that the next step edits; the summary row in the golden test
  // below then mentions just the edit.
  HistoryEntry read = tool("read_file", {{"path", "\"src/a.go\""}});
  h.push_back(read);
  HistoryEntry edit = tool("edit_file", {{"path", "\"src/a.go\""}});
  // The counts "+1 −1" of the summary row come from this trace. It is held by a shared pointer, so
  // copies of the entry refer to the same changes.
  auto trace = std::make_shared<daemon::ToolTrace>();
  daemon::FileChange change;
  change.Path = "src/a.go";
  change.Kind = "diff";
  change.Diff = "@@ -1 +1 @@\n-a\n+b\n";
  change.Added = 1;
  change.Removed = 1;
  trace->Changes.push_back(change);
  edit.ToolTrace = trace;
  h.push_back(edit);
  HistoryEntry a = entry(KindAssistant, "Fixed: the import was missing.");
  a.Timestamp = 9000;
  h.push_back(a);
  HistoryEntry end = entry(KindTurnEnd);
  end.Mood = "done";
  end.ElapsedMs = 8000;
  end.Tools = 2;
  end.Timestamp = 9000;
  h.push_back(end);
  return h;
}

// Feeds the entries through the renderer one at a time, as a growing transcript does. Each is
// settled against only the entries before it, so the first sees an empty history. Steps of a burst
// give no rows when they settle; they appear with the entry that ends the burst. A burst still
// open at the end of the list would be missing without the final call to OpenBurst.
std::vector<std::string> settleAll(const TranscriptRenderer& r, const std::vector<HistoryEntry>& h,
                                   const DisplayFlags& flags) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < h.size(); ++i) {
    auto [got, head] = r.Settle(std::span(h).first(i), h[i], flags);
    rows.insert(rows.end(), got.begin(), got.end());
  }
  auto open = r.OpenBurst(h, flags);
  rows.insert(rows.end(), open.begin(), open.end());
  return rows;
}

// The rail takes three columns at width 80 and two at width 30. The answer is 30 characters long,
// so it fits the wide body but breaks in two within the 28 columns left in the narrow one, giving
// eight rows against nine. The summary row does not wrap: its path is shortened and the line
// counts at its end are kept.
TEST(TranscriptBlocks, SettledTurnGoldenAtTwoWidths) {
  struct golden {
    int width;
    std::vector<std::string> rows;
  };
  for (const golden& g : std::vector<golden>{
           {80,
            {"│  you", "│  please fix the failing build", "",
             "│  ▸ thought 4s · edited src/a.go  +1 −1", "│", "│  veltra",
             "│  Fixed: the import was missing.", "│  (˶ᵔ ᵕ ᵔ˶) 8s · 2 tools · ⧉"}},
           {30,
            {"│ you", "│ please fix the failing build", "", "│ ▸ thought 4s · edite…  +1 −1", "│",
             "│ veltra", "│ Fixed: the import was", "│ missing.", "│ (˶ᵔ ᵕ ᵔ˶) 8s · 2 tools · ⧉"}},
       }) {
    TranscriptRenderer r;
    r.BodyWidth = g.width;
    const auto rows = settleAll(r, turn(), DisplayFlags{});
    for (const auto& row : rows) EXPECT_LE(detail::visibleWidth(row), g.width) << row;
    auto got = plain(rows);
    // The face is picked by the time; compare everything else exactly.
    EXPECT_EQ(got.size(), g.rows.size()) << g.width;
    // The last row is left to the check after the loop. The smaller of the two sizes bounds the
    // index, because a failed size check above does not stop the test.
    for (size_t i = 0; i + 1 < std::min(got.size(), g.rows.size()); ++i) {
      EXPECT_EQ(got[i], g.rows[i]) << g.width << " row " << i;
    }
    EXPECT_TRUE(got.back().ends_with("8s · 2 tools · ⧉")) << got.back();
  }
}

TEST(TranscriptBlocks, RailsSeparatorsAndHeads) {
  TranscriptRenderer r;
  // The rail grows from two columns to three at width 48, so 47 - 2 and 48 - 3 both leave 45
  // columns for content. At width 3 a single column remains.
  r.BodyWidth = 47;
  EXPECT_EQ(r.contentWidth(), 45);
  r.BodyWidth = 48;
  EXPECT_EQ(r.contentWidth(), 45);
  r.BodyWidth = 3;
  EXPECT_EQ(r.contentWidth(), 1);
  r.BodyWidth = 80;

  DisplayFlags off;
  auto h = turn();
  // Settling the thought gives nothing; the answer brings the burst first,
  // its head pointing after the separator.
  EXPECT_TRUE(r.Settle(std::span(h).first(1), h[1], off).first.empty());
  // The head is an index into the returned rows, so it has to count the burst rows and separators
  // placed before the answer.
  auto [rows, head] = r.Settle(std::span(h).first(4), h[4], off);
  EXPECT_EQ(plain(rows)[static_cast<size_t>(head)], "│  veltra");
  // A list that ends in a user message has no burst open, so nothing is drawn.
  EXPECT_TRUE(r.OpenBurst(std::span(h).first(1), off).empty());

  // A user message after another is joined by the user bar; after an answer
  // it is a blank row.
  std::vector<HistoryEntry> two{entry(KindUser, "a")};
  auto [u2, h2] = r.Block(two, entry(KindUser, "b"), off);
  ASSERT_TRUE(h2);
  EXPECT_EQ(rowText(u2[0]), "│");
  std::vector<HistoryEntry> after{entry(KindAssistant, "x")};
  EXPECT_EQ(rowText(r.Block(after, entry(KindUser, "b"), off).first[0]), "");
  // A hidden honcho note is passed over when looking for the previous entry.
  HistoryEntry honcho = entry(KindNote, "obs");
  honcho.NoteOrigin = "honcho";
  after.push_back(honcho);
  DisplayFlags cards;
  cards.Tools = true;
  // Two rows mean that no nameplate is repeated: the answer continues the one before the hidden
  // note.
  EXPECT_EQ(r.Block(after, entry(KindAssistant, "y"), off).first.size(), 2u);  // bar + body
  EXPECT_TRUE(r.Block(after, honcho, off).first.empty());
  // A live answer of the same speaker has at most the separator as its head.
  EXPECT_LE(r.LiveHead(std::vector<HistoryEntry>{entry(KindAssistant, "x")},
                       entry(KindAssistant, "y"), off)
                .size(),
            1u);
}

// What history replay and live events make of the same turn renders the
// same message, tool and note rows (sign-offs differ by design).
TEST(TranscriptBlocks, ReplayAndLiveRenderTheSameRows) {
  using daemon::StreamEvent;
  // Every event gets the same fixed time, so nothing that depends on time can make the two
  // renderings differ.
  auto make = [](std::string_view type, std::string_view text, bool replayed) {
    StreamEvent e;
    e.Type = std::string(type);
    e.Text = std::string(text);
    e.Replayed = replayed;
    e.Timestamp = 5000;
    return e;
  };
  std::vector<HistoryEntry> live, history;
  TranscriptState state;
  int64_t now = 5000;
  // The live state would otherwise take its time from a clock that moves; replay is given the same
  // constant 5000 below.
  state.clock = [&] { return now; };
  for (bool replayed : {false, true}) {
    std::vector<StreamEvent> events{make("user", "hi", replayed), make("tool", "", replayed),
                                    make("message", "Done **now**.", replayed),
                                    make("note", "finished", replayed)};
    events[1].ToolName = "grep";
    auto& out = replayed ? history : live;
    if (replayed) {
      // Replay takes the whole list at once, while the live state takes one event at a time and
      // may return several entries for it. The entries are collected in order on both paths.
      out = replayTranscript(events, "veltra", [] { return 5000; }).entries;
    } else {
      for (const auto& e : events) {
        for (auto& x : state.apply("veltra", e)) out.push_back(std::move(x));
      }
    }
  }
  TranscriptRenderer r;
  DisplayFlags off;
  auto keep = [](std::vector<HistoryEntry> v) {
    std::erase_if(v, [](const HistoryEntry& e) { return e.Kind == KindTurnEnd; });
    return v;
  };
  live = keep(live);
  history = keep(history);
  EXPECT_EQ(plain(settleAll(r, live, off)), plain(settleAll(r, history, off)));
}

std::vector<std::string> burstRows(const TranscriptRenderer& r, const std::vector<HistoryEntry>& b,
                                   DisplayFlags flags, int width) {
  return plain(lines(r.RenderBurst(b, flags, width)));
}

// Goes from the small helpers that shorten commands, paths and thoughts to the summary row built
// from them, first closed, then opened, then narrow. The later steps use the same renderer, so a
// burst opened once stays open.
TEST(TranscriptBursts, SummaryFactsAndFolds) {
  struct row {
    std::string command, want;
  };
  // A leading cd, variable assignments and the folder of the program are skipped. A subcommand
  // such as "run" or "status" is kept, but an option such as "-j4" is not. When nothing except
  // such setup is found, the whole command is returned.
  for (const row& c : std::vector<row>{{"cd web && NODE_ENV=test npm run build", "npm run"},
                                       {"/usr/bin/git status --short", "git status"},
                                       {"make -j4", "make"},
                                       {"export A=1; cd x", "export A=1; cd x"}}) {
    EXPECT_EQ(commandName(c.command), c.want);
  }
  EXPECT_EQ(pathGroups({"src/a.go", "src/b.go", "README.md"}),
            (std::vector<std::string>{"src/{a,b}.go", "README.md"}));
  // The two folders share only the name of their last part, so they are different folders and the
  // files are not put in one brace group.
  EXPECT_EQ(pathGroups({"a/x/f.go", "b/x/g.go"}),
            (std::vector<std::string>{"a/x/f.go", "b/x/g.go"}));
  EXPECT_EQ(braced({"docs/", "src/"}), "{docs/,src/}");
  // The plain heading is passed over for the line below it, which is shown without its quote and
  // emphasis markers.
  EXPECT_EQ(thinkingLine("# Plan\n> **Check the tests**\n\n"), "Check the tests");

  TranscriptRenderer r;
  DisplayFlags off;
  std::vector<HistoryEntry> thoughts;
  // The times add up to 12,500 ms and show as 12s, with the half second dropped.
  for (int64_t ms : {4000, 6000, 2500}) {
    HistoryEntry t = entry(KindThinking, "t" + std::to_string(ms));
    t.ElapsedMs = ms;
    thoughts.push_back(t);
  }
  EXPECT_EQ(burstRows(r, thoughts, off, 80), (std::vector<std::string>{"thought 12s"}));
  // One thought without a time makes the total unknown, so no duration is shown rather than the 6s
  // of the other two.
  thoughts[1].ElapsedMs = 0;
  EXPECT_EQ(burstRows(r, thoughts, off, 80), (std::vector<std::string>{"thought"}));

  // Three runs of one command, a failed python cell without code.
  std::vector<HistoryEntry> b;
  for (int i = 0; i < 3; ++i) {
    HistoryEntry s = tool("shell", {{"command", "\"go test ./...\""}});
    // The differing text keeps the three calls from being identical entries; the last check of
    // this test needs the first and second to have different keys.
    s.Text = std::to_string(i);
    b.push_back(s);
  }
  HistoryEntry py = tool("python");
  py.ToolStatus = "failed";
  b.push_back(py);
  const auto rows = burstRows(r, b, off, 80);
  ASSERT_EQ(rows.size(), 2u);
  // Equal commands are merged into one with a count, and a python call without code is named as a
  // cell. The failed step is listed under the summary even while the burst is closed.
  EXPECT_EQ(rows[0], "▸ ran go test ×3 · python cell · 1 failed");
  EXPECT_EQ(rows[1], "python · failed");
  // Opened, the steps replace the failed rows.
  (*r.Open)[factsOf(b[0]).key] = true;
  const auto opened = burstRows(r, b, off, 80);
  // One summary row and four steps make five rows. The failed call now appears once, among the
  // steps.
  ASSERT_EQ(opened.size(), 5u);
  EXPECT_EQ(opened[0], "▾ ran go test ×3 · python cell · 1 failed");
  EXPECT_EQ(opened[4], "  python · failed");
  // Narrow: counts first.
  EXPECT_EQ(burstRows(r, b, off, 30)[0], "▾ ran 1 command · … · 1 failed");

  // burstNamed finds a burst by its first entry only.
  std::vector<HistoryEntry> list{entry(KindUser, "u"), b[0], b[1], entry(KindAssistant, "a")};
  auto [start, end, found] = burstNamed(list, factsOf(b[0]).key, off);
  // The range is half-open: the burst covers indexes 1 and 2, and 3 is the answer after it. The
  // key of the second step finds nothing, although that step lies inside the burst.
  EXPECT_TRUE(found);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  EXPECT_FALSE(std::get<2>(burstNamed(list, factsOf(b[1]).key, off)));
}

// Six rows are shown whole. Seven fold to four and a row that counts the other three, so a fold
// always hides more than the single row it costs.
TEST(TranscriptBursts, LookupsFoldAfterKeptRows) {
  TranscriptRenderer r;
  lookup item;
  item.key = "k1";
  for (int n : {6, 7}) {
    // The same item is used for both sizes, so the old text has to go first. After the loop it
    // holds the seven-row text, which the opened case below relies on: seven rows and "show less"
    // make eight.
    item.detail.clear();
    for (int i = 0; i < n; ++i) item.detail += "- item " + std::to_string(i) + "\n";
    const auto rows = r.foldLookup(40, item);
    if (n == 6) {
      EXPECT_EQ(rows.size(), 6u);
    } else {
      ASSERT_EQ(rows.size(), 5u);
      EXPECT_EQ(rowText(rows[4]), "  ▸ 3 more lines · click to expand");
    }
  }
  (*r.Open)["k1"] = true;
  const auto open = r.foldLookup(40, item);
  ASSERT_EQ(open.size(), 8u);
  EXPECT_EQ(rowText(open[7]), "  ▾ show less");

  EXPECT_TRUE(splitDisplayDiff("prose\ndiff --git a/x b/x\n+1").found);
  EXPECT_EQ(splitDisplayDiff("prose\ndiff --git a/x b/x\n+1").before, "prose");
  // Here the hunk marker stands in the middle of a line and the "---" line has no "+++" line after
  // it, so neither counts as the start of a diff.
  EXPECT_FALSE(splitDisplayDiff("x @@ -1 +1 @@\n--- a\nno").found);
}

TEST(TranscriptCards, ShellCardFoldsAndWidths) {
  TranscriptRenderer r;
  auto card = [&](std::string output, int64_t bytes, bool truncated, std::string status) {
    HistoryEntry e = entry(KindShellCommand);
    auto s = std::make_shared<protocol::ShellCommand>();
    s->Command = "ls -l";
    s->ID = "sh1";
    s->Status = status;
    s->Output = output;
    // The byte count is given separately from the output, so a case can claim more bytes than the
    // text it holds, as the capped one does with 99.
    s->OutputBytes = bytes;
    s->Truncated = truncated;
    // A running command has no exit code yet, so the field stays unset and the card shows no
    // "exit" part.
    if (status != "running") s->ExitCode = 0;
    e.ShellCommand = s;
    return e;
  };
  struct row {
    HistoryEntry e;
    std::vector<std::string> want;
  };
  for (const row& c : std::vector<row>{
           {card("", 0, false, "running"),
            {" ! ls -l running", " running · click to cancel · ctrl+shift+x cancels latest",
             " (no output yet)"}},
           {card("", 0, false, "done"), {" ! ls -l done · exit 0", " (no output)"}},
           {card("1\n2\n3\n4\n5\n", 10, false, "done"),
            {" ! ls -l done · exit 0", " 1", " 2", " 3", " 4", " 5"}},
           {card("1\n2\n3\n4\n5\n6\n", 12, false, "done"),
            {" ! ls -l done · exit 0", " 1", " 2", " 3", " 4", " 5",
             " ▸ 1 more lines · click to expand"}},
           {card("1\n", 99, true, "done"),
            {" ! ls -l done · exit 0", " 1", " ▸ 0 more lines · click to expand",
             " capture capped at 16 MiB; later output is unavailable"}},
       }) {
    for (int width : {60, 2}) {
      const auto rows = r.shellCard(width, c.e);
      // Three columns is the smallest card. Asked for 2, it still draws rows of 3, each padded to
      // exactly that width.
      for (const auto& x : rows) EXPECT_EQ(detail::visibleWidth(x), std::max(width, 3)) << x;
      // The text is compared at the wide size only, since three columns cannot hold these rows.
      if (width == 60) {
        EXPECT_EQ(plain(rows), c.want);
      }
    }
  }
}

TEST(TranscriptCards, ToolCardSections) {
  TranscriptRenderer r;
  DisplayFlags flags;
  flags.Tools = true;
  HistoryEntry py = tool("python", {{"code", "\"print(1)\""}});
  struct row {
    std::string result, fact;
  };
  // The duration is given in seconds. Below one second it is shown in milliseconds, then with a
  // decimal, and from a minute on in minutes and seconds: 75 becomes 1m 15s.
  for (const row& c : std::vector<row>{{R"({"duration":0.25})", "250ms"},
                                       {R"({"duration":1.5})", "1.5s"},
                                       {R"({"duration":75})", "1m 15s"}}) {
    py.ToolResult = c.result;
    EXPECT_EQ(cellDuration(py), c.fact);
  }
  // The card is titled "shell" although the tool is called "bash", and the failed status puts the
  // cross before the title.
  HistoryEntry bash = tool("bash", {{"command", "\"false\""}});
  bash.ToolStatus = "failed";
  const auto rows = plain(r.toolCard(40, bash, flags));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], " ✗ shell failed");

  // Output of 8 rows shows 5 and a more row; opened, all and "show less".
  HistoryEntry out = tool("grep");
  out.ToolResult = "1\n2\n3\n4\n5\n6\n7\n8";
  auto closed = plain(r.toolCard(40, out, flags));
  EXPECT_EQ(closed.back(), " ▸ 3 more lines · click to expand");
  (*r.Open)[entryKey(out)] = true;
  // The open state is looked up by the key of the entry at each call, so the same card drawn again
  // now shows everything. The key is a hash of the entry, so changing the entry in between would
  // lose the state.
  auto opened = plain(r.toolCard(40, out, flags));
  EXPECT_EQ(opened.back(), " ▾ show less");
  for (const auto& x : r.toolCard(40, out, flags)) EXPECT_EQ(detail::visibleWidth(x), 40);
}

}  // namespace
}  // namespace veltra::transcript
