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

#include "daemon/tool_trace.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {

// One looked-up or displayed item; key is stable across derivations, so an
// opened item stays open.
struct lookup {
  std::string key;
  std::string query;
  std::string title;
  std::string description;
  std::string detail;
};

struct entryFacts {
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

// Counts that keep first-seen order; empty texts are not added.
struct tally {
  std::map<std::string, int64_t> counts;
  std::vector<std::string> order;

  void add(const std::string& text);
  // Each text, followed by " ×N" when added more than once.
  std::vector<std::string> counted() const;
};

struct burst {
  tally read, edited, searched;
  std::vector<lookup> looked, displayed;
  tally ran, made, updated;
  std::vector<daemon::ToolActivity> artifacts;
  tally skills, py, used;
  std::vector<daemon::FileChange> changes;
  std::vector<HistoryEntry> failed;
  int64_t thoughtMs = 0;
  int64_t thoughts = 0;
  int64_t added = 0;
  int64_t removed = 0;
  bool untimed = false;

  void merge(const entryFacts& facts, const HistoryEntry& entry);
};

// One part of the summary line.
struct clause {
  std::string verb;
  std::string noun;
  std::vector<std::string> items;
  int64_t n = 0;
  size_t shown = 0;  // 0: the count form

  std::string String() const;
};

entryFacts factsOf(const HistoryEntry& entry);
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
