// The parts of a burst that only the burst code uses: looked-up and
// displayed items, first-seen tallies, the merged burst and the clauses of
// its summary line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
  std::unordered_map<std::string, size_t> at;  // a text's place in order
  std::vector<std::string> order;
  std::vector<int64_t> times;  // how often each text of order was added

  void add(const std::string& text);
  // Each text, followed by " ×N" when added more than once.
  std::vector<std::string> counted() const;
};

struct burst;
class namer;

// One item of the summary line as drawn (sanitised), its width, and whether
// it joins whatever printable ASCII stands beside it without changing either
// width: then the width of a line of such items and ASCII separators is the
// sum of their widths, and the line can be cut by arithmetic.
struct summaryPiece {
  std::string text;
  int width = 0;
  bool plain = false;
};

// A list of the summary line kept as its source grows: its first items (as
// many as the widest line asked for could show) and the number of them all.
struct summaryList {
  size_t seen = 0;                           // source entries taken
  size_t total = 0;                          // items
  std::unordered_set<std::string> distinct;  // the items, for lists that drop repeats
  std::vector<summaryPiece> held;
  std::vector<int64_t> heldTimes;  // counted lists: the count each held item shows
};

// Paths grouped by folder as the summary line shows them, kept as paths
// come (and, for reads, go again when the file is edited): the groups in
// the order of their first path still listed, each group's bases with what
// decides its braced form, and how many folders share a short name.
struct summaryPaths {
  static constexpr uint32_t kNone = UINT32_MAX;
  struct path {
    uint32_t folder = kNone;
    bool live = false;
    std::string base;
    size_t ext = std::string::npos;  // where base's own extension starts
    int width = 0, stemWidth = 0, extWidth = 0;
    bool plain = false, stemPlain = false, extPlain = false, slash = false;
  };
  struct folder {
    std::string text, shortName;
    summaryPiece whole, short_;  // the two labels
    std::vector<uint32_t> members;
    size_t first = 0;  // members[first] is the first path still listed
    size_t live = 0;
    int64_t widths = 0, stemWidths = 0;
    size_t rough = 0, roughStems = 0, slashes = 0;  // live bases that are not plain, ...
    bool same = false;                              // braced writes their one extension once
    std::unordered_map<std::string, size_t> exts;   // live bases by their own extension
  };
  std::unordered_map<std::string, uint32_t> at;  // a path's place in paths
  std::vector<path> paths;
  std::unordered_map<std::string, uint32_t> folderAt;
  std::vector<folder> folders;
  std::unordered_map<std::string, size_t> shortCount;  // listed folders by short name
  std::set<std::pair<uint32_t, uint32_t>> order;       // (first listed path, folder)
  size_t live = 0;

  // Adds a path not seen before; a dead one is only remembered.
  void add(const std::string& path, bool listed);
  // Takes a listed path out of the list.
  void drop(uint32_t index);
};

// What the summary line of a burst that grows is drawn from: each list of
// the line kept as the burst's tallies grow, so that drawing the line again
// reads only the items that can show, not every item merged so far.
struct summaryMemo {
  std::vector<std::pair<std::string, std::string>> pairs;  // the namer's
  size_t cap = 0;                                          // items held at the front of each list
  summaryPaths read, edited;
  size_t readSeen = 0, editedSeen = 0;
  summaryList searched, looked, displayed, ran, made, updated, py, skills, used;
  // Room each line reuses: the held items' widths added up and the folders
  // held, clause after clause.
  std::vector<int64_t> widths;
  std::vector<uint32_t> groups;

  // Brings the lists up to b, holding at least cap items of each.
  void sync(const burst& b, const namer& names, size_t cap);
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
  // Kept by a burst that grows one entry at a time (keepSummary), so that
  // its summary line costs the same to draw however many items it holds.
  mutable std::optional<summaryMemo> memo;

  void merge(const EntryFacts& facts, const HistoryEntry& entry);
  void keepSummary() {
    if (!memo) memo.emplace();
  }
};

// One part of the summary line.
struct clause {
  std::string verb;
  std::string noun;
  std::vector<std::string> items;
  int64_t n = 0;
  size_t shown = 0;   // 0: the count form
  size_t beyond = 0;  // items not held in items, told in the " +N"

  std::string String() const;
};

// The summary's own pieces, shared by the line drawn from a whole burst and
// the one drawn from a burst's kept lists.
int verbOrder(std::string_view verb);
std::string countedItem(const std::string& text, int64_t times);
// The head and the clauses joined, cut from the widest list down until the
// line is at most room wide (or no clause has an item left to drop).
std::string cutToRoom(const std::string& head, std::vector<clause>& clauses, int room);
// The same line from the burst's kept lists (b.memo), for a summary width.
std::string keptLine(const burst& b, const namer& names, const std::string& head, int width,
                     int room);

}  // namespace veltra::transcript
