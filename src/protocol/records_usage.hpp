// Cache-policy and provider-request views, usage, storage, host, workspace
// folder and session transfer records.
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

struct CachePolicyEntryMatch {
  // Each of the three lists is marked MayBeNull, unlike most lists in these records. A vector has
  // no null state of its own, so once the data is in this struct a null list and an empty one can
  // no longer be told apart.
  std::vector<std::string> Extension{};
  std::vector<std::string> Host{};
  std::vector<std::string> Model{};
};
// The unnamed pointer only picks the overload for this record and is never read, so a null pointer
// of the right type is enough to name the table. R cannot be deduced from that argument and takes
// its default. Because the rows name members through R, the compiler looks them up only on
// instantiation: a row that names a removed or renamed member is not reported before then.
template <typename R = CachePolicyEntryMatch>
constexpr auto JsonFields(const CachePolicyEntryMatch*) {
  using namespace json;
  // The first argument names the record, and each Field after it ties one member to its JSON key
  // and its flags. The using directive stays inside the function, so the short names Field and
  // Required do not leak into files that include this header. A member without a row here has no
  // key in the table.
  return Fields("protocol.CachePolicyEntryMatch", Field(&R::Extension, "extension", MayBeNull),
                Field(&R::Host, "host", MayBeNull), Field(&R::Model, "model", MayBeNull));
}

struct CachePolicyEntrySurvival {
  // An empty Max is a different state from a maximum of 0, so test has_value() before using the
  // number. Typical has no such state and starts at 0.
  std::optional<int64_t> Max{};
  int64_t Typical{};
};
template <typename R = CachePolicyEntrySurvival>
constexpr auto JsonFields(const CachePolicyEntrySurvival*) {
  using namespace json;
  return Fields("protocol.CachePolicyEntrySurvival", Field(&R::Max, "max", MayBeNull),
                Field(&R::Typical, "typical", Required));
}

// The same unit holds for the whole number here: a tier of one hour is 3600, not 60. Write is
// optional, so a factor of 0.0 stays distinct from no factor at all.
struct CachePolicyEntryTiersItem {
  int64_t Seconds{};
  std::optional<double> Write{};
};
template <typename R = CachePolicyEntryTiersItem>
constexpr auto JsonFields(const CachePolicyEntryTiersItem*) {
  using namespace json;
  return Fields("protocol.CachePolicyEntryTiersItem", Field(&R::Seconds, "seconds", Required),
                Field(&R::Write, "write", MayBeNull));
}

// One cache policy entry.
struct CachePolicyEntry {
  // Checked is text, not a flag, despite how the name reads. It starts empty, and its row marks it
  // Required, so code that builds an entry has to fill it itself.
  std::string Checked{};
  std::string Clock{};
  std::string Evidence{};
  std::string ID{};
  std::string Layer{};
  // Match is held by value and its key is Required, although each list inside it may be null. An
  // entry with no match terms therefore still carries the object, with three empty lists.
  CachePolicyEntryMatch Match{};
  std::string Note{};
  std::string Policy{};
  // Read can be a real 0.0. Comparing it with zero, or taking value_or(0), would merge that case
  // with the one where nothing is known.
  std::optional<double> Read{};
  std::string Source{};
  // There are two levels of absence here: no Survival at all, or a Survival that has a Typical
  // number but no Max. Check the outer optional before reading the inner one.
  std::optional<CachePolicyEntrySurvival> Survival{};
  std::vector<CachePolicyEntryTiersItem> Tiers{};
};
template <typename R = CachePolicyEntry>
constexpr auto JsonFields(const CachePolicyEntry*) {
  using namespace json;
  // The rows stand in the same order as the members, alphabetical by key, as in the other tables
  // here. Keeping that order makes it easy to check that each member has exactly one row.
  return Fields("protocol.CachePolicyEntry", Field(&R::Checked, "checked", Required),
                Field(&R::Clock, "clock", Required), Field(&R::Evidence, "evidence", Required),
                Field(&R::ID, "id", Required), Field(&R::Layer, "layer", Required),
                Field(&R::Match, "match", Required), Field(&R::Note, "note", Required),
                Field(&R::Policy, "policy", Required), Field(&R::Read, "read", MayBeNull),
                Field(&R::Source, "source", Required), Field(&R::Survival, "survival", MayBeNull),
                Field(&R::Tiers, "tiers", MayBeNull));
}
// The matching VELTRA_JSON_DEFINE is in records_usage.cpp and must name the same record. The
// match, survival and tier records above have no line of their own, because they appear as members
// of this entry and are reached through its table.
VELTRA_JSON_DECLARE(CachePolicyEntry)

// One layer of cache policy files.
struct CachePolicyLayer {
  // Error and Loaded are separate members and nothing here ties them together. Code that sets one
  // has to set the other to fit.
  std::optional<SafeReason> Error{};
  bool Loaded{};
  std::string Name{};
  std::string Path{};
};
template <typename R = CachePolicyLayer>
constexpr auto JsonFields(const CachePolicyLayer*) {
  using namespace json;
  return Fields("protocol.CachePolicyLayer", Field(&R::Error, "error", MayBeNull),
                Field(&R::Loaded, "loaded", Required), Field(&R::Name, "name", Required),
                Field(&R::Path, "path", Required));
}
VELTRA_JSON_DECLARE(CachePolicyLayer)

// The reply of GET /models with the view "cache-policy".
struct CachePolicyPage {
  std::vector<CachePolicyEntry> Entries{};
  std::vector<CachePolicyLayer> Layers{};
  // This is a full copy of an entry, not an index or pointer into Entries. It can hold an entry
  // that is not in Entries, and a change to one copy does not reach the other.
  std::optional<CachePolicyEntry> Matched{};
  // Next is optional, so having no value is a different state from an empty string. The other
  // paged records below use the same form, and a new page record should follow it to let callers
  // handle them alike.
  std::optional<std::string> Next{};
};
template <typename R = CachePolicyPage>
constexpr auto JsonFields(const CachePolicyPage*) {
  using namespace json;
  return Fields("protocol.CachePolicyPage", Field(&R::Entries, "entries", Required),
                Field(&R::Layers, "layers", Required), Field(&R::Matched, "matched", MayBeNull),
                Field(&R::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(CachePolicyPage)

// A token count as observed by the provider and as estimated by the daemon, with the source of the
// observed value.
struct TokenObservation {
  // The two counts are independent and neither replaces the other. For example, Estimated may be
  // 1200 while Observed is 1150, and both are kept. An observed 0 is a real count, while an empty
  // Observed means that there is no such count.
  std::optional<int64_t> Estimated{};
  std::optional<int64_t> Observed{};
  std::optional<std::string> Source{};
};
template <typename R = TokenObservation>
constexpr auto JsonFields(const TokenObservation*) {
  using namespace json;
  // Since no row is Required, an observation with all three members empty is a valid value.
  // Records that hold a TokenObservation by value use this to say that a count is unknown.
  return Fields("protocol.TokenObservation", Field(&R::Estimated, "estimated", MayBeNull),
                Field(&R::Observed, "observed", MayBeNull), Field(&R::Source, "source", MayBeNull));
}
VELTRA_JSON_DECLARE(TokenObservation)

struct ProviderRequestRecordCacheMarksItem {
  // Index 0 is a usable position, so an absent index needs the optional and must not be replaced
  // by 0.
  std::optional<int64_t> Index{};
  std::string Through{};
  int64_t TTLSeconds{};
};
template <typename R = ProviderRequestRecordCacheMarksItem>
constexpr auto JsonFields(const ProviderRequestRecordCacheMarksItem*) {
  using namespace json;
  return Fields("protocol.ProviderRequestRecordCacheMarksItem",
                Field(&R::Index, "index", MayBeNull), Field(&R::Through, "through", Required),
                Field(&R::TTLSeconds, "ttl_seconds", Required));
}

// This record is optional in its parent. That keeps a request with no stream data apart from a
// stream whose counters are all 0.
struct ProviderRequestRecordStream {
  int64_t Events{};
  // The time stays empty until there is one to give, whereas the counters around it start at 0. An
  // empty value must not enter an average as 0 ms.
  std::optional<int64_t> FirstEventMs{};
  int64_t OutputBytes{};
  int64_t ThinkingBytes{};
};
template <typename R = ProviderRequestRecordStream>
constexpr auto JsonFields(const ProviderRequestRecordStream*) {
  using namespace json;
  return Fields("protocol.ProviderRequestRecordStream", Field(&R::Events, "events", Required),
                Field(&R::FirstEventMs, "first_event_ms", MayBeNull),
                Field(&R::OutputBytes, "output_bytes", Required),
                Field(&R::ThinkingBytes, "thinking_bytes", Required));
}

// The record of one request to a model provider.
struct ProviderRequestRecord {
  std::optional<std::string> AccountID{};
  // The token members are held by value and their keys are Required, so the object is there even
  // when nothing is known about the count. The doubt is expressed inside it, by empty Estimated
  // and Observed members, and readers need no outer null check.
  TokenObservation CacheCreationTokens{};
  std::vector<ProviderRequestRecordCacheMarksItem> CacheMarks{};
  TokenObservation CacheWrite1HTokens{};
  TokenObservation CacheWrite5MTokens{};
  TokenObservation CachedTokens{};
  TokenObservation CompletionTokens{};
  std::optional<std::string> Effort{};
  // EndedAt, Failure, FirstByteMs and HTTPStatus are each optional on their own. A record can
  // therefore describe a request that has no end, no first byte or no HTTP reply, and a reader
  // must not infer one of them from another.
  std::optional<std::string> EndedAt{};
  std::optional<SafeReason> Failure{};
  std::optional<int64_t> FirstByteMs{};
  std::string HeadHash{};
  std::optional<int64_t> HTTPStatus{};
  std::optional<std::string> InputChain{};
  int64_t InputCount{};
  std::string Kind{};
  std::string Model{};
  std::optional<std::string> ModelVersion{};
  std::string Outcome{};
  std::optional<std::string> ProjectionHash{};
  TokenObservation PromptTokens{};
  std::string Provider{};
  std::string ProviderProfile{};
  TokenObservation ReasoningTokens{};
  // Empty and 0 differ here: 0 is a stated count of replaced inputs, while empty states nothing.
  // InputCount beside it has no empty state.
  std::optional<int64_t> ReplacedInputCount{};
  std::optional<std::string> ResponseID{};
  std::optional<std::string> RunID{};
  int64_t Sequence{};
  std::string StartedAt{};
  std::optional<std::string> Strategy{};
  std::optional<ProviderRequestRecordStream> Stream{};
  TokenObservation TotalTokens{};
  std::optional<std::string> TraceID{};
  // The key is Required rather than MayBeNull, so a request without positions is stated by an
  // empty list.
  std::vector<int64_t> TranscriptPositions{};
};
template <typename R = ProviderRequestRecord>
constexpr auto JsonFields(const ProviderRequestRecord*) {
  using namespace json;
  // The keys are spelled out and not derived from the member names: CacheWrite1HTokens becomes
  // cache_write_1h_tokens, and HTTPStatus becomes http_status. Renaming a member leaves the JSON
  // unchanged, while editing a string here changes what clients see. The four cache counts have
  // similar names, so check that each member still sits beside its own key.
  return Fields(
      "protocol.ProviderRequestRecord", Field(&R::AccountID, "account_id", MayBeNull),
      Field(&R::CacheCreationTokens, "cache_creation_tokens", Required),
      Field(&R::CacheMarks, "cache_marks", Required),
      Field(&R::CacheWrite1HTokens, "cache_write_1h_tokens", Required),
      Field(&R::CacheWrite5MTokens, "cache_write_5m_tokens", Required),
      Field(&R::CachedTokens, "cached_tokens", Required),
      Field(&R::CompletionTokens, "completion_tokens", Required),
      Field(&R::Effort, "effort", MayBeNull), Field(&R::EndedAt, "ended_at", MayBeNull),
      Field(&R::Failure, "failure", MayBeNull), Field(&R::FirstByteMs, "first_byte_ms", MayBeNull),
      Field(&R::HeadHash, "head_hash", Required), Field(&R::HTTPStatus, "http_status", MayBeNull),
      Field(&R::InputChain, "input_chain", MayBeNull),
      Field(&R::InputCount, "input_count", Required), Field(&R::Kind, "kind", Required),
      Field(&R::Model, "model", Required), Field(&R::ModelVersion, "model_version", MayBeNull),
      Field(&R::Outcome, "outcome", Required),
      Field(&R::ProjectionHash, "projection_hash", MayBeNull),
      Field(&R::PromptTokens, "prompt_tokens", Required), Field(&R::Provider, "provider", Required),
      Field(&R::ProviderProfile, "provider_profile", Required),
      Field(&R::ReasoningTokens, "reasoning_tokens", Required),
      Field(&R::ReplacedInputCount, "replaced_input_count", MayBeNull),
      Field(&R::ResponseID, "response_id", MayBeNull), Field(&R::RunID, "run_id", MayBeNull),
      Field(&R::Sequence, "sequence", Required), Field(&R::StartedAt, "started_at", Required),
      Field(&R::Strategy, "strategy", MayBeNull), Field(&R::Stream, "stream", MayBeNull),
      Field(&R::TotalTokens, "total_tokens", Required), Field(&R::TraceID, "trace_id", MayBeNull),
      Field(&R::TranscriptPositions, "transcript_positions", Required));
}
VELTRA_JSON_DECLARE(ProviderRequestRecord)

// A page of GET /sessions/{session_id}/requests.
struct RequestRecordPage {
  // Each item is the complete request record with its token observations and optional stream, not
  // a shortened row.
  std::vector<ProviderRequestRecord> Items{};
  std::optional<std::string> Next{};
};
template <typename R = RequestRecordPage>
constexpr auto JsonFields(const RequestRecordPage*) {
  using namespace json;
  return Fields("protocol.RequestRecordPage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(RequestRecordPage)

// The usage of one day.
struct UsageDay {
  // The counters are plain integers that start at 0, so a sum can be built up by adding to a fresh
  // record. Unlike TokenObservation they cannot say that a count is unknown or only estimated.
  int64_t CacheCreationTokens{};
  int64_t CachedInputTokens{};
  int64_t Calls{};
  int64_t Errors{};
  int64_t InputTokens{};
  int64_t OutputTokens{};
  int64_t ReasoningTokens{};
  std::string Start{};
};
template <typename R = UsageDay>
constexpr auto JsonFields(const UsageDay*) {
  using namespace json;
  return Fields("protocol.UsageDay",
                Field(&R::CacheCreationTokens, "cache_creation_tokens", Required),
                Field(&R::CachedInputTokens, "cached_input_tokens", Required),
                Field(&R::Calls, "calls", Required), Field(&R::Errors, "errors", Required),
                Field(&R::InputTokens, "input_tokens", Required),
                Field(&R::OutputTokens, "output_tokens", Required),
                Field(&R::ReasoningTokens, "reasoning_tokens", Required),
                Field(&R::Start, "start", Required));
}
VELTRA_JSON_DECLARE(UsageDay)

// The usage of one provider, profile, model and account.
struct UsageLine {
  // An absent account is a state of its own and differs from an empty name. Code that groups usage
  // must keep both apart, or lines of the same provider, profile and model would be merged.
  std::optional<std::string> Account{};
  int64_t CacheCreationTokens{};
  int64_t CachedInputTokens{};
  int64_t Calls{};
  int64_t Errors{};
  int64_t InputTokens{};
  std::string Model{};
  int64_t OutputTokens{};
  std::string Profile{};
  std::string Provider{};
  int64_t ReasoningTokens{};
};
template <typename R = UsageLine>
constexpr auto JsonFields(const UsageLine*) {
  using namespace json;
  // The seven counter keys are the same as in UsageDay. A client can read both with the same code
  // only as long as a rename is made in both tables.
  return Fields("protocol.UsageLine", Field(&R::Account, "account", MayBeNull),
                Field(&R::CacheCreationTokens, "cache_creation_tokens", Required),
                Field(&R::CachedInputTokens, "cached_input_tokens", Required),
                Field(&R::Calls, "calls", Required), Field(&R::Errors, "errors", Required),
                Field(&R::InputTokens, "input_tokens", Required),
                Field(&R::Model, "model", Required),
                Field(&R::OutputTokens, "output_tokens", Required),
                Field(&R::Profile, "profile", Required), Field(&R::Provider, "provider", Required),
                Field(&R::ReasoningTokens, "reasoning_tokens", Required));
}
VELTRA_JSON_DECLARE(UsageLine)

// One provider and optional account that a usage summary covers.
struct UsageScope {
  // Account has the same form as in UsageLine, so a line can be compared with a scope by provider
  // and account directly, with absent equal only to absent.
  std::optional<std::string> Account{};
  std::string Provider{};
};
template <typename R = UsageScope>
constexpr auto JsonFields(const UsageScope*) {
  using namespace json;
  return Fields("protocol.UsageScope", Field(&R::Account, "account", MayBeNull),
                Field(&R::Provider, "provider", Required));
}
VELTRA_JSON_DECLARE(UsageScope)

// The reply of GET /usage.
struct UsageSummary {
  // Days has no truncation flag, while Lines and Scopes have one each. Days and Lines are separate
  // lists with their own counters, and nothing in this record makes their sums agree. That matters
  // most when LinesTruncated is true.
  std::vector<UsageDay> Days{};
  std::string GeneratedAt{};
  std::vector<UsageLine> Lines{};
  bool LinesTruncated{};
  std::vector<UsageScope> Scopes{};
  bool ScopesTruncated{};
  // The offset is in minutes so that zones off the full hour fit: 5 hours 30 minutes is 330. The
  // type is signed, which leaves room for offsets in both directions.
  int64_t UtcOffsetMinutes{};
};
template <typename R = UsageSummary>
constexpr auto JsonFields(const UsageSummary*) {
  using namespace json;
  return Fields(
      "protocol.UsageSummary", Field(&R::Days, "days", Required),
      Field(&R::GeneratedAt, "generated_at", Required), Field(&R::Lines, "lines", Required),
      Field(&R::LinesTruncated, "lines_truncated", Required), Field(&R::Scopes, "scopes", Required),
      Field(&R::ScopesTruncated, "scopes_truncated", Required),
      Field(&R::UtcOffsetMinutes, "utc_offset_minutes", Required));
}
VELTRA_JSON_DECLARE(UsageSummary)

struct StorageReportDatabase {
  // The page counts are in pages, while the sizes are in bytes. With a page size of 4096, 10 pages
  // are 40960 bytes. UsedBytes is a member of its own and is not computed from the others here, so
  // whoever fills the record must take all of them from the same measurement.
  int64_t FreePageCount{};
  int64_t MainFileBytes{};
  int64_t PageCount{};
  int64_t PageSizeBytes{};
  int64_t UsedBytes{};
  int64_t WalBytes{};
};
template <typename R = StorageReportDatabase>
constexpr auto JsonFields(const StorageReportDatabase*) {
  using namespace json;
  return Fields(
      "protocol.StorageReportDatabase", Field(&R::FreePageCount, "free_page_count", Required),
      Field(&R::MainFileBytes, "main_file_bytes", Required),
      Field(&R::PageCount, "page_count", Required),
      Field(&R::PageSizeBytes, "page_size_bytes", Required),
      Field(&R::UsedBytes, "used_bytes", Required), Field(&R::WalBytes, "wal_bytes", Required));
}

// Count tells how many and Bytes how much. Both start at 0, so an empty store needs no special
// case, but an average size must check Count before it divides.
struct StorageReportImages {
  int64_t Bytes{};
  int64_t Count{};
};
template <typename R = StorageReportImages>
constexpr auto JsonFields(const StorageReportImages*) {
  using namespace json;
  return Fields("protocol.StorageReportImages", Field(&R::Bytes, "bytes", Required),
                Field(&R::Count, "count", Required));
}

// One stored file.
struct StorageFile {
  int64_t Bytes{};
  std::string Category{};
  bool CleanupCandidate{};
  // The reason is not tied to CleanupCandidate by the type. A reader should decide by the flag and
  // use the reason as text to show, if there is one.
  std::optional<std::string> CleanupReason{};
  std::optional<std::string> ModifiedAt{};
  std::string Path{};
};
template <typename R = StorageFile>
constexpr auto JsonFields(const StorageFile*) {
  using namespace json;
  return Fields("protocol.StorageFile", Field(&R::Bytes, "bytes", Required),
                Field(&R::Category, "category", Required),
                Field(&R::CleanupCandidate, "cleanup_candidate", Required),
                Field(&R::CleanupReason, "cleanup_reason", MayBeNull),
                Field(&R::ModifiedAt, "modified_at", MayBeNull), Field(&R::Path, "path", Required));
}
VELTRA_JSON_DECLARE(StorageFile)

struct StorageFilePageTotals {
  // These are stated numbers, not sums worked out from a list of files. The recent backups have
  // both a size and a count; the other groups have a size only.
  int64_t BackupBytes{};
  int64_t KernelBytes{};
  int64_t OtherBytes{};
  int64_t RecentBackupBytes{};
  int64_t RecentBackupCount{};
  int64_t ShellOutputBytes{};
};
template <typename R = StorageFilePageTotals>
constexpr auto JsonFields(const StorageFilePageTotals*) {
  using namespace json;
  return Fields("protocol.StorageFilePageTotals", Field(&R::BackupBytes, "backup_bytes", Required),
                Field(&R::KernelBytes, "kernel_bytes", Required),
                Field(&R::OtherBytes, "other_bytes", Required),
                Field(&R::RecentBackupBytes, "recent_backup_bytes", Required),
                Field(&R::RecentBackupCount, "recent_backup_count", Required),
                Field(&R::ShellOutputBytes, "shell_output_bytes", Required));
}

// A page of stored files.
struct StorageFilePage {
  std::vector<StorageFile> Items{};
  std::optional<std::string> Next{};
  // Totals travels with the page but is separate from Items. Adding up Bytes over Items gives only
  // what this page lists, which need not equal the totals.
  StorageFilePageTotals Totals{};
};
template <typename R = StorageFilePage>
constexpr auto JsonFields(const StorageFilePage*) {
  using namespace json;
  return Fields("protocol.StorageFilePage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull), Field(&R::Totals, "totals", Required));
}
VELTRA_JSON_DECLARE(StorageFilePage)

// One session's stored content.
struct StorageSession {
  std::optional<std::string> ActivityAt{};
  std::optional<std::string> CreatedAt{};
  // The size is an estimate, so it should not be expected to add up to the file sizes in
  // StorageReportDatabase.
  int64_t EstimatedContentBytes{};
  std::string ID{};
  std::string Title{};
  std::string Workspace{};
};
template <typename R = StorageSession>
constexpr auto JsonFields(const StorageSession*) {
  using namespace json;
  return Fields("protocol.StorageSession", Field(&R::ActivityAt, "activity_at", MayBeNull),
                Field(&R::CreatedAt, "created_at", MayBeNull),
                Field(&R::EstimatedContentBytes, "estimated_content_bytes", Required),
                Field(&R::ID, "id", Required), Field(&R::Title, "title", Required),
                Field(&R::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(StorageSession)

// A page of sessions by stored content.
struct StorageSessionPage {
  std::vector<StorageSession> Items{};
  std::optional<std::string> Next{};
  // TotalCount is carried separately from the length of Items. With 50 items on a page and a
  // TotalCount of 120, a client that shows Items.size() as the number of sessions would be wrong.
  int64_t TotalCount{};
  int64_t TotalEstimatedContentBytes{};
};
template <typename R = StorageSessionPage>
constexpr auto JsonFields(const StorageSessionPage*) {
  using namespace json;
  return Fields("protocol.StorageSessionPage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull), Field(&R::TotalCount, "total_count", Required),
                Field(&R::TotalEstimatedContentBytes, "total_estimated_content_bytes", Required));
}
VELTRA_JSON_DECLARE(StorageSessionPage)

// The reply of GET /storage.
struct StorageReport {
  StorageReportDatabase Database{};
  // Files and Sessions are whole page records, each with its own Next. The two lists therefore
  // continue independently, and the Next of one must not be used for the other.
  StorageFilePage Files{};
  StorageReportImages Images{};
  std::string MeasuredAt{};
  StorageSessionPage Sessions{};
};
template <typename R = StorageReport>
constexpr auto JsonFields(const StorageReport*) {
  using namespace json;
  return Fields("protocol.StorageReport", Field(&R::Database, "database", Required),
                Field(&R::Files, "files", Required), Field(&R::Images, "images", Required),
                Field(&R::MeasuredAt, "measured_at", Required),
                Field(&R::Sessions, "sessions", Required));
}
VELTRA_JSON_DECLARE(StorageReport)

struct HostAuthentication {
  // ControlPath is the one part that may be missing. Instructions and SSHTarget are Required, so
  // they have text or an empty string but no null.
  std::optional<std::string> ControlPath{};
  std::string Instructions{};
  std::string SSHTarget{};
};
template <typename R = HostAuthentication>
constexpr auto JsonFields(const HostAuthentication*) {
  using namespace json;
  return Fields("protocol.HostAuthentication", Field(&R::ControlPath, "control_path", MayBeNull),
                Field(&R::Instructions, "instructions", Required),
                Field(&R::SSHTarget, "ssh_target", Required));
}

// One remote host.
struct Host {
  std::optional<std::string> Architecture{};
  // The authentication details are optional as a block. When the block is empty there is no target
  // or instruction text to read, so test it before going into its members.
  std::optional<HostAuthentication> Authentication{};
  std::optional<SafeReason> Detail{};
  std::optional<std::string> Home{};
  std::optional<std::string> ObservedAt{};
  std::optional<std::string> Os{};
  std::string State{};
  std::optional<std::string> Step{};
  std::string Target{};
};
template <typename R = Host>
constexpr auto JsonFields(const Host*) {
  using namespace json;
  // Step is the only row in this table whose flags speak of an absent key. The other optional
  // members are MayBeNull, so a client must be ready for a missing step but finds the rest
  // described as null.
  return Fields("protocol.Host", Field(&R::Architecture, "architecture", MayBeNull),
                Field(&R::Authentication, "authentication", MayBeNull),
                Field(&R::Detail, "detail", MayBeNull), Field(&R::Home, "home", MayBeNull),
                Field(&R::ObservedAt, "observed_at", MayBeNull), Field(&R::Os, "os", MayBeNull),
                Field(&R::State, "state", Required),
                Field(&R::Step, "step", AbsentOrNull | OmitEmpty),
                Field(&R::Target, "target", Required));
}
VELTRA_JSON_DECLARE(Host)

// A page of GET /hosts.
struct HostPage {
  std::vector<Host> Items{};
  std::optional<std::string> Next{};
};
template <typename R = HostPage>
constexpr auto JsonFields(const HostPage*) {
  using namespace json;
  return Fields("protocol.HostPage", Field(&R::Items, "items", Required),
                Field(&R::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(HostPage)

struct WorkspaceDirectoryItemsItem {
  bool Hidden{};
  // Three states are possible: true, false and not stated. The test if (item.Ignored) asks whether
  // there is a value, not whether it is true, so a stated false would pass it.
  std::optional<bool> Ignored{};
  std::optional<std::string> Kind{};
  std::string Location{};
  std::optional<std::string> ModifiedAt{};
  std::string Name{};
  std::optional<int64_t> Size{};
  std::optional<std::string> Vcs{};
};
template <typename R = WorkspaceDirectoryItemsItem>
constexpr auto JsonFields(const WorkspaceDirectoryItemsItem*) {
  using namespace json;
  // Three kinds of optional key meet here. Ignored and size are AbsentOrNull, kind is MayBeAbsent
  // without null, and modified_at and vcs are MayBeNull. Changing one flag to match its neighbour
  // changes the format that clients have to accept.
  return Fields(
      "protocol.WorkspaceDirectoryItemsItem", Field(&R::Hidden, "hidden", Required),
      Field(&R::Ignored, "ignored", AbsentOrNull | OmitEmpty),
      Field(&R::Kind, "kind", MayBeAbsent | OmitEmpty), Field(&R::Location, "location", Required),
      Field(&R::ModifiedAt, "modified_at", MayBeNull), Field(&R::Name, "name", Required),
      Field(&R::Size, "size", AbsentOrNull | OmitEmpty), Field(&R::Vcs, "vcs", MayBeNull));
}

// Bytes and Share are both stored, and nothing here recomputes one from the other. Code that drops
// or merges languages has to bring Share up to date itself.
struct WorkspacePreviewLanguagesItem {
  int64_t Bytes{};
  std::optional<std::string> Color{};
  std::string Name{};
  double Share{};
};
template <typename R = WorkspacePreviewLanguagesItem>
constexpr auto JsonFields(const WorkspacePreviewLanguagesItem*) {
  using namespace json;
  return Fields("protocol.WorkspacePreviewLanguagesItem", Field(&R::Bytes, "bytes", Required),
                Field(&R::Color, "color", MayBeNull), Field(&R::Name, "name", Required),
                Field(&R::Share, "share", Required));
}

// One child entry of a preview.
struct TreeChild {
  // Changed is a plain count, so 0 stands for no changes and there is no way to say that it is
  // unknown. GitFacts and JJFacts use an optional for their own Changed.
  int64_t Changed{};
  std::string Kind{};
  std::optional<std::string> Language{};
  std::string Location{};
  std::string Name{};
};
template <typename R = TreeChild>
constexpr auto JsonFields(const TreeChild*) {
  using namespace json;
  return Fields("protocol.TreeChild", Field(&R::Changed, "changed", Required),
                Field(&R::Kind, "kind", Required), Field(&R::Language, "language", MayBeNull),
                Field(&R::Location, "location", Required), Field(&R::Name, "name", Required));
}
VELTRA_JSON_DECLARE(TreeChild)

// One top-level entry of a preview.
struct TreeEntry {
  int64_t Changed{};
  // Children holds TreeChild values, which have no children of their own. The preview is thus at
  // most two levels deep, and code that walks it needs no recursion.
  std::vector<TreeChild> Children{};
  std::string Kind{};
  std::optional<std::string> Language{};
  std::string Location{};
  // More is a number and has no link to a page. Unlike the Next strings elsewhere it cannot be
  // passed back to continue a listing.
  int64_t More{};
  std::string Name{};
};
template <typename R = TreeEntry>
constexpr auto JsonFields(const TreeEntry*) {
  using namespace json;
  return Fields("protocol.TreeEntry", Field(&R::Changed, "changed", Required),
                Field(&R::Children, "children", Required), Field(&R::Kind, "kind", Required),
                Field(&R::Language, "language", MayBeNull),
                Field(&R::Location, "location", Required), Field(&R::More, "more", Required),
                Field(&R::Name, "name", Required));
}
VELTRA_JSON_DECLARE(TreeEntry)

// A preview of a folder.
struct WorkspacePreview {
  std::vector<WorkspacePreviewLanguagesItem> Languages{};
  int64_t More{};
  // This is the one member held as raw JSON instead of a typed record. The type does not say which
  // record is inside, so code that fills or reads it has to choose the shape, and a change to that
  // shape is not caught by the compiler here.
  json::RawValue Repository{};
  // The diagnostic is separate from Repository, so the languages and the tree can still be
  // delivered when there is something to report about the repository.
  std::optional<SafeReason> RepositoryDiagnostic{};
  std::vector<TreeEntry> Tree{};
};
template <typename R = WorkspacePreview>
constexpr auto JsonFields(const WorkspacePreview*) {
  using namespace json;
  return Fields("protocol.WorkspacePreview", Field(&R::Languages, "languages", Required),
                Field(&R::More, "more", Required), Field(&R::Repository, "repository", MayBeNull),
                Field(&R::RepositoryDiagnostic, "repository_diagnostic", MayBeNull),
                Field(&R::Tree, "tree", Required));
}
VELTRA_JSON_DECLARE(WorkspacePreview)

// One page of a folder listing.
struct WorkspaceDirectory {
  std::string Directory{};
  std::optional<std::string> Home{};
  // The type is written protocol::Host because the member is also called Host. Within the class
  // that name would otherwise mean two things, the type before this line and the member after it,
  // which the language does not allow.
  std::optional<protocol::Host> Host{};
  std::vector<WorkspaceDirectoryItemsItem> Items{};
  std::optional<std::string> Next{};
  std::optional<std::string> Parent{};
  // The preview row is MayBeAbsent, while the other optional members of this record are MayBeNull.
  // Clients have to look for the key itself and not for a null value.
  std::optional<WorkspacePreview> Preview{};
};
template <typename R = WorkspaceDirectory>
constexpr auto JsonFields(const WorkspaceDirectory*) {
  using namespace json;
  return Fields("protocol.WorkspaceDirectory", Field(&R::Directory, "directory", Required),
                Field(&R::Home, "home", MayBeNull), Field(&R::Host, "host", MayBeNull),
                Field(&R::Items, "items", Required), Field(&R::Next, "next", MayBeNull),
                Field(&R::Parent, "parent", MayBeNull),
                Field(&R::Preview, "preview", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(WorkspaceDirectory)

// Facts of a git repository.
struct GitFacts {
  // The counts and Dirty are optional one by one, so a partial result can be given. An empty Dirty
  // means not known, and treating it as false would show an unexamined repository as unchanged.
  std::optional<int64_t> Added{};
  std::optional<std::string> Branch{};
  std::optional<int64_t> Changed{};
  std::optional<bool> Dirty{};
  std::string Kind{};
  std::optional<int64_t> Modified{};
  std::optional<int64_t> Removed{};
  std::optional<std::string> Revision{};
  std::string Root{};
  std::optional<std::string> TouchedAt{};
};
template <typename R = GitFacts>
constexpr auto JsonFields(const GitFacts*) {
  using namespace json;
  // Changed, dirty, kind, revision, root and touched_at are also keys of JJFacts, with the same
  // flags. The other four, added, branch, modified and removed, exist only here. Required kind and
  // root are the two values that a reader can count on in either record.
  return Fields("protocol.GitFacts", Field(&R::Added, "added", MayBeNull),
                Field(&R::Branch, "branch", MayBeNull), Field(&R::Changed, "changed", MayBeNull),
                Field(&R::Dirty, "dirty", MayBeNull), Field(&R::Kind, "kind", Required),
                Field(&R::Modified, "modified", MayBeNull),
                Field(&R::Removed, "removed", MayBeNull),
                Field(&R::Revision, "revision", MayBeNull), Field(&R::Root, "root", Required),
                Field(&R::TouchedAt, "touched_at", MayBeNull));
}
VELTRA_JSON_DECLARE(GitFacts)

struct JJFactsBookmark {
  int64_t Ahead{};
  std::string Name{};
};
template <typename R = JJFactsBookmark>
constexpr auto JsonFields(const JJFactsBookmark*) {
  using namespace json;
  return Fields("protocol.JJFactsBookmark", Field(&R::Ahead, "ahead", Required),
                Field(&R::Name, "name", Required));
}

// Facts of a jj repository.
struct JJFacts {
  // The bookmark is optional as a whole, but its name and Ahead number come together. Ahead can
  // thus be 0 for a bookmark that exists, which differs from having no bookmark.
  std::optional<JJFactsBookmark> Bookmark{};
  std::optional<std::string> ChangeID{};
  std::optional<int64_t> Changed{};
  std::optional<bool> Conflicts{};
  std::optional<std::string> Description{};
  std::optional<bool> Dirty{};
  std::string Kind{};
  std::optional<std::string> Revision{};
  std::string Root{};
  std::optional<std::string> TouchedAt{};
};
template <typename R = JJFacts>
constexpr auto JsonFields(const JJFacts*) {
  using namespace json;
  return Fields(
      "protocol.JJFacts", Field(&R::Bookmark, "bookmark", MayBeNull),
      Field(&R::ChangeID, "change_id", MayBeNull), Field(&R::Changed, "changed", MayBeNull),
      Field(&R::Conflicts, "conflicts", MayBeNull),
      Field(&R::Description, "description", MayBeNull), Field(&R::Dirty, "dirty", MayBeNull),
      Field(&R::Kind, "kind", Required), Field(&R::Revision, "revision", MayBeNull),
      Field(&R::Root, "root", Required), Field(&R::TouchedAt, "touched_at", MayBeNull));
}
VELTRA_JSON_DECLARE(JJFacts)

// Whether one session's model and profile can run on the target daemon.
struct TransferRunsThere {
  // Alternatives is a Required list, so having none to offer is an empty list, while a missing
  // Reason is an empty optional.
  std::vector<std::string> Alternatives{};
  std::string Model{};
  std::string Name{};
  bool Ok{};
  std::string Profile{};
  std::optional<std::string> Reason{};
  std::string SessionID{};
};
template <typename R = TransferRunsThere>
constexpr auto JsonFields(const TransferRunsThere*) {
  using namespace json;
  return Fields("protocol.TransferRunsThere", Field(&R::Alternatives, "alternatives", Required),
                Field(&R::Model, "model", Required), Field(&R::Name, "name", Required),
                Field(&R::Ok, "ok", Required), Field(&R::Profile, "profile", Required),
                Field(&R::Reason, "reason", MayBeNull),
                Field(&R::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(TransferRunsThere)

// The daemon that a move would go to.
struct TransferTargetDaemon {
  std::optional<std::string> Home{};
  std::string Host{};
  // Protocol is empty when no number is known. It must not be read as version 0, since a
  // comparison would then treat an unknown daemon as an old one.
  std::optional<int64_t> Protocol{};
};
template <typename R = TransferTargetDaemon>
constexpr auto JsonFields(const TransferTargetDaemon*) {
  using namespace json;
  return Fields("protocol.TransferTargetDaemon", Field(&R::Home, "home", MayBeNull),
                Field(&R::Host, "host", Required), Field(&R::Protocol, "protocol", MayBeNull));
}
VELTRA_JSON_DECLARE(TransferTargetDaemon)

// The reply of GET /transfers/preflight.
struct TransferPreflight {
  bool Available{};
  // Bytes can be missing even in a filled reply, and a size of 0 is a different answer from no
  // size.
  std::optional<int64_t> Bytes{};
  std::optional<std::string> Code{};
  std::optional<std::string> Reason{};
  // Each element carries its own SessionID, so results are matched to Sessions by that value.
  // Nothing in the record promises that both lists have the same length or order.
  std::vector<TransferRunsThere> RunsThere{};
  std::vector<std::string> Sessions{};
  TransferTargetDaemon TargetDaemon{};
};
template <typename R = TransferPreflight>
constexpr auto JsonFields(const TransferPreflight*) {
  using namespace json;
  // Code and Reason differ on the wire although both are optional strings: code is AbsentOrNull
  // and reason is MayBeNull. A client must accept a reply in which the code key does not occur.
  return Fields(
      "protocol.TransferPreflight", Field(&R::Available, "available", Required),
      Field(&R::Bytes, "bytes", MayBeNull), Field(&R::Code, "code", AbsentOrNull | OmitEmpty),
      Field(&R::Reason, "reason", MayBeNull), Field(&R::RunsThere, "runs_there", Required),
      Field(&R::Sessions, "sessions", Required),
      Field(&R::TargetDaemon, "target_daemon", Required));
}
VELTRA_JSON_DECLARE(TransferPreflight)

// The body of POST /sessions/{session_id}/move.
struct MoveSessionToDaemonJSONRequestBody {
  // A map keeps one value per key and iterates in key order, so the order in which the profiles
  // were sent is not preserved. Its row is MayBeAbsent without null, and a body without the key
  // leaves the map empty.
  std::map<std::string, std::string> Profiles{};
  std::string Target{};
  std::string TransferID{};
};
template <typename R = MoveSessionToDaemonJSONRequestBody>
constexpr auto JsonFields(const MoveSessionToDaemonJSONRequestBody*) {
  using namespace json;
  return Fields("protocol.MoveSessionToDaemonJSONRequestBody",
                Field(&R::Profiles, "profiles", MayBeAbsent | OmitEmpty),
                Field(&R::Target, "target", Required),
                Field(&R::TransferID, "transfer_id", Required));
}
VELTRA_JSON_DECLARE(MoveSessionToDaemonJSONRequestBody)

// One binding of a moved session.
struct MoveBinding {
  std::string Detail{};
  // Here Error is plain text, while in Move the same key holds a MoveError object with a code and
  // a detail. Code that handles both must not share one reader for them.
  std::optional<std::string> Error{};
  std::string ID{};
  std::string Kind{};
  std::string Label{};
  std::optional<std::string> NewURL{};
  std::optional<std::string> OldURL{};
  std::string Status{};
};
template <typename R = MoveBinding>
constexpr auto JsonFields(const MoveBinding*) {
  using namespace json;
  return Fields("protocol.MoveBinding", Field(&R::Detail, "detail", Required),
                Field(&R::Error, "error", MayBeNull), Field(&R::ID, "id", Required),
                Field(&R::Kind, "kind", Required), Field(&R::Label, "label", Required),
                Field(&R::NewURL, "new_url", MayBeNull), Field(&R::OldURL, "old_url", MayBeNull),
                Field(&R::Status, "status", Required));
}
VELTRA_JSON_DECLARE(MoveBinding)

// Why a move failed.
struct MoveError {
  std::string Code{};
  std::string Detail{};
};
template <typename R = MoveError>
constexpr auto JsonFields(const MoveError*) {
  using namespace json;
  return Fields("protocol.MoveError", Field(&R::Code, "code", Required),
                Field(&R::Detail, "detail", Required));
}
VELTRA_JSON_DECLARE(MoveError)

// How far a move is.
struct MoveProgress {
  // Both numbers start at 0, so a percentage has to check BytesTotal before dividing. With 50 done
  // of 200 the result is 25 percent.
  int64_t BytesDone{};
  int64_t BytesTotal{};
};
template <typename R = MoveProgress>
constexpr auto JsonFields(const MoveProgress*) {
  using namespace json;
  return Fields("protocol.MoveProgress", Field(&R::BytesDone, "bytes_done", Required),
                Field(&R::BytesTotal, "bytes_total", Required));
}
VELTRA_JSON_DECLARE(MoveProgress)

// A move of a session to another daemon.
struct Move {
  std::vector<MoveBinding> Bindings{};
  // Error, Reason and State are independent members. The record does not force an error to go with
  // a particular state, so code that changes State must set or clear the others itself.
  std::optional<MoveError> Error{};
  std::string ID{};
  std::vector<std::string> Lost{};
  MoveProgress Progress{};
  std::optional<std::string> Reason{};
  std::string SessionID{};
  std::string State{};
  std::string Target{};
  // The target daemon is always named by Target, but its home and the session's identifier there
  // may be missing. Code that links to the moved session must first check that TargetSessionID has
  // a value, and must not fall back to SessionID, which is a separate member.
  std::optional<std::string> TargetHome{};
  std::optional<std::string> TargetSessionID{};
};
template <typename R = Move>
constexpr auto JsonFields(const Move*) {
  using namespace json;
  return Fields("protocol.Move", Field(&R::Bindings, "bindings", Required),
                Field(&R::Error, "error", MayBeNull), Field(&R::ID, "id", Required),
                Field(&R::Lost, "lost", Required), Field(&R::Progress, "progress", Required),
                Field(&R::Reason, "reason", MayBeNull),
                Field(&R::SessionID, "session_id", Required), Field(&R::State, "state", Required),
                Field(&R::Target, "target", Required),
                Field(&R::TargetHome, "target_home", MayBeNull),
                Field(&R::TargetSessionID, "target_session_id", MayBeNull));
}
VELTRA_JSON_DECLARE(Move)

}  // namespace veltra::protocol
