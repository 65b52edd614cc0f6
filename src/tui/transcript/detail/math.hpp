// The math scanners that only the markdown pre-pass uses: the delimiter
// table, display openings and inline formulas.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::transcript {

struct delimiter {
  std::string_view open;
  std::string_view close;
  bool display = false;
};

// The first delimiter whose opener begins text ("$$" wins over "$").
const delimiter* findDelimiter(std::string_view text);

struct displayOpening {
  const delimiter* delim = nullptr;
  std::string tex;  // the rest of the line, or what lies between the pair
  bool closed = false;
};

// Whether the line (from its first non-blank character) opens display math.
std::optional<displayOpening> openDisplayMath(std::string_view line);

// A Unicode letter, digit or "_".
bool wordRune(char32_t c);

struct inlineScan {
  std::string tex;
  size_t consumed = 0;     // 0: no math here
  bool exhausted = false;  // the line held no closer at all after the opener
};

// The formula at the start of rest (the rest of a line); previous is the
// character before it (0 at the start of a line).
inlineScan scanInlineMath(std::string_view rest, char32_t previous);

}  // namespace veltra::transcript
