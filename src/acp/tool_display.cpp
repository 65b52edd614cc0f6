/*
 * Turns a tool event from the daemon into the JSON of one tool_call_update and tries to keep it
 * within kToolUpdateLimit. toolUpdate drives the rest: toolDisplay gathers the event into a
 * toolCall, encodeToolCall writes it, and a result that is too large or does not encode is rebuilt
 * by shortened and written again. Sizes are taken from the encoded JSON, since escaping can make a
 * text longer than its source. The functions keep no state between calls.
 */
#include "acp/detail/tool_display.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

namespace {

// Activity kind to the editor's tool kind; any other kind shows as "other".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kToolKinds{{
    {"edit", "edit"},
    {"read", "read"},
    {"search", "search"},
    {"run", "execute"},
    {"web", "fetch"},
}};

// Keeps the order in which paths are first seen and drops repeats, so a file that was read and
// then edited is listed once.
void addLocation(std::vector<std::string>& locations, const std::string& path) {
  if (std::find(locations.begin(), locations.end(), path) == locations.end()) {
    locations.push_back(path);
  }
}

void writeRawInput(json::Writer& w, const std::map<std::string, daemon::DynamicValue>& input) {
  w.BeginObject();
  for (const auto& [key, value] : input) {
    w.Key(key);
    daemon::JsonEncode(w, value);
  }
  w.EndObject();
}

void toolDisplayWriteLocations(json::Writer& w, const std::vector<std::string>& locations) {
  w.BeginArray();
  for (const std::string& path : locations) {
    w.BeginObject();
    w.SafeKey("path");
    w.String(path);
    w.EndObject();
  }
  w.EndArray();
}

void toolDisplayWriteContent(json::Writer& w, const toolContent& item) {
  w.BeginObject();
  if (item.diff) {
    w.SafeKey("type");
    w.String("diff");
    w.SafeKey("path");
    w.String(item.path);
    w.SafeKey("oldText");
    // A missing old text is written as null, not left out; writeContent in session_v2.cpp reads
    // that null as an added file.
    if (item.oldText) {
      w.String(*item.oldText);
    } else {
      w.Null();
    }
    w.SafeKey("newText");
    w.String(item.newText);
  } else {
    w.SafeKey("type");
    w.String("content");
    w.SafeKey("content");
    w.BeginObject();
    w.SafeKey("type");
    w.String("text");
    w.SafeKey("text");
    w.String(item.text);
    w.EndObject();
  }
  w.EndObject();
}

// The size of a part's JSON, or none when it does not encode.
template <typename F>
std::optional<size_t> encodedSize(F write) {
  std::string out;
  json::Writer w(out);
  write(w);
  if (!w.ok()) return std::nullopt;
  return out.size();
}

// A failed encoding counts as not fitting, which sends toolUpdate on to the shortened form.
bool fits(const Result<std::string>& encoded) {
  return encoded.ok() && encoded->size() <= kToolUpdateLimit;
}

}  // namespace

// Limits text to a number of bytes without splitting a UTF-8 character. For the bytes 61 C3 A9 and
// limit 2, the cut at A9 moves back to C3 and leaves 61. The result is a view into text, so the
// caller must keep that alive.
std::string_view boundedText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  // Step back over continuation bytes so that the cut falls on the start of
  // a character, which then stays out whole.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The tool's result is the first content item, followed by one item for each file change.
// Locations come from the targets of reads and the paths of changes.
toolCall toolDisplay(const daemon::StreamEvent& event) {
  toolCall call;
  call.toolCallId = event.ProgressCallID;
  call.title = event.ToolTitle.empty() ? event.ToolName : event.ToolTitle;
  call.name = event.ToolName;
  call.kind = "other";
  call.status = event.ToolStatus;
  call.rawInput = event.ToolArgs;
  call.rawOutput = event.ToolResult;
  toolContent result;
  result.text = event.ToolResult;
  call.content.push_back(std::move(result));
  // Holds views into the event and a literal, which both outlive the set.
  std::set<std::string_view> kinds;
  if (event.ToolTrace) {
    for (const daemon::ToolActivity& activity : event.ToolTrace->Activities) {
      kinds.insert(activity.Kind);
      if (activity.Kind == "read" && !activity.Target.empty()) {
        addLocation(call.locations, activity.Target);
      }
    }
    for (const daemon::FileChange& change : event.ToolTrace->Changes) {
      kinds.insert("edit");
      if (!change.Path.empty()) addLocation(call.locations, change.Path);
      // A change with its new text becomes a diff item. Any other becomes a line of text with the
      // path and the reason, followed by the unified diff if there is one.
      if (change.Kind == "diff" && change.NewText) {
        toolContent item;
        item.diff = true;
        item.path = change.Path;
        item.oldText = change.OldText;
        item.newText = *change.NewText;
        call.content.push_back(std::move(item));
        continue;
      }
      std::string text = change.Path + ": ";
      text += change.Reason.empty() ? "file snapshots unavailable" : change.Reason;
      if (!change.Diff.empty()) {
        text += "\nUnified diff:\n";
        text += change.Diff;
      }
      toolContent item;
      item.text = std::move(text);
      call.content.push_back(std::move(item));
    }
  }
  // The kind is specific just when the whole trace agrees: three reads give "read" and a lone
  // "run" gives "execute", but a read with an edit, or a single kind outside the table, stays
  // "other".
  if (kinds.size() == 1) {
    for (const auto& [activity, kind] : kToolKinds) {
      if (activity == *kinds.begin()) call.kind = kind;
    }
  }
  return call;
}

// Empty or unset members are left out, except that content is written, even as an empty list,
// unless the call is minimal. A minimal call carries the id and status alone. Writer errors are
// checked once, at the end.
Result<std::string> encodeToolCall(const toolCall& call) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("tool_call_update");
  w.SafeKey("toolCallId");
  w.String(call.toolCallId);
  if (!call.minimal) {
    if (!call.title.empty()) {
      w.SafeKey("title");
      w.String(call.title);
    }
    if (!call.name.empty()) {
      w.SafeKey("name");
      w.String(call.name);
    }
    if (!call.kind.empty()) {
      w.SafeKey("kind");
      w.String(call.kind);
    }
  }
  if (!call.status.empty()) {
    w.SafeKey("status");
    w.String(call.status);
  }
  if (!call.minimal) {
    if (call.rawInput) {
      w.SafeKey("rawInput");
      writeRawInput(w, *call.rawInput);
    }
    if (call.rawOutput) {
      w.SafeKey("rawOutput");
      w.BeginObject();
      w.SafeKey("result");
      w.String(*call.rawOutput);
      w.EndObject();
    }
    w.SafeKey("content");
    w.BeginArray();
    for (const toolContent& item : call.content) toolDisplayWriteContent(w, item);
    w.EndArray();
    if (!call.locations.empty()) {
      w.SafeKey("locations");
      toolDisplayWriteLocations(w, call.locations);
    }
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

// Cuts a call down in steps: oversized input and locations go entirely, title and name are
// bounded, the content becomes one text item, and then the result is halved until the update fits.
toolCall shortened(toolCall call) {
  if (call.rawInput) {
    auto size = encodedSize([&](json::Writer& w) { writeRawInput(w, *call.rawInput); });
    // The input is dropped whole rather than cut, also when its size cannot be measured because it
    // does not encode.
    if (!size || *size > kToolKeptPartLimit) call.rawInput.reset();
  }
  if (!call.locations.empty()) {
    auto size = encodedSize([&](json::Writer& w) { toolDisplayWriteLocations(w, call.locations); });
    if (!size || *size > kToolKeptPartLimit) call.locations.clear();
  }
  call.title = std::string(boundedText(call.title, kToolTitleLimit));
  call.name = std::string(boundedText(call.name, kToolTitleLimit));
  std::string result = std::move(call.rawOutput).value_or("");
  // Diff items go here. If they alone made the update too large, the first round below keeps the
  // full result, still followed by the truncation mark.
  call.content.resize(1);
  call.content[0] = toolContent{};
  // The result is written twice, in content and rawOutput, and escaping varies, so each round
  // encodes again instead of computing a length. Halving, as in 1000, 500, 250, ends at the empty
  // string, which is tried once before giving up.
  while (true) {
    call.content[0].text = result;
    call.content[0].text += '\n';
    call.content[0].text += kToolTruncatedMark;
    call.rawOutput = result;
    if (fits(encodeToolCall(call))) return call;
    if (result.empty()) break;
    // boundedText returns a view into result itself, so its size alone is used, and the cut still
    // falls on a character boundary.
    result.resize(boundedText(result, result.size() / 2).size());
  }
  // Identity, name or status alone are over the bound: keep what the editor
  // needs to close the call, even if that is still too large.
  toolCall last;
  last.toolCallId = std::move(call.toolCallId);
  last.status = std::move(call.status);
  last.minimal = true;
  return last;
}

// The returned text can exceed the limit when the minimal form is still too long, and is empty
// when even the shortened call does not encode.
std::string toolUpdate(const daemon::StreamEvent& event) {
  toolCall call = toolDisplay(event);
  auto encoded = encodeToolCall(call);
  if (fits(encoded)) return std::move(*encoded);
  encoded = encodeToolCall(shortened(std::move(call)));
  return encoded.ok() ? std::move(*encoded) : std::string();
}

}  // namespace veltra::acp::detail
