/*
 * Prepares and inspects files for tests, reporting trouble through gtest instead of return values.
 * The writing and copying helpers first make the parent directories through MakeDirs, then set the
 * mode explicitly. A fatal assertion leaves just the helper it stands in, so the calling test runs
 * on after it.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/sys/fd.hpp"

namespace veltra::testsupport {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    return 0;
  }
  // The mask drops the file type: 0100644 gives 0644, while 04755 keeps its setuid bit.
  return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // Any lstat error counts as absent, not just a missing entry.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

void MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

void WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  MakeDirs(std::filesystem::path(path).parent_path().string());
  sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  ASSERT_TRUE(fd.valid()) << path << ": " << std::strerror(errno);
  ASSERT_FALSE(sys::WriteAll(fd.get(), data.data(), data.size())) << path;
  // open applies the umask and ignores mode for an existing file. With umask 077 a new 0644 file
  // starts as 0600, and this call makes it 0644.
  ASSERT_EQ(::fchmod(fd.get(), mode), 0) << path;
}

void CopyExecutable(const std::string& from, const std::string& to) {
  MakeDirs(std::filesystem::path(to).parent_path().string());
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << from << " -> " << to << ": " << ec.message();
  ASSERT_EQ(::chmod(to.c_str(), 0755), 0) << to;
}

void SetFileTime(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Splits into seconds and remaining nanoseconds, for access and modification time alike: 1.5 s
  // becomes {1, 500000000}.
  const timespec times[2] = {{nanos / 1000000000, nanos % 1000000000},
                             {nanos / 1000000000, nanos % 1000000000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    ADD_FAILURE() << "utimensat " << path << ": " << std::strerror(errno);
  }
}

}  // namespace veltra::testsupport
