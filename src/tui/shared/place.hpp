// Where a session works, as text: a local path, or a remote place written as
// the host, ":" and an absolute path. These turn places into what the
// screens show (the chat's host line, the session list's folder column, the
// folder picker) and take the user's typed "host:path" apart. Pure functions
// of their arguments, except that a local place shown without a given home
// folder is shortened with the user's own ($HOME).
#pragma once

#include <string>
#include <string_view>

#include "daemon/core/session.hpp"

namespace veltra::tuishared {

// The host to show for a session: its location's label when it has one,
// else the host part of its workspace (empty for a local workspace).
std::string sessionHost(const daemon::Session& session);

// The display text of a place. A remote place shows host (or, when empty,
// its own host part), ":" and its path, the given home folder folded away
// (home itself as "~", a folder below it relative to it). A local place has
// home, or without one the user's own home folder, folded to "~".
std::string placeText(std::string_view place, std::string_view host, std::string_view home);

// The session's workspace as placeText shows it, named by sessionHost.
std::string sessionPlace(const daemon::Session& session);

// User input taken apart as "host:path". The host may be bracketed (an IPv6
// address, brackets kept) and the path may be relative or empty, which is
// more than a session's workspace may be; input starting with "/" or "~"
// names no host.
struct SplitHost {
  std::string Host;
  std::string Path;
  bool Named = false;  // the input named a host
  friend bool operator==(const SplitHost&, const SplitHost&) = default;
};
SplitHost splitHost(std::string_view input);

// Whether host may be handed to ssh: not empty, not starting with "-"
// (ssh would read it as an option), without white space or control
// characters. Hosts come from what the user typed and from the daemon.
bool safeSSHHost(std::string_view host);

// The place with the relative path joined to its path part and cleaned
// lexically; the host part of a remote place is kept.
std::string joinPlace(std::string_view place, std::string_view relative);

}  // namespace veltra::tuishared
