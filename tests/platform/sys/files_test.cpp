/*
 * Runs the file, directory and path helpers of veltra::sys on a real temporary directory and
 * checks the contents, permission bits and errors they leave behind. Fixture tests seed files with
 * WriteRaw, call a helper, then compare what ReadAll, ModeOf and Entries report. An Error is true
 * when something failed, so ASSERT_FALSE(call) means that the call succeeded; the other helpers
 * return a result whose ok() has to hold before its value is used. The test that lowers a
 * process-wide limit does so in a forked child, so the limit cannot reach later tests.
 */
#include "platform/sys/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::sys {
namespace {

using testsupport::ForkChild;
using testsupport::ModeOf;
using testsupport::WaitChild;

// open() applies the umask to mode and ignores mode for a file that already exists, so the chmod
// at the end is what makes the bits exact. An ASSERT that fails in here returns from this helper
// only; the calling test goes on.
void WriteRaw(const std::string& path, const std::string& data, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(WriteAll(fd, data.data(), data.size()));
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

// The limit is 64 MiB (64 << 20 = 67108864 bytes), well above what the tests read through it. A
// failed read is recorded as a test failure and gives an empty string, so a caller that expects ""
// still fails.
std::string ReadAll(const std::string& path) {
  auto r = ReadFileLimited(path, 64 << 20);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::string();
}

class FilesTest : public testsupport::TempDirTest {};

TEST(UniqueFdTest, OwnsAndClosesDescriptor) {
  auto p = MakePipe();
  ASSERT_TRUE(p.ok());
  // The bare number is kept because p->read forgets it after the move, and fcntl on the number
  // shows whether the kernel still has it open.
  int rfd = p->read.get();
  EXPECT_TRUE(::fcntl(rfd, F_GETFD) & FD_CLOEXEC);
  {
    UniqueFd moved = std::move(p->read);
    EXPECT_FALSE(p->read.valid());
    EXPECT_EQ(moved.get(), rfd);
  }
  EXPECT_EQ(::fcntl(rfd, F_GETFD), -1) << "closed when the owner went away";

  int wfd = p->write.release();
  EXPECT_FALSE(p->write.valid());
  EXPECT_NE(::fcntl(wfd, F_GETFD), -1) << "release must not close";
  UniqueFd again;
  // reset takes over a bare descriptor, and Close then closes it before the destructor would and
  // reports the outcome as an Error.
  again.reset(wfd);
  EXPECT_FALSE(again.Close());
  EXPECT_EQ(::fcntl(wfd, F_GETFD), -1);
}

TEST(DirNameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"file", "."},       {"/file", "/"}, {"a/b", "a"}, {"a/b/", "a"},
               {"/a/b//c", "/a/b"}, {"/", "/"},     {"", "."},    {"//x", "/"}};
  // Trailing and repeated slashes do not count as parts: "a/b/" gives "a" and "/a/b//c" gives
  // "/a/b". A name with no directory gives ".", and so does an empty path.
  for (const auto& c : cases) EXPECT_EQ(DirName(c.in), c.want) << c.in;
}

TEST_F(FilesTest, EnsurePrivateDirCreatesWhatIsMissingAndLeavesTheRest) {
  std::string deep = Path("a/b/c");
  ASSERT_FALSE(EnsurePrivateDir(deep));
  // Each missing level gets 0700, not just the last one.
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(Path(p)), 0700u) << p;

  // A directory that exists keeps its mode, whether it is the target or a
  // parent of one that is made; only the new directory is private.
  std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  // The trailing slash must not be taken for one more, empty component to create.
  ASSERT_FALSE(EnsurePrivateDir(shared + "/"));
  EXPECT_EQ(ModeOf(shared), 0755u);
  ASSERT_FALSE(EnsurePrivateDir(shared + "/new"));
  EXPECT_EQ(ModeOf(shared), 0755u);
  EXPECT_EQ(ModeOf(shared + "/new"), 0700u);
  // This directory was made by the helper itself a moment ago, yet a later change of its mode is
  // kept too.
  ASSERT_EQ(::chmod(deep.c_str(), 0750), 0);
  ASSERT_FALSE(EnsurePrivateDir(deep));
  EXPECT_EQ(ModeOf(deep), 0750u);

  WriteRaw(Path("plain"), "x");
  // A plain file gives the same errno whether it stands where the target should be or in the place
  // of a parent.
  Error err = EnsurePrivateDir(Path("plain"));
  EXPECT_EQ(ErrnoOf(err), ENOTDIR) << err.Message();
  err = EnsurePrivateDir(Path("plain/sub"));
  EXPECT_EQ(ErrnoOf(err), ENOTDIR) << err.Message();
}

TEST_F(FilesTest, WritePrivateFileReplacesAtomicallyWithPrivateMode) {
  std::string path = Path("web.json");
  // Starting from 0644 shows that the 0600 checked below comes from the write and is not taken
  // over from the replaced file.
  WriteRaw(path, "old content", 0644);
  ASSERT_FALSE(WritePrivateFile(path, "new"));
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"web.json"}) << "no temporary file is left";

  // Empty data is valid content: it replaces "new" with an empty file instead of being ignored.
  ASSERT_FALSE(WritePrivateFile(path, ""));
  EXPECT_EQ(ReadAll(path), "");
}

TEST_F(FilesTest, FailedRenameKeepsTargetAndRemovesTemp) {
  // A non-empty directory cannot be replaced by a file.
  std::string path = Path("target");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  WriteRaw(path + "/inside", "keep");
  Error err = WritePrivateFile(path, "data");
  ASSERT_TRUE(err);
  // The message has to name the path the caller asked for, not just the temporary file that could
  // not be renamed.
  EXPECT_NE(err.Message().find(path), std::string::npos) << err.Message();
  EXPECT_EQ(ReadAll(path + "/inside"), "keep");
  EXPECT_EQ(Entries(), std::vector<std::string>{"target"});

  // A missing parent directory is an error and is not created on the way. A path that ends in a
  // slash names no file, so it fails as well.
  EXPECT_TRUE(WritePrivateFile(Path("missing-dir/file"), "x"));
  EXPECT_TRUE(WritePrivateFile(dir_ + "/", "x"));
}

TEST_F(FilesTest, FailedWriteLeavesOldContentAndNoTemp) {
  // A file-size limit makes the write itself fail part-way, after the
  // temporary file exists; root cannot bypass it.
  std::string path = Path("state.json");
  WriteRaw(path, "old content", 0600);
  // The child ignores SIGXFSZ because the signal would otherwise kill it; ignored, the oversized
  // write returns EFBIG. The exit codes tell the steps apart: 10 for setrlimit, 11 for a write
  // that succeeded, 12 for another errno, 0 for the expected failure.
  pid_t pid = ForkChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      4096, 4096
    };
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    // 100000 bytes against a limit of 4096, so the data cannot be written in full.
    Error err = WritePrivateFile(path, std::string(100000, 'x'));
    if (!err) return 11;
    return ErrnoOf(err) == EFBIG ? 0 : 12;
  });
  ASSERT_EQ(WaitChild(pid), 0);
  EXPECT_EQ(ReadAll(path), "old content");
  EXPECT_EQ(Entries(), std::vector<std::string>{"state.json"});
}

TEST_F(FilesTest, ConcurrentReadersNeverSeeAPartialFile) {
  std::string path = Path("big");
  const size_t size = 1 << 20;
  const std::string a(size, 'a'), b(size, 'b');
  // The file has to exist before the reader starts, since the reader counts a failed open as bad.
  ASSERT_FALSE(WritePrivateFile(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      // The limit equals the file size exactly, which is still allowed. The reader accepts only a
      // full run of 'a' or a full run of 'b', so a short or mixed file counts as bad.
      auto r = ReadFileLimited(path, size);
      if (!r.ok() || r->size() != size || (*r != a && *r != b)) ++bad;
      ++reads;
    }
  });
  // Keep rewriting until the reader has overlapped with the writes a while.
  bool writeFailed = false;
  // Makes at least 60 writes and goes on until 50 reads are done; a failed write ends the loop
  // early. The file starts as a, i = 0 writes b, i = 1 writes a, so each write changes the
  // content.
  for (int i = 0; (i < 60 || reads < 50) && !writeFailed; ++i) {
    writeFailed = static_cast<bool>(WritePrivateFile(path, i % 2 ? a : b));
  }
  // The result of the writes is checked only after the join: an ASSERT that returned earlier would
  // destroy a joinable thread, which ends the program.
  stop = true;
  reader.join();
  EXPECT_FALSE(writeFailed);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{"big"});
}

TEST_F(FilesTest, ReadFileLimited) {
  WriteRaw(Path("ten"), "0123456789");
  WriteRaw(Path("empty"), "");
  struct Case {
    std::string path;
    size_t limit;
    bool ok;
    std::string want;
  } cases[] = {
      {Path("ten"), 10, true, "0123456789"}, {Path("ten"), 100, true, "0123456789"},
      {Path("ten"), 9, false, ""},           {Path("empty"), 0, true, ""},
      {Path("ten"), 0, false, ""},
  };
  // The limit is inclusive: ten bytes pass with limit 10 and fail with 9, and an empty file passes
  // with 0. Too much content is an error, never a shortened result.
  for (const auto& c : cases) {
    auto r = ReadFileLimited(c.path, c.limit);
    ASSERT_EQ(r.ok(), c.ok) << c.path << " limit " << c.limit;
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_TRUE(Is(r.error(), FileTooLarge())) << r.error().Message();
    }
  }
  auto missing = ReadFileLimited(Path("nope"), 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  auto dir = ReadFileLimited(dir_, 10);
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(Is(dir.error(), NotRegularFile()));
}

TEST_F(FilesTest, ReadFileLimitedChecksBytesNotReportedSize) {
  // /proc files report size 0 but have content: the limit must hold on what
  // is actually read.
  auto whole = ReadFileLimited("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_NE(whole->find("Pid:"), std::string::npos);
  // A check of the reported size alone would compare 0 with 16 and let the file through.
  auto capped = ReadFileLimited("/proc/self/status", 16);
  ASSERT_FALSE(capped.ok());
  EXPECT_TRUE(Is(capped.error(), FileTooLarge()));
}

TEST_F(FilesTest, FifoDoesNotHang) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  // A plain open of a FIFO for reading waits until a writer appears, and here none ever does.
  auto r = ReadFileLimited(fifo, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), NotRegularFile())) << r.error().Message();
  auto w = OpenNoBlock(fifo, O_WRONLY);  // no reader: must not wait for one
  EXPECT_FALSE(w.ok());
  // Linux lets a FIFO be opened for reading and writing with no peer, so the refusal has to come
  // from a check of the file type, not from open failing.
  auto rw = OpenNoBlock(fifo, O_RDWR);
  ASSERT_FALSE(rw.ok());
  EXPECT_TRUE(Is(rw.error(), NotRegularFile()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FilesTest, OpenNoBlockCreatesAndClearsNonBlocking) {
  auto fd = OpenNoBlock(Path("log"), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(fd.ok()) << fd.error().Message();
  // O_NONBLOCK belongs to the open file, which a child shares when it inherits the descriptor;
  // left set, the child's writes could fail with EAGAIN.
  int fl = ::fcntl(fd->get(), F_GETFL);
  EXPECT_EQ(fl & O_NONBLOCK, 0) << "the descriptor may become a child's stdout";
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(ModeOf(Path("log")), 0600u);
}

// A write never goes through a symbolic link in the file's place; a read
// still may.
TEST_F(FilesTest, OpenNoBlockWritesOnlyWithoutASymbolicLink) {
  const std::string target = Path("target");
  WriteRaw(target, "kept", 0644);
  const std::string link = Path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // O_RDONLY | O_CREAT is in the list because it can create a file even though it does not write.
  // The O_TRUNC case would empty the target if the link were followed, which the check of "kept"
  // after the loop would show.
  for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_APPEND, O_RDWR | O_CREAT,
                    O_WRONLY | O_CREAT | O_TRUNC, O_RDONLY | O_CREAT}) {
    SCOPED_TRACE(flags);
    auto fd = OpenNoBlock(link, flags);
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().Message(), "open " + link + ": is a symbolic link, which is not followed");
    EXPECT_EQ(ErrnoOf(fd.error()), ELOOP);
  }
  EXPECT_EQ(ReadAll(target), "kept");
  EXPECT_TRUE(OpenNoBlock(link, O_RDONLY).ok());
}

TEST_F(FilesTest, CreateExclusiveCreatesOnce) {
  std::string path = Path("record");
  ASSERT_FALSE(CreateExclusive(path, "first", 0640));
  EXPECT_EQ(ReadAll(path), "first");
  EXPECT_EQ(ModeOf(path), 0640u);
  // The second call must change nothing: the first content stays, and the failed attempt leaves no
  // extra entry.
  Error err = CreateExclusive(path, "second");
  EXPECT_EQ(ErrnoOf(err), EEXIST) << err.Message();
  EXPECT_EQ(ReadAll(path), "first");
  EXPECT_EQ(Entries(), std::vector<std::string>{"record"});
}

TEST_F(FilesTest, MakeTempDirIsPrivateAndUnique) {
  auto a = MakeTempDir("pfx-", dir_);
  auto b = MakeTempDir("pfx-", dir_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // rfind with position 0 can match only at the very start, so a result of 0 means the path begins
  // with this prefix.
  EXPECT_EQ(a->rfind(dir_ + "/pfx-", 0), 0u) << *a;
  EXPECT_EQ(ModeOf(*a), 0700u);
  EXPECT_FALSE(VerifyPrivateDir(*a));
}

TEST_F(FilesTest, VerifyPrivateDirRejectsUnsafeDirectories) {
  std::string priv = Path("private");
  ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
  std::string open = Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ::chmod(open.c_str(), 0755);
  std::string link = Path("link");
  ASSERT_EQ(::symlink(priv.c_str(), link.c_str()), 0);
  WriteRaw(Path("file"), "x", 0600);

  // A true Error means the directory was refused, so only priv passes here.
  EXPECT_FALSE(VerifyPrivateDir(priv));
  EXPECT_TRUE(VerifyPrivateDir(open));
  EXPECT_TRUE(VerifyPrivateDir(link)) << "a symbolic link to a private dir is not trusted";
  EXPECT_TRUE(VerifyPrivateDir(Path("file")));
  EXPECT_TRUE(VerifyPrivateDir(Path("missing")));

  // The first call creates the directory and the second finds it and accepts it. An existing path
  // that does not pass the check is an error.
  EXPECT_FALSE(CreateOrVerifyPrivateDir(Path("fresh")));
  EXPECT_EQ(ModeOf(Path("fresh")), 0700u);
  EXPECT_FALSE(CreateOrVerifyPrivateDir(Path("fresh")));
  EXPECT_TRUE(CreateOrVerifyPrivateDir(open));
  EXPECT_TRUE(CreateOrVerifyPrivateDir(link));
  // Missing parents are not created, unlike with EnsurePrivateDir.
  EXPECT_TRUE(CreateOrVerifyPrivateDir(Path("no/parents")));

  // Giving a directory to another user takes root, so this case is left out for other users. The
  // mode is 0700, which leaves the owner as the only reason to refuse it.
  if (::geteuid() == 0) {
    std::string foreign = Path("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_TRUE(VerifyPrivateDir(foreign)) << "owned by another user";
  }
}

TEST(JoinPathTest, SkipsEmptyPartsAndCleans) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  };
  const Case cases[] = {
      {{"/home/u", ".veltra"}, "/home/u/.veltra"},
      {{"/home/u/", "/.veltra/"}, "/home/u/.veltra"},
      {{"a", "", "b"}, "a/b"},
      {{"", "name"}, "name"},  // an empty directory does not make the path absolute
      {{"/a/b", "../c"}, "/a/c"},
      {{"a", ".."}, "."},
      {{"", ""}, ""},
      {{}, ""},
  };
  // Cleaning works on the text alone: "/a/b" with "../c" gives "/a/c" without those directories
  // existing. Parts that cancel out give ".", while no parts or only empty ones give "".
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.parts), c.want) << c.want;
}

}  // namespace
}  // namespace veltra::sys
