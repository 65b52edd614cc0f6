// The cancellable reader over a pipe and a pseudo-terminal: bytes arrive,
// the end of input is reported, and a read blocked on a silent terminal
// returns "read canceled" when another thread cancels it.
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cellvane/cancel_reader.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::cellvane {
namespace {

TEST(CancelReader, ReadsUntilTheEndOfInput) {
  auto pipe = sys::MakePipe();
  ASSERT_TRUE(pipe.ok());
  auto r = NewCancelReader(pipe->read.get());
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(sys::WriteAll(pipe->write.get(), "abc", 3).ok());
  char buf[16];
  auto n = (*r)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "abc");
  pipe->write.reset();
  auto end = (*r)->Read(buf, sizeof buf);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), EndOfInput()));
}

TEST(CancelReader, CancelWakesABlockedReadAndEveryLaterOne) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  sys::UniqueFd m(master), s(slave);
  auto r = NewCancelReader(slave);
  ASSERT_TRUE(r.ok());
  Result<size_t> got = size_t{0};
  std::thread reader([&] {
    char buf[16];
    got = (*r)->Read(buf, sizeof buf);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE((*r)->Cancel());
  reader.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "read canceled");
  EXPECT_TRUE(Is(got.error(), ReadCanceled()));
  // Input that arrives afterwards is not read any more.
  ASSERT_TRUE(sys::WriteAll(master, "x", 1).ok());
  char buf[4];
  EXPECT_TRUE(Is((*r)->Read(buf, sizeof buf).error(), ReadCanceled()));
}

}  // namespace
}  // namespace veltra::cellvane
