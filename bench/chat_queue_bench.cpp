// Events through the chat's queue of 16 deliveries: a recorded session
// stream decoded by the client and handed, event by event, through the
// queue to a reader on another thread that takes them one at a time as the
// chat's wait does, against the same recording decoded and delivered to a
// handler that only counts (the decoder alone). Events per second for each
// and the ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemon.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/detail/event_stream.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"
#include "ratio_reporter.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"
#include "tui/chat/detail/stream_task.hpp"

namespace {

using namespace veltra;
using testdaemon::SessionEvents;

constexpr std::string_view kSession = "bench-chat-queue";
// Least size of the recording, 16 << 20 = 16,777,216 bytes; whole batches are added until it is
// reached, so the body can end somewhat past it.
constexpr size_t kStreamBytes = size_t{16} << 20;

// One event in 16 is a status, the others text: over seq 1 to 256 the numbers 11, 27, ... 251 give
// 16 status events and 240 text events.
std::string recordedEvent(int64_t seq) {
  const std::string prose = fmt::format(
      "step {} of the plan: read the parser, then quote the failing case and run the tests again",
      seq);
  if (seq % 16 == 11) {
    return SessionEvents::Envelope(
        "status", seq,
        R"({"blocking_reason":null,"interrupt_requested":false,"phase":"generating","run_id":"run-1"})");
  }
  // The prose goes into the JSON unescaped, so its wording must stay free of quotes and
  // backslashes. The doubled braces are fmt's escape for single ones.
  return SessionEvents::Envelope(
      "text", seq,
      fmt::format(R"({{"run_id":"run-1","message_id":"msg-1","text":"{}","elapsed_ms":null}})",
                  prose));
}

// The base starts the daemon before this constructor's body runs; a null daemon afterwards means
// that setup failed at some step, and both benchmarks test for it.
struct Fixture : bench::BenchDaemon {
  std::string body;
  int64_t events = 0;

  Fixture() : BenchDaemon("veltra-chat-queue-bench-") {
    if (!daemon) return;
    if (Error err =
            daemon->sessions().Seed(std::string(kSession), R"({"kind":"new","workspace":"/w"})")) {
      std::fprintf(stderr, "seed: %s\n", err.Message().c_str());
      daemon.reset();
      return;
    }
    SessionEvents& ev = daemon->events();
    const std::string generation = ev.Generation(std::string(kSession));
    // The recording opens with a reset frame at sequence 0 that carries the snapshot; the batches
    // after it use the same generation and number their events from 1.
    body = SessionEvents::BatchFrame(
        generation, 0, {SessionEvents::Envelope("reset", std::nullopt, R"({"reason":"initial"})")},
        ev.SnapshotJSON(std::string(kSession)));
    int64_t seq = 0;
    while (body.size() < kStreamBytes) {
      std::vector<std::string> batch;
      for (int i = 0; i < 256; ++i) batch.push_back(recordedEvent(++seq));
      // Each frame is labelled with the number of its last event: 256 for the first batch, 512 for
      // the second.
      body += SessionEvents::BatchFrame(generation, seq, batch);
    }
    events = seq;
  }
};

// Built on the first call and shared, so both benchmarks replay the same bytes and the setup stays
// outside their timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DecoderAlone(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  auto client = daemon::NewChatClient(f.conn, kSession);
  int64_t delivered = 0;
  for (auto _ : state) {
    // Every pass replays the same sequence numbers through one client, so its stream is reset
    // before each.
    daemon::ResetStream(*client);
    Error err = daemon::streamRecordedBody(*client, Context::Background(), f.body,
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
  // The count runs over all passes and kIsRate divides it by the elapsed time: 3 passes of N
  // events in T seconds give 3N/T.
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}

void BM_ThroughTheQueue(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.daemon) {
    state.SkipWithError("no test daemon");
    return;
  }
  auto client = daemon::NewChatClient(f.conn, kSession);
  int64_t delivered = 0;
  for (auto _ : state) {
    daemon::ResetStream(*client);
    // A new queue for each pass, since the pass ends by closing it.
    chat::detail::deliveryQueue queue(chat::detail::kQueueCapacity);
    const Context ctx = Context::Background();
    // Only this thread changes the count while it runs, and the benchmark reads it after the join,
    // so it needs no atomic.
    std::thread reader([&] {
      while (auto d = queue.take(ctx)) {
        benchmark::DoNotOptimize(d->Event->Text.data());
        ++delivered;
      }
    });
    Error err =
        daemon::streamRecordedBody(*client, ctx, f.body, [&](daemon::StreamEvent& e) -> Error {
          chat::streamDelivery d;
          // The event is moved to the heap because the reader may use it after this handler has
          // returned.
          d.Event = std::make_shared<daemon::StreamEvent>(std::move(e));
          queue.put(ctx, std::move(d));
          return {};
        });
    // Closing lets the reader's loop end, so it must come before the join. Both precede the error
    // check, as destroying a thread still joinable would terminate the process.
    queue.close();
    reader.join();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}

// Wall time is used because the queued run's work is spread over two threads, and the default CPU
// time would count the main one alone.
BENCHMARK(BM_DecoderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughTheQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  const std::vector<Comparison> comparisons{
      {"events through the queue of 16",
       {"BM_ThroughTheQueue", "decoded, queued and taken"},
       {"BM_DecoderAlone", "the decoder alone"},
       false,
       ""},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons) ? 0 : 1;
}
