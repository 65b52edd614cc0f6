// Handing a command to a sibling front-end (veltra-tui, veltra-web,
// veltra-acp, veltra-server) installed in the same directory: the sibling
// replaces this process, so it keeps the terminal and the standard streams.
// Also owns the terminal's resume token, read once from OSC7577_TOKEN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::component {

// A sibling could not be started. code is the exit status the program ends
// with: 127 when the sibling does not exist, 126 when it cannot be run.
class LaunchError final : public ErrorNode {
 public:
  LaunchError(Error cause, std::string path, int code)
      : cause(std::move(cause)), path(std::move(path)), code(code) {}
  std::string Message() const override;
  Error Unwrap() const override { return cause; }

  Error cause;
  std::string path;
  int code;
};

// The full path of "veltra-<component>" beside the running executable (its
// symbolic links resolved), or a LaunchError.
Result<std::string> Path(std::string_view component);

// Replaces this process with the sibling: argument zero is this program's
// own (as it was invoked), then args; the environment is ours with
// VELTRA_CLI_DISPLAY_NAME set to displayName (at the end) and, for "tui"
// only, OSC7577_TOKEN when a resume token was kept. Returns only on failure.
Error Exec(std::string_view component, std::string_view displayName,
           const std::vector<std::string>& args);

// The terminal's resume token: OSC7577_TOKEN as it was at the first call,
// kept when it is 22 to 64 ASCII letters, digits, "_" or "-", else "". The
// first call removes the variable from the environment; every call returns
// the same value. Call it first thing at start-up.
const std::string& ResumeToken();

}  // namespace veltra::component
