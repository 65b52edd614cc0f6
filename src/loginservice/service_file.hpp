// The only ways a service file (unit file or property list) is written and
// read: atomic replacement in a private directory, and a size-capped read
// that never blocks on a FIFO.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::loginservice {

// The largest service file accepted: 64 KiB.
inline constexpr size_t kMaxServiceFile = 65536;

// What a no-follow status (lstat) showed of a path.
struct FileInfo {
  struct stat Stat {};

  bool Regular() const { return S_ISREG(Stat.st_mode); }
  // The same file: same device and inode.
  bool SameFile(const FileInfo& other) const {
    return Stat.st_dev == other.Stat.st_dev && Stat.st_ino == other.Stat.st_ino;
  }
};

// lstat of path; a symbolic link is reported as the link.
Result<FileInfo> statServiceFile(const std::string& path);

// Replaces path with data atomically: the parent directories are created
// (0700) when missing, a ".veltra-unit-" temporary file (0600) in the same
// directory is written, flushed and renamed over path, then the directory is
// flushed. Returns the no-follow status of the published file. On failure the
// previous file is untouched and no temporary file is left.
Result<FileInfo> publishServiceFile(const std::string& path, std::string_view data);

// The bytes of the regular file at path, opened without blocking. A file of
// more than 64 KiB is refused with "service file exceeds 64 KiB: <path>".
Result<std::string> readServiceFile(const std::string& path);

}  // namespace veltra::loginservice
