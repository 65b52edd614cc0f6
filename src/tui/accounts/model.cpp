// The page's construction, its dispatch, the running sign-in's replies and
// the loads and saves.
#include <algorithm>
#include <optional>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "platform/strings.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/operation_error.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

LoginModel NewLoginModel(std::shared_ptr<daemon::Connection> conn, std::string_view hint,
                         BrowserOpener openBrowser) {
  LoginModel page;
  detail::loginRecord& m = detail::loginAccess::Of(page);
  std::tie(m.readCtx, m.cancelReads) = WithCancel(Context::Background());
  m.Conn = std::move(conn);
  m.openBrowser = std::move(openBrowser);
  m.Hint = std::string(TrimSpace(hint));
  m.TextInput = chrome::NewField();
  m.Generation = chrome::nextPageGeneration();
  m.buildChoosePicker();
  return page;
}

LoginModel::LoginModel() : record_(std::make_unique<detail::loginRecord>()) {}
LoginModel::~LoginModel() = default;
LoginModel::LoginModel(const LoginModel& other)
    : record_(std::make_unique<detail::loginRecord>(*other.record_)) {}
LoginModel& LoginModel::operator=(const LoginModel& other) {
  if (this != &other) record_ = std::make_unique<detail::loginRecord>(*other.record_);
  return *this;
}
LoginModel::LoginModel(LoginModel&& other) noexcept = default;
LoginModel& LoginModel::operator=(LoginModel&& other) noexcept = default;

Cmd LoginModel::Init() const { return record_->Init(); }
Cmd LoginModel::InitWithProfiles(const config::Profiles& profiles) const {
  return record_->initWithProfiles(profiles);
}
Cmd LoginModel::Update(const Msg& msg) { return record_->Update(msg); }
Cmd LoginModel::Close() { return record_->Close(); }
chrome::Page LoginModel::Page() const { return record_->Page(); }
chrome::Page LoginModel::PageWithFooter(const chrome::FooterRenderer& footer) const {
  return record_->PageWithFooter(footer);
}
std::string LoginModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  return record_->Keys(width, footer);
}
void LoginModel::SetSize(int width, int height) { record_->SetSize(width, height); }
std::string LoginModel::Overlay(std::string_view drawn) const { return record_->overlay(drawn); }
bool LoginModel::OwnsReply(int64_t gen) const { return gen == record_->Generation; }
void LoginModel::ShowError(std::string text) { record_->Error = std::move(text); }

void LoginModel::ShowProviders() {
  record_->destination = "providers";
  record_->buildChoosePicker();
}

void LoginModel::ShowToolSignIns(std::string owner) {
  record_->destination = "tool sign-ins";
  record_->toolOwner = std::move(owner);
  record_->buildChoosePicker();
}

Cmd detail::loginRecord::Init() const {
  return [ctx = readCtx, conn = Conn, gen = Generation]() -> Msg {
    return detail::listSignIns(ctx, conn.get(), gen);
  };
}

Cmd detail::loginRecord::Update(const Msg& msg) {
  if (msg.Is<PickerCancelMsg>()) {
    auto [cmd, took] = handlePickerCancel();
    return took ? cmd : handleFallback(msg);
  }
  if (const auto* m = msg.As<PickerSelectMsg>()) {
    auto [cmd, took] = handlePickerSelect(m->ID);
    return took ? cmd : handleFallback(msg);
  }
  if (const auto* m = msg.As<loginModelsLoadedMsg>()) return handleModelsLoaded(*m);
  if (const auto* m = msg.As<signInStatusMsg>()) return handleSignInStatus(*m);
  if (const auto* m = msg.As<signInsLoadedMsg>()) return handleSignInsLoaded(*m);
  if (const auto* m = msg.As<signInStartedMsg>()) return handleSignInStarted(*m);
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) {
    auto [cmd, took] = handleKeyPress(*k);
    return took ? cmd : handleFallback(msg);
  }
  if (const auto* m = msg.As<providerSavedMsg>()) return handleProviderSaved(*m);
  if (const auto* m = msg.As<signInPollMsg>()) return handleSignInPoll(*m);
  if (const auto* m = msg.As<keyAccountSavedMsg>()) return handleKeyAccountSaved(*m);
  return handleFallback(msg);
}

Cmd detail::loginRecord::handleSignInStarted(const signInStartedMsg& msg) {
  if (msg.Gen != Generation || Step != LoginStep::SignInRunning) {
    // A start that came back after the user moved on must not stay open.
    if (msg.ID.empty() || msg.ID == LoginID) return {};
    return cancelSignInCmd(msg.ID);
  }
  LoginID = msg.ID;
  LoginETag = msg.ETag;
  if (msg.Err) {
    Error = tuishared::OperationError(
        msg.Err, "", "Sign-in may have started. Check your accounts before starting another.");
    if (inline_) buildChoosePicker();
    if (!msg.ID.empty()) return detail::signInPollTickCmd(msg.ID, Generation);
    return {};
  }
  SignInURL = msg.URL;
  Status.clear();
  if (inline_) buildChoosePicker();
  return terminalui::Batch({TextInput.Focus(),
                            SignInURL.empty() ? Cmd{} : openBrowserCmd(SignInURL),
                            pollSignInCmd(LoginID)});
}

Cmd detail::loginRecord::handleSignInPoll(const signInPollMsg& msg) {
  if (msg.Gen == Generation && Step == LoginStep::SignInRunning && msg.ID == LoginID) {
    return pollSignInCmd(msg.ID);
  }
  if (msg.ID.empty() || msg.ID == LoginID) return {};
  return cancelSignInCmd(msg.ID);
}

Cmd detail::loginRecord::handleSignInStatus(const signInStatusMsg& msg) {
  if (msg.Gen != Generation || Step != LoginStep::SignInRunning || msg.ID != LoginID) {
    if (msg.ID.empty() || msg.ID == LoginID) return {};
    return cancelSignInCmd(msg.ID);
  }
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    const auto* api = As<daemon::APIError>(msg.Err);
    if (api && (api->StatusCode == 404 || api->StatusCode == 410)) {
      // The daemon no longer knows the sign-in: stop polling it.
      std::string old = std::exchange(LoginID, {});
      SignInURL.clear();
      Status.clear();
      Cmd cancel = cancelSignInCmd(old);
      if (inline_) return terminalui::Batch({cancel, endInline()});
      return cancel;
    }
    return detail::signInPollTickCmd(LoginID, Generation);
  }
  LoginETag = msg.ETag;
  LoginInstructions = msg.Instructions;
  Cmd open;
  if (SignInURL.empty() && !msg.URL.empty()) {
    SignInURL = msg.URL;
    open = openBrowserCmd(SignInURL);
  }
  Status = msg.Message;
  if (inline_) buildChoosePicker();
  if (msg.State == daemon::SignInComplete) return terminalui::Batch({open, completeSignIn(msg)});
  if (msg.State == daemon::SignInFailed || msg.State == daemon::SignInExpired ||
      msg.State == daemon::SignInCancelled) {
    LoginID.clear();
    Error = msg.Message.empty() ? "the sign-in " + msg.State : msg.Message;
    if (inline_) {
      Status.clear();
      return terminalui::Batch({open, endInline()});
    }
    return open;
  }
  return terminalui::Batch({open, detail::signInPollTickCmd(LoginID, Generation)});
}

Cmd detail::loginRecord::completeSignIn(const signInStatusMsg& msg) {
  LoginID.clear();
  profilesStale = true;
  for (const daemon::Account& a : msg.Accounts) {
    auto same = std::find_if(Accounts.begin(), Accounts.end(),
                             [&](const daemon::Account& b) { return b.ID == a.ID; });
    if (same != Accounts.end()) {
      *same = a;
    } else {
      Accounts.push_back(a);
    }
  }
  if (inline_) {
    if (!msg.Accounts.empty()) return signedIn(msg.Accounts.front());
    Status = "Signed in.";
    return endInline();
  }
  const daemon::SignIn* method = signInFor(Provider);
  if ((method && method->Kind == "service") ||
      (!msg.Accounts.empty() && msg.Accounts.front().Kind == "service")) {
    Status = "Signed in to " + providerName(Provider, method ? method->Label : "") + "!";
    Error.clear();
    return backToChoose();
  }
  if (!msg.Accounts.empty()) return addedCredential(msg.Accounts.front());
  return credentialChosen();
}

Cmd detail::loginRecord::handleSignInsLoaded(const signInsLoadedMsg& msg) {
  if (msg.Gen != Generation) return {};
  if (msg.Loaded) {
    if (!loaded && focus.empty()) ChoosePicker = loginPick{};
    SignIns = msg.Listed.Logins;
    Accounts = msg.Listed.Accounts;
    loaded = true;
  }
  if (msg.Profiles) {
    Profiles = *msg.Profiles;
    profilesStale = false;
  }
  if (Step == LoginStep::Busy) {
    removal done = std::exchange(Removing, {});
    std::string note = std::exchange(rotationNote, {});
    Error.clear();
    Status.clear();
    if (msg.Err) {
      Error = chrome::Safe(msg.Err.Message());
    } else if (done.Kind == "account") {
      Status = "Signed out " + done.Label + ".";
    } else if (!note.empty()) {
      Status = note;
    }
    return backToChoose();
  }
  if (msg.Err && Error.empty()) Error = chrome::Safe(msg.Err.Message());
  if (Step == LoginStep::Choose || Step == LoginStep::Advanced || inline_) buildChoosePicker();
  if (!Hint.empty()) return applyHint();
  if (Step == LoginStep::Choose || Step == LoginStep::Advanced) return TextInput.Focus();
  return {};
}

Cmd detail::loginRecord::handleModelsLoaded(const loginModelsLoadedMsg& msg) {
  if (msg.Gen != Generation) return {};
  if (Step != LoginStep::Model && Step != LoginStep::SignedInModel) return {};
  Catalog = msg.Models;
  CatalogNote = msg.Note;
  buildModelPicker();
  return ModelPicker.Init();
}

Cmd detail::loginRecord::handleKeyAccountSaved(const keyAccountSavedMsg& msg) {
  if (msg.Gen != Generation || closed) return {};
  std::optional<storedKey> sent = std::exchange(keySaving, std::nullopt);
  if (msg.Err) {
    Step = LoginStep::APIKey;
    Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  Error.clear();
  if (sent) {
    sent->account = msg.Account;
    keyStored = std::move(sent);
  }
  // A key stored again under the same identifier replaces its account.
  auto same = std::find_if(Accounts.begin(), Accounts.end(),
                           [&](const daemon::Account& a) { return a.ID == msg.Account.ID; });
  if (same != Accounts.end()) {
    *same = msg.Account;
  } else {
    Accounts.push_back(msg.Account);
  }
  return addedCredential(msg.Account);
}

Cmd detail::loginRecord::handleProviderSaved(const providerSavedMsg& msg) {
  if (msg.Gen != Generation || closed) return {};
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    profilesStale = true;
    // The reply's settings are the draft as far as the save got: a key it
    // already stored as an account comes back as that account, so that
    // trying again patches the profile and stores no second account.
    if (Name == msg.Name) Draft = msg.Settings;
    if (Name == msg.Name && !Draft.Model.empty()) {
      Step = LoginStep::ManualModel;
      return promptInput(Draft.Model, false);
    }
    return backToChoose();
  }
  return [done = LoginDoneMsg{msg.Gen, msg.Name, msg.Settings}]() -> Msg { return done; };
}

Cmd detail::loginRecord::Close() {
  if (cancelReads) cancelReads();
  closed = true;
  Generation = chrome::nextPageGeneration();
  LoginValues.clear();
  LoginFields.clear();
  TextInput.Reset();
  Draft.APIKey.clear();
  return endSignIn();
}

}  // namespace veltra::accounts
