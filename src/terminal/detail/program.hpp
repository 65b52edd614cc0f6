// The least program loop the terminal's prompts need: one model, its input
// events from the terminal reader, its view drawn in place on the current
// line. Internal and small on purpose, so that the terminal UI runtime can
// replace it.
#pragma once

#include <chrono>
#include <string>

#include "cellvane/events.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::terminal::detail {

// What a model asks of the loop after Init or an event.
enum class programCommand { none, quit };

class programModel {
 public:
  virtual ~programModel() = default;
  virtual programCommand Init() = 0;
  virtual programCommand Update(const cellvane::Event& ev) = 0;
  // One line, without a line break.
  virtual std::string View() const = 0;
};

struct programOptions {
  // The terminal's name for the key tables (TERM); empty when unset.
  std::string term;
  // How long bytes that may begin a longer sequence wait.
  std::chrono::steady_clock::duration esc_timeout = std::chrono::milliseconds(50);
};

// How a run ended: err is the input's read error, a write error or a
// terminal-mode error; empty when the model quit, the context ended or the
// input ended (input_ended tells the last apart).
struct programResult {
  Error err;
  bool input_ended = false;
};

// Runs model until it quits, ctx ends or the input ends. When in is a
// terminal it is put in raw mode, restored on every path; when out is one,
// bracketed paste is switched on for the run; the view is drawn as "\r", clear line, the view,
// and the run ends with a line break. No signal handling of its own: a
// signal reaches the caller's context, whose end quits the loop and cancels
// the read. An In without a descriptor is read as it is and cannot be
// cancelled, so it must not block (a buffer).
programResult runProgram(const Context& ctx, programModel& model, sys::Reader& in, sys::Writer& out,
                         const programOptions& options = {});

}  // namespace veltra::terminal::detail
