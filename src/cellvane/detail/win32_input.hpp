// Character-only Windows console key records (virtual-key code 0, as
// terminals in win32 input mode send for UTF-16 halves and composed input):
// taken out of the input and turned back into text, with a map from the
// rewritten bytes to the input so that a partial decode of the rewritten
// bytes consumes exactly the input it covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::cellvane::detail {

// Index 0 is key up, index 1 key down.
struct win32InputState {
  bool utf16Half[2] = {false, false};
  int32_t utf16Buf[2][2] = {{0, 0}, {0, 0}};
  std::vector<int32_t> graphemeBuf[2];
};

// One stretch of the rewritten bytes: a piece copied from the input, or the
// text made from the records taken since the last copied piece.
struct rewriteSegment {
  size_t outStart, outEnd;
  size_t inStart, inEnd;
  bool fromRecords;
};

// The state before the first record of a run of records, and where that run
// begins in the input.
struct recordRun {
  size_t inStart;
  win32InputState before;
};

struct win32Rewrite {
  size_t taken = 0;  // input bytes of the records taken
  std::string out;   // the rewritten bytes, when a record was taken
  std::vector<rewriteSegment> segments;
  std::vector<recordRun> runs;
  bool identity = true;  // no record was taken: the input stands as it is

  // The rewritten bytes of in.
  std::string_view text(std::string_view in) const { return identity ? in : std::string_view(out); }

  // Input bytes that the first outConsumed rewritten bytes stand for: the
  // records of a run count only once all of their text has been consumed.
  size_t inputConsumed(size_t outConsumed) const;
};

// Adds one UTF-16 unit to the grapheme buffer of a direction.
void storeGraphemeRune(win32InputState& st, int direction, int32_t unit);

// Both grapheme buffers as bytes, key up first, then emptied (a waiting half
// stays). Key-down characters become UTF-8 text; every key-up grapheme
// cluster becomes a kitty key-release report carrying the cluster.
std::string encodeGraphemeBufs(win32InputState& st);

// Takes the character-only records out of in and rewrites it.
win32Rewrite deserializeWin32Input(win32InputState& st, std::string_view in);

// Undoes the records that a scan did not consume: the state goes back to how
// it was before the first run of records starting at or after consumed.
void restoreUnconsumedRecords(win32InputState& st, const win32Rewrite& rw, size_t consumed);

}  // namespace veltra::cellvane::detail
