// Schema patterns are ECMA-262 regular expressions; they run on RE2. This
// rewrites a pattern into RE2 syntax with the same meaning (line terminators
// for ".", ECMA's white space for "\s", "\uXXXX" escapes, named groups) and
// refuses what RE2 cannot do: lookaround and backreferences.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace re2 {
class RE2;
}

namespace veltra::jsonschema::detail {

Result<std::string> translatePattern(std::string_view pattern);

// Translates and compiles; the error names the pattern and the cause.
Result<std::shared_ptr<const re2::RE2>> compilePattern(std::string_view pattern);

// Unanchored search, as schema patterns match.
bool patternMatches(const re2::RE2& re, std::string_view text);

}  // namespace veltra::jsonschema::detail
