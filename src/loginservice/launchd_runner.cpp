#include "loginservice/launchd_runner.hpp"

#include <mutex>

namespace veltra::loginservice {
namespace {

std::mutex runnerMu;
std::shared_ptr<const LaunchdRunner>& installed() {
  static std::shared_ptr<const LaunchdRunner> runner;
  return runner;
}

void replace(std::shared_ptr<const LaunchdRunner> runner) {
  std::scoped_lock lock(runnerMu);
  installed() = std::move(runner);
}

}  // namespace

void InstallLaunchdRunner(LaunchdRunner runner) {
  replace(runner ? std::make_shared<const LaunchdRunner>(std::move(runner)) : nullptr);
}

void ClearLaunchdRunner() { replace(nullptr); }

std::shared_ptr<const LaunchdRunner> InstalledLaunchdRunner() {
  std::scoped_lock lock(runnerMu);
  return installed();
}

bool LaunchdMode() { return InstalledLaunchdRunner() != nullptr; }

ScopedLaunchdRunner::ScopedLaunchdRunner(LaunchdRunner runner)
    : previous_(InstalledLaunchdRunner()) {
  InstallLaunchdRunner(std::move(runner));
}

ScopedLaunchdRunner::~ScopedLaunchdRunner() { replace(std::move(previous_)); }

}  // namespace veltra::loginservice
