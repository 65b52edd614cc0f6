// Syntax highlighting of a whole text: tree-sitter captures normalised into
// ordered byte ranges with a theme colour each, plus the page colours, and
// the outcome the language line reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/color.hpp"

namespace veltra::render {

struct StyledSpan {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  RGB color;
};

enum class Outcome { Highlighted, NoGrammar, HighlightFailed, NoLanguage };

struct Highlight {
  Outcome outcome = Outcome::NoLanguage;
  std::string text;  // the language name, or the error text for HighlightFailed
  std::vector<StyledSpan> spans;
  RGB foreground{0, 0, 0};
  RGB background{255, 255, 255};
};

// One highlight name of ours: its short tag and the tag it falls back to.
struct HighlightName {
  std::string_view name;
  std::string_view tag;
  std::string_view parent;  // empty: none
};

// The list of highlight names, in lookup order.
std::span<const HighlightName> HighlightNames();

// A theme: the page colours and one optional foreground per highlight name
// (indexed like HighlightNames()).
struct Theme {
  std::string_view name;
  std::optional<RGB> foreground;
  std::optional<RGB> background;
  std::vector<std::optional<RGB>> styles;
};

// The built-in light theme "GitHub Light".
const Theme& GitHubLight();

// A range of the text with one highlight tag, ascending and not overlapping.
struct TaggedRange {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string_view tag;
};

// The colouring step: each range takes the colour of the first name with its
// tag, else of its parent tag and so on; ranges left without a colour are
// dropped.
std::vector<StyledSpan> StyleSpans(std::span<const TaggedRange> ranges, const Theme& theme);

// The language name for a path, from its file name and extension.
std::optional<std::string> DetectLanguage(std::string_view path);

// A grammar for the text of one node type of another grammar, each such
// node parsed on its own (markdown's inline grammar inside its blocks).
struct InnerGrammar {
  std::string_view node;
  const void* (*language)();  // a const TSLanguage*
  std::string_view query;
};

// A grammar: its language, the highlight query, and the names it answers to.
struct Grammar {
  std::string_view name;
  const void* (*language)();  // a const TSLanguage*
  std::string_view query;
  const InnerGrammar* inner = nullptr;
};

// The grammars the program carries.
std::span<const Grammar> BuiltinGrammars();

// Highlights text in language (none: NoLanguage) with the built-in grammars.
Highlight HighlightText(std::string_view text, const std::optional<std::string>& language,
                        const Theme& theme);

// The same over another grammar table (tests use it to provoke failures).
Highlight HighlightWith(std::string_view text, const std::optional<std::string>& language,
                        const Theme& theme, std::span<const Grammar> grammars);

}  // namespace veltra::render
