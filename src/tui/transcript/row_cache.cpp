#include "tui/transcript/detail/row_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "tui/transcript/renderer.hpp"

namespace veltra::transcript::detail {
namespace {

// The bytes a fingerprint is taken over: every member in turn, a text by its
// length and its bytes, or for a long one its length and its own 128-bit
// hash, so the buffer stays small whatever the entries hold. A full buffer
// is hashed and its hash begins the next one: each hash is one call over
// bytes that are all written, with no hashing state kept between calls.
class fields {
 public:
  void num(uint64_t v) {
    room(sizeof v);
    std::memcpy(buf_ + used_, &v, sizeof v);
    used_ += sizeof v;
  }
  void str(std::string_view s) {
    num(s.size());
    if (s.size() <= kShort) {
      room(s.size());
      if (!s.empty()) std::memcpy(buf_ + used_, s.data(), s.size());
      used_ += s.size();
      return;
    }
    const XXH128_hash_t h = XXH3_128bits_withSeed(s.data(), s.size(), hashSeed());
    num(h.low64);
    num(h.high64);
  }
  void ptr(const void* p) { num(reinterpret_cast<uintptr_t>(p)); }
  XXH128_hash_t digest() const { return XXH3_128bits_withSeed(buf_, used_, hashSeed()); }

 private:
  static constexpr size_t kShort = 64;
  void room(size_t n) {
    if (used_ + n <= sizeof buf_) return;
    const XXH128_hash_t h = digest();
    std::memcpy(buf_, &h.low64, sizeof h.low64);
    std::memcpy(buf_ + sizeof h.low64, &h.high64, sizeof h.high64);
    used_ = sizeof h.low64 + sizeof h.high64;
  }
  char buf_[512];
  size_t used_ = 0;
};

// Every member of the entry, as its == compares them: the shared parts by
// identity, which the slot keeps alive.
void addEntry(fields& f, const HistoryEntry& e) {
  f.num(e.ToolArgs.has_value());
  if (e.ToolArgs) {
    f.num(e.ToolArgs->size());
    for (const auto& [name, value] : *e.ToolArgs) {
      f.str(name);
      f.str(value.text);
    }
  }
  f.ptr(e.facts.get());
  f.ptr(e.ToolTrace.get());
  f.ptr(e.ShellCommand.get());
  f.ptr(e.Skill.get());
  for (const std::string* s :
       {&e.MessageID.str(), &e.ID, &e.Source.str(), &e.MailKind.str(), &e.SenderSessionID.str(),
        &e.ShellExpandedOutput.str(), &e.NoteOrigin.str(), &e.Speaker, &e.Mood.str(), &e.Text,
        &e.ToolName.str(), &e.ToolResult.str(), &e.ToolStatus.str(), &e.ToolTitle.str(),
        &e.Strategy.str(), &e.Kind}) {
    f.str(*s);
  }
  for (int64_t n : {e.Timestamp, e.SizeBytes, e.Evicted, e.Tools, e.Pending, e.ElapsedMs,
                    e.CacheMissTokens, e.CacheDriftTokens, e.Seq}) {
    f.num(static_cast<uint64_t>(n));
  }
  f.num(std::bit_cast<uint64_t>(e.TokensPerSecond));
  f.num((e.ShellOutputLoaded ? 1u : 0u) | (e.Live ? 2u : 0u));
}

// A slot's cost: its rows, and the texts of its entries although the slot
// holds only their fingerprint, so that a generation holds as many slots as
// its rebuilds need and no more rows than when it held the entries too.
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

rowCache::fingerprint rowCache::fingerprintOf(const rowQuery& q) {
  fields f;
  f.num(static_cast<uint64_t>(q.what));
  f.num(static_cast<uint64_t>(static_cast<int64_t>(q.bodyWidth)));
  f.num(static_cast<uint64_t>(q.at));
  f.str(q.speaker);
  f.str(q.workspace);
  f.str(q.home);
  f.str(q.flags->AssistantName);
  f.num((q.flags->Thinking ? 1u : 0u) | (q.flags->Tools ? 2u : 0u) | (q.flags->Diffs ? 4u : 0u) |
        (q.flags->Compaction ? 8u : 0u));
  f.num(q.entries.size());
  for (const HistoryEntry& e : q.entries) addEntry(f, e);
  const XXH128_hash_t h = f.digest();
  return {h.low64, h.high64};
}

std::optional<std::vector<std::string>> rowCache::get(const rowQuery& query,
                                                      const std::map<std::string, bool>* open) {
  const fingerprint key = fingerprintOf(query);
  const uint64_t h = key.low;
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
    if (it->second.key == key && foldsHold(it->second.reads)) return it->second.rows;
    return std::nullopt;
  }
  if (auto it = previous_.find(h); it != previous_.end()) {
    if (it->second.key != key || !foldsHold(it->second.reads)) return std::nullopt;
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
  slot s{fingerprintOf(query), {}, std::move(reads), rows, cost};
  for (const HistoryEntry& e : query.entries) {
    for (std::shared_ptr<const void> part :
         {std::shared_ptr<const void>(e.facts), std::shared_ptr<const void>(e.ToolTrace),
          std::shared_ptr<const void>(e.ShellCommand), std::shared_ptr<const void>(e.Skill)}) {
      if (part) s.parts.push_back(std::move(part));
    }
  }
  const uint64_t h = s.key.low;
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
