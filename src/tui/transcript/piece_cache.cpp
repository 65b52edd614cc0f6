/*
 * Keeps rendered pieces in two generations bounded by bytes. New entries go into the current map;
 * when one no longer fits, that map replaces the previous one, dropping its contents. A hit in the
 * older map is copied forward, so a piece still being read survives.
 */
#include "tui/transcript/detail/piece_cache.hpp"

namespace veltra::transcript::detail {

std::optional<std::string> pieceCache::get(const pieceKey& key) {
  std::scoped_lock lock(mu_);
  if (!(palette_ == chrome::ActiveInk())) {
    palette_ = chrome::ActiveInk();
    current_.clear();
    previous_.clear();
    total_ = 0;
  }
  if (auto it = current_.find(key); it != current_.end()) return it->second;
  if (auto it = previous_.find(key); it != previous_.end()) {
    // Copied before rotateFor, which may replace previous_ and leave the iterator dangling.
    std::string piece = it->second;
    const size_t cost = costOf(key, piece);
    if (cost <= kGenerationBytes) {
      rotateFor(cost);
      current_.emplace(key, piece);
      total_ += cost;
    }
    return piece;
  }
  return std::nullopt;
}

void pieceCache::put(const pieceKey& key, const std::string& piece,
                     const chrome::Ink& renderedWith) {
  const size_t cost = costOf(key, piece);
  if (cost > kGenerationBytes) return;
  std::scoped_lock lock(mu_);
  // Ink that changed during rendering must not be stored under the new palette.
  if (!(renderedWith == palette_)) return;
  if (current_.contains(key)) return;
  rotateFor(cost);
  // A copy, so the cache holds no larger buffer alive.
  current_.emplace(key, std::string(piece));
  total_ += cost;
}

size_t pieceCache::entries() {
  std::scoped_lock lock(mu_);
  return current_.size();
}

void pieceCache::rotateFor(size_t cost) {
  if (kGenerationBytes - total_ < cost) {
    previous_ = std::move(current_);
    current_.clear();
    total_ = 0;
  }
}

}  // namespace veltra::transcript::detail
