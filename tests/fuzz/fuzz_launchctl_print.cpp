// The reader of launchctl's print and print-disabled outputs on arbitrary
// text: it must never crash, and whatever it accepts must keep the
// invariants the launchd policies rely on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "localdaemon/detail/launchd_print.hpp"

namespace {

// Built once and shared by all inputs; the checks below compare the parsed path and home with
// these same values, so parser and checks must use this one unit.
const veltra::localdaemon::DaemonUnit& unit() {
  static const veltra::localdaemon::DaemonUnit u{
      "/Users/u/Library/LaunchAgents/dev.veltra.daemon-0123456789abcdef.plist",
      "dev.veltra.daemon-0123456789abcdef", "/Users/u/.veltra", false};
  return u;
}

void check(bool ok) {
  // A trap ends the process, which the fuzzer reports as a crash, and unlike assert it stays in
  // NDEBUG builds.
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra::localdaemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto obs = parseLaunchd(unit(), text, 501);
  if (obs.ok()) {
    check(obs->Loaded);
    // A nonzero PID needs a nonzero run count; PID 0 passes with any count.
    check(obs->PID == 0 || obs->Runs != 0);
    check(obs->PID >= 0 && obs->PID <= INT32_MAX);
    check(!obs->Signal || (*obs->Signal >= 1 && *obs->Signal <= 31));
    check(!obs->ExitCode || (*obs->ExitCode >= 0 && *obs->ExitCode <= 255));
    // A signal excludes both an exit code and NeverExited.
    check(!(obs->Signal && (obs->ExitCode || obs->NeverExited)));
    check(obs->Path == unit().Path);
    check(!obs->Definition.Executable.empty() && obs->Definition.Executable[0] == '/');
    // count comes first because at() throws on a missing key.
    check(obs->Definition.Environment.count("VELTRA_HOME") == 1 &&
          obs->Definition.Environment.at("VELTRA_HOME") == unit().Home);
    // Any key beyond these four traps.
    for (const auto& [key, value] : obs->Definition.Environment) {
      check(key == "PATH" || key == "VELTRA_HOME" || key == "VELTRA_DAEMON" ||
            key == "VELTRA_ROOT");
    }
  }
  (void)parseDisabled(text, unit().Label);
  return 0;
}
