// Credential profiles: the starting draft of a profile, its name, the
// credential it signs in with (one pinned account or a rotation of ticked
// ones), the question whether a new account joins the rotation, the change
// of an existing profile's credential, and renaming a profile or relabelling
// an account.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/strings.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/detail/setups.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

namespace {

// Builds a provider profile in Draft and settles which credential it uses. A new profile goes from
// askProfileName through acceptProfileName to chooseCredential, while editCredential joins at the
// credential list with Editing set. Both paths end in credentialChosen, which saves an edited
// profile at once and sends a new one on to the protocol or model steps. A stored profile with an
// empty Extension counts as openai throughout. Renaming is a separate path that shares Name,
// TextInput and Error with the others.
std::string profileProvider(const config::Settings& s) {
  return s.Extension.empty() ? "openai" : s.Extension;
}

std::string providerProtocol(std::string_view provider) {
  static constexpr std::string_view kChat[] = {"anthropic-api", "claude",       "antigravity",
                                               "opencode-go",   "opencode-zen", "mistral"};
  return std::find(std::begin(kChat), std::end(kChat), provider) != std::end(kChat)
             ? "chat_completions"
             : "responses";
}

// Clearing the list keeps the draft to one form, a pinned account or a rotation;
// saveCredentialSelection does the reverse when it stores a rotation.
void pin(config::Settings& draft, const std::string& id) {
  draft.AccountID = id;
  draft.AccountIDs.clear();
}

}  // namespace

config::Settings signInDraft(std::string_view provider) {
  // A custom provider's own row supplies the whole draft; the provider name and default protocol
  // are filled in here just for the rest.
  if (const customProvider* row = detail::customFor(provider)) return draft(*row);
  config::Settings s;
  s.Extension = std::string(provider);
  s.Protocol = providerProtocol(provider);
  return s;
}

std::vector<std::string> detail::loginRecord::profilesOf(std::string_view provider) const {
  std::vector<std::string> out;
  for (const auto& [name, profile] : Profiles.Providers) {
    if (profileProvider(profile) == provider) out.push_back(name);
  }
  // Sorting makes the order independent of how the profile map iterates.
  std::sort(out.begin(), out.end());
  return out;
}

std::string detail::loginRecord::freeName(std::string_view base) const {
  std::string name(base);
  // Numbering starts at 2: with "mistral" and "mistral-2" taken, the result is "mistral-3".
  for (int n = 2; Profiles.Providers.contains(name); ++n) name = fmt::format("{}-{}", base, n);
  return name;
}

Cmd detail::loginRecord::askProfileName(std::string_view provider) {
  Provider = std::string(provider);
  Name.clear();
  Draft = signInDraft(provider);
  Editing = false;
  Error.clear();
  Step = LoginStep::ProfileName;
  // The placeholder is more than a hint: acceptProfileName takes it as the name when the input is
  // left blank.
  TextInput.Placeholder = freeName(provider);
  return promptInput("", false);
}

Cmd detail::loginRecord::acceptProfileName() {
  std::string typed(TrimSpace(TextInput.Value()));
  if (typed.empty()) typed = TextInput.Placeholder;
  auto name = config::ValidateProviderName(typed);
  if (!name.ok()) {
    Error = chrome::Safe(name.error().Message());
    return {};
  }
  // A taken name is refused just when it belongs to another provider. For the same provider the
  // stored settings become the draft, so the steps that follow change that profile instead of
  // starting from defaults.
  if (auto it = Profiles.Providers.find(*name); it != Profiles.Providers.end()) {
    const std::string owner = profileProvider(it->second);
    if (owner != Provider) {
      Error = chrome::Safe(
          fmt::format("{} is already a profile for {}; choose another name", *name, owner));
      return {};
    }
    Draft = it->second;
  }
  Name = *name;
  Error.clear();
  // An account chosen before the name was asked makes the credential list needless. For a key with
  // a non-empty endpoint the draft takes over that endpoint, so key and address stay together.
  if (SelectedAccount) {
    pin(Draft, SelectedAccount->ID);
    if (SelectedAccount->Kind == "key" && !SelectedAccount->Endpoint.value_or("").empty()) {
      Draft.BaseURL = *SelectedAccount->Endpoint;
    }
    return credentialChosen();
  }
  return chooseCredential();
}

// Filters the provider's accounts down to those this draft can use. Service accounts are left out,
// and for openai and anthropic-api so is everything but keys. A key needs an endpoint value: an
// empty one fits any draft, a filled one must equal Draft.BaseURL exactly. The result therefore
// changes with the draft's address.
std::vector<daemon::Account> detail::loginRecord::credentialAccounts() const {
  std::vector<daemon::Account> out;
  const bool keysOnly = Provider == "openai" || Provider == "anthropic-api";
  for (const daemon::Account& a : accountsFor(Provider)) {
    if (a.Kind == "service") continue;
    if (a.Kind == "key") {
      if (!a.Endpoint) continue;
      if (!a.Endpoint->empty() && *a.Endpoint != Draft.BaseURL) continue;
    } else if (keysOnly) {
      continue;
    }
    out.push_back(a);
  }
  return out;
}

// Walks the offered accounts, not the tick set, so a tick whose account is no longer offered is
// ignored and the IDs come out in list order. That order becomes the order of the rotation.
std::vector<std::string> detail::loginRecord::tickedCredentials() const {
  std::vector<std::string> out;
  if (!CredentialTicks) return out;
  for (const daemon::Account& a : credentialAccounts()) {
    if (CredentialTicks->contains("bind:" + a.ID)) out.push_back(a.ID);
  }
  return out;
}

Cmd detail::loginRecord::chooseCredential() {
  const std::vector<daemon::Account> accounts = credentialAccounts();
  // With nothing to pick from, the list is skipped and the sign-in or key prompt opens directly.
  if (accounts.empty()) return chooseCredentialRow("signin");
  // Ticks are seeded from the stored rotation once. An engaged but empty set means the user
  // unticked everything, and it must not be seeded again when toggleCredentialTick comes back
  // through here.
  if (!CredentialTicks) {
    CredentialTicks.emplace();
    for (const std::string& id : Draft.AccountIDs) CredentialTicks->insert("bind:" + id);
  }
  const std::vector<std::string> ticked = tickedCredentials();
  std::string tickedLabel = "removed";
  if (ticked.size() == 1) {
    for (const daemon::Account& a : Accounts) {
      if (a.ID == ticked.front()) tickedLabel = chrome::Safe(a.Label);
    }
  }
  std::vector<loginItem> items;
  for (const daemon::Account& a : accounts) {
    loginItem item{.ID = "bind:" + a.ID, .Label = chrome::Safe(a.Label)};
    item.Detail = chrome::Safe(detail::accountDetail(a));
    std::tie(item.lead, item.tag) = detail::accountLeadAndTag(a);
    if (CredentialTicks->contains(item.ID)) item.lead = chrome::SuccessStyle().Render("✓");
    item.facts = accountFacts(a);
    // These notes foretell what saveCredentialSelection does on enter, so the three cases must
    // change together with it: no tick pins the highlighted row, one tick pins the ticked account
    // wherever the highlight is, two or more save a rotation.
    if (ticked.empty()) {
      item.note = "enter pins " + item.Label + "; space ticks accounts for a rotation";
    } else if (ticked.size() == 1) {
      item.note = "enter pins " + tickedLabel + "; space changes the selection";
    } else {
      item.note =
          fmt::format("enter saves a rotation of {}; only ticked accounts join", ticked.size());
    }
    items.push_back(std::move(item));
  }
  const bool keys = detail::keyAccounts(Draft.Extension);
  items.push_back({.ID = "signin",
                   .Label = keys ? "another key" : "another account",
                   .Detail = keys ? "enter an API key for this endpoint" : "sign in now",
                   .lead = chrome::TextStyle().Render("+"),
                   .note = "enter adds a credential; a rotation asks before adding it"});
  Step = LoginStep::Credentials;
  const std::string start = Draft.AccountID ? "bind:" + *Draft.AccountID : "";
  ChoosePicker =
      newLoginPick("credential for " + chrome::Safe(Name), std::move(items), start, Width, Height);
  return ChoosePicker.Init();
}

// Flips the tick of the highlighted account and rebuilds the list, because leads and notes depend
// on the whole selection. The sign-in row cannot be ticked.
void detail::loginRecord::toggleCredentialTick() {
  const loginItem* row = ChoosePicker.Highlighted();
  if (row == nullptr || !row->ID.starts_with("bind:")) return;
  // Copied because chooseCredential replaces ChoosePicker, after which row would dangle.
  const std::string key = row->ID;
  if (!CredentialTicks) CredentialTicks.emplace();
  // erase returns how many entries it removed, so zero means the row was unticked and has to be
  // added.
  if (!CredentialTicks->erase(key)) CredentialTicks->insert(key);
  // The rebuild starts with a fresh filter input. Putting the old one back and refiltering on the
  // same key keeps the typed text and the user's place in the list.
  terminalui::TextInput filter = ChoosePicker.view.input;
  (void)chooseCredential();
  ChoosePicker.view.input = std::move(filter);
  ChoosePicker.view.refilter(key);
}

Cmd detail::loginRecord::saveCredentialSelection() {
  const loginItem* row = ChoosePicker.Highlighted();
  // The sign-in row is checked before the ticks, so enter on it adds a credential even while
  // accounts are ticked.
  if (row && row->ID == "signin") return chooseCredentialRow("signin");
  const std::vector<std::string> ticked = tickedCredentials();
  if (ticked.size() >= 2) {
    // The pinned account is dropped so the draft does not carry both a pin and a rotation.
    Draft.AccountID.reset();
    Draft.AccountIDs = ticked;
    return credentialChosen();
  }
  if (ticked.size() == 1) return chooseCredentialRow("bind:" + ticked.front());
  if (row == nullptr) return {};
  const std::string key = row->ID;
  return chooseCredentialRow(key);
}

// Carries out one row key. For key providers "signin" asks for the key when the address is known,
// and otherwise asks for the address first, starting from the custom row's default if there is
// one. For other providers it starts the sign-in. A "bind:" key pins the account named after the
// five-character prefix, and an unknown key does nothing.
Cmd detail::loginRecord::chooseCredentialRow(std::string_view key) {
  if (key == "signin") {
    if (detail::keyAccounts(Draft.Extension)) {
      if (!Draft.BaseURL.empty()) return askAPIKey();
      const customProvider* row = detail::customProviderByID("add-" + Draft.Extension);
      Draft.BaseURL = row ? row->DefaultURL : "";
      return askEndpoint();
    }
    const daemon::SignIn* offer = signInFor(Provider);
    const daemon::SignIn method = offer ? *offer : daemon::SignIn{};
    return startSignIn(method);
  }
  if (key.starts_with("bind:")) {
    pin(Draft, std::string(key.substr(5)));
    return credentialChosen();
  }
  return {};
}

Cmd detail::loginRecord::addedCredential(const daemon::Account& account) {
  // Pinning would wipe an existing rotation, so a draft that has one asks first. SelectedAccount
  // keeps the new account until rotationAnswer reads it. The list opens on "no", so a bare enter
  // leaves the rotation as it was.
  if (!Draft.AccountIDs.empty()) {
    SelectedAccount = account;
    Step = LoginStep::RotationQuestion;
    const std::string label = chrome::Safe(account.Label);
    confirm.Ask("rotate", account.ID, "continue",
                "add " + label + " to " + chrome::Safe(Name) + "'s rotation?");
    ChoosePicker =
        newLoginPick("add to rotation?",
                     {{.ID = "no", .Label = "no", .Detail = "keep the rotation unchanged"},
                      {.ID = "yes", .Label = "yes", .Detail = "add " + label}},
                     "no", Width, Height);
    return ChoosePicker.Init();
  }
  pin(Draft, account.ID);
  return credentialChosen();
}

Cmd detail::loginRecord::rotationAnswer(bool yes) {
  // The ID is added just once, even if the account is already in the rotation. Either answer then
  // goes on to credentialChosen, so "no" still completes the step with the old rotation.
  if (yes && SelectedAccount &&
      std::find(Draft.AccountIDs.begin(), Draft.AccountIDs.end(), SelectedAccount->ID) ==
          Draft.AccountIDs.end()) {
    std::vector<std::string> ids = Draft.AccountIDs;
    ids.push_back(SelectedAccount->ID);
    Draft.AccountIDs = std::move(ids);
  }
  SelectedAccount.reset();
  confirm.Dismiss();
  return credentialChosen();
}

// The common exit of the credential steps. Editing changes nothing but the credential, so it saves
// without asking for a protocol or model. A new key profile chooses a protocol unless that is
// fixed, and a signed-in one goes straight to fetching its models.
Cmd detail::loginRecord::credentialChosen() {
  if (Editing) {
    Step = LoginStep::Busy;
    return saveProviderCmd(Name, Draft);
  }
  if (detail::keyAccounts(Draft.Extension)) {
    if (isFixedProtocol()) return advanceToModels();
    Step = LoginStep::Protocol;
    buildProtocolPicker();
    return ProtocolPicker.Init();
  }
  // listing() stays false while Catalog is empty, so the old models cannot be chosen during the
  // fetch.
  Catalog.reset();
  CatalogNote.clear();
  Step = LoginStep::SignedInModel;
  Generation = chrome::nextPageGeneration();
  return fetchCatalogCmd(Generation, Draft.Extension, "");
}

// ---- editing and renaming ----

std::optional<std::string> detail::loginRecord::highlightedProfile() const {
  // Profile rows carry "use:" before the name. The name is checked against the loaded profiles
  // again, so a row whose profile is gone gives nothing.
  const loginItem* row = ChoosePicker.Highlighted();
  if (row == nullptr || !row->ID.starts_with("use:")) return std::nullopt;
  std::string name = row->ID.substr(4);
  if (!Profiles.Providers.contains(name)) return std::nullopt;
  return name;
}

bool detail::loginRecord::editable(std::string_view name) const {
  auto it = Profiles.Providers.find(std::string(name));
  if (it == Profiles.Providers.end()) return false;
  const std::string provider = profileProvider(it->second);
  // A profile that stores its own key is not editable through its sign-in; it still qualifies if
  // its provider is a custom one.
  if (signInFor(provider) && !detail::hasKey(it->second)) return true;
  return detail::customFor(provider) != nullptr;
}

Cmd detail::loginRecord::editCredential(std::string_view name) {
  auto it = Profiles.Providers.find(std::string(name));
  if (it == Profiles.Providers.end()) return {};
  Draft = it->second;
  Provider = profileProvider(Draft);
  // A stored profile may leave Extension empty to mean openai. It is written out here because the
  // later steps read Draft.Extension directly.
  Draft.Extension = Provider;
  Name = std::string(name);
  Editing = true;
  SelectedAccount.reset();
  keyStored.reset();
  Error.clear();
  // Dropping the ticks makes chooseCredential seed them from this profile's rotation, not from the
  // profile handled before.
  CredentialTicks.reset();
  if (detail::keyAccounts(Provider) || (signInFor(Provider) && !detail::hasKey(Draft))) {
    return chooseCredential();
  }
  return askEndpoint();
}

Cmd detail::loginRecord::askAccountRename(const daemon::Account& account) {
  // A non-empty RenameAccountID is what tells acceptRename that an account is being relabelled;
  // askRename clears it to mean a profile.
  RenameAccountID = account.ID;
  Name = account.Label;
  Error.clear();
  Step = LoginStep::Rename;
  TextInput.Placeholder.clear();
  return promptInput(account.Label, false);
}

Cmd detail::loginRecord::askRename(std::string_view name) {
  Name = std::string(name);
  Error.clear();
  RenameAccountID.clear();
  Step = LoginStep::Rename;
  TextInput.Placeholder.clear();
  return promptInput(name, false);
}

// One accept serves both renames. Account labels may be free text without control characters,
// while profile names must pass ValidateProviderName. Each refusal leaves the step open with Error
// set.
Cmd detail::loginRecord::acceptRename() {
  const std::string text(TrimSpace(TextInput.Value()));
  const bool account = !RenameAccountID.empty();
  if (account) {
    const bool clean = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
      // Through unsigned char the bytes of multi-byte UTF-8 characters count as 128 and up; as a
      // signed char they would be negative and be refused as control characters.
      return static_cast<unsigned char>(c) < 32 || c == 127;
    });
    if (!clean) {
      Error = "enter an account label without control characters";
      return {};
    }
  } else if (auto checked = config::ValidateProviderName(text); !checked.ok()) {
    Error = chrome::Safe(checked.error().Message());
    return {};
  }
  // Unchanged text returns without a daemon call. This must precede the taken-name check below,
  // which would otherwise refuse a profile its own name.
  if (text == Name) {
    Error.clear();
    return backToChoose();
  }
  if (account) {
    // Takes the ID and clears the field in one move, so the next rename does not start out as an
    // account rename.
    const std::string id = std::exchange(RenameAccountID, {});
    Step = LoginStep::Busy;
    focus = "acct:" + id;
    if (!advanced) {
      listBusy = "renaming " + chrome::Safe(Name) + "…";
      buildChoosePicker();
    }
    return reloadCmd([id, text](const Context& ctx, daemon::Connection* conn) {
      auto renamed = daemon::RenameAccount(ctx, conn, id, text);
      return renamed.ok() ? veltra::Error{} : renamed.error();
    });
  }
  if (Profiles.Providers.contains(text)) {
    Error = chrome::Safe(text) + " is already a profile; choose another name";
    return {};
  }
  Error.clear();
  Step = LoginStep::Busy;
  return reloadCmd(
      [from = Name, to = text, etag = Profiles.ETag](const Context& ctx, daemon::Connection* conn) {
        return daemon::RenameProvider(ctx, conn, from, to, etag);
      });
}

}  // namespace veltra::accounts
