// History entries and their conversion into stream events: an entry's kind
// and its ordered content parts become one StreamEvent, the same record the
// live stream delivers, so that one transcript model serves both.
#include <map>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/stream/detail/history.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

namespace {

// The content field that a reference part names; empty without a reference.
std::string_view referenceField(const historyPart& part) {
  return part.Reference ? std::string_view(part.Reference->Field) : std::string_view();
}

// A JSON string's contents; nothing for anything else.
std::optional<std::string> jsonString(const json::RawValue& value) {
  std::string out;
  // A failed decode becomes nullopt and the error itself is dropped, so each caller decides how
  // strict to be: origin and speaker fail, strategy is skipped, and a result falls back to its raw
  // JSON.
  if (json::Decode(value.text, out)) return std::nullopt;
  return out;
}

// Nothing when the value does not decode as an integer; both callers then leave the event's field
// as it was instead of failing the entry.
std::optional<int64_t> jsonInteger(const json::RawValue& value) {
  int64_t out = 0;
  if (json::Decode(value.text, out)) return std::nullopt;
  return out;
}

// Maps a turn type to the source shown for a user's input. An absent type arrives as "" and, like
// any name not listed, becomes "chat".
InputSource userSource(std::string_view turnType) {
  if (turnType == "agent") return "mail";
  if (turnType == "event") return "event";
  if (turnType == "webhook") return "webhook";
  if (turnType == "continue") return "continue";
  if (turnType == "scheduled") return "job";
  return "chat";
}

// The parts of a call followed by those of its result; absent only when both
// are.
std::optional<std::vector<historyPart>> pairedParts(
    const std::optional<std::vector<historyPart>>& call,
    const std::optional<std::vector<historyPart>>& result) {
  // The call's parts come first, so where both sides carry the same single-valued part, such as a
  // trace, the result's is applied later and wins. Text parts are joined in this order instead.
  if (!call) return result;
  std::vector<historyPart> parts = *call;
  if (result) parts.insert(parts.end(), result->begin(), result->end());
  return parts;
}

// Tells a result that was given as an empty string from no result at all, which ToolResult alone
// cannot show because it is "" in both cases.
bool setsResult(const historyPart& part) { return part.Kind == "json" && part.Field == "result"; }

}  // namespace

// A null pointer gives nullopt, an empty list an empty vector. The difference matters later:
// historyEntryEvent refuses an entry without parts but accepts one with zero parts.
Result<std::optional<std::vector<historyPart>>> decodeHistoryParts(
    const std::vector<json::RawValue>* content) {
  if (!content) return std::optional<std::vector<historyPart>>();
  std::vector<historyPart> parts(content->size());
  for (size_t i = 0; i < content->size(); ++i) {
    if (Error err = json::Decode((*content)[i].text, parts[i], {json::DecodeMode::Plain})) {
      return err;
    }
  }
  return std::optional<std::vector<historyPart>>(std::move(parts));
}

Result<std::vector<historyEntry>> decodeHistoryEntries(std::vector<protocol::HistoryEntry> wire) {
  std::vector<historyEntry> out;
  out.reserve(wire.size());
  for (protocol::HistoryEntry& w : wire) {
    VELTRA_ASSIGN_OR_RETURN(std::optional<std::vector<historyPart>> parts,
                            decodeHistoryParts(&w.Content));
    // The raw JSON is released as soon as its parts are decoded, so a page is not held in both
    // forms. It has to follow the decoding, which reads through the pointer to Content.
    w.Content.clear();
    w.Content.shrink_to_fit();
    out.push_back(historyEntry{std::move(w), std::move(parts)});
  }
  return out;
}

// Turns a page into events in entry order, folding each tool call into its result. A call with an
// "arguments" part followed by a result with the text "ok" gives one tool event with both. A call
// whose result is not among the entries yields no event, and one failing entry fails the whole
// list.
Result<std::vector<StreamEvent>> historyEvents(const std::vector<historyEntry>& entries) {
  std::map<std::string, std::optional<std::vector<historyPart>>, std::less<>> calls;
  std::vector<StreamEvent> events;
  for (const historyEntry& entry : entries) {
    const protocol::HistoryEntry& w = entry.wire;
    Result<StreamEvent> converted = StreamEvent{};
    if (w.Kind == "tool_call" && w.Tool) {
      // A later call with the same identifier replaces the earlier one. The parts stay in the map
      // after a result has used them.
      calls[w.Tool->ToolCallID] = entry.parts;
      continue;
    }
    if (w.Kind == "tool_result" && w.Tool) {
      auto call = calls.find(w.Tool->ToolCallID);
      // The pair keeps the result's wire record, so the event's identifier, position and status
      // are the result's. Without a known call the result stands on its own parts.
      historyEntry paired{
          w, call == calls.end() ? entry.parts : pairedParts(call->second, entry.parts)};
      converted = historyEntryEvent(paired);
    } else {
      converted = historyEntryEvent(entry);
    }
    if (!converted.ok()) return converted.error();
    // An empty Type is how historyEntryEvent reports an entry that has no event of its own.
    if (converted->Type.empty()) continue;
    converted->Replayed = true;
    events.push_back(std::move(*converted));
  }
  return events;
}

Result<StreamEvent> historyEntryEvent(const historyEntry& entry) {
  const protocol::HistoryEntry& w = entry.wire;
  // Tested before the identity checks, so a continuation needs no identifier, position or parts.
  if (w.Kind == "continuation") return StreamEvent{};
  if (w.ID.empty() || w.Position <= 0 || !entry.parts) {
    return newResponseFieldError("history entry");
  }
  StreamEvent ev;
  ev.EntryID = w.ID;
  ev.Position = w.Position;
  ev.TurnType = w.TurnType.value_or("");
  if (w.CreatedAt) ev.Timestamp = timestampMilliseconds(*w.CreatedAt);
  ev.TurnID = w.TurnID.value_or("");
  ev.OperationID = w.InputID.value_or("");
  // Only a default: a "speaker" part applied below replaces it, and a mail's sender label replaces
  // both.
  if (w.Kind == "assistant") ev.Speaker = "veltra";

  std::string text;
  bool resultSet = false;
  for (const historyPart& part : *entry.parts) {
    VELTRA_RETURN_IF_ERROR(applyHistoryPart(ev, text, part));
    resultSet = resultSet || setsResult(part);
  }
  // Must be set before applyHistoryEntryKind, which takes a compaction's summary and a tool's
  // fallback result from Text.
  ev.Text = std::move(text);
  if (w.Mail) {
    ev.Speaker = w.Mail->SenderLabel;
    ev.MailKind = w.Mail->Kind;
    ev.SenderSessionID = w.Mail->SenderSessionID.value_or("");
  }
  VELTRA_ASSIGN_OR_RETURN(bool yields, applyHistoryEntryKind(ev, w, resultSet));
  if (!yields) return StreamEvent{};
  return ev;
}

// Adds one part to the event. Text and images accumulate, while a later trace replaces an earlier
// one. An unknown part kind fails the entry, but an image part without its metadata is passed
// over.
Error applyHistoryPart(StreamEvent& event, std::string& text, const historyPart& part) {
  const std::string_view kind = part.Kind;
  if (kind == "text") {
    text += part.Text;
  } else if (kind == "json") {
    return applyHistoryJSONPart(event, part);
  } else if (kind == "image") {
    if (part.Image) {
      event.Images.push_back(ImageMetadata{part.Image->MimeType, part.Image->Width,
                                           part.Image->Height, part.Image->OriginalBytes});
    }
  } else if (kind == "trace") {
    event.ToolTrace = ParseToolTrace(part.Trace.text);
  } else if (kind == "reference") {
    // Image content is never fetched; any other reference should have been
    // replaced by its content before the entry got here.
    if (!referenceField(part).starts_with("image-")) {
      return newResponseFieldError("unresolved history content");
    }
  } else {
    return newResponseFieldError("history content kind");
  }
  return {};
}

// Unlike an unknown part kind, an unknown field is ignored. Only origin, speaker and shell_command
// can fail the entry.
Error applyHistoryJSONPart(StreamEvent& event, const historyPart& part) {
  const std::string_view field = part.Field;
  const json::RawValue& value = part.Value;
  if (field == "skill") {
    SkillLoad skill;
    if (!json::Decode(value.text, skill, {json::DecodeMode::Plain}) && !skill.Name.empty()) {
      event.Skill = std::move(skill);
    }
  } else if (field == "origin") {
    std::optional<std::string> s = jsonString(value);
    if (!s) return newResponseFieldError("history origin");
    event.Origin = std::move(*s);
  } else if (field == "result") {
    std::optional<std::string> s = jsonString(value);
    // A JSON string loses its quotes and any other value keeps its JSON text: "ok" becomes ok,
    // while {"n":1} stays as it is.
    event.ToolResult = s ? std::move(*s) : value.text;
  } else if (field == "speaker") {
    std::optional<std::string> s = jsonString(value);
    if (!s) return newResponseFieldError("history speaker");
    event.Speaker = std::move(*s);
  } else if (field == "strategy") {
    if (std::optional<std::string> s = jsonString(value)) event.Strategy = std::move(*s);
  } else if (field == "arguments") {
    Result<DynamicValue> args = dynamicValue(value.text);
    if (args.ok() && args->kind == DynamicValue::Kind::Object) {
      event.ToolArgs = std::move(args->Object);
    } else {
      // Arguments that are not an object count as none, and also clear those of an earlier part.
      event.ToolArgs.reset();
    }
  } else if (field == "elapsed_ms") {
    if (std::optional<int64_t> ms = jsonInteger(value)) event.ElapsedMs = *ms;
  } else if (field == "shell_command") {
    protocol::ShellCommand command;
    if (decodeRequired(value.text, command)) return newResponseFieldError("history shell command");
    VELTRA_RETURN_IF_ERROR(validShellCommand(command));
    event.ShellCommand = std::move(command);
  } else if (field == "evicted_entries") {
    if (std::optional<int64_t> n = jsonInteger(value)) event.Evicted = *n;
  }
  return {};
}

Result<bool> applyHistoryEntryKind(StreamEvent& event, const protocol::HistoryEntry& wire,
                                   bool resultSet) {
  const std::string_view kind = wire.Kind;
  if (kind == "note" || kind == "image_fit") {
    event.Type = EventNote;
  } else if (kind == "user") {
    event.Type = EventUser;
    event.Source = userSource(wire.TurnType.value_or(""));
  } else if (kind == "thinking") {
    event.Type = EventThinking;
    if (wire.ThinkingDurationMs) {
      event.ElapsedMs = *wire.ThinkingDurationMs;
      // Tells a measured duration of 0 from one that was not recorded.
      event.ElapsedObserved = true;
    }
  } else if (kind == "assistant") {
    event.Type = EventMessage;
  } else if (kind == "compaction") {
    event.Type = EventCompacted;
    event.Summary = event.Text;
  } else if (kind == "tool_result") {
    if (!wire.Tool) return newResponseFieldError("history tool");
    const protocol::HistoryEntryTool& tool = *wire.Tool;
    event.Type = EventTool;
    event.ToolStatus = tool.Status;
    event.ToolName = tool.Name;
    event.ProgressCallID = tool.ProgressCallID.value_or("");
    // An absent or empty progress identifier falls back to the call's own.
    if (event.ProgressCallID.empty()) event.ProgressCallID = tool.ToolCallID;
    event.ToolTitle = tool.Title.value_or("");
    // Has to come before Text is cleared. Text parts "a" and "b" without a result part give the
    // ToolResult "ab"; with one, that part stands and the text is dropped.
    if (!resultSet) event.ToolResult = event.Text;
    event.Text.clear();
  } else if (kind == "shell_command") {
    // The command must name the entry that carries it: a HistorySeq of 11 in the entry at position
    // 12 is refused.
    if (!event.ShellCommand || !event.ShellCommand->HistorySeq ||
        *event.ShellCommand->HistorySeq != wire.Position) {
      return newResponseFieldError("history shell command identity");
    }
    event.Type = EventShellCommand;
  } else if (kind == "tool_call") {
    // historyEvents gets here only with a call that has no Tool, since it sets the others aside.
    // False makes historyEntryEvent return an empty event.
    return false;
  } else {
    return newResponseFieldError("history entry kind");
  }
  return true;
}

}  // namespace veltra::daemon
