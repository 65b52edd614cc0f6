#include "support/env_guard.hpp"

#include <unistd.h>

#include <cstdlib>

namespace veltra::testsupport {

EnvGuard::~EnvGuard() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  if (!cwd_.empty()) (void)::chdir(cwd_.c_str());
}

void EnvGuard::Set(const std::string& name, const std::string& value) {
  save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::Unset(const std::string& name) {
  save(name);
  ::unsetenv(name.c_str());
}

bool EnvGuard::Chdir(const std::string& dir) {
  if (cwd_.empty()) {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd != nullptr) cwd_ = cwd;
    std::free(cwd);
  }
  return ::chdir(dir.c_str()) == 0;
}

void EnvGuard::save(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
}

}  // namespace veltra::testsupport
