/*
 * Turns a wire status into the client's AgentStatus, keeps the optional kernel state inside it,
 * and writes the whole as one flat JSON object. The phase table is the single source for both
 * translating a phase and deciding whether it is known. A status starts without kernel state;
 * applying a wire kernel creates it, and reading it before then gives a shared empty one. Writing
 * goes through that same read, so a status without a kernel is encoded with an empty kernel's
 * values.
 */
#include "daemon/core/run_status.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/run_status.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

namespace {

// The order matters: clientPhase picks entries by fixed index, so an entry moved or inserted here
// needs its case there changed too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPhases = {{
    {"running", PhaseTool},
    {"generating", PhaseModel},
    {"preparing", PhasePreparing},
    {"compacting", PhaseCompacting},
    {"interrupting", PhaseInterrupted},
    {"idle", PhaseIdle},
}};

}  // namespace

// Relies on every table entry having a non-empty client name, since empty is the answer for an
// unknown phase.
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
      // The first letter only picks the candidate; the full comparison still decides. "generation"
      // also has 10 characters and starts with g, but fails against "generating" and gives an
      // empty name.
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

// The reference points either into this status or at the shared empty state, so it must not be
// kept past a change to the status's kernel or its end.
const KernelState& AgentStatus::Kernel() const {
  static const KernelState kNone;
  return kernel ? *kernel : kNone;
}

KernelState& AgentStatus::SetKernel() {
  if (!kernel) kernel.emplace();
  return *kernel;
}

// Each KernelState member is assigned, so nothing of an earlier kernel survives: a kernel without
// a stage resets Step to empty text.
void AgentStatus::ApplyKernel(const protocol::Kernel& kernel) {
  KernelStale = kernel.Stale;
  KernelState& k = SetKernel();
  k.Link = kernel.State;
  k.Step = kernel.Stage.value_or("");
  k.Jobs = kernel.LiveJobCount;
  k.RunningJobs = kernel.RunningJobs;
  k.Build = kernel.Build;
  k.InstanceID = kernel.InstanceID;
}

namespace {

// A status as it is written: every member under its own name, in this
// order, the kernel's spelled out. Made only to be written.
struct writtenStatus {
  std::string BlockingReason;
  HeapOptional<protocol::CompactionProgress> Compaction;
  std::optional<AgentPhase> Phase;
  HeapOptional<std::string> RunID;
  std::optional<int64_t> KernelJobs;
  std::optional<std::string> KernelBuild;
  std::optional<std::string> KernelInstanceID;
  std::string KernelLink;
  std::string KernelStep;
  std::vector<protocol::KernelJob> RunningJobs;
  int64_t InputOrder = 0;
  bool Running = false;
  bool Idle = false;
  bool KernelStale = false;
};
template <typename R = writtenStatus>
constexpr auto JsonFields(const writtenStatus*) {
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

}  // namespace

// Copies the members into a temporary record, leaving the status as it was. The initialisers must
// follow writtenStatus's declaration order, as C++ requires of designated ones.
void JsonEncode(json::Writer& w, const AgentStatus& status) {
  const KernelState& k = status.Kernel();
  json::detail::EncodeAny(w, writtenStatus{
                                 .BlockingReason = status.BlockingReason,
                                 .Compaction = status.Compaction,
                                 .Phase = status.Phase,
                                 .RunID = status.RunID,
                                 .KernelJobs = k.Jobs,
                                 .KernelBuild = k.Build,
                                 .KernelInstanceID = k.InstanceID,
                                 .KernelLink = k.Link,
                                 .KernelStep = k.Step,
                                 .RunningJobs = k.RunningJobs,
                                 .InputOrder = status.InputOrder,
                                 .Running = status.Running,
                                 .Idle = status.Idle,
                                 .KernelStale = status.KernelStale,
                             });
}

AgentStatus statusValue(const protocol::SessionStatus& status) {
  AgentStatus out;
  if (const std::string_view client = clientPhase(status.Phase); !client.empty()) {
    out.Phase.emplace(client);
  }
  // Both flags come from the wire phase, not from Phase: "generating" gives Phase "model", Idle
  // false and Running true.
  out.Idle = status.Phase == "idle";
  out.Running = !out.Idle;
  if (status.BlockingReason) out.BlockingReason = status.BlockingReason->Detail;
  if (status.Compaction) out.Compaction = status.Compaction;
  if (status.RunID) out.RunID = status.RunID;
  // The kernel members stay as an empty kernel leaves them.
  return out;
}

// Unlike the overload without a kernel, this one always allocates the kernel state, even when the
// given kernel is empty.
AgentStatus statusValue(const protocol::SessionStatus& status, const protocol::Kernel& kernel) {
  AgentStatus out = statusValue(status);
  out.ApplyKernel(kernel);
  return out;
}

}  // namespace veltra::daemon
