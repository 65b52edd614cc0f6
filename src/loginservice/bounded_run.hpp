// One bounded run of a service-manager program (systemctl, launchctl): an
// argument vector (never a shell), a time limit whose expiry kills the
// process, and output capped at 1 MiB per stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/process.hpp"

namespace veltra::loginservice {

// The most output kept of one stream of a manager run.
inline constexpr size_t kMaxManagerOutput = 1 << 20;

// How a run ended when it did not exit with status 0: "exit status 1",
// "signal: killed", as Go's exec package words it.
class ProgramExitError final : public ErrorNode {
 public:
  explicit ProgramExitError(sys::ExitStatus status) : Status(status) {}
  std::string Message() const override;
  sys::ExitStatus Status;
};

struct BoundedRunOptions {
  // A path, or a name without "/" looked up on PATH.
  std::string Program;
  // The arguments after argument zero.
  std::vector<std::string> Args;
  // The working directory of the program; empty keeps ours.
  std::string Dir;
  // The run's time limit, derived from the caller's context.
  std::chrono::steady_clock::duration Limit = std::chrono::seconds(15);
  // Standard error goes into Stdout too, in the order written.
  bool Combined = false;
  // When the context ends, keep what the program wrote before it was
  // stopped (its error output may say why it hung).
  bool KeepOutput = false;
};

struct BoundedRunResult {
  std::string Stdout;
  std::string Stderr;
  // In this order: "manager output exceeds 1 MiB" (outputs dropped) when a
  // stream overflowed; the limited context's error (outputs dropped unless
  // KeepOutput) when it
  // ended, by expiry or by the caller's cancellation; the program lookup or
  // start failure; a ProgramExitError; or empty.
  Error Err;
};

BoundedRunResult BoundedRun(const Context& ctx, const BoundedRunOptions& options);

// exec.LookPath: a name with "/" must be an executable file and is returned
// as given; any other is searched on PATH.
Result<std::string> LookPath(const std::string& program);

}  // namespace veltra::loginservice
