// What a connection is made of inside the daemon packages: the state record it
// publishes, the capability levels that attach requires, the map of pending
// compactions and the gate that admits one rediscovery at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Capability names and the levels that attach requires, in this order.
struct requiredCapability {
  std::string_view name;
  int64_t minimum;
};
inline constexpr requiredCapability kRequiredCapabilities[] = {
    {"durable_inputs", 1},
    {"session_replay", 2},
    {"collection_invalidation", 1},
    {"tool_progress", 1},
};
// The protocol version attach requires is ClientProtocolVersion (errors.hpp).

// What a connection points to; never changed once published, only replaced.
struct connectionState {
  ConnectionSnapshot endpoint;
  // Capability name to level; absent on a connection that was never
  // attached.
  std::optional<std::map<std::string, int64_t, std::less<>>> capabilities;
  std::string apiDigest;  // empty when the daemon reported none

  // The level of a capability; 0 when missing or never attached.
  int64_t Level(std::string_view capability) const;
};

// One compaction that a caller of the connection has started and not yet
// seen end (detail/compaction.hpp); the map only holds it.
struct pendingCompaction;

// (session identifier, attachment token) to the pending compaction of that
// session. Owned by the session services' compaction calls, which decide
// what a value holds; the connection only makes it empty.
class compactionMap {
 public:
  using Key = std::pair<std::string, std::string>;
  using Value = std::shared_ptr<pendingCompaction>;

  Value Load(const Key& key) const;
  // Stores value unless the key already has one; returns the value now held.
  Value LoadOrStore(const Key& key, Value value);
  void Delete(const Key& key);
  // Deletes the entry only while it still holds value; true when it did.
  bool CompareAndDelete(const Key& key, const Value& value);

 private:
  mutable std::mutex mu_;
  std::map<Key, Value> entries_;
};

// Admits one rediscovery at a time; waiters give up when their context ends.
class oneSlotGate {
 public:
  // Takes the slot, waiting for it; the context's error when it ends first.
  Error Acquire(const Context& ctx);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool taken_ = false;
};

}  // namespace veltra::daemon
