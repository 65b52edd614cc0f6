// The terminal reader: turns the bytes of the terminal's input into input
// events and hands them, in order, to the UI loop's event queue. It holds
// back bytes that may begin a longer sequence until the escape timeout, waits
// longer for a clipboard reply that arrives in pieces, and gathers a
// bracketed paste into one event.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cellvane/cancel_reader.hpp"
#include "cellvane/decoder.hpp"
#include "cellvane/event_queue.hpp"
#include "cellvane/events.hpp"
#include "cellvane/logger.hpp"
#include "platform/context.hpp"

namespace veltra::cellvane {

namespace detail {
class eventScanner;
}

using EventQueue = BlockingQueue<Event>;

class TerminalReader {
 public:
  ~TerminalReader();
  TerminalReader(const TerminalReader&) = delete;
  TerminalReader& operator=(const TerminalReader&) = delete;

  // The decoder settings (no legacy flags, terminfo off) the scanner copied.
  EventDecoder Decoder;
  // Bytes that may still grow into a longer sequence wait this long.
  std::chrono::steady_clock::duration EscTimeout = std::chrono::milliseconds(50);

  void SetLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }

  // Reads and decodes until ctx ends or the input ends, pushing every event
  // to queue. No error when ctx ends, the input ends or the read is
  // cancelled; otherwise the read error, after the pending bytes have been
  // delivered. Returns only once its reading task has ended: cancel the byte
  // source to end a read that is blocked.
  Error StreamEvents(const Context& ctx, EventQueue& queue);

 private:
  TerminalReader(std::shared_ptr<ByteSource> r, std::string term);
  friend std::unique_ptr<TerminalReader> NewTerminalReader(std::shared_ptr<ByteSource> r,
                                                           std::string term);

  std::shared_ptr<ByteSource> r_;
  std::string term_;
  EventDecoder decoder_;  // Decoder as it was at construction
  bool lookup_ = true;
  std::unique_ptr<detail::eventScanner> scanner_;
  std::shared_ptr<Logger> logger_;
};

// A reader over r (the terminal's input) for the terminal named term (the
// TERM variable, empty when unset).
std::unique_ptr<TerminalReader> NewTerminalReader(std::shared_ptr<ByteSource> r, std::string term);

}  // namespace veltra::cellvane
