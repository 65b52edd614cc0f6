/*
 * Moves bytes through descriptors or in-memory strings behind the Reader and Writer interfaces.
 * Descriptor calls repeat on EINTR and wrap other failures with the stream's name. The in-memory
 * classes hold a mutex for the whole call, since threads share the string.
 */
#include "platform/sys/stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

const Error& ShortWrite() {
  static const Error err = Errorf("short write");
  return err;
}

Error WriteString(Writer& w, std::string_view data) {
  auto n = w.Write(data);
  if (!n.ok()) return n.error();
  if (*n < data.size()) return ShortWrite();
  return {};
}

Result<size_t> FdReader::Read(std::span<char> buf) {
  // An empty buffer gives 0 without a system call, so that 0 does not mean the end of input.
  if (buf.empty()) return size_t{0};
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    return ErrnoError(err, "read", name_);
  }
}

Result<size_t> FdWriter::Write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // Bytes that went out in earlier rounds are not reported: the caller gets the error alone.
      return ErrnoError(err, "write", name_);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

Reader& Stdin() {
  static FdReader r(STDIN_FILENO, "/dev/stdin");
  return r;
}

Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO, "/dev/stdout");
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO, "/dev/stderr");
  return w;
}

Result<size_t> StringWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  data_.append(data);
  return data.size();
}

std::string StringWriter::str() const {
  std::lock_guard lock(mu_);
  return data_;
}

Result<size_t> StringReader::Read(std::span<char> buf) {
  std::lock_guard lock(mu_);
  // pos_ never passes data_.size(), so the subtraction cannot wrap; at the end n is 0 on each
  // further call.
  const size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace veltra::sys
