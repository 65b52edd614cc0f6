// Test helpers: set or clear environment variables and the working
// directory for one test, restoring them afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace veltra::testing {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    if (!cwd_.empty()) (void)::chdir(cwd_.c_str());
  }

  void Set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }
  bool Chdir(const std::string& dir) {
    if (cwd_.empty()) {
      char* cwd = ::getcwd(nullptr, 0);
      if (cwd != nullptr) cwd_ = cwd;
      std::free(cwd);
    }
    return ::chdir(dir.c_str()) == 0;
  }

 private:
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string cwd_;
};

}  // namespace veltra::testing
