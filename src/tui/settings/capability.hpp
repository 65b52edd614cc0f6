// The capability pages ("/mcp", "/skills", "/instructions"): for the open
// session, which capabilities of one kind the daemon gives the agent, each
// on or off globally and for this session. The MCP page also adds, edits,
// deletes and re-enables servers and signs in to or out of a server's
// OAuth. Every write carries the ETag of what it changes; a successful one
// reloads the page and asks the workspace to reload the session's slash
// commands.
//
//   settings::CapabilityPageModel page =
//       settings::NewCapabilityPageModel(conn, sessionID, "skills");
//   page.openBrowser = opener;               // the MCP sign-in opens its page
//   terminalui::Cmd load = page.Init();
//
// The methods are split over capability.cpp (loading, keys, writes),
// capability_details.cpp (detail panes, hints, status, the page) and
// capability_signin.cpp (the MCP sign-in cycle and sign-out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "config/provider.hpp"
#include "daemon/core/catalog.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"
#include "tui/settings/mcp.hpp"

namespace veltra::settings {

// The user left the capability page.
struct CapabilityPageDoneMsg {};
// A write succeeded: the session's slash commands may have changed.
struct CapabilityPageChangedMsg {};

// One row of a capability page.
struct capabilityItem {
  std::string ID;                      // the server's name, or the candidate's identifier
  std::string Title;                   // the server's name, or the candidate's title
  std::string Detail;                  // "transport · target", or the candidate's source
  daemon::CatalogCandidate Candidate;  // empty for a server the catalog does not list
  daemon::MCPSecretNames Secrets;      // MCP page only
  config::MCPServer Server;            // MCP page only

  bool hasCandidate() const { return !Candidate.ID.empty(); }
};

struct capabilityLoadedMsg {
  std::string SessionETag;
  std::string GlobalETag;
  std::string MCPETag;
  config::CapabilityPrefs Prefs;
  std::string Revision;
  std::vector<std::string> Diagnostics;
  Error Err;
  std::vector<capabilityItem> Items;
  int64_t Gen = 0;
  bool ExtensionEnabled = false;
};

struct capabilitySavedMsg {
  Error Err;
  std::string Notice;
  bool Warns = false;
  int64_t Gen = 0;
};

// A running MCP sign-in; ID stays empty until the daemon accepted the start.
struct mcpSignIn {
  std::string Server;
  std::string ID;
  std::string URL;
  std::string Message;
};

struct mcpSignInStartedMsg {
  Error Err;
  daemon::StartedSignIn Started;
  std::string Server;
};

struct mcpSignInPolledMsg {
  Error Err;
  std::string ID;
  daemon::SignInStatus Status;
};

// The poll interval of a sign-in has passed; the page reads it when it still
// runs.
struct mcpSignInDueMsg {
  std::string ID;
};

// The noun of a kind in texts ("MCP server", "skill"); empty for another kind.
std::string capabilityNoun(std::string_view kind);

// "Sign-in " + state, then ": " + message, or "." when the daemon gave none.
std::string signInEndedText(std::string_view state, std::string_view message);

// The tools line of a server: "only …", "all except …" or "all".
std::string serverTools(const config::MCPServer& server);
// Which secrets are stored, by name only: "stored privately · …" or "none
// stored".
std::string storedLabel(const daemon::MCPSecretNames& secrets);

struct CapabilityPageModel {
  terminalclient::ListView listView;
  chrome::PageStatus pageStatus;
  config::CapabilityPrefs Prefs;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<mcpForm> Form;
  std::optional<mcpSignIn> SignIn;
  // Opens a web page; only http and https URLs are handed to it.
  std::function<void(const std::string& url)> openBrowser;
  // Schedules the sign-in's polls; terminalui::Tick when unset.
  std::function<terminalui::Cmd(terminalui::Clock::duration,
                                std::function<terminalui::Msg(terminalui::Clock::time_point)>)>
      Tick;
  std::string Revision;
  std::string Kind;
  std::string SessionID;
  std::string SessionETag;
  std::string GlobalETag;
  std::string MCPETag;
  chrome::Confirm confirm;
  std::vector<capabilityItem> Items;
  std::vector<std::string> Diagnostics;
  bool ExtensionEnabled = false;
  bool noticeWarns = false;

  terminalui::Cmd Init() const { return loadCmd(); }
  void SetSize(int width, int height);
  bool Confirming() const { return confirm.Asking(); }
  terminalui::Cmd Update(const terminalui::Msg& msg);
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;

  // ---- state of the items ----
  bool mcpPage() const { return Kind == "mcp"; }
  const capabilityItem* current() const;
  const capabilityItem* itemNamed(std::string_view name) const;
  void refreshRows();
  // The item's state at "global" or at any other scope (the session).
  bool enabledIn(const capabilityItem& item, std::string_view scope) const;
  bool canToggle(const capabilityItem& item, std::string_view scope) const;
  bool canClear(const capabilityItem& item) const;
  bool serverDisabled(const capabilityItem& item) const;
  bool canSignIn(const capabilityItem& item) const;
  bool hasSessionChoice(const capabilityItem& item) const;
  terminalui::Cmd loadCmd() const;

  // ---- what the page draws ----
  std::vector<std::string> details(std::string_view pending, int width,
                                   const capabilityItem& item) const;
  std::vector<chrome::Hint> hints(const capabilityItem* item) const;
  // The status text, styled, and whether it is prominent.
  std::pair<std::string, bool> status() const;
  std::string diagnosticLine() const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  std::string summary() const;

  // ---- the MCP sign-in ----
  terminalui::Cmd startSignIn(const capabilityItem& item);
  terminalui::Cmd signInStarted(const mcpSignInStartedMsg& msg);
  terminalui::Cmd pollSignIn(std::string id) const;
  terminalui::Cmd signInDue(const mcpSignInDueMsg& msg) const;
  terminalui::Cmd signInPolled(const mcpSignInPolledMsg& msg);
  terminalui::Cmd cancelSignIn();
  std::vector<std::string> signInRows(int width, const capabilityItem& item) const;
  std::vector<chrome::Hint> signInHints(const capabilityItem& item) const;
  terminalui::Cmd signOutCmd(std::string server);

 private:
  // What the detail panes read, without the list: rows keep it.
  CapabilityPageModel detailCopy() const;
  terminalui::Cmd handle(const terminalui::Msg& msg);
  terminalui::Cmd keyPress(const cellvane::KeyPressEvent& key);
  terminalui::Cmd listKey(const std::string& name, const cellvane::KeyPressEvent& key);
  // The result of an MCP key and whether the MCP page took it.
  std::pair<terminalui::Cmd, bool> mcpListKey(const std::string& name);
  terminalui::Cmd formKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd confirmed();
  void askToggle(std::string_view what);
  void askDeleteServer(const capabilityItem& item);
  void openForm(const capabilityItem* item);
  terminalui::Cmd enableServer(const capabilityItem& item);
  terminalui::Cmd reload();
  // Starts a write: saving, no error, a fresh generation (returned).
  int64_t save();
  terminalui::Cmd handleSaved(const capabilitySavedMsg& msg);
  terminalui::Cmd choiceCmd(const capabilityItem& item, std::string what);
  terminalui::Cmd saveMCPCmd(mcpSubmission submission);
  terminalui::Cmd deleteMCPCmd(std::string name);
  terminalui::Cmd enableExtensionCmd();
  void setSignIn(std::optional<mcpSignIn> signIn);
};

// A page for the session and kind, loading under a fresh generation.
CapabilityPageModel NewCapabilityPageModel(std::shared_ptr<daemon::Connection> conn,
                                           std::string sessionID, std::string kind);

}  // namespace veltra::settings
