// The model proxy's path decision on arbitrary request paths: a path it
// serves is one its daemon leg can forward as it stands (no escape, no
// empty, "." or ".." segment, nothing a URL path cannot carry literally),
// and under /v1/models/ its clean-form test agrees with a reference
// cleaning (repeated slashes collapsed, "." dropped, ".." resolved, the
// trailing slash dropped).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/proxy/paths.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The cleaned form of a rooted path.
std::string cleaned(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view seg : kept) out.append("/").append(seg);
  return out.empty() ? "/" : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  using veltra::integrations::literalPath;
  using veltra::integrations::publicPath;
  using veltra::integrations::servedPath;

  const bool served = servedPath(path);
  check(served == (literalPath(path) && publicPath(path)));
  if (path.starts_with("/v1/models/")) check(publicPath(path) == (cleaned(path) == path));
  if (served) {
    check(path.starts_with("/v1/"));
    check(path == "/v1/chat/completions" || path == "/v1/models" ||
          path.starts_with("/v1/models/"));
    check(cleaned(path) == path);
    for (char c : path) {
      const auto b = static_cast<unsigned char>(c);
      check(b > 0x20 && b < 0x7f && c != '%' && c != '?' && c != '#' && c != '\\');
    }
    // What the daemon is asked for keeps the same form.
    const std::string forwarded = "/extensions/proxy" + std::string(path);
    check(cleaned(forwarded) == forwarded && literalPath(forwarded));
  }
  return 0;
}
