// What the accounts page ("/accounts", "/login") and its users share: the
// step the page is in, the messages its commands answer with and the results
// the workspace takes, and the rows of its lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/services.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::accounts {

// The step the page is in; the values are stable.
enum class LoginStep : int {
  Choose = 0,
  ProviderName = 1,
  BaseURL = 2,
  APIKey = 3,
  Project = 4,
  Location = 5,
  Protocol = 6,
  Model = 7,
  ManualModel = 8,
  SignInRunning = 9,
  SignedInModel = 10,
  ConfirmRemoval = 11,
  Busy = 12,
  ProfileForAccount = 13,
  SignInFlow = 14,
  SignInField = 15,
  ProfileName = 16,
  Rename = 17,
  Credentials = 18,
  RotationQuestion = 19,
  Advanced = 20,
  KeyProviders = 21,
};

// ---- messages (Gen: the page's generation when the command was made) ----
struct signInsLoadedMsg {
  bool Mutation = false;  // the reply follows a change
  bool Loaded = false;    // the sign-in list was read
  Error Err;
  std::optional<config::Profiles> Profiles;
  daemon::SignIns Listed;
  int64_t Gen = 0;
};
struct signInStartedMsg {
  std::string ETag;
  Error Err;
  std::string ID;
  std::string URL;
  int64_t Gen = 0;
};
struct signInStatusMsg {
  std::string ETag;
  std::string Instructions;
  std::vector<daemon::Account> Accounts;
  std::string URL;
  Error Err;
  std::string ID;
  std::string State;
  std::string Message;
  int64_t Gen = 0;
};
struct signInPollMsg {
  std::string ID;
  int64_t Gen = 0;
};
struct loginModelsLoadedMsg {
  Error Err;
  std::string Note;
  std::vector<std::string> Models;
  int64_t Gen = 0;
};
struct keyAccountSavedMsg {
  Error Err;
  daemon::Account Account;
  int64_t Gen = 0;
};
struct providerSavedMsg {
  int64_t Gen = 0;
  Error Err;
  std::string Name;
  config::Settings Settings;
};
// The page's results, taken by the workspace.
struct LoginDoneMsg {
  int64_t Gen = 0;
  std::string Name;
  config::Settings Settings;
};
struct LoginCancelMsg {};
// The list of the current step chose a row, or was left.
struct PickerSelectMsg {
  std::string ID;
};
struct PickerCancelMsg {};

// ---- lists ----
struct loginFact {
  std::string label;
  std::string value;
};
// One row of a login list, and the facts of its detail pane.
struct loginItem {
  std::string ID{};
  std::string Label{};
  std::string Detail{};
  std::string section{};  // empty: the list's title
  std::string lead{};
  std::string tag{};
  std::vector<loginFact> facts{};
  std::string note{};
};
struct loginPick {
  terminalclient::ListView view;
  std::vector<loginItem> items;

  // The item of the highlighted row, when there is one.
  const loginItem* Highlighted() const;
  terminalui::Cmd Init() { return view.input.Focus(); }
};
loginPick newLoginPick(std::string_view title, std::vector<loginItem> items,
                       std::string_view selected, int width, int height);
// The detail pane of an item: its title, its facts, then its note.
std::vector<std::string> loginPane(int width, const loginItem& item);
// The facts of a custom provider's row: extension, endpoint, api, protocol
// and how it signs in.
std::vector<loginFact> facts(const customProvider& row);
// The draft of a custom provider's row, and the starting draft of a profile
// for a provider (its custom-provider row's draft when it has one).
config::Settings draft(const customProvider& row);
config::Settings signInDraft(std::string_view provider);

// What the key step stored in one sign-in: the values sent, and the
// account the daemon answered with (absent while the save is on its way).
struct storedKey {
  std::string extension, endpoint, key, label;
  std::optional<daemon::Account> account;
  bool sameRequest(const storedKey& o) const {
    return extension == o.extension && endpoint == o.endpoint && key == o.key && label == o.label;
  }
};

// A removal being confirmed or carried out.
struct removal {
  std::string Kind;  // "account" or "provider"
  std::string Provider;
  std::string ID;
  std::string Label;
};

// Opens a URL in the user's browser; handed in by the workspace.
using BrowserOpener = std::function<void(const std::string& url)>;

}  // namespace veltra::accounts
