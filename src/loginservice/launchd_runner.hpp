// The manager-mode switch. Launchd mode is on exactly while a launchctl
// runner is installed; only a macOS build installs one at start-up (and
// tests, which drive the launchd paths on any platform). Everything else is
// in systemd mode.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::loginservice {

// What one launchctl run reported: its standard output, its standard error
// and the failure (which carries the exit status), if any.
struct LaunchdOutput {
  std::string Stdout;
  std::string Stderr;
  Error Err;
};

// Runs launchctl with the given arguments (argument zero excluded) under the
// context. The daemon's launchctl runs call it.
using LaunchdRunner =
    std::function<LaunchdOutput(const Context& ctx, const std::vector<std::string>& args)>;

// Turns launchd mode on with runner (replacing any runner installed before)
// or, with an empty function, off. Safe from any thread; a run already in
// progress keeps the runner it started with.
void InstallLaunchdRunner(LaunchdRunner runner);
void ClearLaunchdRunner();

// The installed runner, or null in systemd mode.
std::shared_ptr<const LaunchdRunner> InstalledLaunchdRunner();

// Whether launchd mode is on.
bool LaunchdMode();

// Installs a runner for the life of a scope (tests), restoring the previous
// one afterwards.
class ScopedLaunchdRunner {
 public:
  explicit ScopedLaunchdRunner(LaunchdRunner runner);
  ~ScopedLaunchdRunner();
  ScopedLaunchdRunner(const ScopedLaunchdRunner&) = delete;
  ScopedLaunchdRunner& operator=(const ScopedLaunchdRunner&) = delete;

 private:
  std::shared_ptr<const LaunchdRunner> previous_;
};

}  // namespace veltra::loginservice
