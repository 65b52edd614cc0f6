/*
 * Exercises publishing, reading and stat-ing of service files against a real file system, under a
 * temporary directory supplied by the fixture's base class. Publishing is checked from both sides:
 * through the info it returns and through separate lstat, mode and directory listings. Those
 * listings compare the whole directory, so a leftover temporary file fails the test. Reading is
 * checked for its size limit and for what it refuses, and stat for describing a link rather than
 * its target.
 */
#include "loginservice/service_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/sys/sys_error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::loginservice {
namespace {

using testsupport::ModeOf;
using testsupport::WriteFile;

class ServiceFileTest : public testsupport::TempDirTest {};

TEST_F(ServiceFileTest, PublishCreatesPrivateDirectoriesAndFile) {
  const std::string path = Path("config/systemd/user/x.service");
  auto info = publishServiceFile(path, "[Unit]\n");
  ASSERT_TRUE(info.ok()) << info.error().Message();

  EXPECT_EQ(ModeOf(Path("config")), 0700u);
  EXPECT_EQ(ModeOf(Path("config/systemd/user")), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_TRUE(info.value().Regular());
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(info.value().Stat.st_ino, st.st_ino);
  // "[Unit]\n" is 7 bytes: six characters and the newline.
  EXPECT_EQ(info.value().Stat.st_size, 7);
  EXPECT_EQ(testsupport::Entries(Path("config/systemd/user")),
            std::vector<std::string>{"x.service"});
}

TEST_F(ServiceFileTest, PublishReplacesAtomicallyAndKeepsExistingDirectoryMode) {
  testsupport::MakeDirs(Path("units"));
  // 0755 differs from the 0700 that publishing gives directories it creates, so a mode reset on an
  // existing directory would show.
  ASSERT_EQ(::chmod(Path("units").c_str(), 0755), 0);
  const std::string path = Path("units/a.service");
  WriteFile(path, "old contents", 0644);
  // The old inode has to be recorded before publishing, as the path leads to the new file
  // afterwards.
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  auto info = publishServiceFile(path, "new");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  auto read = readServiceFile(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "new");
  // A new file took the old one's place: readers holding the old one
  // keep seeing it whole.
  EXPECT_NE(info.value().Stat.st_ino, before.st_ino);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(Path("units")), 0755u);
  EXPECT_EQ(testsupport::Entries(Path("units")), std::vector<std::string>{"a.service"});
}

TEST_F(ServiceFileTest, PublishOverASymlinkReplacesTheLinkNotItsTarget) {
  WriteFile(Path("target"), "theirs");
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("unit").c_str()), 0);
  auto info = publishServiceFile(Path("unit"), "ours");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(info.value().Regular());
  // Writing through the link would have put "ours" here and left the link in place.
  EXPECT_EQ(readServiceFile(Path("target")).value(), "theirs");
  EXPECT_EQ(readServiceFile(Path("unit")).value(), "ours");
}

TEST_F(ServiceFileTest, FailedPublishLeavesNoTemporaryFileAndTheOldFile) {
  // The rename fails: a non-empty directory stands at the path.
  testsupport::MakeDirs(Path("units/busy.service"));
  WriteFile(Path("units/busy.service/keep"), "x");
  auto info = publishServiceFile(Path("units/busy.service"), "data");
  ASSERT_FALSE(info.ok());
  EXPECT_NE(sys::ErrnoOf(info.error()), 0) << info.error().Message();
  EXPECT_EQ(testsupport::Entries(Path("units")), std::vector<std::string>{"busy.service"});
  EXPECT_EQ(testsupport::Entries(Path("units/busy.service")), std::vector<std::string>{"keep"});

  // The parent cannot be made: a file stands where a directory should be.
  WriteFile(Path("file"), "x");
  // "file" is a regular file, so "file/sub" cannot be created beneath it; the content check that
  // follows shows that the obstacle was not replaced.
  EXPECT_FALSE(publishServiceFile(Path("file/sub/unit"), "data").ok());
  EXPECT_EQ(readServiceFile(Path("file")).value(), "x");
}

TEST_F(ServiceFileTest, ReadAcceptsUpTo64KiB) {
  // The limit is inclusive: exactly kMaxServiceFile bytes are read back whole, while one byte more
  // gives an error instead of shortened text.
  const std::string exact(kMaxServiceFile, 'a');
  WriteFile(Path("exact"), exact);
  auto read = readServiceFile(Path("exact"));
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read.value(), exact);

  WriteFile(Path("over"), std::string(kMaxServiceFile + 1, 'a'));
  auto over = readServiceFile(Path("over"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "service file exceeds 64 KiB: " + Path("over"));

  // An empty file is a successful read of an empty string, not an error.
  WriteFile(Path("empty"), "");
  EXPECT_EQ(readServiceFile(Path("empty")).value(), "");
}

TEST_F(ServiceFileTest, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(readServiceFile(Path("fifo")).ok());
  // On POSIX a directory can be opened read-only, so a successful open alone does not show that
  // the path is a regular file.
  EXPECT_FALSE(readServiceFile(dir_).ok());

  // Absence must stay distinguishable from other failures, hence IsNotExist and not just a failed
  // result.
  auto missing = readServiceFile(Path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(sys::IsNotExist(missing.error())) << missing.error().Message();
}

TEST_F(ServiceFileTest, StatDoesNotFollowLinks) {
  // The link's target does not exist, so a stat that followed it would fail instead of reporting a
  // link.
  ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
  auto info = statServiceFile(Path("dangling"));
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_FALSE(info.value().Regular());
  EXPECT_TRUE(S_ISLNK(info.value().Stat.st_mode));

  WriteFile(Path("a"), "x");
  // Two separate stats of one file must compare as the same file, and the link from above as a
  // different one.
  auto a = statServiceFile(Path("a"));
  auto again = statServiceFile(Path("a"));
  ASSERT_TRUE(a.ok() && again.ok());
  EXPECT_TRUE(a.value().SameFile(again.value()));
  EXPECT_FALSE(a.value().SameFile(info.value()));
}

}  // namespace
}  // namespace veltra::loginservice
