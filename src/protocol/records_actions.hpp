// Session action records: compaction requests and receipts, interrupts, kernel
// restarts and upgrades, reloads, rewinds and daemon shutdown.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_common.hpp"

namespace veltra::protocol {

// The body of PUT /sessions/{session_id}/compactions/{action_id}.
struct CompactionRequest {
  std::optional<std::string> Strategy{};
};
constexpr auto JsonFields(const CompactionRequest*) {
  using namespace json;
  return Fields("protocol.CompactionRequest",
                Field(&CompactionRequest::Strategy, "strategy", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(CompactionRequest)

// What a compaction changed.
struct CompactionObservation {
  std::optional<int64_t> AfterTokens{};
  std::optional<int64_t> BeforeTokens{};
  int64_t EvictedEntries{};
  std::optional<std::string> Strategy{};
  std::string Summary{};
};
constexpr auto JsonFields(const CompactionObservation*) {
  using namespace json;
  return Fields("protocol.CompactionObservation",
                Field(&CompactionObservation::AfterTokens, "after_tokens", MayBeNull),
                Field(&CompactionObservation::BeforeTokens, "before_tokens", MayBeNull),
                Field(&CompactionObservation::EvictedEntries, "evicted_entries", Required),
                Field(&CompactionObservation::Strategy, "strategy", MayBeNull),
                Field(&CompactionObservation::Summary, "summary", Required));
}
VELTRA_JSON_DECLARE(CompactionObservation)

// The outcome of a completed compaction.
struct CompactionResult {
  std::optional<std::string> EffectiveStrategy{};
  std::optional<SafeReason> Failure{};
  std::optional<CompactionObservation> Observation{};
  bool SelectionApplied{};
  std::string State{};
};
constexpr auto JsonFields(const CompactionResult*) {
  using namespace json;
  return Fields("protocol.CompactionResult",
                Field(&CompactionResult::EffectiveStrategy, "effective_strategy", MayBeNull),
                Field(&CompactionResult::Failure, "failure", MayBeNull),
                Field(&CompactionResult::Observation, "observation", MayBeNull),
                Field(&CompactionResult::SelectionApplied, "selection_applied", Required),
                Field(&CompactionResult::State, "state", Required));
}
VELTRA_JSON_DECLARE(CompactionResult)

// The reply to both the PUT and the GET of a compaction.
struct CompactionReceipt {
  std::string ID{};
  std::optional<CompactionResult> Result{};
  std::string SessionID{};
  std::string State{};
};
constexpr auto JsonFields(const CompactionReceipt*) {
  using namespace json;
  return Fields("protocol.CompactionReceipt", Field(&CompactionReceipt::ID, "id", Required),
                Field(&CompactionReceipt::Result, "result", MayBeNull),
                Field(&CompactionReceipt::SessionID, "session_id", Required),
                Field(&CompactionReceipt::State, "state", Required));
}
VELTRA_JSON_DECLARE(CompactionReceipt)

// A compaction in progress as the session status shows it.
struct CompactionProgress {
  std::optional<int64_t> Active{};
  int64_t Completed{};
  std::string Stage{};
  std::string StartedAt{};
  std::string Strategy{};
  std::optional<int64_t> Total{};
};
constexpr auto JsonFields(const CompactionProgress*) {
  using namespace json;
  return Fields("protocol.CompactionProgress",
                Field(&CompactionProgress::Active, "active", MayBeAbsent | OmitEmpty),
                Field(&CompactionProgress::Completed, "completed", Required),
                Field(&CompactionProgress::Stage, "stage", Required),
                Field(&CompactionProgress::StartedAt, "started_at", Required),
                Field(&CompactionProgress::Strategy, "strategy", Required),
                Field(&CompactionProgress::Total, "total", MayBeNull));
}
VELTRA_JSON_DECLARE(CompactionProgress)

// The body of POST /sessions/{session_id}/interrupt.
struct InterruptRequest {
  std::optional<std::string> RunID{};
  int64_t ThroughInputOrder{};
};
constexpr auto JsonFields(const InterruptRequest*) {
  using namespace json;
  return Fields("protocol.InterruptRequest", Field(&InterruptRequest::RunID, "run_id", MayBeNull),
                Field(&InterruptRequest::ThroughInputOrder, "through_input_order", Required));
}
VELTRA_JSON_DECLARE(InterruptRequest)

// The reply to an interrupt.
struct Interruption {
  std::vector<std::string> CancelledInputIDs{};
  std::optional<std::string> RunID{};
  std::string State{};
  std::vector<SafeReason> Warnings{};
};
constexpr auto JsonFields(const Interruption*) {
  using namespace json;
  return Fields("protocol.Interruption",
                Field(&Interruption::CancelledInputIDs, "cancelled_input_ids", Required),
                Field(&Interruption::RunID, "run_id", MayBeNull),
                Field(&Interruption::State, "state", Required),
                Field(&Interruption::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(Interruption)

// The reply of POST /sessions/{session_id}/kernel/restart.
struct KernelRestartResult {
  std::vector<std::string> EndedCells{};
  std::optional<std::string> OldKernelID{};
  std::vector<std::string> StoppedJobs{};
};
constexpr auto JsonFields(const KernelRestartResult*) {
  using namespace json;
  return Fields("protocol.KernelRestartResult",
                Field(&KernelRestartResult::EndedCells, "ended_cells", Required),
                Field(&KernelRestartResult::OldKernelID, "old_kernel_id", MayBeNull),
                Field(&KernelRestartResult::StoppedJobs, "stopped_jobs", Required));
}
VELTRA_JSON_DECLARE(KernelRestartResult)

struct KernelUpgradeResultStoppedJobsItem {
  std::string ID{};
  SafeReason Reason{};
};
constexpr auto JsonFields(const KernelUpgradeResultStoppedJobsItem*) {
  using namespace json;
  return Fields("protocol.KernelUpgradeResultStoppedJobsItem",
                Field(&KernelUpgradeResultStoppedJobsItem::ID, "id", Required),
                Field(&KernelUpgradeResultStoppedJobsItem::Reason, "reason", Required));
}

// The reply of POST /sessions/{session_id}/kernel/upgrade.
struct KernelUpgradeResult {
  std::optional<SafeReason> Failure{};
  std::optional<std::string> NewBuild{};
  std::optional<std::string> NewKernelID{};
  std::optional<std::string> OldBuild{};
  std::optional<std::string> OldKernelID{};
  std::string State{};
  std::vector<KernelUpgradeResultStoppedJobsItem> StoppedJobs{};
  std::vector<SafeReason> Warnings{};
};
constexpr auto JsonFields(const KernelUpgradeResult*) {
  using namespace json;
  return Fields("protocol.KernelUpgradeResult",
                Field(&KernelUpgradeResult::Failure, "failure", MayBeNull),
                Field(&KernelUpgradeResult::NewBuild, "new_build", MayBeNull),
                Field(&KernelUpgradeResult::NewKernelID, "new_kernel_id", MayBeNull),
                Field(&KernelUpgradeResult::OldBuild, "old_build", MayBeNull),
                Field(&KernelUpgradeResult::OldKernelID, "old_kernel_id", MayBeNull),
                Field(&KernelUpgradeResult::State, "state", Required),
                Field(&KernelUpgradeResult::StoppedJobs, "stopped_jobs", Required),
                Field(&KernelUpgradeResult::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(KernelUpgradeResult)

// The body of POST /sessions/{session_id}/reload.
struct ReloadRequest {
  std::optional<std::string> Target{};
};
constexpr auto JsonFields(const ReloadRequest*) {
  using namespace json;
  return Fields("protocol.ReloadRequest",
                Field(&ReloadRequest::Target, "target", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ReloadRequest)

// The cache policy's part of a reload.
struct CachePolicyReloadOutcome {
  std::optional<SafeReason> Failure{};
  std::string State{};
};
constexpr auto JsonFields(const CachePolicyReloadOutcome*) {
  using namespace json;
  return Fields("protocol.CachePolicyReloadOutcome",
                Field(&CachePolicyReloadOutcome::Failure, "failure", MayBeNull),
                Field(&CachePolicyReloadOutcome::State, "state", Required));
}
VELTRA_JSON_DECLARE(CachePolicyReloadOutcome)

// One provider's part of a reload.
struct ModelReloadOutcome {
  std::optional<SafeReason> Failure{};
  std::optional<std::string> ObservedAt{};
  std::string Provider{};
  std::string State{};
};
constexpr auto JsonFields(const ModelReloadOutcome*) {
  using namespace json;
  return Fields("protocol.ModelReloadOutcome",
                Field(&ModelReloadOutcome::Failure, "failure", MayBeNull),
                Field(&ModelReloadOutcome::ObservedAt, "observed_at", MayBeNull),
                Field(&ModelReloadOutcome::Provider, "provider", Required),
                Field(&ModelReloadOutcome::State, "state", Required));
}
VELTRA_JSON_DECLARE(ModelReloadOutcome)

// The session's part of a reload.
struct SessionReloadOutcome {
  std::optional<SafeReason> Failure{};
  std::optional<std::string> LoadedRevision{};
  bool RestartRequired{};
  std::string State{};
  std::vector<SafeReason> Warnings{};
};
constexpr auto JsonFields(const SessionReloadOutcome*) {
  using namespace json;
  return Fields("protocol.SessionReloadOutcome",
                Field(&SessionReloadOutcome::Failure, "failure", MayBeNull),
                Field(&SessionReloadOutcome::LoadedRevision, "loaded_revision", MayBeNull),
                Field(&SessionReloadOutcome::RestartRequired, "restart_required", Required),
                Field(&SessionReloadOutcome::State, "state", Required),
                Field(&SessionReloadOutcome::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(SessionReloadOutcome)

// The reply to a reload of the session.
struct ReloadResult {
  std::optional<CachePolicyReloadOutcome> CachePolicy{};
  std::vector<ModelReloadOutcome> Models{};
  std::optional<SessionReloadOutcome> Session{};
};
constexpr auto JsonFields(const ReloadResult*) {
  using namespace json;
  return Fields("protocol.ReloadResult",
                Field(&ReloadResult::CachePolicy, "cache_policy", MayBeNull),
                Field(&ReloadResult::Models, "models", Required),
                Field(&ReloadResult::Session, "session", MayBeNull));
}
VELTRA_JSON_DECLARE(ReloadResult)

struct RewindRequestSummary {
  std::optional<std::string> Instructions{};
};
constexpr auto JsonFields(const RewindRequestSummary*) {
  using namespace json;
  return Fields("protocol.RewindRequestSummary", Field(&RewindRequestSummary::Instructions,
                                                       "instructions", AbsentOrNull | OmitEmpty));
}

// The body of POST /sessions/{session_id}/rewind.
struct RewindRequest {
  std::string CheckpointID{};
  std::optional<RewindRequestSummary> Summary{};
};
constexpr auto JsonFields(const RewindRequest*) {
  using namespace json;
  return Fields("protocol.RewindRequest",
                Field(&RewindRequest::CheckpointID, "checkpoint_id", Required),
                Field(&RewindRequest::Summary, "summary", AbsentOrNull | OmitEmpty));
}
VELTRA_JSON_DECLARE(RewindRequest)

// The reply to a rewind.
struct RewindResult {
  std::string ArchiveSessionID{};
  std::optional<std::string> Input{};
  std::optional<std::string> Summary{};
};
constexpr auto JsonFields(const RewindResult*) {
  using namespace json;
  return Fields("protocol.RewindResult",
                Field(&RewindResult::ArchiveSessionID, "archive_session_id", Required),
                Field(&RewindResult::Input, "input", MayBeNull),
                Field(&RewindResult::Summary, "summary", MayBeNull));
}
VELTRA_JSON_DECLARE(RewindResult)

// The body of POST /server/shutdown.
struct ShutdownRequest {
  std::string InstanceID{};
  std::optional<bool> StopKernels{};
  std::optional<int64_t> TimeoutMs{};
};
constexpr auto JsonFields(const ShutdownRequest*) {
  using namespace json;
  return Fields("protocol.ShutdownRequest",
                Field(&ShutdownRequest::InstanceID, "instance_id", Required),
                Field(&ShutdownRequest::StopKernels, "stop_kernels", MayBeAbsent | OmitEmpty),
                Field(&ShutdownRequest::TimeoutMs, "timeout_ms", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ShutdownRequest)

// The reply to a shutdown request.
struct Shutdown {
  std::string InstanceID{};
  std::string State{};
};
constexpr auto JsonFields(const Shutdown*) {
  using namespace json;
  return Fields("protocol.Shutdown", Field(&Shutdown::InstanceID, "instance_id", Required),
                Field(&Shutdown::State, "state", Required));
}
VELTRA_JSON_DECLARE(Shutdown)

}  // namespace veltra::protocol
