// Input requests and the daemon's input records, history pages, entry contents,
// context snapshots and the context size records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_common.hpp"

namespace veltra::protocol {

// Where a piece of content that was too large to inline can be read.
struct ContentReference {
  int64_t Bytes{};
  std::string Field{};
  std::string URL{};
};
constexpr auto JsonFields(const ContentReference*) {
  using namespace json;
  return Fields("protocol.ContentReference", Field(&ContentReference::Bytes, "bytes", Required),
                Field(&ContentReference::Field, "field", Required),
                Field(&ContentReference::URL, "url", Required));
}
VELTRA_JSON_DECLARE(ContentReference)

// A file attached to a history entry.
struct FileAttachment {
  std::string Name{};
  int64_t Size{};
};
constexpr auto JsonFields(const FileAttachment*) {
  using namespace json;
  return Fields("protocol.FileAttachment", Field(&FileAttachment::Name, "name", Required),
                Field(&FileAttachment::Size, "size", Required));
}
VELTRA_JSON_DECLARE(FileAttachment)

// The mail details of an entry that another session or an outside sender delivered.
struct HistoryMail {
  bool Answer{};
  bool External{};
  std::string Kind{};
  std::string MailID{};
  std::string SenderLabel{};
  std::optional<std::string> SenderSessionID{};
};
constexpr auto JsonFields(const HistoryMail*) {
  using namespace json;
  return Fields("protocol.HistoryMail", Field(&HistoryMail::Answer, "answer", Required),
                Field(&HistoryMail::External, "external", Required),
                Field(&HistoryMail::Kind, "kind", Required),
                Field(&HistoryMail::MailID, "mail_id", Required),
                Field(&HistoryMail::SenderLabel, "sender_label", Required),
                Field(&HistoryMail::SenderSessionID, "sender_session_id", MayBeNull));
}
VELTRA_JSON_DECLARE(HistoryMail)

struct HistoryEntryTool {
  std::string Name{};
  std::optional<std::string> ProgressCallID{};
  std::string Status{};
  std::optional<std::string> Title{};
  std::string ToolCallID{};
};
constexpr auto JsonFields(const HistoryEntryTool*) {
  using namespace json;
  return Fields("protocol.HistoryEntryTool", Field(&HistoryEntryTool::Name, "name", Required),
                Field(&HistoryEntryTool::ProgressCallID, "progress_call_id", MayBeNull),
                Field(&HistoryEntryTool::Status, "status", Required),
                Field(&HistoryEntryTool::Title, "title", AbsentOrNull | OmitEmpty),
                Field(&HistoryEntryTool::ToolCallID, "tool_call_id", Required));
}

// One entry of a session's history.
struct HistoryEntry {
  std::optional<std::string> CheckpointID{};
  std::vector<json::RawValue> Content{};
  bool ContentComplete{};
  std::optional<std::string> CreatedAt{};
  std::vector<FileAttachment> Files{};
  std::string ID{};
  std::optional<std::string> InputID{};
  std::string Kind{};
  std::optional<HistoryMail> Mail{};
  std::optional<std::string> Phase{};
  int64_t Position{};
  std::optional<int64_t> ThinkingDurationMs{};
  std::optional<HistoryEntryTool> Tool{};
  std::optional<std::string> TurnID{};
  std::optional<std::string> TurnType{};
};
constexpr auto JsonFields(const HistoryEntry*) {
  using namespace json;
  return Fields(
      "protocol.HistoryEntry", Field(&HistoryEntry::CheckpointID, "checkpoint_id", MayBeNull),
      Field(&HistoryEntry::Content, "content", Required),
      Field(&HistoryEntry::ContentComplete, "content_complete", Required),
      Field(&HistoryEntry::CreatedAt, "created_at", MayBeNull),
      Field(&HistoryEntry::Files, "files", MayBeAbsent | OmitEmpty),
      Field(&HistoryEntry::ID, "id", Required),
      Field(&HistoryEntry::InputID, "input_id", MayBeNull),
      Field(&HistoryEntry::Kind, "kind", Required),
      Field(&HistoryEntry::Mail, "mail", AbsentOrNull | OmitEmpty),
      Field(&HistoryEntry::Phase, "phase", MayBeNull),
      Field(&HistoryEntry::Position, "position", Required),
      Field(&HistoryEntry::ThinkingDurationMs, "thinking_duration_ms", AbsentOrNull | OmitEmpty),
      Field(&HistoryEntry::Tool, "tool", MayBeNull),
      Field(&HistoryEntry::TurnID, "turn_id", MayBeNull),
      Field(&HistoryEntry::TurnType, "turn_type", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HistoryEntry)

// A page of history entries (GET /sessions/{session_id}/history).
struct HistoryPage {
  int64_t HighWater{};
  std::vector<HistoryEntry> Items{};
  std::optional<std::string> Newer{};
  std::optional<std::string> Older{};
};
constexpr auto JsonFields(const HistoryPage*) {
  using namespace json;
  return Fields("protocol.HistoryPage", Field(&HistoryPage::HighWater, "high_water", Required),
                Field(&HistoryPage::Items, "items", Required),
                Field(&HistoryPage::Newer, "newer", MayBeNull),
                Field(&HistoryPage::Older, "older", MayBeNull));
}
VELTRA_JSON_DECLARE(HistoryPage)

// The correction factor of estimates in thousandths (per_mille), how many reports it rests on, and
// its state ("provisional" or "calibrated").
struct SizeCorrection {
  int64_t PerMille{};
  std::optional<int64_t> Reports{};
  std::string State{};
};
constexpr auto JsonFields(const SizeCorrection*) {
  using namespace json;
  return Fields("protocol.SizeCorrection", Field(&SizeCorrection::PerMille, "per_mille", Required),
                Field(&SizeCorrection::Reports, "reports", MayBeNull),
                Field(&SizeCorrection::State, "state", Required));
}
VELTRA_JSON_DECLARE(SizeCorrection)

// An estimated token count and the correction applied to the estimate.
struct SizeEstimated {
  std::optional<SizeCorrection> Correction{};
  int64_t Tokens{};
};
constexpr auto JsonFields(const SizeEstimated*) {
  using namespace json;
  return Fields("protocol.SizeEstimated",
                Field(&SizeEstimated::Correction, "correction", MayBeNull),
                Field(&SizeEstimated::Tokens, "tokens", Required));
}
VELTRA_JSON_DECLARE(SizeEstimated)

// A measured token count and where it came from (source.
struct SizeMeasured {
  std::string Source{};
  int64_t Tokens{};
};
constexpr auto JsonFields(const SizeMeasured*) {
  using namespace json;
  return Fields("protocol.SizeMeasured", Field(&SizeMeasured::Source, "source", Required),
                Field(&SizeMeasured::Tokens, "tokens", Required));
}
VELTRA_JSON_DECLARE(SizeMeasured)

// The context size in tokens, with how it was measured (measured) or estimated (estimated).
struct Size {
  std::optional<SizeEstimated> Estimated{};
  std::optional<SizeMeasured> Measured{};
  int64_t Tokens{};
};
constexpr auto JsonFields(const Size*) {
  using namespace json;
  return Fields("protocol.Size", Field(&Size::Estimated, "estimated", MayBeNull),
                Field(&Size::Measured, "measured", MayBeNull),
                Field(&Size::Tokens, "tokens", Required));
}
VELTRA_JSON_DECLARE(Size)

// A file carried inside a message input.
struct FileUpload {
  std::string Data{};
  std::string Name{};
};
constexpr auto JsonFields(const FileUpload*) {
  using namespace json;
  return Fields("protocol.FileUpload", Field(&FileUpload::Data, "data", Required),
                Field(&FileUpload::Name, "name", Required));
}
VELTRA_JSON_DECLARE(FileUpload)

// The body of a message input.
struct MessageInputRequest {
  std::optional<std::string> ClientID{};
  std::vector<FileUpload> Files{};
  std::vector<json::RawValue> Images{};
  std::string Kind{};
  std::optional<std::string> ObservedAnswer{};
  std::vector<std::string> Pastes{};
  std::string Text{};
};
constexpr auto JsonFields(const MessageInputRequest*) {
  using namespace json;
  return Fields(
      "protocol.MessageInputRequest",
      Field(&MessageInputRequest::ClientID, "client_id", MayBeAbsent | OmitEmpty),
      Field(&MessageInputRequest::Files, "files", MayBeAbsent | OmitEmpty),
      Field(&MessageInputRequest::Images, "images", MayBeAbsent | OmitEmpty),
      Field(&MessageInputRequest::Kind, "kind", Required),
      Field(&MessageInputRequest::ObservedAnswer, "observed_answer", MayBeAbsent | OmitEmpty),
      Field(&MessageInputRequest::Pastes, "pastes", MayBeAbsent | OmitEmpty),
      Field(&MessageInputRequest::Text, "text", Required));
}
VELTRA_JSON_DECLARE(MessageInputRequest)

// The body of a command input.
struct CommandInputRequest {
  json::RawValue Arguments{};
  std::optional<std::string> ClientID{};
  std::string CommandID{};
  std::string Kind{};
};
constexpr auto JsonFields(const CommandInputRequest*) {
  using namespace json;
  return Fields("protocol.CommandInputRequest",
                Field(&CommandInputRequest::Arguments, "arguments", Required),
                Field(&CommandInputRequest::ClientID, "client_id", MayBeAbsent | OmitEmpty),
                Field(&CommandInputRequest::CommandID, "command_id", Required),
                Field(&CommandInputRequest::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(CommandInputRequest)

// The body of an input that lets the session continue without new text.
struct ContinueInputRequest {
  std::optional<std::string> ClientID{};
  std::string Kind{};
};
constexpr auto JsonFields(const ContinueInputRequest*) {
  using namespace json;
  return Fields("protocol.ContinueInputRequest",
                Field(&ContinueInputRequest::ClientID, "client_id", MayBeAbsent | OmitEmpty),
                Field(&ContinueInputRequest::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(ContinueInputRequest)

// The body of a skill input.
struct SkillInputRequest {
  std::string Arguments{};
  std::string CandidateID{};
  std::string CatalogRevision{};
  std::optional<std::string> ClientID{};
  std::string Kind{};
};
constexpr auto JsonFields(const SkillInputRequest*) {
  using namespace json;
  return Fields("protocol.SkillInputRequest",
                Field(&SkillInputRequest::Arguments, "arguments", Required),
                Field(&SkillInputRequest::CandidateID, "candidate_id", Required),
                Field(&SkillInputRequest::CatalogRevision, "catalog_revision", Required),
                Field(&SkillInputRequest::ClientID, "client_id", MayBeAbsent | OmitEmpty),
                Field(&SkillInputRequest::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(SkillInputRequest)

// The reference by which a message input names an image whose bytes were sent before with PUT
// /sessions/{session_id}/uploads/{upload_id}.
struct UploadReference {
  std::string Upload{};
};
constexpr auto JsonFields(const UploadReference*) {
  using namespace json;
  return Fields("protocol.UploadReference", Field(&UploadReference::Upload, "upload", Required));
}
VELTRA_JSON_DECLARE(UploadReference)

struct AdmissionProblemFieldsItem {
  std::string Detail{};
  std::string Pointer{};
};
constexpr auto JsonFields(const AdmissionProblemFieldsItem*) {
  using namespace json;
  return Fields("protocol.AdmissionProblemFieldsItem",
                Field(&AdmissionProblemFieldsItem::Detail, "detail", Required),
                Field(&AdmissionProblemFieldsItem::Pointer, "pointer", Required));
}

// Why an input was rejected, in the form of an HTTP problem.
struct AdmissionProblem {
  std::string Code{};
  std::string Detail{};
  std::vector<AdmissionProblemFieldsItem> Fields{};
  int64_t Status{};
  std::string Title{};
  std::string Type{};
};
constexpr auto JsonFields(const AdmissionProblem*) {
  using namespace json;
  return Fields("protocol.AdmissionProblem", Field(&AdmissionProblem::Code, "code", Required),
                Field(&AdmissionProblem::Detail, "detail", Required),
                Field(&AdmissionProblem::Fields, "fields", MayBeAbsent | OmitEmpty),
                Field(&AdmissionProblem::Status, "status", Required),
                Field(&AdmissionProblem::Title, "title", Required),
                Field(&AdmissionProblem::Type, "type", Required));
}
VELTRA_JSON_DECLARE(AdmissionProblem)

// The turn that runs an input.
struct Turn {
  std::optional<std::string> EndedAt{};
  std::string ID{};
  std::optional<SafeReason> Outcome{};
  std::string StartedAt{};
  std::string State{};
};
constexpr auto JsonFields(const Turn*) {
  using namespace json;
  return Fields("protocol.Turn", Field(&Turn::EndedAt, "ended_at", MayBeNull),
                Field(&Turn::ID, "id", Required), Field(&Turn::Outcome, "outcome", MayBeNull),
                Field(&Turn::StartedAt, "started_at", Required),
                Field(&Turn::State, "state", Required));
}
VELTRA_JSON_DECLARE(Turn)

// The daemon's record of one input.
struct Input {
  std::optional<int64_t> AcceptanceOrder{};
  std::optional<std::string> AcceptedAt{};
  std::string Admission{};
  std::optional<SafeReason> BlockingReason{};
  std::optional<std::string> ClientID{};
  std::optional<std::string> Delivery{};
  int64_t HTTPStatus{};
  std::string ID{};
  std::string Kind{};
  std::optional<AdmissionProblem> Problem{};
  std::string SessionID{};
  std::optional<int64_t> TranscriptPosition{};
  std::optional<protocol::Turn> Turn{};
};
constexpr auto JsonFields(const Input*) {
  using namespace json;
  return Fields("protocol.Input", Field(&Input::AcceptanceOrder, "acceptance_order", MayBeNull),
                Field(&Input::AcceptedAt, "accepted_at", MayBeNull),
                Field(&Input::Admission, "admission", Required),
                Field(&Input::BlockingReason, "blocking_reason", MayBeNull),
                Field(&Input::ClientID, "client_id", MayBeNull),
                Field(&Input::Delivery, "delivery", MayBeNull),
                Field(&Input::HTTPStatus, "http_status", Required),
                Field(&Input::ID, "id", Required), Field(&Input::Kind, "kind", Required),
                Field(&Input::Problem, "problem", MayBeNull),
                Field(&Input::SessionID, "session_id", Required),
                Field(&Input::TranscriptPosition, "transcript_position", MayBeNull),
                Field(&Input::Turn, "turn", MayBeNull));
}
VELTRA_JSON_DECLARE(Input)

// The reply of POST /sessions/{session_id}/inputs/{input_id}/cancel.
struct InputCancellation {
  protocol::Input Input{};
  std::string Result{};
};
constexpr auto JsonFields(const InputCancellation*) {
  using namespace json;
  return Fields("protocol.InputCancellation", Field(&InputCancellation::Input, "input", Required),
                Field(&InputCancellation::Result, "result", Required));
}
VELTRA_JSON_DECLARE(InputCancellation)

// The body of PUT /sessions/{session_id}/shell-commands/{command_id}.
struct ShellCommandRequest {
  std::string Command{};
};
constexpr auto JsonFields(const ShellCommandRequest*) {
  using namespace json;
  return Fields("protocol.ShellCommandRequest",
                Field(&ShellCommandRequest::Command, "command", Required));
}
VELTRA_JSON_DECLARE(ShellCommandRequest)

// One page of a shell command's output (GET /sessions/{session_id}/shell-
// commands/{command_id}/output with offset and limit).
struct ShellCommandOutput {
  std::optional<int64_t> NextOffset{};
  std::string Text{};
};
constexpr auto JsonFields(const ShellCommandOutput*) {
  using namespace json;
  return Fields("protocol.ShellCommandOutput",
                Field(&ShellCommandOutput::NextOffset, "next_offset", MayBeNull),
                Field(&ShellCommandOutput::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ShellCommandOutput)

// The body of PUT /sessions/{session_id}/side-questions/{question_id}.
struct SideQuestionRequest {
  std::string Question{};
};
constexpr auto JsonFields(const SideQuestionRequest*) {
  using namespace json;
  return Fields("protocol.SideQuestionRequest",
                Field(&SideQuestionRequest::Question, "question", Required));
}
VELTRA_JSON_DECLARE(SideQuestionRequest)

// One piece of an entry's content.
struct EntryContentBatchPart {
  bool Complete{};
  std::string Encoding{};
  std::string EntryID{};
  std::string Field{};
  int64_t OffsetBytes{};
  std::string Text{};
};
constexpr auto JsonFields(const EntryContentBatchPart*) {
  using namespace json;
  return Fields("protocol.EntryContentBatchPart",
                Field(&EntryContentBatchPart::Complete, "complete", Required),
                Field(&EntryContentBatchPart::Encoding, "encoding", Required),
                Field(&EntryContentBatchPart::EntryID, "entry_id", Required),
                Field(&EntryContentBatchPart::Field, "field", Required),
                Field(&EntryContentBatchPart::OffsetBytes, "offset_bytes", Required),
                Field(&EntryContentBatchPart::Text, "text", Required));
}
VELTRA_JSON_DECLARE(EntryContentBatchPart)

// One page of GET /sessions/{session_id}/history/content (the entries named in the query entries).
struct EntryContentBatch {
  std::optional<std::string> Next{};
  std::vector<EntryContentBatchPart> Parts{};
};
constexpr auto JsonFields(const EntryContentBatch*) {
  using namespace json;
  return Fields("protocol.EntryContentBatch", Field(&EntryContentBatch::Next, "next", MayBeNull),
                Field(&EntryContentBatch::Parts, "parts", Required));
}
VELTRA_JSON_DECLARE(EntryContentBatch)

// One piece of content in an EntryContentPage.
struct ContentPart {
  bool Complete{};
  std::string Encoding{};
  std::string Field{};
  int64_t OffsetBytes{};
  std::string Text{};
};
constexpr auto JsonFields(const ContentPart*) {
  using namespace json;
  return Fields("protocol.ContentPart", Field(&ContentPart::Complete, "complete", Required),
                Field(&ContentPart::Encoding, "encoding", Required),
                Field(&ContentPart::Field, "field", Required),
                Field(&ContentPart::OffsetBytes, "offset_bytes", Required),
                Field(&ContentPart::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ContentPart)

// A page of the content of one entry or live output, read through a content reference.
struct EntryContentPage {
  std::string EntryID{};
  std::optional<std::string> Next{};
  std::vector<ContentPart> Parts{};
};
constexpr auto JsonFields(const EntryContentPage*) {
  using namespace json;
  return Fields("protocol.EntryContentPage",
                Field(&EntryContentPage::EntryID, "entry_id", Required),
                Field(&EntryContentPage::Next, "next", MayBeNull),
                Field(&EntryContentPage::Parts, "parts", Required));
}
VELTRA_JSON_DECLARE(EntryContentPage)

// An image in the history.
struct ImageMetadata {
  int64_t Height{};
  std::string MimeType{};
  int64_t OriginalBytes{};
  ContentReference Reference{};
  int64_t Width{};
};
constexpr auto JsonFields(const ImageMetadata*) {
  using namespace json;
  return Fields("protocol.ImageMetadata", Field(&ImageMetadata::Height, "height", Required),
                Field(&ImageMetadata::MimeType, "mime_type", Required),
                Field(&ImageMetadata::OriginalBytes, "original_bytes", Required),
                Field(&ImageMetadata::Reference, "reference", Required),
                Field(&ImageMetadata::Width, "width", Required));
}
VELTRA_JSON_DECLARE(ImageMetadata)

// The mail details that the sessions collection reports for a delivered mail.
struct MailMetadata {
  bool Answer{};
  int64_t Bytes{};
  bool External{};
  std::string Kind{};
  std::string MailID{};
  bool Notifies{};
  std::string ReceiverSessionID{};
  std::optional<std::string> SenderLabel{};
  std::optional<std::string> SenderSessionID{};
};
constexpr auto JsonFields(const MailMetadata*) {
  using namespace json;
  return Fields("protocol.MailMetadata", Field(&MailMetadata::Answer, "answer", Required),
                Field(&MailMetadata::Bytes, "bytes", Required),
                Field(&MailMetadata::External, "external", Required),
                Field(&MailMetadata::Kind, "kind", Required),
                Field(&MailMetadata::MailID, "mail_id", Required),
                Field(&MailMetadata::Notifies, "notifies", Required),
                Field(&MailMetadata::ReceiverSessionID, "receiver_session_id", Required),
                Field(&MailMetadata::SenderLabel, "sender_label", MayBeNull),
                Field(&MailMetadata::SenderSessionID, "sender_session_id", MayBeNull));
}
VELTRA_JSON_DECLARE(MailMetadata)

// The compaction part of a context summary.
struct ContextCompaction {
  std::optional<int64_t> AfterItems{};
  std::optional<int64_t> BeforeItems{};
  std::optional<int64_t> InputLimitTokens{};
  std::optional<int64_t> ProviderCachedInputTokens{};
  std::optional<int64_t> ProviderInputTokens{};
  std::optional<protocol::Size> Size{};
  std::optional<std::string> Source{};
  std::string Status{};
  std::optional<std::string> Strategy{};
  std::optional<int64_t> TriggerTokens{};
};
constexpr auto JsonFields(const ContextCompaction*) {
  using namespace json;
  return Fields("protocol.ContextCompaction",
                Field(&ContextCompaction::AfterItems, "after_items", MayBeNull),
                Field(&ContextCompaction::BeforeItems, "before_items", MayBeNull),
                Field(&ContextCompaction::InputLimitTokens, "input_limit_tokens", MayBeNull),
                Field(&ContextCompaction::ProviderCachedInputTokens, "provider_cached_input_tokens",
                      MayBeNull),
                Field(&ContextCompaction::ProviderInputTokens, "provider_input_tokens", MayBeNull),
                Field(&ContextCompaction::Size, "size", MayBeNull),
                Field(&ContextCompaction::Source, "source", MayBeNull),
                Field(&ContextCompaction::Status, "status", Required),
                Field(&ContextCompaction::Strategy, "strategy", MayBeNull),
                Field(&ContextCompaction::TriggerTokens, "trigger_tokens", MayBeNull));
}
VELTRA_JSON_DECLARE(ContextCompaction)

// The tokens taken by images, audio and video in the context.
struct ContextMediaTokens {
  int64_t Audio{};
  int64_t Images{};
  int64_t Video{};
};
constexpr auto JsonFields(const ContextMediaTokens*) {
  using namespace json;
  return Fields("protocol.ContextMediaTokens", Field(&ContextMediaTokens::Audio, "audio", Required),
                Field(&ContextMediaTokens::Images, "images", Required),
                Field(&ContextMediaTokens::Video, "video", Required));
}
VELTRA_JSON_DECLARE(ContextMediaTokens)

// One section of the prepared context.
struct ContextSection {
  std::string ID{};
  int64_t ItemCount{};
  std::string Kind{};
  std::string Label{};
  int64_t PageCount{};
  protocol::Preview Preview{};
  std::optional<std::string> Source{};
  int64_t UTF8Bytes{};
};
constexpr auto JsonFields(const ContextSection*) {
  using namespace json;
  return Fields("protocol.ContextSection", Field(&ContextSection::ID, "id", Required),
                Field(&ContextSection::ItemCount, "item_count", Required),
                Field(&ContextSection::Kind, "kind", Required),
                Field(&ContextSection::Label, "label", Required),
                Field(&ContextSection::PageCount, "page_count", Required),
                Field(&ContextSection::Preview, "preview", Required),
                Field(&ContextSection::Source, "source", MayBeNull),
                Field(&ContextSection::UTF8Bytes, "utf8_bytes", Required));
}
VELTRA_JSON_DECLARE(ContextSection)

// The prepared context of a session (GET /sessions/{session_id}/context).
struct ContextSummary {
  std::optional<std::string> CapturedAt{};
  ContextCompaction Compaction{};
  std::optional<int64_t> ContextWindowTokens{};
  std::optional<ContextMediaTokens> MediaTokens{};
  std::optional<std::string> Model{};
  std::optional<std::string> Protocol{};
  std::optional<std::string> Provider{};
  std::optional<SafeReason> Reason{};
  std::vector<ContextSection> Sections{};
  std::optional<std::string> SnapshotID{};
  std::string State{};
};
constexpr auto JsonFields(const ContextSummary*) {
  using namespace json;
  return Fields("protocol.ContextSummary",
                Field(&ContextSummary::CapturedAt, "captured_at", MayBeNull),
                Field(&ContextSummary::Compaction, "compaction", Required),
                Field(&ContextSummary::ContextWindowTokens, "context_window_tokens", MayBeNull),
                Field(&ContextSummary::MediaTokens, "media_tokens", MayBeAbsent | OmitEmpty),
                Field(&ContextSummary::Model, "model", MayBeNull),
                Field(&ContextSummary::Protocol, "protocol", MayBeNull),
                Field(&ContextSummary::Provider, "provider", MayBeNull),
                Field(&ContextSummary::Reason, "reason", MayBeNull),
                Field(&ContextSummary::Sections, "sections", Required),
                Field(&ContextSummary::SnapshotID, "snapshot_id", MayBeNull),
                Field(&ContextSummary::State, "state", Required));
}
VELTRA_JSON_DECLARE(ContextSummary)

// One page of a context section (GET
// /sessions/{session_id}/context/{snapshot_id}/sections/{section_id} with the query page).
struct ContextSectionPage {
  std::optional<std::string> Omitted{};
  int64_t Page{};
  int64_t PageCount{};
  std::string SectionID{};
  std::string SnapshotID{};
  std::string Text{};
};
constexpr auto JsonFields(const ContextSectionPage*) {
  using namespace json;
  return Fields("protocol.ContextSectionPage",
                Field(&ContextSectionPage::Omitted, "omitted", MayBeNull),
                Field(&ContextSectionPage::Page, "page", Required),
                Field(&ContextSectionPage::PageCount, "page_count", Required),
                Field(&ContextSectionPage::SectionID, "section_id", Required),
                Field(&ContextSectionPage::SnapshotID, "snapshot_id", Required),
                Field(&ContextSectionPage::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ContextSectionPage)

// The context window of a session (GET /sessions/{session_id}/context-window).
struct ContextWindow {
  std::optional<int64_t> ContextWindow{};
  std::optional<int64_t> EffectiveContextTokens{};
  std::string Message{};
  std::optional<int64_t> ModelContextTokens{};
  std::string Source{};
};
constexpr auto JsonFields(const ContextWindow*) {
  using namespace json;
  return Fields(
      "protocol.ContextWindow", Field(&ContextWindow::ContextWindow, "context_window", MayBeNull),
      Field(&ContextWindow::EffectiveContextTokens, "effective_context_tokens", MayBeNull),
      Field(&ContextWindow::Message, "message", Required),
      Field(&ContextWindow::ModelContextTokens, "model_context_tokens", MayBeNull),
      Field(&ContextWindow::Source, "source", Required));
}
VELTRA_JSON_DECLARE(ContextWindow)

}  // namespace veltra::protocol
