// Custom providers: a profile for a provider reached with a key, an endpoint
// or cloud credentials. The facts of a row, the questions of a setup
// (endpoint, key, project, location), its start, the use of an existing
// profile, the page's starting hint, the protocol and model lists, the
// catalog read and the save of the finished profile.
#include <algorithm>
#include <string>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/detail/setups.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/safe.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

namespace {

// The notes of the model step: the catalog could not be read, or has no
// model for the provider.
std::string catalogFailed() {
  return "Could not load the " + std::string(detail::kCatalogName) +
         " catalog. Enter a model ID manually.";
}
std::string catalogEmpty() {
  return "No matching models in " + std::string(detail::kCatalogName) +
         ". Enter a model ID manually.";
}

}  // namespace

config::Settings draft(const customProvider& row) {
  config::Settings s;
  s.Extension = row.Extension;
  s.API = row.FixedAPI;
  s.BaseURL = row.DefaultURL;
  s.Protocol = !row.FixedProtocol.empty()     ? row.FixedProtocol
               : !row.DefaultProtocol.empty() ? row.DefaultProtocol
                                              : "responses";
  return s;
}

std::vector<loginFact> facts(const customProvider& row) {
  std::vector<loginFact> out{{"extension", row.Extension}};
  if (!row.DefaultURL.empty()) {
    out.push_back({"endpoint", row.DefaultURL});
  } else if (row.FixedEndpoint) {
    out.push_back({"endpoint", "fixed"});
  }
  if (!row.FixedAPI.empty()) out.push_back({"api", row.FixedAPI});
  if (!row.FixedProtocol.empty()) out.push_back({"protocol", row.FixedProtocol});
  if (row.Scoped) {
    out.push_back({"auth", "application default credentials"});
    out.push_back({"asks for", "project and location"});
  } else {
    out.push_back({"auth", row.Extension == "anthropic-api" ? "bearer token"
                           : row.Optional                   ? "api key, or none"
                                                            : "api key"});
  }
  return out;
}

namespace detail {

bool hasKey(const config::Settings& profile) { return !profile.APIKey.empty() || profile.HasKey; }

bool keyAccounts(std::string_view extension) {
  static constexpr std::string_view kKeyProviders[] = {
      "openai",  "anthropic-api",  "opencode-go",     "perplexity",
      "mistral", "github-copilot", "google-ai-studio"};
  return std::find(std::begin(kKeyProviders), std::end(kKeyProviders), extension) !=
         std::end(kKeyProviders);
}

const customProvider* customProviderByID(std::string_view id) {
  for (const customProvider& c : customProviders()) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

std::string resolveProvidersETag(const Context& ctx, daemon::Connection* conn, bool stale,
                                 const std::string& etag) {
  if (!stale || conn == nullptr) return etag;
  auto profiles = daemon::ProviderProfiles(ctx, conn);
  return profiles.ok() ? profiles->ETag : etag;
}

}  // namespace detail

const customProvider* detail::loginRecord::custom() const {
  return detail::customFor(Draft.Extension);
}
bool detail::loginRecord::optionalKey() const { return custom() && custom()->Optional; }
bool detail::loginRecord::isFixedProtocol() const {
  return custom() && !custom()->FixedProtocol.empty();
}

// ---- the questions ----

Cmd detail::loginRecord::askEndpoint() {
  const customProvider* row = custom();
  if (row && row->Scoped) return askProject();
  if (row && row->FixedEndpoint) return askAPIKey();
  Step = LoginStep::BaseURL;
  TextInput.Placeholder.clear();
  if (row && row->Optional && !detail::keyAccounts(Draft.Extension)) {
    TextInput.Placeholder = "blank: your AWS region";
  }
  return promptInput(Draft.BaseURL, false);
}

Cmd detail::loginRecord::askAPIKey() {
  Step = LoginStep::APIKey;
  TextInput.Placeholder = optionalKey() ? "blank: use automatic credentials" : "";
  return promptInput("", true);
}

Cmd detail::loginRecord::askProject() {
  Step = LoginStep::Project;
  TextInput.Placeholder = "blank: GOOGLE_VERTEX_PROJECT";
  return promptInput(Draft.Project.value_or(""), false);
}

Cmd detail::loginRecord::askLocation() {
  Step = LoginStep::Location;
  TextInput.Placeholder = "blank: GOOGLE_VERTEX_LOCATION";
  return promptInput(Draft.Location.value_or(""), false);
}

// ---- starting a setup ----

Cmd detail::loginRecord::startCustomProvider(const customProvider& row) {
  Name = row.DefaultName;
  Draft = draft(row);
  keyStored.reset();
  Error.clear();
  Step = LoginStep::ProviderName;
  TextInput.Placeholder = row.DefaultName;
  return promptInput("", false);
}

Cmd detail::loginRecord::useProfile(std::string_view name, const config::Settings& profile) {
  const std::string provider = profile.Extension.empty() ? "openai" : profile.Extension;
  const daemon::SignIn* method = signInFor(provider);
  if (method && !detail::hasKey(profile) && accountsFor(provider).empty()) {
    Name = std::string(name);
    Draft = profile;
    const daemon::SignIn signIn = *method;
    return startSignIn(signIn);
  }
  Step = LoginStep::Busy;
  return saveProviderCmd(std::string(name), profile);
}

Cmd detail::loginRecord::applyHint() {
  const std::string hint = std::exchange(Hint, {});
  auto name = config::ValidateProviderName(hint);
  if (!name.ok()) {
    Error = chrome::Safe(name.error().Message());
    Step = LoginStep::Choose;
    return TextInput.Focus();
  }
  Name = *name;
  if (auto it = Profiles.Providers.find(Name); it != Profiles.Providers.end()) {
    Draft = it->second;
    const config::Settings profile = Draft;
    return useProfile(Name, profile);
  }
  if (signInFor(Name) != nullptr) {
    const std::string provider = std::exchange(Name, {});
    return signInInline(provider, "");
  }
  return askEndpoint();
}

// ---- the protocol and model lists ----

void detail::loginRecord::buildProtocolPicker() {
  std::vector<loginItem> items{
      {.ID = "responses",
       .Label = "responses",
       .Detail = "OpenAI Responses API",
       .note = "the newer API; the endpoint has to support it"},
      {.ID = "chat_completions",
       .Label = "chat completions",
       .Detail = "widely supported by compatible endpoints",
       .note = "the safe choice for a compatible endpoint"},
  };
  ProtocolPicker = newLoginPick("api protocol", std::move(items), Draft.Protocol, Width, Height);
}

void detail::loginRecord::buildModelPicker() {
  std::vector<loginItem> items;
  for (const std::string& id : Catalog.value_or(std::vector<std::string>{})) {
    items.push_back({.ID = "model:" + id, .Label = chrome::Safe(id)});
  }
  items.push_back(
      {.ID = "manual", .Label = "enter a model ID manually", .note = "type a model ID yourself"});
  ModelPicker = newLoginPick("model", std::move(items), "model:" + Draft.Model, Width, Height);
}

Cmd detail::loginRecord::advanceToModels() {
  Catalog.reset();
  CatalogNote.clear();
  Step = LoginStep::Model;
  Generation = chrome::nextPageGeneration();
  return fetchCatalogCmd(Generation, Draft.Extension, Draft.BaseURL);
}

Cmd detail::loginRecord::fetchCatalogCmd(int64_t gen, std::string extension,
                                         std::string baseURL) const {
  return [ctx = readCtx, conn = Conn, gen, extension = std::move(extension),
          baseURL = std::move(baseURL)]() -> Msg {
    loginModelsLoadedMsg out;
    out.Gen = gen;
    if (!conn) {
      out.Note = catalogFailed();
      return out;
    }
    auto models = daemon::ListModels(ctx, conn.get(), extension, baseURL);
    if (!models.ok()) {
      out.Err = models.error();
      out.Note = catalogFailed();
      return out;
    }
    for (const auto& m : *models) out.Models.push_back(m.ID);
    if (out.Models.empty()) out.Note = catalogEmpty();
    return out;
  };
}

// ---- saving ----

Cmd detail::loginRecord::saveProviderCmd(std::string name, config::Settings settings) const {
  if (Editing) {
    return reloadCmd([name = std::move(name), settings = std::move(settings), stale = profilesStale,
                      etag = Profiles.ETag](const Context& ctx, daemon::Connection* conn) {
      auto valid = settings.Validate();
      if (!valid.ok()) return valid.error();
      return daemon::SaveProvider(ctx, conn, name,
                                  detail::resolveProvidersETag(ctx, conn, stale, etag), *valid);
    });
  }
  return [ctx = detail::writeContext(readCtx), conn = Conn, name = std::move(name),
          settings = std::move(settings), stale = profilesStale, etag = Profiles.ETag,
          gen = Generation]() -> Msg {
    providerSavedMsg out;
    out.Gen = gen;
    out.Name = name;
    out.Settings = settings;
    auto valid = settings.Validate();
    if (!valid.ok()) {
      out.Err = valid.error();
      return out;
    }
    if (!conn) {
      out.Err = detail::noConnection();
      return out;
    }
    config::Settings profile = std::move(*valid);
    if (detail::keyAccounts(profile.Extension) && !profile.APIKey.empty()) {
      auto account = daemon::PutKeyAccount(ctx, conn.get(), profile.Extension, profile.BaseURL,
                                           profile.APIKey, name);
      if (!account.ok()) {
        out.Err = account.error();
        return out;
      }
      // The profile refers to the stored key from here on, so that a retry
      // after a failed patch below does not store the key a second time.
      profile.AccountID = account->ID;
      profile.APIKey.clear();
    }
    out.Settings = profile;
    out.Err = daemon::SaveAndSelectProvider(
        ctx, conn.get(), name, detail::resolveProvidersETag(ctx, conn.get(), stale, etag), profile);
    return out;
  };
}

}  // namespace veltra::accounts
