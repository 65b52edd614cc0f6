// The terminal UI runtime: one Model run by a Program. Every message (input
// events from the terminal reader, window sizes, command results, timers and
// values sent from outside) goes through one queue to the model's Update on
// the loop's thread; frames are drawn from View only when the view changed,
// at most about 60 a second, through cellvane's renderer. The terminal is put
// back as it was on every way out of Run.
//
// A page written against it:
//
//   class Counter : public terminalui::Model {
//    public:
//     terminalui::Cmd Init() override { return nullptr; }
//     terminalui::Cmd Update(const terminalui::Msg& msg) override {
//       if (const auto* k = msg.As<cellvane::KeyPressEvent>()) {
//         if (k->Keystroke() == "q") return terminalui::Quit();
//         ++n_;
//       }
//       return nullptr;
//     }
//     terminalui::View View() const override {
//       return terminalui::NewView("pressed " + std::to_string(n_));
//     }
//    private:
//     int n_ = 0;
//   };
//
//   Counter page;
//   terminalui::Program program(page, {});
//   Error err = program.Run();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "cellvane/color_profile.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"
#include "terminalui/command.hpp"
#include "terminalui/view.hpp"

namespace veltra::terminalui {

class Model {
 public:
  virtual ~Model() = default;
  // The first command, run when the loop starts.
  virtual Cmd Init() = 0;
  // One message; the command to run next, or none.
  virtual Cmd Update(const Msg& msg) = 0;
  // The frame as it should look now. Called on the loop's thread.
  virtual terminalui::View View() const = 0;
};

// The time the program's timers and frame pacing read. The steady clock
// unless a test supplies its own.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Clock::time_point Now() const = 0;
  // Waits on cv (lock held) until about deadline on this clock or a notify;
  // may return early, so callers check again.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         Clock::time_point deadline) const = 0;
};
const TimeSource& SteadyTime();

// A clock that moves only when told to, for tests. Safe from any thread.
class ManualTime final : public TimeSource {
 public:
  explicit ManualTime(Clock::time_point start = Clock::time_point{}) : now_(start) {}
  Clock::time_point Now() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 Clock::time_point deadline) const override;
  void Advance(Clock::duration d);

 private:
  mutable std::mutex mu_;
  Clock::time_point now_;
};

struct ProgramOptions {
  // The terminal's input and output; both null: standard input and output
  // when both are terminals, else the controlling terminal (/dev/tty) for
  // both. An input without a descriptor is read as it is and cannot be
  // cancelled, so its reads must not block (a buffer in a test); its end
  // ends the loop.
  sys::Reader* Input = nullptr;
  sys::Writer* Output = nullptr;
  // Standard error of programs run with Exec; null: standard error.
  sys::Writer* ErrorOutput = nullptr;
  // Applied to every message before Update; an empty result drops it.
  std::function<Msg(Model&, Msg)> Filter;
  // The environment (TERM, colour settings); empty: this process's.
  cellvane::Environ Env;
  // The colour profile; absent: detected from the output and Env.
  std::optional<cellvane::ColorProfile> Profile;
  // The window size when the output is not a terminal (or reports 0).
  int Width = 80;
  int Height = 24;
  // Shortest time between two frames.
  Clock::duration FrameInterval = std::chrono::microseconds(16667);
  // Bytes that may begin a longer input sequence wait this long.
  Clock::duration EscTimeout = std::chrono::milliseconds(50);
  // Null: the steady clock. Must outlive the program.
  const TimeSource* Time = nullptr;
};

// The most the program lays out and draws: no side above MaxDrawnSide and no
// more than MaxDrawnCells cells. A terminal beyond it is drawn in its
// top-left part and the model is told the bounded size, so no window size
// can make a frame's buffers outgrow memory.
inline constexpr int MaxDrawnSide = 10000;
inline constexpr int MaxDrawnCells = 1000000;

// The area drawn in a terminal of width x height: the longer side gives way
// first, down to the shorter one, then both alike.
std::pair<int, int> DrawnArea(int width, int height);

namespace detail {
class programState;
}

class Program {
 public:
  // model must outlive the program.
  Program(Model& model, ProgramOptions options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the loop until a quit, a failure or the end of the input, then puts
  // the terminal back. The error of a FailMsg, of the input, of the terminal
  // or of an exception thrown by the model or a command; none after a quit
  // or the end of the input. A program started with Exec is waited for
  // before Run returns. Runs once.
  Error Run();

  // Delivers msg to the loop from any thread; does nothing once the loop has
  // ended.
  void Send(Msg msg);
  // Send(QuitMsg{}).
  void Quit();

  // Frames drawn so far (tests and measurements).
  uint64_t Frames() const;

  // Waits, at most limit on the program's clock, until no command it
  // started still runs; false when some still do. What a command captured
  // is gone by then. Call it once Run has returned and the model has been
  // told to close (its streams cancelled): a command may use what the
  // process tears down as it exits.
  bool WaitForCommands(Clock::duration limit);

 private:
  Model& model_;
  ProgramOptions options_;
  std::shared_ptr<detail::programState> s_;
};

}  // namespace veltra::terminalui
