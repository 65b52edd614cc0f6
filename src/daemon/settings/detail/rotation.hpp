// The profile that speaks for a service's rotation.
#pragma once

#include <string_view>

#include "config/provider.hpp"

namespace veltra::daemon {

// The service a profile belongs to: its extension, "openai" when empty.
std::string_view profileService(const config::Settings& profile);

// The lead profile of service: the active profile when it belongs to the
// service, else the first by name with a rotation order, else the first by
// name; null when the service has no profile.
const config::Settings* leadProfile(std::string_view service, const config::Profiles& profiles);

}  // namespace veltra::daemon
