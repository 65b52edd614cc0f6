// The advanced list of named setups: setups, accounts, new sign-ins, custom
// providers and tool sign-ins, with the facts beside each row.
#include <algorithm>
#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/detail/setups.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

namespace {

std::string joinDetail(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + " · " + std::string(b);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Enough of an account id to tell two accounts of the same label apart.
std::string accountIDPrefix(std::string_view id) { return std::string(id.substr(0, 8)); }

}  // namespace

bool detail::loginRecord::signedOut(std::string_view provider) const {
  return signInFor(provider) != nullptr && accountsFor(provider).empty();
}

std::string detail::loginRecord::accountLabel(std::string_view id) const {
  for (const daemon::Account& a : Accounts) {
    if (a.ID == id) return a.Label;
  }
  return "removed";
}

bool detail::loginRecord::sharedAccountLabel(const daemon::Account& account) const {
  return std::any_of(Accounts.begin(), Accounts.end(), [&](const daemon::Account& a) {
    return a.ID != account.ID && a.Provider == account.Provider && a.Label == account.Label;
  });
}

std::string detail::loginRecord::profileDetail(std::string_view provider,
                                               const config::Settings& profile) const {
  std::string out = (profile.Model.empty() ? "no model yet" : profile.Model) + " · ";
  out += provider;
  if (signInFor(provider) != nullptr && detail::hasKey(profile)) {
    out += " · API key";
  } else if (signedOut(provider)) {
    out += " · signed out";
  }
  return chrome::Safe(out);
}

std::vector<loginFact> detail::loginRecord::profileFacts(std::string_view provider,
                                                         const config::Settings& p) const {
  std::vector<loginFact> facts;
  if (!p.AccountIDs.empty()) {
    std::vector<std::string> labels;
    for (const std::string& id : p.AccountIDs) labels.push_back(accountLabel(id));
    facts.push_back({"rotates", chrome::Safe(joined(labels))});
  } else if (p.AccountID) {
    facts.push_back({"account", chrome::Safe(accountLabel(*p.AccountID))});
  } else if (detail::hasKey(p)) {
    facts.push_back({"key", "saved"});
  } else if (signInFor(provider) == nullptr) {
    // A key the daemon was started with, for this endpoint.
    std::string key = "not saved";
    for (const daemon::Account& a : accountsFor(provider)) {
      if (a.Source == "env" && a.Endpoint.value_or("") == p.BaseURL) {
        key = a.Label;
        break;
      }
    }
    facts.push_back({"key", chrome::Safe(key)});
  } else {
    const std::vector<daemon::Account> theirs = accountsFor(provider);
    facts.push_back(
        {"account",
         "one account " + chrome::Safe(theirs.empty() ? "none saved" : theirs.front().Label)});
  }
  facts.push_back({"protocol", p.Protocol.empty() ? "not set" : chrome::Safe(p.Protocol)});
  if (p.Project) facts.push_back({"project", chrome::Safe(*p.Project)});
  if (p.Location) facts.push_back({"location", chrome::Safe(*p.Location)});
  if (!p.BaseURL.empty()) facts.push_back({"endpoint", chrome::Safe(p.BaseURL)});
  return facts;
}

std::vector<loginFact> detail::loginRecord::accountFacts(const daemon::Account& a) const {
  std::vector<loginFact> facts;
  if (a.Source == "env") facts.push_back({"source", "daemon environment · read-only"});
  facts.push_back({"provider", chrome::Safe(a.Provider)});
  facts.push_back({"used by", a.SelectedByProfiles.empty()
                                  ? "no profile yet"
                                  : chrome::Safe(joined(a.SelectedByProfiles))});
  if (!a.RotatedByProfiles.empty()) {
    facts.push_back({"rotates in", chrome::Safe(joined(a.RotatedByProfiles))});
  }
  if (sharedAccountLabel(a)) facts.push_back({"id", chrome::Safe(accountIDPrefix(a.ID))});
  return facts;
}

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

void detail::loginRecord::buildAdvancedPicker() {
  std::vector<loginItem> items;
  std::vector<loginItem> tools;
  std::vector<std::string> names;
  for (const auto& [name, profile] : Profiles.Providers) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const config::Settings& p = Profiles.Providers.at(name);
    const std::string provider = p.Extension.empty() ? "openai" : p.Extension;
    loginItem item{.ID = "use:" + name, .Label = chrome::Safe(name), .section = "setups"};
    item.Detail = profileDetail(provider, p);
    item.facts = profileFacts(provider, p);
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
                   .Label = chrome::Safe(a.Label),
                   .Detail = chrome::Safe(detail::accountDetail(a)),
                   .section = "accounts"};
    std::tie(item.lead, item.tag) = detail::accountLeadAndTag(a);
    item.facts = accountFacts(a);
    item.note = a.Kind == "key"       ? "enter chooses a profile to use this key"
                : a.Kind == "service" ? "service account for tools"
                                      : "enter picks the profile this account signs in for";
    items.push_back(std::move(item));
  }
  for (const daemon::SignIn& s : SignIns) {
    std::vector<std::string> labels;
    for (const daemon::Account& a : accountsFor(s.Provider))
      labels.push_back(chrome::Safe(a.Label));
    std::string accounts;
    for (const std::string& l : labels) accounts += (accounts.empty() ? "" : ", ") + l;
    loginItem item{.ID = "signin:" + s.Provider,
                   .Label = chrome::Safe(providerName(s.Provider, s.Label))};
    item.facts = {{"provider", item.Label}, {"accounts", accounts.empty() ? "none yet" : accounts}};
    if (s.Kind == "service") {
      item.section = "sign in";
      item.Detail = chrome::Safe(labels.empty() ? s.Detail : joinDetail(s.Detail, "signed in"));
      item.note = "service sign-in for tools";
      tools.push_back(std::move(item));
      continue;
    }
    item.section = "new setup";
    item.Detail = chrome::Safe(s.Detail.empty() ? "sign in" : s.Detail);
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
