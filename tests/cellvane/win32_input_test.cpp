// Character-only Windows console records: what they are rewritten into, and
// the map from the rewritten bytes back to the input that keeps a partial
// decode from consuming (and so dropping) input it has not decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/detail/win32_input.hpp"

namespace veltra::cellvane::detail {
namespace {

std::string rec(int unit, bool down) {
  return "\x1b[0;0;" + std::to_string(unit) + ";" + (down ? "1" : "0") + ";0;1_";
}

TEST(Win32Input, Rewriting) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no records", "ab\x1b[A_", "ab\x1b[A_"},
      {"key down text", rec('h', true) + rec('i', true), "hi"},
      {"surrogate pair down", rec(0xD83D, true) + rec(0xDC4D, true), "\xf0\x9f\x91\x8d"},
      {"surrogate pair up becomes one release report", rec(0xD83D, false) + rec(0xDC4D, false),
       "\x1b[128077;1:3;128077u"},
      {"up before down, each flushed before the next piece",
       rec('a', true) + rec('b', false) + "x" + rec('c', true),
       "\x1b[98;1:3;98ua"
       "xc"},
      {"each key-up cluster reports its own first character", rec('a', false) + rec('b', false),
       "\x1b[97;1:3;97u\x1b[98;1:3;98u"},
      {"a cluster of several code points", rec('e', false) + rec(0x301, false),
       "\x1b[101;1:3;101:769u"},
      {"a bad pair reads as U+FFFD", rec(0xD83D, true) + rec('a', true), "\xef\xbf\xbd"},
      {"records with a virtual-key code stay", "\x1b[65;30;97;1;0;1_", "\x1b[65;30;97;1;0;1_"},
      {"missing first parameter is a record", "\x1b[;0;120;1;0;1_", "x"},
      {"private marker is not a record", "\x1b[?0;0;120;1;0;1_", "\x1b[?0;0;120;1;0;1_"},
      {"inside a string it is not a record",
       "\x1b]0;\x9b"
       "0;0;120;1;0;1_\x07",
       "\x1b]0;\x9b"
       "0;0;120;1;0;1_\x07"},
      {"an escape ends a string, so a record after it counts", "\x1b]0;\x1b[0;0;120;1;0;1_\x07",
       "\x1b]0;x\x07"},
  };
  for (const auto& c : cases) {
    win32InputState st;
    const win32Rewrite rw = deserializeWin32Input(st, c.in);
    EXPECT_EQ(std::string(rw.text(c.in)), c.out) << c.name;
  }
}

TEST(Win32Input, WaitingHalfSurvivesAFlush) {
  win32InputState st;
  const std::string first = rec(0xD83D, true);
  EXPECT_EQ(deserializeWin32Input(st, first).text(first), "");
  EXPECT_TRUE(st.utf16Half[1]);
  const std::string second = rec(0xDC4D, true) + "!";
  EXPECT_EQ(deserializeWin32Input(st, second).text(second), "\xf0\x9f\x91\x8d!");
}

// Partly decoded rewritten bytes map back onto the input: copied bytes one
// for one, a run of records only once all of its text is consumed.
TEST(Win32Input, ConsumedInputOfAPartialDecode) {
  const std::string a = rec('a', true), up = rec(0xD83D, false) + rec(0xDC4D, false);
  const std::string in = "xy" + a + "\x1b[" + up;
  win32InputState st;
  const win32Rewrite rw = deserializeWin32Input(st, in);
  ASSERT_EQ(rw.text(in), "xya\x1b[\x1b[128077;1:3;128077u");
  EXPECT_EQ(rw.taken, a.size() + up.size());
  struct Case {
    size_t outConsumed, inConsumed;
  };
  const size_t afterA = 2 + a.size();
  const std::vector<Case> cases = {
      {0, 0},
      {1, 1},
      {2, 2},           // the record's text not yet consumed
      {3, afterA},      // "a" consumed: its record too
      {4, afterA + 1},  // into the copied "\x1b["
      {5, afterA + 2},
      {6, afterA + 2},  // part of the release report: its records wait
      {rw.text(in).size(), in.size()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rw.inputConsumed(c.outConsumed), c.inConsumed) << c.outConsumed;
  }
}

// Records that a scan did not consume are taken again by the next one, so
// the state they changed goes back to how it was before them.
TEST(Win32Input, UnconsumedRecordsAreUndone) {
  const std::string hi = rec(0xD83D, true);
  const std::string in = "\x1b[" + hi;
  win32InputState st;
  const win32Rewrite rw = deserializeWin32Input(st, in);
  EXPECT_TRUE(st.utf16Half[1]);
  restoreUnconsumedRecords(st, rw, 0);
  EXPECT_FALSE(st.utf16Half[1]);
  // Consumed through the record: its waiting half stays.
  win32InputState st2;
  const win32Rewrite rw2 = deserializeWin32Input(st2, in);
  restoreUnconsumedRecords(st2, rw2, in.size());
  EXPECT_TRUE(st2.utf16Half[1]);
}

}  // namespace
}  // namespace veltra::cellvane::detail
