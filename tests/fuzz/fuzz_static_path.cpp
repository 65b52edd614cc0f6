// The static client's path decision over arbitrary request paths, decoded as
// the gateway decodes them: a file it would open always lies inside the
// client directory, is clean and begins with one "/"; a decoded NUL never
// gets that far; and the standard escaped form decodes back to the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/detail/request_head.hpp"
#include "gateway/server.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"

namespace {

using namespace veltra;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string path;
  if (!PercentDecode(raw, false, path)) return 0;

  std::string back;
  check(PercentDecode(gateway::escapePath(path), false, back) && back == path);

  if (path.find('\0') != std::string::npos) return 0;  // refused before any step
  const auto target = gateway::detail::resolveStatic(path);
  if (target.kind == gateway::detail::staticTarget::kFile) {
    const std::string& file = target.value;
    check(file.size() > 1 && file[0] == '/' && file[1] != '/');
    check(file.back() != '/');
    check(file.find("/../") == std::string::npos && !file.ends_with("/.."));
    check(file.find("/./") == std::string::npos && !file.ends_with("/."));
    check(gateway::cleanPath(file));
    const std::string dist = "/srv/dist";
    check(sys::CleanPath(dist + file).starts_with(dist + "/"));
  }
  if (target.kind == gateway::detail::staticTarget::kStartPage) check(path == "/");
  if (path.ends_with("/") && path != "/") {
    check(target.kind == gateway::detail::staticTarget::kNotFound);
  }
  // The forwarding checks use the same test with a trailing slash kept.
  if (gateway::cleanPath(path)) check(gateway::cleanPath(path, true));
  return 0;
}
