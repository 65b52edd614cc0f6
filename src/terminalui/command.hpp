// Messages and commands of the terminal UI loop. A message is any value
// (input events and the models' own records travel as cellvane::Event and
// are told apart by type); a command is work run off the loop that yields
// one message. An empty command is "no command".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"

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
// next command starts.
Cmd Sequence(std::vector<Cmd> cmds);
struct SequenceMsg {
  std::vector<Cmd> Cmds;
};

// After d, the message that fn makes from the firing time.
Cmd Tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn);

// Ends the loop.
struct QuitMsg {};
Cmd Quit();

// Bytes written to the terminal unchanged with the next frame (DECRQM,
// OSC 5522, kitty graphics).
struct RawMsg {
  std::string Bytes;
};
Cmd Raw(std::string bytes);

// Sets the system clipboard through OSC 52.
struct SetClipboardMsg {
  std::string Text;
};
Cmd SetClipboard(std::string text);

}  // namespace veltra::terminalui
