/*
 * Runs the settings page for one kind of capability: skills, instruction files or MCP servers.
 * Keys arrive through Update; a change is confirmed or typed into a form first, except that a
 * disabled server is enabled at once, and the resulting command calls the daemon from copied
 * values and answers with a message. Loads and writes carry the page generation they were started
 * under, so that their reply can be matched with the page's current state. A successful write
 * leads to a fresh load, whose Items, preferences and ETags replace the old ones together before
 * the rows are rebuilt. The next write sends an ETag from that load.
 */
#include "tui/settings/capability.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_actions.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/extensions.hpp"
#include "daemon/settings/mcp.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/context.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/scope_rows.hpp"

namespace veltra::settings {

namespace {

// Turns a ready message into a command, for news the page sends without calling the daemon.
terminalui::Cmd yield(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// The confirmation text of a write, a blank and its warnings, trimmed.
capabilitySavedMsg savedReply(int64_t gen, const daemon::SettingsNotice& notice) {
  capabilitySavedMsg reply;
  reply.Gen = gen;
  reply.Err = notice.Err;
  // With no warnings, "Saved" becomes "Saved " and is trimmed back; with both parts empty the
  // result is empty, and handleSaved then shows its own sentence.
  reply.Notice = std::string(TrimSpace(notice.Notice + " " + notice.Warnings));
  reply.Warns = !notice.Warnings.empty();
  return reply;
}

// Changes the first byte alone. The cast to unsigned char is needed because toupper is undefined
// for negative values, which a plain char can hold.
std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Where an MCP server is reached, by its transport.
std::string serverTarget(const config::MCPServer& server) {
  if (server.Type == "stdio") return server.Command;
  if (server.Type == "socket") return server.Socket;
  return server.URL;
}

// MCP items come from the settings, so a configured server is listed even when the catalog does
// not know it; the other kinds come from the catalog alone. The sort is stable, so items with
// equal IDs keep the order they were collected in, and itemNamed finds the first of them.
std::vector<capabilityItem> buildItems(std::string_view kind,
                                       const daemon::CapabilityCatalog& catalog,
                                       const daemon::Settings& settings) {
  std::vector<capabilityItem> items;
  if (kind == "mcp") {
    for (const auto& [name, server] : settings.MCP) {
      capabilityItem item;
      item.ID = name;
      item.Title = name;
      item.Detail = server.Type + " · " + serverTarget(server);
      item.Server = server;
      if (auto found = settings.Credentials.MCP.find(name);
          found != settings.Credentials.MCP.end()) {
        item.Secrets = found->second;
      }
      // The catalog entry of a server is found by its preference key: a server named "docs"
      // matches the key "mcp:docs". Without a match Candidate keeps its default, and enabledIn
      // falls back to the preferences and the server's own switch.
      const std::string key = "mcp:" + name;
      for (const daemon::CatalogCandidate& c : catalog.Candidates) {
        if (c.Kind == "mcp" && c.PreferenceKey && *c.PreferenceKey == key) item.Candidate = c;
      }
      items.push_back(std::move(item));
    }
  } else {
    for (const daemon::CatalogCandidate& c : catalog.Candidates) {
      if (c.Kind != kind) continue;
      capabilityItem item;
      item.ID = c.ID;
      item.Title = c.Title;
      item.Detail = c.Source;
      item.Candidate = c;
      items.push_back(std::move(item));
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const capabilityItem& a, const capabilityItem& b) { return a.ID < b.ID; });
  return items;
}

}  // namespace

// An empty result also marks an unknown kind: loadCmd refuses to load a page whose kind has no
// noun.
std::string capabilityNoun(std::string_view kind) {
  if (kind == "mcp") return "MCP server";
  if (kind == "instructions") return "instruction file";
  if (kind == "skills") return "skill";
  return "";
}

// Only builds the page; nothing is read until a load command runs. The texts use m.Kind because
// the parameter has been moved from by then.
CapabilityPageModel NewCapabilityPageModel(std::shared_ptr<daemon::Connection> conn,
                                           std::string sessionID, std::string kind) {
  CapabilityPageModel m;
  m.Conn = std::move(conn);
  m.SessionID = std::move(sessionID);
  m.Kind = std::move(kind);
  m.listView.input = terminalclient::newFilter("search " + capabilityNoun(m.Kind) + "s");
  m.pageStatus = chrome::newPageStatus();
  m.listView.Empty = "loading " + capabilityNoun(m.Kind) + "s…";
  return m;
}

void CapabilityPageModel::SetSize(int width, int height) {
  pageStatus.SetSize(width, height);
  listView.setSize(width, height);
}

// ---- loading ----

terminalui::Cmd CapabilityPageModel::loadCmd() const {
  return [conn = Conn, session = SessionID, kind = Kind,
          gen = pageStatus.Generation]() -> terminalui::Msg {
    capabilityLoadedMsg reply;
    reply.Gen = gen;
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    if (capabilityNoun(kind).empty()) {
      reply.Err = New("unknown capability page");
      return reply;
    }
    const Context ctx = Context::Background();
    Result<daemon::CapabilityCatalog> catalog =
        daemon::GetCapabilityCatalog(ctx, conn.get(), session);
    // A failure in any of the three reads returns a reply with the error alone, so a half-filled
    // list is never delivered.
    if (!catalog.ok()) {
      reply.Err = catalog.error();
      return reply;
    }
    Result<daemon::Settings> settings = daemon::GetSettings(ctx, conn.get());
    if (!settings.ok()) {
      reply.Err = settings.error();
      return reply;
    }
    Result<daemon::SessionConfiguration> config =
        daemon::GetSessionConfiguration(ctx, conn.get(), session);
    if (!config.ok()) {
      reply.Err = config.error();
      return reply;
    }
    reply.Items = buildItems(kind, *catalog, *settings);
    const auto extension = catalog->Extensions.find(kind);
    // An extension that the catalog does not name counts as switched off.
    reply.ExtensionEnabled = extension != catalog->Extensions.end() && extension->second;
    reply.Revision = catalog->Revision;
    reply.Diagnostics = catalog->Diagnostics;
    reply.Prefs = settings->Capabilities;
    // Three ETags guard three kinds of write: the global one goes with global choices, the MCP one
    // with saving or deleting a server, and the session one with session choices and with enabling
    // the extension.
    reply.GlobalETag = settings->ETags[std::string(daemon::SettingsGroupCapabilities)];
    reply.MCPETag = settings->ETags[std::string(daemon::SettingsGroupMCP)];
    reply.SessionETag = config->ETag;
    return reply;
  };
}

// The new generation must be in place before loadCmd copies it; otherwise the reply would carry
// the old number.
terminalui::Cmd CapabilityPageModel::reload() {
  pageStatus.Loading = true;
  pageStatus.Error.clear();
  pageStatus.Notice.clear();
  pageStatus.Generation = chrome::nextPageGeneration();
  return loadCmd();
}

// ---- items ----

const capabilityItem* CapabilityPageModel::itemNamed(std::string_view name) const {
  for (const capabilityItem& item : Items) {
    if (item.ID == name) return &item;
  }
  return nullptr;
}

// Null when no row is highlighted or its key is not in Items. The pointer leads into Items, so it
// must not be kept across a load, which replaces them.
const capabilityItem* CapabilityPageModel::current() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  return row ? itemNamed(row->key) : nullptr;
}

// Every scope other than the global one is read as the session's effective state. A missing
// preference counts as enabled. For a server without a catalog entry, the global state is the
// preference stored under its name, else the server's own switch, else on; its session state skips
// the stored preference.
bool CapabilityPageModel::enabledIn(const capabilityItem& item, std::string_view scope) const {
  const bool candidate = item.hasCandidate() || !mcpPage();
  if (scope == daemon::CapabilityScopeGlobal) {
    if (candidate) return item.Candidate.GlobalPreference.value_or(true);
    if (auto kind = Prefs.Global.find("mcp"); kind != Prefs.Global.end()) {
      if (auto name = kind->second.find(item.ID); name != kind->second.end()) return name->second;
    }
    return item.Server.Enabled.value_or(true);
  }
  if (candidate) return item.Candidate.EffectiveEnabled;
  return item.Server.Enabled.value_or(true);
}

// Servers can be switched in either scope. Other kinds need a preference key to store the choice
// under and must not be shadowed by another entry. An invalid skill that is on in the session but
// off globally can therefore be switched in the session scope only.
bool CapabilityPageModel::canToggle(const capabilityItem& item, std::string_view scope) const {
  if (mcpPage()) return true;
  const daemon::CatalogCandidate& c = item.Candidate;
  if (!c.PreferenceKey || c.ShadowedBy) return false;
  if (c.Valid) return true;
  // An invalid capability may be switched off, never on.
  return enabledIn(item, scope);
}

// There must be a session override to remove; without one the session already follows the global
// default.
bool CapabilityPageModel::canClear(const capabilityItem& item) const {
  const daemon::CatalogCandidate& c = item.Candidate;
  return c.PreferenceKey && !c.ShadowedBy && c.SessionOverride;
}

// An unset switch means enabled, as in enabledIn, so only an explicit false counts.
bool CapabilityPageModel::serverDisabled(const capabilityItem& item) const {
  return item.Server.Enabled && !*item.Server.Enabled;
}

// OAuth applies to the http type unless it is explicitly turned off. A bearer token, whether named
// by an environment variable or stored, takes its place, so either one rules out signing in.
bool CapabilityPageModel::canSignIn(const capabilityItem& item) const {
  const config::MCPServer& s = item.Server;
  return s.Type == "http" && s.OAuth.value_or(true) && s.BearerTokenEnvVar.empty() &&
         !item.Secrets.BearerToken;
}

// For servers the choice is inferred from a difference: on globally and off in the session gives
// true, while equal states give false. For other kinds the override itself counts, even when it
// equals the global default.
bool CapabilityPageModel::hasSessionChoice(const capabilityItem& item) const {
  if (mcpPage())
    return enabledIn(item, "session") != enabledIn(item, daemon::CapabilityScopeGlobal);
  return item.Candidate.SessionOverride.has_value();
}

// Must run after Items and Prefs are replaced, since both the row texts and the snapshot are taken
// from them.
void CapabilityPageModel::refreshRows() {
  // The panes are drawn from a copy: rows outlive this state of the page.
  const auto snapshot = std::make_shared<const CapabilityPageModel>(detailCopy());
  std::vector<terminalclient::ListEntry> rows;
  rows.reserve(Items.size());
  for (const capabilityItem& item : Items) {
    terminalclient::ListEntry row;
    row.key = item.ID;
    // The lead shows the session's state. For catalog kinds "invalid" replaces it, and "shadowed"
    // does so only for a valid entry, so an entry that is both reads "invalid". The dagger is
    // added last and so survives either replacement.
    std::string lead = stateLead(enabledIn(item, "session"));
    if (!mcpPage() && !item.Candidate.Valid) {
      lead = chrome::WarningStyle().Render("invalid");
    } else if (!mcpPage() && item.Candidate.ShadowedBy) {
      lead = chrome::FaintStyle().Render("shadowed");
    }
    if (hasSessionChoice(item)) lead += chrome::TextStyle().Render("†");
    row.lead = std::move(lead);
    row.leadAction = {"shift+enter", "this session"};
    // Names and descriptions go through Safe before they are drawn; the row key stays the raw ID
    // because current looks items up by it.
    row.name = chrome::Safe(item.Title);
    if (mcpPage()) {
      row.desc = chrome::Safe(item.Detail);
      row.search = {item.Server.URL, item.Server.Command};
    } else {
      row.desc = chrome::Safe(item.Candidate.Description.value_or(""));
      row.search = {item.Candidate.ID, item.Candidate.Source};
    }
    // The item is captured by value, since a reference into Items would dangle once the next load
    // replaces them.
    row.detail = [snapshot, item](int width) { return snapshot->details("", width, item); };
    rows.push_back(std::move(row));
  }
  listView.setRows(std::move(rows));
}

// Carries over just these four fields. Items and the list stay behind, as each row's closure
// brings its own item.
CapabilityPageModel CapabilityPageModel::detailCopy() const {
  CapabilityPageModel copy;
  copy.Kind = Kind;
  copy.Prefs = Prefs;
  copy.Diagnostics = Diagnostics;
  copy.SignIn = SignIn;
  return copy;
}

// ---- messages ----

terminalui::Cmd CapabilityPageModel::Update(const terminalui::Msg& msg) {
  // The message is applied first, because the text for an empty list depends on the loading and
  // error state it leaves. A failed load is named there only while there are no items; an earlier
  // list stays on show.
  terminalui::Cmd cmd = handle(msg);
  const std::string noun = capabilityNoun(Kind);
  if (pageStatus.Loading) {
    listView.Empty = "loading " + noun + "s…";
  } else if (!pageStatus.Error.empty() && Items.empty()) {
    listView.Empty = "could not load " + noun + "s";
  } else {
    listView.Empty = "no " + noun + "s found";
  }
  return cmd;
}

terminalui::Cmd CapabilityPageModel::handle(const terminalui::Msg& msg) {
  if (const auto* loaded = msg.As<capabilityLoadedMsg>()) {
    // When settle returns false nothing is taken over from the reply, so the items and ETags of
    // the previous load stay together.
    if (!pageStatus.settle(loaded->Gen, loaded->Err, pageStatus.Loading)) return {};
    pageStatus.Error.clear();
    Items = loaded->Items;
    Prefs = loaded->Prefs;
    ExtensionEnabled = loaded->ExtensionEnabled;
    Revision = loaded->Revision;
    Diagnostics = loaded->Diagnostics;
    SessionETag = loaded->SessionETag;
    GlobalETag = loaded->GlobalETag;
    MCPETag = loaded->MCPETag;
    refreshRows();
    return {};
  }
  if (const auto* saved = msg.As<capabilitySavedMsg>()) return handleSaved(*saved);
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) return keyPress(*key);
  // Pasted text goes to an open form only. It is dropped otherwise, including during a save, and
  // never reaches the search line.
  if (msg.Is<cellvane::PasteEvent>()) {
    if (!Form || pageStatus.Saving) return {};
    return Form->update(msg).second;
  }
  if (const auto* started = msg.As<mcpSignInStartedMsg>()) return signInStarted(*started);
  if (const auto* due = msg.As<mcpSignInDueMsg>()) return signInDue(*due);
  if (const auto* polled = msg.As<mcpSignInPolledMsg>()) return signInPolled(*polled);
  return listView.update(msg);
}

// The order of the checks decides who owns a key: an open confirmation, then the form, then a
// running sign-in, then leaving the page. Loading and saving block the list keys only after that,
// so the page can still be left with esc during a load.
terminalui::Cmd CapabilityPageModel::keyPress(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  if (confirm.Asking() && !pageStatus.Saving) {
    if (name == "esc" || name == "ctrl+c") {
      confirm.Dismiss();
      pageStatus.Error.clear();
      return {};
    }
    // The confirmation is not dismissed here when a write starts. It stays until handleSaved sees
    // the reply, so that a failure can be shown on it.
    if (confirm.Key(key)) return confirmed();
    return {};
  }
  if (Form) return formKey(key);
  if (SignIn && name == "esc") return cancelSignIn();
  // On the MCP page ctrl+d deletes a server, so it closes the page for the other kinds only.
  if (name == "esc" || name == "ctrl+c" || (name == "ctrl+d" && !mcpPage())) {
    return yield(CapabilityPageDoneMsg{});
  }
  if (pageStatus.Loading || pageStatus.Saving) return {};
  return listKey(name, key);
}

terminalui::Cmd CapabilityPageModel::listKey(const std::string& name,
                                             const cellvane::KeyPressEvent& key) {
  // The MCP page gets first pick, because it gives ctrl+x another meaning: there it deletes the
  // server, here it drops the session's own choice.
  if (mcpPage()) {
    auto [cmd, taken] = mcpListKey(name);
    if (taken) return cmd;
  }
  if (name == "enter") {
    askToggle(daemon::CapabilityScopeGlobal);
    return {};
  }
  if (name == "shift+enter" || name == "alt+enter") {
    askToggle("session");
    return {};
  }
  if (name == "ctrl+x") {
    if (const capabilityItem* item = current(); item && canClear(*item)) askToggle("inherit");
    return {};
  }
  // Works in one direction: an extension that is already enabled leaves the key without effect.
  if (name == "ctrl+t") {
    if (!ExtensionEnabled) {
      confirm.Ask("extension", Kind, "enable",
                  fmt::format("Enable the {} extension? This reloads this session to apply it.",
                              chrome::Safe(Kind)));
    }
    return {};
  }
  if (name == "ctrl+r") return reload();
  // These keys have a use on the MCP page alone. They are swallowed here so that they do not reach
  // the list's search line.
  if (name == "ctrl+d" || name == "ctrl+e" || name == "ctrl+g" || name == "ctrl+l" ||
      name == "ctrl+o" || name == "ctrl+u") {
    return {};
  }
  return listView.update(key);
}

// The second value tells whether the key was consumed. A key from the list counts as consumed even
// when it does nothing, for example ctrl+e with no row highlighted, so listKey does not give it
// its general meaning.
std::pair<terminalui::Cmd, bool> CapabilityPageModel::mcpListKey(const std::string& name) {
  static const std::vector<std::string> taken = {"ctrl+o", "ctrl+e", "ctrl+d", "ctrl+x",
                                                 "ctrl+g", "ctrl+l", "ctrl+u"};
  if (std::find(taken.begin(), taken.end(), name) == taken.end()) return {{}, false};
  // Adding a server comes before the lookup of the highlighted item because it must work on an
  // empty list too.
  if (name == "ctrl+o") {
    openForm(nullptr);
    return {{}, true};
  }
  const capabilityItem* item = current();
  if (!item) return {{}, true};
  if (name == "ctrl+e") {
    openForm(item);
  } else if (name == "ctrl+d" || name == "ctrl+x") {
    askDeleteServer(*item);
  } else if (name == "ctrl+g") {
    if (serverDisabled(*item)) return {enableServer(*item), true};
  } else if (name == "ctrl+l") {
    // One sign-in runs at a time: the key is ignored while SignIn is set.
    if (!SignIn && canSignIn(*item)) return {startSignIn(*item), true};
  } else if (name == "ctrl+u") {
    if (canSignIn(*item) && item->Secrets.Auth.State == "signed_in") {
      confirm.Ask("sign-out", item->ID, "sign out",
                  fmt::format("Its tools stop working until you sign in again. Sign out of {}?",
                              chrome::Safe(item->Title)));
    }
  }
  return {{}, true};
}

// ---- confirmations ----

void CapabilityPageModel::askToggle(std::string_view what) {
  const capabilityItem* item = current();
  if (!item) return;
  std::string prompt;
  if (what == "inherit") {
    prompt =
        fmt::format("This session will follow the global default for {}. Remove its own choice?",
                    chrome::Safe(item->Title));
    pageStatus.Error.clear();
    confirm.Ask("inherit", item->ID, "follow global", std::move(prompt));
    return;
  }
  if (!canToggle(*item, what)) return;
  // The verb is the opposite of the state in the chosen scope: a skill that is on globally but off
  // in this session offers "disable" for the global scope and "enable" for the session.
  const std::string verb = enabledIn(*item, what) ? "disable" : "enable";
  if (what == daemon::CapabilityScopeGlobal) {
    prompt = fmt::format("Sessions following global defaults will use this change. {} {} globally?",
                         capitalised(verb), chrome::Safe(item->Title));
  } else {
    prompt = fmt::format("{} {} for this session only? Reload this session to apply it.",
                         capitalised(verb), chrome::Safe(item->Title));
  }
  pageStatus.Error.clear();
  confirm.Ask(std::string(what), item->ID, verb, std::move(prompt));
}

void CapabilityPageModel::askDeleteServer(const capabilityItem& item) {
  confirm.Ask("delete", item.ID, "delete",
              fmt::format("Its stored credentials will also be removed. Delete MCP server {}?",
                          chrome::Safe(item.Title)));
}

// Deletion, sign-out and the extension need no item, just the stored target. A choice looks its
// item up again by ID, and the question is dropped if a load has removed it meanwhile.
terminalui::Cmd CapabilityPageModel::confirmed() {
  const std::string what = confirm.What;
  const std::string target = confirm.Target;
  if (what == "delete") return deleteMCPCmd(target);
  if (what == "sign-out") return signOutCmd(target);
  if (what == "extension") return enableExtensionCmd();
  const capabilityItem* item = itemNamed(target);
  if (!item) {
    confirm.Dismiss();
    return {};
  }
  return choiceCmd(*item, what);
}

// Call this before building a write command and capture the returned number. The new generation
// makes replies to earlier requests outdated, and Saving holds back further input to the list and
// the form.
int64_t CapabilityPageModel::save() {
  pageStatus.Saving = true;
  pageStatus.Error.clear();
  pageStatus.Generation = chrome::nextPageGeneration();
  return pageStatus.Generation;
}

terminalui::Cmd CapabilityPageModel::handleSaved(const capabilitySavedMsg& msg) {
  // Compared before anything below assigns a new generation.
  const bool currentGen = msg.Gen == pageStatus.Generation;
  if (currentGen && msg.Err) {
    // A changed catalog means the confirmed choice was based on an outdated list. The write is not
    // repeated: the list is loaded again and the user has to choose anew.
    if (const auto* api = As<daemon::APIError>(msg.Err);
        api && api->Code == daemon::CodeCatalogChanged) {
      confirm.Dismiss();
      pageStatus.Error.clear();
      pageStatus.Saving = false;
      pageStatus.Loading = true;
      pageStatus.Notice = "The list changed. Review it before trying again.";
      noticeWarns = true;
      pageStatus.Generation = chrome::nextPageGeneration();
      return loadCmd();
    }
  }
  // After a failure the form and the confirmation stay open, so the input is not lost. Failed
  // becomes true only for a reply of the current generation.
  if (!pageStatus.settle(msg.Gen, msg.Err, pageStatus.Saving)) {
    confirm.Failed = currentGen;
    return {};
  }
  Form.reset();
  confirm.Dismiss();
  pageStatus.Notice = msg.Notice.empty() ? "Saved. Reload the session to apply the selection."
                                         : chrome::Safe(msg.Notice);
  noticeWarns = msg.Warns;
  // Loads without calling reload, which would clear the notice that was just set.
  pageStatus.Loading = true;
  pageStatus.Generation = chrome::nextPageGeneration();
  return terminalui::Batch({loadCmd(), yield(CapabilityPageChangedMsg{})});
}

// ---- writes ----

terminalui::Cmd CapabilityPageModel::choiceCmd(const capabilityItem& item, std::string what) {
  const int64_t gen = save();
  const bool global = what == daemon::CapabilityScopeGlobal;
  std::optional<bool> value;
  if (what != "inherit")
    value = !enabledIn(item, global ? daemon::CapabilityScopeGlobal : "session");
  // A server the catalog does not list has no catalog key: its global
  // choice goes under its name, where its global state is read from.
  std::string id = item.ID;
  if (global && mcpPage() && item.hasCandidate()) id = item.Candidate.ID;
  return
      [conn = Conn, gen, session = SessionID, kind = Kind, mcp = mcpPage(), id = std::move(id),
       scope = std::string(global ? daemon::CapabilityScopeGlobal : "session"),
       etag = global ? GlobalETag : SessionETag, revision = Revision, value]() -> terminalui::Msg {
        if (!conn) return capabilitySavedMsg{New("daemon connection unavailable"), "", false, gen};
        const Context ctx = Context::Background();
        if (mcp) {
          daemon::CapabilityChoice choice{kind, id, scope, etag, revision, value};
          return savedReply(gen, daemon::SetCapability(ctx, conn.get(), session, choice));
        }
        // The two choice structs take kind and id in opposite order. Both are strings, so swapping
        // them would still compile.
        daemon::CatalogChoice choice{revision, id, kind, scope, etag, value};
        return savedReply(gen, daemon::SetCatalogCapability(ctx, conn.get(), session, choice));
      };
}

// A null item means a new server: the form starts without a name and with the http type
// preselected.
void CapabilityPageModel::openForm(const capabilityItem* item) {
  pageStatus.Error.clear();
  pageStatus.Notice.clear();
  if (!item) {
    config::MCPServer server;
    server.Type = "http";
    Form = newMCPForm("", server, {});
    return;
  }
  Form = newMCPForm(item->ID, item->Server, item->Secrets);
}

terminalui::Cmd CapabilityPageModel::formKey(const cellvane::KeyPressEvent& key) {
  // During a save even esc is ignored, so the form is still there if the reply is a failure.
  if (pageStatus.Saving) return {};
  if (key.Keystroke() == "esc") {
    Form.reset();
    pageStatus.Error.clear();
    return {};
  }
  auto [wantsSave, cmd] = Form->update(key);
  if (!wantsSave) return cmd;
  // The list holds every name on the page, including that of the server being edited. If
  // submission refuses the input, the error is shown, the form stays open and no write starts.
  std::vector<std::string> existing;
  existing.reserve(Items.size());
  for (const capabilityItem& item : Items) existing.push_back(item.ID);
  Result<mcpSubmission> submission = Form->submission(existing);
  if (!submission.ok()) {
    pageStatus.Error = chrome::Safe(submission.error().Message());
    return {};
  }
  return saveMCPCmd(std::move(*submission));
}

// Sends the whole server definition back with its switch set to on, and no new secrets. saveMCPCmd
// adds the names of the stored ones.
terminalui::Cmd CapabilityPageModel::enableServer(const capabilityItem& item) {
  mcpSubmission again;
  again.Name = item.ID;
  again.Server = item.Server;
  again.Server.Enabled = true;
  return saveMCPCmd(std::move(again));
}

terminalui::Cmd CapabilityPageModel::saveMCPCmd(mcpSubmission submission) {
  const int64_t gen = save();
  daemon::MCPSecretNames stored;
  // Looked up before the submission is moved into the closure. A name not yet in the list leaves
  // the stored secrets empty.
  if (const capabilityItem* item = itemNamed(submission.Name)) stored = item->Secrets;
  return [conn = Conn, gen, submission = std::move(submission), etag = MCPETag,
          stored = std::move(stored)]() -> terminalui::Msg {
    if (!conn) return capabilitySavedMsg{New("daemon connection unavailable"), "", false, gen};
    daemon::MCPServerChange change;
    change.Name = submission.Name;
    change.ETag = etag;
    change.Server = submission.Server;
    change.Secrets = submission.Secrets;
    change.Current = stored;
    return savedReply(gen, daemon::SaveMCP(Context::Background(), conn.get(), change));
  };
}

// Uses the same daemon call as saving; leaving Server unset in the change is what makes it a
// deletion.
terminalui::Cmd CapabilityPageModel::deleteMCPCmd(std::string name) {
  const int64_t gen = save();
  return [conn = Conn, gen, name = std::move(name), etag = MCPETag]() -> terminalui::Msg {
    if (!conn) return capabilitySavedMsg{New("daemon connection unavailable"), "", false, gen};
    daemon::MCPServerChange change;
    change.Name = name;
    change.ETag = etag;
    return savedReply(gen, daemon::SaveMCP(Context::Background(), conn.get(), change));
  };
}

// Two steps in one command: select the extension for this session, then reload the session. A
// failed selection is reported as an error. Once it has succeeded, trouble with the reload goes
// into the notice instead, so handleSaved treats the reply as a completed write and loads the new
// state.
terminalui::Cmd CapabilityPageModel::enableExtensionCmd() {
  const int64_t gen = save();
  return [conn = Conn, gen, session = SessionID, kind = Kind,
          etag = SessionETag]() -> terminalui::Msg {
    capabilitySavedMsg reply;
    reply.Gen = gen;
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    const Context ctx = Context::Background();
    auto selected = daemon::SelectExtension(ctx, conn.get(), session, kind, "session", etag, true);
    if (!selected.ok()) {
      reply.Err = selected.error();
      return reply;
    }
    Result<daemon::SessionReloadResult> reloaded =
        daemon::ReloadSession(ctx, conn.get(), session, "session");
    // Assumes a warning and withdraws it only when the reload reports "applied"; a failed,
    // unconfirmed or otherwise unfinished reload keeps it.
    reply.Warns = true;
    if (!reloaded.ok()) {
      const bool uncertain = As<daemon::UncertainOutcomeError>(reloaded.error()) != nullptr;
      reply.Notice = (uncertain ? "Extension enabled. Reload unconfirmed: "
                                : "Extension enabled. Reload failed: ") +
                     reloaded.error().Message();
    } else if (!reloaded->Session) {
      reply.Notice = "Extension enabled. Reload unconfirmed.";
    } else if (reloaded->Session->State == "applied") {
      reply.Notice = reloaded->Message();
      reply.Warns = false;
    } else {
      reply.Notice = "Extension enabled. Session reload " + reloaded->Session->State + ". " +
                     reloaded->Message();
    }
    return reply;
  };
}

}  // namespace veltra::settings
