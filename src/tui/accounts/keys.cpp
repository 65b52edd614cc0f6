// The page's input handlers: keys by step, list choices and cancellations,
// and enter in the text steps, with the checks a typed API key goes through.
#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "config/provider.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/detail/setups.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/shared/effort.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

namespace {

using handled = std::pair<Cmd, bool>;

constexpr std::string_view kKeyRefused = "Enter an API key without spaces or control characters.";

Cmd leave() {
  return []() -> Msg { return LoginCancelMsg{}; };
}

// After the key: the catalog for a provider of one protocol, else the
// protocol list.
Cmd afterKey(detail::loginRecord& m) {
  if (m.isFixedProtocol()) return m.advanceToModels();
  m.Step = LoginStep::Protocol;
  m.buildProtocolPicker();
  return m.TextInput.Focus();
}

}  // namespace

namespace detail {

// The page refuses what a terminal cannot show (U+0020 and below, U+007F);
// the profile's own check also refuses every other white space (U+00A0,
// U+2003, …). Both are applied here, before anything is sent, so that a key
// the save would refuse never leaves the page.
bool acceptableKey(std::string_view key) {
  if (key.empty()) return false;
  while (!key.empty()) {
    DecodedRune d = DecodeRune(key);
    if (d.rune <= 0x20 || d.rune == 0x7F || IsSpaceRune(d.rune)) return false;
    key.remove_prefix(std::max<size_t>(d.width, 1));
  }
  return true;
}

}  // namespace detail

bool detail::loginRecord::routesToPicker() const {
  switch (Step) {
    case LoginStep::Choose:
    case LoginStep::Protocol:
    case LoginStep::Model:
    case LoginStep::SignedInModel:
    case LoginStep::ProfileForAccount:
    case LoginStep::SignInFlow:
    case LoginStep::Credentials:
    case LoginStep::Advanced:
    case LoginStep::KeyProviders:
    case LoginStep::RotationQuestion:
      return true;
    default:
      return false;
  }
}

handled detail::loginRecord::handleKeyPress(const cellvane::KeyPressEvent& key) {
  const std::string name = keyName(key);
  if (terms) return {termsKey(key), true};
  if (Step == LoginStep::Busy && !listBusy.empty() && name != "esc" && name != "ctrl+c") {
    return {{}, true};
  }
  if (Step == LoginStep::SignInRunning && inline_) {
    if (name == "up" || name == "down") return {{}, true};
    if (name == "esc" || name == "ctrl+c") {
      Cmd cancel = endSignIn();
      Error.clear();
      Status = "sign-in cancelled";
      return {terminalui::Batch({cancel, endInline()}), true};
    }
    if (name == "ctrl+o") return {SignInURL.empty() ? Cmd{} : openBrowserCmd(SignInURL), true};
  } else if (Step == LoginStep::ConfirmRemoval) {
    return {confirmKey(key), true};
  } else if (Step == LoginStep::Choose && accountsEmpty()) {
    return {firstRunKey(name), true};
  } else if (Step == LoginStep::Choose) {
    if (auto taken = accountsKey(name); taken.second) return taken;
  } else if (Step == LoginStep::Credentials && (name == "space" || name == "enter")) {
    if (name == "space") {
      toggleCredentialTick();
      return {{}, true};
    }
    return {saveCredentialSelection(), true};
  } else if (Step == LoginStep::RotationQuestion) {
    if (name == "esc" || name == "ctrl+c") return {rotationAnswer(false), true};
    if (name == "enter") {
      const loginItem* row = ChoosePicker.Highlighted();
      return {rotationAnswer(row && row->ID == "yes"), true};
    }
    return {pickUpdate(terminalui::Msg(key)), true};
  } else if (Step == LoginStep::Advanced &&
             (name == "ctrl+d" || name == "ctrl+e" || name == "ctrl+r" || name == "ctrl+x")) {
    return handleAdvancedKey(name);
  } else if ((Step == LoginStep::ProfileName || Step == LoginStep::Rename) && name == "esc") {
    Error.clear();
    return {backToChoose(), true};
  }
  if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") return handleExitKey(name);
  return {{}, false};
}

handled detail::loginRecord::handleExitKey(std::string_view name) {
  auto close = [this] {
    Cmd cancel = Close();
    LoginValues.clear();
    LoginFields.clear();
    TextInput.Reset();
    Generation = chrome::nextPageGeneration();
    return terminalui::Batch({cancel, leave()});
  };
  if (routesToPicker()) {
    if (name == "ctrl+d") return {close(), true};
    return {{}, false};
  }
  if (Step == LoginStep::Busy || name != "esc") return {close(), true};
  Cmd cancel = endSignIn();
  LoginValues.clear();
  LoginFields.clear();
  TextInput.Reset();
  Generation = chrome::nextPageGeneration();
  Error.clear();
  inline_ = false;
  reSignIn.clear();
  return {terminalui::Batch({cancel, backToChoose()}), true};
}

handled detail::loginRecord::handleAdvancedKey(std::string_view name) {
  const loginItem* row = ChoosePicker.Highlighted();
  std::optional<daemon::Account> account = row ? accountAt(row->ID) : std::nullopt;
  if (name == "ctrl+e" || name == "ctrl+r") {
    if (account && account->Source == "env") {
      Status = "environment accounts are read-only; rename it in the daemon environment";
      return {{}, true};
    }
    if (account && name == "ctrl+r") return {askAccountRename(*account), true};
    std::optional<std::string> profile = highlightedProfile();
    if (!profile) return {{}, true};
    if (name == "ctrl+r") return {askRename(*profile), true};
    if (editable(*profile)) return {editCredential(*profile), true};
    return {{}, true};
  }
  if (row == nullptr) return {{}, true};
  if (account && account->Source == "env") {
    Status = "environment accounts are read-only and cannot be removed";
    return {{}, true};
  }
  if (auto r = removalFor(row->ID)) {
    return {confirmRemoval(r->Kind, r->Provider, r->ID, r->Label), true};
  }
  return {{}, true};
}

handled detail::loginRecord::handlePickerSelect(std::string_view id) {
  switch (Step) {
    case LoginStep::Choose:
      return {chooseAccountsRow(id), true};
    case LoginStep::SignInFlow:
      LoginFlow = std::string(id);
      return {nextLoginField(), true};
    case LoginStep::SignInField:
      if (!choiceField()) return {{}, false};
      return {acceptLoginField(id), true};
    case LoginStep::KeyProviders:
      if (const customProvider* row = detail::customProviderByID(id)) {
        return {startCustomProvider(*row), true};
      }
      return {{}, false};
    case LoginStep::Protocol:
      if (id != "responses" && id != "chat_completions") return {{}, false};
      Draft.Protocol = std::string(id);
      return {advanceToModels(), true};
    case LoginStep::Model:
    case LoginStep::SignedInModel:
      if (id == "manual") {
        Step = LoginStep::ManualModel;
        TextInput.Placeholder.clear();
        return {promptInput("", false), true};
      }
      if (id.starts_with("model:")) {
        Draft.Model = std::string(id.substr(6));
        Step = LoginStep::Busy;
        return {saveProviderCmd(Name, Draft), true};
      }
      return {{}, false};
    case LoginStep::Credentials:
      return {chooseCredentialRow(id), true};
    case LoginStep::ProfileForAccount:
      if (!SelectedAccount) return {{}, false};
      if (id == "new") return {askProfileName(SelectedAccount->Provider), true};
      if (id.starts_with("profile:")) {
        Name = std::string(id.substr(8));
        Step = LoginStep::Busy;
        return {selectAccountCmd(*SelectedAccount), true};
      }
      return {{}, false};
    case LoginStep::Advanced:
      if (const customProvider* row = detail::customProviderByID(id)) {
        return {startCustomProvider(*row), true};
      }
      if (id.starts_with("signin:")) {
        if (const daemon::SignIn* in = signInFor(id.substr(7))) {
          daemon::SignIn method = *in;
          if (method.Kind == "service") return {startSignIn(method), true};
          SelectedAccount.reset();
          return {askProfileName(method.Provider), true};
        }
      }
      if (auto account = accountAt(id)) return {chooseAccount(*account), true};
      if (id.starts_with("use:")) {
        const std::string name(id.substr(4));
        if (auto it = Profiles.Providers.find(name); it != Profiles.Providers.end()) {
          const config::Settings profile = it->second;
          return {useProfile(name, profile), true};
        }
      }
      return {{}, false};
    default:
      return {{}, false};
  }
}

handled detail::loginRecord::handlePickerCancel() {
  switch (Step) {
    case LoginStep::Choose:
    case LoginStep::SignedInModel:
      if (firstRunTools) {
        firstRunTools = false;
        destination.clear();
        return {backToChoose(), true};
      }
      return {terminalui::Batch({Close(), leave()}), true};
    case LoginStep::ProfileForAccount:
    case LoginStep::SignInFlow:
    case LoginStep::SignInField:
    case LoginStep::Credentials:
    case LoginStep::KeyProviders:
      inline_ = false;
      reSignIn.clear();
      return {backToChoose(), true};
    case LoginStep::Advanced:
      advanced = false;
      focus = "advanced";
      return {backToChoose(), true};
    case LoginStep::Protocol:
      Step = LoginStep::APIKey;
      return {promptInput("", true), true};
    case LoginStep::Model: {
      // A catalog still on its way is dropped.
      Generation = chrome::nextPageGeneration();
      const customProvider* row = custom();
      if (row && row->Scoped) return {askLocation(), true};
      if (isFixedProtocol()) {
        Step = LoginStep::APIKey;
        return {promptInput(Draft.APIKey, true), true};
      }
      Step = LoginStep::BaseURL;
      return {promptInput(Draft.BaseURL, false), true};
    }
    default:
      return {{}, false};
  }
}

Cmd detail::loginRecord::handleFallback(const Msg& msg) {
  if ((Step == LoginStep::SignInField && choiceField()) || routesToPicker()) return pickUpdate(msg);
  if (Step == LoginStep::SignInRunning && (!LoginID.empty() || Error.empty()) &&
      !acceptsSignInInput()) {
    return {};
  }
  if (const auto* k = msg.As<cellvane::KeyPressEvent>(); k && keyName(*k) == "enter") {
    auto [cmd, took] = handleInputEnter();
    if (took) return cmd;
  }
  return TextInput.Update(msg);
}

handled detail::loginRecord::handleInputEnter() {
  const std::string value(TrimSpace(TextInput.Value()));
  switch (Step) {
    case LoginStep::ProviderName:
      TextInput.CursorStart();
      return {submitName(), true};
    case LoginStep::BaseURL:
      TextInput.CursorStart();
      return {submitBaseURL(), true};
    case LoginStep::APIKey:
      TextInput.CursorStart();
      return {submitAPIKey(), true};
    case LoginStep::Project:
      Draft.Project = value.empty() ? std::nullopt : std::optional<std::string>(value);
      Error.clear();
      return {askLocation(), true};
    case LoginStep::Location:
      Draft.Location = value.empty() ? std::nullopt : std::optional<std::string>(value);
      Error.clear();
      return {advanceToModels(), true};
    case LoginStep::ManualModel:
      if (veltra::Error err = tuishared::validateModelID(value)) {
        Error = chrome::Safe(err.Message());
        return {{}, true};
      }
      Draft.Model = value;
      Error.clear();
      Step = LoginStep::Busy;
      return {saveProviderCmd(Name, Draft), true};
    case LoginStep::ProfileName:
      return {acceptProfileName(), true};
    case LoginStep::Rename:
      return {acceptRename(), true};
    case LoginStep::SignInRunning: {
      const daemon::SignIn* method = signInFor(Provider);
      if (method && LoginID.empty() && !Error.empty()) {
        daemon::SignIn again = *method;
        return {startSignIn(again), true};
      }
      if (!value.empty() && !LoginID.empty()) {
        Status = "signing in…";
        Error.clear();
        Generation = chrome::nextPageGeneration();
        TextInput.SetValue("");
        return {inputSignInCmd(value), true};
      }
      return {{}, false};
    }
    case LoginStep::SignInField:
      return {acceptLoginField(TextInput.Value()), true};
    default:
      return {{}, false};
  }
}

Cmd detail::loginRecord::submitName() {
  std::string typed(TrimSpace(TextInput.Value()));
  if (typed.empty()) typed = TextInput.Placeholder;
  auto name = config::ValidateProviderName(typed);
  if (!name.ok()) {
    Error = chrome::Safe(name.error().Message());
    return {};
  }
  Name = *name;
  Error.clear();
  const std::string extension = Draft.Extension;
  std::string provider = Name;
  if (auto it = Profiles.Providers.find(Name); it != Profiles.Providers.end()) {
    Draft = it->second;
    provider = Draft.Extension;
  }
  const bool named = Profiles.Providers.contains(Name);
  const daemon::SignIn* method = signInFor(provider);
  if (method && !detail::hasKey(Draft) && provider != extension) {
    // The name is a provider one signs in to: that sign-in instead.
    if (!named) Draft = signInDraft(provider);
    daemon::SignIn signIn = *method;
    return startSignIn(signIn);
  }
  return askEndpoint();
}

Cmd detail::loginRecord::submitBaseURL() {
  std::string url(TrimSpace(TextInput.Value()));
  if (url.empty()) url = Draft.BaseURL;
  const bool keysAsAccounts = detail::keyAccounts(Draft.Extension);
  const customProvider* row = detail::customFor(Draft.Extension);
  if (!url.empty() || keysAsAccounts || !(row && row->Optional)) {
    auto checked = config::ValidateEndpoint(url);
    if (!checked.ok()) {
      Error = chrome::Safe(checked.error().Message());
      return {};
    }
    url = *checked;
  }
  // A changed endpoint never keeps the key of the old one.
  if (url != Draft.BaseURL) {
    Draft.APIKey.clear();
    Draft.HasKey = false;
  }
  Draft.BaseURL = url;
  Error.clear();
  if (!keysAsAccounts || Editing) return askAPIKey();
  Provider = Draft.Extension.empty() ? "openai" : Draft.Extension;
  CredentialTicks.reset();
  return chooseCredential();
}

Cmd detail::loginRecord::submitAPIKey() {
  // Taken exactly as typed: a key that ends in a space is refused, not cut.
  std::string key = TextInput.Value();
  if (key.empty()) key = Draft.APIKey;
  const bool keysAsAccounts = detail::keyAccounts(Draft.Extension);
  const customProvider* row = detail::customFor(Draft.Extension);
  if (key.empty() && ((Draft.HasKey && !keysAsAccounts) || (row && row->Optional))) {
    Error.clear();
    return afterKey(*this);
  }
  if (!detail::acceptableKey(key)) {
    Error = std::string(kKeyRefused);
    return {};
  }
  if (!keysAsAccounts) {
    Draft.APIKey = std::move(key);
    Error.clear();
    return afterKey(*this);
  }
  // The refusal of an earlier key does not stay over the steps that follow.
  Error.clear();
  TextInput.SetValue("");
  storedKey sent{Draft.Extension, Draft.BaseURL, key, Name, std::nullopt};
  std::string id;
  if (keyStored && keyStored->account) {
    // Back at the key step of the same sign-in: the same key is the account
    // already stored, another one replaces its key.
    if (keyStored->sameRequest(sent)) return addedCredential(*keyStored->account);
    id = keyStored->account->ID;
  }
  keySaving = sent;
  Step = LoginStep::Busy;
  return [write = detail::writeContext(readCtx), conn = Conn, id = std::move(id),
          sent = std::move(sent), gen = Generation]() -> Msg {
    keyAccountSavedMsg out;
    out.Gen = gen;
    if (!conn) {
      out.Err = detail::noConnection();
      return out;
    }
    auto saved = id.empty() ? daemon::PutKeyAccount(write, conn.get(), sent.extension,
                                                    sent.endpoint, sent.key, sent.label)
                            : daemon::PutKeyAccountWithID(write, conn.get(), id, sent.extension,
                                                          sent.endpoint, sent.key, sent.label);
    if (saved.ok()) {
      out.Account = std::move(*saved);
    } else {
      out.Err = saved.error();
    }
    return out;
  };
}

}  // namespace veltra::accounts
