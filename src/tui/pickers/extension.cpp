// The extension picker: loading the session's extensions, the keys, the
// confirmation of a change and its save, the answer (a version conflict
// reloads the list), the detail pane, the footer and the page.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_actions.hpp"
#include "platform/context.hpp"
#include "tui/accounts/services.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/pickers/detail/extension.hpp"
#include "tui/pickers/extension.hpp"
#include "tui/settings/index.hpp"
#include "tui/shared/counted.hpp"

namespace veltra::pickers {

using terminalui::Cmd;
using terminalui::Msg;

namespace {

// Runs the extension picker: it loads the session's extensions, asks before each change, saves it
// and shows the result. A key goes through handleKey to askToggle, which records scope and
// extension in confirm; save() reads them back, and changeExtensionCmd does the requests away from
// the model and answers with a message. Each load or save started from the page takes a new
// Generation, so late answers can be told from current ones. Extensions is replaced through
// setExtensions, which keeps the listed snapshot and the shelves in step with it.
constexpr std::string_view kConflict =
    "The configuration changed. Review the refreshed choices before saving.";

Error noConnection() { return New("daemon connection unavailable"); }

// Prefers the typed text, so "A" stays "A"; a space or a key without text falls back to the
// keystroke's name.
std::string keyName(const cellvane::KeyPressEvent& key) {
  if (!key.Text.empty() && key.Text != " ") return key.Text;
  return key.Keystroke();
}

// Only "session" reads the session's state. Any other scope, "inherit" included, reads the global
// default.
bool onIn(const daemon::ExtensionSummary& e, std::string_view scope) {
  return scope == "session" ? e.Enabled : e.GlobalEnabled;
}

template <typename T>
Cmd yield(T msg) {
  return [msg]() -> Msg { return msg; };
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

// ---- shared functions ----

std::string extensionTitle(const daemon::ExtensionSummary& e) {
  if (!e.Title.empty() && e.Title != e.Name) return e.Title;
  return accounts::providerName(e.Name, "");
}

// Lists only what the extension reports: context plus the tools x and y gives "context" and "tools
// (x, y)". An empty result lets the caller show its own fallback.
std::vector<std::string> extensionCapabilities(const daemon::ExtensionSummary& e) {
  std::vector<std::string> out;
  if (e.Context) out.push_back("context");
  if (!e.Tools.empty()) out.push_back("tools (" + joinOr(e.Tools, ", ", "") + ")");
  if (!e.PythonModules.empty()) {
    out.push_back("python modules (" + joinOr(e.PythonModules, ", ", "") + ")");
  }
  return out;
}

// The separator goes before every item but the first, so one item comes out bare. The fallback is
// used only for an empty list, not for a list of empty strings.
std::string joinOr(const std::vector<std::string>& items, std::string_view separator,
                   std::string_view fallback) {
  if (items.empty()) return std::string(fallback);
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(separator) : "") + items[i];
  return out;
}

// Memory extensions other than notes are alternatives to one another. askToggle words them as a
// switch and refuses to turn the active one off directly.
bool memoryStrategy(const daemon::ExtensionSummary& e) {
  return e.Shelf == "memory" && e.Name != "notes";
}

std::vector<std::string> detail::extensionDetails(
    const std::vector<daemon::ExtensionSummary>& listed, std::string_view scope, int width,
    const daemon::ExtensionSummary& e) {
  std::vector<std::string> lines = terminalclient::paneTitle(chrome::Safe(extensionTitle(e)),
                                                             chrome::Safe(e.Description), width);
  // Quarantine also silences the closing note on what a change does, because askToggle refuses to
  // change a quarantined extension.
  const bool quarantined = !e.Quarantined.empty();
  if (quarantined) {
    for (const std::string& l :
         chrome::svWrap("quarantined: " + chrome::Safe(e.Quarantined), width, 6)) {
      lines.push_back(chrome::FailureStyle().Render(l));
    }
    lines.emplace_back();
  }
  append(lines, scopeRows(onOff(e.GlobalEnabled),
                          e.Overridden ? onOff(e.Enabled) + " (its own choice)" : "follows global",
                          scope, width));
  std::vector<std::string> needs;
  // Requirements are stored by name and shown by title. One that is not in the list keeps its raw
  // name instead of being left out.
  for (const std::string& name : e.Requires) {
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&](const daemon::ExtensionSummary& x) { return x.Name == name; });
    needs.push_back(chrome::Safe(it == listed.end() ? name : extensionTitle(*it)));
  }
  append(lines, terminalclient::factRows("needs", joinOr(needs, ", ", "none"), width));
  append(lines, terminalclient::factRows(
                    "provides",
                    chrome::Safe(joinOr(extensionCapabilities(e), " · ", "not reported")), width));
  if (!quarantined && !scope.empty()) {
    lines.emplace_back();
    append(lines, terminalclient::paneNote(
                      scope == "global" ? "Global changes apply as sessions reload."
                                        : "This change reloads the session. You may lose Python "
                                          "variables that Veltra cannot save.",
                      width));
  }
  return lines;
}

// ---- commands ----

Cmd loadExtensionsCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen,
                      std::string sessionID) {
  // The generation is fixed when the command is made, and a missing connection is reported as an
  // ordinary error message, so every run answers with the generation it was started under.
  return [conn = std::move(conn), gen, sessionID = std::move(sessionID)]() -> Msg {
    extensionsLoadedMsg out;
    out.Gen = gen;
    if (!conn) {
      out.Err = noConnection();
      return out;
    }
    auto listed = daemon::ListExtensions(Context::Background(), conn.get(), sessionID);
    if (listed.ok()) {
      out.Extensions = std::move(*listed);
    } else {
      out.Err = listed.error();
    }
    return out;
  };
}

// Saves the choice, then reloads the session unless the scope is global. An empty enabled is what
// save() passes for "inherit", where the session's own choice is removed rather than set.
Cmd changeExtensionCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen, std::string name,
                       std::string scope, std::string etag, std::optional<bool> enabled,
                       std::string sessionID) {
  return [conn = std::move(conn), gen, name = std::move(name), scope = std::move(scope),
          etag = std::move(etag), enabled, sessionID = std::move(sessionID)]() -> Msg {
    extensionToggledMsg out;
    out.Gen = gen;
    if (!conn) {
      out.Err = noConnection();
      return out;
    }
    const Context ctx = Context::Background();
    auto listed = daemon::SelectExtension(ctx, conn.get(), sessionID, name, scope, etag, enabled);
    if (!listed.ok()) {
      out.Err = listed.error();
      return out;
    }
    out.Extensions = std::move(*listed);
    if (scope == "global") {
      out.Notice = "Saved the global default. Reload sessions to apply it.";
      return out;
    }
    // From here the selection is saved. A reload problem therefore goes into Notice and Err stays
    // empty, so the page still takes over the new list. Warns is set first and cleared only when
    // the reload reports "applied".
    out.Warns = true;
    auto reloaded = daemon::ReloadSession(ctx, conn.get(), sessionID, "session");
    if (!reloaded.ok()) {
      // An uncertain outcome is worded as "not confirmed" and not as failed, since the reload may
      // have happened even though no clear answer came back.
      const bool uncertain = As<daemon::UncertainOutcomeError>(reloaded.error()) != nullptr;
      out.Notice = (uncertain ? "Selection saved; reload not confirmed: "
                              : "Selection saved; reload failed: ") +
                   reloaded.error().Message();
    } else if (!reloaded->Session) {
      out.Notice = "Selection saved; reload not confirmed.";
    } else if (reloaded->Session->State == "applied") {
      out.Notice = reloaded->Message();
      out.Warns = false;
    } else {
      out.Notice = "Selection saved; session reload " + reloaded->Session->State + ". " +
                   reloaded->Message();
    }
    return out;
  };
}

// ---- the model ----

ExtensionPickerModel NewExtensionPickerModel(std::shared_ptr<daemon::Connection> conn,
                                             std::string sessionID) {
  ExtensionPickerModel m;
  m.listView.input = terminalclient::newFilter("find an extension");
  m.status = chrome::newPageStatus();
  m.Conn = std::move(conn);
  m.SessionID = std::move(sessionID);
  m.listView.Empty = "loading extensions…";
  return m;
}

void ExtensionPickerModel::SetSize(int width, int height) {
  status.SetSize(width, height);
  listView.input.SetWidth(std::max(width - 6, 1));
  listView.height = height;
}

// Uses the generation the page was created with; reload() is the path that takes a new one.
Cmd ExtensionPickerModel::Init() const {
  return loadExtensionsCmd(Conn, status.Generation, SessionID);
}

Cmd ExtensionPickerModel::Update(const Msg& msg) {
  Cmd out;
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) {
    out = handleKey(*k);
  } else if (const auto* t = msg.As<extensionToggledMsg>()) {
    out = handleToggled(*t);
  } else if (const auto* l = msg.As<extensionsLoadedMsg>()) {
    out = handleLoaded(*l);
  } else {
    out = updateFilter(msg);
  }
  // Worked out after every message because the handlers above change Loading, Error and
  // Extensions. An error counts as a failed load only while there are no extensions to show.
  listView.Empty = status.Loading                                ? "loading extensions…"
                   : !status.Error.empty() && Extensions.empty() ? "could not load extensions"
                                                                 : "no extensions for this session";
  return out;
}

// listed becomes a fresh immutable copy instead of being edited, so whoever holds the previous one
// keeps a consistent list. Both are set before the shelves are rebuilt.
void ExtensionPickerModel::setExtensions(std::vector<daemon::ExtensionSummary> list) {
  Extensions = std::move(list);
  listed = std::make_shared<const std::vector<daemon::ExtensionSummary>>(Extensions);
  rebuildShelves();
}

Cmd ExtensionPickerModel::handleLoaded(const extensionsLoadedMsg& msg) {
  // An answer that settle does not accept changes nothing further here. Notice is left alone on
  // success, which lets the conflict message set in handleToggled survive the reload it starts.
  if (!status.settle(msg.Gen, msg.Err, status.Loading)) return {};
  status.Error.clear();
  setExtensions(msg.Extensions);
  if (settings != nullptr) return yield(settings::refreshSettingsPanesMsg{});
  return {};
}

// The new generation must be set before the command is built, since the command carries it;
// answers to earlier loads then no longer match.
Cmd ExtensionPickerModel::reload() {
  status.Loading = true;
  status.Generation = chrome::nextPageGeneration();
  return loadExtensionsCmd(Conn, status.Generation, SessionID);
}

const daemon::ExtensionSummary* ExtensionPickerModel::named(std::string_view name) const {
  for (const daemon::ExtensionSummary& e : Extensions) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

// Null when no row is highlighted or when the row's key names no extension, as on a shelf heading.
// The pointer leads into Extensions, so do not keep it across setExtensions.
const daemon::ExtensionSummary* ExtensionPickerModel::current() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  return row ? named(row->key) : nullptr;
}

// Only prepares the question; nothing is saved until enter reaches save(). The scope becomes
// confirm.What and the extension's name confirm.Target. A quarantined extension gets its reason
// shown as an error and no question.
void ExtensionPickerModel::askToggle(std::string_view scope) {
  const daemon::ExtensionSummary* e = current();
  if (e == nullptr) return;
  if (!e->Quarantined.empty()) {
    status.Error = chrome::Safe(e->Quarantined);
    return;
  }
  status.Error.clear();
  const bool on = onIn(*e, scope);
  const std::string title = chrome::Safe(extensionTitle(*e));
  // A memory strategy already on in this scope is left as it is: the way to turn it off is to
  // switch to another. "inherit" skips this branch, as it only removes the session's own choice.
  if (memoryStrategy(*e) && scope != "inherit") {
    if (on) return;
    std::string question = fmt::format("Switch memory to {} {}?", title,
                                       scope == "global" ? "globally" : "for this session");
    // Finds the strategy being replaced, in the same scope, to say what remains of its summaries.
    // The first match is enough; if none is on, the question stays as it is.
    for (const daemon::ExtensionSummary& other : Extensions) {
      if (!memoryStrategy(other) || other.Name == e->Name || !onIn(other, scope)) continue;
      question += other.Name == "coding-lcm"    ? " coding-lcm's summaries stay readable through "
                                                  "the lcm tools."
                  : other.Name == "snapcompact" ? " snapcompact's images stay in the transcript."
                                                : " Existing summaries stay in the transcript.";
      break;
    }
    if (scope == "session") question += " This will reload this session.";
    confirm.Ask(std::string(scope), e->Name, "switch", question);
    return;
  }
  const std::string verb = on ? "disable" : "enable";
  const std::string Verb = on ? "Disable" : "Enable";
  std::string question;
  std::string shown = verb;
  if (scope == "inherit") {
    question = fmt::format(
        "This session will follow the global default for {}. Remove its own choice?", title);
    shown = "follow global";
  } else if (scope == "session") {
    question =
        fmt::format("This will reload this session. {} {} for this session only?", Verb, title);
  } else {
    question = fmt::format(
        "Sessions following global defaults will use this change. {} {} "
        "globally?",
        Verb, title);
  }
  confirm.Ask(std::string(scope), e->Name, shown, question);
}

// The highlighted row must still be the one the question named; otherwise the confirmation is
// dropped without a request, so a change cannot land on another extension.
Cmd ExtensionPickerModel::save() {
  const daemon::ExtensionSummary* e = current();
  if (e == nullptr || e->Name != confirm.Target) {
    confirm.Dismiss();
    return {};
  }
  status.Saving = true;
  status.Error.clear();
  status.Generation = chrome::nextPageGeneration();
  const std::string scope = confirm.What;
  // The new value is the opposite of the state now in the list: a session with the extension on
  // sends false. For "inherit" it stays empty.
  std::optional<bool> value;
  if (scope == "session") value = !e->Enabled;
  if (scope == "global") value = !e->GlobalEnabled;
  // Global changes are sent under the global ETag; both "session" and "inherit" use the session's.
  // The wrong one would not match the configuration being changed.
  const std::string etag = scope == "global" ? e->GlobalETag : e->SessionETag;
  return changeExtensionCmd(Conn, status.Generation, e->Name, scope, etag, value, SessionID);
}

Cmd ExtensionPickerModel::handleToggled(const extensionToggledMsg& msg) {
  const bool currentGen = msg.Gen == status.Generation;
  if (currentGen) {
    const auto* api = As<daemon::APIError>(msg.Err);
    // Status 412 means the configuration changed after the list was read. It is handled before
    // settle, because retrying with the same ETag would fail again; the user gets a fresh list and
    // must choose anew.
    if (api && api->StatusCode == 412) {
      // The version sent is gone: show the list as it stands now instead.
      status.Saving = false;
      status.Error.clear();
      confirm.Dismiss();
      status.Notice = std::string(kConflict);
      noticeWarns = true;
      return reload();
    }
  }
  if (status.settle(msg.Gen, msg.Err, status.Saving)) {
    confirm.Dismiss();
    setExtensions(msg.Extensions);
    status.Error.clear();
    status.Notice = chrome::Safe(msg.Notice);
    noticeWarns = msg.Warns;
    return yield(ExtensionPickerChangedMsg{});
  }
  // Reached when the answer was not accepted. The question stays open after a current failure, and
  // Failed makes Keys offer "retry" in place of the verb.
  confirm.Failed = currentGen;
  return {};
}

// The shelves are rebuilt only when the filter text really changed, so moving the cursor does not
// regroup the list.
Cmd ExtensionPickerModel::updateFilter(const Msg& msg) {
  const std::string before = listView.input.Value();
  Cmd cmd = listView.update(msg);
  if (listView.input.Value() != before) rebuildShelves();
  return cmd;
}

// Finds where ctrl+w leads and what its hint says. Inside settings that is the extension's pane,
// if it has one. Elsewhere it is a chat page, and only while the extension is enabled in this
// session.
std::optional<std::pair<std::string, Msg>> ExtensionPickerModel::settingsAction(
    const daemon::ExtensionSummary& e) const {
  if (settings != nullptr) {
    if (settings->paneFor(e.Name) == nullptr) return std::nullopt;
    return std::pair<std::string, Msg>{"settings",
                                       Msg(settings::settingsDestination{"extension/" + e.Name})};
  }
  auto page = chatPages.find(e.Name);
  if (page == chatPages.end() || !e.Enabled) return std::nullopt;
  return std::pair<std::string, Msg>{chrome::Safe(extensionTitle(e)), page->second};
}

Cmd ExtensionPickerModel::handleKey(const cellvane::KeyPressEvent& key) {
  const std::string name = keyName(key);
  // An open question takes every key: enter saves, esc or ctrl+c cancels and the rest are
  // swallowed. Once the save is running this no longer applies, and esc leaves the page through
  // the check below.
  if (confirm.Asking() && !status.Saving) {
    if (name == "enter") return save();
    if (name == "esc" || name == "ctrl+c") {
      confirm.Dismiss();
      status.Error.clear();
    }
    return {};
  }
  if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") {
    return yield(ExtensionPickerDoneMsg{});
  }
  // Placed after the leave keys, so the page can be left during a load or save, but no second
  // change can start and the filter does not move.
  if (status.Loading || status.Saving) return {};
  const terminalclient::ListEntry* row = listView.highlighted();
  // Must come before the plain enter below: on a heading, enter opens or closes the shelf, and
  // there is no extension to toggle.
  if (name == "enter" && row && row->heading) {
    if (row->key == "shelf:providers") providersOpen = !providersOpen;
    if (row->key == "shelf:builtins") builtinsOpen = !builtinsOpen;
    rebuildShelves();
    return {};
  }
  if (name == "enter") {
    askToggle("global");
    return {};
  }
  if (name == "shift+enter" || name == "alt+enter") {
    askToggle("session");
    return {};
  }
  if (name == "ctrl+x") {
    // Without a choice of its own the session already follows the global default, so there is
    // nothing to remove.
    if (const daemon::ExtensionSummary* e = current(); e && e->Overridden) askToggle("inherit");
    return {};
  }
  if (name == "ctrl+w") {
    const daemon::ExtensionSummary* e = current();
    if (e == nullptr) return {};
    auto action = settingsAction(*e);
    if (!action) return {};
    return [msg = action->second]() -> Msg { return msg; };
  }
  if (name == "ctrl+r") {
    status.Error.clear();
    status.Notice.clear();
    return reload();
  }
  return updateFilter(Msg(key));
}

// ---- drawing ----

std::string ExtensionPickerModel::footer(const chrome::FooterRenderer& render, int width) const {
  if (confirm.Asking() && !status.Saving) return confirm.RenderFooter(render, width, status.Error);
  // With nothing loaded and an error, only retry and back make sense, so the hints for selecting
  // and toggling are left out.
  if (Extensions.empty() && !status.Error.empty()) {
    return render(width, {{"ctrl+r", "retry"}, {"esc", "back"}},
                  chrome::FailureStyle().Render(status.Error), true);
  }
  std::vector<chrome::Hint> hints{{"up down", "select"}};
  const terminalclient::ListEntry* row = listView.highlighted();
  if (row && row->heading) {
    hints.push_back({"enter", "open/close"});
  } else {
    hints.push_back({"enter", "global"});
    hints.push_back({"shift+enter", "this session"});
  }
  if (const daemon::ExtensionSummary* e = current()) {
    if (e->Overridden) hints.push_back({"ctrl+x", "follow global"});
    if (auto action = settingsAction(*e)) hints.push_back({"ctrl+w", action->first});
  }
  hints.push_back({"ctrl+r", "refresh"});
  hints.push_back({"esc", "back"});
  // One status at a time, in this order: saving, loading, error, notice, and the count of enabled
  // extensions when nothing else is to be said. A finished notice thus reappears once a reload is
  // over.
  if (status.Saving) return render(width, hints, chrome::BusyStyle().Render("saving…"), true);
  if (status.Loading) return render(width, hints, chrome::FaintStyle().Render("loading…"), false);
  if (!status.Error.empty()) {
    return render(width, hints, chrome::FailureStyle().Render(status.Error), true);
  }
  if (!status.Notice.empty()) {
    return render(width, hints, chrome::notice(status.Notice, noticeWarns), true);
  }
  const auto enabled = std::count_if(Extensions.begin(), Extensions.end(),
                                     [](const daemon::ExtensionSummary& e) { return e.Enabled; });
  const std::string count = fmt::format(
      "{} · {} enabled in this session",
      tuishared::counted(static_cast<long long>(Extensions.size()), "extension"), enabled);
  return render(width, hints, chrome::FaintStyle().Render(count), false);
}

// Gives only the keys. While a question is open it leaves out the question and error text that
// RenderFooter is given.
std::string ExtensionPickerModel::Keys(int width, const chrome::FooterRenderer& render) const {
  if (confirm.Asking()) {
    return render(width, {{"enter", confirm.Failed ? "retry" : confirm.verb}, {"esc", "cancel"}},
                  "", false);
  }
  return footer(render, width);
}

chrome::Page ExtensionPickerModel::Page() const {
  return PageWithFooter([](int width, const std::vector<chrome::Hint>& h, std::string_view status,
                           bool stacked) { return chrome::FooterLine(width, h, status, stacked); });
}

chrome::Page ExtensionPickerModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  const auto overrides =
      std::count_if(Extensions.begin(), Extensions.end(),
                    [](const daemon::ExtensionSummary& e) { return e.Overridden; });
  std::string meta;
  if (overrides > 0) {
    meta = chrome::TextStyle().Render(tuishared::counted(overrides, "session override"));
  }
  const std::string title =
      chrome::Brand("veltra") + " " + chrome::TextStyle().Render("/extensions");
  // Before the first SetSize the width may be 0; 80 columns are then assumed so that the footer
  // still has room.
  const int width = std::max(status.Width > 0 ? status.Width : 80, 1);
  chrome::Page page = listView.frame(title, meta, footer(render, width));
  // While a question is open the pane is redrawn with the scope being changed, which adds the note
  // on its effect. The list, the scope and the extension are copied into the closure, so it needs
  // nothing from the model when drawn.
  if (confirm.Asking()) {
    if (const daemon::ExtensionSummary* e = current()) {
      page.Detail =
          terminalclient::detailPane([listed = Extensions, scope = confirm.What, e = *e](int w) {
            return detail::extensionDetails(listed, scope, w, e);
          });
    }
  }
  return page;
}

}  // namespace veltra::pickers
