// The advanced list of named setups: setups, accounts, new sign-ins, custom
// providers and tool sign-ins, with the facts beside each row.
#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/setups.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

namespace {

std::string safe(std::string_view text) { return cellvane::SafeText(text); }

std::string joinDetail(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + " · " + std::string(b);
}

}  // namespace

std::string detail::accountDetail(const daemon::Account& a) {
  std::string out = a.Kind == "key" ? (a.Detail.empty() ? "key" : "key · " + a.Detail) : a.Provider;
  if (a.Kind == "service") out += " · service";
  if (a.Source == "env") out += " · env";
  if (a.Kind != "key" && !a.Detail.empty()) out += " · " + a.Detail;
  return out;
}

std::pair<std::string, std::string> detail::accountLeadAndTag(const daemon::Account& a) {
  if (a.NeedsSignIn) {
    return {chrome::FailureStyle().Render("✕"), chrome::FailureStyle().Render("needs sign-in")};
  }
  if (auto t = limitedUntil(a, std::chrono::system_clock::now())) {
    return {chrome::WarningStyle().Render("!"),
            chrome::WarningStyle().Render("limited until " + clock(*t))};
  }
  return {chrome::SuccessStyle().Render("●"), ""};
}

void LoginModel::buildAdvancedPicker() {
  std::vector<loginItem> items;
  std::vector<loginItem> tools;
  std::vector<std::string> names;
  for (const auto& [name, profile] : Profiles.Providers) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const config::Settings& p = Profiles.Providers.at(name);
    const std::string provider = p.Extension.empty() ? "openai" : p.Extension;
    loginItem item{.ID = "use:" + name, .Label = safe(name), .section = "setups"};
    item.Detail = safe((p.Model.empty() ? "no model yet" : p.Model) + " · " + provider);
    item.note = "enter makes this the one new sessions use";
    if (name == Profiles.Active) {
      item.tag = chrome::TextStyle().Render("active");
      item.note = "this is the one new sessions use";
    }
    items.push_back(std::move(item));
  }
  for (size_t i = 0; i < Accounts.size(); ++i) {
    const daemon::Account& a = Accounts[i];
    loginItem item{.ID = "account:" + std::to_string(i),
                   .Label = safe(a.Label),
                   .Detail = safe(detail::accountDetail(a)),
                   .section = "accounts"};
    std::tie(item.lead, item.tag) = detail::accountLeadAndTag(a);
    item.facts.push_back({"provider", safe(a.Provider)});
    item.note = a.Kind == "key"       ? "enter chooses a profile to use this key"
                : a.Kind == "service" ? "service account for tools"
                                      : "enter picks the profile this account signs in for";
    items.push_back(std::move(item));
  }
  for (const daemon::SignIn& s : SignIns) {
    std::vector<std::string> labels;
    for (const daemon::Account& a : accountsFor(s.Provider)) labels.push_back(safe(a.Label));
    std::string accounts;
    for (const std::string& l : labels) accounts += (accounts.empty() ? "" : ", ") + l;
    loginItem item{.ID = "signin:" + s.Provider, .Label = safe(providerName(s.Provider, s.Label))};
    item.facts = {{"provider", item.Label}, {"accounts", accounts.empty() ? "none yet" : accounts}};
    if (s.Kind == "service") {
      item.section = "sign in";
      item.Detail = safe(labels.empty() ? s.Detail : joinDetail(s.Detail, "signed in"));
      item.note = "service sign-in for tools";
      tools.push_back(std::move(item));
      continue;
    }
    item.section = "new setup";
    item.Detail = safe(s.Detail.empty() ? "sign in" : s.Detail);
    item.lead = chrome::TextStyle().Render("+");
    item.facts.push_back({"auth", "one signed-in account, or a rotation of them"});
    item.note = "enter names a new setup, then picks the account it signs in with";
    items.push_back(std::move(item));
  }
  for (const customProvider& c : customProviders()) {
    items.push_back({.ID = c.ID,
                     .Label = c.Label,
                     .Detail = c.Detail,
                     .section = "API keys",
                     .lead = chrome::TextStyle().Render("+"),
                     .facts = facts(c),
                     .note = "enter names a new setup, or updates the one you name"});
  }
  items.insert(items.end(), tools.begin(), tools.end());

  std::string keep = "use:" + Profiles.Active;
  if (const loginItem* h = ChoosePicker.Highlighted()) {
    if (std::any_of(items.begin(), items.end(),
                    [&](const loginItem& i) { return i.ID == h->ID; })) {
      keep = h->ID;
    }
  }
  ChoosePicker = newLoginPick("", std::move(items), keep, Width, Height);
}

}  // namespace veltra::accounts
