// Feeds arbitrary bytes to the strict reader of the daemon's property list
// and to the XML text escaper, and checks what must hold: an accepted list is
// exactly what rendering its definition gives, and escaped text is valid
// UTF-8 with no markup or control character left raw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "localdaemon/detail/launchd_definition.hpp"
#include "platform/utf8.hpp"

namespace {

namespace localdaemon = veltra::localdaemon;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const localdaemon::DaemonUnit unit{"/Users/fuzz/Library/LaunchAgents/dev.veltra.daemon.plist",
                                     "dev.veltra.daemon", "/Users/fuzz/.veltra", false};
  localdaemon::launchdDefinitionRead read = localdaemon::parseLaunchdDefinition(unit, input);
  if (!read.Err) {
    auto rendered =
        localdaemon::renderLaunchd(unit, read.Definition.Environment, read.Definition.Executable);
    check(rendered.ok() && *rendered == input);
  }

  const std::string escaped = localdaemon::xmlText(input);
  check(veltra::ValidUTF8(escaped));
  for (char c : escaped) {
    const unsigned char b = static_cast<unsigned char>(c);
    check(c != '<' && c != '>' && c != '"' && c != '\'' && b >= 0x20);
  }
  return 0;
}
