// Messages and commands of the terminal UI loop. A message is any value
// (input events and the models' own records travel as cellvane::Event and
// are told apart by type); a command is work run off the loop that yields
// one message. An empty command is "no command"; a command whose message is
// empty delivers nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "platform/error.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::terminalui {

using Msg = cellvane::Event;
using Cmd = std::function<Msg()>;
using Clock = std::chrono::steady_clock;

// Runs the commands concurrently; their messages arrive as each ends.
// Absent commands are dropped; none left gives no command, one is passed
// through unchanged.
Cmd Batch(std::vector<Cmd> cmds);
struct BatchMsg {
  std::vector<Cmd> Cmds;
};

// Runs the commands one after another, delivering each message before the
// next command starts (a Tick's once it has fired). Absent commands are
// dropped like Batch's.
Cmd Sequence(std::vector<Cmd> cmds);
struct SequenceMsg {
  std::vector<Cmd> Cmds;
};

// After d on the program's clock, the message that fn makes from the firing
// time. The program keeps the timer: no worker waits for it.
Cmd Tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn);
struct TickMsg {
  Clock::duration After{};
  std::function<Msg(Clock::time_point)> Fn;
};

// Ends the loop; Run returns no error.
struct QuitMsg {};
Cmd Quit();

// Ends the loop; Run returns err. How a model reports a failure it cannot
// carry on from.
struct FailMsg {
  Error Err;
};
Cmd Fail(Error err);

// Bytes written to the terminal unchanged before the next frame (DECRQM,
// OSC 5522, kitty graphics).
struct RawMsg {
  std::string Bytes;
};
Cmd Raw(std::string bytes);

// Sets the system clipboard (selection "c") through OSC 52.
struct SetClipboardMsg {
  std::string Text;
};
Cmd SetClipboard(std::string text);

// A program run in the foreground on the terminal. The runtime sets the
// standard streams (the terminal) and then calls Run on a worker of its own,
// so Run may block until the program ends.
class ExecCommand {
 public:
  virtual ~ExecCommand() = default;
  virtual void SetStdin(sys::Reader& in) = 0;
  virtual void SetStdout(sys::Writer& out) = 0;
  virtual void SetStderr(sys::Writer& err) = 0;
  virtual Error Run() = 0;
};

// An outside process started from options (its standard streams are
// replaced by those the runtime sets) and waited for. Run fails when the
// process cannot start, exits with a non-zero status or is killed by a
// signal.
std::shared_ptr<ExecCommand> ExecProcess(sys::SpawnOptions options);

// Hands the terminal to c: the input reader is stopped, the terminal
// restored to the modes it had before the program, c run, then the terminal
// taken back (modes re-applied, a new reader, the screen redrawn) and
// done(c's error) delivered. A null done delivers nothing.
Cmd Exec(std::shared_ptr<ExecCommand> c, std::function<Msg(Error)> done);
struct ExecMsg {
  std::shared_ptr<ExecCommand> Command;
  std::function<Msg(Error)> Done;
};

// Gives the terminal back and stops the program (SIGTSTP) as the shell's
// job control does; after SIGCONT the terminal is taken back and ResumeMsg
// delivered.
struct SuspendMsg {};
Cmd Suspend();
struct ResumeMsg {};

// The window's size at start and after every change, in cells.
using WindowSizeMsg = cellvane::WindowSizeEvent;

}  // namespace veltra::terminalui
