// Session places as text (place.hpp).
#include "tui/shared/place.hpp"

#include "daemon/sessions/session_config.hpp"
#include "platform/sys/files.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::tuishared {

std::string sessionHost(const daemon::Session& session) {
  // A label that is present but empty is returned as it is; placeText then falls back to the host
  // part of the place.
  if (session.Location.Label) return *session.Location.Label;
  return daemon::SplitLocation(session.Workspace).Host;
}

std::string placeText(std::string_view place, std::string_view host, std::string_view home) {
  const daemon::SplitLocationResult split = daemon::SplitLocation(place);
  if (split.Host.empty()) {
    return home.empty() ? chrome::HomePath(place) : chrome::UnderHome(place, home);
  }
  // This may be a view into split.Host, so split has to outlive its use below.
  const std::string_view name = host.empty() ? std::string_view(split.Host) : host;
  // A folder under the remote home is shown relative to it, the home itself
  // as "~".
  return chrome::ScpRelative(name, chrome::UnderHome(split.Path, home));
}

std::string sessionPlace(const daemon::Session& session) {
  return placeText(session.Workspace, sessionHost(session), "");
}

SplitHost splitHost(std::string_view input) {
  // Decided before any colon is looked for, so "/srv/a:b" stays a path as a whole.
  if (input.empty() || input.front() == '/' || input.front() == '~') {
    return {"", std::string(input), false};
  }
  if (input.front() == '[') {
    // The address has colons of its own, so the host ends at "]:" instead: "[::1]:src" gives the
    // host "[::1]" and the path "src".
    if (const size_t close = input.find("]:", 1); close != std::string_view::npos) {
      return {std::string(input.substr(0, close + 1)), std::string(input.substr(close + 2)), true};
    }
  }
  const size_t colon = input.find(':');
  // A slash before the first colon makes the input a path, so "src/a:b" names no host, and neither
  // does ":b". "box:" names the host "box" with an empty path.
  if (colon != std::string_view::npos && colon > 0 &&
      input.substr(0, colon).find('/') == std::string_view::npos) {
    return {std::string(input.substr(0, colon)), std::string(input.substr(colon + 1)), true};
  }
  return {"", std::string(input), false};
}

std::string joinPlace(std::string_view place, std::string_view relative) {
  const daemon::SplitLocationResult split = daemon::SplitLocation(place);
  // The host is split off first, so ".." acts on the path alone: "box:/srv/app" with "../lib"
  // gives "box:/srv/lib".
  if (split.Host.empty()) return sys::JoinPath({place, relative});
  return split.Host + ":" + sys::JoinPath({split.Path, relative});
}

bool safeSSHHost(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass; the unsigned cast keeps them from comparing as below 0x20.
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace veltra::tuishared
