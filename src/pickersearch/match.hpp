// The one fuzzy matcher behind every filter and picker: whether an item
// matches what the user typed, which bytes of its main text to highlight, and
// a rank that orders the matches. Matching is by words: every word of the
// query must match one of the item's fields. Stateless and safe to call from
// any thread.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::pickersearch {

// Three numbers compared lexicographically; higher is better. For an item:
// {exact, tier sum, score sum}; for one word against one field: {tier,
// bonus, score}.
struct Rank {
  std::array<int, 3> values{};

  // -1, 0 or 1 as this rank is lower than, equal to or higher than other.
  // Inline: lists sort by it.
  int Compare(const Rank& other) const {
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] != other.values[i]) return values[i] < other.values[i] ? -1 : 1;
    }
    return 0;
  }
  friend bool operator==(const Rank&, const Rank&) = default;
  friend std::strong_ordering operator<=>(const Rank&, const Rank&) = default;
};

// The text with every white-space character and every one of "-", "_", ".",
// ":" and "/" removed and every other character lower-cased.
std::string Key(std::string_view text);

// The query's words: the pieces between runs of white space, each through
// Key, empty ones dropped. No words means no query.
std::vector<std::string> Words(std::string_view query);

// The byte offsets that Match highlights, with the parts of a vector that
// callers use. Up to kInline of them are kept in place, so that matching
// every item of a list on each keystroke allocates nothing for most of
// them; more move to the heap.
class Positions {
 public:
  using value_type = size_t;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = size_t&;
  using const_reference = const size_t&;
  using iterator = size_t*;
  using const_iterator = const size_t*;

  static constexpr size_t kInline = 8;

  Positions() = default;
  Positions(std::initializer_list<size_t> values) {
    for (const size_t v : values) push_back(v);
  }
  Positions(const Positions& other) { *this = other; }
  Positions(Positions&& other) noexcept { *this = std::move(other); }
  Positions& operator=(const Positions& other) {
    if (this == &other) return *this;
    heap_ = other.heap_;
    size_ = other.size_;
    if (heap_.empty()) std::copy(other.inline_, other.inline_ + size_, inline_);
    return *this;
  }
  Positions& operator=(Positions&& other) noexcept {
    if (this == &other) return *this;
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    if (heap_.empty()) std::copy(other.inline_, other.inline_ + size_, inline_);
    other.heap_.clear();
    other.size_ = 0;
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const size_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  size_t* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const size_t* begin() const { return data(); }
  const size_t* end() const { return data() + size_; }
  size_t* begin() { return data(); }
  size_t* end() { return data() + size_; }
  size_t operator[](size_t i) const { return data()[i]; }
  size_t& operator[](size_t i) { return data()[i]; }

  void push_back(size_t v) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
    heap_.push_back(v);
    ++size_;
  }
  // Keeps the first n (n at most size()).
  void resize(size_t n) {
    if (!heap_.empty()) heap_.resize(n);
    size_ = n;
  }
  void clear() { resize(0); }

  friend bool operator==(const Positions& a, const Positions& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const Positions& a, const std::vector<size_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Only the first size_ entries are ever read, so the rest need no
  // initialising; heap_ holds all of them once there are more than kInline.
  size_t inline_[kInline];
  size_t size_ = 0;
  std::vector<size_t> heap_;
};

// What Match found for one item.
struct MatchResult {
  // Ascending byte offsets, in the first field, of the characters that the
  // words matched there.
  Positions positions;
  // Whether every word matched some field.
  bool matched = false;
  Rank rank;
};

// Matches the words (as Words gives them) against the item's fields, its
// most important text first. No words match every item with rank {0, 0, 0};
// a word that no field matches leaves the item unmatched.
MatchResult Match(std::span<const std::string> words, std::span<const std::string_view> fields);
MatchResult Match(std::span<const std::string> words,
                  std::initializer_list<std::string_view> fields);

// Match(words, fields).matched without the rank and the positions: each
// word stops at the first field that it matches. For filters that only
// keep or drop items.
bool Matches(std::span<const std::string> words, std::span<const std::string_view> fields);

}  // namespace veltra::pickersearch
