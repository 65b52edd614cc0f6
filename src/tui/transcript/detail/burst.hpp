// The parts of a burst that only the burst code uses: looked-up and
// displayed items, first-seen tallies, the merged burst and the clauses of
// its summary line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/stream/tool_trace.hpp"
#include "tui/transcript/history.hpp"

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

  void merge(const EntryFacts& facts, const HistoryEntry& entry);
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

}  // namespace veltra::transcript
