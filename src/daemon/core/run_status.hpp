// What a session is doing, as one client record: the daemon's wire status
// (phase, run, blocking reason, compaction) folded together with the state of
// the session's kernel. The session record, the status events of the event
// stream, the sessions collection and the chat screen all show this record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/heap_optional.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_session.hpp"

namespace veltra::json {
class Writer;
}  // namespace veltra::json

namespace veltra::daemon {

// The client's name for a session's phase.
using AgentPhase = std::string;
inline constexpr std::string_view PhaseTool = "tool";                // wire "running"
inline constexpr std::string_view PhaseModel = "model";              // wire "generating"
inline constexpr std::string_view PhasePreparing = "preparing";      // wire "preparing"
inline constexpr std::string_view PhaseCompacting = "compacting";    // wire "compacting"
inline constexpr std::string_view PhaseInterrupted = "interrupted";  // wire "interrupting"
inline constexpr std::string_view PhaseIdle = "idle";                // wire "idle"

// Whether a wire status phase is one of the six the daemon may report.
bool KnownWirePhase(std::string_view phase);

// The state of a session's kernel, as a session read or a kernel event gives
// it.
struct KernelState {
  std::optional<int64_t> Jobs;  // the kernel's live job count
  std::optional<std::string> Build;
  std::optional<std::string> InstanceID;
  std::string Link;  // the kernel's state
  std::string Step;  // the kernel's stage; empty when none
  std::vector<protocol::KernelJob> RunningJobs;
};

struct AgentStatus {
  // Spelled out, so that a status made for each status event (make_unique,
  // emplace) is not zeroed before its members are initialised.
  AgentStatus() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::string BlockingReason;  // the detail of the wire blocking reason
  // Set only while the context is compacted: kept on the heap, as every
  // Session of a listing holds a status.
  HeapOptional<protocol::CompactionProgress> Compaction;
  std::optional<AgentPhase> Phase;  // always set from a wire status
  HeapOptional<std::string> RunID;  // on the heap likewise: an idle session has none
  int64_t InputOrder = 0;           // set by the session reads
  bool Running = false;             // the wire phase is not "idle"
  bool Idle = false;                // the wire phase is "idle"
  bool KernelStale = false;

  // The kernel's state: an empty kernel's while none has been applied.
  const KernelState& Kernel() const;
  // The kernel's state to be changed, made empty first when there is none.
  KernelState& SetKernel();
  // Overwrites the kernel's state from a wire kernel; the rest stays.
  void ApplyKernel(const protocol::Kernel& kernel);

  // Kept on the heap: a list row has no kernel, nor do the statuses of the
  // stream's events, and a listing holds thousands of statuses.
  HeapOptional<KernelState> kernel;
};
// Written as one object of every member under its own name, the kernel's
// among them (null or empty while there is none): the command line prints
// sessions with their status this way.
void JsonEncode(json::Writer& w, const AgentStatus& status);

}  // namespace veltra::daemon
