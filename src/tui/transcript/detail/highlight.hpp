// The highlighter's styles, shared with the markdown renderer's code blocks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tui/chrome/ink.hpp"

namespace veltra::transcript::detail {

// One style entry: a colour ("#rrggbb" or empty) and attributes.
struct styleEntry {
  std::string colour;
  bool bold = false;
  bool italic = false;
};

// A named style: entries by token category ("Comment", "Keyword.Type", …);
// a sub-category inherits from its category.
struct codeStyleSheet {
  std::string name;
  std::map<std::string, styleEntry, std::less<>> entries;

  styleEntry lookup(std::string_view category) const;
};

// The style registry (guarded by the style lock).
std::shared_ptr<const codeStyleSheet> lookupStyle(std::string_view name);

// The code style of a palette: "monokai", or a "veltra-…" style made from
// the palette's colours when it has a Code colour. Memoised.
std::shared_ptr<const codeStyleSheet> codeStyle(const chrome::Ink& palette);
// The code style's name, registered (lower-cased) when it is not yet.
std::string codeTheme(const chrome::Ink& palette);

}  // namespace veltra::transcript::detail
