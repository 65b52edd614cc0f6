// The session event stream: a recorded stream of about 100 MB (a reset
// snapshot, then batches of 256 events of the kinds a running turn
// publishes) served by the in-process test daemon and decoded and delivered
// through the chat client's Stream, and the same recording decoded and delivered
// straight from memory, each against the JSON reader alone parsing the same
// frames' data; events per second for each, and the ratios at the end.
// Beside it, the peak resident memory during a 64 MiB active-output replay
// (staged from the daemon's pages, then delivered) against the memory at its
// start.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemon.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/stream/detail/active_output_stage.hpp"
#include "daemon/stream/detail/event_stream.hpp"
#include "daemon/stream/detail/sse_frames.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/json/reader.hpp"
#include "ratio_reporter.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"

namespace {

using namespace veltra;
using testdaemon::SessionEvents;

// One session name ties the parts together: it is seeded in the daemon, keys the scripted events
// and the registered output, and is the session the chat clients open.
constexpr std::string_view kSession = "bench-stream";
// A threshold, not an exact size: the recording grows by whole batches until it reaches this, so
// it ends up to one batch above.
constexpr size_t kStreamBytes = size_t{100} << 20;
constexpr size_t kOutputBytes = size_t{64} << 20;

// The first two fields of statm are the total and the resident size in pages, so the second is
// multiplied by the page size. If the file can't be read, both stay 0 and so does the result.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// One event of the recorded turn: mostly streamed text and thinking, with
// tool progress, tool results and status changes among them.
std::string recordedEvent(int64_t seq) {
  // The backslashes are doubled so that the text holds the JSON escapes \" and \n themselves. It
  // can then be pasted between quotes below without an escaping step, and the decoder has escapes
  // to undo.
  const std::string prose = fmt::format(
      "step {} of the plan: read the parser, then \\\"quote\\\" the failing case\\n and run "
      "the tests again until every member is read once and the reader moves on",
      seq);
  // Remainders 3, 7, 11 and 13 give one event each and the other twelve give text, so a batch of
  // 256 consecutive numbers holds 192 text events and 16 of each other kind.
  switch (seq % 16) {
    case 3:
      return SessionEvents::Envelope(
          "tool_progress", seq,
          fmt::format(R"({{"progress":{{"call_id":"call-{}","intent":"","name":"shell",)"
                      R"("phase":"running","title":"Run tests","tool_call_id":null}}}})",
                      seq % 8));
    case 7:
      return SessionEvents::Envelope(
          "tool", seq,
          fmt::format(R"({{"tool_call_id":"tc-{0}","progress_call_id":"call-{1}","name":"shell",)"
                      R"("arguments":{{"cmd":"make test"}},"result":"ok: {2}","trace":null,)"
                      R"("content_complete":true,"reference":null,"status":"done"}})",
                      seq, seq % 8, prose));
    case 11:
      // This payload has no arguments and doesn't go through fmt, so its braces are single where
      // the other cases double them.
      return SessionEvents::Envelope(
          "status", seq,
          R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating","run_id":"run-1"})");
    case 13:
      return SessionEvents::Envelope(
          "thinking", seq,
          fmt::format(R"({{"run_id":"run-1","message_id":"think-1","text":"{}","elapsed_ms":{}}})",
                      prose, seq));
    default:
      return SessionEvents::Envelope(
          "text", seq,
          fmt::format(R"({{"run_id":"run-1","message_id":"msg-1","text":"{}","elapsed_ms":null}})",
                      prose));
  }
}

// The first frame is the reset snapshot. It is in frames only: events and bytes count the batches
// after it, and bytes includes their "data: " and blank line.
struct Recording {
  std::vector<std::string> frames;  // as sent, "data: …\n\n"
  int64_t events = 0;
  size_t bytes = 0;
};

// Records the whole stream in its constructor. A null daemon is the one sign of failure, and each
// benchmark tests it before using anything else here.
struct Fixture : bench::BenchDaemon {
  Recording recording;
  std::string generation;

  Fixture() : BenchDaemon("veltra-stream-bench-") {
    if (!daemon) return;
    if (Error err =
            daemon->sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})")) {
      std::fprintf(stderr, "seed: %s\n", err.Message().c_str());
      // Dropping the daemon makes a failed seeding look the same as a daemon that did not start.
      daemon.reset();
      return;
    }
    SessionEvents& ev = daemon->events();
    generation = ev.Generation(std::string(kSession));
    // The reset goes first, under sequence 0 and with no number on its envelope, so the batches'
    // events can start at 1. It alone carries the session snapshot.
    recording.frames.push_back(SessionEvents::BatchFrame(
        generation, 0, {SessionEvents::Envelope("reset", std::nullopt, R"({"reason":"initial"})")},
        ev.SnapshotJSON(std::string(kSession))));
    int64_t seq = 0;
    // The size is tested only between batches, so each batch is full and seq ends on a multiple of
    // 256. The first batch holds events 1 to 256 and its frame is given 256, the number of its
    // last event.
    while (recording.bytes < kStreamBytes) {
      std::vector<std::string> batch;
      for (int i = 0; i < 256; ++i) batch.push_back(recordedEvent(++seq));
      recording.frames.push_back(SessionEvents::BatchFrame(generation, seq, batch));
      recording.bytes += recording.frames.back().size();
    }
    recording.events = seq;
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so recording is not
// timed. The benchmarks then share the same frames.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_StreamDecodeDeliver(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  auto chat = daemon::NewChatClient(f.conn, kSession);
  int64_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One client serves all iterations, so its stream state is reset before the recording is
    // played from the start again.
    daemon::ResetStream(*chat);
    std::vector<testdaemon::StreamStep> steps;
    // The script is moved into the daemon, so the steps are built anew for each iteration, with
    // the timer paused to keep that out of the result.
    for (const std::string& frame : f.recording.frames) {
      steps.push_back(testdaemon::StreamStep::Write(frame));
    }
    f.daemon->events().Script(std::string(kSession), std::move(steps));
    state.ResumeTiming();
    Error err =
        daemon::Stream(Context::Background(), *chat, 0, [&](daemon::StreamEvent& e) -> Error {
          benchmark::DoNotOptimize(e.Text.data());
          ++delivered;
          return {};
        });
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  // The byte count is per pass and is multiplied by the iterations; delivered already adds up over
  // all of them, and kIsRate divides it by the elapsed time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.recording.bytes));
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}

// The same recording decoded and delivered from memory: the stream's own
// work (frames, batches, envelopes, decoders, delivery) without the HTTP
// exchange.
void BM_StreamFromMemory(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  std::string body;
  // The extra 1 MiB leaves room for the reset frame, which bytes does not count. A larger one
  // would only make the string grow.
  body.reserve(f.recording.bytes + (1 << 20));
  for (const std::string& frame : f.recording.frames) body += frame;
  auto chat = daemon::NewChatClient(f.conn, kSession);
  int64_t delivered = 0;
  for (auto _ : state) {
    daemon::ResetStream(*chat);
    Error err = daemon::streamRecordedBody(*chat, Context::Background(), body,
                                           [&](daemon::StreamEvent& e) -> Error {
                                             benchmark::DoNotOptimize(e.Text.data());
                                             ++delivered;
                                             return {};
                                           });
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.recording.bytes));
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}

void BM_ReaderParseFrames(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  // The frames' data as the frame reader hands it over ("data: " and the
  // blank line off), parsed by the reader alone.
  std::vector<std::string_view> data;
  // The views point into the fixture's frames, which live until the program ends. Of a
  // 10-character frame holding "{}", 6 come off the front and 2 off the back, leaving the 2 of the
  // JSON.
  for (const std::string& frame : f.recording.frames) {
    std::string_view d = frame;
    d.remove_prefix(6);
    d.remove_suffix(2);
    data.push_back(d);
  }
  for (auto _ : state) {
    for (std::string_view d : data) {
      auto doc = json::Parse(d);
      if (!doc.ok()) {
        state.SkipWithError(doc.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(doc->Root().IsObject());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.recording.bytes));
  // Nothing is delivered here, so the events come from the recording's own count, once per
  // iteration.
  state.counters["events_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.recording.events), benchmark::Counter::kIsRate);
}

// Peak growth of resident memory while 64 MiB of referenced active output is
// staged and replayed, sampled every millisecond.
int64_t g_peakGrowth = -1;

// The daemon runs in this process, so its memory is measured too. The output is therefore
// registered before the loop, ahead of the first reading of the starting size.
void BM_ActiveOutputReplay(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  protocol::ActiveOutput out;
  out.MessageID = "live";
  out.RunID = "run-1";
  out.Kind = "text";
  out.Bytes = static_cast<int64_t>(kOutputBytes);
  {
    std::string text(kOutputBytes, 'r');
    // Newlines fall at 0, 101, 202 and so on, which makes lines of 100 characters without changing
    // the total size.
    for (size_t i = 0; i < text.size(); i += 101) text[i] = '\n';
    const std::string url = f.daemon->events().AddActiveOutput(std::string(kSession), "out", "text",
                                                               std::move(text), 512 << 10);
    out.Reference = protocol::ContentReference{out.Bytes, "text", url};
  }
  for (auto _ : state) {
    const int64_t start = residentBytes();
    // Starting from the first reading keeps the growth from ever being negative.
    std::atomic<int64_t> peak{start};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        // The separate load and store are enough because only this thread writes peak while it
        // runs; the benchmark reads it after the join.
        peak.store(std::max(peak.load(), residentBytes()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    size_t bytes = 0;
    Error err;
    {
      // The inner scope destroys the stage before sampling stops, so its teardown is sampled as
      // well.
      daemon::activeOutputStage stage;
      err = daemon::stageActiveOutput(Context::Background(), f.conn.get(), {out}, stage);
      if (!err) {
        err = stage.deliver(Context::Background(), [&](daemon::StreamEvent& e) -> Error {
          bytes += e.Text.size();
          return {};
        });
      }
    }
    // The sampler must be joined before the returns below: destroying a thread that is still
    // joinable ends the program.
    done.store(true);
    sampler.join();
    // A replay counts only if the delivered text adds up to exactly the registered size; otherwise
    // a low peak could come from output that never arrived.
    if (err || bytes != kOutputBytes) {
      state.SkipWithError(err ? err.Message().c_str() : "short replay");
      return;
    }
    g_peakGrowth = std::max(g_peakGrowth, peak.load() - start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kOutputBytes));
  state.counters["peak_growth_MiB"] = static_cast<double>(g_peakGrowth) / (1 << 20);
}

// Wall time is used because the daemon's work runs outside the benchmark's own thread, whose CPU
// time would miss it. Two fixed iterations mean two passes over the recording per run.
BENCHMARK(BM_ReaderParseFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StreamFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StreamDecodeDeliver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ActiveOutputReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  const veltra::bench::Side parse{"BM_ReaderParseFrames", "the reader's parse of the same frames"};
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"stream decode + deliver from memory, as a share of the reader's rate",
       {"BM_StreamFromMemory", "streamRecordedBody"},
       parse,
       true,
       "aim: 0.50x or more"},
      {"the same over loopback HTTP, as a share of the reader's rate",
       {"BM_StreamDecodeDeliver", "ChatClient::Stream", true},
       parse,
       true,
       ""},
  };
  // The replay has no counterpart to be compared with, so it is named apart from the pairs.
  if (!veltra::bench::RunInterleaved(argc, argv, comparisons, {"BM_ActiveOutputReplay"},
                                     {.warmups = 1, .rounds = 3})) {
    return 1;
  }
  // The value is still -1 if no replay completed, and then no line is printed.
  if (g_peakGrowth >= 0) {
    fmt::print("64 MiB active-output replay: peak resident growth {:.1f} MiB (aim: under 8)\n",
               static_cast<double>(g_peakGrowth) / (1 << 20));
  }
  return 0;
}
