// The accounts view's own behaviour: its hints and footers, the account keys
// (sign out, rename, rotation mode and order), the rotation save, enter on a
// row, the sign-in that runs inside the list and its end, the key-provider
// list, and the first-run list shown while nothing is set up.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/settings/rotation.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

namespace {

constexpr std::string_view kEnvAccounts =
    "These accounts come from the daemon's environment. Change them there.";

const daemon::Account* findAccount(const std::vector<daemon::Account>& accounts,
                                   std::string_view id) {
  for (const daemon::Account& a : accounts) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

// The mode after id in the table, the last wrapping to the first; a mode
// the table does not know gives the first.
std::string nextRotation(std::string_view id) {
  auto modes = rotationModes();
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].ID == id) return modes[(i + 1) % modes.size()].ID;
  }
  return modes.front().ID;
}

std::vector<std::string> wrapAtBlanks(std::string_view text, int width) {
  std::vector<std::string> out;
  std::string wrapped = terminalui::WordWrap(text, std::max(width, 1), "");
  size_t start = 0;
  while (start <= wrapped.size()) {
    size_t end = wrapped.find('\n', start);
    if (end == std::string::npos) end = wrapped.size();
    out.push_back(wrapped.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// ---- hints and footers ----

std::vector<chrome::Hint> detail::loginRecord::accountsHints() const {
  if (signingInline()) {
    if (signInOver()) return {{"enter", "try again"}, {"esc", "back"}};
    std::vector<chrome::Hint> h;
    if (acceptsSignInInput()) h.push_back({"enter", "submit code"});
    if (openBrowser && !SignInURL.empty()) h.push_back({"ctrl+o", "open browser"});
    h.push_back({"esc", "cancel sign-in"});
    return h;
  }
  const loginItem* row = ChoosePicker.Highlighted();
  if (row == nullptr) return {{"up down", "select"}, {"esc", "back"}};
  if (!row->ID.starts_with("acct:")) {
    const std::string verb = row->ID == "keys"       ? "choose"
                             : row->ID == "advanced" ? "open"
                                                     : "sign in";
    return {{"up down", "select"}, {"enter", verb}, {"esc", "back"}};
  }
  const daemon::Account* found = findAccount(Accounts, std::string_view(row->ID).substr(5));
  const daemon::Account account = found ? *found : daemon::Account{};
  if (account.Source == "env") return {{"up down", "select"}, {"esc", "back"}};
  if (account.NeedsSignIn) {
    return {
        {"enter", "sign in again"}, {"up down", "select"}, {"ctrl+d", "sign out"}, {"esc", "back"}};
  }
  const bool tools = destination == "tool sign-ins";
  std::vector<chrome::Hint> h{{"up down", "select"}};
  if (tools) h.push_back({"enter", "sign out"});
  if (auto g = groupOf(account); g && g->rotates()) {
    h.push_back({"tab", "rotation"});
    h.push_back({"alt+up alt+down", "order"});
  }
  h.push_back({"ctrl+r", "rename"});
  if (!tools) h.push_back({"ctrl+d", "sign out"});
  h.push_back({"esc", "back"});
  return h;
}

std::string detail::loginRecord::accountsFooter(const chrome::FooterRenderer& render,
                                                int width) const {
  if (Step == LoginStep::ConfirmRemoval) return signOutFooter(render, width);
  if (Step == LoginStep::Busy) {
    const std::string busy = listBusy.empty() ? "saving…" : listBusy;
    return chrome::FaintStyle().Render(chrome::StatusRows(width, chrome::Safe(busy)));
  }
  const bool firstRun = Step == LoginStep::Choose && accountsEmpty();
  std::vector<chrome::Hint> hints;
  if (firstRun) {
    hints.push_back({"up down", "select"});
    hints.push_back({"enter", "choose"});
    hints.push_back({"esc", "later"});
  } else {
    hints = accountsHints();
  }
  std::string status;
  if (!Error.empty()) {
    status = chrome::FailureStyle().Render(chrome::Safe(Error));
  } else if (!firstRun && !signingInline() && !Status.empty()) {
    status = chrome::FaintStyle().Render(chrome::Safe(Status));
  }
  return render(width, hints, status, true);
}

std::string detail::loginRecord::signOutFooter(const chrome::FooterRenderer& render,
                                               int width) const {
  if (Removing.Kind != "account") return confirm.RenderFooter(render, width, Error);
  const std::string question = " Sign out " + chrome::Safe(Removing.Label) + "? ";
  const daemon::Account* account = findAccount(Accounts, Removing.ID);
  const auto& promptStyle =
      account && lastOfService(*account) ? chrome::WarningStyle() : chrome::TextStyle();
  const std::string prompt = chrome::Safe(confirm.Prompt);
  std::vector<std::string> rows;
  if (terminalui::Width(question) + terminalui::Width(prompt) > width - 1) {
    rows.push_back(chrome::BoldStyle().Render(terminalui::Truncate(question, width - 1)));
    for (const std::string& line : wrapAtBlanks(prompt, std::max(width - 2, 1))) {
      rows.push_back(" " + promptStyle.Render(line));
    }
  } else {
    rows.push_back(chrome::BoldStyle().Render(question) + promptStyle.Render(prompt));
  }
  std::string verb = "sign out";
  if (!Error.empty()) {
    rows.push_back(" " + chrome::FailureStyle().Render(
                             terminalui::Truncate(chrome::Safe(Error), std::max(width - 1, 1))));
    verb = "retry";
  }
  rows.push_back(render(width, {{"enter", verb}, {"esc", "cancel"}}, "", false));
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
  return out;
}

// ---- account keys and the rotation ----

std::pair<Cmd, bool> detail::loginRecord::accountsKey(std::string_view name) {
  const loginItem* row = ChoosePicker.Highlighted();
  if (row == nullptr) return {{}, false};
  static constexpr std::string_view kTaken[] = {"tab",    "alt+up", "alt+down",
                                                "ctrl+r", "ctrl+d", "ctrl+x"};
  if (std::find(std::begin(kTaken), std::end(kTaken), name) == std::end(kTaken)) {
    return {{}, false};
  }
  if (!row->ID.starts_with("acct:")) return {{}, true};
  const daemon::Account* found = findAccount(Accounts, std::string_view(row->ID).substr(5));
  if (found == nullptr) return {{}, true};
  const daemon::Account account = *found;
  if (account.Source == "env") {
    Error.clear();
    Status = std::string(kEnvAccounts);
    return {{}, true};
  }
  if (name == "ctrl+d" || name == "ctrl+x") {
    return {confirmRemoval("account", account.Provider, account.ID, account.Label), true};
  }
  if (name == "ctrl+r") return {askAccountRename(account), true};
  std::optional<serviceGroup> group = groupOf(account);
  if (!group || !group->rotates()) return {{}, true};
  std::vector<std::string> ids;
  for (const daemon::Account& a : group->Accounts) ids.push_back(a.ID);
  std::string mode = group->Mode;
  if (name == "tab") {
    mode = nextRotation(mode);
  } else {
    const auto at =
        static_cast<size_t>(std::find(ids.begin(), ids.end(), account.ID) - ids.begin());
    if (name == "alt+up") {
      if (at == 0) return {{}, true};
      std::swap(ids[at], ids[at - 1]);
    } else {
      if (at + 1 >= ids.size()) return {{}, true};
      std::swap(ids[at], ids[at + 1]);
    }
  }
  return {saveRotation(std::move(ids), std::move(mode), *group), true};
}

Cmd detail::loginRecord::saveRotation(std::vector<std::string> ids, std::string mode,
                                      const serviceGroup& group) {
  const std::vector<std::string> targets = daemon::RotationTargets(group.Extension, Profiles);
  if (targets.empty()) {
    Error.clear();
    Status =
        "No account can run " + group.Label + " yet. Sign in again or add a setup under advanced.";
    return {};
  }
  // The list shows the new order at once; the reload brings the daemon's.
  const config::Profiles before = Profiles;
  for (const std::string& name : targets) {
    config::Settings& p = Profiles.Providers[name];
    p.AccountIDs = ids;
    p.Rotation = mode;
    p.AccountID.reset();
  }
  Error.clear();
  Status.clear();
  const rotationModeInfo& info = rotationMode(mode);
  rotationNote = group.Label + ": " + info.Label + ". " + info.Detail;
  listBusy = "saving " + group.Label + "'s rotation…";
  focus = ChoosePicker.Highlighted() ? ChoosePicker.Highlighted()->ID : "";
  buildChoosePicker();
  Step = LoginStep::Busy;
  return reloadCmd([provider = group.Extension, ids = std::move(ids), before,
                    mode = std::move(mode)](const Context& ctx, daemon::Connection* conn) {
    return daemon::SaveServiceRotation(ctx, conn, provider, ids, before, mode).Err;
  });
}

// ---- enter on a row and the inline sign-in ----

Cmd detail::loginRecord::chooseAccountsRow(std::string_view key) {
  Error.clear();
  if (key == "advanced") {
    advanced = true;
    Status.clear();
    return backToChoose();
  }
  if (key == "keys") return chooseKeyProvider();
  for (std::string_view prefix : {"add:", "more:", "tool:"}) {
    if (key.starts_with(prefix)) return signInInline(key.substr(prefix.size()), "");
  }
  if (key.starts_with("acct:")) {
    const daemon::Account* found = findAccount(Accounts, key.substr(5));
    if (found == nullptr) return {};
    const daemon::Account account = *found;
    if (account.NeedsSignIn) return signInInline(account.Provider, account.ID);
    if (destination == "tool sign-ins" && account.Source != "env") {
      return confirmRemoval("account", account.Provider, account.ID, account.Label);
    }
  }
  return {};
}

Cmd detail::loginRecord::signInInline(std::string_view provider, std::string_view accountID) {
  const daemon::SignIn* offer = signInFor(provider);
  if (offer == nullptr) {
    Error = chrome::Safe(serviceName(provider).first) + " sign-in isn't available right now";
    return {};
  }
  inline_ = true;
  reSignIn = std::string(accountID);
  Status.clear();
  const daemon::SignIn method = *offer;
  return startSignIn(method);
}

Cmd detail::loginRecord::endInline() {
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

Cmd detail::loginRecord::signedIn(const daemon::Account& account) {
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
  Status = chrome::Safe(Status);
  Cmd reload = [ctx = readCtx, conn = Conn, gen = Generation]() -> Msg {
    return detail::listSignIns(ctx, conn.get(), gen);
  };
  return terminalui::Batch({backToChoose(), reload});
}

Cmd detail::loginRecord::chooseKeyProvider() {
  std::vector<loginItem> items;
  for (const customProvider& row : customProviders()) {
    items.push_back({.ID = row.ID, .Label = row.Label, .Detail = row.Detail, .facts = facts(row)});
  }
  Step = LoginStep::KeyProviders;
  ChoosePicker = newLoginPick("API key or endpoint", std::move(items), "", Width, Height);
  return ChoosePicker.Init();
}

// ---- the first-run list ----

std::vector<loginItem> detail::loginRecord::firstRunRows() const {
  std::vector<loginItem> items;
  for (const accountService& s : offeredModelServices()) {
    const std::string detail = s.Plans.empty() ? s.Blurb : s.Plans + " · " + s.Blurb;
    items.push_back({.ID = "more:" + s.Extension,
                     .Label = chrome::Safe(s.Label),
                     .Detail = chrome::Safe(detail)});
  }
  items.push_back(
      {.ID = "keys", .Label = "API key or endpoint", .Detail = "OpenRouter, Mistral, Bedrock…"});
  const bool tools = std::any_of(SignIns.begin(), SignIns.end(),
                                 [](const daemon::SignIn& s) { return s.Kind == "service"; }) ||
                     std::any_of(Accounts.begin(), Accounts.end(),
                                 [](const daemon::Account& a) { return a.Kind == "service"; });
  if (destination.empty() && tools) {
    items.push_back(
        {.ID = "tool sign-ins", .Label = "tool sign-ins", .Detail = "accounts used by extensions"});
  }
  return items;
}

Cmd detail::loginRecord::firstRunKey(std::string_view name) {
  const std::vector<loginItem> items = firstRunRows();
  const int last = static_cast<int>(items.size()) - 1;
  firstCursor = std::clamp(firstCursor, 0, std::max(last, 0));
  if (name == "up" || name == "ctrl+p") {
    firstCursor = std::max(firstCursor - 1, 0);
  } else if (name == "down" || name == "ctrl+n") {
    firstCursor = std::min(firstCursor + 1, std::max(last, 0));
  } else if (name == "esc" || name == "ctrl+c") {
    return []() -> Msg { return LoginCancelMsg{}; };
  } else if (name == "enter" && last >= 0) {
    const std::string id = items[static_cast<size_t>(firstCursor)].ID;
    if (id == "tool sign-ins") {
      firstRunTools = true;
      destination = "tool sign-ins";
      return backToChoose();
    }
    return chooseAccountsRow(id);
  }
  return {};
}

std::vector<std::string> detail::loginRecord::firstRunList(int width, int height,
                                                           chrome::RowPick& pick) const {
  const int inner = std::max(width - 1, 1);
  const std::vector<loginItem> items = firstRunRows();
  int widest = 0;
  for (const loginItem& item : items) widest = std::max(widest, terminalui::Width(item.Label));
  const int labelColumn = std::min(std::max(inner / 2, 1), widest + 2);
  const int detailRoom = std::max(inner - labelColumn - 4, 1);
  const int cursor = std::clamp(firstCursor, 0, std::max(static_cast<int>(items.size()) - 1, 0));
  const int total = static_cast<int>(items.size()) + 3;
  const int focusLine = cursor + 3;
  const int first = total <= height ? 0 : std::clamp(focusLine - height / 2, 0, total - height);
  auto line = [&](int index) -> std::string {
    if (index == 1) return "  " + chrome::BoldStyle().Render("connect a provider");
    if (index < 3) return "";
    const int item = index - 3;
    const loginItem& it = items[static_cast<size_t>(item)];
    pick.rows[index - first + pick.Offset] = item - cursor;
    const std::string label =
        chrome::BoldStyle().Render(chrome::Cell(it.Label, labelColumn, false));
    const std::string detail =
        chrome::TextStyle().Render(terminalui::Truncate(it.Detail, detailRoom));
    if (item == cursor) {
      return chrome::SelectedLine(
          chrome::SelectBar() + " " + chrome::BrandStyle().Render("› ") + label + detail, inner);
    }
    return "    " + label + detail;
  };
  std::vector<std::string> out = chrome::drawWindow(total, line, focusLine, inner, height);
  for (std::string& l : out) l = " " + l;
  return out;
}

}  // namespace veltra::accounts
