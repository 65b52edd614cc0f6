// Bursts: a run of thinking and tool-call entries whose display is off,
// told as one summary line in the system's own verbs (thought, read,
// searched, ran, edited, …). The facts of each entry, their merging in
// first-seen order, finding a burst again by its name, and the short forms
// of commands, python cells and thinking text.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/stream/tool_trace.hpp"
#include "tui/transcript/detail/burst.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {

struct EntryFacts {
  std::string key;
  std::vector<std::string> read;
  std::vector<std::string> edited;
  std::vector<std::string> searched;
  std::vector<lookup> looked;
  std::vector<lookup> displayed;
  std::vector<std::string> ran;
  std::vector<std::string> made;
  std::vector<std::string> updated;
  std::vector<daemon::ToolActivity> artifacts;
  std::vector<std::string> skills;
  std::vector<std::string> py;
  std::vector<std::string> used;
  std::vector<daemon::FileChange> changes;
  int64_t thoughtMs = 0;
  int64_t added = 0;
  int64_t removed = 0;
  bool untimed = false;
  bool failed = false;
};

EntryFacts factsOf(const HistoryEntry& entry);
burst collect(std::span<const HistoryEntry> entries);
// The [start, end) range of the burst named name under the switches.
std::tuple<size_t, size_t, bool> burstNamed(std::span<const HistoryEntry> entries,
                                            std::string_view name, const DisplayFlags& flags);

std::vector<std::string> queries(const std::vector<lookup>& items);
std::vector<std::string> pathGroups(const std::vector<std::string>& paths);
std::string parentName(std::string_view folder);
std::string braced(const std::vector<std::string>& names);
std::string commandName(std::string_view command);
std::string pyLabel(std::string_view title, std::string_view code);
std::string thinkingLine(std::string_view text);

}  // namespace veltra::transcript
