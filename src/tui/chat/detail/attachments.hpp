// The composer's numbered attachment sets: pictures and long pastes are kept
// beside the text, which refers to them by markers such as "[Image #2]" or
// "[Paste #1, +40 lines]". The markers are ordinary text; whatever markers
// the text holds when it is sent decide what travels with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/submissions.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {

// One marker found in a text: its byte range and its number (none when the
// digits do not fit a 64-bit integer).
struct markerMatch {
  size_t start = 0, end = 0;
  std::optional<int64_t> number;
};

// A pasted picture as it will be sent, and its thumbnail when the terminal
// shows one.
struct pastedImage {
  daemon::ImageAttachment image;
  std::optional<thumbnail> thumb;
};

struct imageKind {
  // "[Image #n]", "[Audio #n]" or "[Video #n]" by the MIME type's top level.
  static std::string marker(int64_t n, const pastedImage& item);
  static std::vector<markerMatch> matches(std::string_view text);
};
struct pasteKind {
  // "[Paste #n, +L lines]" beyond 10 lines, else "[Paste #n, M chars]".
  static std::string marker(int64_t n, const std::string& item);
  static std::vector<markerMatch> matches(std::string_view text);
};
// Markers of either kind, with or without a number that parses.
std::vector<markerMatch> anyMarkers(std::string_view text);
bool isImageMarker(std::string_view text);
bool isPasteMarker(std::string_view text);

template <typename Item, typename Kind>
struct attachments {
  std::optional<std::map<int64_t, Item>> byNumber;  // absent until the first add
  int64_t next = 0;                                 // the highest number handed out
  Kind kind;

  std::string add(Item item) {
    if (!byNumber) byNumber.emplace();
    ++next;
    std::string m = Kind::marker(next, item);
    (*byNumber)[next] = std::move(item);
    return m;
  }
  const Item* find(int64_t n) const {
    if (!byNumber) return nullptr;
    auto it = byNumber->find(n);
    return it == byNumber->end() ? nullptr : &it->second;
  }
  // Each held number the text refers to, once, in the order of its first
  // marker.
  std::vector<int64_t> referenced(std::string_view text) const {
    std::vector<int64_t> out;
    for (const markerMatch& m : Kind::matches(text)) {
      if (!m.number || !find(*m.number)) continue;
      if (std::find(out.begin(), out.end(), *m.number) == out.end()) out.push_back(*m.number);
    }
    return out;
  }
  // The text with its markers renumbered 1, 2, 3 … in the order of first
  // reference, and the items in that order; markers of numbers the set does
  // not hold stay as written.
  std::pair<std::string, std::vector<Item>> resolve(std::string_view text) const {
    const std::vector<int64_t> numbers = referenced(text);
    std::vector<Item> items;
    for (int64_t n : numbers) items.push_back(*find(n));
    std::string out = rewrite(text, [&](int64_t n) -> std::optional<std::string> {
      auto it = std::find(numbers.begin(), numbers.end(), n);
      if (it == numbers.end()) return std::nullopt;
      const auto i = static_cast<size_t>(it - numbers.begin());
      return Kind::marker(static_cast<int64_t>(i + 1), items[i]);
    });
    return {std::move(out), std::move(items)};
  }
  // Brings items that the text numbers 1 … k into the set under new numbers
  // after those already there, and rewrites the text to match.
  std::string adopt(std::string_view text, const std::vector<Item>& items) {
    const int64_t base = next;
    for (const Item& item : items) add(item);
    return rewrite(text, [&](int64_t n) -> std::optional<std::string> {
      if (n < 1 || n > static_cast<int64_t>(items.size())) return std::nullopt;
      return Kind::marker(base + n, items[static_cast<size_t>(n - 1)]);
    });
  }
  void clear() {
    byNumber.reset();
    next = 0;
  }
  bool empty() const { return !byNumber || byNumber->empty(); }

 private:
  template <typename F>
  static std::string rewrite(std::string_view text, F replacement) {
    std::string out;
    size_t at = 0;
    for (const markerMatch& m : Kind::matches(text)) {
      std::optional<std::string> r;
      if (m.number) r = replacement(*m.number);
      if (!r) continue;
      out.append(text.substr(at, m.start - at));
      out += *r;
      at = m.end;
    }
    out.append(text.substr(at));
    return out;
  }
};

using imageSet = attachments<pastedImage, imageKind>;
using pasteSet = attachments<std::string, pasteKind>;

// The attachments as a prompt sends them, and back.
std::vector<daemon::ImageAttachment> imagesOf(const std::vector<pastedImage>& items);
std::vector<pastedImage> pastedImages(const std::vector<daemon::ImageAttachment>& images);

struct markerRange {
  int start = 0, end = 0;
  bool found = false;
};
// The marker around a cursor column of one composer line (in characters):
// backward, one whose first character is before the cursor and that ends at
// or after it; forward, one that starts at or before it and ends after it.
markerRange markerSpan(std::u32string_view line, int cursor, bool backward);

}  // namespace veltra::chat
