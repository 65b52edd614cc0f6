// Byte streams as commands and the terminal service see them: a reader and a
// writer that may be an open file of the operating system (so that terminal
// tests and raw mode can reach the descriptor) or anything else, such as a
// buffer in a test.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::sys {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most buf.size() bytes. 0 bytes with no error means the end of
  // the input; a reader never returns 0 for a non-empty buffer otherwise.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // The descriptor behind this reader when it is an open file, else -1.
  virtual int Fd() const { return -1; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes data; returns how many bytes were written. A writer may write
  // fewer bytes without an error (callers that care check the count).
  virtual Result<size_t> Write(std::string_view data) = 0;
  // The descriptor behind this writer when it is an open file, else -1.
  virtual int Fd() const { return -1; }
};

// Write, then a short count without an error becomes ShortWrite().
Error WriteString(Writer& w, std::string_view data);
// "short write".
const Error& ShortWrite();

// A descriptor this object does not own. Errors read "read <name>: <text>"
// and "write <name>: <text>" (the name is "/dev/stdout" and so on for the
// standard streams). EINTR is retried; a write continues until all bytes are
// written or one write fails.
class FdReader final : public Reader {
 public:
  FdReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<size_t> Read(std::span<char> buf) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<size_t> Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// The process's standard streams (descriptors 0, 1 and 2). A write to a
// closed pipe fails with EPIPE only when SIGPIPE is ignored; the programs'
// entries ignore it.
Reader& Stdin();
Writer& Stdout();
Writer& Stderr();

// In-memory streams for tests and for capturing output; safe to use from
// several threads.
class StringWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override;
  std::string str() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::mutex mu_;
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace veltra::sys
