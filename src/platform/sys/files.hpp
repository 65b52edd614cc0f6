// Private files and directories: atomic 0600 writes, 0700 directories, and
// opening named files without blocking so a FIFO cannot hang a program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::sys {

// Returned (wrapped) by ReadFileLimited when the file holds more than the limit.
const Error& FileTooLarge();
// Returned (wrapped) when a path names something other than a regular file.
const Error& NotRegularFile();

// mkdir -p with mode 0700 for every directory created. Directories that
// already exist keep their mode and owner: a home or a parent someone else
// set up stays as it is (see VerifyPrivateDir where that matters).
Error EnsurePrivateDir(const std::string& path);

// Replaces path atomically: a unique temporary file in the same directory
// (mode 0600) gets all of data, is fsynced and renamed over path, then the
// directory is fsynced. On failure the temporary file is removed and the old
// file is left as it was. The directory must exist.
Error WritePrivateFile(const std::string& path, std::string_view data);

// Reads a whole regular file of at most limit bytes. Opened without blocking
// and checked with fstat; a file that is (or grows) larger than limit fails
// with FileTooLarge().
Result<std::string> ReadFileLimited(const std::string& path, size_t limit);

// open(path, flags | O_NONBLOCK | O_CLOEXEC, mode), then the regular-file
// check. O_NONBLOCK is cleared again before return, since the descriptor may
// be handed to other processes. An open that may write or create (O_WRONLY,
// O_RDWR, O_CREAT, O_TRUNC) adds O_NOFOLLOW: a symbolic link in path's
// place fails with SymbolicLinkRefused instead of being followed.
Result<UniqueFd> OpenNoBlock(const std::string& path, int flags, mode_t mode = 0600);

// The failure of an operation that will not follow the symbolic link at
// path: "<op> <path>: is a symbolic link, which is not followed", with ELOOP
// as its errno (ErrnoOf).
Error SymbolicLinkRefused(const std::string& path, std::string_view op);

// Creates path once: fails with EEXIST (see ErrnoOf) when it exists. Readers
// never see it partly written: the content goes into a temporary file first,
// which is then moved into place without replacing anything.
Error CreateExclusive(const std::string& path, std::string_view data, mode_t mode = 0600);

// A new private (0700) directory "<dir>/<prefix>XXXXXX" made by mkdtemp;
// dir defaults to $TMPDIR, else /tmp.
Result<std::string> MakeTempDir(std::string_view prefix, std::string dir = {});

// A directory in a shared place is trusted only when lstat shows a real
// directory (not a symbolic link) owned by the real user with no group or
// other permission bits.
Error VerifyPrivateDir(const std::string& path);

// A directory that holds what other users must not change (the home) is
// trusted only when it is owned by the real user and neither its group nor
// others may write to it; a symbolic link is judged by the directory it
// names. The failure names the path and its owner or mode.
Error VerifyUserDir(const std::string& path);

// The open file fd (named path in the failure) is owned by the real user.
Error VerifyOwnedFile(int fd, const std::string& path);

// mkdir(path, 0700) without parents; an existing path must pass
// VerifyPrivateDir, and a newly made one is checked the same way.
Error CreateOrVerifyPrivateDir(const std::string& path);

// The directory part of path ("." when there is none, "/" for the root).
std::string DirName(std::string_view path);

// path with repeated "/", "." and ".." resolved lexically, as Go's
// path.Clean does ("." for an empty result). Symbolic links are not looked at.
std::string CleanPath(std::string_view path);

// The non-empty parts joined with "/" and cleaned (CleanPath), as Go's
// filepath.Join does; empty when every part is empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace veltra::sys
