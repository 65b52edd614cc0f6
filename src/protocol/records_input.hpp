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

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

// Where a piece of content that was too large to inline can be read.
struct ContentReference {
  // The empty braces zero the number and leave the strings empty, so a record built by hand holds
  // defined values before it is filled. The rows below mark all three members Required, so a
  // reference has no partial form in JSON.
  int64_t Bytes{};
  std::string Field{};
  std::string URL{};
};
// The pointer parameter is a tag: it has no name and is never read, and its type alone picks the
// overload for a record. R cannot be deduced from it, so it takes its default, the record itself.
// Writing &R::Bytes instead of &ContentReference::Bytes makes the rows depend on R, which delays
// their instantiation until the table is used. The other tables in this header follow the same
// pattern.
template <typename R = ContentReference>
constexpr auto JsonFields(const ContentReference*) {
  using namespace json;
  // Each row ties a member to its JSON key and to flags for a missing value. The record has a
  // member called Field, but it does not clash with the bare Field calls: &R::Field is looked up
  // inside the record, the calls outside it.
  return Fields("protocol.ContentReference", Field(&R::Bytes, "bytes", Required),
                Field(&R::Field, "field", Required), Field(&R::URL, "url", Required));
}
// A record that is encoded or decoded on its own needs this line as well as a VELTRA_JSON_DEFINE
// line in records_input.cpp. A record that occurs just inside another one, such as
// HistoryEntryTool, has a table but neither line.
VELTRA_JSON_DECLARE(ContentReference)

// A file attached to a history entry.
struct FileAttachment {
  // The JSON form carries just the name and the size; the bytes of the file are not part of this
  // record.
  std::string Name{};
  int64_t Size{};
};
template <typename R = FileAttachment>
constexpr auto JsonFields(const FileAttachment*) {
  using namespace json;
  return Fields("protocol.FileAttachment", Field(&R::Name, "name", Required),
                Field(&R::Size, "size", Required));
}
VELTRA_JSON_DECLARE(FileAttachment)

// The mail details of an entry that another session or an outside sender delivered.
struct HistoryMail {
  // The record is an aggregate, so members can be initialised by position. Answer and External are
  // both bool and stand side by side: swapping them would still compile and silently exchange the
  // two values in code that initialises this way.
  bool Answer{};
  bool External{};
  std::string Kind{};
  std::string MailID{};
  std::string SenderLabel{};
  // This is the one member that can be without a value, and its row says MayBeNull. An unset
  // sender session is therefore distinct from an empty string, and readers must test the optional
  // before using it. SenderLabel has no such state here, though it does in MailMetadata.
  std::optional<std::string> SenderSessionID{};
};
template <typename R = HistoryMail>
constexpr auto JsonFields(const HistoryMail*) {
  using namespace json;
  return Fields("protocol.HistoryMail", Field(&R::Answer, "answer", Required),
                Field(&R::External, "external", Required), Field(&R::Kind, "kind", Required),
                Field(&R::MailID, "mail_id", Required),
                Field(&R::SenderLabel, "sender_label", Required),
                Field(&R::SenderSessionID, "sender_session_id", MayBeNull));
}
VELTRA_JSON_DECLARE(HistoryMail)

struct HistoryEntryTool {
  // It is declared before HistoryEntry because that record holds it in a std::optional, which
  // needs a complete type.
  std::string Name{};
  std::optional<std::string> ProgressCallID{};
  std::string Status{};
  std::optional<std::string> Title{};
  std::string ToolCallID{};
};
template <typename R = HistoryEntryTool>
constexpr auto JsonFields(const HistoryEntryTool*) {
  using namespace json;
  // The two optional strings are treated differently when unset: progress_call_id is flagged as
  // nullable, so its key stays with null, while title is flagged to be omitted and its key
  // disappears. A reader of the JSON must cope with both forms.
  return Fields("protocol.HistoryEntryTool", Field(&R::Name, "name", Required),
                Field(&R::ProgressCallID, "progress_call_id", MayBeNull),
                Field(&R::Status, "status", Required),
                Field(&R::Title, "title", AbsentOrNull | OmitEmpty),
                Field(&R::ToolCallID, "tool_call_id", Required));
}

// One entry of a session's history.
struct HistoryEntry {
  std::optional<std::string> CheckpointID{};
  // The elements stay raw JSON values instead of a typed record, so this header sets no shape for
  // them. Code that needs what is inside has to decode each element itself.
  std::vector<json::RawValue> Content{};
  bool ContentComplete{};
  std::optional<std::string> CreatedAt{};
  std::vector<FileAttachment> Files{};
  std::string ID{};
  std::optional<std::string> InputID{};
  std::string Kind{};
  // Mail and Tool are optional records, so an entry can have either, both or neither, and nothing
  // in the type ties them to the value of Kind. Check the optional itself before reading a member
  // through it.
  std::optional<HistoryMail> Mail{};
  std::optional<std::string> Phase{};
  int64_t Position{};
  std::optional<int64_t> ThinkingDurationMs{};
  std::optional<HistoryEntryTool> Tool{};
  std::optional<std::string> TurnID{};
  std::optional<std::string> TurnType{};
};
template <typename R = HistoryEntry>
constexpr auto JsonFields(const HistoryEntry*) {
  using namespace json;
  // The flags give unset values two forms. For an entry with no files, mail, thinking duration or
  // turn type, those four keys are left out, while an unset checkpoint, tool, phase or turn ID is
  // written as null. The content key is Required, so an entry without content still has it, with
  // an empty array. Changing a flag changes the JSON that clients see.
  return Fields("protocol.HistoryEntry", Field(&R::CheckpointID, "checkpoint_id", MayBeNull),
                Field(&R::Content, "content", Required),
                Field(&R::ContentComplete, "content_complete", Required),
                Field(&R::CreatedAt, "created_at", MayBeNull),
                Field(&R::Files, "files", MayBeAbsent | OmitEmpty), Field(&R::ID, "id", Required),
                Field(&R::InputID, "input_id", MayBeNull), Field(&R::Kind, "kind", Required),
                Field(&R::Mail, "mail", AbsentOrNull | OmitEmpty),
                Field(&R::Phase, "phase", MayBeNull), Field(&R::Position, "position", Required),
                Field(&R::ThinkingDurationMs, "thinking_duration_ms", AbsentOrNull | OmitEmpty),
                Field(&R::Tool, "tool", MayBeNull), Field(&R::TurnID, "turn_id", MayBeNull),
                Field(&R::TurnType, "turn_type", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(HistoryEntry)

// A page of history entries.
struct HistoryPage {
  // HighWater belongs to the page as a whole and is Required, so it is present even when Items is
  // empty.
  int64_t HighWater{};
  std::vector<HistoryEntry> Items{};
  // Newer and Older are independent optionals, so a page can carry one, both or neither. Their
  // rows are nullable without OmitEmpty, which keeps both keys in the JSON when they are unset.
  std::optional<std::string> Newer{};
  std::optional<std::string> Older{};
};
template <typename R = HistoryPage>
constexpr auto JsonFields(const HistoryPage*) {
  using namespace json;
  return Fields("protocol.HistoryPage", Field(&R::HighWater, "high_water", Required),
                Field(&R::Items, "items", Required), Field(&R::Newer, "newer", MayBeNull),
                Field(&R::Older, "older", MayBeNull));
}
VELTRA_JSON_DECLARE(HistoryPage)

// The correction factor of estimates in thousandths, how many reports it rests on, and its state.
struct SizeCorrection {
  // In thousandths, 1000 stands for a factor of 1, and 1250 for 1.25, which turns an estimate of
  // 800 tokens into 1000. The default is 0, not the neutral 1000, so code that builds this record
  // must set the value.
  int64_t PerMille{};
  // Being optional, an unknown number of reports (null) stays distinct from a known number of
  // zero.
  std::optional<int64_t> Reports{};
  std::string State{};
};
template <typename R = SizeCorrection>
constexpr auto JsonFields(const SizeCorrection*) {
  using namespace json;
  return Fields("protocol.SizeCorrection", Field(&R::PerMille, "per_mille", Required),
                Field(&R::Reports, "reports", MayBeNull), Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(SizeCorrection)

// An estimated token count and the correction applied to the estimate.
struct SizeEstimated {
  // An unset correction is written as null and means that the record names no factor at all, which
  // differs from a correction whose factor is 1000.
  std::optional<SizeCorrection> Correction{};
  int64_t Tokens{};
};
template <typename R = SizeEstimated>
constexpr auto JsonFields(const SizeEstimated*) {
  using namespace json;
  return Fields("protocol.SizeEstimated", Field(&R::Correction, "correction", MayBeNull),
                Field(&R::Tokens, "tokens", Required));
}
VELTRA_JSON_DECLARE(SizeEstimated)

// A measured token count and where it came from.
struct SizeMeasured {
  // Source is a plain string, so the type does not limit its values; a reader should be ready for
  // one that it does not know.
  std::string Source{};
  int64_t Tokens{};
};
template <typename R = SizeMeasured>
constexpr auto JsonFields(const SizeMeasured*) {
  using namespace json;
  return Fields("protocol.SizeMeasured", Field(&R::Source, "source", Required),
                Field(&R::Tokens, "tokens", Required));
}
VELTRA_JSON_DECLARE(SizeMeasured)

// The context size in tokens, with how it was measured or estimated.
struct Size {
  // Estimated and Measured can be set independently, and each holds its own Tokens beside the
  // Tokens of this record. Nothing here computes one count from another or checks that they agree,
  // so the code that fills the record has to keep them consistent.
  std::optional<SizeEstimated> Estimated{};
  std::optional<SizeMeasured> Measured{};
  int64_t Tokens{};
};
template <typename R = Size>
constexpr auto JsonFields(const Size*) {
  using namespace json;
  return Fields("protocol.Size", Field(&R::Estimated, "estimated", MayBeNull),
                Field(&R::Measured, "measured", MayBeNull), Field(&R::Tokens, "tokens", Required));
}
VELTRA_JSON_DECLARE(Size)

// A file carried inside a message input.
struct FileUpload {
  // Data is carried as a JSON string and this record does not convert it, so sender and receiver
  // must agree on how file bytes become text.
  std::string Data{};
  std::string Name{};
};
template <typename R = FileUpload>
constexpr auto JsonFields(const FileUpload*) {
  using namespace json;
  return Fields("protocol.FileUpload", Field(&R::Data, "data", Required),
                Field(&R::Name, "name", Required));
}
VELTRA_JSON_DECLARE(FileUpload)

// The body of a message input.
struct MessageInputRequest {
  std::optional<std::string> ClientID{};
  std::vector<FileUpload> Files{};
  // Images are raw JSON values, which lets an element be an UploadReference object such as
  // {"upload":"a1"} instead of the image itself. The table does not check the elements, so the
  // receiver must decode and validate each one.
  std::vector<json::RawValue> Images{};
  // Kind starts as an empty string and is not preset by the type. Code that builds this body must
  // fill it in, as it must for the command, continue and skill bodies below.
  std::string Kind{};
  std::optional<std::string> ObservedAnswer{};
  std::vector<std::string> Pastes{};
  std::string Text{};
};
template <typename R = MessageInputRequest>
constexpr auto JsonFields(const MessageInputRequest*) {
  using namespace json;
  // Just kind and text are Required. A body with text alone therefore needs no empty lists: files,
  // images and pastes are dropped when empty, and the same flags leave out an unset client_id or
  // observed_answer. The text key has to be there even when a message consists of images or files.
  return Fields(
      "protocol.MessageInputRequest", Field(&R::ClientID, "client_id", MayBeAbsent | OmitEmpty),
      Field(&R::Files, "files", MayBeAbsent | OmitEmpty),
      Field(&R::Images, "images", MayBeAbsent | OmitEmpty), Field(&R::Kind, "kind", Required),
      Field(&R::ObservedAnswer, "observed_answer", MayBeAbsent | OmitEmpty),
      Field(&R::Pastes, "pastes", MayBeAbsent | OmitEmpty), Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(MessageInputRequest)

// The body of a command input.
struct CommandInputRequest {
  // Arguments are kept as one raw JSON value because this header defines no common shape for them.
  // The row is Required, so even a command that takes no arguments has to supply a value here.
  json::RawValue Arguments{};
  std::optional<std::string> ClientID{};
  std::string CommandID{};
  std::string Kind{};
};
template <typename R = CommandInputRequest>
constexpr auto JsonFields(const CommandInputRequest*) {
  using namespace json;
  return Fields("protocol.CommandInputRequest", Field(&R::Arguments, "arguments", Required),
                Field(&R::ClientID, "client_id", MayBeAbsent | OmitEmpty),
                Field(&R::CommandID, "command_id", Required), Field(&R::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(CommandInputRequest)

// The body of an input that lets the session continue without new text.
struct ContinueInputRequest {
  // ClientID is left out when unset, unlike in the Input record, where an unset client ID is
  // written as null.
  std::optional<std::string> ClientID{};
  std::string Kind{};
};
template <typename R = ContinueInputRequest>
constexpr auto JsonFields(const ContinueInputRequest*) {
  using namespace json;
  return Fields("protocol.ContinueInputRequest",
                Field(&R::ClientID, "client_id", MayBeAbsent | OmitEmpty),
                Field(&R::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(ContinueInputRequest)

// The body of a skill input.
struct SkillInputRequest {
  // Arguments are plain text here, not a raw JSON value as in CommandInputRequest, so the two
  // members are not interchangeable.
  std::string Arguments{};
  std::string CandidateID{};
  // The revision travels beside the candidate ID and both are Required, so a request always states
  // which catalog revision its candidate was taken from.
  std::string CatalogRevision{};
  std::optional<std::string> ClientID{};
  std::string Kind{};
};
template <typename R = SkillInputRequest>
constexpr auto JsonFields(const SkillInputRequest*) {
  using namespace json;
  return Fields("protocol.SkillInputRequest", Field(&R::Arguments, "arguments", Required),
                Field(&R::CandidateID, "candidate_id", Required),
                Field(&R::CatalogRevision, "catalog_revision", Required),
                Field(&R::ClientID, "client_id", MayBeAbsent | OmitEmpty),
                Field(&R::Kind, "kind", Required));
}
VELTRA_JSON_DECLARE(SkillInputRequest)

// The reference by which a message input names an image whose bytes were sent before with PUT
// /sessions/{session_id}/uploads/{upload_id}.
struct UploadReference {
  // The object has this single key, and its value is the upload_id under which the bytes were
  // sent. The upload has to come first, since the reference holds none of the image data.
  std::string Upload{};
};
template <typename R = UploadReference>
constexpr auto JsonFields(const UploadReference*) {
  using namespace json;
  return Fields("protocol.UploadReference", Field(&R::Upload, "upload", Required));
}
VELTRA_JSON_DECLARE(UploadReference)

struct AdmissionProblemFieldsItem {
  // One item pairs an explanation with a pointer string. Both are Required, so an item cannot
  // leave out the place that it refers to.
  std::string Detail{};
  std::string Pointer{};
};
template <typename R = AdmissionProblemFieldsItem>
constexpr auto JsonFields(const AdmissionProblemFieldsItem*) {
  using namespace json;
  return Fields("protocol.AdmissionProblemFieldsItem", Field(&R::Detail, "detail", Required),
                Field(&R::Pointer, "pointer", Required));
}

// Why an input was rejected, in the form of an HTTP problem.
struct AdmissionProblem {
  std::string Code{};
  std::string Detail{};
  // The member shares its name with the Fields call in the table below. That works because
  // JsonFields is a free function: inside a member function of this record, a bare Fields would
  // mean this vector.
  std::vector<AdmissionProblemFieldsItem> Fields{};
  int64_t Status{};
  std::string Title{};
  std::string Type{};
};
template <typename R = AdmissionProblem>
constexpr auto JsonFields(const AdmissionProblem*) {
  using namespace json;
  // A problem with no field items leaves the fields key out instead of sending an empty array, so
  // a client must treat a missing key as an empty list.
  return Fields("protocol.AdmissionProblem", Field(&R::Code, "code", Required),
                Field(&R::Detail, "detail", Required),
                Field(&R::Fields, "fields", MayBeAbsent | OmitEmpty),
                Field(&R::Status, "status", Required), Field(&R::Title, "title", Required),
                Field(&R::Type, "type", Required));
}
VELTRA_JSON_DECLARE(AdmissionProblem)

// The turn that runs an input.
struct Turn {
  // EndedAt and Outcome are the two values that can be unset, while StartedAt is always present.
  // They are separate optionals, so the type does not force them to be set together. SafeReason
  // comes from the included common records.
  std::optional<std::string> EndedAt{};
  std::string ID{};
  std::optional<SafeReason> Outcome{};
  std::string StartedAt{};
  std::string State{};
};
template <typename R = Turn>
constexpr auto JsonFields(const Turn*) {
  using namespace json;
  return Fields("protocol.Turn", Field(&R::EndedAt, "ended_at", MayBeNull),
                Field(&R::ID, "id", Required), Field(&R::Outcome, "outcome", MayBeNull),
                Field(&R::StartedAt, "started_at", Required), Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(Turn)

// The daemon's record of one input.
struct Input {
  // Order and position are optional numbers, so zero remains a real value and does not have to
  // stand for a missing one.
  std::optional<int64_t> AcceptanceOrder{};
  std::optional<std::string> AcceptedAt{};
  std::string Admission{};
  std::optional<SafeReason> BlockingReason{};
  std::optional<std::string> ClientID{};
  std::optional<std::string> Delivery{};
  // The status of the input and the Status inside Problem are separate values. This header does
  // not copy one to the other, so code that sets a problem must fill both.
  int64_t HTTPStatus{};
  std::string ID{};
  std::string Kind{};
  std::optional<AdmissionProblem> Problem{};
  std::string SessionID{};
  std::optional<int64_t> TranscriptPosition{};
  // The type is written as protocol::Turn because the member has the same name. With a bare Turn,
  // the name would change its meaning within the class, which the language does not allow. Input,
  // Size and Preview members further down are qualified for the same reason.
  std::optional<protocol::Turn> Turn{};
};
template <typename R = Input>
constexpr auto JsonFields(const Input*) {
  using namespace json;
  // The optional members here are nullable without OmitEmpty, so an input that has no problem or
  // turn still carries "problem": null and "turn": null. Clients see the same set of keys for
  // every input.
  return Fields(
      "protocol.Input", Field(&R::AcceptanceOrder, "acceptance_order", MayBeNull),
      Field(&R::AcceptedAt, "accepted_at", MayBeNull), Field(&R::Admission, "admission", Required),
      Field(&R::BlockingReason, "blocking_reason", MayBeNull),
      Field(&R::ClientID, "client_id", MayBeNull), Field(&R::Delivery, "delivery", MayBeNull),
      Field(&R::HTTPStatus, "http_status", Required), Field(&R::ID, "id", Required),
      Field(&R::Kind, "kind", Required), Field(&R::Problem, "problem", MayBeNull),
      Field(&R::SessionID, "session_id", Required),
      Field(&R::TranscriptPosition, "transcript_position", MayBeNull),
      Field(&R::Turn, "turn", MayBeNull));
}
VELTRA_JSON_DECLARE(Input)

// The reply of POST /sessions/{session_id}/inputs/{input_id}/cancel.
struct InputCancellation {
  // The input is held by value and Required, so the reply contains the whole record of the input
  // and not just its ID.
  protocol::Input Input{};
  std::string Result{};
};
template <typename R = InputCancellation>
constexpr auto JsonFields(const InputCancellation*) {
  using namespace json;
  return Fields("protocol.InputCancellation", Field(&R::Input, "input", Required),
                Field(&R::Result, "result", Required));
}
VELTRA_JSON_DECLARE(InputCancellation)

// The body of PUT /sessions/{session_id}/shell-commands/{command_id}.
struct ShellCommandRequest {
  std::string Command{};
};
template <typename R = ShellCommandRequest>
constexpr auto JsonFields(const ShellCommandRequest*) {
  using namespace json;
  return Fields("protocol.ShellCommandRequest", Field(&R::Command, "command", Required));
}
VELTRA_JSON_DECLARE(ShellCommandRequest)

// One page of a shell command's output.
struct ShellCommandOutput {
  // An unset offset is written as null. The optional keeps this state apart from offset 0, so test
  // whether there is a value, not whether the number is zero.
  std::optional<int64_t> NextOffset{};
  std::string Text{};
};
template <typename R = ShellCommandOutput>
constexpr auto JsonFields(const ShellCommandOutput*) {
  using namespace json;
  return Fields("protocol.ShellCommandOutput", Field(&R::NextOffset, "next_offset", MayBeNull),
                Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ShellCommandOutput)

// The body of PUT /sessions/{session_id}/side-questions/{question_id}.
struct SideQuestionRequest {
  std::string Question{};
};
template <typename R = SideQuestionRequest>
constexpr auto JsonFields(const SideQuestionRequest*) {
  using namespace json;
  return Fields("protocol.SideQuestionRequest", Field(&R::Question, "question", Required));
}
VELTRA_JSON_DECLARE(SideQuestionRequest)

// One piece of an entry's content.
struct EntryContentBatchPart {
  // Each piece names its own entry, since the batch around it has no entry ID. A reader has to
  // sort pieces by EntryID and Field before joining their text.
  bool Complete{};
  std::string Encoding{};
  std::string EntryID{};
  std::string Field{};
  // The offset counts bytes, not characters. A character outside ASCII takes several bytes in
  // UTF-8, so two such characters of two bytes each move the offset by 4.
  int64_t OffsetBytes{};
  std::string Text{};
};
template <typename R = EntryContentBatchPart>
constexpr auto JsonFields(const EntryContentBatchPart*) {
  using namespace json;
  return Fields("protocol.EntryContentBatchPart", Field(&R::Complete, "complete", Required),
                Field(&R::Encoding, "encoding", Required), Field(&R::EntryID, "entry_id", Required),
                Field(&R::Field, "field", Required),
                Field(&R::OffsetBytes, "offset_bytes", Required),
                Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(EntryContentBatchPart)

// One page of GET /sessions/{session_id}/history/content.
struct EntryContentBatch {
  // Next is nullable and its key stays in the JSON when unset, whereas Parts is Required and
  // becomes an empty array when there are no pieces.
  std::optional<std::string> Next{};
  std::vector<EntryContentBatchPart> Parts{};
};
template <typename R = EntryContentBatch>
constexpr auto JsonFields(const EntryContentBatch*) {
  using namespace json;
  return Fields("protocol.EntryContentBatch", Field(&R::Next, "next", MayBeNull),
                Field(&R::Parts, "parts", Required));
}
VELTRA_JSON_DECLARE(EntryContentBatch)

// One piece of content in an EntryContentPage.
struct ContentPart {
  // The members match EntryContentBatchPart except for the missing entry ID, which
  // EntryContentPage holds once for all its parts. A change to how pieces are described probably
  // concerns both records.
  bool Complete{};
  std::string Encoding{};
  std::string Field{};
  int64_t OffsetBytes{};
  std::string Text{};
};
template <typename R = ContentPart>
constexpr auto JsonFields(const ContentPart*) {
  using namespace json;
  return Fields("protocol.ContentPart", Field(&R::Complete, "complete", Required),
                Field(&R::Encoding, "encoding", Required), Field(&R::Field, "field", Required),
                Field(&R::OffsetBytes, "offset_bytes", Required),
                Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ContentPart)

// A page of the content of one entry or live output, read through a content reference.
struct EntryContentPage {
  std::string EntryID{};
  std::optional<std::string> Next{};
  std::vector<ContentPart> Parts{};
};
template <typename R = EntryContentPage>
constexpr auto JsonFields(const EntryContentPage*) {
  using namespace json;
  return Fields("protocol.EntryContentPage", Field(&R::EntryID, "entry_id", Required),
                Field(&R::Next, "next", MayBeNull), Field(&R::Parts, "parts", Required));
}
VELTRA_JSON_DECLARE(EntryContentPage)

// An image in the history.
struct ImageMetadata {
  int64_t Height{};
  std::string MimeType{};
  int64_t OriginalBytes{};
  // The reference is held by value, not as an optional, so an image record always needs one. Bytes
  // in the reference and OriginalBytes are separate members, and nothing here makes them equal.
  ContentReference Reference{};
  int64_t Width{};
};
template <typename R = ImageMetadata>
constexpr auto JsonFields(const ImageMetadata*) {
  using namespace json;
  return Fields("protocol.ImageMetadata", Field(&R::Height, "height", Required),
                Field(&R::MimeType, "mime_type", Required),
                Field(&R::OriginalBytes, "original_bytes", Required),
                Field(&R::Reference, "reference", Required), Field(&R::Width, "width", Required));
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
  // The label can be null here but is a plain string in HistoryMail. Code that copies this record
  // into that one must choose a string for an unset label.
  std::optional<std::string> SenderLabel{};
  std::optional<std::string> SenderSessionID{};
};
template <typename R = MailMetadata>
constexpr auto JsonFields(const MailMetadata*) {
  using namespace json;
  return Fields("protocol.MailMetadata", Field(&R::Answer, "answer", Required),
                Field(&R::Bytes, "bytes", Required), Field(&R::External, "external", Required),
                Field(&R::Kind, "kind", Required), Field(&R::MailID, "mail_id", Required),
                Field(&R::Notifies, "notifies", Required),
                Field(&R::ReceiverSessionID, "receiver_session_id", Required),
                Field(&R::SenderLabel, "sender_label", MayBeNull),
                Field(&R::SenderSessionID, "sender_session_id", MayBeNull));
}
VELTRA_JSON_DECLARE(MailMetadata)

// The compaction part of a context summary.
struct ContextCompaction {
  // The counts are optional so that an unknown number appears as null and not as 0. Status is the
  // one Required member, so a summary with no compaction figures still has a valid compaction
  // object.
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
template <typename R = ContextCompaction>
constexpr auto JsonFields(const ContextCompaction*) {
  using namespace json;
  return Fields("protocol.ContextCompaction", Field(&R::AfterItems, "after_items", MayBeNull),
                Field(&R::BeforeItems, "before_items", MayBeNull),
                Field(&R::InputLimitTokens, "input_limit_tokens", MayBeNull),
                Field(&R::ProviderCachedInputTokens, "provider_cached_input_tokens", MayBeNull),
                Field(&R::ProviderInputTokens, "provider_input_tokens", MayBeNull),
                Field(&R::Size, "size", MayBeNull), Field(&R::Source, "source", MayBeNull),
                Field(&R::Status, "status", Required), Field(&R::Strategy, "strategy", MayBeNull),
                Field(&R::TriggerTokens, "trigger_tokens", MayBeNull));
}
VELTRA_JSON_DECLARE(ContextCompaction)

// The tokens taken by images, audio and video in the context.
struct ContextMediaTokens {
  // Three members of the same type follow each other in alphabetical order, not in the order of
  // the comment above. Initialising by position with images first would compile and put the image
  // tokens under audio.
  int64_t Audio{};
  int64_t Images{};
  int64_t Video{};
};
template <typename R = ContextMediaTokens>
constexpr auto JsonFields(const ContextMediaTokens*) {
  using namespace json;
  return Fields("protocol.ContextMediaTokens", Field(&R::Audio, "audio", Required),
                Field(&R::Images, "images", Required), Field(&R::Video, "video", Required));
}
VELTRA_JSON_DECLARE(ContextMediaTokens)

// One section of the prepared context.
struct ContextSection {
  std::string ID{};
  int64_t ItemCount{};
  std::string Kind{};
  std::string Label{};
  int64_t PageCount{};
  // Preview is a required record of the included common header, held by value, so a section cannot
  // be sent without one.
  protocol::Preview Preview{};
  std::optional<std::string> Source{};
  // This size is in bytes of UTF-8, so it can exceed the number of characters: a text of 10
  // characters that take two bytes each counts as 20.
  int64_t UTF8Bytes{};
};
template <typename R = ContextSection>
constexpr auto JsonFields(const ContextSection*) {
  using namespace json;
  return Fields("protocol.ContextSection", Field(&R::ID, "id", Required),
                Field(&R::ItemCount, "item_count", Required), Field(&R::Kind, "kind", Required),
                Field(&R::Label, "label", Required), Field(&R::PageCount, "page_count", Required),
                Field(&R::Preview, "preview", Required), Field(&R::Source, "source", MayBeNull),
                Field(&R::UTF8Bytes, "utf8_bytes", Required));
}
VELTRA_JSON_DECLARE(ContextSection)

// The prepared context of a session.
struct ContextSummary {
  std::optional<std::string> CapturedAt{};
  // Compaction is not optional, so its key is present in every summary; Status inside it is what
  // tells the states apart.
  ContextCompaction Compaction{};
  std::optional<int64_t> ContextWindowTokens{};
  // Media tokens are the one member whose key is left out when unset; the other optionals of this
  // record are written as null. A client must therefore accept a summary without this key.
  std::optional<ContextMediaTokens> MediaTokens{};
  std::optional<std::string> Model{};
  std::optional<std::string> Protocol{};
  std::optional<std::string> Provider{};
  std::optional<SafeReason> Reason{};
  std::vector<ContextSection> Sections{};
  std::optional<std::string> SnapshotID{};
  std::string State{};
};
template <typename R = ContextSummary>
constexpr auto JsonFields(const ContextSummary*) {
  using namespace json;
  return Fields("protocol.ContextSummary", Field(&R::CapturedAt, "captured_at", MayBeNull),
                Field(&R::Compaction, "compaction", Required),
                Field(&R::ContextWindowTokens, "context_window_tokens", MayBeNull),
                Field(&R::MediaTokens, "media_tokens", MayBeAbsent | OmitEmpty),
                Field(&R::Model, "model", MayBeNull), Field(&R::Protocol, "protocol", MayBeNull),
                Field(&R::Provider, "provider", MayBeNull), Field(&R::Reason, "reason", MayBeNull),
                Field(&R::Sections, "sections", Required),
                Field(&R::SnapshotID, "snapshot_id", MayBeNull),
                Field(&R::State, "state", Required));
}
VELTRA_JSON_DECLARE(ContextSummary)

// One page of a context section.
struct ContextSectionPage {
  // Omitted is an optional string and not a flag, so test whether it has a value. When unset, it
  // is written as null.
  std::optional<std::string> Omitted{};
  int64_t Page{};
  int64_t PageCount{};
  std::string SectionID{};
  // The snapshot ID is a plain Required string here but optional in ContextSummary. A page can
  // thus be requested or built just for a summary whose SnapshotID has a value, and that value
  // must be checked first.
  std::string SnapshotID{};
  std::string Text{};
};
template <typename R = ContextSectionPage>
constexpr auto JsonFields(const ContextSectionPage*) {
  using namespace json;
  return Fields("protocol.ContextSectionPage", Field(&R::Omitted, "omitted", MayBeNull),
                Field(&R::Page, "page", Required), Field(&R::PageCount, "page_count", Required),
                Field(&R::SectionID, "section_id", Required),
                Field(&R::SnapshotID, "snapshot_id", Required), Field(&R::Text, "text", Required));
}
VELTRA_JSON_DECLARE(ContextSectionPage)

// The context window of a session.
struct ContextWindow {
  // The member has the same name as its class, which C++ permits while the class declares no
  // constructor. Adding one would make the code ill-formed, so keep this record an aggregate or
  // rename the member and its row.
  std::optional<int64_t> ContextWindow{};
  std::optional<int64_t> EffectiveContextTokens{};
  std::string Message{};
  std::optional<int64_t> ModelContextTokens{};
  std::string Source{};
};
template <typename R = ContextWindow>
constexpr auto JsonFields(const ContextWindow*) {
  using namespace json;
  // The three token counts are nullable and independent, so a window whose size is unknown still
  // yields a complete object with message and source.
  return Fields("protocol.ContextWindow", Field(&R::ContextWindow, "context_window", MayBeNull),
                Field(&R::EffectiveContextTokens, "effective_context_tokens", MayBeNull),
                Field(&R::Message, "message", Required),
                Field(&R::ModelContextTokens, "model_context_tokens", MayBeNull),
                Field(&R::Source, "source", Required));
}
VELTRA_JSON_DECLARE(ContextWindow)

}  // namespace veltra::protocol
