// Errors from system calls: the errno value kept as a typed node so callers
// can branch on it ("does not exist", "would block") instead of on text.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::sys {

// Message: "<op> <path>: <text>", "<op>: <text>" without a path, or just the
// system's text when op is empty. The text is the C library's, with a
// lower-case first letter ("no such file or directory").
class SysError : public ErrorNode {
 public:
  SysError(int err, std::string op, std::string path)
      : Errno(err), Op(std::move(op)), Path(std::move(path)) {}
  std::string Message() const override;

  int Errno;
  std::string Op;
  std::string Path;
};

// The system's text for an errno value, lower-case first letter.
std::string ErrnoText(int err);

// Callers read errno into a local first: building the strings may touch it.
Error ErrnoError(int err, std::string op, std::string path = {});

// The errno of the first SysError in the chain, or 0.
int ErrnoOf(const Error& err);
// True when the chain holds a SysError with ENOENT.
bool IsNotExist(const Error& err);

}  // namespace veltra::sys
