// The final "tool_call_update" of a finished tool call: title, kind, status,
// raw input and output, the result and the file changes as content, and the
// files the call touched, always shortened to at most 256 KiB of JSON.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/page_values.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/error.hpp"

namespace veltra::acp::detail {

inline constexpr size_t kToolUpdateLimit = 262144;   // the whole update's JSON
inline constexpr size_t kToolKeptPartLimit = 65536;  // raw input, locations when shortening
inline constexpr size_t kToolTitleLimit = 4096;      // title and name when shortening
inline constexpr std::string_view kToolTruncatedMark =
    "[veltra: tool output truncated to fit 256 KiB]";

// One item of the update's content: a text, or a diff of one file.
struct toolContent {
  bool diff = false;
  std::string text;                    // a text item
  std::string path;                    // a diff item
  std::optional<std::string> oldText;  // a diff item: null for a new file
  std::string newText;                 // a diff item
};

// The update value. Empty title, name, kind and status are left out, as are
// an empty location list and absent raw input or output; minimal keeps only
// the update kind, the call id and the status (the last resort of shortened).
struct toolCall {
  std::string toolCallId;
  std::string title;
  std::string name;
  std::string kind;
  std::string status;
  std::optional<std::map<std::string, daemon::DynamicValue>> rawInput;
  std::optional<std::string> rawOutput;  // the "result" of {"result": ...}
  std::vector<toolContent> content;
  std::vector<std::string> locations;
  bool minimal = false;
};

// The update for a finished tool event (its call id is ProgressCallID).
toolCall toolDisplay(const daemon::StreamEvent& event);

// The call's JSON, or the error that stopped its encoding (a number text of
// the raw input that is not a number).
Result<std::string> encodeToolCall(const toolCall& call);

// A version of call whose JSON fits kToolUpdateLimit: raw input and
// locations over 64 KiB dropped, title and name bounded, the content reduced
// to the result (halved until it fits) and the truncation mark. Once the
// result is empty and the rest still does not fit, only the update kind, the
// call id and the status are kept, so shortening always ends.
toolCall shortened(toolCall call);

// The JSON of toolDisplay(event), shortened when needed: what is sent.
std::string toolUpdate(const daemon::StreamEvent& event);

// The longest prefix of text with at most limit bytes that does not end
// inside a UTF-8 character; a text within limit comes back unchanged.
std::string_view boundedText(std::string_view text, size_t limit);

}  // namespace veltra::acp::detail
