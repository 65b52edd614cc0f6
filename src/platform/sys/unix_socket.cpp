/*
 * Connects Unix-domain stream sockets, asks the kernel who the peer is, and carries descriptors
 * next to bytes. ConnectUnix hands back a blocking socket, which is what lets the limits from
 * SetIOTimeout take effect. The other functions borrow the socket as a plain int and leave it
 * open.
 */
#include "platform/sys/unix_socket.hpp"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

namespace {
// Sizes the control buffer in ReceiveWithFds; a message with more descriptors than fit there sets
// MSG_CTRUNC.
constexpr size_t kMaxFds = 8;
}

Result<UniqueFd> ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte of the zeroed sun_path as the terminating NUL.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return ErrnoError(ENAMETOOLONG, "dial unix", path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    int e = errno;
    return ErrnoError(e, "socket");
  }
  UniqueFd sock(s);
  while (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return ErrnoError(e, "dial unix", path);
  }
  int fl = ::fcntl(s, F_GETFL);
  // Non-blocking mode was wanted for connect alone; the other status flags are written back
  // unchanged.
  if (fl < 0 || ::fcntl(s, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    return ErrnoError(e, "fcntl", path);
  }
  return sock;
}

Result<ucred> PeerCredentials(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    int e = errno;
    return ErrnoError(e, "getsockopt SO_PEERCRED");
  }
  return cred;
}

Error CheckPeerSameUser(int sock) {
  VELTRA_ASSIGN_OR_RETURN(ucred cred, PeerCredentials(sock));
  if (cred.uid != ::geteuid()) {
    return Errorf("unix socket peer runs as uid {}, not as uid {}", cred.uid, ::geteuid());
  }
  return {};
}

Error SetIOTimeout(int sock, std::chrono::microseconds timeout) {
  if (timeout.count() < 0) timeout = {};
  timeval tv{};
  // 2,500,000 microseconds become 2 seconds and 500,000 microseconds, as tv_usec must stay below a
  // million.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  if (::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    int e = errno;
    return ErrnoError(e, "setsockopt");
  }
  return {};
}

Result<size_t> SendWithFd(int sock, std::string_view data, int fd) {
  // On a stream socket, ancillary data travels only with at least one byte of real data.
  if (data.empty()) return New("send descriptor: a message needs at least one byte");
  iovec iov{const_cast<char*>(data.data()), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserved in the buffer.
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
  ssize_t n;
  while ((n = ::sendmsg(sock, &msg, MSG_NOSIGNAL)) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return ErrnoError(e, "sendmsg");
  }
  return static_cast<size_t>(n);
}

Result<ReceivedMessage> ReceiveWithFds(int sock, size_t max_bytes) {
  ReceivedMessage out;
  out.data.resize(max_bytes);
  iovec iov{out.data.data(), out.data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC)) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    return ErrnoError(e, "recvmsg");
  }
  // n is 0 when the peer has closed, which leaves data empty.
  out.data.resize(static_cast<size_t>(n));
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the header: two descriptors give 8 bytes beyond CMSG_LEN(0), and 8 / 4
    // is 2.
    size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t k = 0; k < count; ++k) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cm) + k * sizeof(int), sizeof fd);
      out.fds.emplace_back(fd);
    }
  }
  // Tested after the loop, so descriptors that did arrive are already held in out.fds when the
  // call fails.
  if (msg.msg_flags & MSG_CTRUNC) return New("recvmsg: descriptors were cut off");
  return out;
}

}  // namespace veltra::sys
