// The prompt of session/prompt: each ACP content block checked against the
// accepted block types and rewritten into the block form the daemon's
// acp_prompt input takes. Pure: no daemon call and no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"

namespace veltra::acp::detail {

// The translated blocks (each one JSON object), in order, or the first
// error (an rpcError, -32602 "invalid_params"). prompt is none when the
// member is absent.
Result<std::vector<std::string>> translatePrompt(std::optional<json::Value> prompt);

// For a URI text: (path, true) for a file URI naming an absolute local path,
// ("", false) for any other valid URI, or the error.
struct resourceLocation {
  std::string path;
  bool local = false;
};
Result<resourceLocation> resourcePath(std::string_view uri);

// Whether the translated prompt is exactly one text block "/compact".
bool isCompactPrompt(const std::vector<std::string>& blocks);

}  // namespace veltra::acp::detail
