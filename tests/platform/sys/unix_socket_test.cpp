/*
 * Checks descriptor passing, peer identity, connecting and receive timeouts on local stream
 * sockets. One test uses a ready-made socket pair, the other binds a listener in the fixture's
 * directory and connects to it. Both ends live in this process, so the peer has the same user.
 */
#include "platform/sys/unix_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"
#include "support/temp_dir.hpp"

namespace veltra::sys {
namespace {

class UnixSocketTest : public testsupport::TempDirTest {};

TEST_F(UnixSocketTest, PassesDescriptorWithBytes) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd a(sv[0]), b(sv[1]);
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe.ok());

  auto sent = SendWithFd(a.get(), "frame", pipe->write.get());
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_EQ(*sent, 5u);
  pipe->write.reset();  // only the passed copy is left

  auto got = ReceiveWithFds(b.get(), 128);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->data, "frame");
  ASSERT_EQ(got->fds.size(), 1u);
  // The close-on-exec flag belongs to a descriptor, not to the open file, so the received copy
  // needs its own.
  EXPECT_TRUE(::fcntl(got->fds[0].get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_FALSE(WriteAll(got->fds[0].get(), "via passed fd", 13));
  got->fds.clear();
  char buf[32];
  ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
  // A failed read gives -1, which must not be turned into a huge size.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "via passed fd");

  EXPECT_FALSE(CheckPeerSameUser(a.get()));
  auto cred = PeerCredentials(b.get());
  ASSERT_TRUE(cred.ok());
  EXPECT_EQ(cred->pid, ::getpid());

  a.reset();
  // A closed peer is a success with empty data, not an error.
  auto eof = ReceiveWithFds(b.get(), 16);
  ASSERT_TRUE(eof.ok());
  EXPECT_TRUE(eof->data.empty());
}

TEST_F(UnixSocketTest, ConnectAndTimeout) {
  std::string path = Path("standby.sock");
  EXPECT_TRUE(IsNotExist(ConnectUnix(path).error()));

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed, so the path stays NUL-terminated while it is shorter than sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  // The kernel completes the connection from the listen backlog, so one thread can connect before
  // it accepts.
  auto conn = ConnectUnix(path);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  // On a non-blocking socket the receive below would fail at once instead of waiting.
  EXPECT_EQ(::fcntl(conn->get(), F_GETFL) & O_NONBLOCK, 0);
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server.valid());
  EXPECT_FALSE(CheckPeerSameUser(server.get()));

  // Nothing arrives: the receive gives up after the limit.
  ASSERT_FALSE(SetIOTimeout(conn->get(), std::chrono::milliseconds(50)));
  auto start = std::chrono::steady_clock::now();
  auto got = ReceiveWithFds(conn->get(), 16);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(ErrnoOf(got.error()), EAGAIN);
  // The bound is 40 ms for a 50 ms limit, which leaves room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  EXPECT_TRUE(ConnectUnix(std::string(200, 'x')).error());
}

}  // namespace
}  // namespace veltra::sys
