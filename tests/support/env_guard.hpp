// Environment variables and the working directory changed for one test and
// restored, in reverse order, when the guard goes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltra::testsupport {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Changes the working directory; the first call remembers the one to go
  // back to. False when chdir fails.
  bool Chdir(const std::string& dir);

 private:
  void save(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string cwd_;
};

}  // namespace veltra::testsupport
