#include "terminal/detail/program.hpp"

#include <unistd.h>

#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "cellvane/cancel_reader.hpp"
#include "cellvane/reader.hpp"
#include "terminal/detail/raw_mode.hpp"

namespace veltra::terminal::detail {
namespace {

constexpr std::string_view kClearLine = "\r\x1b[2K";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

// The reading task's last word: the input ended (or failed with err).
struct inputEnded {
  Error err;
};

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

Error draw(sys::Writer& out, const programModel& model) {
  std::string frame(kClearLine);
  frame += model.View();
  return sys::WriteString(out, frame);
}

}  // namespace

programResult runProgram(const Context& ctx, programModel& model, sys::Reader& in, sys::Writer& out,
                         const programOptions& options) {
  programResult result;
  const int in_fd = in.Fd();
  const bool out_terminal = isTerminal(out.Fd());

  std::shared_ptr<cellvane::ByteSource> source;
  std::shared_ptr<cellvane::CancelReader> cancel;
  if (in_fd >= 0) {
    auto cr = cellvane::NewCancelReader(in_fd);
    if (!cr.ok()) {
      result.err = cr.error();
      return result;
    }
    cancel = std::shared_ptr<cellvane::CancelReader>(std::move(cr).value());
    source = cancel;
  } else {
    source = std::make_shared<cellvane::ReaderSource>(in);
  }

  // Raw mode before anything is read or drawn; the destructor restores it
  // on the paths that return early.
  rawMode raw;
  if (isTerminal(in_fd)) {
    auto entered = rawMode::Enter(in_fd);
    if (!entered.ok()) {
      result.err = entered.error();
      return result;
    }
    raw = std::move(entered).value();
  }

  Error werr;
  if (out_terminal) werr = sys::WriteString(out, kPasteOn);
  if (!werr) werr = draw(out, model);

  cellvane::EventQueue queue;
  auto reader = cellvane::NewTerminalReader(source, options.term);
  reader->EscTimeout = options.esc_timeout;
  auto [read_ctx, stop_reading] = WithCancel(Context::Background());
  std::thread task([&, read_ctx = read_ctx] {
    Error err = reader->StreamEvents(read_ctx, queue);
    // Fails only when the loop has stopped reading the queue: nobody waits.
    IgnoreError(queue.Push(read_ctx, inputEnded{std::move(err)}));
  });

  programCommand cmd = werr ? programCommand::quit : model.Init();
  // The context's end wakes the wait for the next event: that is the quit
  // message of a cancelled context.
  while (cmd != programCommand::quit && !ctx.Done()) {
    auto ev = queue.Pop(ctx);
    if (!ev.ok()) break;
    if (const auto* end = ev->As<inputEnded>()) {
      result.input_ended = true;
      result.err = end->err;
      break;
    }
    cmd = model.Update(*ev);
    werr = draw(out, model);
    if (werr) break;
  }

  // The reading task ends before the terminal is given back.
  if (cancel) (void)cancel->Cancel();  // true: the reader is cancelled from now on
  stop_reading();
  task.join();

  if (!werr) werr = sys::WriteString(out, "\r\n");
  if (out_terminal) {
    Error off = sys::WriteString(out, kPasteOff);
    if (!werr) werr = off;
  }
  Error restored = raw.Restore();
  if (!result.err) result.err = werr;
  if (!result.err) result.err = restored;
  return result;
}

}  // namespace veltra::terminal::detail
