#include "daemon/core/run_status.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/run_status.hpp"

namespace veltra::daemon {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPhases = {{
    {"running", PhaseTool},
    {"generating", PhaseModel},
    {"preparing", PhasePreparing},
    {"compacting", PhaseCompacting},
    {"interrupting", PhaseInterrupted},
    {"idle", PhaseIdle},
}};

}  // namespace

bool KnownWirePhase(std::string_view phase) { return !clientPhase(phase).empty(); }

std::string_view clientPhase(std::string_view phase) {
  for (const auto& [wire, client] : kPhases) {
    if (wire == phase) return client;
  }
  return {};
}

void AgentStatus::ApplyKernel(const protocol::Kernel& kernel) {
  KernelStale = kernel.Stale;
  KernelLink = kernel.State;
  KernelStep = kernel.Stage.value_or("");
  KernelJobs = kernel.LiveJobCount;
  RunningJobs = kernel.RunningJobs;
  KernelBuild = kernel.Build;
  KernelInstanceID = kernel.InstanceID;
}

AgentStatus statusValue(const protocol::SessionStatus& status, const protocol::Kernel& kernel) {
  AgentStatus out;
  for (const auto& [wire, client] : kPhases) {
    if (wire == status.Phase) out.Phase = AgentPhase(client);
  }
  out.Idle = status.Phase == "idle";
  out.Running = !out.Idle;
  if (status.BlockingReason) out.BlockingReason = status.BlockingReason->Detail;
  out.Compaction = status.Compaction;
  out.RunID = status.RunID;
  out.ApplyKernel(kernel);
  return out;
}

}  // namespace veltra::daemon
