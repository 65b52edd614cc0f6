// Account rotation: a model service (a provider extension such as "openai")
// can hold several signed-in accounts, and the provider profiles of that
// service rotate among them in an order with a mode. These functions derive
// from the provider profiles the order and mode to show for one service and
// which profiles follow it, and write a new order and mode to all of those in
// one change of the providers settings group. Only SaveServiceRotation sends
// anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

// The modes this code produces; any mode the caller passes is written as it
// is.
inline constexpr std::string_view RotationFailover = "failover";
inline constexpr std::string_view RotationFirst = "first";

// The service's rotation as the accounts page shows it.
struct ServiceRotationOrder {
  std::vector<std::string> Order;  // account identifiers
  std::string Mode;
};

// The order and mode of service over accountIDs (the service's accounts that
// can rotate, in the caller's order): the lead profile's order of those it
// knows, then the rest as given, each once; the lead's mode when it has an
// order, else "first" for two or more accounts and "failover" otherwise.
ServiceRotationOrder ServiceRotation(std::string_view service, const config::Profiles& profiles,
                                     const std::vector<std::string>& accountIDs);

// The names, in ascending order, of the service's profiles that follow its
// rotation: those pinned to no account and without a key of their own.
std::vector<std::string> RotationTargets(std::string_view service,
                                         const config::Profiles& profiles);

// The providers patch that gives every target the order and mode and removes
// any pin; none when no profile follows the rotation.
std::optional<protocol::ProviderSettingsPatch> RotationPatch(std::string_view service,
                                                             const config::Profiles& profiles,
                                                             std::string_view mode,
                                                             const std::vector<std::string>& order);

// Writes RotationPatch under profiles.ETag ("edit providers settings"). Saved
// says whether there was a patch to write (nothing is sent otherwise); the
// error is the write's.
struct RotationSave {
  bool Saved = false;
  Error Err;
};
RotationSave SaveServiceRotation(const Context& ctx, Connection* conn, std::string_view service,
                                 const std::vector<std::string>& order,
                                 const config::Profiles& profiles, std::string_view mode);

}  // namespace veltra::daemon
