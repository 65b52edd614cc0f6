// Syntax highlighting of code lines for the terminal: small state-machine
// lexers for the common languages, chosen by file name or by a fenced code
// block's language, named styles in a process-wide registry ("monokai" and a
// plain fallback, plus a style made from the active ink's colours), and a
// 256-colour formatter. Every line is tokenised on its own.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltra::transcript {

class Lexer;

// The lexer for a file name (by its extension or whole name), or null.
const Lexer* lexerFor(std::string_view fileName);
// The lexer for a fence language ("go", "py", "c++", …), or null.
const Lexer* lexerForLanguage(std::string_view language);
// The lexer's configured name.
std::string_view lexerName(const Lexer* lexer);

// Highlighted lines by (lexer, style, source line), up to 4 MiB of source
// and highlighted text; a store that would pass that empties it first.
class HighlightCache {
 public:
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;

  std::optional<std::string> get(std::string_view lexer, std::string_view theme,
                                 std::string_view line) const;
  void put(std::string_view lexer, std::string_view theme, std::string_view line,
           std::string value);
  size_t bytes() const;

 private:
  struct keyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex mu;
  // Keyed by lexer, style and line joined with NUL bytes.
  std::unordered_map<std::string, std::string, keyHash, std::equal_to<>> lines;
  size_t bytes_ = 0;
};

// Each line highlighted alone in the active ink's code style, through the
// cache when one is given; a list of the same length. Lines are sanitised
// first (chrome::Safe); without a lexer, or when highlighting fails,
// they come back otherwise unchanged.
std::vector<std::string> HighlightLines(const std::vector<std::string>& lines, const Lexer* lexer,
                                        HighlightCache* cache);

}  // namespace veltra::transcript
