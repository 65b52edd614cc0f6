// Golden rows of bursts (closed and opened, with look-ups, displays,
// artifacts and diffs) and of unfolded shell and tool cards, compared as
// plain text at two widths; and the edges of the path namer, the displayed
// items and the card sections at their limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/stream/tool_trace.hpp"
#include "protocol/records_session.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {
namespace {

std::vector<std::string> plain(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(rowText(r));
  return out;
}

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view line : detail::splitLines(s)) out.emplace_back(line);
  return out;
}

HistoryEntry tool(std::string_view name, std::map<std::string, std::string> args = {}) {
  HistoryEntry e;
  e.Kind = std::string(KindTool);
  e.ToolName = std::string(name);
  e.ToolArgs.emplace();
  for (auto& [k, v] : args) (*e.ToolArgs)[k] = json::RawValue{v};
  return e;
}

daemon::ToolActivity activity(std::string kind, std::string target) {
  daemon::ToolActivity a;
  a.Kind = std::move(kind);
  a.Target = std::move(target);
  return a;
}

daemon::ToolActivity artifact(std::string id, int64_t version, std::string title) {
  daemon::ToolActivity a = activity("artifact", std::move(title));
  a.Artifact = daemon::ArtifactActivity{std::move(id), version};
  return a;
}

daemon::FileChange diffChange(std::string path) {
  daemon::FileChange c;
  c.Path = std::move(path);
  c.Kind = "diff";
  c.Diff = "@@ -3,2 +3,2 @@\n ctx\n-old\n+new\n";
  c.Added = 1;
  c.Removed = 1;
  return c;
}

HistoryEntry traced(std::vector<daemon::ToolActivity> acts,
                    std::vector<daemon::FileChange> changes = {}) {
  HistoryEntry e = tool("agent");
  auto t = std::make_shared<daemon::ToolTrace>();
  t->Activities = std::move(acts);
  t->Changes = std::move(changes);
  e.ToolTrace = t;
  return e;
}

class BurstsAndCards : public ::testing::Test {
 protected:
  void SetUp() override { chrome::UseInk(chrome::Ink{}); }
};

using rows = std::vector<std::string>;

void expectWithin(const rows& styled, int width) {
  for (const auto& r : styled) EXPECT_LE(detail::visibleWidth(r), width) << r;
}

// A thinking step, a traced call that reads, runs and edits, a traced call
// that creates and updates one artifact, shows a Go file and loses a change,
// and a failed shell call.
std::vector<HistoryEntry> richBurst() {
  HistoryEntry think;
  think.Kind = std::string(KindThinking);
  think.Text = "plan";
  think.ElapsedMs = 3000;
  daemon::ToolActivity display = activity("display", "main.go");
  display.Detail = "**main.go**\n\npackage main\n\nfunc main() {}\n";
  daemon::FileChange gone;
  gone.Path = "/work/proj/old.txt";
  gone.Kind = "unavailable";
  gone.Reason = "binary file";
  HistoryEntry failed = tool("shell", {{"command", "\"make lint\""}});
  failed.ToolStatus = "failed";
  return {
      think,
      traced({activity("read", "/work/proj/src/a.go"), activity("run", "go test ./...")},
             {diffChange("/work/proj/src/a.go")}),
      traced({artifact("art1", 1, "Report"), display, artifact("art1", 2, "Report v2")}, {gone}),
      failed,
  };
}

TEST_F(BurstsAndCards, BurstGoldenClosedAndOpenAtTwoWidths) {
  // The sections after the head and the steps, the same closed and open:
  // the display with its bold title and code, one row for the artifact
  // (created, then updated: the place of the first, the data of the last),
  // then the changes, since Diffs is on.
  auto sections = [](std::string artifactRow) {
    return rows{"  main.go",           "",           "  package main", "",
                "  func main() {}",    "",           artifactRow,      " src/a.go",
                " ⋮ @@ -3,2 +3,2 @@",  "   3   ctx", "   4 - old",     "   4 + new",
                "old.txt: binary file"};
  };
  auto join = [](rows a, const rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const rows steps{"  read   src/a.go", "  run    go test ./...", "  edit   src/a.go  +1 −1",
                   "  artifact Report", "  display main.go",      "  artifact Report v2",
                   "  edit   old.txt",  "  $ make lint · failed"};
  struct golden {
    int width;
    std::string head;
    std::string artifact;
  };
  for (const golden& g : std::vector<golden>{
           {80, "thought 3s · displayed 1 item · edited 2 files · ran 2 comm… · 1 failed  +1 −1",
            "↗ open artifact veltra updated: Report v2 · v2 · ⧉"},
           {36, "thought 3s · di… · 1 failed  +1 −1", "↗ open artifact veltra updated:… · ⧉"},
       }) {
    SCOPED_TRACE(g.width);
    TranscriptRenderer r;
    r.Workspace = "/work/proj";
    DisplayFlags flags;
    flags.Diffs = true;
    const auto b = richBurst();
    const rows closed = lines(r.RenderBurst(b, flags, g.width));
    expectWithin(closed, g.width);
    EXPECT_EQ(plain(closed), join({"▸ " + g.head, "$ make lint · failed"}, sections(g.artifact)));
    (*r.Open)[factsOf(b[0]).key] = true;
    const rows open = lines(r.RenderBurst(b, flags, g.width));
    expectWithin(open, g.width);
    EXPECT_EQ(plain(open), join(join({"▾ " + g.head}, steps), sections(g.artifact)));
    // Diffs off: no change rows at all.
    flags.Diffs = false;
    const rows quiet = plain(lines(r.RenderBurst(b, flags, g.width)));
    EXPECT_EQ(quiet.back(), g.artifact);
  }
}

TEST_F(BurstsAndCards, DisplayedItemsWithCodeBodies) {
  TranscriptRenderer r;
  // A source file's body is code: highlighted, after the bold title.
  const rows code =
      r.renderDisplayRows("main.go", 40, "", "", "**main.go**\n\npackage main\n\nfunc main() {}");
  ASSERT_GE(code.size(), 3u);
  EXPECT_EQ(rowText(code[0]), "  main.go");
  EXPECT_EQ(rowText(code[1]), "");
  EXPECT_EQ(rowText(code[2]), "  package main");
  EXPECT_NE(code[2].find("\x1b["), std::string::npos) << "code is not highlighted";
  // A Markdown file, or no known language, renders the body as markdown.
  for (std::string_view query : {"notes.md", "a query"}) {
    SCOPED_TRACE(query);
    const rows md = plain(r.renderDisplayRows(query, 40, "", "", "# Title\n\n- *one*\n- two"));
    for (const auto& row : md) {
      EXPECT_EQ(row.find('#'), std::string::npos) << row;
      EXPECT_EQ(row.find('*'), std::string::npos) << row;
    }
  }
  // Code lines longer than the inner width break into marked pieces.
  const rows wide = r.renderDisplayRows("a.py", 12, "", "", "x = 'a long python string'");
  ASSERT_GT(wide.size(), 1u);
  expectWithin(wide, 12);
  for (const auto& row : plain(wide)) EXPECT_TRUE(row.starts_with("  ")) << row;
  // Outside text stays inert.
  const rows hostile = r.renderDisplayRows("a.go", 40, "", "", "x\x1b]52;c;AAAA\x07 := 1");
  for (const auto& row : hostile) EXPECT_EQ(row.find("\x1b]52"), std::string::npos);
}

TEST_F(BurstsAndCards, SymlinkedWorkspaceShortensBothForms) {
  char tmpl[] = "/tmp/veltra-namer-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "home" / "real");
  std::filesystem::create_directory_symlink(root / "home" / "real", root / "home" / "link");
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", (root / "home").c_str(), 1);

  const namer n = folderNamer((root / "home" / "link").string());
  const std::string real = (root / "home" / "real").string();
  const std::string link = (root / "home" / "link").string();
  // Both forms are relative; below home but outside the workspace is "~/".
  EXPECT_EQ(n.apply(real + "/src/a.go"), "src/a.go");
  EXPECT_EQ(n.apply(link + "/src/b.go"), "src/b.go");
  EXPECT_EQ(n.apply((root / "home" / "other" / "c.go").string()), "~/other/c.go");
  EXPECT_EQ(n.apply("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(folderNamer("/").pairs.size(), 1u);  // only the home pair
  EXPECT_EQ(folderNamer(".").pairs.size(), 1u);

  if (oldHome) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::filesystem::remove_all(root);
}

HistoryEntry shellEntry() {
  HistoryEntry e;
  e.Kind = std::string(KindShellCommand);
  auto sh = std::make_shared<protocol::ShellCommand>();
  sh->Command = "seq 7";
  sh->ID = "sh1";
  sh->Status = "done";
  sh->ExitCode = 0;
  sh->Output = "1\n2\n3\n4\n5\n6\n";
  sh->OutputBytes = 14;
  e.ShellCommand = sh;
  return e;
}

TEST_F(BurstsAndCards, UnfoldedShellCardGoldenAtTwoWidths) {
  struct golden {
    int width;
    rows loading, loaded;
  };
  for (const golden& g : std::vector<golden>{
           {60,
            {" ! seq 7 done · exit 0", " 1", " 2", " 3", " 4", " 5",
             " loading full retained output…"},
            {" ! seq 7 done · exit 0", " 1", " 2", " 3", " 4", " 5", " 6",
             " 7 is a long line of output that wraps", " ▾ show less"}},
           {20,
            {" ! seq 7 done · ex…", " 1", " 2", " 3", " 4", " 5", " loading full reta…"},
            {" ! seq 7 done · ex…", " 1", " 2", " 3", " 4", " 5", " 6", " 7 is a long line",
             " of output that", " wraps", " ▾ show less"}},
       }) {
    SCOPED_TRACE(g.width);
    TranscriptRenderer r;
    HistoryEntry e = shellEntry();
    (*r.Open)[entryKey(e)] = true;
    // Opened before the full output arrived: the first rows and the loading row.
    const rows loading = r.shellCard(g.width, e);
    for (const auto& row : loading) EXPECT_EQ(detail::visibleWidth(row), g.width) << row;
    EXPECT_EQ(plain(loading), g.loading);
    e.ShellExpandedOutput = "1\n2\n3\n4\n5\n6\n7 is a long line of output that wraps\n";
    e.ShellOutputLoaded = true;
    const rows loaded = r.shellCard(g.width, e);
    for (const auto& row : loaded) EXPECT_EQ(detail::visibleWidth(row), g.width) << row;
    EXPECT_EQ(plain(loaded), g.loaded);
  }
}

// A python call past every limit of its card: 13 input rows, 11 calls and 8
// output rows.
HistoryEntry busyCell() {
  std::string code;
  for (int i = 1; i <= 13; ++i) code += "print(" + std::to_string(i) + ")\\n";
  HistoryEntry py = tool("python", {{"code", "\"" + code + "\""}});
  auto t = std::make_shared<daemon::ToolTrace>();
  for (int i = 1; i <= 11; ++i) {
    daemon::ToolActivity a = activity("read", "/work/proj/f" + std::to_string(i) + ".txt");
    a.OK = true;
    a.MS = 12;
    t->Activities.push_back(a);
  }
  py.ToolTrace = t;
  py.ToolResult = R"({"output":"1\n2\n3\n4\n5\n6\n7\n8","value":"","error":""})";
  return py;
}

TEST_F(BurstsAndCards, ToolCardSectionsPastTheirLimitsAtTwoWidths) {
  auto range = [](std::string prefix, int from, int to, std::string suffix) {
    rows out;
    for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i) + suffix);
    return out;
  };
  auto cat = [](std::vector<rows> parts) {
    rows out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct golden {
    int width;
    std::string more;  // the tail of a more row: " · click to expand", cut to fit
    std::function<std::string(int)> call;
  };
  const std::vector<golden> goldens{
      {60, " · click to expand",
       [](int i) { return " ✓ read /work/proj/f" + std::to_string(i) + ".txt 12ms"; }},
      {24, " · clic…", [](int) { return std::string(" ✓ read /work/pro… 12ms"); }},
  };
  for (const golden& g : goldens) {
    SCOPED_TRACE(g.width);
    TranscriptRenderer r;
    DisplayFlags flags;
    flags.Tools = true;
    const HistoryEntry py = busyCell();
    rows lastCalls, allCalls;
    for (int i = 4; i <= 11; ++i) lastCalls.push_back(g.call(i));
    for (int i = 1; i <= 11; ++i) allCalls.push_back(g.call(i));
    const rows closed = r.toolCard(g.width, py, flags);
    for (const auto& row : closed) EXPECT_EQ(detail::visibleWidth(row), g.width) << row;
    EXPECT_EQ(plain(closed), cat({{" python"},
                                  range(" print(", 1, 10, ")"),
                                  {" ▸ 3 more lines" + g.more, "", " ▸ 3 more calls" + g.more},
                                  lastCalls,
                                  {""},
                                  range(" ", 1, 5, ""),
                                  {" ▸ 3 more lines" + g.more}}));
    (*r.Open)[entryKey(py)] = true;
    const rows open = r.toolCard(g.width, py, flags);
    for (const auto& row : open) EXPECT_EQ(detail::visibleWidth(row), g.width) << row;
    EXPECT_EQ(plain(open), cat({{" python"},
                                range(" print(", 1, 13, ")"),
                                {""},
                                allCalls,
                                {""},
                                range(" ", 1, 8, ""),
                                {" ▾ show less"}}));
  }
  // At the limits themselves nothing folds, and an opened card that had
  // nothing to fold shows no "show less".
  std::string code;
  for (int i = 1; i <= 12; ++i) code += "p(" + std::to_string(i) + ")\\n";
  HistoryEntry fits = tool("python", {{"code", "\"" + code + "\""}});
  auto t = std::make_shared<daemon::ToolTrace>();
  for (int i = 1; i <= 10; ++i) t->Activities.push_back(activity("read", "f"));
  fits.ToolTrace = t;
  fits.ToolResult = R"({"output":"1\n2\n3\n4\n5\n6\n7"})";
  TranscriptRenderer r;
  DisplayFlags flags;
  flags.Tools = true;
  const rows closed = plain(r.toolCard(60, fits, flags));
  EXPECT_EQ(closed.size(), 1u + 12 + 1 + 10 + 1 + 7);
  (*r.Open)[entryKey(fits)] = true;
  EXPECT_EQ(plain(r.toolCard(60, fits, flags)), closed);
}

// A summary of hundreds of searches and commands is cut from the longest
// list down until the line fits, at every width, as for a few.
TEST_F(BurstsAndCards, ASummaryOfHundredsOfItemsIsCutToTheWidth) {
  std::vector<HistoryEntry> run;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    run.push_back(traced({activity("search", "p" + n), activity("run", "make t" + n)}));
  }
  const struct {
    int width;
    const char* row;
  } cases[] = {
      {12, "│ ▸ searche…"},
      {24, "│ ▸ searched 300 patter…"},
      {40, "│ ▸ searched p0 +299 · ran make t0 +299"},
      {64, "│  ▸ searched p0, p1 +298 · ran make t0, make t1, make t2 +297"},
      {100,
       "│  ▸ searched p0, p1, p2, p3, p4 +295 · ran make t0, make t1, make t2, make t3, make t4 "
       "+295"},
  };
  for (const auto& c : cases) {
    TranscriptRenderer r;
    r.BodyWidth = c.width;
    const rows drawn = r.BurstBlock({}, run, DisplayFlags{});
    ASSERT_EQ(drawn.size(), 1u) << c.width;
    EXPECT_EQ(rowText(drawn[0]), c.row) << c.width;
  }
}

// A burst that grows one entry at a time keeps what its summary line shows
// rather than going over every item for each line: after every entry, at
// widths from one cell to far more than its items fill (the widest asked
// for only late, so that what it keeps must grow), the line it draws is the
// whole run's. The run has every list of the line: files read in folders
// that share a short name, read again through the workspace's path and then
// edited (so that a group loses its first file, or all), extensions that
// stop matching, listed folders, searches, commands and cells counted as
// they repeat, look-ups and displays told by their queries, artifacts,
// skills, tools, thinking, failures, diffs, and texts whose widths do not
// add up beside their neighbours (a leading combining mark, an escape, a
// sign that joins what follows).
TEST_F(BurstsAndCards, AGrowingBurstsSummaryIsTheWholeRunsAtEveryStepAndWidth) {
  std::vector<HistoryEntry> run;
  auto add = [&run](HistoryEntry e) {
    e.ID = "g" + std::to_string(run.size());
    e.Timestamp = 1'700'000'000'000 + static_cast<int64_t>(run.size());
    run.push_back(std::move(e));
  };
  auto edit = [](std::string path) {
    daemon::FileChange c = diffChange(std::move(path));
    return c;
  };
  add(traced({activity("read", "lib/first.rs"), activity("read", "tst/t.rs"),
              activity("read", "lib/second.rs")}));
  add(traced({}, {edit("lib/first.rs")}));
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    add(traced({activity("read", "/w/src/f" + n + ".go")}));
    add(traced(
        {activity("search", "needle " + n), activity("run", "make t" + std::to_string(i % 3))}));
  }
  add(traced({activity("read", "src/f0.go"), activity("read", "src/notes.md")}));
  add(traced({activity("read", "a/x/one.go"), activity("read", "b/x/two.go")}));
  add(traced({activity("list", "docs"), activity("list", "/w/src/")}));
  add(traced({}, {edit("/w/src/f0.go")}));
  add(traced({}, {edit("a/x/one.go")}));
  HistoryEntry think;
  think.Kind = std::string(KindThinking);
  think.ElapsedMs = 2500;
  add(think);
  daemon::ToolActivity web = activity("web", "how to  cut");
  web.Detail = "found it";
  add(traced({web, activity("web", "how to cut"), activity("display", "main.go"),
              activity("display", "main.go")}));
  add(traced({artifact("r1", 1, "Report"), artifact("r1", 2, "Report"), activity("skill", "pdf")}));
  add(tool("python", {{"code", "\"print(1)\""}}));
  add(tool("python", {{"code", "\"print(1)\""}}));
  add(tool("lookup_weather"));
  HistoryEntry failed = tool("shell", {{"command", "\"make lint\""}});
  failed.ToolStatus = "failed";
  add(failed);
  add(traced({activity("read", "src/\xcc\x81odd.go"), activity("search", "esc\x1b[31mred")}));
  add(traced({activity("read", "src/日本.go"), activity("search", "ünïcode")}));
  add(traced({activity("search", "sign\u0600"), activity("run", "\u0301lead")}));
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    add(traced({activity("read", "pkg" + std::to_string(i % 7) + "/file" + n + ".cc"),
                activity("search", "pattern " + n), activity("run", "tool" + n + " --flag")},
               i % 9 == 4
                   ? std::vector<daemon::FileChange>{edit("pkg" + std::to_string(i % 7) + "/file" +
                                                          std::to_string(i - 4) + ".cc")}
                   : std::vector<daemon::FileChange>{}));
    if (i % 5 == 0) add(tool("tool_" + n));
    if (i % 8 == 0) add(tool("python", {{"code", "\"step(" + n + ")\""}}));
  }
  add(traced({}, {edit("src/notes.md"), edit("src/f1.go"), edit("b/x/two.go")}));

  burst grown;
  grown.keepSummary();
  const DisplayFlags flags;
  for (size_t i = 0; i < run.size(); ++i) {
    grown.merge(factsOf(run[i]), run[i]);
    const std::span<const HistoryEntry> whole(run.data(), i + 1);
    std::vector<int> widths{1, 9, 14, 24, 40, 64, 100, 160};
    if (i % 24 == 3) {
      for (int w = 2; w <= 130; ++w) widths.push_back(w);
    }
    if (i >= run.size() / 2) widths.push_back(400);
    for (int width : widths) {
      TranscriptRenderer r;
      r.BodyWidth = width;
      r.Workspace = "/w";
      const rows kept = r.MergedBurstBlock(
          {}, run.front(), grown, true, [&] { return run; }, flags);
      ASSERT_EQ(kept, r.BurstBlock({}, whole, flags)) << "after entry " << i << " at " << width;
    }
  }
}

}  // namespace
}  // namespace veltra::transcript
