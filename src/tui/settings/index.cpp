/*
 * Builds and drives the settings index, a filterable list of destinations with a second level for
 * extensions. extensionPanes makes the panes, TakePanes stores them if they belong to the expected
 * load, and setDestinations rebuilds the rows from them and from inDirectory. Update never opens
 * anything itself: it returns commands carrying messages, and the chosen row's key is the
 * destination. ExpectPanes has to run before the reply it names arrives, or TakePanes drops that
 * reply.
 */
#include "tui/settings/index.hpp"
#include "tui/chrome/safe.hpp"

#include <algorithm>
#include <map>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/detail/index_access.hpp"

namespace veltra::settings {

namespace {

// The command returns a copy of the captured message, so running it does not use the message up.
terminalui::Cmd indexYield(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// Lowercases byte by byte. The unsigned char parameter matters, because passing a negative char to
// std::tolower is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

terminalclient::ListEntry destination(std::string key, std::string name, std::string description,
                                      std::vector<std::string> words, bool hidden) {
  terminalclient::ListEntry row;
  row.key = std::move(key);
  row.name = std::move(name);
  row.desc = description;
  // The description is also a search word, so the filter can match it as well as the extra words.
  words.push_back(description);
  row.search = std::move(words);
  row.hidden = hidden;
  row.detail = [description](int) { return std::vector<std::string>{description}; };
  return row;
}

// A service pane under provider: made when none is stored, marked as having
// an account either way.
void markService(std::map<std::string, settingsPane, std::less<>>& stored,
                 const std::string& provider, std::string_view fallback,
                 const providerNamer& names) {
  // An existing pane keeps its label and description and only gains the account mark. An extension
  // that is also a service thus stays a single pane.
  auto found = stored.find(provider);
  if (found == stored.end()) {
    settingsPane pane;
    pane.owner = provider;
    pane.label = serviceName(provider, fallback, names);
    pane.description = "service account";
    found = stored.emplace(provider, std::move(pane)).first;
  }
  found->second.hasAccount = true;
}

}  // namespace

// The first non-empty name wins: the namer's answer, the built-in names, the fallback, then the
// provider id. The namer itself may be empty.
std::string serviceName(std::string_view provider, std::string_view fallback,
                        const providerNamer& names) {
  if (names) {
    if (std::string name = names(provider); !name.empty()) return name;
  }
  if (provider == "colab") return "Google Colab";
  if (provider == "honcho") return "Honcho";
  if (!fallback.empty()) return std::string(fallback);
  return std::string(provider);
}

std::vector<settingsPane> extensionPanes(
    const std::vector<protocol::GlobalExtension>& extensions,
    const std::vector<daemon::ExtensionSettingsSection>& sections, bool session,
    const std::vector<daemon::SignIn>& logins, const std::vector<daemon::Account>& accounts,
    const paneTable& table, const providerNamer& names) {
  // The pointers refer to the caller's sections and are used only during this call. If two
  // sections share a name, emplace keeps the first.
  std::map<std::string, const daemon::ExtensionSettingsSection*, std::less<>> byName;
  for (const auto& s : sections) byName.emplace(s.Name, &s);
  std::map<std::string, settingsPane, std::less<>> stored;
  for (const auto& ext : extensions) {
    if (!ext.Enabled || ext.Quarantined) continue;
    const auto section = byName.find(ext.ID);
    const bool fields = section != byName.end() && !section->second->Fields.empty();
    settingsPane pane;
    // Table entries count only with a session; otherwise an extension needs settings of its own to
    // get a pane. One with neither is skipped here, though a service login or account under the
    // same id can still add a pane below.
    if (const auto fixed = table.find(ext.ID); fixed != table.end() && session) {
      pane.label = fixed->second.label;
      pane.description = fixed->second.description;
      pane.screen = fixed->second.screen;
    } else if (fields) {
      pane.label = section->second->Label;
      pane.description = section->second->Description;
    } else {
      continue;
    }
    pane.owner = ext.ID;
    pane.hasFields = fields;
    // If an extension id appears twice, the last one that yields a pane wins.
    stored.insert_or_assign(ext.ID, std::move(pane));
  }
  // Logins go before accounts because they bring a label to fall back on. Once a login has made
  // the pane, an account for the same provider leaves that label alone.
  for (const auto& login : logins) {
    if (login.Kind == "service") markService(stored, login.Provider, login.Label, names);
  }
  for (const auto& account : accounts) {
    if (account.Kind == "service") markService(stored, account.Provider, "", names);
  }
  std::vector<settingsPane> out;
  out.reserve(stored.size());
  for (auto& [owner, pane] : stored) out.push_back(std::move(pane));
  // Sorts by label without regard to case, so "alpha" comes before "Zeta", which a plain byte
  // comparison would reverse. Equal labels fall back to the owner, which is unique here, so the
  // order is fixed.
  std::stable_sort(out.begin(), out.end(), [](const settingsPane& a, const settingsPane& b) {
    const std::string la = lower(a.label);
    const std::string lb = lower(b.label);
    if (la != lb) return la < lb;
    return a.owner < b.owner;
  });
  return out;
}

// Starts with the fixed destinations only; extension rows appear once TakePanes has stored some
// panes.
settingsIndex newSettingsIndex(bool session) {
  settingsIndex index;
  detail::indexAccess::listView(index).input = terminalclient::newFilter("find a setting");
  detail::indexAccess::setDestinations(index, session);
  return index;
}

// Sets the load generation whose reply is wanted. After ExpectPanes(3), a late reply of generation
// 2 is ignored.
void settingsIndex::ExpectPanes(int64_t gen) { generation = gen; }

void settingsIndex::TakePanes(const settingsPanesMsg& msg, bool session) {
  if (msg.gen != generation) return;
  // A failed load without panes keeps the earlier ones on screen, while a failed load that still
  // brought some replaces them. Either way the problem text is updated, and a reply without an
  // error clears it.
  if (!msg.err || !msg.panes.empty()) {
    panes = msg.panes;
    setDestinations(session);
  }
  problem = msg.err ? "couldn’t load extension panes: " + msg.err.Message() : "";
}

void settingsIndex::ToggleDirectory(bool session) {
  inDirectory = !inDirectory;
  // Clears the old filter text and rebuilds the rows before filtering, so the new level starts
  // unfiltered. Going back up names the "extensions" row, the one that leads into the directory.
  listView.input.SetValue("");
  setDestinations(session);
  listView.refilter(inDirectory ? "" : "extensions");
}

// Rebuilds the whole list for the current level. The top level also includes the pane, manage and
// all settings rows but marks them hidden; inside the directory the same rows are not hidden.
void settingsIndex::setDestinations(bool session) {
  const bool top = !inDirectory;
  std::vector<terminalclient::ListEntry> rows;
  if (top) {
    rows.push_back(destination(
        "providers", "providers", "subscriptions, API keys and account rotation",
        {"Claude", "ChatGPT", "Gemini", "API keys and endpoints", "connections"}, false));
    rows.push_back(destination("extensions", "extensions",
                               "configure an extension or browse all settings", {"agent"}, false));
    rows.push_back(destination("terminal display", "terminal display",
                               "appearance and behavior in this terminal",
                               {"model names", "session filter", "preferences"}, false));
    rows.push_back(destination("chat display", "chat display",
                               "sender labels shared across clients",
                               {"assistant name", "preferences"}, false));
  }
  for (const auto& pane : panes) {
    // The "extension/" prefix keeps an owner's key apart from the fixed destinations, even if an
    // extension is called "providers". The owner in the key stays raw, and only the shown and
    // searched text is cleaned.
    rows.push_back(destination("extension/" + pane.owner, chrome::Safe(pane.label),
                               chrome::Safe(pane.description), {chrome::Safe(pane.owner)}, top));
  }
  if (session) {
    rows.push_back(destination("manage extensions", "manage extensions",
                               "choose which extensions are enabled",
                               {"daemon defaults", "session overrides"}, top));
  }
  rows.push_back(destination("all settings", "all settings",
                             "search every declared setting, including daemon settings", {}, top));
  listView.setRows(std::move(rows));
}

void settingsIndex::SetSize(int w, int height) {
  width = w;
  listView.setSize(w, height);
}

// The pointer refers into panes, so it must not be kept across a TakePanes call, which may replace
// them. Null means no pane has that owner.
const settingsPane* settingsIndex::paneFor(std::string_view owner) const {
  for (const auto& pane : panes) {
    if (pane.owner == owner) return &pane;
  }
  return nullptr;
}

// These keys are taken before the list sees them; all other messages go to the list and its
// filter.
terminalui::Cmd settingsIndex::Update(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    const std::string name = key->Keystroke();
    if (name == "enter") {
      const auto* row = listView.highlighted();
      // Enter with no highlighted row, as when the filter matches nothing, does nothing.
      if (!row) return {};
      return indexYield(settingsDestination{row->key});
    }
    if (name == "esc" || name == "ctrl+c") {
      // Inside the directory, leaving sends the same destination as the "extensions" row, so one
      // message covers both entering and leaving. Only at the top level does it ask to close the
      // settings.
      if (inDirectory) return indexYield(settingsDestination{"extensions"});
      return indexYield(closeSettingsMsg{});
    }
    if (name == "ctrl+r") return indexYield(refreshSettingsPanesMsg{});
  }
  return listView.update(msg);
}

std::vector<chrome::Hint> settingsIndex::hints() const {
  std::vector<chrome::Hint> out;
  if (!listView.shown.empty()) {
    out.push_back({"up down", "select"});
    out.push_back({"enter", "open"});
  }
  // The key works at any time, but the hint appears only after a load has reported a problem.
  if (!problem.empty()) out.push_back({"ctrl+r", "retry"});
  out.push_back({"esc", "back"});
  return out;
}

std::string settingsIndex::Keys(int w, const chrome::FooterRenderer& footer) const {
  // Keeps the width at 1 or more, so the renderer never gets zero or a negative number.
  return footer(std::max(w, 1), hints(), "", false);
}

chrome::Page settingsIndex::PageWithFooter(const chrome::FooterRenderer& footer) const {
  std::string path = "/settings";
  if (inDirectory) path += " › extensions";
  const std::string title =
      "✦ " + chrome::GradientText("veltra", true) + " " + chrome::TextStyle().Render(path);
  // The footer uses the width stored by SetSize, so SetSize should run before the page is drawn.
  chrome::Page page = listView.frame(title, chrome::Safe(problem), Keys(width, footer));
  if (const auto* row = listView.highlighted()) page.Summary = chrome::FirstLine(row->desc);
  return page;
}

chrome::Page settingsIndex::Page() const { return PageWithFooter(chrome::FooterLine); }

}  // namespace veltra::settings
