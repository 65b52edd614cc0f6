// The entry size estimate and the bounded store.
#include "tui/transcript/history.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/json/reader.hpp"

namespace veltra::transcript {
namespace {

// Keeps a history of entries under a count limit and a byte limit, dropping entries from the front
// once either is passed. An entry is tracked by its place, which is its index plus base_; when
// entries leave or join at the front, base_ moves and the places of the rest stay valid. The id
// index and the three ascending mark lists store places, so a change to entries_ has to update
// them, the byte total and the counts in the same call. Append, Replace and leaving reading mode
// apply the limits; insert, replaceAt and Prepend leave that to a later call.
int64_t len(std::string_view s) { return static_cast<int64_t>(s.size()); }

// The length of an argument's value: a string counts its decoded text, any
// other value its JSON text.
int64_t argumentSize(const json::RawValue& value) {
  // Only text that opens with a quote is worth parsing. The JSON text "a\nb" is 6 bytes with its
  // quotes but counts as 3 once decoded; if parsing fails, the raw length is used.
  if (!value.text.empty() && value.text.front() == '"') {
    auto doc = json::Parse(value.text);
    if (doc.ok() && doc->Root().IsString()) {
      auto s = doc->Root().GetString();
      if (s.ok()) return len(*s);
    }
  }
  return len(value.text);
}

// Lets go of the slack capacity of the entry's texts, left by building them
// piece by piece, before the entry is kept: a long history holds thousands.
void release(HistoryEntry& e) {
  for (std::string* s : {&e.ID, &e.Speaker, &e.Text, &e.Kind}) {
    if (s->capacity() > s->size()) s->shrink_to_fit();
  }
  for (SparseText* s : {&e.MessageID, &e.Source, &e.MailKind, &e.SenderSessionID,
                        &e.ShellExpandedOutput, &e.NoteOrigin, &e.ToolStatus, &e.ToolTitle,
                        &e.Strategy, &e.Mood, &e.ToolName, &e.ToolResult}) {
    if (s->capacity() > s->size()) s->shrink_to_fit();
  }
  if (e.ToolArgs) {
    for (auto& [name, value] : *e.ToolArgs) {
      if (value.text.capacity() > value.text.size()) value.text.shrink_to_fit();
    }
  }
}

// This predicate and the next two decide which mark lists an entry belongs to, see eachMark.
bool speakingEntry(const HistoryEntry& e) { return e.Kind == KindUser || e.Kind == KindAssistant; }

bool timedEntry(const HistoryEntry& e) {
  return (speakingEntry(e) || e.Kind == KindTurnEnd) && e.Timestamp != 0;
}

bool asideEntry(const HistoryEntry& e) { return e.Kind == KindNote && e.NoteOrigin == "honcho"; }

}  // namespace

// An estimate from text lengths plus flat amounts per part, not the real heap use. The result is
// stored in SizeBytes because that same number is subtracted from totalBytes_ when the entry
// leaves or is replaced.
int64_t HistoryEntry::ComputeSize() {
  int64_t n = len(MessageID) + len(ID) + len(Source) + len(MailKind) + len(SenderSessionID) +
              len(Speaker) + len(Text) + len(ToolName) + len(ToolResult);
  if (ShellCommand) {
    n += len(ShellCommand->ID) + len(ShellCommand->Command) + len(ShellCommand->Output) +
         (ShellCommand->Error ? len(*ShellCommand->Error) : 0) + 128;
  } else {
    n += 64;
  }
  if (ToolArgs) {
    // A key of 4 bytes with a decoded value of 2 adds 4 + 16 + 2 = 22.
    for (const auto& [key, value] : *ToolArgs) n += len(key) + 16 + argumentSize(value);
  }
  if (Skill) n += len(Skill->Scope) + len(Skill->Name) + len(Skill->Source) + 16;
  if (ToolTrace) {
    for (const auto& a : ToolTrace->Activities)
      n += len(a.Target) + len(a.Kind) + len(a.Detail) + 16;
    for (const auto& c : ToolTrace->Changes) {
      n += len(c.Kind) + len(c.Path) + len(c.Diff) + len(c.Reason) + 32;
    }
  }
  SizeBytes = n;
  return n;
}

// Empty until something has been evicted; entries dropped by retireLive are not counted here.
std::string BoundedHistory::TruncationNotice() const {
  if (evictedEntries_ <= 0) return {};
  return fmt::format("[{} older messages hidden; the full history is saved]", evictedEntries_);
}

// Returns the index of the oldest entry with this id, or -1. The index is keyed by hash, so
// different ids may share a bucket and each candidate's real ID is compared. Every indexed place
// must still belong to a held entry, or the lookup would read outside entries_.
int64_t BoundedHistory::Find(std::string_view id) const {
  if (id.empty()) return -1;
  const auto it = ids_.find(hashOf(id));
  if (it == ids_.end()) return -1;
  const places& p = it->second;
  const auto here = [&](int64_t place) {
    return entries_[static_cast<size_t>(place - base_)].ID == id;
  };
  if (here(p.first)) return p.first - base_;
  for (const int64_t place : p.later) {
    if (here(place)) return place - base_;
  }
  return -1;
}

// Keeps first as the smallest place and later in ascending order. With places 12 and 15 held,
// adding 10 gives first 10 and later 12, 15; adding 13 instead gives first 12 and later 13, 15.
// Entries with an empty id are not indexed.
void BoundedHistory::indexAdd(const std::string& id, int64_t place) {
  if (id.empty()) return;
  auto [it, added] = ids_.try_emplace(hashOf(id));
  places& p = it->second;
  if (added) {
    p.first = place;
  } else if (place < p.first) {
    p.later.insert(p.later.begin(), p.first);
    p.first = place;
  } else {
    p.later.insert(std::upper_bound(p.later.begin(), p.later.end(), place), place);
  }
}

void BoundedHistory::indexRemove(const std::string& id, int64_t place) {
  if (id.empty()) return;
  const auto it = ids_.find(hashOf(id));
  if (it == ids_.end()) return;
  places& p = it->second;
  if (p.first == place) {
    if (p.later.empty()) {
      // The bucket goes with its last place, so evicted ids do not pile up in the map.
      ids_.erase(it);
      return;
    }
    p.first = p.later.front();
    p.later.erase(p.later.begin());
    return;
  }
  const auto at = std::lower_bound(p.later.begin(), p.later.end(), place);
  if (at != p.later.end() && *at == place) p.later.erase(at);
}

// Callers move places in an order that keeps every id's places ascending:
// nothing passes another entry with the same id.
void BoundedHistory::indexMove(const std::string& id, int64_t from, int64_t to) {
  if (id.empty()) return;
  const auto it = ids_.find(hashOf(id));
  if (it == ids_.end()) return;
  places& p = it->second;
  if (p.first == from) {
    p.first = to;
    return;
  }
  const auto at = std::lower_bound(p.later.begin(), p.later.end(), from);
  if (at != p.later.end() && *at == from) *at = to;
}

bool BoundedHistory::Replace(HistoryEntry entry) {
  const int64_t i = Find(entry.ID);
  if (i < 0) return false;
  entry.ComputeSize();
  release(entry);
  auto& slot = entries_[static_cast<size_t>(i)];
  totalBytes_ += entry.SizeBytes - slot.SizeBytes;
  // The old entry is uncounted and unmarked while slot still holds it; after the move below, its
  // kind and timestamp would be gone. The id index needs no change, since both entries have the
  // same ID.
  count(slot, -1);
  count(entry, 1);
  markRemove(slot, i + base_);
  markAdd(entry, i + base_);
  slot = std::move(entry);
  ++changes_;
  enforceBounds();
  return true;
}

void BoundedHistory::Append(HistoryEntry entry) {
  totalBytes_ += entry.ComputeSize();
  release(entry);
  count(entry, 1);
  // Len() is read before the push, so it is the index the new entry is about to get.
  indexAdd(entry.ID, Len() + base_);
  markAdd(entry, Len() + base_);
  entries_.push_back(std::move(entry));
  enforceBounds();
}

void BoundedHistory::insert(int64_t index, HistoryEntry entry) {
  const int64_t n = Len();
  index = std::clamp<int64_t>(index, 0, n);
  totalBytes_ += entry.ComputeSize();
  release(entry);
  count(entry, 1);
  // The places of the shorter side move by one, oldest first when the front
  // moves back and newest first when the rest moves on, so that no place is
  // taken twice.
  const int64_t at = index + base_;  // the new entry's place before the move
  // With base_ 10 and 5 entries, index 1 moves place 10 to 9, lowers base_ to 9 and frees place
  // 10. Index 4 moves place 14 to 15 and frees 14, with base_ unchanged.
  if (index < n - index) {
    for (int64_t j = 0; j < index; ++j) {
      indexMove(entries_[static_cast<size_t>(j)].ID, j + base_, j + base_ - 1);
    }
    for (marks* m : {&speaking_, &timed_, &nonAside_}) {
      for (auto it = m->begin(); it != m->end() && *it < at; ++it) --*it;
    }
    --base_;
  } else {
    for (int64_t j = n - 1; j >= index; --j) {
      indexMove(entries_[static_cast<size_t>(j)].ID, j + base_, j + base_ + 1);
    }
    for (marks* m : {&speaking_, &timed_, &nonAside_}) {
      for (auto it = m->rbegin(); it != m->rend() && *it >= at; ++it) ++*it;
    }
  }
  // In either case index + base_ is now the freed place.
  indexAdd(entry.ID, index + base_);
  markAdd(entry, index + base_);
  entries_.insert(entries_.begin() + index, std::move(entry));
  ++changes_;
}

// An index out of range is ignored. Limits are not applied here, so the caller's indexes stay
// valid after the call.
void BoundedHistory::replaceAt(int64_t index, HistoryEntry entry) {
  if (index < 0 || index >= Len()) return;
  HistoryEntry& slot = entries_[static_cast<size_t>(index)];
  totalBytes_ = std::max<int64_t>(0, totalBytes_ - slot.SizeBytes) + entry.ComputeSize();
  release(entry);
  count(slot, -1);
  count(entry, 1);
  markRemove(slot, index + base_);
  markAdd(entry, index + base_);
  ++changes_;
  // The ids are compared and unindexed before slot is overwritten, as slot.ID is the key to
  // remove.
  if (slot.ID != entry.ID) {
    indexRemove(slot.ID, index + base_);
    indexAdd(entry.ID, index + base_);
  }
  slot = std::move(entry);
}

void BoundedHistory::Prepend(std::vector<HistoryEntry> older) {
  if (older.empty()) return;
  // Which entries stay is settled before any is touched: the page's ids are
  // read in place.
  std::vector<bool> keep(older.size(), true);
  {
    std::unordered_set<std::string_view> pageIDs;  // ids taken from the page so far
    pageIDs.reserve(older.size());
    for (size_t i = 0; i < older.size(); ++i) {
      const std::string& id = older[i].ID;
      // An id already in the history, or seen earlier in the page, drops the later copy. Entries
      // without an id are always kept.
      if (!id.empty() && (Find(id) >= 0 || !pageIDs.insert(id).second)) keep[i] = false;
    }
  }
  std::vector<HistoryEntry> kept;
  kept.reserve(older.size());
  for (size_t i = 0; i < older.size(); ++i) {
    if (!keep[i]) continue;
    HistoryEntry& e = older[i];
    totalBytes_ += e.ComputeSize();
    release(e);
    count(e, 1);
    kept.push_back(std::move(e));
  }
  // Places may go negative: with base_ 0 and 3 kept entries, the new ones take -3 to -1 and the
  // old first entry stays at 0.
  base_ -= static_cast<int64_t>(kept.size());
  for (size_t j = 0; j < kept.size(); ++j) {
    indexAdd(kept[j].ID, static_cast<int64_t>(j) + base_);
  }
  // Newest first, so that each place goes in front of the marks.
  for (size_t j = kept.size(); j-- > 0;) markAdd(kept[j], static_cast<int64_t>(j) + base_);
  entries_.insert(entries_.begin(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
  // evictFront only raises this value. Left at 40 after a page starting at 20 came in, it would
  // stop enforceBounds from recognising the rest of group 20.
  evictedThrough_ = 0;
  // The larger limits must be on before the next enforceBounds, which could otherwise evict the
  // page just loaded.
  reading_ = true;
  ++changes_;
}

// Walks back from the newest entry to the first one already stamped. Entries with a MessageID are
// passed over and keep Seq 0: 5, 0, 0 (with MessageID), 0 stamped with 6 becomes 5, 6, 0, 6.
void BoundedHistory::Stamp(int64_t seq) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->Seq != 0) break;
    if (it->MessageID.empty()) it->Seq = seq;
  }
}

bool BoundedHistory::retireLive(std::span<const std::string> ids, bool all) {
  // live_ counts the entries with a MessageID, so at zero there is nothing to scan for.
  if (live_ == 0) return false;
  // Kept entries close up in order, each place moving down past the gaps.
  const size_t n = entries_.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    HistoryEntry& e = entries_[i];
    const bool retire = !e.MessageID.empty() &&
                        (all || std::find(ids.begin(), ids.end(), e.MessageID) != ids.end());
    if (retire) {
      totalBytes_ = std::max<int64_t>(0, totalBytes_ - e.SizeBytes);
      count(e, -1);
      indexRemove(e.ID, static_cast<int64_t>(i) + base_);
      continue;
    }
    // Until the first gap an entry is already where it belongs, and moving it would mean moving it
    // onto itself.
    if (kept != i) {
      indexMove(e.ID, static_cast<int64_t>(i) + base_, static_cast<int64_t>(kept) + base_);
      entries_[kept] = std::move(e);
    }
    ++kept;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
  if (kept < n) {
    // The loop leaves the marks alone, so they are rebuilt in one pass from the final places.
    marksRebuild();
    ++changes_;
  }
  return kept < n;
}

void BoundedHistory::SetReading(bool on) {
  reading_ = on;
  if (!on) enforceBounds();
}

// Called with -1 for an entry leaving and 1 for one arriving; Kind and MessageID must be the same
// at both calls for the totals to hold.
void BoundedHistory::count(const HistoryEntry& e, int delta) {
  if (e.Kind == KindShellCommand) shells_ += delta;
  if (!e.MessageID.empty()) live_ += delta;
}

// The index of the last marked entry before end, which is itself excluded, or -1. With base_ 10,
// marks 12 and 15 and end 4, the limit is place 14, so mark 12 is found and 2 returned.
int64_t BoundedHistory::lastBefore(const marks& m, int64_t end) const {
  const int64_t place = std::clamp<int64_t>(end, 0, Len()) + base_;
  if (m.empty() || m.front() >= place) return -1;
  if (m.back() < place) return m.back() - base_;
  return *std::prev(std::lower_bound(m.begin(), m.end(), place)) - base_;
}

// Membership is worked out afresh from the entry's fields. Changing its Kind, Timestamp or
// NoteOrigin in place, without markRemove before and markAdd after, would leave the marks out of
// step.
template <typename Fn>
void BoundedHistory::eachMark(const HistoryEntry& e, Fn&& fn) {
  if (speakingEntry(e)) fn(speaking_);
  if (timedEntry(e)) fn(timed_);
  if (!asideEntry(e)) fn(nonAside_);
}

// Entries come at the end or the front as a rule: those cost nothing to mark.
void BoundedHistory::markAdd(const HistoryEntry& e, int64_t place) {
  eachMark(e, [place](marks& m) {
    if (m.empty() || m.back() < place) {
      m.push_back(place);
    } else if (place < m.front()) {
      m.push_front(place);
    } else {
      m.insert(std::lower_bound(m.begin(), m.end(), place), place);
    }
  });
}

void BoundedHistory::markRemove(const HistoryEntry& e, int64_t place) {
  eachMark(e, [place](marks& m) {
    if (m.empty()) return;
    if (m.back() == place) {
      m.pop_back();
    } else if (m.front() == place) {
      m.pop_front();
    } else if (const auto it = std::lower_bound(m.begin(), m.end(), place);
               it != m.end() && *it == place) {
      m.erase(it);
    }
  });
}

void BoundedHistory::marksRebuild() {
  for (marks* m : {&speaking_, &timed_, &nonAside_}) m->clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int64_t place = static_cast<int64_t>(i) + base_;
    eachMark(entries_[i], [place](marks& m) { m.push_back(place); });
  }
}

// Needs a non-empty history. The index and marks are cleared while base_ is still this entry's
// place; raising base_ after the pop keeps every other place unchanged.
void BoundedHistory::evictFront() {
  HistoryEntry& e = entries_.front();
  totalBytes_ = std::max<int64_t>(0, totalBytes_ - e.SizeBytes);
  ++evictedEntries_;
  evictedThrough_ = std::max(evictedThrough_, e.Seq);
  count(e, -1);
  indexRemove(e.ID, base_);
  markRemove(e, base_);
  entries_.pop_front();  // releases what the entry referenced at once
  ++base_;
}

void BoundedHistory::enforceBounds() {
  const int64_t factor = reading_ ? kReadingFactor : 1;
  const int64_t maxEntries = MaxEntries * factor;
  const int64_t maxBytes = MaxBytes * factor;
  while (!entries_.empty() && (Len() > maxEntries || totalBytes_ > maxBytes)) {
    evictFront();
    // Entries sharing a nonzero Seq leave together: with 7, 7, 8 at the front, evicting the first
    // 7 takes the second too, even if the limits are already met. Seq 0 marks unstamped entries,
    // which are not grouped.
    while (evictedThrough_ > 0 && !entries_.empty() && entries_.front().Seq == evictedThrough_) {
      evictFront();
    }
  }
}

void BoundedHistory::Clear() {
  entries_.clear();
  ids_.clear();
  for (marks* m : {&speaking_, &timed_, &nonAside_}) m->clear();
  base_ = 0;
  totalBytes_ = 0;
  shells_ = 0;
  live_ = 0;
  evictedEntries_ = 0;
  evictedThrough_ = 0;
  reading_ = false;
  // Counted on rather than reset, so clearing shows up as a change as well.
  ++changes_;
}

// Thousands round to the nearest: 1499 gives "1k" and 1500 gives "2k". The switch comes at 999500,
// which would otherwise round to "1000k" and instead gives "1.0m".
std::string formatCount(int64_t n) {
  if (n < 1000) return fmt::format("{}", n);
  if (n < 999500) return fmt::format("{}k", (n + 500) / 1000);
  return fmt::format("{:.1f}m", static_cast<double>(n) / 1000000.0);
}

}  // namespace veltra::transcript
