// The path shortener behind the renderer's relative and "~/" paths.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::transcript {

// A path shortener: a list of (old, new) pairs applied left to right without
// overlaps, the earlier pair winning where several match.
class namer {
 public:
  std::vector<std::pair<std::string, std::string>> pairs;

  std::string apply(std::string_view text) const;
  std::vector<std::string> all(const std::vector<std::string>& texts) const;
};

}  // namespace veltra::transcript
