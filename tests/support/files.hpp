// Files as tests prepare and examine them: permission bits, directory
// listings, and files written or copied with a chosen mode.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::testsupport {

// The permission bits (07777) of the entry itself, not of what a symbolic
// link points to; a failed lstat is a test failure and gives 0.
mode_t ModeOf(const std::string& path);

// Whether an entry (of any kind, a dangling link included) is there.
bool Exists(const std::string& path);

// The names in dir, sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& dir);

// mkdir -p with the default mode; a failure is a fatal test failure.
void MakeDirs(const std::string& path);

// Writes data to path (its directories made first) and sets mode exactly,
// whatever the umask.
void WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// Sets the access and modification times of the entry itself (not of what a
// link points to) to when; a failure is a test failure.
void SetFileTime(const std::string& path, std::chrono::system_clock::time_point when);

// Copies a program to `to` (its directories made first) with mode 0755.
void CopyExecutable(const std::string& from, const std::string& to);

}  // namespace veltra::testsupport
