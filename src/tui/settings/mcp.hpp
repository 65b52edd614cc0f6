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

#include "platform/error.hpp"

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

}  // namespace veltra::settings
