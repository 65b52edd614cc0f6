/*
 * Checks that the stream wrappers turn short counts and failed system calls into errors, and that
 * data written comes back unchanged. The wrappers get raw descriptors while the pipe object keeps
 * the owning ends, so the tests close an end through the pipe. An Error that tests false means
 * success.
 */
#include "platform/sys/stream.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::sys {
namespace {

// Takes half the bytes, rounded down, without an error: "abcd" gives 2 of 4, while "" gives 0 of 0
// and is not short.
class HalfWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override { return data.size() / 2; }
};

TEST(StreamTest, WriteStringTurnsAShortCountIntoShortWrite) {
  HalfWriter half;
  Error err = WriteString(half, "abcd");
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ShortWrite()));
  EXPECT_EQ(err.Message(), "short write");
  EXPECT_FALSE(WriteString(half, ""));
}

TEST(StreamTest, FdWriterNamesTheStreamInAWriteToAClosedPipe) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe.ok());
  // With no reader left, the write below fails with EPIPE.
  pipe->read.reset();
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // By default SIGPIPE would end the process before Write could return.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  FdWriter w(pipe->write.get(), "/dev/stdout");
  auto n = w.Write("x");
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(ErrnoOf(n.error()), EPIPE);
  EXPECT_EQ(n.error().Message(), "write /dev/stdout: broken pipe");
}

TEST(StreamTest, FdReaderReadsToTheEndAndStringStreamsRoundTrip) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe.ok());
  FdWriter w(pipe->write.get(), "pipe");
  ASSERT_FALSE(WriteString(w, "hello"));
  // Read reports the end, a count of 0, once no write end is open.
  pipe->write.reset();
  FdReader r(pipe->read.get(), "pipe");
  EXPECT_EQ(r.Fd(), pipe->read.get());
  char buf[16];
  auto n = r.Read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string_view(buf, *n), "hello");
  n = r.Read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);

  StringReader sr("abc");
  EXPECT_EQ(sr.Fd(), -1);
  char two[2];
  EXPECT_EQ(*sr.Read(two), 2u);
  EXPECT_EQ(*sr.Read(two), 1u);
  EXPECT_EQ(*sr.Read(two), 0u);
  StringWriter sw;
  ASSERT_FALSE(WriteString(sw, "a"));
  ASSERT_FALSE(WriteString(sw, "b"));
  EXPECT_EQ(sw.str(), "ab");
}

}  // namespace
}  // namespace veltra::sys
