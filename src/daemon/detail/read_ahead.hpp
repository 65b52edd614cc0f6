// Reads run one at a time on a thread of their own, so that a paged read can
// have the next page's request under way while it decodes the current one.
// One thread serves every read of its owner: starting a thread per read
// costs more than a page of a busy process takes. A read that is dropped or
// left untaken is cancelled and waited for, so nothing of it outlives its
// owner.
#pragma once

#include <memory>
#include <string>

#include "daemon/connection.hpp"
#include "daemon/detail/operation.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

class readAhead {
 public:
  // Reads go to conn under ctx; the thread starts with the first read.
  readAhead(const Context& ctx, Connection* conn);
  ~readAhead();
  readAhead(const readAhead&) = delete;
  readAhead& operator=(const readAhead&) = delete;

  // Starts readReply for op, which the read keeps; precondition: no read
  // under way (none started, or the last one taken or dropped).
  void Start(operation op);
  // Whether a read is under way.
  bool Started() const;
  // Waits for the read under way and hands over its reply.
  Result<std::string> Take();
  // The operation of the read under way.
  const operation& Operation() const;
  // Cancels the read under way, if any, and waits for it to end.
  void Drop();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace veltra::daemon
