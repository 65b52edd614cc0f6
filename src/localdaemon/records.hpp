// The records every part of the local daemon lifecycle shares: where and how
// the daemon runs (LocalOptions) and the lifecycle's typed failure
// (LocalError), whose kind callers and messages branch on.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::localdaemon {

// Where and how the local daemon is run. Built once at start-up and copied
// into every lifecycle call.
struct LocalOptions {
  std::string HomeDir;      // the home directory (absolute when VELTRA_HOME is set)
  std::string ProjectRoot;  // where the daemon runtime and its build identity are found
  // True: the daemon is started through veltra-server beside the running
  // executable; false: the runtime is started directly.
  bool UseServer = false;
};

// One of the ten kinds of LocalError, as its wire-like text.
using LocalErrorKind = std::string_view;

inline constexpr LocalErrorKind KindDiscoveryUnavailable = "discovery_unavailable";
inline constexpr LocalErrorKind KindInvalidDiscovery = "invalid_discovery";
inline constexpr LocalErrorKind KindUnhealthyDaemon = "unhealthy_daemon";
inline constexpr LocalErrorKind KindUnreachableDaemon = "unreachable_daemon";
inline constexpr LocalErrorKind KindAuthenticationFailed = "authentication_failed";
inline constexpr LocalErrorKind KindIncompatibleDaemon = "incompatible_daemon";
inline constexpr LocalErrorKind KindLauncherLockFailure = "launcher_lock_failure";
inline constexpr LocalErrorKind KindHomeInUse = "home_in_use";
inline constexpr LocalErrorKind KindStartupFailed = "startup_failed";
inline constexpr LocalErrorKind KindTargetChanged = "target_changed";

// The lifecycle's typed failure. Its text is "Veltra <kind with spaces> in
// <home>: <cause>"; unwrapping yields the cause, so callers can still find an
// APIError, ProtocolError or CompatibilityError in the chain.
class LocalError : public ErrorNode {
 public:
  LocalError() = default;
  LocalError(Error cause, LocalErrorKind kind, std::string homeDir)
      : Cause(std::move(cause)), Kind(kind), HomeDir(std::move(homeDir)) {}

  std::string Message() const override;
  Error Unwrap() const override { return Cause; }

  Error Cause;
  std::string Kind;  // one of the Kind… constants
  std::string HomeDir;
};

// A LocalError of kind for home with cause.
Error NewLocalError(LocalErrorKind kind, std::string home, Error cause);

// Whether err's chain holds a LocalError of kind.
bool IsLocalKind(const Error& err, LocalErrorKind kind);

}  // namespace veltra::localdaemon
