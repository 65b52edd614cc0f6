// Test helpers: a private temporary directory, file copies that keep the
// execute bits, and running a program with a given environment while
// collecting its exit status and output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"

namespace veltra::testing {

class TempDir {
 public:
  TempDir() {
    auto dir = sys::MakeTempDir("veltra-cfg-test-");
    EXPECT_TRUE(dir.ok()) << dir.error().Message();
    // Resolved, so that paths the programs report compare equal.
    auto resolved = sys::ResolvePath(dir.value_or(std::string()));
    path_ = resolved.value_or(dir.value_or(std::string()));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

inline void WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644) {
  MakeDirs(std::filesystem::path(path).parent_path().string());
  sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  ASSERT_TRUE(fd.valid()) << path;
  ASSERT_FALSE(sys::WriteAll(fd.get(), data.data(), data.size()));
  ASSERT_EQ(::fchmod(fd.get(), mode), 0);
}

inline void CopyExecutable(const std::string& from, const std::string& to) {
  MakeDirs(std::filesystem::path(to).parent_path().string());
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << from << " -> " << to << ": " << ec.message();
  ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
}

struct RunResult {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string ReadAllFd(int fd) {
  std::string data;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Runs path with argv (argument zero included) and exactly the environment
// entries given, in dir when not empty.
inline RunResult RunProgram(const std::string& path, std::vector<std::string> argv,
                            std::vector<std::string> env, const std::string& dir = {}) {
  RunResult result;
  auto out = sys::MakePipe();
  auto err = sys::MakePipe();
  if (!out.ok() || !err.ok()) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  sys::SpawnOptions options;
  options.path = path;
  options.argv = std::move(argv);
  options.env = sys::Environment(std::move(env));
  options.dir = dir;
  options.out = sys::Stdio::Fd(out->write.get());
  options.err = sys::Stdio::Fd(err->write.get());
  auto process = sys::Spawn(options);
  out->write.reset();
  err->write.reset();
  if (!process.ok()) {
    ADD_FAILURE() << process.error().Message();
    return result;
  }
  result.out = ReadAllFd(out->read.get());
  result.err = ReadAllFd(err->read.get());
  auto status = process->Wait();
  if (!status.ok()) {
    ADD_FAILURE() << status.error().Message();
    return result;
  }
  result.code = status->Exited() ? status->ExitCode() : 128 + status->Signal();
  return result;
}

// Splits NUL-terminated entries.
inline std::vector<std::string> SplitNul(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    size_t end = data.find('\0');
    if (end == std::string_view::npos) end = data.size();
    out.emplace_back(data.substr(0, end));
    data.remove_prefix(std::min(data.size(), end + 1));
  }
  return out;
}

}  // namespace veltra::testing
