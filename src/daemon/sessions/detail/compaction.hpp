// What a connection's registry of pending compactions holds, and the checks
// of a compaction receipt.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "daemon/core/operation_handle.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "daemon/sessions/compaction.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The registry key: the session and the attachment token (may be empty).
using compactionClient = compactionMap::Key;

// One registered compaction. The lock is only ever tried: a second observer
// is refused at once instead of queueing behind the first.
struct pendingCompaction {
  std::mutex mu;
  // Set by the first observer before anything is sent; never changed after.
  std::shared_ptr<const OperationHandle> handle;
  std::string strategy;
};

// The receipt of handle's compaction decoded strictly and checked.
Result<CompactionReceipt> decodeCompaction(std::string_view body, const OperationHandle& handle);

// Whether a failed submit or read of a registered compaction settles that it
// will never be found again under its identifier, so that the registry must
// forget it: an expired identity (410 or "identity_expired") at any depth,
// and, unless the outcome stayed unknown, any failure of a submit and a
// daemon refusal (4xx) of a read. A lost connection, a 5xx, a bad reply or
// the end of the caller's time leave the compaction where it was.
bool compactionSettled(const Error& err, bool submitted);

}  // namespace veltra::daemon
