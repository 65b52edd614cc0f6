/*
 * Turns declared settings sections into what the configuration page draws: list rows, detail
 * panes, key hints and a status line. configPlaces splits one setting into places, placeEntry
 * makes a list row from a place, and the row's detail function later calls settingDetails or
 * entryDetails with the width it is given. Sections without settings and the account and service
 * rows have builders of their own. Nothing here keeps state between calls. Section and setting
 * text goes through chrome::Safe before it is shown, while row keys stay raw because they identify
 * rows.
 */
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <set>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/config.hpp"

namespace veltra::settings {

namespace {

// Tags of the list are cut to this many columns.
constexpr int kTagWidth = 24;

struct categoryRow {
  std::string_view category;
  std::string_view label;
};
// The order matters as well as the labels, since categoryRank returns the index of a row here.
// Moving a row therefore changes the rank of its category and of those it passes. The array size
// has to grow with the table.
constexpr std::array<categoryRow, 7> kCategories{{
    {"web_search", "web search"},
    {"context", "context"},
    {"agents", "agents"},
    {"models_and_caching", "models & caching"},
    {"tools", "tools"},
    {"chat_display", "chat"},
    {"terminal", "terminal"},
}};

// Cleans the text before cutting it, so the width is measured on what is really drawn.
std::string tagText(std::string_view text) {
  return terminalui::Truncate(chrome::Safe(text), kTagWidth);
}

std::string settingKey(const daemon::ExtensionSettingsSection& section,
                       const daemon::ExtensionSetting& setting) {
  return section.Name + "/" + setting.Key;
}

// The row's pick: the saved map's value for the row's name.
std::string pickOf(const configPlace& place) {
  // A missing map and a missing name both give an empty string, which callers treat as no pick
  // made.
  const auto& saved = place.setting.Saved.Map;
  if (!saved) return {};
  const auto found = saved->find(place.entry);
  return found == saved->end() ? std::string() : found->second;
}

void configRowsAppend(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void problemLead(terminalclient::ListEntry& row, const daemon::ExtensionSettingsSection& section) {
  if (section.Problem.empty()) return;
  row.lead = chrome::WarningStyle().Render("problem");
  row.desc = chrome::Safe(section.Problem);
}

}  // namespace

// An unknown category comes back as its raw id, so callers still pass the result through
// chrome::Safe.
std::string categoryLabel(std::string_view category) {
  for (const categoryRow& row : kCategories) {
    if (row.category == category) return std::string(row.label);
  }
  return std::string(category);
}

// Known categories rank by table position, for example "tools" is 4. Unknown ones all share rank
// 7, one past the last row, and so rank after the known ones.
int categoryRank(std::string_view category) {
  for (size_t i = 0; i < kCategories.size(); ++i) {
    if (kCategories[i].category == category) return static_cast<int>(i);
  }
  return static_cast<int>(kCategories.size());
}

// A setting's own row has the key "section/key". An entry adds a newline and its name, so entry
// "fast" of "core/models" becomes "core/models\nfast". The add row has an empty entry but still
// gets the newline, which keeps its key different from that of the setting's own row.
std::string placeKey(const configPlace& place) {
  std::string key = settingKey(place.section, place.setting);
  if (place.add || !place.entry.empty()) key += "\n" + place.entry;
  return key;
}

// The setting's own place comes first, then its entries. A map with saved names a and b gives four
// places: the setting, a, b and the add row; with nothing saved it gives the setting and the add
// row. Kinds other than map and choices give just one place.
std::vector<configPlace> configPlaces(const daemon::ExtensionSettingsSection& full,
                                      const daemon::ExtensionSetting& setting) {
  // Each place keeps the section without its other settings (every row and
  // detail pane holds a place, so a whole copy each would grow with the
  // square of the settings); a choices setting keeps the field its options
  // come from.
  daemon::ExtensionSettingsSection section = full;
  section.Fields.clear();
  if (setting.Kind == "choices" && !setting.OptionsFrom.empty()) {
    for (const auto& field : full.Fields) {
      if (field.Key == setting.OptionsFrom) {
        section.Fields.push_back(field);
        break;
      }
    }
  }
  std::vector<configPlace> places;
  places.push_back({.setting = setting, .section = section});
  const auto& saved = setting.Saved.Map;
  if (setting.Kind == "map") {
    if (saved) {
      for (const auto& [name, value] : *saved) {
        places.push_back({.entry = name, .setting = setting, .section = section});
      }
    }
    places.push_back({.setting = setting, .section = section, .add = true});
  } else if (setting.Kind == "choices") {
    std::vector<daemon::SettingRow> rows = setting.Rows;
    std::set<std::string, std::less<>> declared;
    for (const auto& row : rows) declared.insert(row.Name);
    // Saved picks whose names are no longer declared still get a row, after the declared ones, so
    // the user can see them. With declared rows x and y and saved names x and z, the rows are x,
    // y, z.
    if (saved) {
      for (const auto& [name, value] : *saved) {
        if (!declared.contains(name)) rows.push_back({.Name = name, .Unset = "unset"});
      }
    }
    for (const auto& row : rows) {
      places.push_back(
          {.entry = row.Name, .unset = row.Unset, .setting = setting, .section = section});
    }
  }
  return places;
}

// The first option is always the empty string, which stands for unset. Options {a} with a source
// field whose saved map has x and y give "", a, x, y. The source field is looked up in the place's
// own section, so this depends on configPlaces having kept that field when it trimmed the others.
std::vector<std::string> configOptions(const configPlace& place) {
  std::vector<std::string> options{""};
  options.insert(options.end(), place.setting.Options.begin(), place.setting.Options.end());
  for (const auto& field : place.section.Fields) {
    if (place.setting.OptionsFrom.empty() || field.Key != place.setting.OptionsFrom) continue;
    if (field.Saved.Map) {
      for (const auto& [name, value] : *field.Saved.Map) options.push_back(name);
    }
    break;
  }
  return options;
}

// Bold marks a saved value and plain text a default, so the two can be told apart in the list.
std::string configTag(const daemon::ExtensionSetting& setting) {
  if (setting.Saved.Set()) {
    return chrome::BoldStyle().Render(tagText(configValue(setting, setting.Saved)));
  }
  return chrome::TextStyle().Render(tagText(configDefault(setting)));
}

terminalclient::ListEntry placeEntry(const configPlace& place, bool pane) {
  const auto& section = place.section;
  const auto& setting = place.setting;
  terminalclient::ListEntry row;
  row.key = placeKey(place);
  const std::string group = categoryLabel(section.Category);
  // Group and section headings are set only on the full page; a pane leaves them empty.
  if (!pane) {
    row.group = chrome::Safe(group);
    row.section = chrome::Safe(section.Label);
  }
  row.name = chrome::Safe(setting.Label);
  // The raw key, section name and description are searchable too, so a filter can match words that
  // the row itself does not show.
  row.search = {setting.Key, section.Name, section.Label, group, setting.Description};
  for (std::string& word : row.search) word = chrome::Safe(word);
  problemLead(row, section);
  const bool entryRow = place.add || !place.entry.empty();
  if (entryRow) {
    // Equals the placeKey of the setting's own row, which ties the entry to it. Both are built by
    // settingKey and must stay in step.
    row.parent = settingKey(section, setting);
    // The place is captured by value because the row keeps this function after the caller's place
    // may be gone. The same holds for the section and setting below.
    row.detail = [place](int width) { return entryDetails(width, place); };
  } else {
    row.detail = [section, setting](int width) { return settingDetails(width, section, setting); };
  }
  if (place.add) {
    row.name = "  + add an entry";
  } else if (setting.Kind == "map" && entryRow) {
    row.name = "  " + chrome::Safe(place.entry);
    row.tag = chrome::BoldStyle().Render(tagText(pickOf(place)));
  } else if (setting.Kind == "choices" && entryRow) {
    // Without a pick the row shows the place's unset text in plain style; a real pick is bold. The
    // arrows in selTag match the left and right keys that hints offers for this row.
    const std::string pick = pickOf(place);
    const terminalui::Style& style = pick.empty() ? chrome::TextStyle() : chrome::BoldStyle();
    const std::string value = chrome::Safe(pick.empty() ? place.unset : pick);
    row.name = "  " + chrome::Safe(place.entry);
    row.tag = style.Render(value);
    // With a pick of "fast" this reads "‹ fast ›".
    row.selTag = style.Render("‹ " + value + " ›");
  } else if (setting.Kind != "map" && setting.Kind != "choices") {
    row.tag = configTag(setting);
  }
  return row;
}

// A section without settings still gets a row, so its description and any problem can be reached.
// The row's name says nothing about the section, so the search words carry its name and label.
terminalclient::ListEntry sectionEntry(const daemon::ExtensionSettingsSection& section) {
  terminalclient::ListEntry row;
  row.key = section.Name + "/";
  row.name = "no settings";
  const std::string group = categoryLabel(section.Category);
  row.group = chrome::Safe(group);
  row.section = chrome::Safe(section.Label);
  row.search = {section.Name, section.Label, group, section.Description};
  for (std::string& word : row.search) word = chrome::Safe(word);
  problemLead(row, section);
  row.detail = [section](int width) { return sectionDetails(width, section); };
  return row;
}

terminalclient::ListEntry accountEntry() {
  terminalclient::ListEntry row;
  // hints compares against this literal key and the "service" key below. Neither can clash with a
  // setting's row, because those keys contain a slash.
  row.key = "account";
  row.name = "account";
  row.tag = "›";
  row.search = {"sign in", "sign out"};
  return row;
}

terminalclient::ListEntry serviceEntry(std::string_view paneLabel) {
  terminalclient::ListEntry row;
  row.key = "service";
  row.name = "manage " + chrome::Safe(paneLabel);
  row.tag = "›";
  return row;
}

std::vector<std::string> settingDetails(int width, const daemon::ExtensionSettingsSection& section,
                                        const daemon::ExtensionSetting& setting) {
  using terminalclient::factRows;
  std::vector<std::string> out = terminalclient::paneTitle(
      chrome::Safe(setting.Label), chrome::Safe(setting.Description), width);
  // An info setting has only a value to show, so it returns before the problem, range, default and
  // saved rows.
  if (setting.Kind == "info") {
    configRowsAppend(out, factRows("value", chrome::Safe(setting.Saved.String()), width));
    return out;
  }
  if (!section.Problem.empty())
    configRowsAppend(out, factRows("problem", chrome::Safe(section.Problem), width));
  configRowsAppend(out, factRows("section", chrome::Safe(section.Name), width));
  configRowsAppend(out, factRows("key", chrome::Safe(setting.Key), width));
  configRowsAppend(out, factRows("range", chrome::Safe(configRule(setting)), width));
  configRowsAppend(out, factRows("default", chrome::Safe(configDefault(setting)), width));
  configRowsAppend(out, factRows("saved", chrome::Safe(configSaved(setting)), width));
  return out;
}

std::vector<std::string> entryDetails(int width, const configPlace& place) {
  using terminalclient::factRows;
  const auto& setting = place.setting;
  std::vector<std::string> out =
      terminalclient::paneTitle(place.add ? std::string("add an entry") : chrome::Safe(place.entry),
                                chrome::Safe(setting.Description), width);
  configRowsAppend(out, factRows("field", chrome::Safe(setting.Label), width));
  // The add row has no name yet, so there is no pick or value to describe.
  if (place.add) return out;
  const std::string pick = pickOf(place);
  if (setting.Kind == "map") {
    configRowsAppend(out, factRows("value", chrome::Safe(pick), width));
  } else if (setting.Kind == "choices") {
    std::vector<std::string> options = configOptions(place);
    std::string joined;
    // Starts at 1 to skip the empty unset option that configOptions puts first.
    for (size_t i = 1; i < options.size(); ++i) {
      if (i > 1) joined += ", ";
      joined += options[i];
    }
    configRowsAppend(
        out, factRows("pick", pick.empty() ? std::string("unset") : chrome::Safe(pick), width));
    configRowsAppend(out, factRows("if unset", chrome::Safe(place.unset), width));
    configRowsAppend(out, factRows("options", chrome::Safe(joined), width));
  }
  return out;
}

std::vector<std::string> sectionDetails(int width,
                                        const daemon::ExtensionSettingsSection& section) {
  using terminalclient::factRows;
  std::vector<std::string> out = terminalclient::paneTitle(
      chrome::Safe(section.Label), chrome::Safe(section.Description), width);
  if (!section.Problem.empty())
    configRowsAppend(out, factRows("problem", chrome::Safe(section.Problem), width));
  configRowsAppend(out, factRows("section", chrome::Safe(section.Name), width));
  configRowsAppend(out, terminalclient::paneNote("This section has no settings.", width));
  return out;
}

// Null means no place is selected and gives an empty summary.
std::string summary(const configPlace* place) {
  if (!place) return {};
  if (place->setting.Kind == "info") return chrome::Safe(place->setting.Saved.String());
  return chrome::Safe(place->section.Name + " · " + configRule(place->setting));
}

// Only a setting's own row with a saved value can be reset. Entry rows and the add row are
// excluded, even when their setting has something saved. The null test comes first because callers
// pass null for rows that are not places.
bool resettable(const configPlace* place) {
  return place && place->setting.Kind != "info" && !place->add && place->entry.empty() &&
         place->setting.Saved.Set();
}

std::vector<chrome::Hint> hints(const configPlace* place, std::string_view rowKey) {
  std::vector<chrome::Hint> out{{"up down", "select"}};
  if (!place) {
    if (rowKey == "account" || rowKey == "service") out.push_back({"enter", "open"});
  } else {
    const std::string& kind = place->setting.Kind;
    // Tested before the kinds because the add row also belongs to a map but has an empty entry.
    if (place->add) {
      out.push_back({"enter", "add"});
    } else if (kind == "map" && !place->entry.empty()) {
      out.push_back({"enter", "edit"});
      out.push_back({"ctrl+d", "delete"});
    } else if (kind == "choices" && !place->entry.empty()) {
      out.push_back({"left right", "pick"});
    } else if (kind == "boolean") {
      // The own row of a map or choices setting matches no branch here and gets no action hint. A
      // saved boolean ends up with select, toggle, reset, refresh and back.
      out.push_back({"enter", "toggle"});
    } else if (kind != "info" && kind != "map" && kind != "choices") {
      out.push_back({"enter", "edit"});
    }
  }
  if (resettable(place)) out.push_back({"ctrl+x", "reset"});
  out.push_back({"ctrl+r", "refresh"});
  out.push_back({"esc", "back"});
  return out;
}

std::pair<std::string, bool> status(const configState& state) {
  // An open form with nothing to report leaves the line blank instead of showing the destination
  // or section count.
  if (state.form && !state.loading && !state.saving && state.error.empty() &&
      state.notice.empty()) {
    return {"", false};
  }
  // The order sets the priority: saving, loading, error, then notice. A save in progress therefore
  // hides an older error or notice. The flag returned is true for saving, errors and notices, and
  // false for loading and the idle text.
  if (state.saving) return {chrome::BusyStyle().Render("saving…"), true};
  if (state.loading) return {chrome::FaintStyle().Render("loading…"), false};
  if (!state.error.empty()) return {chrome::FailureStyle().Render(chrome::Safe(state.error)), true};
  if (!state.notice.empty()) {
    const terminalui::Style& style =
        state.noticeWarns ? chrome::WarningStyle() : chrome::SuccessStyle();
    return {style.Render(state.notice), true};
  }
  // Idle text, reached with no form open. A destination says where the settings are kept; without
  // one the sections are counted, as in "1 section", "0 sections" or "3 sections".
  std::string text;
  if (state.destination == "terminal display") {
    text = "this terminal";
  } else if (!state.destination.empty()) {
    text = "shared daemon";
  } else if (state.sections == 1) {
    text = "1 section";
  } else {
    text = fmt::format("{} {}s", state.sections, "section");
  }
  return {chrome::FaintStyle().Render(text), false};
}

}  // namespace veltra::settings
