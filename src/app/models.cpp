// The choice of a model among the configured provider profiles, the list of
// every profile's models, and the model and access change of an existing
// session.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/detail/service.hpp"
#include "app/service.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/sessions/session_config.hpp"

namespace veltra::app {
namespace detail {

namespace {

bool offers(const providerModels& profile, std::string_view model) {
  return std::find(profile.models.begin(), profile.models.end(), model) != profile.models.end();
}

}  // namespace

// Builds each profile's list from its own model first, then the catalog's in catalog order. With
// profiles a, b and c and c active, the result runs c, a, b, and chooseModel and Service::Models
// both work from it. The catalogs are read one after another on conn.
std::vector<providerModels> configuredModels(const Context& ctx, daemon::Connection* conn,
                                             const config::Profiles& profiles) {
  // std::map keeps the names in byte order; the active profile goes first.
  std::vector<const std::pair<const std::string, config::Settings>*> order;
  // Only pointers are kept, so nothing may change profiles.Providers until the loop below is done.
  for (const auto& entry : profiles.Providers) {
    order.push_back(&entry);
  }
  auto active = std::find_if(order.begin(), order.end(),
                             [&](const auto* entry) { return entry->first == profiles.Active; });
  // Active may name no configured profile; then active + 1 would run past the end, so the name
  // order stays. The rotation stops at the active entry, which keeps the others in order: a, b, c
  // with b active becomes b, a, c.
  if (active != order.end()) {
    std::rotate(order.begin(), active, active + 1);
  }

  std::vector<providerModels> out;
  out.reserve(order.size());
  for (const auto* entry : order) {
    providerModels profile{entry->first, {entry->second.Model}};
    // A catalog that cannot be read leaves the profile with its own model.
    if (auto listed = daemon::ListProfileModels(ctx, conn, entry->second)) {
      for (const auto& model : *listed) {
        // The catalog may list the profile's own model again: own m1 with catalog m2, m1 gives m1,
        // m2.
        if (!offers(profile, model.ID)) {
          profile.models.push_back(model.ID);
        }
      }
    }
    // A profile with no model set put an empty name in front. A profile left with no models at all
    // is still returned, so that its prefix is recognised in chooseModel.
    std::erase(profile.models, std::string());
    out.push_back(std::move(profile));
  }
  return out;
}

// Returns provider and model. A bare name goes to the active profile if that offers it, else to
// the only profile that does; several without the active one are an error that names them.
Result<std::pair<std::string, std::string>> chooseModel(const std::vector<providerModels>& profiles,
                                                        std::string_view active,
                                                        std::string_view model) {
  // A profile's name in front settles the profile; no other is tried.
  for (const auto& profile : profiles) {
    // The slash belongs to the prefix, so profile ab does not claim abc/m. Only the first part is
    // cut off: a/x/y asks profile a for x/y. A name whose front matches no profile goes on whole
    // to the search below, so model identifiers may contain slashes.
    const std::string prefix = profile.provider + "/";
    if (!model.starts_with(prefix)) {
      continue;
    }
    std::string_view rest = model.substr(prefix.size());
    if (!offers(profile, rest)) {
      return Errorf(
          "provider {} does not offer model {}; run veltra models to see the models you can use",
          profile.provider, rest);
    }
    return std::pair{profile.provider, std::string(rest)};
  }

  std::vector<const providerModels*> offering;
  for (const auto& profile : profiles) {
    if (offers(profile, model)) {
      offering.push_back(&profile);
    }
  }
  if (offering.empty()) {
    return Errorf(
        "no configured provider offers model {}; run veltra models to see the models you can use",
        model);
  }
  for (const auto* profile : offering) {
    if (profile->provider == active) {
      return std::pair{profile->provider, std::string(model)};
    }
  }
  if (offering.size() == 1) {
    return std::pair{offering.front()->provider, std::string(model)};
  }
  std::string names;
  for (const auto* profile : offering) {
    if (!names.empty()) {
      names += ", ";
    }
    names += profile->provider;
  }
  return Errorf("model {} is offered by {}; choose one with provider/model", model, names);
}

// The configuration is read first because SelectModel is given its ETag. RunPrompt passes an empty
// provider and model when only the access mode is to change.
Error switchModelAccess(const Context& ctx, daemon::Connection* conn, std::string_view sessionID,
                        std::string_view provider, std::string_view model,
                        std::string_view attachmentToken, const CyberAccess& access) {
  auto config = daemon::GetSessionConfiguration(ctx, conn, sessionID);
  if (!config) {
    return config.error();
  }
  auto selection = daemon::SelectModel(ctx, conn, sessionID, access, model, provider, "",
                                       config->ETag, attachmentToken);
  return selection.error();
}

}  // namespace detail

Result<std::vector<std::string>> Service::Models(const Context& ctx) const {
  auto conn = Connect(ctx);
  if (!conn) {
    return conn.error();
  }
  auto settings = daemon::GetSettings(ctx, conn->get());
  if (!settings) {
    return settings.error();
  }
  std::vector<std::string> out;
  for (const auto& profile : detail::configuredModels(ctx, conn->get(), settings->Profiles)) {
    for (const auto& model : profile.models) {
      // The same form chooseModel takes apart, so a model offered by two profiles gives two
      // distinct entries.
      out.push_back(profile.provider + "/" + model);
    }
  }
  return out;
}

}  // namespace veltra::app
