#include "tui/chrome/moods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tui/chrome/detail/moods.hpp"

namespace veltra::chrome {
namespace {

const std::vector<std::string> kMoving{"preparing",  "thinking", "responding", "working",
                                       "compacting", "stopping", "connecting"};

TEST(MoodTimes, ElapsedTimesAtEveryUnitBoundary) {
  struct Case {
    int64_t ms;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {0, "0s"},
           {999, "0s"},
           {59'999, "59s"},
           {60'000, "1m 0s"},
           {61'500, "1m 1s"},
           {3'599'999, "59m 59s"},
           {3'600'000, "1h 0m"},
           {7'380'000, "2h 3m"},
           {90'061'000, "25h 1m"},  // hours do not roll into days
       }) {
    EXPECT_EQ(formatElapsed(c.ms), c.want) << c.ms;
  }
}

TEST(MoodTimes, GapsInMinutesHoursAndDays) {
  constexpr int64_t kMinute = 60'000;
  struct Case {
    int64_t ms;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {0, "0m later"},
           {kMinute - 1, "0m later"},
           {59 * kMinute, "59m later"},
           {60 * kMinute, "1h later"},
           {47 * 60 * kMinute, "47h later"},
           {2879 * kMinute, "47h later"},
           {48 * 60 * kMinute, "2d later"},
           {(5 * 1440 + 1439) * kMinute, "5d later"},
       }) {
    EXPECT_EQ(formatGap(c.ms), c.want) << c.ms;
  }
}

TEST(MoodHash, IsTheStandardFnv1a) {
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ULL);
}

// The tables as listed: a lost or doubled entry shifts every pick after it.
TEST(MoodTables, HoldEveryVariantFrameAndFace) {
  const std::vector<std::pair<std::string, std::vector<size_t>>> moving{
      {"preparing", {2}},           {"thinking", {4, 4, 4}}, {"responding", {4, 2, 4}},
      {"working", {3, 3, 3, 2, 3}}, {"compacting", {2}},     {"stopping", {1}},
      {"connecting", {4, 3, 4}},
  };
  ASSERT_EQ(detail::moodFrames().size(), moving.size());
  for (const auto& [name, lengths] : moving) {
    const auto& variants = detail::moodFrames().at(name);
    std::vector<size_t> got;
    for (const auto& v : variants) got.push_back(v.size());
    EXPECT_EQ(got, lengths) << name;
  }
  ASSERT_EQ(detail::fastFrames().size(), 7u);
  for (const auto& v : detail::fastFrames()) EXPECT_EQ(v.size(), 4u);

  const std::vector<std::pair<std::string, size_t>> resting{
      {"done", 10}, {"quick", 4}, {"long", 5}, {"tired", 8}, {"failed", 11}, {"stopped", 5}};
  ASSERT_EQ(detail::restingFaces().size(), resting.size());
  for (const auto& [name, count] : resting) {
    EXPECT_EQ(detail::restingFaces().at(name).size(), count) << name;
  }
}

// Frames picked by seed and tick, pinned against a separate reckoning of the
// hash (the seed is the starting value, the mood's name the bytes hashed).
TEST(MoodFrames, PickTheVariantBySeedAndTheFrameByTick) {
  struct Case {
    const char* mood;
    int64_t seed;
    int64_t tick;
    bool fast;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"thinking", 0, 0, false, "(´-ω-`)"},
           {"thinking", 0, 3, false, "(´･ω･`)!"},
           {"thinking", 0, 5, false, "(´･ω･`)"},
           {"thinking", 3, 1, false, "( ˘ω˘ )."},
           {"thinking", 1'735'689'600'000, 2, false, "(´-ω-`)"},
           {"working", 0, 2, false, "(・ᴗ・ )✧"},
           {"working", 0, 3, false, "(・_・ )"},
           {"working", 7, 1, false, "(˶•ᴗ•)ｶﾀｶﾀ"},
           {"responding", 1, 1, false, "(˶ᵔ ᵕ ᵔ˶)"},
           {"connecting", 2, 3, false, "(っ•ᴗ•)っ ･ﾟ✧"},
           {"preparing", 9, 1, false, "( ・・)"},
           {"compacting", 4, 3, false, "(>.<)"},
           // Fast sessions run the fast variants, picked among seven.
           {"thinking", 0, 3, true, "ε=ε=┏( >_<)┛"},
           {"working", 2, 0, true, "    ┏( >_<)┛"},
           {"preparing", 3, 1, true, "   ε┌( •_•)┘"},
           {"responding", 7, 2, true, "  ε=(ง •̀_•́)ง"},
       }) {
    EXPECT_EQ(frame(c.mood, c.seed, c.tick, c.fast), c.want)
        << c.mood << " seed " << c.seed << " tick " << c.tick << " fast " << c.fast;
  }
}

// One seed keeps one variant: the ticks walk that variant's frames in order
// and start over.
TEST(MoodFrames, ATurnCyclesThroughOneVariant) {
  for (const std::string& mood : kMoving) {
    for (bool fast : {false, true}) {
      for (int64_t seed = 0; seed < 40; ++seed) {
        std::vector<std::string_view> cycle;
        for (int64_t tick = 0; tick < 12; ++tick) cycle.push_back(frame(mood, seed, tick, fast));
        const auto& pool =
            fast && mood != "compacting" && mood != "stopping" && mood != "connecting"
                ? detail::fastFrames()
                : detail::moodFrames().at(mood);
        const auto variant = std::find_if(
            pool.begin(), pool.end(), [&](const auto& v) { return v.front() == cycle.front(); });
        ASSERT_NE(variant, pool.end()) << mood << " " << seed;
        for (size_t t = 0; t < cycle.size(); ++t) {
          EXPECT_EQ(cycle[t], (*variant)[t % variant->size()]) << mood << " " << seed << " " << t;
        }
      }
    }
  }
}

TEST(MoodFrames, DegenerateSeedsTicksAndMoods) {
  for (const std::string& mood : kMoving) {
    for (bool fast : {false, true}) {
      for (int64_t tick : {0, 1, 2, 3}) {
        // A negative seed picks what seed 0 picks.
        EXPECT_EQ(frame(mood, -1, tick, fast), frame(mood, 0, tick, fast)) << mood;
        EXPECT_EQ(frame(mood, INT64_MIN, tick, fast), frame(mood, 0, tick, fast)) << mood;
      }
      // A negative tick draws the first frame rather than reading before the
      // table.
      EXPECT_EQ(frame(mood, 5, -1, fast), frame(mood, 5, 0, fast)) << mood;
      EXPECT_EQ(frame(mood, 5, INT64_MIN, fast), frame(mood, 5, 0, fast)) << mood;
    }
    // Compacting, stopping and connecting have no fast form.
    if (mood == "compacting" || mood == "stopping" || mood == "connecting") {
      for (int64_t seed = 0; seed < 20; ++seed) {
        for (int64_t tick = 0; tick < 5; ++tick) {
          EXPECT_EQ(frame(mood, seed, tick, true), frame(mood, seed, tick, false)) << mood;
        }
      }
    }
  }
  // Stopping holds one face whatever the tick.
  for (int64_t tick = 0; tick < 10; ++tick)
    EXPECT_EQ(frame("stopping", 3, tick, false), "(・_・;)");
  // A mood that does not move has nothing to draw (and no variants to take a
  // modulo by).
  for (const char* still : {"done", "failed", "", "Thinking", "unknown"}) {
    EXPECT_EQ(frame(still, 0, 0, false), "") << still;
    EXPECT_EQ(frame(still, 0, 0, true), "") << still;
  }
}

TEST(MoodFaces, RestingFacesBySeed) {
  struct Case {
    const char* mood;
    int64_t seed;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"done", 0, "(っ˘ω˘ς)"},
           {"done", 1, "ᶘ ᵒᴥᵒᶅ"},
           {"done", -7, "(っ˘ω˘ς)"},  // a negative seed counts as 0
           {"quick", 0, "(^▽^)"},
           {"failed", 3, "(ತಎತ)"},
           {"tired", 1'735'689'600'000, "(-＿- )ノ"},
           {"stopped", 2, "(￣□￣;)"},
           {"long", 3, "(ˊᗜˋ*)✧"},
           // Moods without faces.
           {"thinking", 0, ""},
           {"", 0, ""},
           {"Done", 0, ""},
       }) {
    EXPECT_EQ(face(c.mood, c.seed), c.want) << c.mood << " " << c.seed;
  }
}

TEST(MoodFaces, ConnectingKeepsOneVariantPerKey) {
  struct Case {
    const char* key;
    int64_t tick;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"host-a", 0, "(っ•ᴗ•)っ"},
           {"host-a", 5, "(っ•ᴗ•)っ ･"},
           {"host-a", -3, "(っ•ᴗ•)っ"},
           {"devbox", 2, "( ˘ω˘ )～～～"},
           {"devbox", 3, "( ˘ω˘ )～"},
           {"", 0, "( ˘ω˘ )～"},
       }) {
    EXPECT_EQ(connectingFace(c.key, c.tick), c.want) << c.key << " " << c.tick;
  }
}

// The transcript and the chat's older pages both sign turns off with this
// one function: a threshold off by a millisecond shows a wrong face.
TEST(MoodFaces, FinishedMoodAtEachThreshold) {
  struct Case {
    int64_t ms;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {-5, "done"},
           {0, "done"},
           {1, "quick"},
           {3'999, "quick"},
           {4'000, "done"},
           {179'999, "done"},
           {180'000, "long"},
           {600'000, "long"},
           {600'001, "tired"},
       }) {
    EXPECT_EQ(finishedMood(c.ms), c.want) << c.ms;
  }
}

}  // namespace
}  // namespace veltra::chrome
