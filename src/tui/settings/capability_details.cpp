// What the capability pages draw: detail panes, key hints, the status line,
// the footer and the page frame. Nothing here changes the model.
#include <algorithm>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/capability.hpp"
#include "tui/settings/scope_rows.hpp"
#include "tui/shared/counted.hpp"

namespace veltra::settings {

namespace {

// Takes the rows by value: a temporary is moved in, while a named vector such as `scope` is copied
// and stays usable by the caller.
void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The separator goes in front of an item once there is text before it, so "read" and "write" give
// "read, write" with nothing trailing; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Zero or a negative value counts as unset: 1500 gives "1500ms", 0 gives "default".
std::string timeoutLabel(int64_t ms) { return ms > 0 ? fmt::format("{}ms", ms) : "default"; }

}  // namespace

// The allow list wins: when EnabledTools has entries, DisabledTools is not mentioned even if it is
// filled too. The names come back raw, so the caller has to pass the result through chrome::Safe.
std::string serverTools(const config::MCPServer& server) {
  if (!server.EnabledTools.empty()) return "only " + joined(server.EnabledTools, ", ");
  if (!server.DisabledTools.empty()) return "all except " + joined(server.DisabledTools, ", ");
  return "all";
}

// Only labels and names go into the text, never a stored value. A bearer token plus a header X-Key
// gives "stored privately · bearer token, header X-Key".
std::string storedLabel(const daemon::MCPSecretNames& secrets) {
  std::vector<std::string> names;
  if (secrets.BearerToken) names.emplace_back("bearer token");
  for (const std::string& h : secrets.Headers) names.push_back("header " + h);
  for (const std::string& e : secrets.Env) names.push_back("env " + e);
  if (names.empty()) return "none stored";
  return "stored privately · " + joined(names, ", ");
}

// `pending` is the change being confirmed ("global", "session" or "inherit") and empty otherwise.
// It also decides where the scope rows stand. Besides `item`, this reads page state such as Kind
// and Diagnostics, so a model made by detailCopy() must carry whatever is read here.
std::vector<std::string> CapabilityPageModel::details(std::string_view pending, int width,
                                                      const capabilityItem& item) const {
  using terminalclient::factRows;
  std::vector<std::string> lines;
  if (mcpPage()) {
    const config::MCPServer& s = item.Server;
    append(lines,
           terminalclient::paneTitle(chrome::Safe(item.ID), chrome::Safe(item.Detail), width));
    // Built once and placed once: directly under the title while a change is pending, so the
    // question and its effect are seen first, otherwise further down after the channel.
    std::vector<std::string> scope =
        scopeRows(onOff(enabledIn(item, daemon::CapabilityScopeGlobal)),
                  onOff(enabledIn(item, "session")), pending, width);
    if (!pending.empty()) append(lines, scope);
    append(lines, factRows("transport", chrome::Safe(s.Type), width));
    if (s.Type == "stdio") {
      append(lines, factRows("command", chrome::Safe(joinCommand(s.Command, s.Args)), width));
      if (!s.CWD.empty()) append(lines, factRows("cwd", chrome::Safe(s.CWD), width));
    } else if (s.Type == "socket") {
      append(lines, factRows("socket", chrome::Safe(s.Socket), width));
    } else {
      append(lines, factRows("url", chrome::Safe(s.URL), width));
      append(lines, signInRows(width, item));
    }
    // Separate from the scope rows: this is the server's own enabled state in its configuration,
    // which ctrl+g changes, not the on/off choice per scope.
    append(lines, factRows("config", serverDisabled(item) ? "disabled" : "enabled", width));
    append(lines, factRows("channel", onOff(s.Channel), width));
    if (pending.empty()) append(lines, scope);
    append(lines, factRows("tools", chrome::Safe(serverTools(s)), width));
    append(lines, factRows("timeouts",
                           fmt::format("startup {} · call {}", timeoutLabel(s.StartupTimeoutMs),
                                       timeoutLabel(s.CallTimeoutMs)),
                           width));
    if (!s.BearerTokenEnvVar.empty()) {
      append(lines, factRows("token env", chrome::Safe(s.BearerTokenEnvVar), width));
    }
    append(lines, factRows("secrets", chrome::Safe(storedLabel(item.Secrets)), width));
    lines.emplace_back();
    append(lines, terminalclient::paneNote(
                      "ctrl+e edits this server. Changes apply when the session reloads.", width));
    return lines;
  }

  const daemon::CatalogCandidate& c = item.Candidate;
  append(lines, terminalclient::paneTitle(chrome::Safe(item.Title),
                                          chrome::Safe(c.Description.value_or("")), width));
  std::string global = onOff(enabledIn(item, daemon::CapabilityScopeGlobal));
  if (!c.GlobalPreference) global += " (default)";
  // Tests whether an override exists, not its value: an override of false reads "off (its own
  // choice)", and only a missing one reads "follows global".
  const std::string session =
      c.SessionOverride ? onOff(*c.SessionOverride) + " (its own choice)" : "follows global";
  std::vector<std::string> scope = scopeRows(global, session, pending, width);
  if (!pending.empty()) append(lines, scope);
  append(lines, factRows("source", chrome::Safe(c.Source), width));
  if (c.ResolvedSource) append(lines, factRows("resolved", chrome::Safe(*c.ResolvedSource), width));
  append(lines, factRows("validity", c.Valid ? "valid" : "invalid", width));
  append(lines,
         factRows("shadowing",
                  c.ShadowedBy ? "shadowed by " + chrome::Safe(*c.ShadowedBy) : "not shadowed",
                  width));
  if (pending.empty()) append(lines, scope);
  // The two states can differ until the session reloads, for example "on · eligible on reload:
  // off".
  append(lines, factRows("enabled",
                         onOff(c.EffectiveEnabled) + " · eligible on reload: " + onOff(c.Eligible),
                         width));
  if (c.Diagnostic) append(lines, factRows("problem", chrome::Safe(*c.Diagnostic), width));
  // These diagnostics belong to the whole page, so they appear under whichever item is shown; only
  // the first row carries the label.
  for (size_t i = 0; i < Diagnostics.size(); ++i) {
    append(lines, factRows(i == 0 ? "discovery" : "", chrome::Safe(Diagnostics[i]), width));
  }
  lines.emplace_back();
  append(lines, terminalclient::paneNote("Changes apply when the session reloads.", width));
  return lines;
}

// A null `item` (nothing selected) leaves just the hints that concern the page as a whole.
std::vector<chrome::Hint> CapabilityPageModel::hints(const capabilityItem* item) const {
  std::vector<chrome::Hint> out{{"up down", "select"}};
  // ExtensionEnabled starts out false, so it says nothing while a load is running or after an
  // error; the hint waits until neither is the case.
  if (!ExtensionEnabled && !pageStatus.Loading && pageStatus.Error.empty()) {
    out.push_back({"ctrl+t", "enable extension"});
  }
  if (item && canToggle(*item, daemon::CapabilityScopeGlobal)) out.push_back({"enter", "global"});
  if (mcpPage()) out.push_back({"ctrl+o", "add server"});
  if (mcpPage() && item) {
    for (chrome::Hint& h : signInHints(*item)) out.push_back(std::move(h));
    out.push_back({"ctrl+e", "edit"});
    out.push_back({"ctrl+x", "delete"});
  }
  if (item && canToggle(*item, "session")) out.push_back({"shift+enter", "this session"});
  // ctrl+x deletes a server on the MCP page and clears the session's choice on the others; the
  // page test keeps the two hints from appearing together.
  if (item && !mcpPage() && canClear(*item)) out.push_back({"ctrl+x", "follow global"});
  if (item && serverDisabled(*item)) out.push_back({"ctrl+g", "enable server"});
  out.push_back({"ctrl+r", "refresh"});
  out.push_back({"esc", "back"});
  return out;
}

// Three diagnostics give "3 problems: " and the text of the first one.
std::string CapabilityPageModel::diagnosticLine() const {
  if (Diagnostics.empty()) return "";
  if (Diagnostics.size() == 1) return chrome::Safe(Diagnostics[0]);
  return fmt::format("{} problems: {}", Diagnostics.size(), chrome::Safe(Diagnostics[0]));
}

// The order of the tests is the priority: saving hides everything else, loading hides an older
// error or notice, and the item count shows only when nothing else needs saying.
std::pair<std::string, bool> CapabilityPageModel::status() const {
  const chrome::PageStatus& st = pageStatus;
  // An open form silences all but saving and errors; the empty text tells footer() to draw the
  // form's footer alone.
  if (Form && !st.Saving && st.Error.empty()) return {"", false};
  if (st.Saving) return {chrome::BusyStyle().Render("saving and reloading…"), true};
  if (st.Loading) return {chrome::FaintStyle().Render("loading…"), false};
  if (!st.Error.empty()) return {chrome::FailureStyle().Render(st.Error), true};
  if (!st.Notice.empty()) return {chrome::notice(st.Notice, noticeWarns), true};
  if (!ExtensionEnabled) return {chrome::WarningStyle().Render("extension is off"), true};
  if (!Diagnostics.empty()) return {chrome::WarningStyle().Render(diagnosticLine()), true};
  return {chrome::FaintStyle().Render(
              tuishared::counted(static_cast<long long>(Items.size()), capabilityNoun(Kind))),
          false};
}

std::string CapabilityPageModel::footer(const chrome::FooterRenderer& render, int width) const {
  const int w = std::max(width, 1);
  // While the confirmed write runs, the question gives way to the normal footer, so that the
  // saving status can be seen.
  if (confirm.Asking() && !pageStatus.Saving) {
    return confirm.RenderFooter(render, w, pageStatus.Error);
  }
  const auto [text, prominent] = status();
  if (Form) {
    const std::string formFooter = Form->footer(render, w);
    if (text.empty()) return formFooter;
    // One column goes to the leading space and one stays free on the right: a width of 80 leaves
    // 78 for the text. The lower bound covers widths of 1 and 2.
    return " " + terminalui::Truncate(text, std::max(w - 2, 1)) + "\n" + formFooter;
  }
  return render(w, hints(current()), text, prominent);
}

std::string CapabilityPageModel::summary() const {
  const capabilityItem* item = current();
  if (!item) return "";
  return chrome::Safe(mcpPage() ? item->Detail : item->Candidate.Source);
}

chrome::Page CapabilityPageModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  const std::string title =
      chrome::Brand("veltra") + " " + chrome::TextStyle().Render("/" + chrome::Safe(Kind));
  const bool daggers = std::any_of(Items.begin(), Items.end(), [this](const capabilityItem& item) {
    return hasSessionChoice(item);
  });
  // A width of 0 means SetSize has not supplied one yet; 80 columns stand in for it.
  const int width = std::max(pageStatus.Width > 0 ? pageStatus.Width : 80, 1);
  chrome::Page page = listView.frame(title, daggerLegend(daggers), footer(render, width));
  if (Form) {
    page.Filter.clear();
    page.Detail = {};
    // The closure may outlive this call and the page, so it shares ownership of the pick and holds
    // its own copy of the form.
    std::shared_ptr<chrome::RowPick> pick = page.Pick;
    page.List = [form = *Form, pick](int w, int height) {
      std::vector<std::string> rows = form.view(std::max(w - 1, 1), pick.get());
      for (std::string& row : rows) row = " " + row;
      // Rows beyond the height are cut from the bottom. A negative height is raised to 0 first,
      // since converting it to size_t would give a huge size.
      if (static_cast<int>(rows.size()) > height) {
        rows.resize(static_cast<size_t>(std::max(height, 0)));
      }
      return rows;
    };
    return page;
  }
  page.Summary = summary();
  const capabilityItem* item = current();
  const std::string& what = confirm.What;
  // Only scope changes get the pending detail pane; another question, such as deleting a server,
  // keeps the pane that the list's frame supplied.
  if (item && confirm.Asking() && (what == "global" || what == "session" || what == "inherit")) {
    // The pane is drawn later, so it holds copies: `item` points into page state that a reload can
    // replace, and capturing the reference `what` by value copies the string. The shared pointer
    // spares copying the model along with the closure.
    page.Detail = terminalclient::detailPane(
        [view = std::make_shared<const CapabilityPageModel>(detailCopy()), item = *item,
         what](int w) { return view->details(what, w, item); });
  }
  return page;
}

chrome::Page CapabilityPageModel::Page() const { return PageWithFooter(chrome::FooterLine); }

std::string CapabilityPageModel::Keys(int width, const chrome::FooterRenderer& render) const {
  if (confirm.Asking()) {
    // Unlike footer(), this passes no status or error text, just the two keys that answer the
    // question; enter reads "retry" after a failed attempt.
    return render(std::max(width, 1),
                  {{"enter", confirm.Failed ? "retry" : confirm.verb}, {"esc", "cancel"}}, "",
                  false);
  }
  return footer(render, width);
}

}  // namespace veltra::settings
