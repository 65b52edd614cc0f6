/*
 * Picks kaomoji from fixed tables by hash and remainder, and keeps no state that changes between
 * calls. frame and connectingFace hash a seed or a key to choose a variant and pass it to frameAt,
 * where the tick chooses the frame; face needs only the first of these steps. The same arguments
 * therefore give the same picture each time. finishedMood yields names that face can look up, and
 * the two formatters cut milliseconds down to short texts.
 */
#include "tui/chrome/moods.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tui/chrome/detail/moods.hpp"

namespace veltra::chrome {
namespace detail {

// Each mood needs at least one variant, since frame takes a remainder by their number. std::less<>
// lets find accept a string_view without building a std::string.
const std::map<std::string, std::vector<moodVariant>, std::less<>>& moodFrames() {
  static const std::map<std::string, std::vector<moodVariant>, std::less<>> table{
      {"preparing",
       {
           {"(・・ )", "( ・・)"},
       }},
      {"thinking",
       {
           {"( ˘ω˘ )", "( ˘ω˘ ).", "( ˘ω˘ )..", "( ˘ω˘ )..."},
           {"(・ω・ )", "( ・ω・)", "(・ω・ )?", "( ・ω・)?"},
           {"(´-ω-`)", "(´･ω･`)", "(´-ω-`)", "(´･ω･`)!"},
       }},
      {"responding",
       {
           {"(ˊᗜˋ )", "(ˊ-ˋ )", "( ˊᗜˋ)", "( ˊ-ˋ)"},
           {"(˶ᵔ ᗜ ᵔ˶)", "(˶ᵔ ᵕ ᵔ˶)"},
           {"(・ᗜ・)", "(・-・)", "(・ᗜ・)ﾉ", "(・-・)ﾉ"},
       }},
      {"working",
       {
           {"(˶•ᴗ•)ｶﾀ", "(˶•ᴗ•)ｶﾀｶﾀ", "(˶•ᴗ•)ｶﾀｶﾀｶﾀ"},
           {"(・_・ )", "( ・_・)", "(・ᴗ・ )✧"},
           {"(っ•ᴗ•)っ･", "(っ•ᴗ•)っ ･", "(っ•ᴗ•)っ  ･"},
           {"ヽ(･ω･)ﾉ", "ヾ(･ω･)ﾉ"},
           {"(๑•ᴗ•)", "(๑•ᴗ•)✧", "(๑•ᴗ•) ✧"},
       }},
      {"compacting",
       {
           {"(>_<)", "(>.<)"},
       }},
      {"stopping",
       {
           {"(・_・;)"},
       }},
      {"connecting",
       {
           {"(・ω・)ﾉ", "(・ω・)ﾉ ･", "(・ω・)ﾉ ･･", "(・ω・)ﾉ ･･･"},
           {"( ˘ω˘ )～", "( ˘ω˘ )～～", "( ˘ω˘ )～～～"},
           {"(っ•ᴗ•)っ", "(っ•ᴗ•)っ ･", "(っ•ᴗ•)っ ･ﾟ", "(っ•ᴗ•)っ ･ﾟ✧"},
       }},
  };
  return table;
}

// Shared by the moods that runsFast accepts. The mood's name still enters the hash, so two moods
// with the same seed can run different figures.
const std::vector<moodVariant>& fastFrames() {
  // The leading spaces are part of the frames: the figure runs in from the
  // right while its trail grows.
  static const std::vector<moodVariant> table{
      {"    ᕕ( ᐛ )ᕗ", "   εᕕ( ᐛ )ᕗ", "  ε=ᕕ( ᐛ )ᕗ", "ε=ε=ᕕ( ᐛ )ᕗ"},
      {"    ┌( •_•)┘", "   ε┌( •_•)┘", "  ε=┌( •_•)┘", "ε=ε=┌( •_•)┘"},
      {"   ┏( ^o^)┛", "  ≡┏( ^o^)┛", " =≡┏( ^o^)┛", "─=≡┏( ^o^)┛"},
      {"    ﾍ( ´∀`)ﾉ", "   εﾍ( ´∀`)ﾉ", "  ε≡ﾍ( ´∀`)ﾉ", "ε≡ε≡ﾍ( ´∀`)ﾉ"},
      {"      ( つ•̀ω•́)つ", "     ≡( つ•̀ω•́)つ", "   ─=≡( つ•̀ω•́)つ", "─=≡Σ((( つ•̀ω•́)つ"},
      {"    (ง •̀_•́)ง", "   ε(ง •̀_•́)ง", "  ε=(ง •̀_•́)ง", "ε=ε=(ง •̀_•́)ง"},
      {"    ┏( >_<)┛", "   ε┏( >_<)┛", "  ε=┏( >_<)┛", "ε=ε=┏( >_<)┛"},
  };
  return table;
}

// The keys "tired", "long", "quick" and "done" must match what finishedMood returns, because face
// gives an empty view for a key it does not find.
const std::map<std::string, std::vector<std::string_view>, std::less<>>& restingFaces() {
  static const std::map<std::string, std::vector<std::string_view>, std::less<>> table{
      {"done",
       {"(˶ᵔ ᵕ ᵔ˶)", "(๑˃ᴗ˂)", "ヽ(・∀・)ﾉ", "(ᵔᴥᵔ)", "(っ˘ω˘ς)", "(◕‿◕)", "(✿◠‿◠)", "(o´ω｀o)",
        "☻_☻", "ᶘ ᵒᴥᵒᶅ"}},
      {"quick", {"(・ω・)ノ", "(｀・ω・´)", "(^_−)☆", "(^▽^)"}},
      {"long", {"(ง ˃ᴗ˂)ง", "(๑˃ᴗ˂)✧", "(ˊᗜˋ*)✧", "o(≧∀≦)o", "(ﾉ◕ヮ◕)ﾉ*:･ﾟ✧"}},
      {"tired",
       {"(￣ー￣;)ゞ", "(・ω・;)ゞ", "( ˘ᴗ˘ )ﾌｩ", "(´-ω-`)zzZ", "_(:3 」∠)_", "(︶ω︶)",
        "(-＿- )ノ", "(n˘v˘•)¬"}},
      {"failed",
       {"(╥﹏╥)", "(｡•︿•｡)", "(っ- ‸ – ς)", "(ಥ﹏ಥ)", "(╥_╥)", "☹_☹", "(ಠ~ಠ)", "(ಡ_ಡ)", "(ತಎತ)",
        "(ತ_ತ)", "(ಥдಥ)"}},
      {"stopped", {"(・_・;)", "(°ロ°)", "(￣□￣;)", "(ಠ_ಠ)", "(°Д°)"}},
  };
  return table;
}

// Continues FNV-1a from h instead of from a fixed start, so that a seed or an earlier hash can
// serve as the starting state.
uint64_t moodHash(uint64_t h, std::string_view text) {
  // Read as unsigned char, so that bytes above 127 are not sign-extended into the upper bits of h.
  for (unsigned char byte : text) {
    h ^= byte;
    // Unsigned arithmetic wraps at 64 bits, which is what the hash relies on.
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace detail

namespace {

constexpr uint64_t kOffsetBasis = 14695981039346656037ULL;

// The frame of a variant at tick; empty for an empty variant.
std::string_view frameAt(const detail::moodVariant& variant, int64_t tick) {
  if (variant.empty()) return {};
  // Clamped before the cast, because a negative tick would become a huge unsigned number. Tick 6
  // in a variant of four frames gives frame 2.
  const uint64_t at = static_cast<uint64_t>(std::max<int64_t>(tick, 0)) % variant.size();
  return variant[at];
}

bool runsFast(std::string_view mood) {
  static constexpr std::array<std::string_view, 4> kFast{"preparing", "thinking", "responding",
                                                         "working"};
  return std::find(kFast.begin(), kFast.end(), mood) != kFast.end();
}

}  // namespace

std::string_view frame(std::string_view mood, int64_t seed, int64_t tick, bool fast) {
  const auto& moods = detail::moodFrames();
  const auto found = moods.find(mood);
  if (found == moods.end()) return {};
  // The mood must be in moodFrames even with fast set, so the lookup above comes first. Both lists
  // are static, so the reference copies nothing.
  const std::vector<detail::moodVariant>& variants =
      fast && runsFast(mood) ? detail::fastFrames() : found->second;
  // The remainder uses the size of the list just chosen. "working" has five variants of its own
  // against seven fast ones, so one seed can land on different positions when fast changes.
  const uint64_t pick =
      detail::moodHash(static_cast<uint64_t>(std::max<int64_t>(seed, 0)), mood) % variants.size();
  return frameAt(variants[pick], tick);
}

std::string_view face(std::string_view mood, int64_t seed) {
  const auto& moods = detail::restingFaces();
  const auto found = moods.find(mood);
  if (found == moods.end() || found->second.empty()) return {};
  const std::vector<std::string_view>& faces = found->second;
  return faces[detail::moodHash(static_cast<uint64_t>(std::max<int64_t>(seed, 0)), mood) %
               faces.size()];
}

std::string_view connectingFace(std::string_view key, int64_t tick) {
  // The result of find is used unchecked, so the table must keep its "connecting" entry.
  const std::vector<detail::moodVariant>& variants =
      detail::moodFrames().find("connecting")->second;
  // The key's hash takes the place that the seed has in frame.
  return frameAt(variants[detail::moodHash(fnv1a(key), "connecting") % variants.size()], tick);
}

uint64_t fnv1a(std::string_view key) { return detail::moodHash(kOffsetBasis, key); }

std::string_view finishedMood(int64_t elapsedMs) {
  // Exactly 600000 ms is still "long". From 4000 to 179999 ms, and below 1 ms, no test matches and
  // the result is "done".
  if (elapsedMs > 600000) return "tired";
  if (elapsedMs >= 180000) return "long";
  if (elapsedMs >= 1 && elapsedMs <= 3999) return "quick";
  return "done";
}

std::string formatElapsed(int64_t milliseconds) {
  // Fractions are dropped, so 59999 ms gives "59s". 3725000 ms is 3725 s, which gives 3725 / 3600
  // = 1 and 3725 % 3600 / 60 = 2, so "1h 2m".
  const int64_t seconds = milliseconds / 1000;
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m", seconds / 3600, seconds % 3600 / 60);
}

std::string formatGap(int64_t milliseconds) {
  const int64_t minutes = milliseconds / 60000;
  if (minutes < 60) return fmt::format("{}m later", minutes);
  // 2879 minutes still give "47h later" and 2880 give "2d later"; 4319 also give "2d later", since
  // the remainder is dropped.
  if (minutes >= 2880) return fmt::format("{}d later", minutes / 1440);
  return fmt::format("{}h later", minutes / 60);
}

}  // namespace veltra::chrome
