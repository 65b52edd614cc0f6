// The entry size estimate and the bounded store.
#include "tui/transcript/history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/json/reader.hpp"

namespace veltra::transcript {
namespace {

int64_t len(std::string_view s) { return static_cast<int64_t>(s.size()); }

// The length of an argument's value: a string counts its decoded text, any
// other value its JSON text.
int64_t argumentSize(const json::RawValue& value) {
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

}  // namespace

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

std::string BoundedHistory::TruncationNotice() const {
  if (evictedEntries_ <= 0) return {};
  return fmt::format("[{} older messages hidden; the full history is saved]", evictedEntries_);
}

int64_t BoundedHistory::Find(std::string_view id) const {
  if (id.empty()) return -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].ID == id) return static_cast<int64_t>(i);
  }
  return -1;
}

bool BoundedHistory::Replace(HistoryEntry entry) {
  const int64_t i = Find(entry.ID);
  if (i < 0) return false;
  entry.ComputeSize();
  release(entry);
  auto& slot = entries_[static_cast<size_t>(i)];
  totalBytes_ += entry.SizeBytes - slot.SizeBytes;
  count(slot, -1);
  count(entry, 1);
  slot = std::move(entry);
  enforceBounds();
  return true;
}

void BoundedHistory::Append(HistoryEntry entry) {
  totalBytes_ += entry.ComputeSize();
  release(entry);
  count(entry, 1);
  entries_.push_back(std::move(entry));
  enforceBounds();
}

void BoundedHistory::insert(int64_t index, HistoryEntry entry) {
  index = std::clamp<int64_t>(index, 0, Len());
  totalBytes_ += entry.ComputeSize();
  release(entry);
  count(entry, 1);
  entries_.insert(entries_.begin() + index, std::move(entry));
}

void BoundedHistory::replaceAt(int64_t index, HistoryEntry entry) {
  if (index < 0 || index >= Len()) return;
  HistoryEntry& slot = entries_[static_cast<size_t>(index)];
  totalBytes_ = std::max<int64_t>(0, totalBytes_ - slot.SizeBytes) + entry.ComputeSize();
  release(entry);
  count(slot, -1);
  count(entry, 1);
  slot = std::move(entry);
}

void BoundedHistory::Prepend(std::vector<HistoryEntry> older) {
  if (older.empty()) return;
  std::vector<std::string_view> seen;
  for (const auto& e : entries_) {
    if (!e.ID.empty()) seen.push_back(e.ID);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> pageIDs;  // ids taken from the page so far
  std::vector<HistoryEntry> kept;
  kept.reserve(older.size());
  for (auto& e : older) {
    if (!e.ID.empty()) {
      if (std::binary_search(seen.begin(), seen.end(), std::string_view(e.ID)) ||
          std::find(pageIDs.begin(), pageIDs.end(), e.ID) != pageIDs.end()) {
        continue;
      }
      pageIDs.push_back(e.ID);
    }
    totalBytes_ += e.ComputeSize();
    release(e);
    count(e, 1);
    kept.push_back(std::move(e));
  }
  entries_.insert(entries_.begin(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
  evictedThrough_ = 0;
  reading_ = true;
}

void BoundedHistory::Stamp(int64_t seq) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->Seq != 0) break;
    if (it->MessageID.empty()) it->Seq = seq;
  }
}

bool BoundedHistory::retireLive(std::span<const std::string> ids, bool all) {
  const auto removed = std::erase_if(entries_, [&](const HistoryEntry& e) {
    const bool retire = !e.MessageID.empty() &&
                        (all || std::find(ids.begin(), ids.end(), e.MessageID) != ids.end());
    if (retire) {
      totalBytes_ = std::max<int64_t>(0, totalBytes_ - e.SizeBytes);
      count(e, -1);
    }
    return retire;
  });
  return removed > 0;
}

void BoundedHistory::SetReading(bool on) {
  reading_ = on;
  if (!on) enforceBounds();
}

void BoundedHistory::count(const HistoryEntry& e, int delta) {
  if (e.Kind == KindShellCommand) shells_ += delta;
}

void BoundedHistory::evictFront() {
  HistoryEntry& e = entries_.front();
  totalBytes_ = std::max<int64_t>(0, totalBytes_ - e.SizeBytes);
  ++evictedEntries_;
  evictedThrough_ = std::max(evictedThrough_, e.Seq);
  count(e, -1);
  entries_.pop_front();  // releases what the entry referenced at once
}

void BoundedHistory::enforceBounds() {
  const int64_t factor = reading_ ? kReadingFactor : 1;
  const int64_t maxEntries = MaxEntries * factor;
  const int64_t maxBytes = MaxBytes * factor;
  while (!entries_.empty() && (Len() > maxEntries || totalBytes_ > maxBytes)) {
    evictFront();
    while (evictedThrough_ > 0 && !entries_.empty() && entries_.front().Seq == evictedThrough_) {
      evictFront();
    }
  }
}

void BoundedHistory::Clear() {
  entries_.clear();
  totalBytes_ = 0;
  shells_ = 0;
  evictedEntries_ = 0;
  evictedThrough_ = 0;
  reading_ = false;
}

std::string formatCount(int64_t n) {
  if (n < 1000) return fmt::format("{}", n);
  if (n < 999500) return fmt::format("{}k", (n + 500) / 1000);
  return fmt::format("{:.1f}m", static_cast<double>(n) / 1000000.0);
}

}  // namespace veltra::transcript
