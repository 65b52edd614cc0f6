/*
 * Takes the lock file of a named server in the home directory, so that a second one is refused at
 * once.
 */
#include "background/server_lock.hpp"

#include <fmt/format.h>

#include <string>

#include "config/paths.hpp"
#include "platform/sys/files.hpp"

namespace veltra::background {

Result<sys::FileLock> serverLock(std::string_view name) {
  const std::string home = config::HomeDir();
  // The lock file is created inside this directory, which therefore has to exist first.
  if (Error err = sys::EnsurePrivateDir(home)) return err;
  auto file = sys::FileLock::Open(sys::JoinPath({home, std::string(name) + ".lock"}), 0600);
  if (!file.ok()) return file.error();
  sys::FileLock lock = std::move(file).value();
  auto taken = lock.TryLock(sys::FileLock::Mode::kExclusive);
  if (!taken.ok() || !taken.value()) return Errorf("veltra {} is already running", name);
  return lock;
}

}  // namespace veltra::background
