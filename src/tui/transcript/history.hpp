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
#include <unordered_map>
#include <vector>

#include "daemon/stream/stream_event.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/heap_optional.hpp"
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

// A text that most entries leave empty, kept out of line: one pointer while
// empty. It reads as a const std::string (or a string_view) and is assigned
// from any text.
class SparseText {
 public:
  SparseText() = default;
  SparseText(std::string_view s) { assign(s); }               // NOLINT(google-explicit-constructor)
  SparseText(const std::string& s) { assign(s); }             // NOLINT(google-explicit-constructor)
  SparseText(std::string&& s) { assign(std::move(s)); }       // NOLINT(google-explicit-constructor)
  SparseText(const char* s) { assign(std::string_view(s)); }  // NOLINT
  SparseText(const SparseText& o) { assign(o.str()); }
  SparseText(SparseText&&) noexcept = default;
  SparseText& operator=(const SparseText& o) {
    if (this != &o) assign(o.str());
    return *this;
  }
  SparseText& operator=(SparseText&&) noexcept = default;
  SparseText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  SparseText& operator=(const std::string& s) {
    assign(std::string_view(s));
    return *this;
  }
  SparseText& operator=(std::string&& s) {
    assign(std::move(s));
    return *this;
  }
  SparseText& operator=(const char* s) {
    assign(std::string_view(s));
    return *this;
  }

  const std::string& str() const { return p_ ? *p_ : empty_(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return str(); }    // NOLINT(google-explicit-constructor)
  bool empty() const { return !p_ || p_->empty(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  size_t capacity() const { return p_ ? p_->capacity() : 0; }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  void clear() { p_.reset(); }
  void shrink_to_fit() {
    if (p_) p_->shrink_to_fit();
  }
  SparseText& operator+=(std::string_view s) {
    if (!s.empty()) {
      if (!p_) p_ = std::make_unique<std::string>();
      p_->append(s);
    }
    return *this;
  }

  friend bool operator==(const SparseText& a, const SparseText& b) { return a.str() == b.str(); }
  friend bool operator==(const SparseText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SparseText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SparseText& a, const char* b) { return a.str() == b; }

 private:
  static const std::string& empty_() {
    static const std::string e;
    return e;
  }
  void assign(std::string_view s) {
    if (s.empty()) {
      p_.reset();
    } else if (p_) {
      p_->assign(s);
    } else {
      p_ = std::make_unique<std::string>(s);
    }
  }
  void assign(std::string&& s) {
    if (s.empty()) {
      p_.reset();
    } else {
      p_ = std::make_unique<std::string>(std::move(s));
    }
  }
  std::unique_ptr<std::string> p_;
};

struct HistoryEntry {
  // Arguments of a tool call, each the exact JSON text of its value; out of
  // line, since most entries are no tool call.
  HeapOptional<std::map<std::string, json::RawValue>> ToolArgs;
  std::shared_ptr<const EntryFacts> facts;
  std::shared_ptr<const daemon::ToolTrace> ToolTrace;
  std::shared_ptr<const protocol::ShellCommand> ShellCommand;
  std::shared_ptr<const daemon::SkillLoad> Skill;
  SparseText MessageID;  // live entries only
  std::string ID;        // canonical entries: the daemon's history id
  SparseText Source;
  SparseText MailKind;
  SparseText SenderSessionID;
  SparseText ShellExpandedOutput;
  SparseText NoteOrigin;
  std::string Speaker;
  SparseText Mood;  // sign-offs only
  std::string Text;
  SparseText ToolName;    // tool calls only
  SparseText ToolResult;  // tool calls only
  SparseText ToolStatus;
  SparseText ToolTitle;
  SparseText Strategy;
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
  // How many stored entries are shell commands, kept as entries come and
  // go so that asking costs nothing whatever the history's length.
  int64_t ShellCommands() const { return shells_; }
  // How many stored entries are live (have a MessageID), kept the same way:
  // with none, asking which entries to retire needs no walk.
  int64_t LiveEntries() const { return live_; }

  // The index of the last entry before end (counted from 0, end clamped to
  // Len) that is a user input or a reply (LastSpeaking); that is one of those
  // or a sign-off and has a time (LastTimed); that is not an aside, a note
  // from "honcho", which the chat hides unless tools are shown
  // (LastNonAside). -1 when there is none. The places of each kind are kept
  // as entries come and go, so that what an entry is rendered against is
  // found without walking back over the history.
  // How many changes other than appends and evictions from the front the
  // history has seen: while it stands, every stored entry is as it was, each
  // at its index less the evictions since.
  int64_t Changes() const { return changes_; }

  int64_t LastSpeaking(int64_t end) const { return lastBefore(speaking_, end); }
  int64_t LastTimed(int64_t end) const { return lastBefore(timed_, end); }
  int64_t LastNonAside(int64_t end) const { return lastBefore(nonAside_, end); }

  // The stored entries, oldest first; valid until the next change.
  const std::deque<HistoryEntry>& Entries() const { return entries_; }

  // "[N older messages hidden; the full history is saved]", or empty when
  // nothing was evicted.
  std::string TruncationNotice() const;

  // Index of the first entry with this ID; -1 for an empty or unknown id.
  // Answered from an index of the stored ids, so that settling entries one
  // at a time costs the same whatever the history's length.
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
  void enforceBounds();
  void Clear();

 private:
  void evictFront();
  // The shell and live counts' change as e comes (+1) or goes (-1).
  void count(const HistoryEntry& e, int delta);

  // The places (index + base_, ascending) of the entries of each kind the
  // Last... lookups answer for.
  using marks = std::deque<int64_t>;
  int64_t lastBefore(const marks& m, int64_t end) const;
  // Each kind's marks that e belongs to, in turn.
  template <typename Fn>
  void eachMark(const HistoryEntry& e, Fn&& fn);
  void markAdd(const HistoryEntry& e, int64_t place);
  void markRemove(const HistoryEntry& e, int64_t place);
  void marksRebuild();

  // The id index. It keeps, per hash of an id, the places of the entries
  // with an id of that hash, lowest first, as place = index + base_:
  // evicting from the front or prepending moves base_ instead of every
  // place, and an insert moves only the places on its shorter side, as the
  // deque itself does. Keyed by the hash, it holds no copy of the ids; a
  // lookup compares the stored entry's id, so that ids sharing a hash are
  // still told apart.
  struct places {
    int64_t first = 0;
    std::vector<int64_t> later;  // further places, ascending; empty as a rule
  };
  static uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }
  void indexAdd(const std::string& id, int64_t place);
  void indexRemove(const std::string& id, int64_t place);
  void indexMove(const std::string& id, int64_t from, int64_t to);

  std::deque<HistoryEntry> entries_;
  std::unordered_map<uint64_t, places> ids_;
  marks speaking_, timed_, nonAside_;
  int64_t base_ = 0;
  int64_t totalBytes_ = 0;
  int64_t evictedEntries_ = 0;
  int64_t evictedThrough_ = 0;
  int64_t shells_ = 0;
  int64_t live_ = 0;
  int64_t changes_ = 0;
  bool reading_ = false;
};

// A compact count: 999, "1k" … "999k", then "1.0m".
std::string formatCount(int64_t n);

}  // namespace veltra::transcript
