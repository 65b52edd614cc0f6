#include "cellvane/reader.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "cellvane/detail/event_scanner.hpp"
#include "cellvane/detail/key_table.hpp"

namespace veltra::cellvane {

namespace {

constexpr size_t kReadSize = 4096;

// What the reading task and the decoding loop share: a one-chunk hand-over
// slot (the reading task waits until the chunk is taken) and the task's
// result.
struct handOver {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> chunk;
  std::optional<Error> result;
  bool stop = false;  // the context ended
};

// The body of the reading task: read, hand the chunk over, repeat. Returns
// the read error, or nothing once the context has ended.
Error sendBytes(ByteSource& r, handOver& h) {
  for (;;) {
    // Every chunk has its own buffer, so one handed over is never overwritten.
    std::string buf(kReadSize, '\0');
    Result<size_t> n = r.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    buf.resize(*n);
    std::unique_lock lock(h.mu);
    if (h.stop) return {};
    h.chunk = std::move(buf);
    h.cv.notify_all();
    h.cv.wait(lock, [&] { return !h.chunk || h.stop; });
    if (h.stop) return {};
  }
}

}  // namespace

// The scanner is made by the first StreamEvents, on the reading side, once
// the first bytes have come: its key table of every sequence form takes a
// while to build and is no part of a program's start.
// It reads the decoder settings as they were at construction.
TerminalReader::TerminalReader(std::shared_ptr<ByteSource> r, std::string term)
    : r_(std::move(r)), term_(std::move(term)), decoder_(Decoder) {}

TerminalReader::~TerminalReader() = default;

std::unique_ptr<TerminalReader> NewTerminalReader(std::shared_ptr<ByteSource> r, std::string term) {
  return std::unique_ptr<TerminalReader>(new TerminalReader(std::move(r), std::move(term)));
}

Error TerminalReader::StreamEvents(const Context& ctx, EventQueue& queue) {
  using Clock = std::chrono::steady_clock;
  handOver h;
  Logger* logger = logger_.get();

  std::thread reading([this, &h] {
    Error err = sendBytes(*r_, h);
    std::scoped_lock lock(h.mu);
    if (err) {
      h.result = Is(err, EndOfInput()) || Is(err, ReadCanceled()) ? Error() : err;
      h.cv.notify_all();
    }
  });
  DoneRegistration onDone = ctx.OnDone([&h] {
    std::scoped_lock lock(h.mu);
    h.stop = true;
    h.cv.notify_all();
  });

  // Each push waits for the queue; a consumer that stops taking events stops
  // decoding and, through the hand-over, reading.
  auto deliver = [&](std::vector<Event> events) {
    for (Event& ev : events) {
      if (queue.Push(ctx, std::move(ev))) return;
    }
  };

  auto ready = [&] { return h.chunk.has_value() || h.result.has_value() || h.stop; };
  // Until the first bytes come there is nothing to decode (and no escape
  // to time out), so the key table is built only then: the first frame of a
  // program that starts a reader is drawn without waiting for it.
  {
    std::unique_lock lock(h.mu);
    h.cv.wait(lock, ready);
  }
  if (!scanner_) {
    scanner_ = std::make_unique<detail::eventScanner>(
        decoder_, buildKeysTable(decoder_.Legacy, term_, decoder_.UseTerminfo), lookup_, nullptr);
  }
  detail::pendingInput input(*scanner_, logger, EscTimeout, Clock::now());

  Error result;
  for (;;) {
    std::unique_lock lock(h.mu);
    if (const auto timer = input.timer()) {
      h.cv.wait_until(lock, *timer, ready);
    } else {
      h.cv.wait(lock, ready);
    }
    if (h.chunk) {
      std::string chunk = std::move(*h.chunk);
      h.chunk.reset();
      h.cv.notify_all();
      lock.unlock();
      deliver(input.onChunk(chunk, Clock::now()));
      continue;
    }
    if (h.result) {
      result = *h.result;
      lock.unlock();
      break;
    }
    if (h.stop) {
      lock.unlock();
      break;
    }
    lock.unlock();
    if (const auto timer = input.timer(); timer && Clock::now() >= *timer) {
      deliver(input.onTimer(Clock::now()));
    }
  }
  deliver(input.finish());
  {
    std::scoped_lock lock(h.mu);
    h.stop = true;
    h.cv.notify_all();
  }
  reading.join();
  onDone.Release();
  return result;
}

}  // namespace veltra::cellvane
