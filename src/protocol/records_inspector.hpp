// Inspector, usage, storage, host, workspace folder and session transfer
// records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_common.hpp"

namespace veltra::protocol {

// Plain data records for the daemon's HTTP replies and request bodies, together with the tables
// that tie them to JSON. Every struct has a JsonFields overload that pairs its members with key
// names and flags saying whether a key is Required, MayBeNull or may be left out. Small records
// come first and are then held by value, in a std::optional or in a vector by larger ones, up to
// whole replies such as StorageReport, WorkspaceDirectory or Move. The records hold no logic and
// do not check one field against another, so code that fills or reads them must keep related
// fields consistent.
struct CachePolicyEntryMatch {
  std::vector<std::string> Extension{};
  std::vector<std::string> Host{};
  std::vector<std::string> Model{};
};
// The parameter has no name and cannot be read; its type alone selects the overload, so a null
// pointer of the right type is enough. Keep each overload in the same namespace as its struct,
// because argument-dependent lookup finds it through the pointer's type. The return type is
// deduced, so code that calls this needs to see the body, which is why the table stays in the
// header.
constexpr auto JsonFields(const CachePolicyEntryMatch*) {
  using namespace json;
  // The string keys are written by hand and do not follow from the member names: renaming a member
  // leaves the JSON alone, while changing a key changes the wire format. A new member needs its
  // own Field entry too, since nothing makes the compiler complain when one is left out. The three
  // lists are MayBeNull, but a std::vector has no null state, so after reading, a null list and an
  // empty one look the same in the struct.
  return Fields("protocol.CachePolicyEntryMatch",
                Field(&CachePolicyEntryMatch::Extension, "extension", MayBeNull),
                Field(&CachePolicyEntryMatch::Host, "host", MayBeNull),
                Field(&CachePolicyEntryMatch::Model, "model", MayBeNull));
}

struct CachePolicyEntrySurvival {
  // Optional while Typical is a plain number: a missing maximum has its own state and need not be
  // written as 0. Test for a value before comparing against it.
  std::optional<int64_t> Max{};
  int64_t Typical{};
};
constexpr auto JsonFields(const CachePolicyEntrySurvival*) {
  using namespace json;
  // Typical is Required, so an entry that has no typical figure cannot say so here. It has to
  // leave out the whole object, which CachePolicyEntry::Survival allows.
  return Fields("protocol.CachePolicyEntrySurvival",
                Field(&CachePolicyEntrySurvival::Max, "max", MayBeNull),
                Field(&CachePolicyEntrySurvival::Typical, "typical", Required));
}

struct CachePolicyEntryTiersItem {
  int64_t Seconds{};
  // A value of 0.0 differs from no value. Code that replaces a missing number with 0.0, for
  // instance through value_or(0.0), loses that difference.
  std::optional<double> Write{};
};
constexpr auto JsonFields(const CachePolicyEntryTiersItem*) {
  using namespace json;
  // Seconds identifies the tier and must be present, while the write figure may be null. A tier
  // with 300 seconds and no write figure is thus valid and reads back as Seconds = 300 with Write
  // empty.
  return Fields("protocol.CachePolicyEntryTiersItem",
                Field(&CachePolicyEntryTiersItem::Seconds, "seconds", Required),
                Field(&CachePolicyEntryTiersItem::Write, "write", MayBeNull));
}

// One cache policy entry.
struct CachePolicyEntry {
  // Plain text, as are the other string members here. The record does not parse or check them, so
  // a malformed value passes through unchanged.
  std::string Checked{};
  std::string Clock{};
  std::string Evidence{};
  std::string ID{};
  std::string Layer{};
  // Held by value, so an entry has a match object even when it names no extension, host or model.
  // In that case its three lists are simply empty.
  CachePolicyEntryMatch Match{};
  std::string Note{};
  std::string Policy{};
  // As with the tier write figure, an empty optional means no figure is given, which is not the
  // same as a read figure of 0.0.
  std::optional<double> Read{};
  std::string Source{};
  // The optional covers the object as a whole. When it is present, Typical is set and only Max may
  // still be missing, so two checks are needed before Max is used.
  std::optional<CachePolicyEntrySurvival> Survival{};
  std::vector<CachePolicyEntryTiersItem> Tiers{};
};
constexpr auto JsonFields(const CachePolicyEntry*) {
  using namespace json;
  // The match object itself is Required although the lists inside it may be null. Survival and
  // Tiers may be null at this level, so a reader must accept an entry that gives no lifetime data
  // at all.
  return Fields("protocol.CachePolicyEntry", Field(&CachePolicyEntry::Checked, "checked", Required),
                Field(&CachePolicyEntry::Clock, "clock", Required),
                Field(&CachePolicyEntry::Evidence, "evidence", Required),
                Field(&CachePolicyEntry::ID, "id", Required),
                Field(&CachePolicyEntry::Layer, "layer", Required),
                Field(&CachePolicyEntry::Match, "match", Required),
                Field(&CachePolicyEntry::Note, "note", Required),
                Field(&CachePolicyEntry::Policy, "policy", Required),
                Field(&CachePolicyEntry::Read, "read", MayBeNull),
                Field(&CachePolicyEntry::Source, "source", Required),
                Field(&CachePolicyEntry::Survival, "survival", MayBeNull),
                Field(&CachePolicyEntry::Tiers, "tiers", MayBeNull));
}
// Comes after the struct and its table because it names the type. The three helper records above
// have no such line of their own; here they occur as members of CachePolicyEntry.
VELTRA_JSON_DECLARE(CachePolicyEntry)

// One layer of cache policy files.
struct CachePolicyLayer {
  // Separate from Loaded, and nothing here links the two. A default-constructed layer has Loaded =
  // false and no Error, so a layer that was not loaded does not have to carry an error.
  std::optional<SafeReason> Error{};
  bool Loaded{};
  std::string Name{};
  std::string Path{};
};
constexpr auto JsonFields(const CachePolicyLayer*) {
  using namespace json;
  return Fields("protocol.CachePolicyLayer", Field(&CachePolicyLayer::Error, "error", MayBeNull),
                Field(&CachePolicyLayer::Loaded, "loaded", Required),
                Field(&CachePolicyLayer::Name, "name", Required),
                Field(&CachePolicyLayer::Path, "path", Required));
}
VELTRA_JSON_DECLARE(CachePolicyLayer)

// The reply of GET /models with the view "cache-policy".
struct CachePolicyPage {
  std::vector<CachePolicyEntry> Entries{};
  std::vector<CachePolicyLayer> Layers{};
  // A full copy of the entry and not a position in Entries. Entries is one page of a list, so the
  // match can be given even when the matching entry is not on this page.
  std::optional<CachePolicyEntry> Matched{};
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const CachePolicyPage*) {
  using namespace json;
  // Both lists are Required, so a reply with nothing to show carries empty lists, while a missing
  // match or cursor is written as null.
  return Fields("protocol.CachePolicyPage", Field(&CachePolicyPage::Entries, "entries", Required),
                Field(&CachePolicyPage::Layers, "layers", Required),
                Field(&CachePolicyPage::Matched, "matched", MayBeNull),
                Field(&CachePolicyPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(CachePolicyPage)

// A token count as observed by the provider and as estimated by the daemon, with the source of the
// observed value.
struct TokenObservation {
  // Estimated and Observed are independent: either, both or neither may be set. With Estimated =
  // 1200 and Observed empty, only the daemon's guess is known; Observed = 0 instead says that zero
  // tokens were observed. Choose the fallback in the calling code and do not treat 0 as missing.
  std::optional<int64_t> Estimated{};
  std::optional<int64_t> Observed{};
  std::optional<std::string> Source{};
};
constexpr auto JsonFields(const TokenObservation*) {
  using namespace json;
  // All three keys may be null, so an object with no known count is still valid. Records that hold
  // this type can therefore mark it Required and leave the unknown state to the fields inside.
  return Fields("protocol.TokenObservation",
                Field(&TokenObservation::Estimated, "estimated", MayBeNull),
                Field(&TokenObservation::Observed, "observed", MayBeNull),
                Field(&TokenObservation::Source, "source", MayBeNull));
}
VELTRA_JSON_DECLARE(TokenObservation)

struct ProviderRequestRecordCacheMarksItem {
  // Index 0 is a real position, so presence must be tested on the optional and not on the number.
  // An if on the optional is true for a stored 0, while a test of the stored number would skip it.
  std::optional<int64_t> Index{};
  std::string Through{};
  int64_t TTLSeconds{};
};
constexpr auto JsonFields(const ProviderRequestRecordCacheMarksItem*) {
  using namespace json;
  return Fields("protocol.ProviderRequestRecordCacheMarksItem",
                Field(&ProviderRequestRecordCacheMarksItem::Index, "index", MayBeNull),
                Field(&ProviderRequestRecordCacheMarksItem::Through, "through", Required),
                Field(&ProviderRequestRecordCacheMarksItem::TTLSeconds, "ttl_seconds", Required));
}

struct ProviderRequestRecordStream {
  int64_t Events{};
  // Empty until there is a first event to time, so a stream with Events = 0 need not claim a delay
  // of 0 ms. It is separate from FirstByteMs in ProviderRequestRecord, and the two should not be
  // swapped.
  std::optional<int64_t> FirstEventMs{};
  int64_t OutputBytes{};
  int64_t ThinkingBytes{};
};
constexpr auto JsonFields(const ProviderRequestRecordStream*) {
  using namespace json;
  // The counters are Required and start at zero, so a stream that has produced nothing yet can be
  // written without special handling. Only the time of the first event may be null.
  return Fields("protocol.ProviderRequestRecordStream",
                Field(&ProviderRequestRecordStream::Events, "events", Required),
                Field(&ProviderRequestRecordStream::FirstEventMs, "first_event_ms", MayBeNull),
                Field(&ProviderRequestRecordStream::OutputBytes, "output_bytes", Required),
                Field(&ProviderRequestRecordStream::ThinkingBytes, "thinking_bytes", Required));
}

// The record of one request to a model provider.
struct ProviderRequestRecord {
  std::optional<std::string> AccountID{};
  // Token counts are held by value and not as optionals. A request without any cache figures still
  // carries this object, with its inner fields null.
  TokenObservation CacheCreationTokens{};
  std::vector<ProviderRequestRecordCacheMarksItem> CacheMarks{};
  TokenObservation CacheWrite1HTokens{};
  TokenObservation CacheWrite5MTokens{};
  // Listed after the cache_write members because the members and the table both follow the byte
  // order of the JSON keys, where the underscore in cache_write_5m_tokens sorts before the d in
  // cached_tokens. Keep a new field in the same place in both lists so they can be compared side
  // by side.
  TokenObservation CachedTokens{};
  TokenObservation CompletionTokens{};
  std::optional<std::string> Effort{};
  // Optional while StartedAt is plain, so the record can describe a request that has no end time
  // yet. Code that computes a duration must check this first.
  std::optional<std::string> EndedAt{};
  std::optional<SafeReason> Failure{};
  std::optional<int64_t> FirstByteMs{};
  std::string HeadHash{};
  // Optional because a request can fail before any HTTP response arrives. An empty value keeps
  // that case apart from a real status, so no made-up 0 is needed.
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
  // InputCount is a plain number but this one may be missing. An empty value and a stored 0 are
  // different statements, and value_or(0) merges them.
  std::optional<int64_t> ReplacedInputCount{};
  std::optional<std::string> ResponseID{};
  std::optional<std::string> RunID{};
  int64_t Sequence{};
  std::string StartedAt{};
  std::optional<std::string> Strategy{};
  // No value means the record has no stream data, whereas a present object with Events = 0
  // describes a stream without events. Check the optional before reading the byte counts.
  std::optional<ProviderRequestRecordStream> Stream{};
  TokenObservation TotalTokens{};
  std::optional<std::string> TraceID{};
  // Required in the table, so a request with no positions is sent as an empty list and not as
  // null.
  std::vector<int64_t> TranscriptPositions{};
};
constexpr auto JsonFields(const ProviderRequestRecord*) {
  using namespace json;
  // The flags mirror the member types: std::optional members are MayBeNull, and plain values,
  // lists and token counts are Required. If a member changes from plain to optional or back,
  // change its flag as well, or the struct and the JSON will disagree on whether null is possible.
  return Fields(
      "protocol.ProviderRequestRecord",
      Field(&ProviderRequestRecord::AccountID, "account_id", MayBeNull),
      Field(&ProviderRequestRecord::CacheCreationTokens, "cache_creation_tokens", Required),
      Field(&ProviderRequestRecord::CacheMarks, "cache_marks", Required),
      Field(&ProviderRequestRecord::CacheWrite1HTokens, "cache_write_1h_tokens", Required),
      Field(&ProviderRequestRecord::CacheWrite5MTokens, "cache_write_5m_tokens", Required),
      Field(&ProviderRequestRecord::CachedTokens, "cached_tokens", Required),
      Field(&ProviderRequestRecord::CompletionTokens, "completion_tokens", Required),
      Field(&ProviderRequestRecord::Effort, "effort", MayBeNull),
      Field(&ProviderRequestRecord::EndedAt, "ended_at", MayBeNull),
      Field(&ProviderRequestRecord::Failure, "failure", MayBeNull),
      Field(&ProviderRequestRecord::FirstByteMs, "first_byte_ms", MayBeNull),
      Field(&ProviderRequestRecord::HeadHash, "head_hash", Required),
      Field(&ProviderRequestRecord::HTTPStatus, "http_status", MayBeNull),
      Field(&ProviderRequestRecord::InputChain, "input_chain", MayBeNull),
      Field(&ProviderRequestRecord::InputCount, "input_count", Required),
      Field(&ProviderRequestRecord::Kind, "kind", Required),
      Field(&ProviderRequestRecord::Model, "model", Required),
      Field(&ProviderRequestRecord::ModelVersion, "model_version", MayBeNull),
      Field(&ProviderRequestRecord::Outcome, "outcome", Required),
      Field(&ProviderRequestRecord::ProjectionHash, "projection_hash", MayBeNull),
      Field(&ProviderRequestRecord::PromptTokens, "prompt_tokens", Required),
      Field(&ProviderRequestRecord::Provider, "provider", Required),
      Field(&ProviderRequestRecord::ProviderProfile, "provider_profile", Required),
      Field(&ProviderRequestRecord::ReasoningTokens, "reasoning_tokens", Required),
      Field(&ProviderRequestRecord::ReplacedInputCount, "replaced_input_count", MayBeNull),
      Field(&ProviderRequestRecord::ResponseID, "response_id", MayBeNull),
      Field(&ProviderRequestRecord::RunID, "run_id", MayBeNull),
      Field(&ProviderRequestRecord::Sequence, "sequence", Required),
      Field(&ProviderRequestRecord::StartedAt, "started_at", Required),
      Field(&ProviderRequestRecord::Strategy, "strategy", MayBeNull),
      Field(&ProviderRequestRecord::Stream, "stream", MayBeNull),
      Field(&ProviderRequestRecord::TotalTokens, "total_tokens", Required),
      Field(&ProviderRequestRecord::TraceID, "trace_id", MayBeNull),
      Field(&ProviderRequestRecord::TranscriptPositions, "transcript_positions", Required));
}
// TokenObservation, used by this record, has its own line further up, while the cache mark and
// stream helpers do not.
VELTRA_JSON_DECLARE(ProviderRequestRecord)

// A page of GET /sessions/{session_id}/requests (queries after, since_ms, limit, next).
struct RequestRecordPage {
  std::vector<ProviderRequestRecord> Items{};
  // The cursor for the next query parameter of the same route. It is an optional string, so the
  // absence of a cursor is null and need not be written as an empty string.
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const RequestRecordPage*) {
  using namespace json;
  return Fields("protocol.RequestRecordPage", Field(&RequestRecordPage::Items, "items", Required),
                Field(&RequestRecordPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(RequestRecordPage)

// The usage of one day (start).
struct UsageDay {
  // The counts in this record are plain integers and not TokenObservation, so there is no unknown
  // state and no split between observed and estimated. A day for which a count was never filled in
  // reads 0.
  int64_t CacheCreationTokens{};
  int64_t CachedInputTokens{};
  int64_t Calls{};
  int64_t Errors{};
  int64_t InputTokens{};
  int64_t OutputTokens{};
  int64_t ReasoningTokens{};
  // The day is identified by this text alone; the record has no end field. The offset used for the
  // whole reply is held once, in UsageSummary::UtcOffsetMinutes.
  std::string Start{};
};
constexpr auto JsonFields(const UsageDay*) {
  using namespace json;
  return Fields(
      "protocol.UsageDay", Field(&UsageDay::CacheCreationTokens, "cache_creation_tokens", Required),
      Field(&UsageDay::CachedInputTokens, "cached_input_tokens", Required),
      Field(&UsageDay::Calls, "calls", Required), Field(&UsageDay::Errors, "errors", Required),
      Field(&UsageDay::InputTokens, "input_tokens", Required),
      Field(&UsageDay::OutputTokens, "output_tokens", Required),
      Field(&UsageDay::ReasoningTokens, "reasoning_tokens", Required),
      Field(&UsageDay::Start, "start", Required));
}
VELTRA_JSON_DECLARE(UsageDay)

// The usage of one provider, profile, model and account.
struct UsageLine {
  // Part of what identifies the line, together with provider, profile and model. A line with no
  // account is a different line from one with an account, even when the other three are equal, so
  // code that groups or merges lines must compare the optional too.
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
constexpr auto JsonFields(const UsageLine*) {
  using namespace json;
  // The counters use the same keys as UsageDay, for example cached_input_tokens. A counter added
  // to one of the two must be added to the other by hand, since they share no base type.
  return Fields("protocol.UsageLine", Field(&UsageLine::Account, "account", MayBeNull),
                Field(&UsageLine::CacheCreationTokens, "cache_creation_tokens", Required),
                Field(&UsageLine::CachedInputTokens, "cached_input_tokens", Required),
                Field(&UsageLine::Calls, "calls", Required),
                Field(&UsageLine::Errors, "errors", Required),
                Field(&UsageLine::InputTokens, "input_tokens", Required),
                Field(&UsageLine::Model, "model", Required),
                Field(&UsageLine::OutputTokens, "output_tokens", Required),
                Field(&UsageLine::Profile, "profile", Required),
                Field(&UsageLine::Provider, "provider", Required),
                Field(&UsageLine::ReasoningTokens, "reasoning_tokens", Required));
}
VELTRA_JSON_DECLARE(UsageLine)

// One provider and optional account that a usage summary covers.
struct UsageScope {
  // Empty when the scope names only a provider. Comparing scopes therefore has to take the missing
  // state into account and not just the text.
  std::optional<std::string> Account{};
  std::string Provider{};
};
constexpr auto JsonFields(const UsageScope*) {
  using namespace json;
  return Fields("protocol.UsageScope", Field(&UsageScope::Account, "account", MayBeNull),
                Field(&UsageScope::Provider, "provider", Required));
}
VELTRA_JSON_DECLARE(UsageScope)

// The reply of GET /usage (queries days, utc_offset_minutes, provider, account.
struct UsageSummary {
  std::vector<UsageDay> Days{};
  std::string GeneratedAt{};
  std::vector<UsageLine> Lines{};
  // This reply has no next cursor, so the flag is the only sign that Lines was cut. When it is
  // true, adding up Lines can give less than the real total, so such a sum should not be shown as
  // complete.
  bool LinesTruncated{};
  std::vector<UsageScope> Scopes{};
  // Set apart from LinesTruncated because the two lists can be cut independently of each other.
  bool ScopesTruncated{};
  // Counted in minutes and not hours, since some time zones are not a whole number of hours from
  // UTC: five and a half hours is 330.
  int64_t UtcOffsetMinutes{};
};
constexpr auto JsonFields(const UsageSummary*) {
  using namespace json;
  return Fields("protocol.UsageSummary", Field(&UsageSummary::Days, "days", Required),
                Field(&UsageSummary::GeneratedAt, "generated_at", Required),
                Field(&UsageSummary::Lines, "lines", Required),
                Field(&UsageSummary::LinesTruncated, "lines_truncated", Required),
                Field(&UsageSummary::Scopes, "scopes", Required),
                Field(&UsageSummary::ScopesTruncated, "scopes_truncated", Required),
                Field(&UsageSummary::UtcOffsetMinutes, "utc_offset_minutes", Required));
}
VELTRA_JSON_DECLARE(UsageSummary)

struct StorageReportDatabase {
  // A number of pages, while the neighbouring members with Bytes in their name are byte sizes.
  // Multiply by PageSizeBytes before comparing them: 20 free pages of 4096 bytes are 81920 bytes.
  int64_t FreePageCount{};
  int64_t MainFileBytes{};
  int64_t PageCount{};
  int64_t PageSizeBytes{};
  int64_t UsedBytes{};
  // Kept apart from MainFileBytes, so the size of the main file alone does not include the
  // write-ahead log.
  int64_t WalBytes{};
};
constexpr auto JsonFields(const StorageReportDatabase*) {
  using namespace json;
  return Fields("protocol.StorageReportDatabase",
                Field(&StorageReportDatabase::FreePageCount, "free_page_count", Required),
                Field(&StorageReportDatabase::MainFileBytes, "main_file_bytes", Required),
                Field(&StorageReportDatabase::PageCount, "page_count", Required),
                Field(&StorageReportDatabase::PageSizeBytes, "page_size_bytes", Required),
                Field(&StorageReportDatabase::UsedBytes, "used_bytes", Required),
                Field(&StorageReportDatabase::WalBytes, "wal_bytes", Required));
}

struct StorageReportImages {
  int64_t Bytes{};
  int64_t Count{};
};
constexpr auto JsonFields(const StorageReportImages*) {
  using namespace json;
  return Fields("protocol.StorageReportImages",
                Field(&StorageReportImages::Bytes, "bytes", Required),
                Field(&StorageReportImages::Count, "count", Required));
}

// One stored file.
struct StorageFile {
  int64_t Bytes{};
  std::string Category{};
  // The flag and CleanupReason are separate fields, and the type does not force them to agree.
  // Decide on the flag, and check the reason for a value before showing it.
  bool CleanupCandidate{};
  std::optional<std::string> CleanupReason{};
  // May be missing, so code that sorts files by age needs a rule for files without a time.
  std::optional<std::string> ModifiedAt{};
  std::string Path{};
};
constexpr auto JsonFields(const StorageFile*) {
  using namespace json;
  return Fields("protocol.StorageFile", Field(&StorageFile::Bytes, "bytes", Required),
                Field(&StorageFile::Category, "category", Required),
                Field(&StorageFile::CleanupCandidate, "cleanup_candidate", Required),
                Field(&StorageFile::CleanupReason, "cleanup_reason", MayBeNull),
                Field(&StorageFile::ModifiedAt, "modified_at", MayBeNull),
                Field(&StorageFile::Path, "path", Required));
}
VELTRA_JSON_DECLARE(StorageFile)

struct StorageFilePageTotals {
  int64_t BackupBytes{};
  int64_t KernelBytes{};
  int64_t OtherBytes{};
  int64_t RecentBackupBytes{};
  // A number of backups, unlike the other members of this record, which are byte totals. Do not
  // include it when adding up sizes.
  int64_t RecentBackupCount{};
  int64_t ShellOutputBytes{};
};
constexpr auto JsonFields(const StorageFilePageTotals*) {
  using namespace json;
  return Fields("protocol.StorageFilePageTotals",
                Field(&StorageFilePageTotals::BackupBytes, "backup_bytes", Required),
                Field(&StorageFilePageTotals::KernelBytes, "kernel_bytes", Required),
                Field(&StorageFilePageTotals::OtherBytes, "other_bytes", Required),
                Field(&StorageFilePageTotals::RecentBackupBytes, "recent_backup_bytes", Required),
                Field(&StorageFilePageTotals::RecentBackupCount, "recent_backup_count", Required),
                Field(&StorageFilePageTotals::ShellOutputBytes, "shell_output_bytes", Required));
}

// A page of stored files.
struct StorageFilePage {
  std::vector<StorageFile> Items{};
  std::optional<std::string> Next{};
  // Held once per page beside the items and not inside them. The totals are separate numbers, so
  // adding up Bytes over Items, which holds only one page, is no substitute for them.
  StorageFilePageTotals Totals{};
};
constexpr auto JsonFields(const StorageFilePage*) {
  using namespace json;
  return Fields("protocol.StorageFilePage", Field(&StorageFilePage::Items, "items", Required),
                Field(&StorageFilePage::Next, "next", MayBeNull),
                Field(&StorageFilePage::Totals, "totals", Required));
}
VELTRA_JSON_DECLARE(StorageFilePage)

// One session's stored content.
struct StorageSession {
  std::optional<std::string> ActivityAt{};
  std::optional<std::string> CreatedAt{};
  // An estimate by its key as well as its name, estimated_content_bytes, so it should not be
  // expected to match the file sizes reported elsewhere in the storage reply.
  int64_t EstimatedContentBytes{};
  std::string ID{};
  std::string Title{};
  std::string Workspace{};
};
constexpr auto JsonFields(const StorageSession*) {
  using namespace json;
  return Fields(
      "protocol.StorageSession", Field(&StorageSession::ActivityAt, "activity_at", MayBeNull),
      Field(&StorageSession::CreatedAt, "created_at", MayBeNull),
      Field(&StorageSession::EstimatedContentBytes, "estimated_content_bytes", Required),
      Field(&StorageSession::ID, "id", Required), Field(&StorageSession::Title, "title", Required),
      Field(&StorageSession::Workspace, "workspace", Required));
}
VELTRA_JSON_DECLARE(StorageSession)

// A page of sessions by stored content.
struct StorageSessionPage {
  std::vector<StorageSession> Items{};
  std::optional<std::string> Next{};
  // Kept apart from the length of Items, because a page can hold fewer sessions than there are.
  // With a limit of 50 and 120 sessions, the first page has 50 items while this says 120.
  int64_t TotalCount{};
  int64_t TotalEstimatedContentBytes{};
};
constexpr auto JsonFields(const StorageSessionPage*) {
  using namespace json;
  return Fields("protocol.StorageSessionPage", Field(&StorageSessionPage::Items, "items", Required),
                Field(&StorageSessionPage::Next, "next", MayBeNull),
                Field(&StorageSessionPage::TotalCount, "total_count", Required),
                Field(&StorageSessionPage::TotalEstimatedContentBytes,
                      "total_estimated_content_bytes", Required));
}
VELTRA_JSON_DECLARE(StorageSessionPage)

// The reply of GET /storage (queries sessions_next, files_next, limit).
struct StorageReport {
  // The database, image and page objects are held by value, so the report has all of them even
  // when nothing was measured, and unset numbers then read 0.
  StorageReportDatabase Database{};
  // This page and Sessions have their own Next cursors. Files.Next belongs to the files_next query
  // and Sessions.Next to sessions_next, so a caller must store both and not mix them up.
  StorageFilePage Files{};
  StorageReportImages Images{};
  std::string MeasuredAt{};
  StorageSessionPage Sessions{};
};
constexpr auto JsonFields(const StorageReport*) {
  using namespace json;
  return Fields("protocol.StorageReport", Field(&StorageReport::Database, "database", Required),
                Field(&StorageReport::Files, "files", Required),
                Field(&StorageReport::Images, "images", Required),
                Field(&StorageReport::MeasuredAt, "measured_at", Required),
                Field(&StorageReport::Sessions, "sessions", Required));
}
VELTRA_JSON_DECLARE(StorageReport)

struct HostAuthentication {
  // Optional because a host can need authentication without there being a control path. The
  // instructions and the SSH target are required, so those can be shown without a check.
  std::optional<std::string> ControlPath{};
  std::string Instructions{};
  std::string SSHTarget{};
};
constexpr auto JsonFields(const HostAuthentication*) {
  using namespace json;
  return Fields("protocol.HostAuthentication",
                Field(&HostAuthentication::ControlPath, "control_path", MayBeNull),
                Field(&HostAuthentication::Instructions, "instructions", Required),
                Field(&HostAuthentication::SSHTarget, "ssh_target", Required));
}

// One remote host (an SSH target).
struct Host {
  std::optional<std::string> Architecture{};
  // Present or absent as a whole: when it holds a value, the instructions and target inside are
  // set. Test it before reading either of them.
  std::optional<HostAuthentication> Authentication{};
  std::optional<SafeReason> Detail{};
  std::optional<std::string> Home{};
  std::optional<std::string> ObservedAt{};
  std::optional<std::string> Os{};
  std::string State{};
  // Its table entry uses AbsentOrNull with OmitEmpty, unlike the other optional members of this
  // record, which are plain MayBeNull. A reader of the JSON must therefore accept a host with no
  // step key at all.
  std::optional<std::string> Step{};
  std::string Target{};
};
constexpr auto JsonFields(const Host*) {
  using namespace json;
  return Fields("protocol.Host", Field(&Host::Architecture, "architecture", MayBeNull),
                Field(&Host::Authentication, "authentication", MayBeNull),
                Field(&Host::Detail, "detail", MayBeNull), Field(&Host::Home, "home", MayBeNull),
                Field(&Host::ObservedAt, "observed_at", MayBeNull),
                Field(&Host::Os, "os", MayBeNull), Field(&Host::State, "state", Required),
                Field(&Host::Step, "step", AbsentOrNull | OmitEmpty),
                Field(&Host::Target, "target", Required));
}
VELTRA_JSON_DECLARE(Host)

// A page of GET /hosts (queries target, limit, next).
struct HostPage {
  std::vector<Host> Items{};
  std::optional<std::string> Next{};
};
constexpr auto JsonFields(const HostPage*) {
  using namespace json;
  // Items is Required, so a target filter that matches no host is answered with an empty list and
  // not with null.
  return Fields("protocol.HostPage", Field(&HostPage::Items, "items", Required),
                Field(&HostPage::Next, "next", MayBeNull));
}
VELTRA_JSON_DECLARE(HostPage)

struct WorkspaceDirectoryItemsItem {
  bool Hidden{};
  // Three states: ignored, not ignored, and not known. An if on the optional only asks whether a
  // value is there and is true for a stored false, so read the value itself after checking for it.
  std::optional<bool> Ignored{};
  std::optional<std::string> Kind{};
  std::string Location{};
  std::optional<std::string> ModifiedAt{};
  std::string Name{};
  // Optional so that an entry without a size, such as a folder, does not have to look like an
  // empty file of 0 bytes.
  std::optional<int64_t> Size{};
  std::optional<std::string> Vcs{};
};
constexpr auto JsonFields(const WorkspaceDirectoryItemsItem*) {
  using namespace json;
  // The optional members use three different rules. Kind is MayBeAbsent, ignored and size are
  // AbsentOrNull, and modified_at and vcs are MayBeNull with the key kept. The struct shows a
  // std::optional in all of these cases, so the difference is visible only here and must be kept
  // when an entry is edited.
  return Fields("protocol.WorkspaceDirectoryItemsItem",
                Field(&WorkspaceDirectoryItemsItem::Hidden, "hidden", Required),
                Field(&WorkspaceDirectoryItemsItem::Ignored, "ignored", AbsentOrNull | OmitEmpty),
                Field(&WorkspaceDirectoryItemsItem::Kind, "kind", MayBeAbsent | OmitEmpty),
                Field(&WorkspaceDirectoryItemsItem::Location, "location", Required),
                Field(&WorkspaceDirectoryItemsItem::ModifiedAt, "modified_at", MayBeNull),
                Field(&WorkspaceDirectoryItemsItem::Name, "name", Required),
                Field(&WorkspaceDirectoryItemsItem::Size, "size", AbsentOrNull | OmitEmpty),
                Field(&WorkspaceDirectoryItemsItem::Vcs, "vcs", MayBeNull));
}

struct WorkspacePreviewLanguagesItem {
  int64_t Bytes{};
  // May be missing, so a view that draws the languages needs a fallback colour.
  std::optional<std::string> Color{};
  std::string Name{};
  // A fraction-capable number stored next to Bytes and not derived from it here. Code that changes
  // or filters the list must update both itself.
  double Share{};
};
constexpr auto JsonFields(const WorkspacePreviewLanguagesItem*) {
  using namespace json;
  return Fields("protocol.WorkspacePreviewLanguagesItem",
                Field(&WorkspacePreviewLanguagesItem::Bytes, "bytes", Required),
                Field(&WorkspacePreviewLanguagesItem::Color, "color", MayBeNull),
                Field(&WorkspacePreviewLanguagesItem::Name, "name", Required),
                Field(&WorkspacePreviewLanguagesItem::Share, "share", Required));
}

// One child entry of a preview.
struct TreeChild {
  // A plain number, so 0 is the only way to say that nothing changed, and there is no separate
  // state for unknown.
  int64_t Changed{};
  std::string Kind{};
  std::optional<std::string> Language{};
  std::string Location{};
  std::string Name{};
};
constexpr auto JsonFields(const TreeChild*) {
  using namespace json;
  return Fields(
      "protocol.TreeChild", Field(&TreeChild::Changed, "changed", Required),
      Field(&TreeChild::Kind, "kind", Required), Field(&TreeChild::Language, "language", MayBeNull),
      Field(&TreeChild::Location, "location", Required), Field(&TreeChild::Name, "name", Required));
}
VELTRA_JSON_DECLARE(TreeChild)

// One top-level entry of a preview.
struct TreeEntry {
  int64_t Changed{};
  // The children are TreeChild records, which have no children of their own. The preview is
  // therefore at most two levels deep, and a deeper tree would need a change of type and not just
  // more data.
  std::vector<TreeChild> Children{};
  std::string Kind{};
  std::optional<std::string> Language{};
  std::string Location{};
  // A number and not a flag, kept for this entry alone. WorkspacePreview has its own More beside
  // the top-level list.
  int64_t More{};
  std::string Name{};
};
constexpr auto JsonFields(const TreeEntry*) {
  using namespace json;
  return Fields(
      "protocol.TreeEntry", Field(&TreeEntry::Changed, "changed", Required),
      Field(&TreeEntry::Children, "children", Required), Field(&TreeEntry::Kind, "kind", Required),
      Field(&TreeEntry::Language, "language", MayBeNull),
      Field(&TreeEntry::Location, "location", Required), Field(&TreeEntry::More, "more", Required),
      Field(&TreeEntry::Name, "name", Required));
}
VELTRA_JSON_DECLARE(TreeEntry)

// A preview of a folder.
struct WorkspacePreview {
  std::vector<WorkspacePreviewLanguagesItem> Languages{};
  int64_t More{};
  // Kept as raw JSON and not as a typed record, so its shape is not fixed by this table. Code that
  // needs fields from it has to decode the value itself, and must first handle null, which the
  // table permits.
  json::RawValue Repository{};
  // A field of its own beside Repository, so a preview can carry a reason and still deliver the
  // languages and the tree.
  std::optional<SafeReason> RepositoryDiagnostic{};
  std::vector<TreeEntry> Tree{};
};
constexpr auto JsonFields(const WorkspacePreview*) {
  using namespace json;
  return Fields("protocol.WorkspacePreview",
                Field(&WorkspacePreview::Languages, "languages", Required),
                Field(&WorkspacePreview::More, "more", Required),
                Field(&WorkspacePreview::Repository, "repository", MayBeNull),
                Field(&WorkspacePreview::RepositoryDiagnostic, "repository_diagnostic", MayBeNull),
                Field(&WorkspacePreview::Tree, "tree", Required));
}
VELTRA_JSON_DECLARE(WorkspacePreview)

// One page of a folder listing (GET /workspaces, queries location, include, worktree, limit,
// next).
struct WorkspaceDirectory {
  std::string Directory{};
  std::optional<std::string> Home{};
  // The protocol:: prefix is needed because the member has the same name as its type. Without it,
  // Host would change its meaning inside the class, which C++ does not allow.
  std::optional<protocol::Host> Host{};
  std::vector<WorkspaceDirectoryItemsItem> Items{};
  std::optional<std::string> Next{};
  // Optional so that a folder with nothing above it can be described. Check it before offering a
  // way up.
  std::optional<std::string> Parent{};
  std::optional<WorkspacePreview> Preview{};
};
constexpr auto JsonFields(const WorkspaceDirectory*) {
  using namespace json;
  // Preview is the only key here that may be absent and is omitted when empty. The other optional
  // members are MayBeNull, so a listing without a preview looks different in the JSON from one
  // without a parent.
  return Fields("protocol.WorkspaceDirectory",
                Field(&WorkspaceDirectory::Directory, "directory", Required),
                Field(&WorkspaceDirectory::Home, "home", MayBeNull),
                Field(&WorkspaceDirectory::Host, "host", MayBeNull),
                Field(&WorkspaceDirectory::Items, "items", Required),
                Field(&WorkspaceDirectory::Next, "next", MayBeNull),
                Field(&WorkspaceDirectory::Parent, "parent", MayBeNull),
                Field(&WorkspaceDirectory::Preview, "preview", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(WorkspaceDirectory)

// Facts of a git repository.
struct GitFacts {
  // The counts are optional, so a fact that could not be determined stays apart from a count of 0.
  // Only Kind and Root are plain members that a reader can use without a check.
  std::optional<int64_t> Added{};
  std::optional<std::string> Branch{};
  std::optional<int64_t> Changed{};
  // Also a three-state value. With Dirty holding false, a bare if on the optional is still true,
  // which would report a clean tree as dirty; compare the stored value.
  std::optional<bool> Dirty{};
  std::string Kind{};
  std::optional<int64_t> Modified{};
  std::optional<int64_t> Removed{};
  std::optional<std::string> Revision{};
  std::string Root{};
  std::optional<std::string> TouchedAt{};
};
constexpr auto JsonFields(const GitFacts*) {
  using namespace json;
  return Fields(
      "protocol.GitFacts", Field(&GitFacts::Added, "added", MayBeNull),
      Field(&GitFacts::Branch, "branch", MayBeNull),
      Field(&GitFacts::Changed, "changed", MayBeNull), Field(&GitFacts::Dirty, "dirty", MayBeNull),
      Field(&GitFacts::Kind, "kind", Required), Field(&GitFacts::Modified, "modified", MayBeNull),
      Field(&GitFacts::Removed, "removed", MayBeNull),
      Field(&GitFacts::Revision, "revision", MayBeNull), Field(&GitFacts::Root, "root", Required),
      Field(&GitFacts::TouchedAt, "touched_at", MayBeNull));
}
VELTRA_JSON_DECLARE(GitFacts)

struct JJFactsBookmark {
  // Belongs to the named bookmark, and both are Required. If the position is unknown, the whole
  // bookmark object has to be left empty in JJFacts.
  int64_t Ahead{};
  std::string Name{};
};
constexpr auto JsonFields(const JJFactsBookmark*) {
  using namespace json;
  return Fields("protocol.JJFactsBookmark", Field(&JJFactsBookmark::Ahead, "ahead", Required),
                Field(&JJFactsBookmark::Name, "name", Required));
}

// Facts of a jj repository.
struct JJFacts {
  std::optional<JJFactsBookmark> Bookmark{};
  std::optional<std::string> ChangeID{};
  std::optional<int64_t> Changed{};
  // Empty means not known, which is not the same as a stored false. Treat the two differently
  // before telling a user that there are no conflicts.
  std::optional<bool> Conflicts{};
  std::optional<std::string> Description{};
  std::optional<bool> Dirty{};
  // Required here and in GitFacts under the same key, as is root. The two records share further
  // keys, such as changed, dirty, revision and touched_at, but have no common base, so a change to
  // a shared key must be made in both tables.
  std::string Kind{};
  std::optional<std::string> Revision{};
  std::string Root{};
  std::optional<std::string> TouchedAt{};
};
constexpr auto JsonFields(const JJFacts*) {
  using namespace json;
  return Fields("protocol.JJFacts", Field(&JJFacts::Bookmark, "bookmark", MayBeNull),
                Field(&JJFacts::ChangeID, "change_id", MayBeNull),
                Field(&JJFacts::Changed, "changed", MayBeNull),
                Field(&JJFacts::Conflicts, "conflicts", MayBeNull),
                Field(&JJFacts::Description, "description", MayBeNull),
                Field(&JJFacts::Dirty, "dirty", MayBeNull), Field(&JJFacts::Kind, "kind", Required),
                Field(&JJFacts::Revision, "revision", MayBeNull),
                Field(&JJFacts::Root, "root", Required),
                Field(&JJFacts::TouchedAt, "touched_at", MayBeNull));
}
VELTRA_JSON_DECLARE(JJFacts)

// Whether one session's model and profile can run on the target daemon.
struct TransferRunsThere {
  // Required in the table, so a session without alternatives has an empty list. A reader can loop
  // over it without a null check.
  std::vector<std::string> Alternatives{};
  std::string Model{};
  std::string Name{};
  bool Ok{};
  std::string Profile{};
  // Separate from Ok, and the table permits null whatever Ok says. Code that explains why a
  // session cannot run needs a fallback text.
  std::optional<std::string> Reason{};
  std::string SessionID{};
};
constexpr auto JsonFields(const TransferRunsThere*) {
  using namespace json;
  return Fields("protocol.TransferRunsThere",
                Field(&TransferRunsThere::Alternatives, "alternatives", Required),
                Field(&TransferRunsThere::Model, "model", Required),
                Field(&TransferRunsThere::Name, "name", Required),
                Field(&TransferRunsThere::Ok, "ok", Required),
                Field(&TransferRunsThere::Profile, "profile", Required),
                Field(&TransferRunsThere::Reason, "reason", MayBeNull),
                Field(&TransferRunsThere::SessionID, "session_id", Required));
}
VELTRA_JSON_DECLARE(TransferRunsThere)

// The daemon that a move would go to.
struct TransferTargetDaemon {
  std::optional<std::string> Home{};
  std::string Host{};
  // Optional so that a daemon whose protocol number is not known can still be named by Host. Do
  // not read a missing number as 0 when checking compatibility.
  std::optional<int64_t> Protocol{};
};
constexpr auto JsonFields(const TransferTargetDaemon*) {
  using namespace json;
  return Fields("protocol.TransferTargetDaemon",
                Field(&TransferTargetDaemon::Home, "home", MayBeNull),
                Field(&TransferTargetDaemon::Host, "host", Required),
                Field(&TransferTargetDaemon::Protocol, "protocol", MayBeNull));
}
VELTRA_JSON_DECLARE(TransferTargetDaemon)

// The reply of GET /transfers/preflight (queries session_id, target).
struct TransferPreflight {
  // Speaks for the move as a whole, while RunsThere carries an Ok per session. The type does not
  // derive one from the other, so a caller that cares about a single session must look at its
  // entry too.
  bool Available{};
  std::optional<int64_t> Bytes{};
  std::optional<std::string> Code{};
  std::optional<std::string> Reason{};
  std::vector<TransferRunsThere> RunsThere{};
  std::vector<std::string> Sessions{};
  TransferTargetDaemon TargetDaemon{};
};
constexpr auto JsonFields(const TransferPreflight*) {
  using namespace json;
  // Code may be absent or null and is omitted when empty, while bytes and reason are MayBeNull. A
  // client must therefore not rely on the code key being there.
  return Fields("protocol.TransferPreflight",
                Field(&TransferPreflight::Available, "available", Required),
                Field(&TransferPreflight::Bytes, "bytes", MayBeNull),
                Field(&TransferPreflight::Code, "code", AbsentOrNull | OmitEmpty),
                Field(&TransferPreflight::Reason, "reason", MayBeNull),
                Field(&TransferPreflight::RunsThere, "runs_there", Required),
                Field(&TransferPreflight::Sessions, "sessions", Required),
                Field(&TransferPreflight::TargetDaemon, "target_daemon", Required));
}
VELTRA_JSON_DECLARE(TransferPreflight)

// The body of POST /sessions/{session_id}/move.
struct MoveSessionToDaemonJSONRequestBody {
  // A map and not an optional map: a body without this key and a body with an empty object end up
  // the same. The keys are unique and kept in sorted order by std::map.
  std::map<std::string, std::string> Profiles{};
  std::string Target{};
  // Sent by the client in the body and Required, so the identifier has to exist before the request
  // is made and does not come from the reply.
  std::string TransferID{};
};
constexpr auto JsonFields(const MoveSessionToDaemonJSONRequestBody*) {
  using namespace json;
  return Fields(
      "protocol.MoveSessionToDaemonJSONRequestBody",
      Field(&MoveSessionToDaemonJSONRequestBody::Profiles, "profiles", MayBeAbsent | OmitEmpty),
      Field(&MoveSessionToDaemonJSONRequestBody::Target, "target", Required),
      Field(&MoveSessionToDaemonJSONRequestBody::TransferID, "transfer_id", Required));
}
VELTRA_JSON_DECLARE(MoveSessionToDaemonJSONRequestBody)

// One binding of a moved session (an integration or link that names the session).
struct MoveBinding {
  std::string Detail{};
  // Held per binding, so one binding can report an error while others in the same move have none.
  // Move::Error is the separate field for the move itself.
  std::optional<std::string> Error{};
  std::string ID{};
  std::string Kind{};
  std::string Label{};
  // NewURL and OldURL are optional independently of each other, so a binding may have one, both or
  // neither. Check each before building a link.
  std::optional<std::string> NewURL{};
  std::optional<std::string> OldURL{};
  std::string Status{};
};
constexpr auto JsonFields(const MoveBinding*) {
  using namespace json;
  return Fields(
      "protocol.MoveBinding", Field(&MoveBinding::Detail, "detail", Required),
      Field(&MoveBinding::Error, "error", MayBeNull), Field(&MoveBinding::ID, "id", Required),
      Field(&MoveBinding::Kind, "kind", Required), Field(&MoveBinding::Label, "label", Required),
      Field(&MoveBinding::NewURL, "new_url", MayBeNull),
      Field(&MoveBinding::OldURL, "old_url", MayBeNull),
      Field(&MoveBinding::Status, "status", Required));
}
VELTRA_JSON_DECLARE(MoveBinding)

// Why a move failed.
struct MoveError {
  std::string Code{};
  std::string Detail{};
};
constexpr auto JsonFields(const MoveError*) {
  using namespace json;
  // Both parts are Required, so an error that is present has a code and a detail. The case of no
  // error is expressed by the empty optional in Move.
  return Fields("protocol.MoveError", Field(&MoveError::Code, "code", Required),
                Field(&MoveError::Detail, "detail", Required));
}
VELTRA_JSON_DECLARE(MoveError)

// How far a move is.
struct MoveProgress {
  // Both numbers start at 0, so a percentage must guard against a total of 0. With 25 bytes done
  // of 100 the result is 25 percent, but for a fresh record the division would be 0 by 0.
  int64_t BytesDone{};
  int64_t BytesTotal{};
};
constexpr auto JsonFields(const MoveProgress*) {
  using namespace json;
  return Fields("protocol.MoveProgress", Field(&MoveProgress::BytesDone, "bytes_done", Required),
                Field(&MoveProgress::BytesTotal, "bytes_total", Required));
}
VELTRA_JSON_DECLARE(MoveProgress)

// A move of a session to another daemon (the reply of starting it, of GET /transfers/{transfer_id}
// and of POST /transfers/{transfer_id}/finish).
struct Move {
  std::vector<MoveBinding> Bindings{};
  // Empty for a move that has no error. It is separate from State and Reason, so code that sets a
  // failed state has to fill this in as well if the cause should reach the client.
  std::optional<MoveError> Error{};
  std::string ID{};
  // Required, so a move that lost nothing carries an empty list and not null.
  std::vector<std::string> Lost{};
  MoveProgress Progress{};
  std::optional<std::string> Reason{};
  std::string SessionID{};
  std::string State{};
  std::string Target{};
  std::optional<std::string> TargetHome{};
  // Optional because the session on the target may have no identifier yet. SessionID is the plain,
  // required one and is a different field, so do not use one in place of the other.
  std::optional<std::string> TargetSessionID{};
};
constexpr auto JsonFields(const Move*) {
  using namespace json;
  // Progress is Required and held by value, so a poll of the transfer can read its byte counts
  // without a null check, whatever the state is. The error, the reason and the two target details
  // besides the target name may be null.
  return Fields("protocol.Move", Field(&Move::Bindings, "bindings", Required),
                Field(&Move::Error, "error", MayBeNull), Field(&Move::ID, "id", Required),
                Field(&Move::Lost, "lost", Required), Field(&Move::Progress, "progress", Required),
                Field(&Move::Reason, "reason", MayBeNull),
                Field(&Move::SessionID, "session_id", Required),
                Field(&Move::State, "state", Required), Field(&Move::Target, "target", Required),
                Field(&Move::TargetHome, "target_home", MayBeNull),
                Field(&Move::TargetSessionID, "target_session_id", MayBeNull));
}
VELTRA_JSON_DECLARE(Move)

}  // namespace veltra::protocol
