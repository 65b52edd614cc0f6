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
  // By length first: each is compared with at most two wire phases (only
  // "generating" and "compacting" share one), as a status is converted for
  // every session of a listing and every status event.
  auto is = [&](size_t i) { return phase == kPhases[i].first ? kPhases[i].second : ""; };
  switch (phase.size()) {
    case 7:
      return is(0);
    case 10:
      return phase[0] == 'g' ? is(1) : is(3);
    case 9:
      return is(2);
    case 12:
      return is(4);
    case 4:
      return is(5);
    default:
      return {};
  }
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

AgentStatus statusValue(const protocol::SessionStatus& status) {
  AgentStatus out;
  if (const std::string_view client = clientPhase(status.Phase); !client.empty()) {
    out.Phase.emplace(client);
  }
  out.Idle = status.Phase == "idle";
  out.Running = !out.Idle;
  if (status.BlockingReason) out.BlockingReason = status.BlockingReason->Detail;
  if (status.Compaction) out.Compaction = status.Compaction;
  if (status.RunID) out.RunID = status.RunID;
  // The kernel members stay as an empty kernel leaves them.
  return out;
}

AgentStatus statusValue(const protocol::SessionStatus& status, const protocol::Kernel& kernel) {
  AgentStatus out = statusValue(status);
  out.ApplyKernel(kernel);
  return out;
}

}  // namespace veltra::daemon
