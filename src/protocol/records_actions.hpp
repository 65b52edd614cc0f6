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

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

// The body of PUT /sessions/{session_id}/compactions/{action_id}.
struct CompactionRequest {
  // When unset, the key is left out, so a request that names no strategy is encoded as {}. An
  // explicit null does not fit its flags.
  std::optional<std::string> Strategy{};
};
// A call cannot deduce R from the parameter, so R is the default, CompactionRequest. Writing
// &R::Strategy instead of &CompactionRequest::Strategy is what delays the row until the table is
// used.
template <typename R = CompactionRequest>
constexpr auto JsonFields(const CompactionRequest*) {
  using namespace json;
  return Fields("protocol.CompactionRequest",
                Field(&R::Strategy, "strategy", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(CompactionRequest)

// What a compaction changed.
struct CompactionObservation {
  // Either count can be null on its own, so the saving is known only when both are set: 12000
  // before and 4500 after give 7500. The counts are signed, so a context that grew gives a
  // negative difference and not a huge one.
  std::optional<int64_t> AfterTokens{};
  std::optional<int64_t> BeforeTokens{};
  int64_t EvictedEntries{};
  std::optional<std::string> Strategy{};
  std::string Summary{};
};
template <typename R = CompactionObservation>
constexpr auto JsonFields(const CompactionObservation*) {
  using namespace json;
  return Fields("protocol.CompactionObservation", Field(&R::AfterTokens, "after_tokens", MayBeNull),
                Field(&R::BeforeTokens, "before_tokens", MayBeNull),
                Field(&R::EvictedEntries, "evicted_entries", Required),
                Field(&R::Strategy, "strategy", MayBeNull),
                Field(&R::Summary, "summary", Required));
}
VELTRA_JSON_DECLARE(CompactionObservation)

// The outcome of a completed compaction.
struct CompactionResult {
  std::optional<std::string> EffectiveStrategy{};
  std::optional<SafeReason> Failure{};
  // Observation and Failure are both nullable and not tied to each other or to State by the table,
  // so test each before reading it.
  std::optional<CompactionObservation> Observation{};
  bool SelectionApplied{};
  // Failed() matches the exact text "failed". An empty or unfamiliar state gives false, so a false
  // answer alone does not prove success.
  std::string State{};

  // Whether the compaction did not succeed.
  bool Failed() const { return State == "failed"; }
};
template <typename R = CompactionResult>
constexpr auto JsonFields(const CompactionResult*) {
  using namespace json;
  return Fields(
      "protocol.CompactionResult", Field(&R::EffectiveStrategy, "effective_strategy", MayBeNull),
      Field(&R::Failure, "failure", MayBeNull), Field(&R::Observation, "observation", MayBeNull),
      Field(&R::SelectionApplied, "selection_applied", Required),
      Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(CompactionResult)

// The reply to both the PUT and the GET of a compaction.
struct CompactionReceipt {
  std::string ID{};
  // The receipt and its result have separate states. With State "completed" here and "failed" in
  // Result, Terminal() and Result->Failed() are both true: the work is over, but it did not
  // succeed. Result can be null, so test it before calling Failed().
  std::optional<CompactionResult> Result{};
  std::string SessionID{};
  // Terminal() compares the exact text, case included. The empty default counts as open too, so a
  // loop that waits on a receipt which was never filled in needs its own limit.
  std::string State{};

  // Whether the daemon has finished with the compaction ("completed" or
  // "interrupted"); any other state, "running" above all, is still open.
  bool Terminal() const { return State == "completed" || State == "interrupted"; }
};
template <typename R = CompactionReceipt>
constexpr auto JsonFields(const CompactionReceipt*) {
  using namespace json;
  return Fields("protocol.CompactionReceipt", Field(&R::ID, "id", Required),
                Field(&R::Result, "result", MayBeNull),
                Field(&R::SessionID, "session_id", Required), Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(CompactionReceipt)

// A compaction in progress as the session status shows it.
struct CompactionProgress {
  std::optional<int64_t> Active{};
  int64_t Completed{};
  std::string Stage{};
  std::string StartedAt{};
  std::string Strategy{};
  // A percentage needs this to be set and above 0. With Completed 3 and Total 12, multiply first:
  // 3 * 100 / 12 is 25, whereas 3 / 12 * 100 is 0 in integer arithmetic.
  std::optional<int64_t> Total{};
};
template <typename R = CompactionProgress>
constexpr auto JsonFields(const CompactionProgress*) {
  using namespace json;
  // Active and Total are both optionals but differ on the wire: an unset Active drops its key,
  // while an unset Total is written as "total":null. Swapping the flags would change the message
  // without any compile error.
  return Fields("protocol.CompactionProgress", Field(&R::Active, "active", MayBeAbsent | OmitEmpty),
                Field(&R::Completed, "completed", Required), Field(&R::Stage, "stage", Required),
                Field(&R::StartedAt, "started_at", Required),
                Field(&R::Strategy, "strategy", Required), Field(&R::Total, "total", MayBeNull));
}
VELTRA_JSON_DECLARE(CompactionProgress)

// The body of POST /sessions/{session_id}/interrupt.
struct InterruptRequest {
  // May be null but not absent, so a request that names no run still has to carry "run_id":null.
  std::optional<std::string> RunID{};
  // Not optional, so a caller that forgets to set it sends 0, which the receiver cannot tell from
  // a deliberate 0.
  int64_t ThroughInputOrder{};
};
template <typename R = InterruptRequest>
constexpr auto JsonFields(const InterruptRequest*) {
  using namespace json;
  return Fields("protocol.InterruptRequest", Field(&R::RunID, "run_id", MayBeNull),
                Field(&R::ThroughInputOrder, "through_input_order", Required));
}
VELTRA_JSON_DECLARE(InterruptRequest)

// The reply to an interrupt.
struct Interruption {
  // Required, so an interrupt that cancelled nothing is reported with [] and not by leaving out
  // the key.
  std::vector<std::string> CancelledInputIDs{};
  std::optional<std::string> RunID{};
  std::string State{};
  std::vector<SafeReason> Warnings{};
};
template <typename R = Interruption>
constexpr auto JsonFields(const Interruption*) {
  using namespace json;
  return Fields("protocol.Interruption",
                Field(&R::CancelledInputIDs, "cancelled_input_ids", Required),
                Field(&R::RunID, "run_id", MayBeNull), Field(&R::State, "state", Required),
                Field(&R::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(Interruption)

// The reply of POST /sessions/{session_id}/kernel/restart.
struct KernelRestartResult {
  std::vector<std::string> EndedCells{};
  // Null when the reply names no earlier kernel; test it before using the identifier.
  std::optional<std::string> OldKernelID{};
  std::vector<std::string> StoppedJobs{};
};
template <typename R = KernelRestartResult>
constexpr auto JsonFields(const KernelRestartResult*) {
  using namespace json;
  return Fields("protocol.KernelRestartResult", Field(&R::EndedCells, "ended_cells", Required),
                Field(&R::OldKernelID, "old_kernel_id", MayBeNull),
                Field(&R::StoppedJobs, "stopped_jobs", Required));
}
VELTRA_JSON_DECLARE(KernelRestartResult)

struct KernelUpgradeResultStoppedJobsItem {
  std::string ID{};
  // Upgrades give a reason for each stopped job, while KernelRestartResult lists bare identifiers
  // under the same key: ["j1"] there, [{"id":"j1","reason":...}] here. Code that handles both
  // replies cannot share one decoder for stopped_jobs.
  SafeReason Reason{};
};
template <typename R = KernelUpgradeResultStoppedJobsItem>
constexpr auto JsonFields(const KernelUpgradeResultStoppedJobsItem*) {
  using namespace json;
  return Fields("protocol.KernelUpgradeResultStoppedJobsItem", Field(&R::ID, "id", Required),
                Field(&R::Reason, "reason", Required));
}

// The reply of POST /sessions/{session_id}/kernel/upgrade.
struct KernelUpgradeResult {
  std::optional<SafeReason> Failure{};
  // The new and old identifiers are four independent nullable members, so one being set does not
  // imply another. Two unset optionals compare equal, so OldBuild == NewBuild can also mean that
  // neither build is known.
  std::optional<std::string> NewBuild{};
  std::optional<std::string> NewKernelID{};
  std::optional<std::string> OldBuild{};
  std::optional<std::string> OldKernelID{};
  std::string State{};
  std::vector<KernelUpgradeResultStoppedJobsItem> StoppedJobs{};
  std::vector<SafeReason> Warnings{};
};
template <typename R = KernelUpgradeResult>
constexpr auto JsonFields(const KernelUpgradeResult*) {
  using namespace json;
  return Fields(
      "protocol.KernelUpgradeResult", Field(&R::Failure, "failure", MayBeNull),
      Field(&R::NewBuild, "new_build", MayBeNull),
      Field(&R::NewKernelID, "new_kernel_id", MayBeNull),
      Field(&R::OldBuild, "old_build", MayBeNull),
      Field(&R::OldKernelID, "old_kernel_id", MayBeNull), Field(&R::State, "state", Required),
      Field(&R::StoppedJobs, "stopped_jobs", Required), Field(&R::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(KernelUpgradeResult)

// The body of POST /sessions/{session_id}/reload.
struct ReloadRequest {
  // An unset target is left out of the body, which is then {}. The accepted names are not listed
  // or checked here.
  std::optional<std::string> Target{};
};
template <typename R = ReloadRequest>
constexpr auto JsonFields(const ReloadRequest*) {
  using namespace json;
  return Fields("protocol.ReloadRequest", Field(&R::Target, "target", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ReloadRequest)

// The cache policy's part of a reload.
struct CachePolicyReloadOutcome {
  std::optional<SafeReason> Failure{};
  std::string State{};
};
template <typename R = CachePolicyReloadOutcome>
constexpr auto JsonFields(const CachePolicyReloadOutcome*) {
  using namespace json;
  return Fields("protocol.CachePolicyReloadOutcome", Field(&R::Failure, "failure", MayBeNull),
                Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(CachePolicyReloadOutcome)

// One provider's part of a reload.
struct ModelReloadOutcome {
  std::optional<SafeReason> Failure{};
  // Held as text and nullable separately from Failure, so a provider's outcome can carry either,
  // both or neither.
  std::optional<std::string> ObservedAt{};
  std::string Provider{};
  std::string State{};
};
template <typename R = ModelReloadOutcome>
constexpr auto JsonFields(const ModelReloadOutcome*) {
  using namespace json;
  return Fields("protocol.ModelReloadOutcome", Field(&R::Failure, "failure", MayBeNull),
                Field(&R::ObservedAt, "observed_at", MayBeNull),
                Field(&R::Provider, "provider", Required), Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(ModelReloadOutcome)

// The session's part of a reload.
struct SessionReloadOutcome {
  std::optional<SafeReason> Failure{};
  std::optional<std::string> LoadedRevision{};
  // Separate from State and Failure, so code that looks only at those two would miss that a
  // restart is still needed.
  bool RestartRequired{};
  std::string State{};
  std::vector<SafeReason> Warnings{};
};
template <typename R = SessionReloadOutcome>
constexpr auto JsonFields(const SessionReloadOutcome*) {
  using namespace json;
  return Fields("protocol.SessionReloadOutcome", Field(&R::Failure, "failure", MayBeNull),
                Field(&R::LoadedRevision, "loaded_revision", MayBeNull),
                Field(&R::RestartRequired, "restart_required", Required),
                Field(&R::State, "state", Required), Field(&R::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(SessionReloadOutcome)

// The reply to a reload of the session.
struct ReloadResult {
  // The result has no overall state. To find errors, look at this outcome, each item of Models,
  // and Session. An unset CachePolicy or Session means the reply holds no outcome for that part,
  // which differs from an outcome whose Failure is set.
  std::optional<CachePolicyReloadOutcome> CachePolicy{};
  std::vector<ModelReloadOutcome> Models{};
  std::optional<SessionReloadOutcome> Session{};
};
template <typename R = ReloadResult>
constexpr auto JsonFields(const ReloadResult*) {
  using namespace json;
  return Fields("protocol.ReloadResult", Field(&R::CachePolicy, "cache_policy", MayBeNull),
                Field(&R::Models, "models", Required), Field(&R::Session, "session", MayBeNull));
}
VELTRA_JSON_DECLARE(ReloadResult)

struct RewindRequestSummary {
  std::optional<std::string> Instructions{};
};
template <typename R = RewindRequestSummary>
constexpr auto JsonFields(const RewindRequestSummary*) {
  using namespace json;
  return Fields("protocol.RewindRequestSummary",
                Field(&R::Instructions, "instructions", AbsentOrNull | OmitEmpty));
}

// The body of POST /sessions/{session_id}/rewind.
struct RewindRequest {
  std::string CheckpointID{};
  // The record can hold three cases: no summary object, a summary object without instructions, and
  // one with them. Test Summary first and then Summary->Instructions, as the second test alone
  // would read through an unset optional. A null and a missing key both decode to unset.
  std::optional<RewindRequestSummary> Summary{};
};
template <typename R = RewindRequest>
constexpr auto JsonFields(const RewindRequest*) {
  using namespace json;
  return Fields("protocol.RewindRequest", Field(&R::CheckpointID, "checkpoint_id", Required),
                Field(&R::Summary, "summary", AbsentOrNull | OmitEmpty));
}
VELTRA_JSON_DECLARE(RewindRequest)

// The reply to a rewind.
struct RewindResult {
  std::string ArchiveSessionID{};
  // Input and Summary are each sent as null when unset, so an empty string remains distinct from
  // no text.
  std::optional<std::string> Input{};
  std::optional<std::string> Summary{};
};
template <typename R = RewindResult>
constexpr auto JsonFields(const RewindResult*) {
  using namespace json;
  return Fields("protocol.RewindResult",
                Field(&R::ArchiveSessionID, "archive_session_id", Required),
                Field(&R::Input, "input", MayBeNull), Field(&R::Summary, "summary", MayBeNull));
}
VELTRA_JSON_DECLARE(RewindResult)

// The body of POST /server/shutdown.
struct ShutdownRequest {
  // Required, so a request built without it still sends "instance_id":"" instead of leaving the
  // key out.
  std::string InstanceID{};
  // Unset expresses no choice, which differs from false. An if on the optional tests only that a
  // choice was made, so read *StopKernels for the choice itself.
  std::optional<bool> StopKernels{};
  // An unset timeout leaves the key out, so the receiver sees that none was given; do not turn it
  // into 0 on the way.
  std::optional<int64_t> TimeoutMs{};
};
template <typename R = ShutdownRequest>
constexpr auto JsonFields(const ShutdownRequest*) {
  using namespace json;
  return Fields("protocol.ShutdownRequest", Field(&R::InstanceID, "instance_id", Required),
                Field(&R::StopKernels, "stop_kernels", MayBeAbsent | OmitEmpty),
                Field(&R::TimeoutMs, "timeout_ms", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ShutdownRequest)

// The reply to a shutdown request.
struct Shutdown {
  std::string InstanceID{};
  // Plain text without a helper such as Terminal(), so callers compare the string themselves; an
  // empty value is what a default-constructed record holds.
  std::string State{};
};
template <typename R = Shutdown>
constexpr auto JsonFields(const Shutdown*) {
  using namespace json;
  return Fields("protocol.Shutdown", Field(&R::InstanceID, "instance_id", Required),
                Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(Shutdown)

}  // namespace veltra::protocol
