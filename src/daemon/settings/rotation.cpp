/*
 * Derives a model service's account rotation from a snapshot of the provider profiles and writes a
 * new one back. One lead profile supplies the order and mode to show, while a write goes to the
 * profiles that follow the rotation, which need not include the lead. The steps up to building the
 * patch only compute on the snapshot; the last one sends that patch under the snapshot's ETag.
 */
#include "daemon/settings/rotation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/detail/rotation.hpp"
#include "protocol/records_settings.hpp"

namespace veltra::daemon {

std::string_view profileService(const config::Settings& profile) {
  return profile.Extension.empty() ? std::string_view("openai")
                                   : std::string_view(profile.Extension);
}

// The active profile wins if it belongs to the service, even with no account order of its own.
// Otherwise the first profile by name that has an order is taken, and failing that the first of
// the service; null when there is none. The pointer refers into profiles, so it must not outlive
// them.
const config::Settings* leadProfile(std::string_view service, const config::Profiles& profiles) {
  if (auto it = profiles.Providers.find(profiles.Active);
      it != profiles.Providers.end() && profileService(it->second) == service) {
    return &it->second;
  }
  // The map is in ascending byte order of the names.
  const config::Settings* first = nullptr;
  for (const auto& [name, profile] : profiles.Providers) {
    if (profileService(profile) != service) continue;
    if (!profile.AccountIDs.empty()) return &profile;
    if (!first) first = &profile;
  }
  return first;
}

// With a lead order of c, x, a and accountIDs a, b, c, the result is c, a, b: x is dropped because
// it was not given, and b follows as not yet placed. Both sets hold views into the two input
// lists, which stay unchanged meanwhile.
ServiceRotationOrder ServiceRotation(std::string_view service, const config::Profiles& profiles,
                                     const std::vector<std::string>& accountIDs) {
  ServiceRotationOrder out;
  std::set<std::string_view> given(accountIDs.begin(), accountIDs.end());
  std::set<std::string_view> placed;
  auto place = [&](const std::string& id) {
    if (placed.insert(id).second) out.Order.push_back(id);
  };
  const config::Settings* lead = leadProfile(service, profiles);
  if (lead) {
    for (const std::string& id : lead->AccountIDs) {
      if (given.contains(id)) place(id);
    }
  }
  for (const std::string& id : accountIDs) place(id);

  if (!lead) {
    out.Mode = std::string(RotationFailover);
  } else if (!lead->AccountIDs.empty()) {
    out.Mode = lead->Rotation.empty() ? std::string(RotationFailover) : lead->Rotation;
  } else {
    // Distinct accounts count: one account given twice has nothing to rotate to.
    out.Mode = std::string(out.Order.size() >= 2 ? RotationFirst : RotationFailover);
  }
  return out;
}

std::vector<std::string> RotationTargets(std::string_view service,
                                         const config::Profiles& profiles) {
  std::vector<std::string> out;
  for (const auto& [name, profile] : profiles.Providers) {
    if (profileService(profile) == service && !profile.AccountID && !profile.HasKey) {
      out.push_back(name);
    }
  }
  return out;
}

std::optional<protocol::ProviderSettingsPatch> RotationPatch(
    std::string_view service, const config::Profiles& profiles, std::string_view mode,
    const std::vector<std::string>& order) {
  const std::vector<std::string> targets = RotationTargets(service, profiles);
  // The absent patch lets the caller skip the request instead of sending an empty change.
  if (targets.empty()) return std::nullopt;
  std::map<std::string, std::optional<protocol::ProviderProfilePatch>> entries;
  for (const std::string& name : targets) {
    protocol::ProviderProfilePatch p;
    p.AccountIDs = json::SetNullablePatch(std::optional<std::vector<std::string>>(order));
    p.Rotation = json::SetPatch(std::string(mode));
    p.AccountID = json::SetNullablePatch(std::optional<std::string>());
    entries.emplace(name, std::move(p));
  }
  protocol::ProviderSettingsPatch patch;
  patch.Profiles = json::SetPatch(std::move(entries));
  return patch;
}

RotationSave SaveServiceRotation(const Context& ctx, Connection* conn, std::string_view service,
                                 const std::vector<std::string>& order,
                                 const config::Profiles& profiles, std::string_view mode) {
  std::optional<protocol::ProviderSettingsPatch> patch =
      RotationPatch(service, profiles, mode, order);
  if (!patch) return {};
  protocol::ProviderSettingsChange change;
  // Saved is true even when the write fails, so Err has to be checked as well.
  return {true,
          patchSettingsGroup(ctx, conn, SettingsGroupProviders, profiles.ETag, *patch, change)};
}

}  // namespace veltra::daemon
