/*
 * Waits with poll on the input descriptor and a private pipe together, so a byte written to the
 * pipe ends a wait even when no input arrives. Cancel sets a flag and writes that byte; Read
 * checks both before it touches the input. ReaderSource has no such wait and only turns a count of
 * 0 into the end-of-input error.
 */
#include "cellvane/cancel_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::cellvane {

const Error& EndOfInput() {
  static const Error err = New("EOF");
  return err;
}

const Error& ReadCanceled() {
  static const Error err = New("read canceled");
  return err;
}

struct CancelReader::State {
  int fd = -1;
  sys::Pipe wake;
  std::atomic<bool> canceled{false};
};

CancelReader::CancelReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
CancelReader::~CancelReader() = default;

Result<std::unique_ptr<CancelReader>> NewCancelReader(int fd) {
  auto pipe = sys::MakePipe();
  if (!pipe.ok()) return Wrap(pipe.error(), "cancel reader");
  auto state = std::make_unique<CancelReader::State>();
  state->fd = fd;
  state->wake = std::move(pipe).value();
  return std::unique_ptr<CancelReader>(new CancelReader(std::move(state)));
}

bool CancelReader::Cancel() {
  // The exchange lets only the first caller write, so repeated or concurrent calls add no more
  // bytes.
  if (!state_->canceled.exchange(true)) {
    // The pipe stays readable from now on, so every later poll wakes at once.
    const char byte = 1;
    IgnoreError(sys::WriteAll(state_->wake.write.get(), &byte, 1));  // full pipe: already awake
  }
  return true;
}

Result<size_t> CancelReader::Read(char* buf, size_t size) {
  for (;;) {
    if (state_->canceled.load()) return ReadCanceled();
    pollfd fds[2] = {{state_->fd, POLLIN, 0}, {state_->wake.read.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return sys::ErrnoError(err, "poll");
    }
    // Tested before the input: when both are ready, the pending bytes stay unread in the
    // descriptor.
    if (fds[1].revents != 0 || state_->canceled.load()) return ReadCanceled();
    if (fds[0].revents == 0) continue;
    // A hang-up or error also sets revents without POLLIN, and this read then tells which it was.
    const ssize_t got = ::read(state_->fd, buf, size);
    if (got < 0) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      // A pseudo-terminal whose other side has closed reports EIO: its end.
      if (err == EIO) return EndOfInput();
      return sys::ErrnoError(err, "read");
    }
    // A size of 0 would end here too, so callers must offer room for at least one byte.
    if (got == 0) return EndOfInput();
    return static_cast<size_t>(got);
  }
}

Result<size_t> ReaderSource::Read(char* buf, size_t size) {
  auto n = r_.Read(std::span<char>(buf, size));
  if (!n.ok()) return n.error();
  if (*n == 0) return EndOfInput();
  return *n;
}

}  // namespace veltra::cellvane
