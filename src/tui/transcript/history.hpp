// The transcript's entries and the store that keeps them. A HistoryEntry is
// one user input, reply, thinking block, tool call, note, error, sign-off,
// shell command or compaction; a BoundedHistory keeps the newest of them
// within an entry count and an estimated byte size, evicting the oldest
// first, so a long session cannot exhaust memory (the daemon keeps the whole
// history and pages older entries back in).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/stream/heap_optional.hpp"
#include "daemon/stream/stream_event.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_session.hpp"

namespace veltra::transcript {

// What one thinking or tool entry contributes to a burst; defined with the
// burst code.
struct EntryFacts;

// The entry kinds.
using EntryKind = std::string;
inline constexpr std::string_view KindUser = "user";
inline constexpr std::string_view KindAssistant = "assistant";
inline constexpr std::string_view KindThinking = "thinking";
inline constexpr std::string_view KindTool = "tool";
inline constexpr std::string_view KindNote = "note";
inline constexpr std::string_view KindError = "error";
inline constexpr std::string_view KindTurnEnd = "turn_end";
inline constexpr std::string_view KindShellCommand = "shell_command";
inline constexpr std::string_view KindCompacted = "compacted";

struct HistoryEntry {
  // Arguments of a tool call, each the exact JSON text of its value; out of
  // line, since most entries are no tool call.
  daemon::HeapOptional<std::map<std::string, json::RawValue>> ToolArgs;
  std::shared_ptr<const EntryFacts> facts;
  std::shared_ptr<const daemon::ToolTrace> ToolTrace;
  std::shared_ptr<const protocol::ShellCommand> ShellCommand;
  std::shared_ptr<const daemon::SkillLoad> Skill;
  std::string MessageID;  // live entries only
  std::string ID;         // canonical entries: the daemon's history id
  std::string Source;
  std::string MailKind;
  std::string SenderSessionID;
  std::string ShellExpandedOutput;
  std::string NoteOrigin;
  std::string Speaker;
  std::string Mood;
  std::string Text;
  std::string ToolName;
  std::string ToolResult;
  std::string ToolStatus;
  std::string ToolTitle;
  std::string Strategy;
  EntryKind Kind;
  int64_t Timestamp = 0;  // Unix milliseconds; 0 when unknown
  int64_t SizeBytes = 0;
  int64_t Evicted = 0;
  int64_t Tools = 0;
  int64_t Pending = 0;  // 0 not pending, 1 sent, 2 queued, 3 expired, 4 being edited
  int64_t ElapsedMs = 0;
  double TokensPerSecond = 0;
  int64_t CacheMissTokens = 0;
  int64_t CacheDriftTokens = 0;
  int64_t Seq = 0;  // daemon history position; 0 while unknown
  bool ShellOutputLoaded = false;
  bool Live = false;

  // The byte estimate of the entry's texts with fixed overheads; stored in
  // SizeBytes and returned.
  int64_t ComputeSize();

  // Member by member; the shared parts (trace, shell command, skill, facts)
  // are immutable, so they compare by identity.
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

class BoundedHistory {
 public:
  static constexpr int64_t kDefaultMaxEntries = 500;
  static constexpr int64_t kDefaultMaxBytes = 2 * 1024 * 1024;
  // While reading older history both limits count this many times larger.
  static constexpr int64_t kReadingFactor = 8;

  explicit BoundedHistory(int64_t maxEntries = kDefaultMaxEntries,
                          int64_t maxBytes = kDefaultMaxBytes)
      : MaxEntries(maxEntries), MaxBytes(maxBytes) {}

  int64_t MaxEntries;
  int64_t MaxBytes;

  int64_t Len() const { return static_cast<int64_t>(entries_.size()); }
  int64_t EvictedCount() const { return evictedEntries_; }
  int64_t EvictedThrough() const { return evictedThrough_; }
  int64_t TotalBytes() const { return totalBytes_; }
  bool Reading() const { return reading_; }

  // The stored entries, oldest first; valid until the next change.
  const std::deque<HistoryEntry>& Entries() const { return entries_; }

  // "[N older messages hidden; the full history is saved]", or empty when
  // nothing was evicted.
  std::string TruncationNotice() const;

  // Index of the first entry with this ID; -1 for an empty or unknown id.
  int64_t Find(std::string_view id) const;
  // Puts the entry in place of the stored entry with its ID; false (and no
  // change) when the ID is empty or not stored.
  bool Replace(HistoryEntry entry);
  void Append(HistoryEntry entry);
  // Puts the entry in place of the one at index (nothing outside 0..Len-1),
  // its size recomputed; the bounds are not enforced.
  void replaceAt(int64_t index, HistoryEntry entry);
  // Inserts before position index (clamped to 0..Len) without enforcing the
  // bounds.
  void insert(int64_t index, HistoryEntry entry);
  // Puts a page of older entries in front; entries whose ID is stored
  // already (or came earlier in the page) are skipped. Sets reading.
  void Prepend(std::vector<HistoryEntry> older);
  // Gives seq to the newest entries that have none, passing over live ones.
  void Stamp(int64_t seq);
  // Removes live entries: all of them, or those whose MessageID is in ids.
  bool retireLive(std::span<const std::string> ids, bool all);
  void SetReading(bool on);
  void Trim();
  void enforceBounds();
  void Clear();

 private:
  void evictFront();

  std::deque<HistoryEntry> entries_;
  int64_t totalBytes_ = 0;
  int64_t evictedEntries_ = 0;
  int64_t evictedThrough_ = 0;
  bool reading_ = false;
};

// A compact count: 999, "1k" … "999k", then "1.0m".
std::string formatCount(int64_t n);

}  // namespace veltra::transcript
