// The renderer's bytes for a table of frame sequences, drawn from styled
// text (styles, links, wide, combining and long clusters, resizes and
// partial changes), held against bytes recorded from a reference build.
// Any change to how cells are stored or compared must leave every byte
// where it was; a mismatch prints the frame's output to compare by eye.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/quote.hpp"
#include "support/render_capture.hpp"

namespace veltra::cellvane {
namespace {

// Each case in the table is a list of frames that `run` plays through one renderer and one screen
// buffer, so every frame after the first is written against what the earlier ones left behind. The
// joined output is then checked by hash and by length. The size belongs to the frame, so a change
// of size between two entries is what triggers a resize.
struct frame {
  int width, height;
  std::string text;
};

struct referenceCase {
  const char* name;
  bool fullscreen;
  std::vector<frame> frames;
  // The frames' outputs are joined before hashing, so bytes that move from the end of one frame to
  // the start of the next go unnoticed.
  uint64_t hash;  // FNV-1a of every frame's bytes in turn
  size_t bytes;
};

// Folds each byte in by XOR and then multiply; the product wraps modulo 2^64, which unsigned
// arithmetic defines.
uint64_t fnv1a(std::string_view s, uint64_t h = 0xcbf29ce484222325ull) {
  // The bytes must be read as unsigned: where char is signed, 0xf0 would widen to
  // 0xfffffffffffffff0 and change the hash.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

const std::string kRed = "\x1b[31m", kBoldBlue = "\x1b[1;38;2;10;20;200m",
                  kUnder = "\x1b[4:3;58;5;99m", kReset = "\x1b[m",
                  kLinkA = "\x1b]8;id=1;https://a.example/x\x07",
                  kLinkB = "\x1b]8;;https://b.example/a/much/longer/path\x07",
                  kUnlink = "\x1b]8;;\x07";
const std::string kFlag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";  // two regional indicators
// Three emoji of 4 bytes and two joiners of 3 make 18 bytes in a single cluster.
const std::string kFamily =
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // ZWJ sequence
const std::string kAccent = "e\xcc\x81\xcc\xa3";  // two combining marks
const std::string kHan = "\xe4\xb8\xad\xe6\x96\x87";

// Needs at least one frame, since the first one sizes both the renderer and the buffer.
std::string run(bool fullscreen, const std::vector<frame>& frames) {
  testsupport::RendererFixture f(fullscreen, frames.front().width, frames.front().height);
  ScreenBuffer screen = NewScreenBuffer(frames.front().width, frames.front().height);
  screen.Method = GraphemeWidth;
  std::string out;
  for (const frame& fr : frames) {
    // Buffer and renderer are resized together and before drawing, so the text is laid out within
    // the new bounds.
    if (fr.width != screen.Width() || fr.height != screen.Height()) {
      screen.Resize(fr.width, fr.height);
      f.r->Resize(fr.width, fr.height);
    }
    StyledString(fr.text).Draw(screen, screen.Bounds());
    out += f.Frame(screen.RenderBuffer);
  }
  return out;
}

TEST(RenderReferenceTest, FramesKeepTheirBytes) {
  // The first row takes 4 + 9 + 6 = 19 columns: it fits the 20 and 30 column frames but not the 12
  // column one in "resizes".
  const std::string styledRows = kRed + "red " + kBoldBlue + "bold blue" + kReset + " plain\n" +
                                 kUnder + "curly" + kReset + " " + kLinkA + "link" + kUnlink +
                                 " after\n" + kLinkB + kRed + "red link" + kReset + kUnlink;
  // The last row is six wide characters, 12 columns, so it overruns the 10 column frame of
  // "resizes inline".
  const std::string clusters = kHan + " " + kFlag + " " + kFamily + " " + kAccent + "|\n" + kRed +
                               kFamily + kFamily + kReset + kAccent + kAccent + "\n" + kBoldBlue +
                               kHan + kHan + kHan + kReset;
  const referenceCase cases[] = {
      {"styles and links", true, {{30, 4, styledRows}}, 0x209a357606dae279ull, 185},
      {"styles and links inline", false, {{30, 4, styledRows}}, 0x6eb66431f56ffaa0ull, 183},
      {"wide, combining and long clusters", true, {{20, 4, clusters}}, 0xcf130e754b86839dull, 201},
      {"clusters then restyled",
       true,
       {{20, 4, clusters}, {20, 4, kUnder + clusters}},
       0xa08d524a1496962cull,
       431},
      {"one cell changes in a styled run",
       true,
       {{30, 3, kRed + "aaaaaaaaaa" + kReset + "\nbbbbbbbbbb"},
        {30, 3, kRed + "aaaaXaaaaa" + kReset + "\nbbbbbbbbbb"},
        {30, 3, kRed + "aaaaXaaaaa" + kReset + "\nbb" + kLinkA + "bb" + kUnlink + "bbbbbb"}},
       0xe6e8c9100a480586ull,
       89},
      {"lines scroll up",
       true,
       {{16, 6, "one\ntwo\nthree\nfour\nfive\nsix"},
        {16, 6, "three\nfour\nfive\nsix\n" + kRed + "seven\n" + kFamily + "eight"}},
       0x8b1c190477029929ull,
       107},
      {"long cluster replaced by a short one and back",
       true,
       {{12, 2, kFamily + kFlag + "x"},
        {12, 2, "ab" + kFlag + "x"},
        {12, 2, kFamily + kFlag + "x"}},
       0x4db47d170ea9f210ull,
       127},
      {"resizes",
       true,
       {{20, 4, styledRows}, {12, 3, styledRows}, {40, 6, clusters + "\n" + styledRows}},
       0x09feb7df8936f282ull,
       752},
      {"resizes inline",
       false,
       {{20, 3, clusters}, {10, 5, clusters}, {25, 2, styledRows}},
       0x5ec0a00f81cec4eaull,
       543},
  };
  for (const referenceCase& c : cases) {
    const std::string out = run(c.fullscreen, c.frames);
    EXPECT_EQ(fnv1a(out), c.hash) << c.name << "\n" << Quote(out);
    // EXPECT rather than ASSERT lets this run after a hash mismatch: an equal size then means
    // bytes changed without the total growing or shrinking. The remaining cases still run too.
    EXPECT_EQ(out.size(), c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace veltra::cellvane
