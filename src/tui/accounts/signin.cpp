// The sign-in road: lookups, returning to the list, removals, terms, flows,
// form fields, the start, the polls and the cancellation, and the list reads
// the page's commands run.
#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/page_forms.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/json/reader.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

namespace detail {

veltra::Error noConnection() { return New("daemon connection unavailable"); }

// A context carries nothing but its end, and the page's read context has no
// deadline: without its cancellation it is a context that never ends.
Context writeContext(const Context& /*read*/) { return Context::Background(); }

signInsLoadedMsg listSignIns(const Context& ctx, daemon::Connection* conn, int64_t gen) {
  signInsLoadedMsg out;
  out.Gen = gen;
  if (conn == nullptr) {
    out.Err = noConnection();
    return out;
  }
  auto listed = daemon::SignInList(ctx, conn);
  if (!listed.ok()) {
    out.Err = listed.error();
    return out;
  }
  out.Loaded = true;
  out.Listed = std::move(*listed);
  auto settings = daemon::GetSettings(ctx, conn);
  if (settings.ok()) {
    out.Profiles = std::move(settings->Profiles);
  } else {
    out.Err = settings.error();
  }
  return out;
}

Cmd signInPollTickCmd(std::string id, int64_t gen) {
  return terminalui::Tick(kPollInterval, [id = std::move(id), gen](terminalui::Clock::time_point) {
    return Msg(signInPollMsg{id, gen});
  });
}

}  // namespace detail

// ---- lookups ----

const daemon::SignIn* detail::loginRecord::signInFor(std::string_view provider) const {
  for (const daemon::SignIn& s : SignIns) {
    if (s.Provider == provider) return &s;
  }
  return nullptr;
}

std::vector<daemon::Account> detail::loginRecord::accountsFor(std::string_view provider) const {
  std::vector<daemon::Account> out;
  for (const daemon::Account& a : Accounts) {
    if (a.Provider == provider) out.push_back(a);
  }
  return out;
}

std::optional<daemon::Account> detail::loginRecord::accountAt(std::string_view key) const {
  if (key.starts_with("account:")) key.remove_prefix(8);
  size_t index = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
  if (key.empty() || ec != std::errc{} || end != key.data() + key.size() ||
      index >= Accounts.size()) {
    return std::nullopt;
  }
  return Accounts[index];
}

std::optional<removal> detail::loginRecord::removalFor(std::string_view key) const {
  if (key.starts_with("use:")) {
    std::string name(key.substr(4));
    if (Profiles.Providers.contains(name)) return removal{"provider", "", name, name};
  }
  if (auto a = accountAt(key)) return removal{"account", a->Provider, a->ID, a->Label};
  return std::nullopt;
}

const protocol::FormField* detail::loginRecord::currentField() const {
  if (LoginFieldIndex < 0 || static_cast<size_t>(LoginFieldIndex) >= LoginFields.size()) {
    return nullptr;
  }
  return &LoginFields[static_cast<size_t>(LoginFieldIndex)];
}

// ---- the list and removals ----

Cmd detail::loginRecord::backToChoose() {
  Step = advanced ? LoginStep::Advanced : LoginStep::Choose;
  listBusy.clear();
  RenameAccountID.clear();
  CredentialTicks.reset();
  Editing = false;
  SelectedAccount.reset();
  keyStored.reset();
  keySaving.reset();
  buildChoosePicker();
  return TextInput.Focus();
}

Cmd detail::loginRecord::confirmRemoval(std::string kind, std::string provider, std::string id,
                                        std::string label) {
  Removing = removal{std::move(kind), std::move(provider), std::move(id), std::move(label)};
  Step = LoginStep::ConfirmRemoval;
  Error.clear();
  if (Removing.Kind == "account") {
    std::string prompt;
    for (const daemon::Account& a : Accounts) {
      if (a.ID == Removing.ID) prompt = signOutConsequence(a);
    }
    confirm.Ask("sign out", Removing.ID, "sign out", prompt);
  } else {
    confirm.Ask("remove", Removing.ID, "remove",
                "This removes the setup and its saved key. Accounts stay signed in. Remove setup " +
                    Removing.Label + "?");
  }
  return {};
}

Cmd detail::loginRecord::confirmKey(const cellvane::KeyPressEvent& key) {
  if (confirm.Key(key)) {
    confirm.Dismiss();
    Step = LoginStep::Busy;
    return removeCmd(Removing);
  }
  if (!confirm.Asking()) return backToChoose();
  return {};
}

Cmd detail::loginRecord::removeCmd(const removal& r) const {
  if (r.Kind == "account") {
    return reloadCmd([id = r.ID](const Context& ctx, daemon::Connection* conn) {
      return daemon::RemoveAccount(ctx, conn, id);
    });
  }
  return reloadCmd(
      [name = r.ID, profiles = Profiles](const Context& ctx, daemon::Connection* conn) {
        return daemon::DeleteProvider(ctx, conn, name, profiles);
      });
}

Cmd detail::loginRecord::chooseAccount(const daemon::Account& account) {
  if (account.Kind == "service") {
    Status = chrome::Safe(account.Label) + " is ready for use with tools; ctrl+x removes it";
    return {};
  }
  SelectedAccount = account;
  // The provider's profiles, ascending by name.
  std::vector<loginItem> items;
  const std::string label = chrome::Safe(account.Label);
  const std::string& provider = account.Provider;
  for (const std::string& name : profilesOf(provider)) {
    const config::Settings& profile = Profiles.Providers.find(name)->second;
    loginItem item{.ID = "profile:" + name, .Label = chrome::Safe(name)};
    item.Detail = profileDetail(provider, profile);
    item.facts = profileFacts(provider, profile);
    item.note = "enter signs " + label + " in for this profile";
    if (profile.AccountID == account.ID) {
      item.tag = chrome::TextStyle().Render("uses it");
    } else if (name == Profiles.Active) {
      item.tag = chrome::TextStyle().Render("active");
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) return askProfileName(account.Provider);
  const std::string first = items.front().ID;
  loginItem fresh{.ID = "new", .Label = "new profile"};
  fresh.Detail = "a new " + chrome::Safe(account.Provider) + " profile";
  fresh.lead = "+";
  fresh.facts = {{"account", label}};
  fresh.note = "enter names a new profile that signs in as " + label;
  items.push_back(std::move(fresh));
  Step = LoginStep::ProfileForAccount;
  ChoosePicker = newLoginPick("profile for " + label, std::move(items), first, Width, Height);
  return ChoosePicker.Init();
}

Cmd detail::loginRecord::selectAccountCmd(const daemon::Account& account) const {
  return reloadCmd(
      [name = Name, account, profiles = Profiles](const Context& ctx, daemon::Connection* conn) {
        return daemon::SelectProfileAccount(ctx, conn, name, account, profiles);
      });
}

// The change runs on the write context, so that a change once sent
// completes; the read after it is the page's.
Cmd detail::loginRecord::reloadCmd(
    std::function<veltra::Error(const Context&, daemon::Connection*)> change) const {
  return [change = std::move(change), conn = Conn, ctx = readCtx,
          write = detail::writeContext(readCtx), gen = Generation]() -> Msg {
    veltra::Error err = conn ? change(write, conn.get()) : detail::noConnection();
    signInsLoadedMsg out = detail::listSignIns(ctx, conn.get(), gen);
    out.Mutation = true;
    if (err) out.Err = err;
    return out;
  };
}

Cmd detail::loginRecord::initWithProfiles(const config::Profiles& profiles) const {
  return [ctx = readCtx, conn = Conn, gen = Generation, profiles]() -> Msg {
    signInsLoadedMsg out;
    out.Gen = gen;
    out.Profiles = profiles;
    if (!conn) {
      out.Err = detail::noConnection();
      return out;
    }
    auto listed = daemon::SignInList(ctx, conn.get());
    if (listed.ok()) {
      out.Loaded = true;
      out.Listed = std::move(*listed);
    } else {
      out.Err = listed.error();
    }
    return out;
  };
}

// ---- terms, flows and fields ----

Cmd detail::loginRecord::startSignIn(const daemon::SignIn& signIn) {
  if (signIn.Terms) {
    tuishared::termsBox box = tuishared::accountsTermsBox(*signIn.Terms);
    box.title = "/accounts";
    box.proceed = "sign in anyway";
    box.back = "back";
    terms = std::move(box);
    termsLogin = signIn;
    return {};
  }
  return beginSignIn(signIn);
}

Cmd detail::loginRecord::termsKey(const cellvane::KeyPressEvent& key) {
  if (!terms) return {};
  auto [proceed, handled] = terms->key(key);
  if (!handled) return {};
  daemon::SignIn waiting = std::exchange(termsLogin, {});
  terms.reset();
  if (proceed) return beginSignIn(waiting);
  inline_ = false;
  reSignIn.clear();
  return {};
}

Cmd detail::loginRecord::beginSignIn(const daemon::SignIn& signIn) {
  Provider = signIn.Provider;
  Generation = chrome::nextPageGeneration();
  LoginFields = signIn.Fields;
  LoginValues.clear();
  LoginFieldIndex = 0;
  LoginFlow.clear();
  LoginInstructions.clear();
  LoginID.clear();
  LoginETag.clear();
  SignInURL.clear();
  Error.clear();
  const std::vector<std::string>& flows = signIn.Flows;
  if (flows.size() > 1 && inline_) {
    LoginFlow =
        std::find(flows.begin(), flows.end(), "browser") != flows.end() ? "browser" : flows.front();
    return nextLoginField();
  }
  if (flows.size() > 1) {
    Step = LoginStep::SignInFlow;
    std::vector<loginItem> items;
    for (const std::string& flow : flows) {
      loginItem item;
      item.ID = item.Label = flow;
      if (flow == "manual") {
        item.Detail = "paste the callback URL or code yourself";
      } else if (flow == "browser") {
        item.Detail = "opens the provider's page; nothing to paste back";
      }
      item.note = flow == "manual" ? "enter starts the sign-in and waits for the code"
                                   : "enter starts the sign-in and opens the provider's page";
      items.push_back(std::move(item));
    }
    ChoosePicker =
        newLoginPick("choose a sign-in flow", std::move(items), flows.front(), Width, Height);
    return TextInput.Focus();
  }
  if (flows.size() == 1) LoginFlow = flows.front();
  return nextLoginField();
}

Cmd detail::loginRecord::nextLoginField() {
  while (const protocol::FormField* field = currentField()) {
    if (field->Type != "hidden") break;
    if (!field->Default.empty()) LoginValues[field->Name] = field->Default;
    ++LoginFieldIndex;
  }
  const protocol::FormField* field = currentField();
  if (field == nullptr) return beginLoginCmd();
  Step = LoginStep::SignInField;
  if (field->Type == "choice" || field->Type == "boolean") {
    std::vector<loginItem> items;
    if (field->Type == "boolean") {
      items.push_back({.ID = "false", .Label = "false"});
      items.push_back({.ID = "true", .Label = "true"});
    } else {
      for (const auto& choice : field->Choices) {
        items.push_back({.ID = choice.Label, .Label = choice.Label});
      }
    }
    size_t preselect = daemon::FormChoiceDefault(*field);
    std::string selected = preselect < items.size() ? items[preselect].ID : "";
    ChoosePicker = newLoginPick(field->Label, std::move(items), selected, Width, Height);
    return ChoosePicker.Init();
  }
  std::string prefill;
  if (!field->Default.empty()) {
    if (auto doc = json::Parse(field->Default.text); doc.ok() && doc->Root().IsString()) {
      if (auto text = doc->Root().GetString(); text.ok()) prefill = *text;
    }
  }
  TextInput.Placeholder.clear();
  return promptInput(prefill, field->Type == "secret");
}

Cmd detail::loginRecord::acceptLoginField(std::string_view text) {
  const protocol::FormField* field = currentField();
  if (field == nullptr) return {};
  auto value = daemon::actionFieldValue(text, *field);
  if (!value.ok()) {
    Error = value.error().Message();
    return {};
  }
  if (*value) LoginValues[field->Name] = json::RawValue{**value};
  ++LoginFieldIndex;
  Error.clear();
  TextInput.SetValue("");
  return nextLoginField();
}

Cmd detail::loginRecord::beginLoginCmd() {
  Step = LoginStep::SignInRunning;
  Status = "starting sign-in…";
  TextInput.Placeholder.clear();
  TextInput.Reset();
  TextInput.Echo = terminalui::EchoMode::Normal;
  if (inline_) buildChoosePicker();
  daemon::SignInValues values = std::exchange(LoginValues, {});
  LoginFields.clear();
  return [ctx = readCtx, write = detail::writeContext(readCtx), conn = Conn, provider = Provider,
          flow = LoginFlow, values = std::move(values), gen = Generation]() -> Msg {
    signInStartedMsg out;
    out.Gen = gen;
    if (!conn) {
      out.Err = detail::noConnection();
      return out;
    }
    // The start runs to its end even when the page closes meanwhile; a
    // sign-in that no page waits for any more is cancelled at once.
    auto started = daemon::StartProviderLogin(write, conn.get(), provider, flow, values);
    if (ctx.Done() && started.ok() && !started->ID.empty()) {
      if (!daemon::CancelSignIn(Context::Background(), conn.get(), started->ID)) {
        out.Err = ctx.Err();
        return out;
      }
    }
    if (started.ok()) {
      out.ID = started->ID;
      out.URL = started->URL;
      out.ETag = started->ETag;
    } else {
      out.Err = started.error();
    }
    return out;
  };
}

// ---- the running sign-in ----

Cmd detail::loginRecord::pollSignInCmd(std::string id) const {
  return [ctx = readCtx, conn = Conn, id = std::move(id), gen = Generation]() -> Msg {
    signInStatusMsg out;
    out.ID = id;
    out.Gen = gen;
    if (!conn) {
      out.Err = detail::noConnection();
      return out;
    }
    auto st = daemon::PollSignIn(ctx, conn.get(), id);
    if (!st.ok()) {
      out.Err = st.error();
      return out;
    }
    out.State = st->State;
    out.Message = st->Message;
    out.ETag = st->ETag;
    out.Instructions = st->Instructions;
    out.Accounts = st->Accounts;
    out.URL = st->URL;
    return out;
  };
}

Cmd detail::loginRecord::inputSignInCmd(std::string code) const {
  return [conn = Conn, id = LoginID, code = std::move(code), etag = LoginETag,
          gen = Generation]() -> Msg {
    veltra::Error err = conn
                            ? daemon::SignInInput(Context::Background(), conn.get(), id, code, etag)
                            : detail::noConnection();
    if (!err) return signInPollMsg{id, gen};
    signInStatusMsg out;
    out.ID = id;
    out.Err = err;
    out.Gen = gen;
    return out;
  };
}

Cmd detail::loginRecord::cancelSignInCmd(std::string id) const {
  if (id.empty() || !Conn) return {};
  return [conn = Conn, id = std::move(id)]() -> Msg {
    IgnoreError(daemon::CancelSignIn(Context::Background(), conn.get(), id));  // fire and forget
    return {};
  };
}

Cmd detail::loginRecord::endSignIn() {
  std::string old = std::exchange(LoginID, {});
  SignInURL.clear();
  Status.clear();
  return cancelSignInCmd(std::move(old));
}

}  // namespace veltra::accounts
