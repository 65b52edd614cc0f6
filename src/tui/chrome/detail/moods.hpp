// The face tables behind the moods. Built once, on first use, and only read
// afterwards; the order of every list matters, since seeds and ticks pick
// entries by position.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::chrome::detail {

// One cycle of frames.
using moodVariant = std::vector<std::string_view>;

// The moving moods, each with its variants.
const std::map<std::string, std::vector<moodVariant>, std::less<>>& moodFrames();
// The fast variants, shared by the working moods of a fast session.
const std::vector<moodVariant>& fastFrames();
// The resting moods, each with its faces.
const std::map<std::string, std::vector<std::string_view>, std::less<>>& restingFaces();

// The FNV-1a step over the bytes of text, starting from h.
uint64_t moodHash(uint64_t h, std::string_view text);

}  // namespace veltra::chrome::detail
