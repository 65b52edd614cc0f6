// The renderer's memo of framed rows: the rows of a settled entry's block
// and of a burst, so that re-rendering a transcript at the same width costs
// lookups. A slot is found by a 128-bit fingerprint of everything its rows
// depend on (the entries' whole contents, the prior speaker and time, the
// display switches, the column width, the workspace and home folders), keyed
// with a seed drawn once per process, so a slot holds its rows and not a
// second copy of the entries; it is served only while every fold state its
// render read is unchanged, and the whole memo is dropped when the palette
// changes. Two generations of at most 2 MiB of cost each:
// the memo serves rebuilds of what the chat's history holds, and rows of
// entries the history has dropped are never asked for again, so a larger
// memo only grows the client while it follows a long session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tui/chrome/ink.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript::detail {

// What a framed render depends on besides the fold states and the palette.
struct rowQuery {
  char what = 0;  // 'e' an entry's block, 'b' a burst
  int bodyWidth = 0;
  const DisplayFlags* flags = nullptr;
  std::string_view speaker;
  int64_t at = 0;
  std::string_view workspace;
  std::string_view home;
  std::span<const HistoryEntry> entries;
};

// The fold states one render read, in order.
using openReads = std::vector<std::pair<std::string, bool>>;

// Where isOpen records the fold states it reads on this thread; null when
// no memoised render runs.
openReads*& openRecorder();

class rowCache {
 public:
  static constexpr size_t kGenerationBytes = 2 * 1024 * 1024;

  // The rows stored for the query, when the fold states they were drawn
  // under still hold. A palette other than the memo's drops everything.
  std::optional<std::vector<std::string>> get(const rowQuery& query,
                                              const std::map<std::string, bool>* open);
  // Stores rows drawn for the query under the fold states read; nothing is
  // stored when the palette changed since the get before the render.
  void put(const rowQuery& query, openReads reads, const std::vector<std::string>& rows);
  size_t entries();
  // The cost held in both generations.
  size_t cost();

 private:
  struct fingerprint {
    uint64_t low = 0, high = 0;
    friend bool operator==(const fingerprint&, const fingerprint&) = default;
  };
  struct slot {
    fingerprint key;
    // The shared parts the entries compare by identity, kept alive so that
    // their addresses in the fingerprint cannot be reused by other parts.
    std::vector<std::shared_ptr<const void>> parts;
    openReads reads;
    std::vector<std::string> rows;
    size_t cost = 0;
  };
  static fingerprint fingerprintOf(const rowQuery& q);
  void rotateFor(size_t cost);

  std::mutex mu_;
  chrome::Ink palette_;
  std::unordered_map<uint64_t, slot> current_, previous_;
  size_t total_ = 0;  // cost of current_
  size_t previous_total_ = 0;
};

// A fresh memo, shared between the copies of one renderer.
std::shared_ptr<rowCache> newRowCache();

}  // namespace veltra::transcript::detail
