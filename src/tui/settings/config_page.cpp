/*
 * Runs the configuration page: it loads the daemon's settings, adds the chat and terminal sections
 * it builds itself, and shows them as one list with an inline form. Keys go to the form, then to
 * an open confirmation, then to the list, and edits from all of them end in save(). Loads and
 * saves run as commands that work on copies and answer with a message. Each one carries the
 * generation it was started under, and a reply with an older generation is dropped. A good reply
 * goes through adopt(), which rebuilds the sections, the rows and the places behind them together.
 */
#include "tui/settings/config_page.hpp"
#include "tui/chrome/safe.hpp"

#include <algorithm>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/context.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
#include "protocol/patches.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::settings {

namespace {

// An extension pane's list is drawn at most this wide.
constexpr int kPaneListWidth = 76;
// Below this many rows an extension pane hides its empty filter.
constexpr int kPaneFilterRows = 10;

// Wraps a message as a command, so the page can hand a request to its host by the same path that
// replies take.
terminalui::Cmd configPageYield(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// These sections are built by the page and are not part of the extension settings, so save()
// writes them by other routes and keeps them out of the daemon's list.
bool localSection(std::string_view name) {
  return name == kChatSection || name == kTerminalSection;
}

// The assistant name that a body of the chat section's one setting holds:
// empty for no body (a reset), else the JSON string, trimmed.
Result<std::string> assistantName(const std::optional<std::string>& body) {
  if (!body || body->empty()) return std::string();
  Result<json::Document> doc = json::Parse(*body);
  if (!doc.ok()) return doc.error();
  Result<std::string> text = doc.value().Root().GetString();
  if (!text.ok()) return text.error();
  return std::string(TrimSpace(*text));
}

}  // namespace

// Presents one UI preference as an ordinary section, so the list, the form and the reset key need
// no special case for it.
daemon::ExtensionSettingsSection chatSection(const daemon::UIPreferences& ui) {
  daemon::ExtensionSettingsSection s;
  s.Name = std::string(kChatSection);
  s.Label = "display";
  s.Category = "chat_display";
  daemon::ExtensionSetting name;
  name.Key = "assistant_name";
  name.Label = "assistant name";
  name.Description = "Sender label shared by all chats. Press ctrl+x to restore veltra.";
  name.Kind = "text";
  // An empty name is left unset rather than saved as empty text, so the setting shows as not saved
  // and offers nothing to reset.
  if (!ui.AssistantName.empty()) name.Saved.Text = ui.AssistantName;
  s.Fields.push_back(std::move(name));
  return s;
}

// Groups sections into the destinations that adopt() filters by. Every section other than the two
// local ones belongs to "all settings".
std::string sectionPlace(std::string_view name) {
  if (name == kChatSection) return "chat display";
  if (name == kTerminalSection) return "terminal display";
  return "all settings";
}

// Loading and the generation are set here because Init() is const and only builds the command; its
// reply must match this generation to be accepted.
ConfigPageModel NewConfigPageModel(std::shared_ptr<daemon::Connection> conn) {
  ConfigPageModel m;
  m.Conn = std::move(conn);
  m.Loading = true;
  m.Generation = chrome::nextPageGeneration();
  m.listView.input = terminalclient::newFilter("find a setting");
  m.listView.Empty = "loading settings…";
  return m;
}

void ConfigPageModel::SetSize(int width, int height) {
  PageStatus::SetSize(width, height);
  listView.setSize(width, height);
}

terminalui::Cmd ConfigPageModel::Init() const { return loadCmd(); }

// Reads the extension settings and then the UI preferences, since the list needs both. If either
// read fails the reply carries an error, and onLoaded then adopts nothing, even when the settings
// themselves arrived.
terminalui::Cmd ConfigPageModel::loadCmd() const {
  return [conn = Conn, gen = Generation]() -> terminalui::Msg {
    configLoadedMsg reply;
    reply.Gen = gen;
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    const Context ctx = Context::Background();
    Result<daemon::ExtensionSettings> settings = daemon::GetExtensionSettings(ctx, conn.get());
    if (!settings.ok()) {
      reply.Err = settings.error();
      return reply;
    }
    reply.Settings = std::move(*settings);
    Result<daemon::UIPreferences> ui = daemon::GetUI(ctx, conn.get());
    if (ui.ok()) {
      reply.UI = std::move(*ui);
    } else {
      reply.Err = ui.error();
    }
    return reply;
  };
}

// Returns null for an empty list and for rows without a place, such as the account, service and
// bare section rows. The pointer leads into places, so it must not be kept across adopt(), which
// clears that map.
const configPlace* ConfigPageModel::selected() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  if (!row) return nullptr;
  const auto found = places.find(row->key);
  return found == places.end() ? nullptr : &found->second;
}

// Takes the daemon's sections without the local ones, which are added here; passing them in as
// well would list them twice. The cursor goes to the row named by keep, or else stays on the row
// highlighted now.
void ConfigPageModel::adopt(std::vector<daemon::ExtensionSettingsSection> sections,
                            std::string etag, std::string keep) {
  if (keep.empty()) {
    if (const auto* row = listView.highlighted()) keep = row->key;
  }
  // The highlighted key and cursor position are read before the rows are replaced, as they are
  // lost afterwards.
  const int before = listView.Cursor;
  sections.push_back(chatSection(UI));
  sections.push_back(tuishared::terminalSection());
  // A stable sort leaves sections of equal rank in the order they were given.
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
    return categoryRank(a.Category) < categoryRank(b.Category);
  });
  Sections = std::move(sections);
  ETag = std::move(etag);

  std::vector<terminalclient::ListEntry> rows;
  if (hasAccount) rows.push_back(accountEntry());
  if (serviceScreen) rows.push_back(serviceEntry(paneLabel));
  places.clear();
  for (const auto& section : Sections) {
    const std::string place = sectionPlace(section.Name);
    // A pane shows only its owner's section, narrowed further by a destination if one is set. The
    // full page filters by destination alone, and with none set it shows everything.
    if (pane()) {
      if (section.Name != paneOwner) continue;
      if (!destination.empty() && place != destination) continue;
    } else if (!destination.empty() && place != destination) {
      continue;
    }
    // A section without fields still gets a row, which has no place behind it. A pane skips that
    // row unless there is a problem to report.
    if (section.Fields.empty()) {
      if (pane() && section.Problem.empty()) continue;
      rows.push_back(sectionEntry(section));
      continue;
    }
    for (const auto& setting : section.Fields) {
      for (configPlace& p : configPlaces(section, setting)) {
        // The row is made before the place is moved into the map, since the move empties p.
        rows.push_back(placeEntry(p, pane()));
        places.insert_or_assign(placeKey(p), std::move(p));
      }
    }
  }
  listView.setRows(std::move(rows));
  listView.refilter(keep);
  // When the wanted row has no place, for instance after its entry was deleted, the cursor keeps
  // its old position within the new list. With the cursor on row 4 and three rows left, it lands
  // on row 2.
  if (!places.contains(keep)) {
    const int shown = static_cast<int>(listView.shown.size());
    listView.Cursor = shown == 0 ? 0 : std::clamp(before, 0, shown - 1);
  }
}

// The empty-list text is recomputed after each message, so no handler has to keep it in step with
// Loading and Error.
terminalui::Cmd ConfigPageModel::Update(const terminalui::Msg& msg) {
  terminalui::Cmd cmd = handle(msg);
  if (Loading) {
    listView.Empty = "loading settings…";
  } else if (!Error.empty() && Sections.empty()) {
    listView.Empty = "could not load settings";
  } else {
    listView.Empty = "no settings";
  }
  return cmd;
}

terminalui::Cmd ConfigPageModel::handle(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    if (Form) return formKey(*key);
    if (confirm.Asking()) return confirmKey(*key);
    const std::string name = key->Keystroke();
    // Leaving is checked before the busy test, so the page can be closed while a load or save is
    // still running.
    if (name == "esc" || name == "ctrl+c") return configPageYield(ConfigPageDoneMsg{});
    if (Loading || Saving) return {};
    return listKey(*key);
  }
  if (msg.Is<cellvane::PasteEvent>()) {
    if (!Form || Saving) return {};
    const std::string was = Form->value();
    auto [save, cmd] = Form->update(msg);
    // The problem is renewed only when the text changed. A paste that alters nothing leaves an
    // earlier error, such as a failed save, in view.
    if (Form->value() != was) Error = Form->problem();
    return cmd;
  }
  if (const auto* loaded = msg.As<configLoadedMsg>()) return onLoaded(*loaded);
  if (const auto* saved = msg.As<configSavedMsg>()) return onSaved(*saved);
  return listView.update(msg);
}

// Clears the error but not the notice, so the conflict notice set by onSaved stays visible after
// the reload it starts.
terminalui::Cmd ConfigPageModel::onLoaded(const configLoadedMsg& msg) {
  if (msg.Gen != Generation) return {};
  Loading = false;
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  Error.clear();
  UI = msg.UI;
  adopt(msg.Settings.Sections, msg.Settings.ETag, "");
  return {};
}

// On failure the form stays open with what was typed. On success its name field is read for the
// row to keep, and only then is the form closed.
terminalui::Cmd ConfigPageModel::onSaved(const configSavedMsg& msg) {
  if (msg.Gen != Generation) return {};
  Saving = false;
  if (msg.Err) {
    // Status 412 means that the ETag sent no longer matches, so the settings changed since they
    // were loaded. The page warns and loads them again instead of repeating the save, which could
    // overwrite the other change.
    if (const auto* api = As<daemon::APIError>(msg.Err); api && api->StatusCode == 412) {
      Error.clear();
      Notice = std::string(kConflictNotice);
      noticeWarns = true;
      Loading = true;
      Generation = chrome::nextPageGeneration();
      return loadCmd();
    }
    Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  // The new preferences are stored before adopt(), because it rebuilds the local sections and
  // would otherwise show the old values.
  if (msg.UI) UI = *msg.UI;
  if (msg.Prefs) tuishared::SetCurrentTerminalPrefs(*msg.Prefs);
  std::string keep;
  if (Form && Form->isMap()) {
    // This has to equal the placeKey of the saved entry: section, setting key, a line break and
    // the entry's name. Taking the name from the field makes the cursor follow a rename.
    keep = Form->Section + "/" + Form->Setting.Key + "\n" + Form->chrome::Form::value("name");
  }
  adopt(msg.Settings.Sections, msg.Settings.ETag, keep);
  Form.reset();
  Error.clear();
  Notice = "Saved.";
  noticeWarns = false;
  return {};
}

terminalui::Cmd ConfigPageModel::listKey(const cellvane::KeyPressEvent& key) {
  const std::string name = key.Keystroke();
  const configPlace* place = selected();
  if (name == "left" || name == "right") return horizontalKey(key, name == "left" ? -1 : 1);
  if (name == "enter" || name == "ctrl+e") return openSelected();
  if (name == "ctrl+r") {
    Error.clear();
    Notice.clear();
    Loading = true;
    // A reload takes a new generation, so a reply still under way for an earlier one is ignored.
    Generation = chrome::nextPageGeneration();
    return loadCmd();
  }
  if (name == "ctrl+x") {
    if (!resettable(place)) return {};
    return save(place->section.Name, place->setting.Key, std::nullopt);
  }
  if (name == "ctrl+d") {
    // Only an existing map entry can be deleted. The setting's own row and the add row both have
    // an empty entry.
    if (!place || place->setting.Kind != "map" || place->entry.empty()) return {};
    Error.clear();
    confirm.Ask("delete", place->entry, "delete",
                "Delete " + chrome::Safe(place->entry) + " from " +
                    chrome::Safe(place->setting.Label) + "?");
    return {};
  }
  return listView.update(key);
}

// The arrows change a value only on a boolean's own row or on a choices entry. Elsewhere they go
// on to the list view.
terminalui::Cmd ConfigPageModel::horizontalKey(const cellvane::KeyPressEvent& key, int step) {
  const configPlace* place = selected();
  if (place && place->setting.Kind == "boolean" && place->entry.empty()) {
    return toggleBoolean(*place);
  }
  if (place && place->setting.Kind == "choices" && !place->entry.empty()) {
    return pick(*place, step);
  }
  return listView.update(key);
}

terminalui::Cmd ConfigPageModel::openSelected() {
  const terminalclient::ListEntry* row = listView.highlighted();
  const configPlace* place = selected();
  if (place && place->setting.Kind == "boolean") return toggleBoolean(*place);
  // The account and service rows have no place, so they are told apart by row key and answered
  // with a message for the host.
  if (!place) {
    if (row && row->key == "account") return configPageYield(openToolAccountMsg{paneOwner});
    if (row && row->key == "service" && serviceScreen) return configPageYield(serviceScreen);
    return {};
  }
  const std::string& kind = place->setting.Kind;
  if (kind == "info" || kind == "choices") return {};
  // A map's own row is only a heading for its entries; editing starts from an entry or from the
  // add row.
  if (kind == "map" && place->entry.empty() && !place->add) return {};
  Error.clear();
  Notice.clear();
  Form = newConfigForm(*place);
  return {};
}

// Flips the value in effect: the saved one if there is one, else the default. With nothing saved
// and a default of true it saves false; with neither set it saves true.
terminalui::Cmd ConfigPageModel::toggleBoolean(const configPlace& place) {
  const auto& s = place.setting;
  const std::optional<bool> current = s.Saved.Boolean ? s.Saved.Boolean : s.Default.Boolean;
  const std::string body = (!current || !*current) ? "true" : "false";
  return save(place.section.Name, s.Key, body);
}

// Steps through the options in a circle and saves the whole map with this one entry changed. A
// saved name that is not among the options counts as position 0, so a step to the right picks
// option 1.
terminalui::Cmd ConfigPageModel::pick(const configPlace& place, int step) {
  const std::vector<std::string> options = configOptions(place);
  std::map<std::string, std::string> next;
  if (place.setting.Saved.Map) next = *place.setting.Saved.Map;
  const auto found = next.find(place.entry);
  const std::string current = found == next.end() ? std::string() : found->second;
  const auto at = std::find(options.begin(), options.end(), current);
  const int index = at == options.end() ? 0 : static_cast<int>(at - options.begin());
  const int count = static_cast<int>(options.size());
  // C++ gives a negative remainder for a negative number, hence the added count. With 3 options,
  // stepping left from 0 gives -1 % 3 = -1, then (-1 + 3) % 3 = 2, the last option.
  const std::string& chosen =
      options[static_cast<size_t>(((index + step) % count + count) % count)];
  // The empty option means no pick, so its entry is removed. If that leaves the map empty,
  // configObject returns nothing and the save becomes a reset.
  if (chosen.empty()) {
    next.erase(place.entry);
  } else {
    next[place.entry] = chosen;
  }
  return save(place.section.Name, place.setting.Key, configObject(next));
}

terminalui::Cmd ConfigPageModel::confirmKey(const cellvane::KeyPressEvent& key) {
  if (!confirm.Key(key)) return {};
  // The target is copied before Dismiss() closes the question, and is then compared with the
  // selected entry. If the selection is now another entry, nothing is deleted.
  const std::string target = confirm.Target;
  confirm.Dismiss();
  const configPlace* place = selected();
  if (!place || place->entry != target) return {};
  std::map<std::string, std::string> next;
  if (place->setting.Saved.Map) next = *place->setting.Saved.Map;
  next.erase(target);
  return save(place->section.Name, place->setting.Key, configObject(next));
}

terminalui::Cmd ConfigPageModel::formKey(const cellvane::KeyPressEvent& key) {
  // Keys are dropped during a save, esc included, so the form is still there when onSaved reads
  // the entry's name from it.
  if (Saving) return {};
  if (key.Keystroke() == "esc") {
    Form.reset();
    Error.clear();
    return {};
  }
  const std::string was = Form->value();
  auto [wantsSave, cmd] = Form->update(key);
  if (Form->value() != was) Error = Form->problem();
  if (!wantsSave) return cmd;
  // encoded() checks again even though edits were already checked, because some rules, such as
  // empty map fields, are tested only there.
  Result<std::string> body = Form->encoded();
  if (!body.ok()) {
    Error = body.error().Message();
    return {};
  }
  return save(Form->Section, Form->Setting.Key, std::move(*body));
}

// An absent body means a reset, and each route spells it differently: an empty name for the chat
// section, empty text for the terminal, and JSON null for the daemon. Taking a new generation here
// makes the page ignore replies to anything started earlier.
terminalui::Cmd ConfigPageModel::save(std::string section, std::string key,
                                      std::optional<std::string> body) {
  Saving = true;
  Error.clear();
  Generation = chrome::nextPageGeneration();
  const int64_t gen = Generation;
  if (localSection(section)) {
    // The daemon's sections are sent along unchanged, so the reply to a local save can pass
    // through adopt() like any other. The local ones are left out because adopt() adds them
    // afresh.
    std::vector<daemon::ExtensionSettingsSection> daemonSections;
    for (const auto& s : Sections) {
      if (!localSection(s.Name)) daemonSections.push_back(s);
    }
    // Everything is captured by value, since the command may run after the page has changed. The
    // UI preferences have an ETag of their own, separate from the one for the extension settings.
    return [conn = Conn, gen, section = std::move(section), key = std::move(key),
            body = std::move(body), uiETag = UI.ETag, daemonSections = std::move(daemonSections),
            etag = ETag]() -> terminalui::Msg {
      configSavedMsg reply;
      reply.Gen = gen;
      reply.Settings = {daemonSections, etag};
      if (section == kChatSection) {
        Result<std::string> name = assistantName(body);
        if (!name.ok()) {
          reply.Err = name.error();
          return reply;
        }
        if (!conn) {
          reply.Err = New("daemon connection unavailable");
          return reply;
        }
        protocol::UIPreferencesPatch patch;
        patch.AssistantName = *name;
        patch.ETag = uiETag;
        Result<daemon::UIPreferences> ui =
            daemon::PatchUI(Context::Background(), conn.get(), patch);
        if (!ui.ok()) {
          reply.Err = ui.error();
        } else {
          reply.UI = std::move(*ui);
        }
        return reply;
      }
      tuishared::SavedTerminalPref saved = tuishared::saveTerminalPref(key, body.value_or(""));
      reply.Err = saved.Err;
      if (!saved.Err) reply.Prefs = saved.Prefs;
      return reply;
    };
  }
  return [conn = Conn, gen, etag = ETag, section = std::move(section), key = std::move(key),
          body = std::move(body)]() -> terminalui::Msg {
    configSavedMsg reply;
    reply.Gen = gen;
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    Result<daemon::ExtensionSettings> settings = daemon::SaveExtensionSetting(
        Context::Background(), conn.get(), etag, section, key, body.value_or("null"));
    if (!settings.ok()) {
      reply.Err = settings.error();
    } else {
      reply.Settings = std::move(*settings);
    }
    return reply;
  };
}

std::string ConfigPageModel::footer(const chrome::FooterRenderer& render, int width) const {
  const int w = std::max(width, 1);
  const auto [text, alert] = status({.form = Form.has_value(),
                                     .loading = Loading,
                                     .saving = Saving,
                                     .error = Error,
                                     .notice = Notice,
                                     .noticeWarns = noticeWarns,
                                     .destination = destination,
                                     .sections = static_cast<int>(Sections.size())});
  if (Form) {
    std::vector<chrome::Hint> hs;
    // On a map's name field enter is labelled "next", as the value field follows; on the last
    // field it is labelled "save".
    const bool onName = Form->isMap() && Form->Focus == 0;
    if (Form->isMap()) hs.push_back({"tab", "move"});
    hs.push_back({"enter", onName ? "next" : "save"});
    hs.push_back({"ctrl+s", "save"});
    hs.push_back({"esc", "cancel"});
    return render(w, hs, text, alert);
  }
  if (confirm.Asking()) return confirm.RenderFooter(render, w, Error);
  const terminalclient::ListEntry* row = listView.highlighted();
  return render(w, hints(selected(), row ? std::string_view(row->key) : std::string_view()), text,
                alert);
}

chrome::Page ConfigPageModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  std::string path = "/config";
  if (pane()) {
    path = "/settings › " + chrome::Safe(paneLabel);
  } else if (!destination.empty()) {
    path = "/settings › " + destination;
  }
  const std::string title =
      "✦ " + chrome::GradientText("veltra", true) + " " + chrome::TextStyle().Render(path);
  chrome::Page page = listView.frame(title, "", footer(render, Width));
  if (Form) {
    page.Filter.clear();
    page.Detail = {};
    // The page gets a copy of the form, so its rows can be drawn later without depending on the
    // model.
    const configForm form = *Form;
    std::shared_ptr<chrome::RowPick> pick = page.Pick;
    page.List = [form, pick](int width, int height) {
      // One column is held back for the space put before each row, and rows beyond the height are
      // cut off at the bottom.
      std::vector<std::string> rows = form.view(std::max(width - 1, 1), pick.get());
      for (std::string& row : rows) row = " " + row;
      if (static_cast<int>(rows.size()) > height)
        rows.resize(static_cast<size_t>(std::max(height, 0)));
      return rows;
    };
    return page;
  }
  const configPlace* place = selected();
  if (pane()) {
    page.Detail = {};
    // The filter is hidden only while it is empty, so typed text that narrows a short list stays
    // visible.
    if (listView.rows.size() < static_cast<size_t>(kPaneFilterRows) &&
        listView.input.Value().empty()) {
      page.Filter.clear();
    }
    // The original list function is copied out first, because the wrapper that calls it is stored
    // in the same field.
    chrome::Rows inner = page.List;
    page.List = [inner](int width, int height) {
      return inner(std::min(width, kPaneListWidth), height);
    };
    if (place) {
      page.Summary = chrome::Safe(place->setting.Kind == "info" ? place->setting.Saved.String()
                                                                : place->setting.Description);
    }
    return page;
  }
  page.Summary = summary(place);
  return page;
}

chrome::Page ConfigPageModel::Page() const { return PageWithFooter(chrome::FooterLine); }

// While a confirmation is open only its own hints are drawn, without the status text that footer()
// would add.
std::string ConfigPageModel::Keys(int width, const chrome::FooterRenderer& render) const {
  if (confirm.Asking()) {
    return render(std::max(width, 1), confirm.Hints(Error), "", false);
  }
  return footer(render, width);
}

}  // namespace veltra::settings
