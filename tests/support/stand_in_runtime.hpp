// Stand-in daemon runtimes for tests that run the real programs: small shell
// scripts written into a test's directory, and readers for what they record
// about the process they ran in (its pid, arguments, the environment it was
// given, its limits).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"

namespace veltra::testsupport {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Copied through the stream rather than iterated: a read that fails (the
  // /proc file of a process that ends meanwhile fails with ESRCH) then ends
  // the text instead of throwing out of the test.
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's lines without their line feeds.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes an executable /bin/sh script.
inline void WriteScript(const std::string& path, std::string_view body) {
  WriteFile(path, "#!/bin/sh\n" + std::string(body), 0755);
}

// The value of the first entry for name in "NAME=value" entries.
inline std::optional<std::string> EnvValue(const std::vector<std::string>& entries,
                                           std::string_view name) {
  for (const std::string& e : entries) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// How many entries there are for name.
inline int EnvCount(const std::vector<std::string>& entries, std::string_view name) {
  int n = 0;
  for (const std::string& e : entries) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      ++n;
    }
  }
  return n;
}

// The environment a process was started with, from a copy of its
// /proc/<pid>/environ.
inline std::vector<std::string> EnvironFile(const std::string& path) {
  return SplitNul(ReadFile(path));
}

// The soft and hard "Max open files" of a copy of /proc/<pid>/limits.
struct FileLimits {
  std::string soft;
  std::string hard;
};
inline FileLimits OpenFileLimits(const std::string& limitsText) {
  std::istringstream in(limitsText);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    FileLimits limits;
    fields >> limits.soft >> limits.hard;
    return limits;
  }
  return {};
}

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
inline bool ProcessGone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Polls cond every 5 ms for at most limit.
template <typename F>
bool Eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace veltra::testsupport
