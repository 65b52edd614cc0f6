// A stand-in for the `tailscale` program in program tests, put on PATH: a
// running tailnet with a certificate for box.tail1234.ts.net (status.json
// beside it), a serve configuration (config.json) that holds whatever the
// last claim installed and is emptied by the release, and every run's
// arguments appended to argv.log.
#pragma once

#include <string>

#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"

namespace veltra::testsupport {

inline constexpr const char* kTailnetOrigin = "https://box.tail1234.ts.net";

// The script and its files in dir; returns the PATH entry to run it by.
inline std::string InstallFakeTailscale(const std::string& dir) {
  MakeDirs(dir);
  WriteFile(dir + "/status.json",
            R"({"BackendState":"Running","Self":{"DNSName":"Box.tail1234.ts.net."},)"
            R"("CertDomains":["box.tail1234.ts.net"]})");
  WriteFile(dir + "/config.json", "{}");
  WriteScript(dir + "/tailscale", R"(d=$(dirname "$0")
echo "$*" >> "$d/argv.log"
case "$*" in
  "status --json --peers=false") cat "$d/status.json" ;;
  "serve status --json") cat "$d/config.json" ;;
  "serve --bg --https=443 "*)
    printf '{"Web":{"box.tail1234.ts.net:443":{"Handlers":{"/":{"Proxy":"%s"}}}}}' "$4" > "$d/config.json" ;;
  "serve --https=443 --set-path / off") echo '{}' > "$d/config.json" ;;
  *) exit 2 ;;
esac
)");
  return "PATH=" + dir + ":/usr/bin:/bin";
}

}  // namespace veltra::testsupport
