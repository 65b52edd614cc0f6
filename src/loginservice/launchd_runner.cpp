#include "loginservice/launchd_runner.hpp"

#include <mutex>

namespace veltra::loginservice {
namespace {

std::mutex runnerMu;
std::shared_ptr<const launchdRunner>& installed() {
  static std::shared_ptr<const launchdRunner> runner;
  return runner;
}

void replace(std::shared_ptr<const launchdRunner> runner) {
  std::scoped_lock lock(runnerMu);
  installed() = std::move(runner);
}

}  // namespace

void InstallLaunchdRunner(launchdRunner runner) {
  replace(runner ? std::make_shared<const launchdRunner>(std::move(runner)) : nullptr);
}

void ClearLaunchdRunner() { replace(nullptr); }

std::shared_ptr<const launchdRunner> InstalledLaunchdRunner() {
  std::scoped_lock lock(runnerMu);
  return installed();
}

bool LaunchdMode() { return InstalledLaunchdRunner() != nullptr; }

ScopedLaunchdRunner::ScopedLaunchdRunner(launchdRunner runner)
    : previous_(InstalledLaunchdRunner()) {
  InstallLaunchdRunner(std::move(runner));
}

ScopedLaunchdRunner::~ScopedLaunchdRunner() { replace(std::move(previous_)); }

}  // namespace veltra::loginservice
