#include "tui/transcript/detail/row_cache.hpp"

#include <algorithm>
#include <functional>

namespace veltra::transcript::detail {
namespace {

// The slot's hash: everything compared on a hit except the fold states.
// Leaving a member out of the hash only makes slots share a bucket; a hit
// always compares the whole query.
uint64_t hashOf(const rowQuery& q) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001b3ull + (h >> 29); };
  auto str = [&mix](std::string_view s) { mix(std::hash<std::string_view>{}(s)); };
  mix(static_cast<uint64_t>(q.what));
  mix(static_cast<uint64_t>(q.bodyWidth));
  mix(static_cast<uint64_t>(q.at));
  str(q.speaker);
  str(q.workspace);
  str(q.home);
  str(q.flags->AssistantName);
  mix((q.flags->Thinking ? 1u : 0u) | (q.flags->Tools ? 2u : 0u) | (q.flags->Diffs ? 4u : 0u) |
      (q.flags->Compaction ? 8u : 0u));
  for (const HistoryEntry& e : q.entries) {
    str(e.Kind);
    str(e.ID);
    str(e.MessageID);
    str(e.Text);
    str(e.ToolName);
    str(e.ToolResult);
    str(e.Speaker);
    str(e.Mood);
    mix(static_cast<uint64_t>(e.Timestamp));
    mix(static_cast<uint64_t>(e.Seq));
    mix(static_cast<uint64_t>(e.Pending));
    mix(reinterpret_cast<uintptr_t>(e.ToolTrace.get()));
  }
  return h;
}

size_t costOf(std::span<const HistoryEntry> entries, const std::vector<std::string>& rows) {
  size_t cost = 256;
  for (const HistoryEntry& e : entries) {
    cost += 256 + e.Text.size() + e.ToolResult.size() + e.ShellExpandedOutput.size() +
            e.ToolTitle.size();
    if (e.ToolArgs) {
      for (const auto& [name, value] : *e.ToolArgs) cost += name.size() + value.text.size() + 32;
    }
  }
  for (const std::string& r : rows) cost += r.size() + 32;
  return cost;
}

}  // namespace

openReads*& openRecorder() {
  thread_local openReads* recorder = nullptr;
  return recorder;
}

bool rowCache::matches(const slot& s, const rowQuery& q) {
  return s.what == q.what && s.bodyWidth == q.bodyWidth && s.at == q.at && s.flags == *q.flags &&
         s.speaker == q.speaker && s.workspace == q.workspace && s.home == q.home &&
         std::equal(s.entries.begin(), s.entries.end(), q.entries.begin(), q.entries.end());
}

std::optional<std::vector<std::string>> rowCache::get(const rowQuery& query,
                                                      const std::map<std::string, bool>* open) {
  const uint64_t h = hashOf(query);
  std::scoped_lock lock(mu_);
  if (!(palette_ == chrome::ActiveInk())) {
    palette_ = chrome::ActiveInk();
    current_.clear();
    previous_.clear();
    total_ = 0;
    previous_total_ = 0;
  }
  auto foldsHold = [open](const openReads& reads) {
    for (const auto& [key, was] : reads) {
      bool now = false;
      if (open != nullptr) {
        const auto it = open->find(key);
        now = it != open->end() && it->second;
      }
      if (now != was) return false;
    }
    return true;
  };
  if (auto it = current_.find(h); it != current_.end()) {
    if (matches(it->second, query) && foldsHold(it->second.reads)) return it->second.rows;
    return std::nullopt;
  }
  if (auto it = previous_.find(h); it != previous_.end()) {
    if (!matches(it->second, query) || !foldsHold(it->second.reads)) return std::nullopt;
    slot s = std::move(it->second);
    previous_.erase(it);
    previous_total_ -= s.cost;
    std::vector<std::string> rows = s.rows;
    const size_t cost = s.cost;
    rotateFor(cost);
    current_.insert_or_assign(h, std::move(s));
    total_ += cost;
    return rows;
  }
  return std::nullopt;
}

void rowCache::put(const rowQuery& query, openReads reads, const std::vector<std::string>& rows) {
  const size_t cost = costOf(query.entries, rows);
  if (cost > kGenerationBytes) return;
  const uint64_t h = hashOf(query);
  slot s{query.what,
         query.bodyWidth,
         *query.flags,
         std::string(query.speaker),
         query.at,
         std::string(query.workspace),
         std::string(query.home),
         std::vector<HistoryEntry>(query.entries.begin(), query.entries.end()),
         std::move(reads),
         rows,
         cost};
  std::scoped_lock lock(mu_);
  if (!(palette_ == chrome::ActiveInk())) return;
  if (auto it = current_.find(h); it != current_.end()) {
    total_ -= it->second.cost;
    current_.erase(it);
  }
  rotateFor(cost);
  current_.insert_or_assign(h, std::move(s));
  total_ += cost;
}

size_t rowCache::entries() {
  std::scoped_lock lock(mu_);
  return current_.size() + previous_.size();
}

size_t rowCache::cost() {
  std::scoped_lock lock(mu_);
  return total_ + previous_total_;
}

void rowCache::rotateFor(size_t cost) {
  if (kGenerationBytes - total_ < cost) {
    previous_ = std::move(current_);
    current_.clear();
    previous_total_ = total_;
    total_ = 0;
  }
}

std::shared_ptr<rowCache> newRowCache() { return std::make_shared<rowCache>(); }

}  // namespace veltra::transcript::detail
