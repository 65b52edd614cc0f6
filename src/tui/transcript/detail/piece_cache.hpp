// The cache of rendered markdown blocks: two generations of at most 1 MiB
// of cost each, keyed by a seeded 128-bit hash (XXH3) of the block, the width and the digest
// of the block before it (so the cache holds no copy of the texts it was
// given), and dropped whole when the palette changes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sys/crypto.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::transcript::detail {

struct pieceKey {
  std::array<uint64_t, 2> block;  // a seeded 128-bit hash of the block's text
  int width;
  sys::Sha256Digest prev;
  size_t blockBytes = 0;  // the block's length, which its cost still counts
  friend auto operator<=>(const pieceKey&, const pieceKey&) = default;
};

class pieceCache {
 public:
  static constexpr size_t kGenerationBytes = 1024 * 1024;

  // A hit, promoted from the previous generation when found there. A
  // palette other than the cache's drops both generations first.
  std::optional<std::string> get(const pieceKey& key);
  // Stores a piece rendered with renderedWith; a piece whose render used
  // another palette than the cache's is not stored, so a render that spans
  // a palette change cannot leave old colours under the new palette.
  void put(const pieceKey& key, const std::string& piece, const chrome::Ink& renderedWith);
  size_t entries();

 private:
  static size_t costOf(const pieceKey& key, const std::string& piece) {
    return key.blockBytes + piece.size() + 32;
  }
  void rotateFor(size_t cost);

  std::mutex mu_;
  chrome::Ink palette_;
  std::map<pieceKey, std::string> current_, previous_;
  size_t total_ = 0;
};

}  // namespace veltra::transcript::detail
