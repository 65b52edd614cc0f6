// History entries and their conversion into stream events, and the fetching
// of the content that entries and tool events carry only by reference. Every
// reader of transcript entries (history pages, the stream's reset snapshot,
// a live "message" event, session previews) goes through these steps:
// decodeHistoryEntries, hydrateHistory, then historyEvents (or
// historyEntryEvent for a single entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/declare.hpp"
#include "protocol/params.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

// ---- entries and parts -------------------------------------------------------------

// The picture that an "image" part describes.
struct historyImage {
  std::string MimeType;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t OriginalBytes = 0;
  std::optional<protocol::ContentReference> Reference;
};
template <typename R = historyImage>
constexpr auto JsonFields(const historyImage*) {
  using namespace json;
  return Fields("daemon.historyImage", Field(&R::MimeType, "mime_type", MayBeAbsent),
                Field(&R::Width, "width", MayBeAbsent), Field(&R::Height, "height", MayBeAbsent),
                Field(&R::OriginalBytes, "original_bytes", MayBeAbsent),
                Field(&R::Reference, "reference", AbsentOrNull | OmitEmpty));
}

// One content part of an entry, read with the ordinary rules (no member is
// required, unknown members are ignored).
struct historyPart {
  std::optional<historyImage> Image;
  std::optional<protocol::ContentReference> Reference;  // kind "reference"
  std::string Kind;      // "text", "json", "image", "trace" or "reference"
  std::string Text;      // "text"
  std::string Field;     // "json": the name of the value; "reference": see Reference
  json::RawValue Value;  // "json"
  json::RawValue Trace;  // "trace": a tool trace
};
template <typename R = historyPart>
constexpr auto JsonFields(const historyPart*) {
  using namespace json;
  return Fields("daemon.historyPart", Field(&R::Image, "image", AbsentOrNull | OmitEmpty),
                Field(&R::Reference, "reference", AbsentOrNull | OmitEmpty),
                Field(&R::Kind, "kind", MayBeAbsent), Field(&R::Text, "text", MayBeAbsent),
                Field(&R::Field, "field", MayBeAbsent),
                Field(&R::Value, "value", MayBeAbsent | OmitEmpty),
                Field(&R::Trace, "trace", MayBeAbsent | OmitEmpty));
}

// One wire entry split into its parts.
struct historyEntry {
  protocol::HistoryEntry wire;  // its Content emptied once split into parts
  // Absent (not merely empty) when the wire content was absent or null.
  std::optional<std::vector<historyPart>> parts;
};

// One entry's content as parts, in order; absent for absent content (a null
// pointer). The first value that is not a decodable part ends the call with
// the decoding error itself.
Result<std::optional<std::vector<historyPart>>> decodeHistoryParts(
    const std::vector<json::RawValue>* content);

// Splits every entry's content into parts and drops the raw content.
Result<std::vector<historyEntry>> decodeHistoryEntries(std::vector<protocol::HistoryEntry> wire);

// Converts a run of entries (ascending positions) into events, pairing each
// tool call with its result into one "tool" event. Every event returned is
// Replayed. The first failing entry ends the conversion: nothing is returned
// with an error.
Result<std::vector<StreamEvent>> historyEvents(const std::vector<historyEntry>& entries);

// One entry as one event; an empty Type means that the entry yields none
// (a continuation, a tool call without its result). Fails with field errors:
// "history entry", "history content kind", "unresolved history content",
// "history origin", "history speaker", "history shell command", "history
// tool", "history shell command identity", "history entry kind".
Result<StreamEvent> historyEntryEvent(const historyEntry& entry);

// The steps of historyEntryEvent: one part (text parts append to text),
// one "json" part by its field, and the entry's kind (whether it yields an
// event); resultSet says whether a "result" part set ToolResult, which a
// tool result otherwise takes from the text.
Error applyHistoryPart(StreamEvent& event, std::string& text, const historyPart& part);
Error applyHistoryJSONPart(StreamEvent& event, const historyPart& part);
Result<bool> applyHistoryEntryKind(StreamEvent& event, const protocol::HistoryEntry& wire,
                                   bool resultSet);

// ---- referenced content ---------------------------------------------------------------

// At most this many entries in one content request, each identifier at most
// kMaxContentEntryIDBytes; at most kMaxEntryContentBytes of text in one
// readEntryContents call, over all its pages, entries and fields.
inline constexpr size_t kMaxContentEntries = 200;
inline constexpr size_t kMaxContentEntryIDBytes = 128;
inline constexpr int64_t kMaxEntryContentBytes = 50 << 20;
// A history page asks for 1 to 200 entries and accepts at most 200.
inline constexpr int64_t kMaxHistoryPageEntries = 200;

// Fetched content: entry identifier to field name to the field's text. Only
// what the daemon sent appears.
using entryContents = std::map<std::string, std::map<std::string, std::string>>;

// Fetches the named entries' content in pages ("read history content"):
// field errors "content entries", "repeated content page", "content parts",
// "content part", "content byte offset", "content UTF-8", "incomplete
// content field", and "entry content exceeds the client display limit" above
// 50 MiB. Repeated identifiers are asked for once.
Result<entryContents> readEntryContents(const Context& ctx, Connection* conn,
                                        std::string_view sessionID,
                                        const std::vector<std::string>& entryIDs);

// The entries with every reference part that does not name an image
// replaced by its content, fetched with one readEntryContents call; the
// input unchanged when there is none. Works on a copy.
Result<std::vector<historyEntry>> hydrateHistory(const Context& ctx, Connection* conn,
                                                 std::string_view sessionID,
                                                 const std::vector<historyEntry>& entries);

// The part that replaces one reference part, from its entry's fetched
// fields: "referenced content size", "referenced JSON".
Result<historyPart> expandReference(const std::map<std::string, std::string>& fields,
                                    const historyPart& reference);

// ---- tool events ------------------------------------------------------------------------

// The data of a live "tool" event, its raw members held as Raw:
// json::RawValue for a record of its own (toolEventData), or a view into
// the event's document while the stream decodes it.
template <typename Raw>
struct basicToolEventData {
  std::string ToolCallID;
  std::string ProgressCallID;
  std::string Name;
  Raw Arguments;
  Raw Result;
  Raw Trace;
  bool ContentComplete = false;
  std::optional<protocol::ContentReference> Reference;
  std::optional<std::string> Status;
  std::optional<std::string> Title;
};
using toolEventData = basicToolEventData<json::RawValue>;
template <typename Raw, typename R = basicToolEventData<Raw>>
constexpr auto JsonFields(const basicToolEventData<Raw>*) {
  using namespace json;
  return Fields("daemon.toolEventData", Field(&R::ToolCallID, "tool_call_id", Required),
                Field(&R::ProgressCallID, "progress_call_id", Required),
                Field(&R::Name, "name", Required), Field(&R::Arguments, "arguments", Required),
                Field(&R::Result, "result", Required), Field(&R::Trace, "trace", Required),
                Field(&R::ContentComplete, "content_complete", Required),
                Field(&R::Reference, "reference", MayBeNull),
                Field(&R::Status, "status", AbsentOrNull | OmitEmpty),
                Field(&R::Title, "title", AbsentOrNull | OmitEmpty));
}

// What the stream's decoders use to fetch content that an event only
// references: the stream's context, its connection and session.
struct eventContentReader {
  Context ctx;
  Connection* conn = nullptr;
  std::string session;

  // Fetches the payload's referenced arguments, result or trace and merges
  // them in: "incomplete tool content", "tool content reference", "tool
  // content size", "tool content field", "tool content JSON". Afterwards the
  // payload has no reference and is complete.
  Error hydrateTool(toolEventData& payload) const;
};

// ---- history pages ----------------------------------------------------------------------

// GET /sessions/{sessionID}/history ("read history") with the query as
// given, decoded strictly; the reply must have items (at most 200) and a
// high water of at least 0, else the invalid-response error naming field
// "history".
Result<protocol::HistoryPage> readHistory(const Context& ctx, Connection* conn,
                                          std::string_view sessionID,
                                          const protocol::GetHistoryParams& query);

// One page as events: the limit clamped to 1..200 and sent, then
// readHistory, decodeHistoryEntries, hydrateHistory and historyEvents.
Result<HistoryPage> historyPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                                protocol::GetHistoryParams query, int64_t limit);

}  // namespace veltra::daemon
