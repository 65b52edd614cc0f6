// Composing the chat's history viewport, which runs on every change and
// every streamed token batch, against composing the same window from a
// plain list of the same rows (the scroll limit, the offset clamped, the
// window's rows copied out): at 1,000 settled rows while following the
// bottom and at 8,000 while reading older rows (aim 3x or less). A keystroke in the composer
// through to the drawn frame with 8,000 history rows, against the same keystroke with an empty
// history (aim 1.5x or less). And filling the history one settled entry at a time with 3,000 and
// 30,000 shell commands, and with a prompt and one long burst of tool calls, against the floor
// that draws the same entries alone (aim 3x or less: the chat's fill grows as the drawing does),
// and against a vector append of the entries; the same for a burst of as many distinct items
// (files, patterns, commands, cells, skills and tools), against each drawn as a burst of its own.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "protocol/records_session.hpp"
#include "ratio_reporter.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/renderer.hpp"

namespace {

using namespace veltra;

// A chat whose settled rows number at least rows, following or reading.
chat::chatRecord chatWith(size_t rows, bool follow) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chat::chatRecord c = chat::probe::Record(
      chat::NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-bench")));
  c.History->MaxEntries = 1 << 20;
  c.History->MaxBytes = int64_t{1} << 34;
  c.SetSize(120, 50);
  c.Follow = follow;
  for (int i = 0; c.settledLines.size() + static_cast<size_t>(c.droppedSettledLines) < rows; ++i) {
    transcript::HistoryEntry e;
    e.Kind = i % 2 == 0 ? "user" : "assistant";
    e.ID = fmt::format("e{}", i);
    e.Speaker = i % 2 == 0 ? "You" : "veltra";
    e.Timestamp = 1'700'000'000'000 + i * 1000;
    e.Text = fmt::format("line one of {}\n\nline two with `code` {}\n\n- a point\n- another", i, i);
    c.appendSettledEntry(e);
  }
  if (!follow) c.scrollOffset = 0;
  c.refreshViewportContent();
  return c;
}

void compose(benchmark::State& state, size_t rows, bool follow) {
  chat::chatRecord c = chatWith(rows, follow);
  for (auto _ : state) benchmark::DoNotOptimize(c.refreshViewportContent());
  state.counters["rows"] = static_cast<double>(c.frameLines.size());
}

// The same window composed from a plain row list: what the viewport must
// do at least, with no history, header or live rows to look at.
void plainWindow(benchmark::State& state, size_t rows, bool follow) {
  const chat::chatRecord c = chatWith(rows, follow);
  const std::vector<std::string> list(c.frameLines.begin(), c.frameLines.end());
  const int height = std::max(c.Viewport.Height(), 1);
  int offset = c.scrollOffset;
  std::vector<std::string> window;
  for (auto _ : state) {
    const int total = static_cast<int>(list.size());
    const int limit = std::max(total - height, 0);
    offset = follow ? limit : std::clamp(offset, 0, limit);
    const int end = std::min(offset + height, total);
    window.assign(list.begin() + offset, list.begin() + end);
    benchmark::DoNotOptimize(window.data());
    benchmark::DoNotOptimize(limit);
  }
  if (window != c.Viewport.rows)
    state.SkipWithError("the plain window differs from the viewport's");
}

// One typed letter and its deletion, each drawn as the screen would draw it.
void keystroke(benchmark::State& state, size_t rows) {
  chat::chatRecord c = chatWith(rows, false);
  c.Status.Idle = true;
  const chrome::FooterRenderer footer = chrome::FooterLine;
  cellvane::KeyPressEvent letter;
  letter.Code = 'a';
  letter.Text = "a";
  cellvane::KeyPressEvent erase;
  erase.Code = cellvane::KeyBackspace;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Update(letter));
    benchmark::DoNotOptimize(c.ViewWithFooter(footer));
    benchmark::DoNotOptimize(c.Update(erase));
    benchmark::DoNotOptimize(c.ViewWithFooter(footer));
  }
}

void BM_ComposeFollowing(benchmark::State& s) { compose(s, 1000, true); }
void BM_PlainFollowing(benchmark::State& s) { plainWindow(s, 1000, true); }
void BM_ComposeReading(benchmark::State& s) { compose(s, 8000, false); }
void BM_PlainReading(benchmark::State& s) { plainWindow(s, 8000, false); }
BENCHMARK(BM_ComposeFollowing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFollowing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeReading)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReading)->Unit(benchmark::kMicrosecond);
void BM_KeystrokeLongHistory(benchmark::State& s) { keystroke(s, 8000); }
void BM_KeystrokeEmptyHistory(benchmark::State& s) { keystroke(s, 0); }
BENCHMARK(BM_KeystrokeLongHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeEmptyHistory)->Unit(benchmark::kMicrosecond);

// Filling the chat's history one settled entry at a time, as the chat
// settles them (each drawn into the settled rows, the window composed after
// it), from a history of only shell commands and from one long burst of
// tool calls after a prompt; the history's bounds are above the count. The
// reference is a plain vector append of the same entries, as for the
// history's own fill rows (transcript_bench), so that a cost per entry that
// grows with the history shows as a ratio growing with it.
transcript::HistoryEntry shellEntry(int64_t i) {
  transcript::HistoryEntry e;
  e.Kind = std::string(transcript::KindShellCommand);
  e.ID = fmt::format("sh{:08d}", i);
  e.Timestamp = 1'700'000'000'000 + i;
  auto s = std::make_shared<protocol::ShellCommand>();
  s->ID = e.ID;
  s->Command = fmt::format("ls src/part{}", i % 97);
  s->Status = "done";
  s->ExitCode = 0;
  s->Output = fmt::format("a{}.cpp\nb{}.cpp", i, i);
  e.ShellCommand = std::move(s);
  return e;
}

transcript::HistoryEntry burstEntry(int64_t i) {
  transcript::HistoryEntry e;
  if (i == 0) {
    e.Kind = std::string(transcript::KindUser);
    e.Speaker = "You";
    e.Text = "read every part";
  } else {
    e.Kind = std::string(transcript::KindTool);
    e.ToolName = "read";
    e.ToolStatus = "completed";
    e.Speaker = "veltra";
  }
  e.ID = fmt::format("bu{:08d}", i);
  e.Timestamp = 1'700'000'000'000 + i;
  return e;
}

// A burst of distinct items, each of the kinds its summary line lists and
// whose rows are the line alone: files read in a few folders, patterns
// searched, commands run, files edited, python cells, skills loaded and
// other tools, no two alike.
transcript::HistoryEntry distinctEntry(int64_t i) {
  transcript::HistoryEntry e;
  e.ID = fmt::format("di{:08d}", i);
  e.Timestamp = 1'700'000'000'000 + i;
  e.Speaker = "veltra";
  if (i == 0) {
    e.Kind = std::string(transcript::KindUser);
    e.Speaker = "You";
    e.Text = "look into everything";
    return e;
  }
  e.Kind = std::string(transcript::KindTool);
  e.ToolStatus = "completed";
  auto trace = std::make_shared<daemon::ToolTrace>();
  auto act = [&](std::string kind, std::string target) {
    daemon::ToolActivity a;
    a.Kind = std::move(kind);
    a.Target = std::move(target);
    trace->Activities.push_back(std::move(a));
  };
  switch (i % 7) {
    case 0:
      act("read", fmt::format("/w/src/part{}/file{}.cc", i % 13, i));
      break;
    case 1:
      act("search", fmt::format("pattern {}", i));
      break;
    case 2:
      act("run", fmt::format("tool{} --check", i));
      break;
    case 3: {
      daemon::FileChange c;
      c.Path = fmt::format("/w/src/mod{}/edit{}.h", i % 11, i);
      c.Kind = "diff";
      c.Diff = "@@ -1 +1 @@\n-a\n+b\n";
      c.Added = 1;
      c.Removed = 1;
      trace->Changes.push_back(std::move(c));
      break;
    }
    case 4:
      act("skill", fmt::format("skill{}", i));
      break;
    case 5:
      e.ToolName = "python";
      e.ToolArgs.emplace();
      (*e.ToolArgs)["code"] = json::RawValue{fmt::format("\"step({})\"", i)};
      return e;
    default:
      e.ToolName = fmt::format("tool_{}", i);
      return e;
  }
  e.ToolName = "agent";
  e.ToolTrace = std::move(trace);
  return e;
}

void chatFill(benchmark::State& state, int64_t count, transcript::HistoryEntry (*make)(int64_t)) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<chat::chatRecord> c;
    {
      daemon::Session s;
      s.ID = "s1";
      s.Workspace = "/w";
      c.emplace(chat::probe::Record(
          chat::NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-bench"))));
    }
    c->History->MaxEntries = 1 << 20;
    c->History->MaxBytes = int64_t{1} << 34;
    c->SetSize(120, 50);
    state.ResumeTiming();
    for (int64_t i = 0; i < count; ++i) {
      c->appendSettledEntry(make(i));
      benchmark::DoNotOptimize(c->refreshViewportContent());
    }
    if (c->History->Len() != count) state.SkipWithError("an entry was lost");
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
}

void vectorFill(benchmark::State& state, int64_t count, transcript::HistoryEntry (*make)(int64_t)) {
  for (auto _ : state) {
    std::vector<transcript::HistoryEntry> v;
    for (int64_t i = 0; i < count; ++i) v.push_back(make(i));
    benchmark::DoNotOptimize(v.data());
    state.PauseTiming();
    v = {};
    state.ResumeTiming();
  }
}

// The renderer the floors draw with: the chat's body width and workspace.
transcript::TranscriptRenderer floorRenderer() {
  transcript::TranscriptRenderer r;
  r.BodyWidth = 100;
  r.Workspace = "/w";
  return r;
}

// What settling the same shell commands must cost at least: each drawn as
// the renderer draws it after the one before, the rows appended to a list.
void renderedFill(benchmark::State& state, int64_t count) {
  const transcript::TranscriptRenderer r = floorRenderer();
  const transcript::DisplayFlags flags;
  for (auto _ : state) {
    std::vector<transcript::HistoryEntry> v;
    std::vector<std::string> rows;
    for (int64_t i = 0; i < count; ++i) {
      v.push_back(shellEntry(i));
      const std::span<const transcript::HistoryEntry> before(v.data() + (i > 0 ? i - 1 : 0),
                                                             i > 0 ? 1 : 0);
      for (auto& row : r.Settle(before, v.back(), flags).first) rows.push_back(std::move(row));
    }
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    v = {};
    rows = {};
    state.ResumeTiming();
  }
}

// What settling the same prompt and tool calls must cost at least: each
// member's facts merged into the burst as it comes and the burst drawn
// after it, the entries appended to a plain vector.
void mergedFill(benchmark::State& state, int64_t count) {
  const transcript::TranscriptRenderer r = floorRenderer();
  const transcript::DisplayFlags flags;
  for (auto _ : state) {
    std::vector<transcript::HistoryEntry> v;
    v.reserve(static_cast<size_t>(count));
    transcript::burst b;
    std::vector<std::string> rows;
    for (int64_t i = 0; i < count; ++i) {
      v.push_back(burstEntry(i));
      if (i == 0) {
        rows = r.Settle({}, v.back(), flags).first;
        continue;
      }
      b.merge(transcript::factsOf(v.back()), v.back());
      rows = r.MergedBurstBlock(
          std::span(v.data(), 1), v[1], b, true, [&] { return v; }, flags);
    }
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    v = {};
    state.ResumeTiming();
  }
}

// What settling the same prompt and distinct tool calls must cost at least:
// each drawn as the renderer draws a burst of it alone after the prompt,
// the entries appended to a plain vector. The chat's burst holds them all,
// so its line must cost the same per redraw however many it holds.
void aloneFill(benchmark::State& state, int64_t count) {
  const transcript::TranscriptRenderer r = floorRenderer();
  const transcript::DisplayFlags flags;
  for (auto _ : state) {
    std::vector<transcript::HistoryEntry> v;
    v.reserve(static_cast<size_t>(count));
    std::vector<std::string> rows;
    for (int64_t i = 0; i < count; ++i) {
      v.push_back(distinctEntry(i));
      if (i == 0) {
        rows = r.Settle({}, v.back(), flags).first;
        continue;
      }
      transcript::burst b;
      b.merge(transcript::factsOf(v.back()), v.back());
      rows = r.MergedBurstBlock(
          std::span(v.data(), 1), v.back(), b, true, [&] { return v; }, flags);
    }
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    v = {};
    state.ResumeTiming();
  }
}

void BM_ChatFillShell3k(benchmark::State& s) { chatFill(s, 3000, shellEntry); }
void BM_VectorFillShell3k(benchmark::State& s) { vectorFill(s, 3000, shellEntry); }
void BM_RenderedFillShell3k(benchmark::State& s) { renderedFill(s, 3000); }
void BM_ChatFillShell30k(benchmark::State& s) { chatFill(s, 30000, shellEntry); }
void BM_VectorFillShell30k(benchmark::State& s) { vectorFill(s, 30000, shellEntry); }
void BM_RenderedFillShell30k(benchmark::State& s) { renderedFill(s, 30000); }
void BM_ChatFillBurst3k(benchmark::State& s) { chatFill(s, 3000, burstEntry); }
void BM_VectorFillBurst3k(benchmark::State& s) { vectorFill(s, 3000, burstEntry); }
void BM_ChatFillBurst30k(benchmark::State& s) { chatFill(s, 30000, burstEntry); }
void BM_MergedFillBurst3k(benchmark::State& s) { mergedFill(s, 3000); }
void BM_MergedFillBurst30k(benchmark::State& s) { mergedFill(s, 30000); }
void BM_VectorFillBurst30k(benchmark::State& s) { vectorFill(s, 30000, burstEntry); }
void BM_ChatFillDistinct3k(benchmark::State& s) { chatFill(s, 3000, distinctEntry); }
void BM_AloneFillDistinct3k(benchmark::State& s) { aloneFill(s, 3000); }
void BM_VectorFillDistinct3k(benchmark::State& s) { vectorFill(s, 3000, distinctEntry); }
void BM_ChatFillDistinct30k(benchmark::State& s) { chatFill(s, 30000, distinctEntry); }
void BM_AloneFillDistinct30k(benchmark::State& s) { aloneFill(s, 30000); }
void BM_VectorFillDistinct30k(benchmark::State& s) { vectorFill(s, 30000, distinctEntry); }
BENCHMARK(BM_ChatFillShell3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFillShell3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderedFillShell3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatFillShell30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VectorFillShell30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenderedFillShell30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChatFillBurst3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFillBurst3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatFillBurst30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VectorFillBurst30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MergedFillBurst3k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergedFillBurst30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChatFillDistinct3k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AloneFillDistinct3k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VectorFillDistinct3k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChatFillDistinct30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AloneFillDistinct30k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VectorFillDistinct30k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  const std::vector<Comparison> comparisons{
      {"viewport at 1,000 rows, following",
       {"BM_ComposeFollowing", "compose"},
       {"BM_PlainFollowing", "the same window from a plain row list"},
       false,
       "aim: 3x or less"},
      {"viewport at 8,000 rows, reading",
       {"BM_ComposeReading", "compose"},
       {"BM_PlainReading", "the same window from a plain row list"},
       false,
       "aim: 3x or less"},
      {"history of 3,000 shell commands settled one at a time",
       {"BM_ChatFillShell3k", "the chat"},
       {"BM_RenderedFillShell3k", "each drawn after the one before into a row list"},
       false,
       "aim: 3x or less"},
      {"history of 30,000 shell commands settled one at a time",
       {"BM_ChatFillShell30k", "the chat"},
       {"BM_RenderedFillShell30k", "each drawn after the one before into a row list"},
       false,
       "aim: 3x or less"},
      {"for comparison: 3,000 shell commands",
       {"BM_ChatFillShell3k", "the chat"},
       {"BM_VectorFillShell3k", "a plain vector append of the same entries"},
       false,
       ""},
      {"for comparison: 30,000 shell commands",
       {"BM_ChatFillShell30k", "the chat"},
       {"BM_VectorFillShell30k", "a plain vector append of the same entries"},
       false,
       ""},
      {"a prompt and a burst of 2,999 tool calls settled one at a time",
       {"BM_ChatFillBurst3k", "the chat"},
       {"BM_MergedFillBurst3k", "each merged into the burst, drawn after it"},
       false,
       "aim: 3x or less"},
      {"a prompt and a burst of 29,999 tool calls settled one at a time",
       {"BM_ChatFillBurst30k", "the chat"},
       {"BM_MergedFillBurst30k", "each merged into the burst, drawn after it"},
       false,
       "aim: 3x or less"},
      {"for comparison: a prompt and 2,999 tool calls",
       {"BM_ChatFillBurst3k", "the chat"},
       {"BM_VectorFillBurst3k", "a plain vector append of the same entries"},
       false,
       ""},
      {"for comparison: a prompt and 29,999 tool calls",
       {"BM_ChatFillBurst30k", "the chat"},
       {"BM_VectorFillBurst30k", "a plain vector append of the same entries"},
       false,
       ""},
      {"a prompt and a burst of 2,999 distinct tool calls settled one at a time",
       {"BM_ChatFillDistinct3k", "the chat"},
       {"BM_AloneFillDistinct3k", "each drawn as a burst of its own"},
       false,
       "aim: 3x or less"},
      {"a prompt and a burst of 29,999 distinct tool calls settled one at a time",
       {"BM_ChatFillDistinct30k", "the chat"},
       {"BM_AloneFillDistinct30k", "each drawn as a burst of its own"},
       false,
       "aim: 3x or less"},
      {"for comparison: a prompt and 2,999 distinct tool calls",
       {"BM_ChatFillDistinct3k", "the chat"},
       {"BM_VectorFillDistinct3k", "a plain vector append of the same entries"},
       false,
       ""},
      {"for comparison: a prompt and 29,999 distinct tool calls",
       {"BM_ChatFillDistinct30k", "the chat"},
       {"BM_VectorFillDistinct30k", "a plain vector append of the same entries"},
       false,
       ""},
      {"a keystroke in the composer to its frame, 8,000 history rows",
       {"BM_KeystrokeLongHistory", "8,000 rows"},
       {"BM_KeystrokeEmptyHistory", "empty history"},
       false,
       "aim: 1.5x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons) ? 0 : 1;
}
