// The small text functions every tool-related transcript row shares: text
// on one line, the dense one-row description of a tool call, path naming
// relative to the session's folder or the home directory, and reading a
// call's arguments. Outside text comes out of them free of controls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/transcript/detail/namer.hpp"
#include "tui/transcript/history.hpp"

namespace veltra::transcript {

// Every control character (line breaks and tabs included) as a space, runs
// of white space as one space, trimmed.
std::string oneLine(std::string_view text);
// "%d %s" with the number of lines and "line" or "lines".
std::string countLines(std::string_view text);

// An argument of a tool call in its plain text form: a string's contents,
// any other value's JSON text, empty when absent.
std::string argText(const HistoryEntry& entry, std::string_view name);
// An argument only when it is a string.
std::optional<std::string> argString(const HistoryEntry& entry, std::string_view name);

// The short description of a call: "$ command", "python · title", "read path", or the tool name.
std::string toolSummary(const HistoryEntry& entry);
// The call's output: for python the output, value and error members of its
// result, else the result; trimmed.
std::string toolOutput(const HistoryEntry& entry);
// The one-line summary and the " · "-joined suffix of a tool row.
std::pair<std::string, std::string> toolRowParts(bool failed, std::string_view extra,
                                                 const HistoryEntry& entry);
std::string toolRow(const HistoryEntry& entry, bool failed, std::string_view extra, int width);
std::string skillRow(std::string_view name, int width);

// A leading "~/" joined to home (when known), then cleaned lexically.
std::string expandHome(std::string_view path, std::string_view home);
// The path with its symbolic links resolved (the path itself when that
// fails), resolved once per process.
std::string realPath(const std::string& path);
// The target on one line with store hashes shortened to "/nix/store/…-".
std::string prepareTarget(std::string_view target);
// The user's home directory, empty when unknown.
std::string userHome();

// The shortener for a session folder: paths below it become relative, other
// paths below home start with "~/".
namer folderNamer(std::string_view workspace);

// "+added −removed" in the success and failure styles.
std::string diffCounts(int64_t added, int64_t removed);

}  // namespace veltra::transcript
