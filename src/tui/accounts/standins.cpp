// Stand-ins for what neighbouring steps of the page provide: the accounts
// view's enter and inline sign-in, the credential-profile answers after a
// sign-in, the custom-provider steps after the key, the starting hint and
// the model-id check of the model picker. Each keeps the page usable with the
// least behaviour and is replaced when its own steps are built.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "config/provider.hpp"
#include "daemon/settings.hpp"
#include "platform/strings.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/standins.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

namespace detail {

bool keyAccounts(std::string_view extension) {
  static constexpr std::array<std::string_view, 7> kKeyProviders = {
      "openai",  "anthropic-api",  "opencode-go",     "perplexity",
      "mistral", "github-copilot", "google-ai-studio"};
  return std::find(kKeyProviders.begin(), kKeyProviders.end(), extension) != kKeyProviders.end();
}

Cmd afterKeyStandIn(LoginModel& m) {
  // The protocol list is not asked yet: a draft without one takes the
  // default a provider row would give it.
  if (m.Draft.Protocol.empty()) m.Draft.Protocol = "responses";
  m.Step = LoginStep::ManualModel;
  return m.promptInput(m.Draft.Model, false);
}

Cmd saveProviderStandIn(const LoginModel& m) {
  return [conn = m.Conn, name = m.Name, draft = m.Draft, etag = m.Profiles.ETag,
          gen = m.Generation]() -> Msg {
    providerSavedMsg out;
    out.Gen = gen;
    out.Name = name;
    out.Settings = draft;
    auto valid = draft.Validate();
    if (!valid.ok()) {
      out.Err = valid.error();
      return out;
    }
    out.Settings = *valid;
    out.Err =
        conn ? daemon::SaveAndSelectProvider(Context::Background(), conn.get(), name, etag, *valid)
             : noConnection();
    return out;
  };
}

// Stands in for the model picker's check of a typed model id: not empty and
// without white space or control characters.
veltra::Error validateModelIDStandIn(std::string_view id) {
  if (TrimSpace(id).empty()) return New("enter a model ID");
  for (char c : id) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return New("a model ID has no spaces or control characters");
    }
  }
  return {};
}

}  // namespace detail

// ---- accounts view: enter on a row and the inline sign-in ----

Cmd LoginModel::chooseAccountsRow(std::string_view key) {
  Error.clear();
  for (std::string_view prefix : {"add:", "more:", "tool:"}) {
    if (key.starts_with(prefix)) return signInInline(key.substr(prefix.size()), "");
  }
  if (key.starts_with("acct:")) {
    auto a = std::find_if(Accounts.begin(), Accounts.end(),
                          [&](const daemon::Account& x) { return x.ID == key.substr(5); });
    if (a == Accounts.end()) return {};
    daemon::Account account = *a;
    if (account.NeedsSignIn) return signInInline(account.Provider, account.ID);
    if (destination == "tool sign-ins" && account.Source != "env") {
      return confirmRemoval("account", account.Provider, account.ID, account.Label);
    }
    return {};
  }
  if (key == "keys") return chooseKeyProvider();
  if (key == "advanced") {
    advanced = true;
    return backToChoose();
  }
  return {};
}

Cmd LoginModel::signInInline(std::string_view provider, std::string_view accountID) {
  const daemon::SignIn* offer = signInFor(provider);
  if (offer == nullptr) {
    Error = cellvane::SafeText(serviceName(provider).first) + " sign-in isn't available right now";
    return {};
  }
  inline_ = true;
  reSignIn = std::string(accountID);
  Status.clear();
  daemon::SignIn method = *offer;
  return startSignIn(method);
}

// The accounts view's keys, in their least form: ctrl+d asks to sign out the
// highlighted account (the rotation, order and rename keys come with the
// view's own steps).
std::pair<Cmd, bool> LoginModel::accountsKey(std::string_view name) {
  if (name != "ctrl+d") return {{}, false};
  const loginItem* row = ChoosePicker.Highlighted();
  if (row == nullptr || !row->ID.starts_with("acct:")) return {{}, false};
  for (const daemon::Account& a : Accounts) {
    if ("acct:" + a.ID != row->ID) continue;
    if (a.Source == "env" || destination == "tool sign-ins") return {{}, true};
    return {confirmRemoval("account", a.Provider, a.ID, a.Label), true};
  }
  return {{}, true};
}

// Stands in for the profile-name step: the question is asked; naming the
// profile comes with the credential-profile steps.
Cmd LoginModel::askProfileName(std::string_view provider) {
  Provider = std::string(provider);
  Step = LoginStep::ProfileName;
  TextInput.Placeholder = std::string(provider);
  return promptInput("", false);
}

// Stands in for the custom-provider steps' key question: the secret input,
// empty (enter keeps a stored key).
Cmd LoginModel::askAPIKey() {
  Step = LoginStep::APIKey;
  TextInput.Placeholder.clear();
  return promptInput("", true);
}

// Stands in for the accounts view's key-provider list: the custom providers
// in table order.
Cmd LoginModel::chooseKeyProvider() {
  std::vector<loginItem> items;
  for (const customProvider& row : customProviders()) {
    items.push_back({.ID = row.ID, .Label = row.Label, .Detail = row.Detail});
  }
  Step = LoginStep::KeyProviders;
  const std::string first = items.front().ID;
  ChoosePicker = newLoginPick("API key or endpoint", std::move(items), first, Width, Height);
  return ChoosePicker.Init();
}

// Stands in for the start of a custom provider's setup: its draft, then its
// name asked with the row's default name offered.
Cmd LoginModel::startCustomProvider(const customProvider& row) {
  Draft = config::Settings{};
  Draft.Extension = row.Extension;
  Draft.API = row.FixedAPI;
  Draft.BaseURL = row.DefaultURL;
  Draft.Protocol = !row.FixedProtocol.empty()     ? row.FixedProtocol
                   : !row.DefaultProtocol.empty() ? row.DefaultProtocol
                                                  : "responses";
  Name.clear();
  Error.clear();
  Step = LoginStep::ProviderName;
  TextInput.Placeholder = row.DefaultName;
  return promptInput("", false);
}

// Stands in for the endpoint question: a provider with application default
// credentials asks for its project, a fixed endpoint goes to the key, any
// other asks for the base URL.
Cmd LoginModel::askEndpoint() {
  const customProvider* row = detail::customFor(Draft.Extension);
  if (row && row->Scoped) {
    Step = LoginStep::Project;
    TextInput.Placeholder.clear();
    return promptInput(Draft.Project.value_or(""), false);
  }
  if (row && row->FixedEndpoint) return askAPIKey();
  Step = LoginStep::BaseURL;
  TextInput.Placeholder.clear();
  return promptInput(Draft.BaseURL, false);
}

Cmd LoginModel::endInline() {
  const daemon::SignIn* offer = signInFor(Provider);
  if (!reSignIn.empty()) {
    focus = "acct:" + reSignIn;
  } else if (offer && offer->Kind == "service") {
    focus = "tool:" + Provider;
  } else {
    focus = "add:" + Provider;
  }
  inline_ = false;
  reSignIn.clear();
  return backToChoose();
}

Cmd LoginModel::signedIn(const daemon::Account& account) {
  const bool renewed = !reSignIn.empty();
  inline_ = false;
  reSignIn.clear();
  focus = "acct:" + account.ID;
  Error.clear();
  const std::string title = serviceName(account.Provider).first;
  Status = "Signed in to " + title + " as " + account.Label + ".";
  if (auto g = groupOf(account); g && g->rotates()) {
    auto at = std::find_if(g->Accounts.begin(), g->Accounts.end(),
                           [&](const daemon::Account& x) { return x.ID == account.ID; });
    const auto place = static_cast<int>(at - g->Accounts.begin()) + 1;
    Status =
        renewed
            ? fmt::format("Signed in again as {}; it keeps its place as #{}.", account.Label, place)
            : fmt::format("Signed in as {}. It joins {} as #{}.", account.Label, title, place);
  }
  Status = cellvane::SafeText(Status);
  Cmd reload = [ctx = readCtx, conn = Conn, gen = Generation]() -> Msg {
    return detail::listSignIns(ctx, conn.get(), gen);
  };
  return terminalui::Batch({backToChoose(), reload});
}

// ---- answers of the credential-profile steps ----

// Stands in for the rotation question after a new credential: the account
// is signed in and the page returns to its list.
Cmd LoginModel::addedCredential(const daemon::Account& account) {
  Status = cellvane::SafeText("Signed in as " + account.Label + ".");
  Error.clear();
  return backToChoose();
}

// Stands in for the model step of a signed-in provider.
Cmd LoginModel::credentialChosen() { return backToChoose(); }

// The starting hint, applied once after the first load: a sign-in method's
// provider signs in inside the list; any other name opens its setup at the
// endpoint question (standing in for the custom-provider steps, which also
// take an existing profile to its own view).
Cmd LoginModel::applyHint() {
  const std::string hint = std::exchange(Hint, {});
  auto name = config::ValidateProviderName(hint);
  if (!name.ok()) {
    Error = cellvane::SafeText(name.error().Message());
    Step = LoginStep::Choose;
    return TextInput.Focus();
  }
  Name = *name;
  if (auto it = Profiles.Providers.find(Name); it != Profiles.Providers.end()) {
    Draft = it->second;
  } else if (signInFor(Name) != nullptr) {
    const std::string provider = std::exchange(Name, {});
    return signInInline(provider, "");
  }
  return askEndpoint();
}

}  // namespace veltra::accounts
