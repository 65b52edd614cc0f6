// The terminal input as a byte source whose blocked read can be cancelled
// from another thread, so a reading task can be ended when the program needs
// the terminal back.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/error.hpp"

namespace veltra::sys {
class Reader;
}

namespace veltra::cellvane {

// A source of input bytes. Read blocks until at least one byte is available
// and returns how many it stored (at most size); the end of the input is the
// EndOfInput() error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<size_t> Read(char* buf, size_t size) = 0;
};

// Sentinels, compared with Is: "EOF" and "read canceled".
const Error& EndOfInput();
const Error& ReadCanceled();

// Reads a file descriptor (not owned) until cancelled. A read that is blocked
// when Cancel is called returns ReadCanceled(), and so does every later read.
// The descriptor's flags are left as they are (a terminal's input often shares
// its open file with the output), so the wait is a poll over the descriptor
// and a wake-up pipe.
class CancelReader : public ByteSource {
 public:
  ~CancelReader() override;
  CancelReader(const CancelReader&) = delete;
  CancelReader& operator=(const CancelReader&) = delete;

  Result<size_t> Read(char* buf, size_t size) override;
  // Safe from any thread, idempotent. True once the reader is cancelled.
  bool Cancel();

 private:
  struct State;
  explicit CancelReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend Result<std::unique_ptr<CancelReader>> NewCancelReader(int fd);
};

Result<std::unique_ptr<CancelReader>> NewCancelReader(int fd);

// A source over a reader that is not an open file (a buffer in a test, a
// wrapper): read as it is. It cannot be cancelled, so it must not block for
// long; the end of its data is EndOfInput().
class ReaderSource final : public ByteSource {
 public:
  explicit ReaderSource(sys::Reader& r) : r_(r) {}
  Result<size_t> Read(char* buf, size_t size) override;

 private:
  sys::Reader& r_;
};

}  // namespace veltra::cellvane
