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

struct AgentStatus {
  // Spelled out, so that a status made for each status event (make_unique,
  // emplace) is not zeroed before its members are initialised.
  AgentStatus() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::string BlockingReason;  // the detail of the wire blocking reason
  // Set only while the context is compacted: kept on the heap, as every
  // Session of a listing holds a status.
  HeapOptional<protocol::CompactionProgress> Compaction;
  std::optional<AgentPhase> Phase;  // always set from a wire status
  std::optional<std::string> RunID;
  std::optional<int64_t> KernelJobs;  // the kernel's live job count
  std::optional<std::string> KernelBuild;
  std::optional<std::string> KernelInstanceID;
  std::string KernelLink;  // the kernel's state
  std::string KernelStep;  // the kernel's stage; empty when none
  std::vector<protocol::KernelJob> RunningJobs;
  int64_t InputOrder = 0;  // set by the session reads
  bool Running = false;    // the wire phase is not "idle"
  bool Idle = false;       // the wire phase is "idle"
  bool KernelStale = false;

  // Overwrites the kernel members from a wire kernel; the rest stays.
  void ApplyKernel(const protocol::Kernel& kernel);
};
// Written under the members' own names (the command line prints sessions
// with their status this way).
template <typename R = AgentStatus>
constexpr auto JsonFields(const AgentStatus*) {
  using namespace json;
  return Fields(
      "daemon.AgentStatus", Field(&R::BlockingReason, "BlockingReason", Required),
      Field(&R::Compaction, "Compaction", MayBeNull), Field(&R::Phase, "Phase", MayBeNull),
      Field(&R::RunID, "RunID", MayBeNull), Field(&R::KernelJobs, "KernelJobs", MayBeNull),
      Field(&R::KernelBuild, "KernelBuild", MayBeNull),
      Field(&R::KernelInstanceID, "KernelInstanceID", MayBeNull),
      Field(&R::KernelLink, "KernelLink", Required), Field(&R::KernelStep, "KernelStep", Required),
      Field(&R::RunningJobs, "RunningJobs", MayBeNull),
      Field(&R::InputOrder, "InputOrder", Required), Field(&R::Running, "Running", Required),
      Field(&R::Idle, "Idle", Required), Field(&R::KernelStale, "KernelStale", Required));
}

}  // namespace veltra::daemon
