// Waiting on a descriptor without outliving the connection: a pipe that
// becomes readable when a context ends, polled beside the descriptor.
#pragma once

#include <poll.h>

#include "platform/context.hpp"

namespace veltra::acp::detail {

class wakePipe {
 public:
  explicit wakePipe(const Context& ctx);
  ~wakePipe();
  wakePipe(const wakePipe&) = delete;
  wakePipe& operator=(const wakePipe&) = delete;
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  DoneRegistration reg_;
};

// Waits until fd is ready for events (POLLIN, POLLOUT); false when ctx
// ended first. A failing poll counts as ready, so that the read or write
// reports the failure.
bool waitReady(const Context& ctx, int fd, short events, const wakePipe& wake);

// Whether fd is ready for events now, without waiting.
bool readyNow(int fd, short events);

}  // namespace veltra::acp::detail
