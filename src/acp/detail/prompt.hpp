// The prompt of session/prompt: each ACP content block checked against the
// accepted block types and rewritten into the block form the daemon's
// acp_prompt input takes. Pure: no daemon call and no state. A translated
// block is not a copy: the values it passes through (an image's data, a
// resource's text) stay views into the parsed line, which the translation
// keeps alive.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"

namespace veltra::acp::detail {

// One translated block, a JSON object: the renamed keys and punctuation it
// owns, each followed by a value's text in the parsed line.
class promptBlock {
 public:
  size_t size() const;
  void appendTo(std::string& out) const;
  std::string str() const;
  // A text block whose text is exactly "/compact".
  bool compactText() const { return compact_; }

 private:
  friend class blockBuilder;
  struct piece {
    size_t offset = 0;  // of the owned bytes in frame_
    size_t length = 0;
    std::string_view raw;  // then this value, in the line
  };
  std::string frame_;
  std::vector<piece> pieces_;
  bool compact_ = false;
};

// The translated blocks in order, and the line their views point into.
struct translatedPrompt {
  std::vector<promptBlock> blocks;
  std::shared_ptr<const json::Document> line;

  // Each block's JSON text, as the daemon's input takes them.
  std::vector<std::string> strings() const;
};

// The translated blocks, or the first error (an rpcError, -32602
// "invalid_params"). prompt is none when the member is absent; otherwise it
// is a value of line, which the result keeps.
Result<translatedPrompt> translatePrompt(std::optional<json::Value> prompt,
                                         std::shared_ptr<const json::Document> line);

// For a URI text: (path, true) for a file URI naming an absolute local path,
// ("", false) for any other valid URI, or the error.
struct resourceLocation {
  std::string path;
  bool local = false;
};
Result<resourceLocation> resourcePath(std::string_view uri);

// Whether the translated prompt is exactly one text block "/compact".
bool isCompactPrompt(const translatedPrompt& prompt);
bool isCompactPrompt(const std::vector<std::string>& blocks);

}  // namespace veltra::acp::detail
