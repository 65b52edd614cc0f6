/*
 * Checks the readers that turn raw terminal input into values: the splitter for byte sequences,
 * the numeric parameter list, X11 colours, hex text and Kitty graphics options. The splitter is
 * tested in two ways: pieces() calls it until the input is used up and compares the boundaries,
 * while a second test looks at the fields it fills in for one control sequence. The remaining
 * parsers are independent of each other and are checked by input and expected value, with
 * malformed input beside the valid forms.
 */
#include "cellvane/detail/ansi.hpp"

#include "cellvane/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::cellvane {
namespace {

using namespace std::string_literals;

// Cuts each returned length off the front until nothing is left. One sequencePiece serves all
// calls, so whatever an earlier piece left in it must not affect the next.
std::vector<std::string> pieces(std::string_view s) {
  std::vector<std::string> out;
  sequencePiece p;
  while (!s.empty()) {
    const size_t n = splitSequence(s, p);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, s.size());
    // The expectations above do not stop the function. A length of 0 would loop for ever, and one
    // beyond the input would make remove_prefix undefined.
    if (n == 0 || n > s.size()) break;
    out.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

TEST(SplitSequence, PiecesCoverTheInputAtTheirBoundaries) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // Some literals are written in two parts because a hex escape takes every hex digit that
  // follows: "\x9bA" would be read as one escape, not as the byte and an "A".
  const std::vector<Case> cases = {
      {"ab", {"a", "b"}},
      {"e\u0301x", {"e\u0301", "x"}},                            // combining mark joins its base
      {"\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},  // skin tone joins
      {"\x1b[A\x1b[1;5B", {"\x1b[A", "\x1b[1;5B"}},
      {"\x9b"
       "A",
       {"\x9b"
        "A"}},                                   // C1 CSI
      {"\x1b[1;\x1b[A", {"\x1b[1;", "\x1b[A"}},  // escape ends an unfinished CSI
      {"\x1b[1\r", {"\x1b[1", "\r"}},            // so does a C0 control
      {"\x1b[1\x18x", {"\x1b[1\x18", "x"}},      // CAN cancels and belongs to it
      {"\x1b]11;rgb:0/0/0\x07z", {"\x1b]11;rgb:0/0/0\x07", "z"}},
      {"\x1b]0;t\x1b\\z", {"\x1b]0;t\x1b\\", "z"}},
      {"\x1b]0;t\x1b[A", {"\x1b]0;t", "\x1b[A"}},                // escape without "\\" ends it
      {"\x1b_Gi=1\x07;OK\x9cz", {"\x1b_Gi=1\x07;OK\x9c", "z"}},  // BEL ends only OSC
      {"\x1bP1+r\x1b\\", {"\x1bP1+r\x1b\\"}},
      {"\x1b]52;c;abc", {"\x1b]52;c;abc"}},  // unfinished: to the end
      {"\x1b]52;c;abc\x1b", {"\x1b]52;c;abc\x1b"}},
      {"\x1b", {"\x1b"}},
      {"\x1b\x1b", {"\x1b", "\x1b"}},
      {"\x1b"
       "a\x1b(B",
       {"\x1b"
        "a",
        "\x1b(B"}},
      {"\xff\xc3\xa9\x85", {"\xff", "\xc3\xa9", "\x85"}},  // invalid byte, é, C1 control
      {"\xe2\x82", {"\xe2", "\x82"}},                      // truncated character
      {"\r\n", {"\r", "\n"}},
  };
  for (const auto& c : cases) {
    // Prints the input with its control bytes escaped, so that a failure does not send live
    // sequences to the terminal.
    EXPECT_EQ(pieces(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(SplitSequence, ReadsControlSequenceParts) {
  sequencePiece p;
  const std::string rec = "\x1b[0;0;55357;1;0;1_";
  ASSERT_EQ(splitSequence(rec, p), rec.size());
  EXPECT_EQ(p.kind, pieceKind::csi);
  EXPECT_EQ(p.final, '_');
  EXPECT_EQ(p.marker, 0);
  EXPECT_EQ(p.intermediate, 0);
  ASSERT_EQ(p.params.Size(), 6u);
  EXPECT_EQ(p.params.Get(2, 0), 55357);
  EXPECT_EQ(p.params.Get(3, 0), 1);

  // The same piece is filled again, so the marker, intermediate and parameters of the previous
  // sequence have to be replaced.
  ASSERT_EQ(splitSequence("\x1b[?2004;1$y", p), 11u);
  EXPECT_EQ(p.marker, '?');
  EXPECT_EQ(p.intermediate, '$');
  EXPECT_EQ(p.final, 'y');
  EXPECT_EQ(p.params.Get(0, 0), 2004);

  // The ";" closes parameter 0, the ":" closes an empty parameter 1 and flags it as having a
  // sub-parameter, and 5 lands in parameter 2. An empty first parameter counts as present, an
  // empty later one as missing.
  ASSERT_EQ(splitSequence("\x1b[;:5_", p), 6u);
  ASSERT_EQ(p.params.Size(), 3u);
  EXPECT_TRUE(p.params[0].hasSub == false && !p.params[0].missing);  // first starts at 0
  EXPECT_TRUE(p.params[1].missing && p.params[1].hasSub);
  EXPECT_EQ(p.params.Get(2, 0), 5);

  // Without any parameter byte the list is empty; it does not hold one default entry.
  ASSERT_EQ(splitSequence("\x1b[_", p), 3u);
  EXPECT_EQ(p.params.Size(), 0u);
}

TEST(SeqParams, SaturatesAndStopsAtItsLimit) {
  seqParams p;
  p.Reset();
  // Twenty digits are far more than an int32 can hold; each is still accepted while the value
  // stays at its maximum.
  for (char c : std::string("99999999999999999999")) ASSERT_TRUE(p.Feed(c, 32));
  EXPECT_EQ(p.Get(0, 0), INT32_MAX);
  p.Reset();
  // Each ";" opens one more parameter, so 15 of them give 16, the limit passed here. The refused
  // one leaves the size unchanged.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(p.Feed(';', 16));
  EXPECT_FALSE(p.Feed(';', 16));  // a 17th parameter is refused
  EXPECT_EQ(p.Size(), 16u);
}

TEST(ParseXColor, ReadsTheX11Forms) {
  struct Case {
    std::string spec;
    bool ok;
    rgbaColor want;
  };
  // The "rgb:" form scales each component by its number of digits: "f" is 15 of 15 and gives 255,
  // "800" is 2048 of 4095 and gives 128. The "#" form keeps the leading bits instead, so "#fff"
  // gives 0xf0 and "456" gives 0x45.
  const std::vector<Case> cases = {
      {"rgb:0000/0000/0000", true, {0, 0, 0, 255}},
      {"rgb:ffff/ffff/ffff", true, {255, 255, 255, 255}},
      {"rgb:ff/80/00", true, {255, 128, 0, 255}},
      {"rgb:1234/abcd/8000", true, {0x12, 0xab, 0x80, 255}},
      {"rgb:f/f/f", true, {255, 255, 255, 255}},
      {"rgb:fff/800/000", true, {255, 128, 0, 255}},
      {"RGB:ff/ff/ff", true, {255, 255, 255, 255}},
      {"rgba:ff/00/00/80", true, {255, 0, 0, 128}},
      {"#fff", true, {0xf0, 0xf0, 0xf0, 255}},
      {"#1a2b3c", true, {0x1a, 0x2b, 0x3c, 255}},
      {"#123456789", true, {0x12, 0x45, 0x78, 255}},
      {"#1234abcd5678", true, {0x12, 0xab, 0x56, 255}},
      {"#12345", false, {}},
      {"#ggg", false, {}},
      {"rgb:ff/ff", false, {}},
      {"rgb:ff/ff/ff/ff", false, {}},
      {"rgb:fffff/0/0", false, {}},
      {"rgb://", false, {}},
      {"rgb:xx/00/00", false, {}},
      {"rgba:ff/ff/ff", false, {}},
      {"", false, {}},
      {"red", false, {}},
  };
  for (const auto& c : cases) {
    const auto got = parseXColor(c.spec);
    ASSERT_EQ(got.has_value(), c.ok) << c.spec;
    if (!got) continue;
    EXPECT_EQ(got->r, c.want.r) << c.spec;
    EXPECT_EQ(got->g, c.want.g) << c.spec;
    EXPECT_EQ(got->b, c.want.b) << c.spec;
    EXPECT_EQ(got->a, c.want.a) << c.spec;
  }
}

TEST(DecodeHex, AcceptsOnlyWholeHexPairs) {
  std::string out;
  EXPECT_TRUE(decodeHex("636F6c6f7273", out));
  EXPECT_EQ(out, "colors");
  // out still holds "colors" here, so an empty input has to clear it.
  EXPECT_TRUE(decodeHex("", out));
  EXPECT_EQ(out, "");
  // An odd number of digits is refused, and so is a pair with a character that is not hex.
  EXPECT_FALSE(decodeHex("636", out));
  EXPECT_FALSE(decodeHex("6g", out));
}

TEST(ParseKittyGraphicsOptions, ReadsEveryKeyAndSkipsWhatDoesNotParse) {
  KittyGraphicsOptions got;
  // Keys are case sensitive: "i" sets ID and "I" sets Number, "s" the image width and "S" the
  // size.
  parseKittyGraphicsOptions(
      "a=T,q=2,i=31,I=7,p=3,f=100,s=10,v=20,S=99,O=5,t=f,o=z,m=1,x=1,y=2,w=3,h=4,X=5,Y=6,"
      "c=80,r=24,z=-1073741825,C=1,U=1,P=9,Q=8,H=-2,V=-3,d=A",
      got);
  KittyGraphicsOptions want;
  want.Action = 'T';
  want.Quiet = 2;
  want.ID = 31;
  want.Number = 7;
  want.PlacementID = 3;
  want.Format = 100;
  want.ImageWidth = 10;
  want.ImageHeight = 20;
  want.Size = 99;
  want.Offset = 5;
  want.Transmission = 'f';
  want.Compression = 'z';
  want.Chunk = true;
  want.X = 1;
  want.Y = 2;
  want.Width = 3;
  want.Height = 4;
  want.OffsetX = 5;
  want.OffsetY = 6;
  want.Columns = 80;
  want.Rows = 24;
  want.Z = -1073741825;
  want.DoNotMoveCursor = true;
  want.VirtualPlacement = true;
  want.ParentID = 9;
  want.ParentPlacementID = 8;
  want.RelativeX = -2;
  want.RelativeY = -3;
  want.Delete = 'A';
  EXPECT_EQ(got, want);

  KittyGraphicsOptions skipped;
  // Skipped are values that are no number ("x", "=1", a lone "-"), a key of two letters, and
  // entries without a key or a value. "m=0" is read but equals the default, so only the
  // overflowing "f" leaves a trace.
  parseKittyGraphicsOptions("i=x,i==1,ii=2,=3,p=,q,,f=99999999999,m=0,w=-", skipped);
  KittyGraphicsOptions wantSkipped;
  wantSkipped.Format = INT32_MAX;  // saturates
  EXPECT_EQ(skipped, wantSkipped);
}

}  // namespace
}  // namespace veltra::cellvane
