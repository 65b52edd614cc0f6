/*
 * Wraps errno values in typed error nodes, renders them as text and finds them again in an error
 * chain.
 */
#include "platform/sys/sys_error.hpp"

#include <cerrno>
#include <cstring>

namespace veltra::sys {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string SysError::Message() const {
  std::string text = ErrnoText(Errno);
  if (Op.empty()) return text;
  // With op "read", path "/dev/stdin" and EIO this builds "read /dev/stdin: input/output error".
  std::string out = Op;
  if (!Path.empty()) {
    out += ' ';
    out += Path;
  }
  out += ": ";
  out += text;
  return out;
}

Error ErrnoError(int err, std::string op, std::string path) {
  return MakeError<SysError>(err, std::move(op), std::move(path));
}

int ErrnoOf(const Error& err) {
  const SysError* sys = As<SysError>(err);
  // 0 is no error's number, so IsNotExist is false for a chain without a SysError.
  return sys ? sys->Errno : 0;
}

bool IsNotExist(const Error& err) { return ErrnoOf(err) == ENOENT; }

}  // namespace veltra::sys
