// A 64 KiB reply streamed into the chat in 10-byte deltas: the time spent in
// Update and View for the whole stream against the transcript renderer
// growing the same reply delta by delta (aim 1.5x or less), with the number of
// live redraws beside the number the 120 ms rule allows on a clock that
// moves 1 ms per delta. Before the benchmarks, the program's resident size
// after 20 MB of history went through the chat (aim: under 40 MiB).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/stream_event.hpp"
#include "ratio_reporter.hpp"
#include "terminalui/program.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/transcript/markdown.hpp"

namespace {

using namespace veltra;
using namespace std::chrono_literals;

constexpr size_t kReply = 64 * 1024;
constexpr size_t kDelta = 10;

// A reply of markdown paragraphs and lists of about kReply bytes.
std::string replyText() {
  std::string out;
  for (int i = 0; out.size() < kReply; ++i) {
    out += fmt::format("Paragraph {} has some words, `code {}` and **bold** text in it.\n\n", i, i);
    if (i % 5 == 4) out += "- one point\n- another point\n\n";
  }
  out.resize(kReply);
  return out;
}

chat::chatRecord newChat(const terminalui::TimeSource* clock) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chat::chatRecord c = chat::probe::Record(
      chat::NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-bench")));
  c.clock = clock;
  c.SetSize(120, 50);
  return c;
}

terminalui::Msg eventMsg(const chat::chatRecord& c, daemon::StreamEvent e) {
  chat::ChatStreamEventMsg m;
  m.SessionID = c.SessionID;
  m.Generation = c.Generation;
  m.Event = std::move(e);
  return terminalui::Msg(std::move(m));
}

struct streamResult {
  int redraws = 0;
  int allowed = 0;
};

// Streams the reply through Update and View; a deferred live redraw is
// delivered once the clock reaches it, as the program's timer would.
streamResult streamReply(const std::string& reply) {
  terminalui::ManualTime clock;
  chat::chatRecord c = newChat(&clock);
  const auto start = clock.Now();
  streamResult r;
  auto last = c.liveDrawn;
  for (size_t at = 0; at < reply.size(); at += kDelta) {
    daemon::StreamEvent e;
    e.Type = "text";
    e.MessageID = "m1";
    e.Text = reply.substr(at, kDelta);
    benchmark::DoNotOptimize(c.Update(eventMsg(c, std::move(e))));
    clock.Advance(1ms);
    if (c.liveDue && clock.Now() >= c.liveDrawn + c.liveInterval) {
      chat::ChatLiveDrawMsg draw;
      draw.SessionID = c.SessionID;
      draw.Generation = c.Generation;
      benchmark::DoNotOptimize(c.Update(terminalui::Msg(draw)));
    }
    benchmark::DoNotOptimize(c.View());
    if (c.liveDrawn != last) {
      ++r.redraws;
      last = c.liveDrawn;
    }
  }
  r.allowed = static_cast<int>((clock.Now() - start) / 120ms) + 1;
  return r;
}

void BM_StreamUpdateView(benchmark::State& state) {
  const std::string reply = replyText();
  streamResult r;
  for (auto _ : state) r = streamReply(reply);
  state.counters["redraws"] = r.redraws;
  state.counters["allowed"] = r.allowed;
}

// The renderer alone on the same deltas: the growing reply rendered
// incrementally at the chat's body width, as the live block needs at least.
void BM_RendererAlone(benchmark::State& state) {
  const std::string reply = replyText();
  const int width = newChat(nullptr).Renderer.contentWidth();
  for (auto _ : state) {
    transcript::GrowingMarkdown growing;
    for (size_t at = kDelta; at < reply.size() + kDelta; at += kDelta) {
      const size_t n = std::min(at, reply.size());
      benchmark::DoNotOptimize(growing.grow(std::string_view(reply).substr(0, n), width, false));
    }
  }
}

BENCHMARK(BM_StreamUpdateView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RendererAlone)->Unit(benchmark::kMillisecond);

// Resident size in MiB.
double residentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// 20 MB of canonical history entries through the chat, following: the
// history and its rows stay within their bounds.
void historyResidency() {
  chat::chatRecord c = newChat(nullptr);
  const std::string body(10 * 1024, 'x');
  std::string text;
  for (size_t i = 0; i < body.size(); i += 80) text += body.substr(i, 79) + "\n";
  std::vector<double> at;
  for (int i = 0; i < 2000; ++i) {
    daemon::StreamEvent e;
    e.Type = i % 2 == 0 ? "user" : "message";
    e.EntryID = fmt::format("h{}", i);
    e.Text = text;
    e.Timestamp = 1'700'000'000'000 + i;
    (void)c.Update(eventMsg(c, std::move(e)));
    if (i % 400 == 399) at.push_back(residentMiB());
  }
  fmt::print(
      "RSS after each 4 MB of history: {:.1f} MiB (aim: flat once the bounds are reached, "
      "under 40 MiB)\n",
      fmt::join(at, ", "));
}

}  // namespace

int main(int argc, char** argv) {
  historyResidency();
  using veltra::bench::Comparison;
  const std::vector<Comparison> comparisons{
      {"64 KiB reply in 10-byte deltas",
       {"BM_StreamUpdateView", "Update + View per delta"},
       {"BM_RendererAlone", "the renderer on the same deltas"},
       false,
       "aim: 1.5x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons) ? 0 : 1;
}
