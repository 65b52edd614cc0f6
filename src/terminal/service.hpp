// The program's terminal as commands and the connector see it: the standard
// streams, whether they are a terminal at all, and the two questions asked of
// the person at it (may a cleanup delete what it listed, may a running daemon
// of another build be restarted). Without a terminal nothing is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::terminal {

// True only when both are open files of the operating system (Fd() >= 0) and
// both are terminals. Null, buffers and pipe wrappers give false.
bool IsTTY(const sys::Reader* in, const sys::Writer* out);

// The one rule for reading a yes: terminal escape sequences (CSI, OSC and the
// other ESC sequences) removed, white space trimmed at both ends, lower case;
// yes only for "y" and "yes".
bool Confirmed(std::string_view text);

// The build rule: the running daemon (running_build, running_digest) comes
// from another build than the expected one when both digests are known and
// differ; without both digests the builds are the same only when both build
// names are known and equal.
bool DifferentBuild(std::string_view running_build, std::string_view running_digest,
                    std::string_view expected_build, std::string_view expected_digest);

// What the restart prompt shows and compares of the running daemon: the
// parts of its connection snapshot that name its process and its build.
struct RunningDaemon {
  int64_t Pid = 0;
  std::string Build;
  std::string Digest;
};

// A copyable record; the streams are not owned.
struct Service {
  sys::Reader* In = nullptr;
  sys::Writer* Out = nullptr;
  sys::Writer* Err = nullptr;
  // Opens a web browser on a URL; empty when browsing is switched off.
  std::function<void(std::string_view url)> OpenBrowser;
  // The home directory.
  std::string Home;
  // Standard input and standard output are both terminals (IsTTY).
  bool Capable = false;

  // Asks on Out whether the cleanup shown above may be applied ("permanent":
  // it deletes sessions for good) and reads one line from In. Without a
  // terminal it writes nothing and fails with a message naming --yes.
  Result<bool> ConfirmCleanup(bool permanent) const;

  // Asks whether the running daemon may be restarted for the
  // runtime this program would start (expected build and digest). Without a
  // terminal: no restart, no error, nothing written. The prompt reads keys
  // from In (raw mode when In is a terminal; an In without a descriptor is
  // read as terminal bytes, which is how tests script it) and draws on Out.
  // Esc, Ctrl+C or Ctrl+D fail with ContextCanceled(); a context that ends
  // during the prompt returns its error. When In ends before the answer is
  // given, the answer is no.
  Result<bool> ConfirmRestart(const Context& ctx, std::string_view expected_build,
                              std::string_view expected_digest, const RunningDaemon& running) const;
};

}  // namespace veltra::terminal
