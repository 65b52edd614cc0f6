// The accounts page's record: its step, the daemon's sign-in methods and
// accounts, the running sign-in, the lists and every handler of its update
// loop. Only the page's own files and its tests use it; its users hold a
// LoginModel, which keeps one record behind a pointer and hands on what they
// call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/events.hpp"
#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/login_types.hpp"
#include "tui/accounts/services.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/shared/links.hpp"
#include "tui/shared/terms_box.hpp"

namespace veltra::accounts {
namespace detail {

struct loginRecord {
  std::string destination;  // "", "providers" or "tool sign-ins"
  std::string toolOwner;
  daemon::SignIn termsLogin;
  Context readCtx;
  std::function<void()> cancelReads;
  std::shared_ptr<daemon::Connection> Conn;  // may be absent: every call then fails
  BrowserOpener openBrowser;
  daemon::SignInValues LoginValues;
  std::optional<daemon::Account> SelectedAccount;
  // The key account this sign-in stored, and the save on its way: the key
  // step stores one account per sign-in, again under that account's
  // identifier when the key changes; cleared when the sign-in ends.
  std::optional<storedKey> keyStored, keySaving;
  std::optional<std::set<std::string>> CredentialTicks;
  std::optional<tuishared::termsBox> terms;
  removal Removing;
  config::Profiles Profiles;
  std::string Hint;
  std::string Name;
  std::string Provider;
  std::string LoginETag;
  std::string LoginFlow;
  std::string LoginInstructions;
  std::string LoginID;
  std::string SignInURL;
  std::string Status;
  std::string CatalogNote;
  std::string Error;
  std::string RenameAccountID;
  std::string reSignIn;
  std::string focus;
  std::string listBusy;
  std::string rotationNote;
  chrome::Confirm confirm;
  std::vector<protocol::FormField> LoginFields;
  std::vector<daemon::SignIn> SignIns;
  std::vector<daemon::Account> Accounts;
  std::optional<std::vector<std::string>> Catalog;
  terminalui::TextInput TextInput;
  config::Settings Draft;
  loginPick ChoosePicker;
  loginPick ProtocolPicker;
  loginPick ModelPicker;
  int LoginFieldIndex = 0;
  int64_t Generation = 0;
  int Width = 0, Height = 0;
  LoginStep Step = LoginStep::Choose;
  int firstCursor = 0;
  bool firstRunTools = false;
  bool Editing = false;
  bool loaded = false;
  bool advanced = false;
  bool inline_ = false;  // a sign-in runs inside the accounts list
  bool closed = false;
  bool profilesStale = false;
  // The row map of the last drawn first-run list.
  mutable std::shared_ptr<chrome::RowPick> firstPick;

  // ---- life cycle and dispatch (model.cpp) ----
  terminalui::Cmd Init() const;
  terminalui::Cmd initWithProfiles(const config::Profiles& profiles) const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  // Ends the page: reads cancelled, typed values and the draft's key
  // dropped, a running sign-in cancelled (the command returned).
  terminalui::Cmd Close();
  terminalui::Cmd handleSignInStarted(const signInStartedMsg& msg);
  terminalui::Cmd handleSignInPoll(const signInPollMsg& msg);
  terminalui::Cmd handleSignInStatus(const signInStatusMsg& msg);
  terminalui::Cmd completeSignIn(const signInStatusMsg& msg);
  terminalui::Cmd handleSignInsLoaded(const signInsLoadedMsg& msg);
  terminalui::Cmd handleModelsLoaded(const loginModelsLoadedMsg& msg);
  terminalui::Cmd handleKeyAccountSaved(const keyAccountSavedMsg& msg);
  terminalui::Cmd handleProviderSaved(const providerSavedMsg& msg);

  // ---- services and groups (services.cpp) ----
  std::pair<std::string, std::string> serviceName(std::string_view provider) const;
  std::vector<accountService> offeredModelServices() const;
  std::vector<serviceGroup> serviceGroups() const;
  std::optional<serviceGroup> groupOf(const daemon::Account& account) const;
  bool accountsEmpty() const;
  std::string signOutConsequence(const daemon::Account& account) const;
  // The same, for a model account of a group already derived (a list build
  // derives the groups once).
  std::string signOutConsequence(const daemon::Account& account, const serviceGroup* group) const;
  bool lastOfService(const daemon::Account& account) const;

  // ---- the sign-in road (signin.cpp) ----
  const daemon::SignIn* signInFor(std::string_view provider) const;
  std::vector<daemon::Account> accountsFor(std::string_view provider) const;
  std::optional<daemon::Account> accountAt(std::string_view key) const;
  std::optional<removal> removalFor(std::string_view key) const;
  terminalui::Cmd backToChoose();
  terminalui::Cmd confirmRemoval(std::string kind, std::string provider, std::string id,
                                 std::string label);
  terminalui::Cmd confirmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd removeCmd(const removal& r) const;
  terminalui::Cmd chooseAccount(const daemon::Account& account);
  terminalui::Cmd selectAccountCmd(const daemon::Account& account) const;
  // A change under the write context, then the list read under the read
  // context: a signInsLoadedMsg with Mutation, the change's error winning.
  terminalui::Cmd reloadCmd(
      std::function<veltra::Error(const Context&, daemon::Connection*)> change) const;
  terminalui::Cmd startSignIn(const daemon::SignIn& signIn);
  terminalui::Cmd termsKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd beginSignIn(const daemon::SignIn& signIn);
  terminalui::Cmd nextLoginField();
  terminalui::Cmd acceptLoginField(std::string_view text);
  terminalui::Cmd beginLoginCmd();
  terminalui::Cmd pollSignInCmd(std::string id) const;
  terminalui::Cmd inputSignInCmd(std::string code) const;
  terminalui::Cmd cancelSignInCmd(std::string id) const;
  terminalui::Cmd endSignIn();
  const protocol::FormField* currentField() const;

  // ---- lists (pick.cpp, rows.cpp) ----
  terminalui::Cmd pickUpdate(const terminalui::Msg& msg);
  loginPick& pickerFor();
  const loginPick& pickerFor() const;
  bool listing() const;
  bool choiceField() const;
  void buildChoosePicker();
  void buildAccountsPicker();
  void buildAdvancedPicker();
  // The advanced list's row texts and their lookups (advanced.cpp).
  bool signedOut(std::string_view provider) const;
  std::string accountLabel(std::string_view id) const;
  bool sharedAccountLabel(const daemon::Account& account) const;
  std::string profileDetail(std::string_view provider, const config::Settings& profile) const;
  std::vector<loginFact> profileFacts(std::string_view provider,
                                      const config::Settings& profile) const;
  std::vector<loginFact> accountFacts(const daemon::Account& account) const;

  // ---- keys, list choices and text steps (keys.cpp) ----
  std::pair<terminalui::Cmd, bool> handleKeyPress(const cellvane::KeyPressEvent& key);
  std::pair<terminalui::Cmd, bool> handleExitKey(std::string_view name);
  std::pair<terminalui::Cmd, bool> handleAdvancedKey(std::string_view name);
  std::pair<terminalui::Cmd, bool> handlePickerSelect(std::string_view id);
  std::pair<terminalui::Cmd, bool> handlePickerCancel();
  terminalui::Cmd handleFallback(const terminalui::Msg& msg);
  std::pair<terminalui::Cmd, bool> handleInputEnter();
  terminalui::Cmd submitName();
  terminalui::Cmd submitBaseURL();
  terminalui::Cmd submitAPIKey();
  bool routesToPicker() const;

  // ---- view (view.cpp) ----
  chrome::Page Page() const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  void SetSize(int width, int height);
  // The page with the terms box over it while one is open.
  std::string overlay(std::string_view drawn) const;
  terminalui::Cmd promptInput(std::string_view value, bool masked);
  int inputWidth() const;
  bool acceptsSignInInput() const;
  bool signInOver() const;
  std::vector<std::string> deviceInstructions(int width) const;
  std::vector<std::string> body(int width) const;
  std::vector<chrome::Hint> hints() const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  std::string fieldLabel() const;
  std::vector<std::string> question() const;
  std::string pagePath() const;
  terminalui::Cmd openBrowserCmd(std::string url) const;
  terminalui::Cmd fail(const veltra::Error& err);

  // ---- the accounts view: keys, rotation, inline sign-in, first run (keys_rotation.cpp) ----
  bool signingInline() const { return inline_ && Step == LoginStep::SignInRunning; }
  std::vector<chrome::Hint> accountsHints() const;
  std::string accountsFooter(const chrome::FooterRenderer& render, int width) const;
  std::string signOutFooter(const chrome::FooterRenderer& render, int width) const;
  std::pair<terminalui::Cmd, bool> accountsKey(std::string_view name);
  terminalui::Cmd saveRotation(std::vector<std::string> ids, std::string mode,
                               const serviceGroup& group);
  terminalui::Cmd chooseAccountsRow(std::string_view key);
  terminalui::Cmd signInInline(std::string_view provider, std::string_view accountID);
  terminalui::Cmd endInline();
  terminalui::Cmd signedIn(const daemon::Account& account);
  terminalui::Cmd chooseKeyProvider();
  std::vector<loginItem> firstRunRows() const;
  terminalui::Cmd firstRunKey(std::string_view name);
  std::vector<std::string> firstRunList(int width, int height, chrome::RowPick& pick) const;

  // ---- credential profiles (profiles.cpp) ----
  std::vector<std::string> profilesOf(std::string_view provider) const;
  std::string freeName(std::string_view base) const;
  terminalui::Cmd askProfileName(std::string_view provider);
  terminalui::Cmd acceptProfileName();
  std::vector<daemon::Account> credentialAccounts() const;
  terminalui::Cmd chooseCredential();
  std::vector<std::string> tickedCredentials() const;
  void toggleCredentialTick();
  terminalui::Cmd saveCredentialSelection();
  terminalui::Cmd chooseCredentialRow(std::string_view key);
  terminalui::Cmd addedCredential(const daemon::Account& account);
  terminalui::Cmd rotationAnswer(bool yes);
  terminalui::Cmd credentialChosen();
  std::optional<std::string> highlightedProfile() const;
  bool editable(std::string_view name) const;
  terminalui::Cmd editCredential(std::string_view name);
  terminalui::Cmd askAccountRename(const daemon::Account& account);
  terminalui::Cmd askRename(std::string_view name);
  terminalui::Cmd acceptRename();

  // ---- custom providers (custom_providers.cpp) ----
  const customProvider* custom() const;
  bool optionalKey() const;
  bool isFixedProtocol() const;
  terminalui::Cmd askEndpoint();
  terminalui::Cmd askAPIKey();
  terminalui::Cmd askProject();
  terminalui::Cmd askLocation();
  terminalui::Cmd startCustomProvider(const customProvider& row);
  terminalui::Cmd useProfile(std::string_view name, const config::Settings& profile);
  terminalui::Cmd applyHint();
  void buildProtocolPicker();
  void buildModelPicker();
  terminalui::Cmd advanceToModels();
  terminalui::Cmd fetchCatalogCmd(int64_t gen, std::string extension, std::string baseURL) const;
  terminalui::Cmd saveProviderCmd(std::string name, config::Settings settings) const;
};

// The one way into a LoginModel's record from outside the record's own
// methods (the model names it its friend): NewLoginModel builds the record
// through it, and the tests and benchmarks reach it through recordOf
// (probe.hpp) to set a step up and read what a key or a reply left.
struct loginAccess {
  static loginRecord& Of(LoginModel& page);
  static const loginRecord& Of(const LoginModel& page);
};

inline loginRecord& loginAccess::Of(LoginModel& page) { return *page.record_; }
inline const loginRecord& loginAccess::Of(const LoginModel& page) { return *page.record_; }

}  // namespace detail

// The key's name as the page compares it: its text, or its keystroke name
// when the text is empty or a single space.
std::string keyName(const cellvane::KeyPressEvent& key);

// ---- terminal hyperlinks ----
using tuishared::linkableURL;
// The URL hard-wrapped at width (at least 1), each row a hyperlink to the
// whole URL with the id "veltra-link"; an URL that is not linkable is shown
// as plain, sanitised text.
std::vector<std::string> linkRows(std::string_view url, int width);
}  // namespace veltra::accounts
