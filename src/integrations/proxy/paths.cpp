/*
 * Matches a path against two fixed endpoints or a model prefix, and separately scans its
 * characters; neither check implies the other, so a caller needs both.
 */
#include "integrations/proxy/paths.hpp"

namespace veltra::integrations {
namespace {

constexpr std::string_view kChatPath = "/v1/chat/completions";
constexpr std::string_view kModelsPath = "/v1/models";

// Cleaning the path (collapsing repeated slashes, dropping "." segments,
// resolving ".." segments and a trailing slash) would leave it as it is.
bool inCleanForm(std::string_view path) {
  if (path.empty() || path.back() == '/') return false;
  // Skips the first character unchecked: publicPath's prefix test has already shown it to be a
  // slash.
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    // "/v1/models/a//b" stops here on an empty segment, while names such as "..." or ".x" pass.
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool literalPath(std::string_view path) {
  for (char c : path) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // '%' is not listed, so "/v1/models/a%2Fb" fails here although publicPath accepts it.
    if (!alnum && std::string_view("-._~!$&'()*+,;=:@[]/").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool publicPath(std::string_view path) {
  if (path == kModelsPath || path == kChatPath) return true;
  // The identifier may contain slashes, as in "/v1/models/a/b"; the bare prefix is refused for its
  // trailing slash.
  return path.size() >= 11 && path.starts_with("/v1/models/") && inCleanForm(path);
}

}  // namespace veltra::integrations
