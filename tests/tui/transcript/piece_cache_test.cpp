#include "tui/transcript/detail/piece_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sys/crypto.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::transcript {
namespace {

detail::pieceKey keyOf(std::string_view block) {
  const sys::Sha256Digest d = sys::Sha256(block);
  uint64_t low = 0, high = 0;
  std::memcpy(&low, d.data(), sizeof low);
  std::memcpy(&high, d.data() + sizeof low, sizeof high);
  return {{low, high}, 40, {}, block.size()};
}

class PieceCache : public ::testing::Test {
 protected:
  void SetUp() override { chrome::UseInk(chrome::Ink{}); }
};

TEST_F(PieceCache, PieceCacheStoresOnlyUnderThePaletteItWasRenderedWith) {
  detail::pieceCache cache;
  const detail::pieceKey key = keyOf("block");
  EXPECT_FALSE(cache.get(key));  // adopts the empty palette
  chrome::Ink other;
  other.Strong = "#123456";
  cache.put(key, "old colours", other);  // rendered under another palette
  EXPECT_FALSE(cache.get(key));
  cache.put(key, "piece", chrome::ActiveInk());
  EXPECT_EQ(cache.get(key), "piece");
  chrome::UseInk(other);
  EXPECT_FALSE(cache.get(key));  // a palette change drops everything
  chrome::UseInk(chrome::Ink{});
}

TEST_F(PieceCache, PieceCacheKeepsTwoGenerations) {
  detail::pieceCache cache;
  const detail::pieceKey small = keyOf("small");
  EXPECT_FALSE(cache.get(small));
  cache.put(small, "piece", chrome::ActiveInk());
  const std::string third(300 * 1024, 'x');  // each costs a little over 300 KiB
  auto fill = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      cache.put(keyOf("big" + std::to_string(i)), third, chrome::ActiveInk());
    }
  };
  fill(0, 4);  // the fourth rotates: small now lives in the previous generation
  EXPECT_EQ(cache.get(small), "piece");  // found, and promoted into the current one
  fill(4, 3);                            // one more rotation: the promoted piece survives it
  EXPECT_EQ(cache.get(small), "piece");
  fill(6, 7);  // two rotations without a lookup drop it
  EXPECT_FALSE(cache.get(small));
  // A piece costing more than a generation is never stored.
  const detail::pieceKey huge = keyOf("huge");
  cache.put(huge, std::string(detail::pieceCache::kGenerationBytes, 'y'), chrome::ActiveInk());
  EXPECT_FALSE(cache.get(huge));
}

}  // namespace
}  // namespace veltra::transcript
