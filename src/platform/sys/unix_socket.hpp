// Unix-domain stream sockets: connecting, checking the peer's user, and
// passing descriptors (SCM_RIGHTS) along with bytes.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::sys {

// Connects a close-on-exec stream socket to path. The attempt does not wait:
// a listener whose queue is full fails at once (EAGAIN).
Result<UniqueFd> ConnectUnix(const std::string& path);

// The peer's credentials as the kernel recorded them at connect time.
Result<ucred> PeerCredentials(int sock);
// Fails unless the peer runs as our effective user. Check this before an
// environment or a descriptor goes to the peer.
Error CheckPeerSameUser(int sock);

// Limits each later send and receive on sock to timeout (SO_SNDTIMEO and
// SO_RCVTIMEO; a blocked call then fails with EAGAIN). Zero clears the limit.
Error SetIOTimeout(int sock, std::chrono::microseconds timeout);

// One sendmsg carrying data and, as ancillary data, a copy of fd. Returns the
// number of bytes of data sent, which may be fewer than data.size(); the
// descriptor went with them. Never raises SIGPIPE.
Result<size_t> SendWithFd(int sock, std::string_view data, int fd);

struct ReceivedMessage {
  std::string data;           // empty when the peer closed the connection
  std::vector<UniqueFd> fds;  // descriptors that came with it (close-on-exec)
};
// One recvmsg of at most max_bytes, accepting up to 8 descriptors. Fails when
// descriptors were cut off (MSG_CTRUNC).
Result<ReceivedMessage> ReceiveWithFds(int sock, size_t max_bytes);

}  // namespace veltra::sys
