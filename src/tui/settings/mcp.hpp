// The command-line words and name suggestions of the MCP server form.
//
// splitCommand reads a command line the way a POSIX shell quotes words
// (spaces and tabs separate, single quotes are literal, double quotes and
// backslashes escape), which is not how the daemon lifecycle's unit files
// quote their words; keep the two apart.
//
//   auto words = settings::splitCommand("npx -y '@acme/server-files'");
//   std::string name = settings::nameFromCommand(*words);   // "files"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/mcp.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/forms.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::settings {

// The words of a command line; "unterminated quote" for an open quote or a
// trailing backslash.
Result<std::vector<std::string>> splitCommand(std::string_view text);
// The command and its arguments as one line that splitCommand reads back.
std::string joinCommand(std::string_view command, const std::vector<std::string>& args);
// One argument as it stands, or single-quoted when it needs quoting.
std::string quoteArg(std::string_view arg);

// Lower case; each run of characters other than letters, digits, "_" and
// "-" becomes one "-"; "-" and "_" trimmed from both ends; at most 64 bytes.
std::string cleanName(std::string_view text);
// A server name from its URL's host; empty when the URL has no host.
std::string nameFromURL(std::string_view url);
// A server name from the words of its command, looking past launchers.
std::string nameFromCommand(const std::vector<std::string>& words);
// A server name from its socket path.
std::string nameFromSocket(std::string_view path);

// A valid MCP server form: the trimmed name, the definition to save and the
// changes to its stored secrets.
struct mcpSubmission {
  std::string Name;
  config::MCPServer Server;
  daemon::MCPSecretsPatch Secrets;
};

// The add and edit form of one MCP server definition.
struct mcpForm : chrome::Form {
  std::string Editing;    // the edited server's name; empty while adding
  std::string Transport;  // "http", "stdio" or "socket"
  bool Channel = false;
  config::MCPServer Base;
  bool NameTouched = false;

  // The transport's fields in row and focus order.
  std::vector<std::string> fields() const;
  // The focused field's name.
  std::string current() const;
  // Feeds one message: (the user asked to save, the input's command).
  std::pair<bool, terminalui::Cmd> update(const terminalui::Msg& msg);
  // Refills the name from the transport's main field unless the user named
  // the server.
  void suggestName();
  // The checked submission; existing holds the names the page lists.
  Result<mcpSubmission> submission(const std::vector<std::string>& existing) const;
  std::vector<std::string> view(int width, chrome::RowPick* pick) const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
};

// The form for a server (name empty for a new one) and its stored secret
// names.
mcpForm newMCPForm(std::string_view name, const config::MCPServer& server,
                   const daemon::MCPSecretNames& secrets);

}  // namespace veltra::settings
