#include "terminalui/program.hpp"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/cancel_reader.hpp"
#include "cellvane/reader.hpp"
#include "cellvane/renderer.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/base64.hpp"
#include "platform/context.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/terminal_mode.hpp"
#include "terminalui/detail/signals.hpp"
#include "terminalui/detail/terminal_modes.hpp"

namespace veltra::terminalui {
namespace detail {
namespace {

// The loop's own messages; they never reach the model or the filter.
struct inputEndedMsg {
  uint64_t reader = 0;
  Error err;
};
struct execDoneMsg {
  Error err;
  std::function<Msg(Error)> done;
};
struct commandFailedMsg {
  std::string what;
};
struct frameDueMsg {};
struct stopSignalMsg {};

constexpr size_t kQueueCapacity = 1024;

std::string describeException(std::exception_ptr p) {
  try {
    std::rethrow_exception(std::move(p));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The renderer's output over a stream without a descriptor.
class writerOutput final : public cellvane::OutputWriter {
 public:
  explicit writerOutput(sys::Writer& w) : w_(w) {}
  Error Write(std::string_view bytes) override { return sys::WriteString(w_, bytes); }
  int Fd() const override { return w_.Fd(); }

 private:
  sys::Writer& w_;
};

// Rows of a view's content; a final line break does not start a row.
int contentRows(std::string_view content) {
  int rows = 1 + static_cast<int>(std::count(content.begin(), content.end(), '\n'));
  if (!content.empty() && content.back() == '\n') --rows;
  return std::max(rows, 1);
}

}  // namespace

// The command workers still running. Held apart from the program's state so
// that a worker can let go of that state (and of its command's captures)
// before it says it is done.
class workerSet {
 public:
  void begin() {
    std::scoped_lock lock(mu_);
    ++running_;
  }
  void end() {
    {
      std::scoped_lock lock(mu_);
      --running_;
    }
    cv_.notify_all();
  }
  // False when workers still run at deadline on time.
  bool wait(const TimeSource& time, Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    while (running_ > 0) {
      if (time.Now() >= deadline) return false;
      time.WaitUntil(lock, cv_, deadline);
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// What the loop shares with the tasks beside it: command workers, the timer
// task, the signal watch, the reader and callers of Send. Held by each of
// them, so it outlives a worker that is still blocked when Run returns.
class programState {
 public:
  programState() : queue(kQueueCapacity) {
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    cancelCtx = cancel;
  }

  void push(Msg m) {
    if (ended.load() || m.Empty()) return;
    IgnoreError(queue.Push(ctx, std::move(m)));  // fails only once the loop has ended
  }

  cellvane::EventQueue queue;
  Context ctx;
  std::function<void()> cancelCtx;
  std::atomic<bool> ended{false};
  std::atomic<bool> ran{false};
  std::atomic<uint64_t> frames{0};
  const TimeSource* time = &SteadyTime();
  const std::shared_ptr<workerSet> workers = std::make_shared<workerSet>();

  // Timers, kept by the timer task in firing order.
  std::mutex timerMu;
  std::condition_variable timerCv;
  std::multimap<Clock::time_point, std::function<Msg(Clock::time_point)>> timers;
  bool timersStop = false;
};

namespace {

void runSequence(const std::shared_ptr<programState>& s, const std::vector<Cmd>& cmds);

// m delivered from a worker; a sequence is run in place so that its messages
// keep their order.
void deliverFromWorker(const std::shared_ptr<programState>& s, Msg m) {
  if (const auto* seq = m.As<SequenceMsg>()) {
    runSequence(s, seq->Cmds);
    return;
  }
  s->push(std::move(m));
}

void runWorker(const std::shared_ptr<programState>& s, const Cmd& cmd) {
  Msg m;
  try {
    m = cmd();
  } catch (...) {
    s->push(commandFailedMsg{describeException(std::current_exception())});
    return;
  }
  deliverFromWorker(s, std::move(m));
}

// Runs cmd on a thread of its own: commands may wait for a long time (a
// stream's next event), so no fixed number of workers would do. The worker
// counts as running until the command, everything it captured and its
// hold on the shared state are gone, so that WaitForCommands can tell when
// no command's code runs any more.
void startWorker(const std::shared_ptr<programState>& s, Cmd cmd) {
  std::shared_ptr<workerSet> workers = s->workers;
  workers->begin();
  try {
    std::thread([s = s, cmd = std::move(cmd), workers]() mutable {
      runWorker(s, cmd);
      cmd = nullptr;
      s.reset();
      workers->end();
    }).detach();
  } catch (...) {
    workers->end();
    throw;
  }
}

// A timer inside a sequence holds the sequence back until it fires, on the
// program's clock. False when the loop ended first.
bool waitForTick(const std::shared_ptr<programState>& s, TickMsg& tick, Msg& out) {
  const Clock::time_point at = s->time->Now() + tick.After;
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  for (;;) {
    if (s->ended.load()) return false;
    const Clock::time_point now = s->time->Now();
    if (now >= at) {
      out = tick.Fn ? tick.Fn(now) : Msg{};
      return true;
    }
    // Looks at the end of the loop at least ten times a second.
    s->time->WaitUntil(lock, cv, std::min(at, now + std::chrono::milliseconds(100)));
  }
}

void runSequence(const std::shared_ptr<programState>& s, const std::vector<Cmd>& cmds) {
  for (const Cmd& cmd : cmds) {
    if (s->ended.load()) return;
    if (!cmd) continue;
    Msg m;
    try {
      m = cmd();
      if (auto* tick = m.As<TickMsg>(); tick && !waitForTick(s, *tick, m)) return;
    } catch (...) {
      s->push(commandFailedMsg{describeException(std::current_exception())});
      return;
    }
    deliverFromWorker(s, std::move(m));
  }
}

void timerTask(const std::shared_ptr<programState>& s) {
  std::unique_lock lock(s->timerMu);
  while (!s->timersStop) {
    if (s->timers.empty()) {
      s->timerCv.wait(lock);
      continue;
    }
    auto it = s->timers.begin();
    const Clock::time_point now = s->time->Now();
    if (now < it->first) {
      s->time->WaitUntil(lock, s->timerCv, it->first);
      continue;
    }
    auto fn = std::move(it->second);
    s->timers.erase(it);
    lock.unlock();
    Msg m;
    try {
      m = fn(now);
    } catch (...) {
      m = commandFailedMsg{describeException(std::current_exception())};
    }
    s->push(std::move(m));
    lock.lock();
  }
}

// One run of the loop: the terminal's streams and settings, the reader, the
// renderer and the model's state of play. Lives on Run's stack.
class loop {
 public:
  loop(Model& model, const ProgramOptions& options, std::shared_ptr<programState> s)
      : model_(model), opt_(options), s_(std::move(s)) {}
  ~loop() { shutdown(); }

  Error run() {
    try {
      return runLoop();
    } catch (...) {
      // Whatever was thrown, the terminal goes back first.
      const std::string what = describeException(std::current_exception());
      IgnoreError(release());  // the exception is the error reported
      shutdown();
      return Errorf("terminalui: {}", what);
    }
  }

 private:
  Error runLoop() {
    if (Error err = setup()) return err;
    // The first frame does not wait for the reader's threads: what is typed
    // meanwhile waits in the terminal, in raw mode already, and is read
    // once the frame is out.
    readerAfterFrame_ = true;
    Error acquired = acquire();
    readerAfterFrame_ = false;
    if (acquired) {
      IgnoreError(release());  // the acquire error is the one to report
      shutdown();
      return acquired;
    }
    // The signals are taken now; their watcher starts after the first
    // frame and finds in its pipe whatever came meanwhile.
    if (Error err = signals_.Install(
            outTTY_, inTTY_,
            [s = s_, fd = sizeFd()] {
              if (auto size = windowSize(fd)) s->push(WindowSizeMsg{size->first, size->second});
            },
            [s = s_] { s->push(stopSignalMsg{}); })) {
      finish(err);
    }

    if (!done_) {
      // The first frame is drawn from the model alone, and what a command
      // returns is read from the queue only after it: the commands of the
      // start wait for that frame rather than making it wait for their
      // threads.
      holding_ = true;
      guard([&] { start(model_.Init()); });
      deliver(WindowSizeMsg{termW_, termH_});
      pace();
      if (!done_) {
        signals_.Watch();
        if (Error err = startReader()) finish(err);
      }
      holding_ = false;
      std::vector<Cmd> held = std::move(held_);
      held_.clear();
      for (Cmd& cmd : held) start(std::move(cmd));
    }
    while (!done_ || execRunning_) {
      auto m = s_->queue.Pop(s_->ctx);
      if (!m.ok()) break;
      handle(std::move(*m));
      if (!done_) pace();
    }
    // The last state is what stays on the terminal.
    if (dirty_ && !released_ && !result_) guard([&] { render(); });
    Error released = release();
    shutdown();
    if (result_) return result_;
    return released;
  }

  // ---- Streams and the terminal -------------------------------------------

  Error setup() {
    env_ = opt_.Env.empty() ? cellvane::CurrentEnviron() : opt_.Env;
    term_ = cellvane::LookupEnv(env_, "TERM").Value;
    if (opt_.Time) s_->time = opt_.Time;
    if (!opt_.Input && !opt_.Output) {
      if (isTerminal(0) && isTerminal(1)) {
        in_ = &sys::Stdin();
        out_ = &sys::Stdout();
      } else {
        auto fd = cellvane::OpenTTY();
        if (!fd.ok()) return Wrap(fd.error(), "terminalui: open the terminal");
        tty_.reset(*fd);
        ttyIn_ = std::make_unique<sys::FdReader>(tty_.get(), "/dev/tty");
        ttyOut_ = std::make_unique<sys::FdWriter>(tty_.get(), "/dev/tty");
        in_ = ttyIn_.get();
        out_ = ttyOut_.get();
      }
    } else {
      in_ = opt_.Input ? opt_.Input : &sys::Stdin();
      out_ = opt_.Output ? opt_.Output : &sys::Stdout();
    }
    err_ = opt_.ErrorOutput ? opt_.ErrorOutput : &sys::Stderr();
    inTTY_ = isTerminal(in_->Fd());
    outTTY_ = isTerminal(out_->Fd());
    if (out_->Fd() >= 0) {
      writer_ = cellvane::NewFdWriter(out_->Fd());
    } else {
      writer_ = std::make_unique<writerOutput>(*out_);
    }
    setSize(opt_.Width, opt_.Height);
    if (auto size = windowSize(sizeFd())) setSize(size->first, size->second);
    return {};
  }

  int sizeFd() const { return outTTY_ ? out_->Fd() : (inTTY_ ? in_->Fd() : -1); }

  // Takes the terminal: raw mode, a reader, a renderer that assumes nothing
  // about the screen, and the view's modes from scratch at the next frame.
  Error acquire() {
    if (inTTY_) {
      if (Error err = ttyMode_.MakeRaw(in_->Fd())) return Wrap(err, "terminalui: raw mode");
    }
    if (!readerAfterFrame_) {
      if (Error err = startReader()) {
        IgnoreError(ttyMode_.Restore());  // the reader's error is the one to report
        return err;
      }
    }

    renderer_ = cellvane::NewTerminalRenderer(*writer_, env_);
    if (opt_.Profile) renderer_->SetColorProfile(*opt_.Profile);
    renderer_->SetRelativeCursor(true);
    renderer_->SetScrollOptim(true);
    renderer_->SetMapNewline(!inTTY_);
    if (graphemes_) renderer_->SetGraphemeWidth(true);
    setTabs();
    if (auto size = windowSize(sizeFd());
        size && (size->first != termW_ || size->second != termH_)) {
      // The size changed while the terminal was away: the model hears of it.
      s_->push(WindowSizeMsg{size->first, size->second});
    }
    renderer_->Resize(termW_, termH_);
    applied_ = releasedModes();
    alt_ = false;
    released_ = false;
    const bool again = acquired_;
    acquired_ = true;

    std::string out;
    if (!again && outTTY_) {
      out += "\x1b[?2027$p";  // is grapheme-cluster mode known? The report decides.
    } else if (again && enabled2027_) {
      out += "\x1b[?2027h";
    }
    out += std::exchange(pending_, {});
    if (!out.empty()) {
      renderer_->Write(out);
      if (Error err = renderer_->Flush()) return err;
    }
    if (again) renderer_->Erase();  // the inline area holds what the other program left
    last_.reset();
    framed_ = false;
    dirty_ = true;
    return {};
  }

  // Gives the terminal back as it was before the program: the frame left in
  // place (inline, cursor below it) or the alternate screen left, every mode
  // off, the reader ended and the line discipline restored.
  Error release() {
    if (released_) return {};
    released_ = true;
    stopReader();
    Error err;
    if (renderer_) {
      if (alt_) {
        renderer_->ExitAltScreen();
      } else if (framed_) {
        renderer_->MoveTo(0, screen_.Height() - 1);
        renderer_->Write("\r\n");
      }
      std::string out = modeChanges(applied_, releasedModes());
      if (enabled2027_) out += "\x1b[?2027l";
      renderer_->Write(out);
      err = renderer_->Flush();
    }
    applied_ = releasedModes();
    alt_ = false;
    Error restored = ttyMode_.Restore();
    return err ? err : restored;
  }

  void setTabs() {
    if (outTTY_ && !expandsTabs(out_->Fd())) {
      renderer_->SetTabStops(width_);
    } else {
      renderer_->SetTabStops(-1);
    }
  }

  Error startReader() {
    std::shared_ptr<cellvane::ByteSource> source;
    cancel_.reset();
    if (in_->Fd() >= 0) {
      auto cr = cellvane::NewCancelReader(in_->Fd());
      if (!cr.ok()) return cr.error();
      cancel_ = std::shared_ptr<cellvane::CancelReader>(std::move(cr).value());
      source = cancel_;
    } else {
      source = std::make_shared<cellvane::ReaderSource>(*in_);
    }
    auto reader = std::shared_ptr<cellvane::TerminalReader>(
        cellvane::NewTerminalReader(std::move(source), term_));
    reader->EscTimeout = opt_.EscTimeout;
    auto [rctx, stop] = WithCancel(s_->ctx);
    stopReading_ = stop;
    const uint64_t id = ++readerID_;
    reading_ = std::thread([s = s_, reader, rctx = rctx, id] {
      Error err = reader->StreamEvents(rctx, s->queue);
      if (!rctx.Done()) s->push(inputEndedMsg{id, std::move(err)});
    });
    return {};
  }

  void stopReader() {
    if (!reading_.joinable()) return;
    ++readerID_;  // a last word of this reader is stale from now on
    if (stopReading_) stopReading_();
    if (cancel_) (void)cancel_->Cancel();  // true: the reader is cancelled from now on
    reading_.join();
  }

  void shutdown() {
    if (shut_) return;
    shut_ = true;
    s_->ended.store(true);
    s_->cancelCtx();
    stopReader();
    signals_.Stop();
    {
      std::scoped_lock lock(s_->timerMu);
      s_->timersStop = true;
      s_->timers.clear();
    }
    s_->timerCv.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  // ---- Messages -----------------------------------------------------------

  void finish(Error err) {
    if (done_) return;
    done_ = true;
    result_ = std::move(err);
  }

  // Runs a call into the model; an exception ends the loop with its text.
  template <typename F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
      finish(Errorf("terminalui: {}", describeException(std::current_exception())));
    }
  }

  void start(Cmd cmd) {
    if (!cmd || done_) return;
    if (holding_) {
      held_.push_back(std::move(cmd));
      return;
    }
    try {
      startWorker(s_, std::move(cmd));
    } catch (const std::system_error& e) {  // no thread could be made
      finish(Errorf("terminalui: start a command: {}", e.what()));
    }
  }

  void handle(Msg m) {
    if (m.Is<frameDueMsg>()) {
      frameDue_ = false;
      return;
    }
    if (const auto* end = m.As<inputEndedMsg>()) {
      if (end->reader == readerID_) finish(end->err);
      return;
    }
    if (auto* ex = m.As<execDoneMsg>()) {
      execRunning_ = false;
      if (done_) return;
      if (Error err = acquire()) {
        finish(err);
        return;
      }
      if (ex->done) {
        Msg reply;
        guard([&] { reply = ex->done(ex->err); });
        if (!done_ && !reply.Empty()) deliver(std::move(reply));
      }
      startExec();
      return;
    }
    if (const auto* failed = m.As<commandFailedMsg>()) {
      finish(Errorf("terminalui: a command failed: {}", failed->what));
      return;
    }
    if (m.Is<stopSignalMsg>()) {
      suspend();
      return;
    }
    if (done_) return;
    deliver(std::move(m));
  }

  // One message through the filter, then the runtime's own messages, then
  // the model.
  void deliver(Msg m) {
    if (auto* size = m.As<cellvane::WindowSizeEvent>();
        size && size->Width > 0 && size->Height > 0) {
      // What lies beyond the drawn area is not laid out either; the
      // terminal's own size stays with the renderer.
      termW_ = size->Width;
      termH_ = size->Height;
      std::tie(size->Width, size->Height) = DrawnArea(size->Width, size->Height);
    }
    if (opt_.Filter) {
      guard([&] { m = opt_.Filter(model_, std::move(m)); });
      if (done_ || m.Empty()) return;
    }
    if (m.Is<QuitMsg>()) return finish({});
    if (auto* fail = m.As<FailMsg>()) {
      return finish(fail->Err ? fail->Err : New("terminalui: the model failed"));
    }
    if (auto* batch = m.As<BatchMsg>()) {
      for (auto& cmd : batch->Cmds) start(std::move(cmd));
      return;
    }
    if (auto* seq = m.As<SequenceMsg>()) {
      start([s = s_, cmds = std::move(seq->Cmds)]() -> Msg {
        runSequence(s, cmds);
        return {};
      });
      return;
    }
    if (auto* tick = m.As<TickMsg>()) {
      if (tick->Fn) addTimer(s_->time->Now() + tick->After, std::move(tick->Fn));
      return;
    }
    if (const auto* raw = m.As<RawMsg>()) return writeRaw(raw->Bytes);
    if (const auto* clip = m.As<SetClipboardMsg>()) {
      return writeRaw("\x1b]52;c;" + Base64Encode(clip->Text) + "\x07");
    }
    if (auto* ex = m.As<ExecMsg>()) {
      execs_.push_back(std::move(*ex));
      return startExec();
    }
    if (m.Is<SuspendMsg>()) return suspend();
    if (const auto* size = m.As<cellvane::WindowSizeEvent>()) resize(size->Width, size->Height);
    if (const auto* report = m.As<cellvane::ModeReportEvent>()) modeReport(*report);
    guard([&] {
      Cmd cmd = model_.Update(m);
      dirty_ = true;
      start(std::move(cmd));
    });
  }

  void addTimer(Clock::time_point at, std::function<Msg(Clock::time_point)> fn) {
    {
      std::scoped_lock lock(s_->timerMu);
      s_->timers.emplace(at, std::move(fn));
    }
    s_->timerCv.notify_all();
    // The timer task starts with the first timer: a program's start, which
    // draws its first frame at once, need not wait for one more thread.
    if (!timer_.joinable() && !shut_) timer_ = std::thread([s = s_] { timerTask(s); });
  }

  void writeRaw(std::string_view bytes) {
    if (released_) {
      pending_ += bytes;  // another program has the terminal: after it
      return;
    }
    renderer_->Write(bytes);
    if (Error err = renderer_->Flush()) finish(err);
  }

  // The terminal's size, and the area drawn in it.
  void setSize(int w, int h) {
    if (w <= 0 || h <= 0) return;
    termW_ = w;
    termH_ = h;
    std::tie(width_, height_) = DrawnArea(w, h);
  }

  // A window size on its way to the model: the drawn area is already
  // bounded, the terminal's size was noted on the way in.
  void resize(int w, int h) {
    if (w <= 0 || h <= 0) return;
    width_ = w;
    height_ = h;
    if (!released_) {
      renderer_->Resize(termW_, termH_);
      setTabs();
    }
    // The terminal may have changed size under an area that did not (both
    // beyond the bound): what it shows is drawn again.
    last_.reset();
    dirty_ = true;
  }

  void modeReport(const cellvane::ModeReportEvent& report) {
    if (report.Mode != cellvane::DECMode(2027)) return;
    const auto v = report.Value;
    if (v != cellvane::ModeSetting::Set && v != cellvane::ModeSetting::Reset &&
        v != cellvane::ModeSetting::PermanentlySet) {
      return;
    }
    if (v == cellvane::ModeSetting::Reset && !enabled2027_) {
      enabled2027_ = true;
      writeRaw("\x1b[?2027h");
    }
    if (!graphemes_) {
      graphemes_ = true;
      if (renderer_) renderer_->SetGraphemeWidth(true);
      last_.reset();  // every cell is measured anew
      dirty_ = true;
    }
  }

  void startExec() {
    if (execRunning_ || execs_.empty() || done_) return;
    ExecMsg ex = std::move(execs_.front());
    execs_.pop_front();
    if (!ex.Command) {
      if (ex.Done) deliver(ex.Done(New("terminalui: no program to run")));
      return startExec();
    }
    if (Error err = release()) return finish(err);
    execRunning_ = true;
    ex.Command->SetStdin(*in_);
    ex.Command->SetStdout(*out_);
    ex.Command->SetStderr(*err_);
    std::shared_ptr<workerSet> workers = s_->workers;
    workers->begin();
    try {
      std::thread([s = s_, ex = std::move(ex), workers]() mutable {
        Error err;
        try {
          err = ex.Command->Run();
        } catch (...) {
          err = Errorf("terminalui: {}", describeException(std::current_exception()));
        }
        // Pushed even after a quit: Run waits for this word. It fails only
        // when the loop has given up waiting (an exception).
        IgnoreError(s->queue.Push(s->ctx, execDoneMsg{std::move(err), ex.Done}));
        ex = ExecMsg{};
        s.reset();
        workers->end();
      }).detach();
    } catch (const std::system_error& e) {
      workers->end();
      execRunning_ = false;
      finish(Errorf("terminalui: run a program: {}", e.what()));
    }
  }

  // Stops the process with the terminal given back; once continued, takes
  // the terminal again and tells the model.
  void suspend() {
    if (released_) {
      // Another program has the terminal and stops with us (a job stops
      // whole); the terminal is its to give back.
      stopSelf();
      return;
    }
    if (Error err = release()) return finish(err);
    stopSelf();
    if (Error err = acquire()) return finish(err);
    s_->push(ResumeMsg{});
  }

  // ---- Frames -------------------------------------------------------------

  // Draws now when a frame is due, else makes sure one will be.
  void pace() {
    if (!dirty_ || released_ || done_) return;
    const Clock::time_point now = s_->time->Now();
    if (!drawn_ || now - lastFrame_ >= opt_.FrameInterval) {
      guard([&] { render(); });
      return;
    }
    if (frameDue_) return;
    frameDue_ = true;
    addTimer(lastFrame_ + opt_.FrameInterval,
             [](Clock::time_point) -> Msg { return frameDueMsg{}; });
  }

  void render() {
    dirty_ = false;
    terminalui::View v = model_.View();
    if (last_ && v == *last_) return;

    if (v.AltScreen != alt_) {
      if (v.AltScreen) {
        renderer_->EnterAltScreen();
      } else {
        renderer_->ExitAltScreen();
      }
      alt_ = v.AltScreen;
    }
    // A cursor that is to show appears only once the frame is painted.
    const terminalModes want = modesOf(v);
    terminalModes painting = want;
    painting.cursorVisible = want.cursorVisible && applied_.cursorVisible;
    renderer_->Write(modeChanges(applied_, painting));
    applied_ = painting;

    const int rows = v.AltScreen ? height_ : std::min(contentRows(v.Content), height_);
    if (screen_.Width() != width_ || screen_.Height() != rows) screen_.Resize(width_, rows);
    screen_.Method = graphemes_ ? cellvane::GraphemeWidth : cellvane::WcWidth;
    // The text goes into the styled string and back, so a large page is not
    // copied for every frame.
    cellvane::StyledString styled(std::move(v.Content));
    styled.Draw(screen_, screen_.Bounds());
    v.Content = std::move(styled.Text);
    renderer_->Render(screen_.RenderBuffer);
    if (v.Cursor) {
      renderer_->MoveTo(std::clamp(v.Cursor->Position.X, 0, std::max(width_ - 1, 0)),
                        std::clamp(v.Cursor->Position.Y, 0, std::max(rows - 1, 0)));
    }
    renderer_->Write(modeChanges(applied_, want));
    applied_ = want;
    if (Error err = renderer_->Flush()) finish(err);
    last_ = std::move(v);
    drawn_ = true;
    framed_ = true;
    lastFrame_ = s_->time->Now();
    s_->frames.fetch_add(1);
  }

  Model& model_;
  const ProgramOptions& opt_;
  std::shared_ptr<programState> s_;

  cellvane::Environ env_;
  std::string term_;
  sys::UniqueFd tty_;
  std::unique_ptr<sys::FdReader> ttyIn_;
  std::unique_ptr<sys::FdWriter> ttyOut_;
  sys::Reader* in_ = nullptr;
  sys::Writer* out_ = nullptr;
  sys::Writer* err_ = nullptr;
  bool inTTY_ = false, outTTY_ = false;
  std::unique_ptr<cellvane::OutputWriter> writer_;
  std::unique_ptr<cellvane::TerminalRenderer> renderer_;
  cellvane::ScreenBuffer screen_ = cellvane::NewScreenBuffer(0, 0);
  sys::TerminalMode ttyMode_;
  signalWatch signals_;
  std::thread timer_;

  std::shared_ptr<cellvane::CancelReader> cancel_;
  std::function<void()> stopReading_;
  std::thread reading_;
  uint64_t readerID_ = 0;

  int termW_ = 0, termH_ = 0;   // the terminal's size
  int width_ = 0, height_ = 0;  // the area drawn in it
  terminalModes applied_;
  bool alt_ = false;
  bool acquired_ = false;
  bool released_ = true;
  std::string pending_;
  bool graphemes_ = false, enabled2027_ = false;

  std::optional<terminalui::View> last_;
  bool dirty_ = true, frameDue_ = false, drawn_ = false;
  bool framed_ = false;  // a frame since the terminal was last taken
  Clock::time_point lastFrame_{};

  std::deque<ExecMsg> execs_;
  bool execRunning_ = false;
  bool holding_ = false;           // commands wait in held_ until the first frame is out
  bool readerAfterFrame_ = false;  // set: acquire leaves the reader to the caller
  std::vector<Cmd> held_;
  bool done_ = false;
  bool shut_ = false;
  Error result_;
};

class steadyTime final : public TimeSource {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 Clock::time_point deadline) const override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace
}  // namespace detail

std::pair<int, int> DrawnArea(int width, int height) {
  int w = std::clamp(width, 0, MaxDrawnSide);
  int h = std::clamp(height, 0, MaxDrawnSide);
  const auto cells = [&] { return static_cast<int64_t>(w) * h; };
  if (cells() <= MaxDrawnCells) return {w, h};
  if (w > h) {
    w = std::max(h, MaxDrawnCells / h);
  } else {
    h = std::max(w, MaxDrawnCells / w);
  }
  if (cells() > MaxDrawnCells) {
    static constexpr int kSquare = [] {
      int side = 1;
      while (static_cast<int64_t>(side + 1) * (side + 1) <= MaxDrawnCells) ++side;
      return side;
    }();
    w = std::min(w, kSquare);
    h = std::min(h, kSquare);
  }
  return {w, h};
}

const TimeSource& SteadyTime() {
  static const detail::steadyTime t;
  return t;
}

Clock::time_point ManualTime::Now() const {
  std::scoped_lock lock(mu_);
  return now_;
}

void ManualTime::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           Clock::time_point deadline) const {
  if (Now() >= deadline) return;
  // Advance does not know the waiters: they look again every millisecond.
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

void ManualTime::Advance(Clock::duration d) {
  std::scoped_lock lock(mu_);
  now_ += d;
}

Program::Program(Model& model, ProgramOptions options)
    : model_(model), options_(std::move(options)), s_(std::make_shared<detail::programState>()) {}

Program::~Program() {
  s_->ended.store(true);
  s_->cancelCtx();
}

Error Program::Run() {
  if (s_->ran.exchange(true)) return New("terminalui: the program has already run");
  detail::loop l(model_, options_, s_);
  return l.run();
}

void Program::Send(Msg msg) { s_->push(std::move(msg)); }

void Program::Quit() { Send(QuitMsg{}); }

uint64_t Program::Frames() const { return s_->frames.load(); }

bool Program::WaitForCommands(Clock::duration limit) {
  return s_->workers->wait(*s_->time, s_->time->Now() + limit);
}

}  // namespace veltra::terminalui
