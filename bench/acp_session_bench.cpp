// The editor adapter's sessions. First, the history replay of a session
// load: 1,000 history entries of 300 KB each, served 100 to a page (made
// outside the timing), replayed in pieces to a pipe that a reader drains,
// against writing the same lines to the same pipe alone (aim: at most 1.5x);
// beside it, the same lines queued on the writer one at a time and each
// waited for, as the replay waits for each piece, which shows what the
// pacing alone costs. Once before the rounds it prints the process's
// resident memory with each page held (it stays steady: one page is held
// at a time) and the peak of bytes queued for output (the writer's bound is
// 4 MiB). The replay's sides print the process's CPU, every thread but the
// pipe's reader (the replay writes from the writer's thread, the reference
// from its calling thread), the daemon's page making left out. Second, verifying a 10 MiB durable
// message against the running SHA-256 of the 10 MiB streamed before it, against SHA-256 of the same
// bytes (aim: at most 1.2x).
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "acp/detail/adapter.hpp"
#include "acp/detail/reconcile.hpp"
#include "acp/detail/session.hpp"
#include "acp/detail/tool_display.hpp"
#include "acp/detail/writer.hpp"
#include "daemon/stream/event_stream.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/stream.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace acp = veltra::acp;
namespace detail = veltra::acp::detail;
namespace daemon = veltra::daemon;
namespace protocol = veltra::protocol;
namespace sys = veltra::sys;
using veltra::Context;
using veltra::Error;
using veltra::Result;

constexpr int kEntries = 1000;
constexpr int kPageRows = 100;
constexpr size_t kEntryBytes = 300000;
constexpr const char* kSessionID = "0193b2a4-7c1d-7e8f-9a0b-1c2d3e4f5a6b";

// Prose with the characters a reply holds: line breaks, quotes, a
// backslash now and then and a few two-byte characters (one byte in about
// 40 needs escaping or starts a longer character), exactly size bytes.
std::string prose(size_t size) {
  static constexpr const char* kWords[] = {
      "the ",     "adapter ", "replays ",  "history ", "\"quoted\" ", "of ",          "a ",
      "session ", "text, ",   "with ",     "every ",   "line\n",      "and ",         "message ",
      "to ",      "editor ",  "output ",   "its ",     "once. ",      "caf\xc3\xa9 ", "from ",
      "which ",   "reads ",   "then ",     "what ",    "was ",        "shown ",       "before ",
      "in ",      "order ",   "path\\to ", "for ",     "it ",         "is ",          "sent "};
  std::string out;
  uint64_t state = 7;
  while (out.size() < size) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    out += kWords[(state >> 33) % std::size(kWords)];
  }
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  while (out.size() < size) out.push_back('.');
  if ((static_cast<unsigned char>(out[size - 1]) & 0xE0) == 0xC0) out[size - 1] = '.';
  return out;
}

const std::string& entryText() {
  static const std::string text = prose(kEntryBytes);
  return text;
}

std::string entryID(int i) { return fmt::format("entry-{:06d}", i); }

// Resident memory of this process in bytes.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

double clockSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The daemon as a load meets it: history pages of message entries, made
// when asked for, and renewals that succeed. Nothing else is reached.
class historyBackend final : public acp::Backend {
 public:
  std::vector<size_t>* pageMemory = nullptr;  // resident bytes with each page made
  // The timed benchmark, whose timing pauses while a page is made: the
  // daemon's part of a history read is not the adapter's.
  benchmark::State* timing = nullptr;
  double pageCPU = 0;  // the calling thread's CPU seconds spent making pages

  Result<acp::HistoryPage> History(const Context&, std::string_view,
                                   const daemon::ACPHistoryCursor& cursor,
                                   int64_t cutoff) override {
    if (timing) timing->PauseTiming();
    const double started = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    acp::HistoryPage page;
    const int64_t first = cursor.Position + 1;
    const int64_t last = std::min<int64_t>(cursor.Position + kPageRows, cutoff);
    page.Events.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t pos = first; pos <= last; ++pos) {
      daemon::StreamEvent& e = page.Events.emplace_back();
      e.Type = daemon::EventMessage;
      e.EntryID = entryID(static_cast<int>(pos));
      e.Position = pos;
      e.Text = entryText();
    }
    page.Next.Position = last;
    page.Next.Done = last >= cutoff;
    page.Next.Token = page.Next.Done ? "" : fmt::format("page-{}", last);
    if (pageMemory) pageMemory->push_back(residentBytes());
    pageCPU += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - started;
    if (timing) timing->ResumeTiming();
    return page;
  }
  Error Renew(const Context&, std::string_view) override { return {}; }

  Result<protocol::InputCancellation> Cancel(const Context&, std::string_view,
                                             std::string_view) override {
    return no();
  }
  Result<acp::ACPSettings> Catalog(const Context&) override { return no(); }
  Result<daemon::CompactionResult> Compact(const Context&, std::string_view) override {
    return no();
  }
  Error Delete(const Context&, std::string_view) override { return no(); }
  Result<protocol::SessionPage> List(const Context&, std::optional<std::string>,
                                     std::optional<std::string>) override {
    return no();
  }
  Result<protocol::ACPAttachment> New(const Context&, std::string_view,
                                      const std::vector<protocol::ACPMCPServer>&) override {
    return no();
  }
  std::shared_ptr<daemon::ChatClient> Observer(std::string_view, const protocol::Cursor&) override {
    return nullptr;
  }
  Result<std::shared_ptr<const daemon::OperationHandle>> Prepare(std::string_view,
                                                                 const std::vector<std::string>&,
                                                                 std::string_view) override {
    return no();
  }
  Result<acp::ACPSettings> Refresh(const Context&, std::string_view,
                                   const acp::ACPSettings&) override {
    return no();
  }
  Error Release(const Context&, std::string_view) override { return no(); }
  Result<protocol::ACPAttachment> Resume(const Context&, std::string_view, std::string_view,
                                         const std::vector<protocol::ACPMCPServer>&) override {
    return no();
  }
  Error SetCompactionStrategy(const Context&, std::string_view,
                              std::optional<std::string>) override {
    return no();
  }
  Error SetContextWindow(const Context&, std::string_view, std::optional<int64_t>) override {
    return no();
  }
  Error SetEffort(const Context&, std::string_view, std::string_view) override { return no(); }
  Error SetModel(const Context&, std::string_view, std::string_view) override { return no(); }
  Result<acp::ACPSettings> Settings(const Context&, std::string_view) override { return no(); }
  Error Submit(const Context&, const std::shared_ptr<const daemon::OperationHandle>&) override {
    return no();
  }

 private:
  static Error no() { return veltra::New("not reached by a history replay"); }
};

// Standard output as an editor holds it: a pipe whose other end a reader
// drains as fast as it can.
class drainedPipe {
 public:
  drainedPipe() {
    if (::pipe(fds_) != 0) std::abort();
    reader_ = std::thread([this] {
      std::vector<char> buf(1 << 20);
      while (true) {
        const ssize_t n = ::read(fds_[0], buf.data(), buf.size());
        if (n <= 0) return;
        read_.fetch_add(static_cast<size_t>(n), std::memory_order_relaxed);
      }
    });
  }
  ~drainedPipe() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
  }
  int fd() const { return fds_[1]; }
  size_t read() const { return read_.load(std::memory_order_relaxed); }
  // The process's CPU seconds but the reader's.
  double cpuButReader() {
    clockid_t reader{};
    if (::pthread_getcpuclockid(reader_.native_handle(), &reader) != 0) return 0;
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - clockSeconds(reader);
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<size_t> read_{0};
  std::thread reader_;
};

// The adapter of one editor connection whose standard output is the pipe,
// its writer task running, and its sessions' streams opened at once and
// quiet until they end.
class replayRig {
 public:
  replayRig() {
    auto [ctx, cancel] = veltra::WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    writerTask_ = std::thread([this] { out_.run(ctx_); });
    adapter_ = std::make_unique<detail::adapter>(
        ctx_, cancel_, out_,
        [this](const Context&, std::string_view) -> Result<std::unique_ptr<acp::Backend>> {
          auto b = std::make_unique<historyBackend>();
          backend_ = b.get();
          return std::unique_ptr<acp::Backend>(std::move(b));
        },
        "token", nullptr, detail::methodTable{});
    if (adapter_->connectBackend()) std::abort();
    adapter_->watch = [](const Context& ctx, daemon::StreamHandler,
                         veltra::FunctionRef<void()> subscribed) {
      subscribed();
      ctx.Wait();
      return ctx.Err();
    };
  }
  ~replayRig() {
    adapter_.reset();
    cancel_();
    writerTask_.join();
  }

  // Loads a session whose history holds kEntries entries: the replay and
  // the answer, until the answer has been written.
  Error load() {
    protocol::ACPAttachment attachment;
    attachment.SessionID = kSessionID;
    attachment.HistoryCutoff = kEntries;
    auto s = detail::session::make(*adapter_, attachment, false);
    s->pauseObservation();
    s->start();
    detail::request req;
    req.ID = "3";
    Error err = s->load(req);
    s->stop();
    out_.wait(out_.flush(), ctx_);
    return err;
  }

  historyBackend& backend() { return *backend_; }
  detail::writer& out() { return out_; }
  sys::FdWriter& output() { return stdout_; }
  const drainedPipe& pipe() const { return pipe_; }
  drainedPipe& pipe() { return pipe_; }

 private:
  drainedPipe pipe_;
  sys::FdWriter stdout_{pipe_.fd(), "standard output"};
  detail::writer out_{stdout_};
  Context ctx_;
  std::function<void()> cancel_;
  std::thread writerTask_;
  std::unique_ptr<detail::adapter> adapter_;
  historyBackend* backend_ = nullptr;
};

replayRig& rig() {
  static replayRig r;
  return r;
}

// The lines the replay writes for one entry: its text in pieces of at most
// 128 KiB, each one "agent_message_chunk" line.
std::vector<std::string> entryLines(int i) {
  std::vector<std::string> lines;
  std::string_view rest = entryText();
  while (!rest.empty()) {
    const std::string_view piece = detail::boundedText(rest, 128 << 10);
    detail::textChunk chunk{
        kSessionID, "agent_message_chunk", entryID(i), {std::string(piece), "", ""}};
    lines.push_back(detail::encodeTextUpdate(chunk).line + "\n");
    rest.remove_prefix(piece.size());
  }
  return lines;
}

// Sets the process CPU counter from the CPU spent since started, less
// what was not the side's own.
void processCPU(benchmark::State& state, replayRig& r, double started, double excluded) {
  state.counters[veltra::bench::kProcessCPU] = benchmark::Counter(
      r.pipe().cpuButReader() - started - excluded, benchmark::Counter::kAvgIterations);
}

void BM_ReplayLoad(benchmark::State& state) {
  replayRig& r = rig();
  r.backend().timing = &state;
  r.backend().pageCPU = 0;
  const double started = r.pipe().cpuButReader();
  for (auto _ : state) {
    if (Error err = r.load()) state.SkipWithError(err.Message().c_str());
  }
  processCPU(state, r, started, r.backend().pageCPU);
  r.backend().timing = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntryBytes);
}
BENCHMARK(BM_ReplayLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StdoutAlone(benchmark::State& state) {
  replayRig& r = rig();
  static const std::vector<std::string> lines = entryLines(1);
  const double started = r.pipe().cpuButReader();
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) {
      for (const std::string& line : lines) {
        if (Error err = sys::WriteString(r.output(), line)) {
          state.SkipWithError(err.Message().c_str());
        }
      }
    }
  }
  processCPU(state, r, started, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntryBytes);
}
BENCHMARK(BM_StdoutAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

// The pacing alone: the same lines, already encoded, queued on the writer
// one at a time, each waited for as the replay waits for its pieces.
void BM_PacedLines(benchmark::State& state) {
  replayRig& r = rig();
  static const std::vector<std::string> lines = entryLines(1);
  const double started = r.pipe().cpuButReader();
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) {
      for (const std::string& line : lines) {
        auto queued =
            r.out().enqueueMessage(std::string_view(line).substr(0, line.size() - 1), false);
        if (!queued.ok()) state.SkipWithError(queued.error().Message().c_str());
        r.out().wait(r.out().flush(), Context::Background());
      }
    }
  }
  processCPU(state, r, started, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntryBytes);
}
BENCHMARK(BM_PacedLines)->Iterations(1)->Unit(benchmark::kMillisecond);

// A reconciler whose output goes nowhere: the verification alone is timed.
class quietSink final : public detail::reconcileSink {
 public:
  void sendUpdate(std::string) override {}
  void sendText(std::string_view, std::string_view, std::string_view text) override {
    sent += text.size();
  }
  void fail(std::string_view message) override { failure = std::string(message); }
  bool uncertain() const override { return !failure.empty(); }
  size_t sent = 0;
  std::string failure;
};

const daemon::StreamEvent& durableEvent() {
  static const daemon::StreamEvent event = [] {
    daemon::StreamEvent e;
    e.Type = daemon::EventMessage;
    e.MessageID = "message-1";
    e.ReplacesLiveIDs = {"live-1"};
    e.Text = prose(10u << 20);
    return e;
  }();
  return event;
}

void BM_VerifyDurable(benchmark::State& state) {
  const daemon::StreamEvent& event = durableEvent();
  const std::string_view text = event.Text;
  for (auto _ : state) {
    // Streaming the live text is not timed: it is hashed as it arrives.
    state.PauseTiming();
    quietSink sink;
    auto rec = std::make_unique<detail::reconciler>(sink, false);
    daemon::StreamEvent live;
    live.Type = daemon::EventText;
    live.MessageID = "live-1";
    for (size_t at = 0; at < text.size(); at += 64 << 10) {
      live.Text = std::string(text.substr(at, 64 << 10));
      rec->liveText(live);
    }
    sink.sent = 0;
    state.ResumeTiming();
    rec->durableMessage(event);
    if (!sink.failure.empty() || sink.sent != 0)
      state.SkipWithError("the durable text did not verify");
    benchmark::DoNotOptimize(rec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VerifyDurable)->Unit(benchmark::kMillisecond);

void BM_Sha256Alone(benchmark::State& state) {
  const std::string_view text = durableEvent().Text;
  for (auto _ : state) {
    auto digest = sys::Sha256(text);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMillisecond);

// One load before the rounds, watched: memory after each page, the peak of
// queued output, and the bytes that reached the reader.
void watchedLoad() {
  replayRig& r = rig();
  std::vector<size_t> memory;
  r.backend().pageMemory = &memory;
  const size_t before = r.pipe().read();
  Error err = r.load();
  r.backend().pageMemory = nullptr;
  size_t reference = 0;
  for (const std::string& line : entryLines(1)) reference += line.size();
  reference *= kEntries;
  // The reader may still be taking the last bytes, the answer's among them.
  for (int i = 0; i < 5000 && r.pipe().read() - before <= reference; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t written = r.pipe().read() - before;
  if (err) {
    std::printf("replay: the load failed: %s\n", err.Message().c_str());
    return;
  }
  std::printf("replay: %d entries of %zu bytes, %zu bytes written (%zu in the same lines alone)\n",
              kEntries, kEntryBytes, written, reference);
  std::string pages;
  for (size_t m : memory) pages += fmt::format(" {:.1f}", static_cast<double>(m) / (1 << 20));
  std::printf("replay: resident MiB with each page held:%s\n", pages.c_str());
  std::printf("replay: peak unsent %zu bytes (bound 4194304)\n", r.out().peakUnsent());
}

}  // namespace

int main(int argc, char** argv) {
  watchedLoad();
  namespace bench = veltra::bench;
  const std::vector<bench::Comparison> comparisons = {
      {"history replay of 1,000 entries of 300 KB",
       {"BM_ReplayLoad", "loading a session, replayed to a drained pipe"},
       {"BM_StdoutAlone", "the same lines written to the pipe alone"},
       false,
       "aim: 1.50x or less",
       ""},  // the calling thread's CPU leaves out the writer's; process CPU is printed
      {"what the pacing costs",
       {"BM_PacedLines", "the same lines queued one by one, each waited for"},
       {"BM_StdoutAlone", "the same lines written to the pipe alone"},
       false,
       "",
       ""},
      {"what the replay adds to the pacing",
       {"BM_ReplayLoad", "loading a session, replayed to a drained pipe"},
       {"BM_PacedLines", "the same lines queued one by one, each waited for"},
       false,
       "",
       ""},
      {"verifying a 10 MiB durable message",
       {"BM_VerifyDurable", "the durable text checked against the streamed digest"},
       {"BM_Sha256Alone", "SHA-256 of the same bytes"},
       false,
       "aim: 1.20x or less"},
  };
  return bench::RunInterleaved(argc, argv, comparisons) ? 0 : 1;
}
