// Starting a server that outlives the command that starts it: in a session
// of its own, its output in a log file, and waiting until it reports itself
// ready (or ending it when it does not).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::background {

struct StartTimes {
  std::chrono::milliseconds Ready{30'000};  // how long the child may take
  std::chrono::milliseconds Tick{25};       // how often readiness is asked
  std::chrono::milliseconds Term{30'000};   // SIGTERM to SIGKILL, when ended
};

// Starts path with args (argument zero excluded) detached, standard output
// and error on logPath (truncated, 0600). extraEnv entries ("NAME=value")
// follow this process's environment, a later one winning; none: the child
// inherits it. Returns once ready(pid) is true; the child keeps running.
// Errors: "server startup: %w (check %s)" when the wait ends first (the child
// is ended), "server did not start: %s (%w)" with the log when it exits.
Error startExecutable(const Context& ctx, const std::string& path,
                      const std::vector<std::string>& args, const std::string& logPath,
                      const std::vector<std::string>& extraEnv,
                      const std::function<bool(pid_t)>& ready, StartTimes times = {});

}  // namespace veltra::background
