/*
 * Feeds byte strings to EventDecoder and compares the event that comes back and the number of
 * bytes it used. Most tests are tables handed to runCases, which decodes just the first item of
 * each input; the builders above it keep the expected events short. The byte count matters as much
 * as the event, because a caller drops that many bytes and decodes again from there. The final
 * tests run whole buffers through that loop, including cut-off and random ones, to show that
 * decoding always advances and stays within its input.
 */
#include "cellvane/decoder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cellvane/detail/ignored_event.hpp"

namespace veltra::cellvane {
namespace {

using namespace std::string_literals;

// The escape is kept as a string of its own because a hex escape in a literal swallows every hex
// digit after it: "\x1bA" would be read as one number. The split literals in the tables, such as
// "\x9b" followed by "A", have the same reason.
const std::string E = "\x1b";

// Code is the unshifted key and shifted what Shift makes of it, so a typed A is code 'a' with
// ModShift, text "A" and shifted code 'A'. Text stays empty for keys that type nothing, among them
// letters pressed with Alt.
Key key(int32_t code, KeyMod mod = {}, std::string text = "", int32_t shifted = 0) {
  Key k;
  k.Code = code;
  k.Mod = mod;
  k.Text = std::move(text);
  k.ShiftedCode = shifted;
  return k;
}
Event press(int32_t code, KeyMod mod = {}, std::string text = "", int32_t shifted = 0) {
  return KeyPressEvent{key(code, mod, std::move(text), shifted)};
}
// A repeat is a press with IsRepeat set, whereas a release has an event type of its own.
Event repeat(int32_t code, KeyMod mod = {}) {
  Key k = key(code, mod);
  k.IsRepeat = true;
  return KeyPressEvent{k};
}
Event release(int32_t code, KeyMod mod = {}) { return KeyReleaseEvent{key(code, mod)}; }
// For inputs that yield more than one event in a single decode.
Event multi(std::vector<Event> events) { return MultiEvent{std::move(events)}; }
// M is the click, release, wheel or motion event. Here x and y count from 0, while the reports in
// the inputs count from 1.
template <typename M>
Event mouse(int x, int y, MouseButton b, KeyMod mod = {}) {
  M m;
  m.X = x;
  m.Y = y;
  m.Button = b;
  m.Mod = mod;
  return m;
}
template <typename C>
Event color(uint8_t r, uint8_t g, uint8_t b) {
  C c;
  // Terminal replies carry no alpha, so the expected colour is always opaque.
  c.Color = Color{r, g, b, 0xff};
  return c;
}

// A case's bytes used; kAll for the whole input.
constexpr size_t kAll = static_cast<size_t>(-1);

// used is the length of the first item only: "ab" is expected to use one byte and leave the b for
// the next call.
struct Case {
  std::string in;
  size_t used;
  Event want;
};

// Runs every case on a buffer of exactly its bytes, so a read past the end
// shows up under the address sanitizer.
void runCases(const std::vector<Case>& cases, LegacyKeyEncoding legacy = {}) {
  for (const auto& c : cases) {
    // A new decoder for each case keeps the cases independent of their order.
    EventDecoder d;
    d.Legacy = legacy;
    // A plain array has no terminating zero behind it, unlike a std::string, so even a read of one
    // byte too many leaves the allocation.
    auto buf = std::make_unique<char[]>(c.in.size());
    std::copy(c.in.begin(), c.in.end(), buf.get());
    const DecodeResult got = d.Decode(std::string_view(buf.get(), c.in.size()));
    EXPECT_EQ(got.used, c.used == kAll ? c.in.size() : c.used) << testing::PrintToString(c.in);
    EXPECT_EQ(got.event, c.want) << testing::PrintToString(c.in);
  }
}

// Bytes 1 to 26 are Ctrl with the letter 0x60 above them (0x03 gives 'c'), except those with keys
// of their own such as Tab and Enter; 0x1c, 0x1d and 0x1f are 0x40 below their character. The zero
// byte is written with the s suffix, since a std::string made from the bare literal would be
// empty. A malformed byte uses just one byte, so that decoding picks up again at the next one.
TEST(Decode, ControlBytesAndText) {
  runCases({
      {"\x00"s, 1, press(KeySpace, ModCtrl)},
      {"\x01", 1, press('a', ModCtrl)},
      {"\x03", 1, press('c', ModCtrl)},
      {"\x08", 1, press('h', ModCtrl)},
      {"\t", 1, press(KeyTab)},
      {"\n", 1, press('j', ModCtrl)},
      {"\r", 1, press(KeyEnter)},
      {"\x1a", 1, press('z', ModCtrl)},
      {"\x1c", 1, press('\\', ModCtrl)},
      {"\x1d", 1, press(']', ModCtrl)},
      {"\x1f", 1, press('_', ModCtrl)},
      {" ", 1, press(KeySpace, {}, " ")},
      {"\x7f", 1, press(KeyBackspace)},
      {E, 1, press(KeyEscape)},
      {"a", 1, press('a', {}, "a")},
      {"ab", 1, press('a', {}, "a")},
      {"A", 1, press('a', ModShift, "A", 'A')},
      {"~", 1, press('~', {}, "~")},
      {"\xc3\xa9", 2, press(0xe9, {}, "\xc3\xa9")},
      {"\xc3\xa9x", 2, press(0xe9, {}, "\xc3\xa9")},
      // A thumbs-up with a skin-tone modifier is one key of several code points.
      {"\U0001F44D\U0001F3FD", 8, press(KeyExtended, {}, "\U0001F44D\U0001F3FD")},
      {"\u00e9\u0301", 4, press(KeyExtended, {}, "\u00e9\u0301")},
      {"e\u0301", 1, press('e', {}, "e")},  // printable ASCII is always one byte
      // A byte that begins no character is kept as it came.
      {"\xff", 1, UnknownEvent{"\xff"}},
      {"\xe2\x82", 1, UnknownEvent{"\xe2"}},  // a character cut short
      {"\xc0\xaf", 1, UnknownEvent{"\xc0"}},  // an overlong form
      // C1 controls that introduce nothing are ctrl+alt keys.
      {"\x81", 1, press('A', ModCtrl | ModAlt)},
      {"\x85", 1, press('E', ModCtrl | ModAlt)},
  });
}

// An escape in front of a key press adds Alt to it and uses one more byte. That holds for whole
// sequences as well: a second escape before "[A" gives Alt+Up in four bytes. When the rest decodes
// to something other than a key press, such as the focus report "[I", only the escape is used and
// the report is left for the next call.
TEST(Decode, EscapePrefixedKeys) {
  runCases({
      {E + "a", 2, press('a', ModAlt)},
      {E + "A", 2, press('a', ModShift | ModAlt, "", 'A')},
      {E + "\x01", 2, press('a', ModCtrl | ModAlt)},
      {E + " ", 2, press(KeySpace, ModAlt)},
      {E + "\x7f", 2, press(KeyBackspace, ModAlt)},
      {E + "\xc3\xa9", 3, press(0xe9, ModAlt)},
      {E + E, 2, press(KeyEscape, ModAlt)},
      {E + E + "[A", 4, press(KeyUp, ModAlt)},
      {E + E + E, 3, press(KeyEscape, ModAlt)},
      {E + "\x9b"
           "A",
       3, press(KeyUp, ModAlt)},
      // What follows is no key press: the escape stands alone.
      {E + "\xff", 1, press(KeyEscape)},
      {E + E + "[I", 1, press(KeyEscape)},
      {E + E + E + "[I", 2, press(KeyEscape, ModAlt)},
      // Exactly an escape and an introducer letter.
      {E + "[", 2, press('[', ModAlt)},
      {E + "]", 2, press(']', ModAlt)},
      {E + "_", 2, press('_', ModAlt)},
      {E + "^", 2, press('^', ModAlt)},
      {E + "O", 2, press('o', ModShift | ModAlt)},
      {E + "P", 2, press('p', ModShift | ModAlt)},
      {E + "X", 2, press('x', ModShift | ModAlt)},
  });
}

// The run is 1048576 escapes. A decoder that called itself once for every escape could run out of
// stack here; the result has to be the same Alt+Escape that three escapes give.
TEST(Decode, LongEscapeRunIsOneKeyWithoutDeepRecursion) {
  const std::string run(1 << 20, '\x1b');
  EventDecoder d;
  const DecodeResult got = d.Decode(run);
  EXPECT_EQ(got.used, run.size());
  EXPECT_EQ(got.event, press(KeyEscape, ModAlt));
}

// SS3 is ESC O or the single byte 0x8f. A digit before the final letter is a modifier sent as 1
// plus a bit mask: 5 means mask 4, which is Ctrl, and 1 means no modifier. A complete but unlisted
// sequence becomes UnknownSs3Event, while one that is cut short or followed by a byte that cannot
// end it becomes UnknownEvent with the bytes read so far.
TEST(Decode, Ss3Keys) {
  runCases({
      {E + "OA", 3, press(KeyUp)},
      {E + "OD", 3, press(KeyLeft)},
      {E + "OE", 3, press(KeyBegin)},
      {E + "OF", 3, press(KeyEnd)},
      {E + "OH", 3, press(KeyHome)},
      {E + "OM", 3, press(KeyKpEnter)},
      {E + "OP", 3, press(KeyF1)},
      {E + "OS", 3, press(KeyF4)},
      {E + "OX", 3, press(KeyKpEqual)},
      {E + "Oa", 3, press(KeyUp, ModCtrl)},
      {E + "Od", 3, press(KeyLeft, ModCtrl)},
      {E + "Oj", 3, press(KeyKpMultiply)},
      {E + "Oo", 3, press(KeyKpDivide)},
      {E + "Op", 3, press(KeyKp0)},
      {E + "Oy", 3, press(KeyKp9)},
      {E + "O5A", 4, press(KeyUp, ModCtrl)},
      {E + "O2P", 4, press(KeyF1, ModShift)},
      {E + "O1Q", 4, press(KeyF2)},
      {"\x8f"
       "B",
       2, press(KeyDown)},
      {E + "Oz", 3, UnknownSs3Event{E + "Oz"}},
      {E + "O5", 3, UnknownEvent{E + "O5"}},
      {E + "O" + E, 2, UnknownEvent{E + "O"}},
      {E + "O\x7f", 2, UnknownEvent{E + "O"}},
  });
}

// The modifier is the second parameter, sent as 1 plus a mask of Shift 1, Alt 2, Ctrl 4 and Meta
// 8: "1;8" is mask 7, so Shift, Alt and Ctrl. After a colon follows the kind of event, 1 for
// press, 2 for repeat and 3 for release. Letter keys accept only 1 as their first parameter, so
// "[5A" is unknown. In "[27;5;13~" the key is the third parameter: 13 is a carriage return, hence
// Ctrl+Enter. For the Linux console keys a second "[" would itself end a sequence, so the decoder
// has to look one byte further.
TEST(Decode, CsiKeys) {
  runCases({
      {E + "[A", 3, press(KeyUp)},
      {E + "[B", 3, press(KeyDown)},
      {E + "[C", 3, press(KeyRight)},
      {E + "[D", 3, press(KeyLeft)},
      {E + "[E", 3, press(KeyBegin)},
      {E + "[F", 3, press(KeyEnd)},
      {E + "[H", 3, press(KeyHome)},
      {E + "[P", 3, press(KeyF1)},
      {E + "[Q", 3, press(KeyF2)},
      {E + "[R", 3, press(KeyF3)},
      {E + "[S", 3, press(KeyF4)},
      {E + "[Z", 3, press(KeyTab, ModShift)},
      {E + "[1;5A", 6, press(KeyUp, ModCtrl)},
      {E + "[1;2D", 6, press(KeyLeft, ModShift)},
      {E + "[1;3C", 6, press(KeyRight, ModAlt)},
      {E + "[1;8H", 6, press(KeyHome, ModShift | ModAlt | ModCtrl)},
      {E + "[1;9A", 6, press(KeyUp, ModMeta)},
      {E + "[1;2Z", 6, press(KeyTab, ModShift)},
      {E + "[a", 3, press(KeyUp, ModShift)},
      {E + "[d", 3, press(KeyLeft, ModShift)},
      {"\x9b"
       "A",
       2, press(KeyUp)},
      {E + "[1;1:2A", 8, repeat(KeyUp)},
      {E + "[1;5:3A", 8, release(KeyUp, ModCtrl)},
      {E + "[1;5:1A", 8, press(KeyUp, ModCtrl)},
      {E + "[5A", 4, UnknownCsiEvent{E + "[5A"}},
      {E + "[2;5A", 6, UnknownCsiEvent{E + "[2;5A"}},
      {E + "[1;5;3A", 8, UnknownCsiEvent{E + "[1;5;3A"}},  // a third parameter needs a ":"
      {E + "[2~", 4, press(KeyInsert)},
      {E + "[3~", 4, press(KeyDelete)},
      {E + "[1~", 4, press(KeyHome)},
      {E + "[4~", 4, press(KeyEnd)},
      {E + "[5~", 4, press(KeyPgUp)},
      {E + "[6~", 4, press(KeyPgDown)},
      {E + "[7~", 4, press(KeyHome)},
      {E + "[8~", 4, press(KeyEnd)},
      {E + "[11~", 5, press(KeyF1)},
      {E + "[15;2~", 7, press(KeyF5, ModShift)},
      {E + "[17~", 5, press(KeyF6)},
      {E + "[24~", 5, press(KeyF12)},
      {E + "[29~", 5, press(KeyF16)},
      {E + "[34~", 5, press(KeyF20)},
      {E + "[16~", 5, UnknownCsiEvent{E + "[16~"}},
      {E + "[35~", 5, UnknownCsiEvent{E + "[35~"}},
      {E + "[~", 3, UnknownCsiEvent{E + "[~"}},
      {E + "[3;5~", 6, press(KeyDelete, ModCtrl)},
      {E + "[3^", 4, press(KeyDelete, ModCtrl)},
      {E + "[3@", 4, press(KeyDelete, ModCtrl | ModShift)},
      {E + "[11^", 5, press(KeyF1, ModCtrl)},
      {E + "[1;5:3~", 8, release(KeyHome, ModCtrl)},
      {E + "[5;1:2~", 8, repeat(KeyPgUp)},
      {E + "[3;5;7~", 8, press(KeyDelete, ModCtrl)},
      // rxvt's shifted keys end in "$", which leaves the sequence open.
      {E + "[3$", 4, press(KeyDelete, ModShift)},
      {E + "[3;5$", 6, press(KeyDelete, ModCtrl | ModShift)},
      {E + "[27;5;9$", 9, press(KeyTab, ModCtrl | ModShift)},
      {E + "[200$", 6, UnknownEvent{E + "[200$"}},
      {E + "[9$", 4, UnknownEvent{E + "[9$"}},
      {E + "[200~", 6, PasteStartEvent{}},
      {E + "[201~", 6, PasteEndEvent{}},
      {E + "[27;5;13~", 10, press(KeyEnter, ModCtrl)},
      {E + "[27;5~", 7, UnknownCsiEvent{E + "[27;5~"}},
      {E + "[27;5;9;1~", 11, UnknownCsiEvent{E + "[27;5;9;1~"}},
      // The Linux console's F1 to F5, also with more input behind them.
      {E + "[[A", 4, press(KeyF1)},
      {E + "[[B", 4, press(KeyF2)},
      {E + "[[C", 4, press(KeyF3)},
      {E + "[[D", 4, press(KeyF4)},
      {E + "[[E", 4, press(KeyF5)},
      {E + "[[Ax", 4, press(KeyF1)},
      {E + E + "[[A", 5, press(KeyF1, ModAlt)},
      {E + "[[F", 3, UnknownCsiEvent{E + "[["}},
      {E + "[1[A", 4, UnknownCsiEvent{E + "[1["}},
  });
}

// Some bytes are shared by two keys: 0x09 is both Tab and Ctrl+I. Each flag selects the other
// reading, and the same inputs appear with the default reading in the tests above.
TEST(Decode, LegacyFlagsChangeAmbiguousKeys) {
  // The setters are chained, so each returns something the next can be called on; this turns on
  // the choices together.
  const LegacyKeyEncoding all = LegacyKeyEncoding()
                                    .CtrlAt(true)
                                    .CtrlI(true)
                                    .CtrlM(true)
                                    .CtrlOpenBracket(true)
                                    .Backspace(true)
                                    .Find(true)
                                    .Select(true);
  runCases(
      {
          {"\x00"s, 1, press('@', ModCtrl)},
          {"\t", 1, press('i', ModCtrl)},
          {"\r", 1, press('m', ModCtrl)},
          {E, 1, press(KeyEscape)},  // a lone escape is always the escape key
          {"\x7f", 1, press(KeyDelete)},
          {E + "[1~", 4, press(KeyFind)},
          {E + "[1;2~", 6, press(KeyFind, ModShift)},
          {E + "[4~", 4, press(KeySelect)},
      },
      all);
}

// Replies share final letters with keys and with each other, so prefix, parameter count and
// intermediate bytes decide what they are. A cursor report is sent as row then column from 1 and
// stored as X, Y from 0: "[3;5R" is 4, 2. Sizes also come height first, so "[8;24;80t" is 80 by
// 24. A reply with a known final letter but the wrong parameters is kept whole as an unknown event
// instead of being half read.
TEST(Decode, ReportsAndReplies) {
  // These events are filled in by hand to tell the two families apart: a "?" in the report means
  // DECMode, and its absence ANSIMode.
  ModeReportEvent decMode;
  decMode.Mode = DECMode(5522);
  decMode.Value = ModeSetting::Set;
  ModeReportEvent ansiMode;
  ansiMode.Mode = ANSIMode(2004);
  ansiMode.Value = ModeSetting::Reset;
  ModeReportEvent missingValue;
  missingValue.Mode = DECMode(2026);
  // A value left out of the report reads as NotRecognized, not as Reset.
  missingValue.Value = ModeSetting::NotRecognized;
  runCases({
      {E + "[I", 3, FocusEvent{}},
      {E + "[O", 3, BlurEvent{}},
      {E + "[1I", 4, UnknownCsiEvent{E + "[1I"}},
      // A cursor report on the first row may be a modified F3 as well.
      {E + "[1;5R", 6, multi({press(KeyF3, ModCtrl), CursorPositionEvent{4, 0}})},
      {E + "[1;1R", 6, multi({press(KeyF3), CursorPositionEvent{0, 0}})},
      {E + "[1;17R", 7, CursorPositionEvent{16, 0}},
      {E + "[3;5R", 6, CursorPositionEvent{4, 2}},
      {E + "[;R", 4, CursorPositionEvent{0, -1}},
      {E + "[5R", 4, UnknownCsiEvent{E + "[5R"}},
      {E + "[1;2;3R", 8, UnknownCsiEvent{E + "[1;2;3R"}},
      {E + "[?3;5R", 7, CursorPositionEvent{4, 2}},
      {E + "[?3;5;1R", 9, CursorPositionEvent{4, 2}},
      {E + "[?3R", 5, UnknownCsiEvent{E + "[?3R"}},
      {E + "[?5522;1$y", 11, decMode},
      {E + "[2004;2$y", 10, ansiMode},
      {E + "[?2026;$y", 10, missingValue},
      {E + "[2004$y", 8, UnknownCsiEvent{E + "[2004$y"}},
      {E + "[;1$y", 6, ModeReportEvent{ANSIMode(0), ModeSetting::Set}},
      {E + "[?62;4;22c", 11, PrimaryDeviceAttributesEvent{{62, 4, 22}}},
      {E + "[?62;;4:1c", 11, PrimaryDeviceAttributesEvent{{62, 0, 0, 1}}},
      {E + "[?c", 4, PrimaryDeviceAttributesEvent{{0}}},
      {E + "[>1;4000;0c", 12, SecondaryDeviceAttributesEvent{{1, 4000, 0}}},
      {E + "[?7u", 5, KeyboardEnhancementsEvent{7}},
      {E + "[?1u", 5, KeyboardEnhancementsEvent{1}},
      {E + "[?u", 4, KeyboardEnhancementsEvent{0}},
      {E + "[u", 3, UnknownCsiEvent{E + "[u"}},
      {E + "[>4;2m", 7, ModifyOtherKeysEvent{2}},
      {E + "[>4m", 5, UnknownCsiEvent{E + "[>4m"}},
      {E + "[>4;m", 6, UnknownCsiEvent{E + "[>4;m"}},
      {E + "[>1;2m", 7, UnknownCsiEvent{E + "[>1;2m"}},
      {E + "[?997;1n", 9, DarkColorSchemeEvent{}},
      {E + "[?997;2n", 9, LightColorSchemeEvent{}},
      {E + "[?997;3n", 9, UnknownCsiEvent{E + "[?997;3n"}},
      {E + "[?996;1n", 9, UnknownCsiEvent{E + "[?996;1n"}},
      {E + "[4;600;800t", 12, PixelSizeEvent{800, 600}},
      {E + "[6;16;8t", 9, CellSizeEvent{8, 16}},
      {E + "[8;24;80t", 10, WindowSizeEvent{80, 24}},
      {E + "[48;24;80;600;800t", 19, multi({WindowSizeEvent{80, 24}, PixelSizeEvent{800, 600}})},
      {E + "[4;600t", 8, WindowOpEvent{4, {600}}},
      {E + "[22;;1t", 8, WindowOpEvent{22, {0, 1}}},
      {E + "[48;24;80t", 11, WindowOpEvent{48, {24, 80}}},
      {E + "[t", 3, UnknownCsiEvent{E + "[t"}},
      {E + "[1 q", 5, UnknownCsiEvent{E + "[1 q"}},
      {E + "[>1;2x", 7, UnknownCsiEvent{E + "[>1;2x"}},
  });
}

// The button number is a set of bits: 4 is Shift, 8 Alt, 16 Ctrl, 32 motion and 64 the wheel. So
// 20 is a left click with Shift and Ctrl, 35 is motion with no button held, and 96 is still a
// wheel event in spite of its motion bit. The older form after "[M" has three raw bytes, each 32
// above its value: a quote, a plus and a percent sign are 2, 11 and 5, a right click at 10, 4
// counted from 0. That form does not name the released button, hence MouseNone.
TEST(Decode, MouseReports) {
  runCases({
      {E + "[<0;10;5M", 10, mouse<MouseClickEvent>(9, 4, MouseLeft)},
      {E + "[<0;10;5m", 10, mouse<MouseReleaseEvent>(9, 4, MouseLeft)},
      {E + "[<1;1;1M", 9, mouse<MouseClickEvent>(0, 0, MouseMiddle)},
      {E + "[<2;1;1M", 9, mouse<MouseClickEvent>(0, 0, MouseRight)},
      {E + "[<64;1;1M", 10, mouse<MouseWheelEvent>(0, 0, MouseWheelUp)},
      {E + "[<65;1;1M", 10, mouse<MouseWheelEvent>(0, 0, MouseWheelDown)},
      {E + "[<67;1;1M", 10, mouse<MouseWheelEvent>(0, 0, MouseWheelRight)},
      {E + "[<96;1;1M", 10, mouse<MouseWheelEvent>(0, 0, MouseWheelUp)},  // wheels never move
      {E + "[<128;1;1M", 11, mouse<MouseClickEvent>(0, 0, MouseBackward)},
      {E + "[<131;1;1M", 11, mouse<MouseClickEvent>(0, 0, MouseButton11)},
      {E + "[<32;3;3M", 10, mouse<MouseMotionEvent>(2, 2, MouseLeft)},
      {E + "[<35;3;3M", 10, mouse<MouseMotionEvent>(2, 2, MouseNone)},
      {E + "[<20;1;1M", 10, mouse<MouseClickEvent>(0, 0, MouseLeft, ModShift | ModCtrl)},
      {E + "[<8;1;1m", 9, mouse<MouseReleaseEvent>(0, 0, MouseLeft, ModAlt)},
      {E + "[<;;M", 6, mouse<MouseClickEvent>(0, 0, MouseLeft)},
      {E + "[<0;10M", 8, UnknownCsiEvent{E + "[<0;10M"}},
      {E + "[<0;1;1;1M", 11, UnknownCsiEvent{E + "[<0;1;1;1M"}},
      {E + "[M !!", 6, mouse<MouseClickEvent>(0, 0, MouseLeft)},
      {E + "[M\"+%", 6, mouse<MouseClickEvent>(10, 4, MouseRight)},
      {E + "[M#!!", 6, mouse<MouseReleaseEvent>(0, 0, MouseNone)},
      {E + "[M`!!", 6, mouse<MouseWheelEvent>(0, 0, MouseWheelUp)},
      {E + "[M@!!", 6, mouse<MouseMotionEvent>(0, 0, MouseLeft)},
      {E + "[M\x10!!", 6, mouse<MouseClickEvent>(0, 0, MouseLeft, ModCtrl)},  // below 32: as is
      {E + "[M !", 3, UnknownCsiEvent{E + "[M"}},
      {E + "[M", 3, UnknownCsiEvent{E + "[M"}},
      {E + "[1M", 4, UnknownCsiEvent{E + "[1M"}},
  });
}

// An unfinished sequence returns the bytes read as UnknownEvent and stops before the one that does
// not fit. When that byte is an escape it starts the next item, so in the second case the arrow
// key after the broken sequence is not lost.
TEST(Decode, IncompleteSequencesKeepWhatWasRead) {
  // Forty parameters, more than the decoder accepts. It reads the two introducer bytes, 31 pairs
  // of "1;" and the 32nd "1", which is 65 of the 82 bytes; the separator after that is already
  // left over.
  std::string tooMany = E + "[";
  for (int i = 0; i < 40; ++i) tooMany += "1;";
  runCases({
      {E + "[1;", 4, UnknownEvent{E + "[1;"}},
      {E + "[1;" + E + "[A", 4, UnknownEvent{E + "[1;"}},
      {E + "[1\r", 3, UnknownEvent{E + "[1"}},
      {E + "[1 1A", 4, UnknownEvent{E + "[1 "}},  // a parameter after an intermediate
      {E + "[?", 3, UnknownEvent{E + "[?"}},
      {E + "[<0;10;5", 9, UnknownEvent{E + "[<0;10;5"}},
      {"\x9b", 1, UnknownEvent{"\x9b"}},
      {E + "[[", 3, UnknownEvent{E + "[["}},  // a Linux console function key, half read
      {"\x9b"
       "1;",
       3,
       UnknownEvent{"\x9b"
                    "1;"}},
      // Past 32 parameters the rest is not read.
      {tooMany, 2 + 31 * 2 + 1, UnknownEvent{tooMany.substr(0, 2 + 31 * 2 + 1)}},
  });
}

TEST(Decode, OperatingSystemCommands) {
  runCases({
      {E + "]11;rgb:0000/0000/0000\x07", 24, color<BackgroundColorEvent>(0, 0, 0)},
      {E + "]11;rgb:ffff/ffff/ffff" + E + "\\", 25, color<BackgroundColorEvent>(255, 255, 255)},
      {E + "]10;#ff0000\x9c", kAll, color<ForegroundColorEvent>(255, 0, 0)},
      {E + "]12;rgb:00/80/ff\x07", 18, color<CursorColorEvent>(0, 128, 255)},
      {"\x9d"
       "10;rgb:1/2/3\x07",
       kAll, color<ForegroundColorEvent>(0x11, 0x22, 0x33)},
      {E + "]11;garbage\x07", 13, BackgroundColorEvent{}},
      // Without a ";" the data runs from the first byte: no colour.
      {E + "]11\x07", 5, BackgroundColorEvent{}},
      {E + "]11;\x07", 6, UnknownEvent{E + "]11;\x07"}},
      {E + "]52;c;aGVsbG8=\x07", 16, ClipboardEvent{"hello", 'c'}},
      {E + "]52;p;aGk=" + E + "\\", 13, ClipboardEvent{"hi", 'p'}},
      {E + "]52;c;%%%\x07", 11, ClipboardEvent{"%%%", 0}},
      {E + "]52;;aGVsbG8=\x07", 15, ClipboardEvent{}},
      {E + "]52;c;aGk=;x\x07", 14, ClipboardEvent{}},
      {E + "]52;c\x07", 7, ClipboardEvent{}},
      {E + "]52;c;\x07", 8, ClipboardEvent{"", 'c'}},
      {E + "]7501;?\x07", 9, ProgramStatusSupportEvent{}},
      {E + "]7501;x\x07", 9, UnknownOscEvent{E + "]7501;x\x07"}},
      {E + "]5522;type=read:status=DATA;aGk=\x07", 34,
       UnknownOscEvent{E + "]5522;type=read:status=DATA;aGk=\x07"}},
      {E + "]5522;type=read" + E + "\\", 18, UnknownOscEvent{E + "]5522;type=read" + E + "\\"}},
      {E + "]abc\x07", 6, UnknownOscEvent{E + "]abc\x07"}},
      // Unfinished: the whole buffer, also when it ends in the escape of "\x1b\\".
      {E + "]5522;type=read", kAll, UnknownEvent{E + "]5522;type=read"}},
      {E + "]5522;type=read" + E, kAll, UnknownEvent{E + "]5522;type=read" + E}},
      // Cancelled strings.
      {E + "]10;rgb:ff/ff/ff\x18", kAll, ignoredEvent{E + "]10;rgb:ff/ff/ff\x18"}},
      {E + "]10;rgb:ff/ff/ff\x1a"
           "A",
       18, ignoredEvent{E + "]10;rgb:ff/ff/ff\x1a"}},
      // An escape that does not end the string begins the next item.
      {E + "]0;title" + E + "[A", 9, ignoredEvent{E + "]0;title"}},
      // Alt+"]" when nothing came between, or no command number was read.
      {E + "]" + E, 2, press(']', ModAlt)},
      {E + "]" + E + "[A", 2, press(']', ModAlt)},
      {E + "];x" + E + "q", 2, press(']', ModAlt)},
  });
}

TEST(Decode, DeviceControlStrings) {
  runCases({
      {E + "P>|myterm 1.0" + E + "\\", kAll, TerminalVersionEvent{"myterm 1.0"}},
      {"\x90>|x\x9c", 5, TerminalVersionEvent{"x"}},
      {E + "P1+r636f6c6f7273=323536" + E + "\\", kAll, CapabilityEvent{"colors=256"}},
      {E + "P1+r544e;7a7a=;xy;=31;636f6c6f7273=323536" + E + "\\", kAll,
       CapabilityEvent{"TN;zz;colors=256"}},
      {E + "P1+r" + E + "\\", kAll, CapabilityEvent{""}},
      {E + "P0+r" + E + "\\", kAll, UnknownDcsEvent{E + "P0+r" + E + "\\"}},
      {E + "P!|7E565445" + E + "\\", kAll, TertiaryDeviceAttributesEvent{"~VTE"}},
      {E + "P!|xyz" + E + "\\", kAll, UnknownDcsEvent{E + "P!|xyz" + E + "\\"}},
      // An unknown reply keeps the bytes it came with, its end included.
      {E + "P!|xyz" + E + "O", 7, UnknownDcsEvent{E + "P!|xyz"}},
      {E + "Pq#0;2;0;0;0" + E + "\\", kAll, UnknownDcsEvent{E + "Pq#0;2;0;0;0" + E + "\\"}},
      {E + "P>|name", 8, UnknownEvent{E + "P>|name"}},
      {E + "P>|name" + E, 9, UnknownEvent{E + "P>|name" + E}},
      {E + "P>|name" + E + "[A", 8, TerminalVersionEvent{"name"}},
      {E + "P" + E, 2, UnknownEvent{E + "P"}},
      {E + "P1;2", 5, UnknownEvent{E + "P1;2"}},
  });
}

TEST(Decode, ApplicationAndOtherStrings) {
  // Expected Kitty graphics replies. Fields not named in the input keep their defaults, so each
  // event sets just the options its string carries: i is ID, p PlacementID, q Quiet and a Action.
  KittyGraphicsEvent ok;
  ok.Options.ID = 1;
  ok.Payload = "OK";
  KittyGraphicsEvent err;
  err.Options.ID = 31;
  err.Options.PlacementID = 2;
  err.Options.Quiet = 2;
  // Only the first semicolon separates options from payload; a later one is part of the message.
  err.Payload = "ENOENT:x;y";
  KittyGraphicsEvent noPayload;
  noPayload.Options.Action = 'T';
  runCases({
      {E + "_Gi=1;OK" + E + "\\", kAll, ok},
      {E + "_Gi=31,p=2,q=2;ENOENT:x;y\x9c", kAll, err},
      {E + "_Ga=T" + E + "\\", kAll, noPayload},
      {E + "_xyz" + E + "\\", 7, UnknownApcEvent{E + "_xyz" + E + "\\"}},
      {E + "_G\x18", 4, ignoredEvent{E + "_G\x18"}},
      {E + "_" + E + "q", 2, press('_', ModAlt)},
      {E + "_Gi=1", kAll, UnknownEvent{E + "_Gi=1"}},
      {E + "Xabc" + E + "\\", 7, UnknownSosEvent{E + "Xabc" + E + "\\"}},
      {"\x98x\x9c", 3, UnknownSosEvent{"\x98x\x9c"}},
      {E + "^abc\x9c", 6, UnknownPmEvent{E + "^abc\x9c"}},
      {E + "^abc\x07"
           "d\x9c",
       8,
       UnknownPmEvent{E + "^abc\x07"
                          "d\x9c"}},  // BEL ends only OSC
      {E + "Xab", 4, UnknownEvent{E + "Xab"}},
      {E + "^" + E + "x", 2, press('^', ModAlt)},
  });
}

TEST(Decode, KeystrokeNamesOfDecodedKeys) {
  // What screens compare with: the decoder's keys must carry these names.
  struct NameCase {
    std::string in;
    std::string keystroke;
  };
  // Different inputs may share a name: the keypad's Enter is a separate key code but is also
  // called "enter". In "[1089::99;5u" the key typed is a Cyrillic letter and 99 is the 'c' at the
  // same place on the base layout, which is the one that names the shortcut.
  const std::vector<NameCase> cases = {
      {"\x03", "ctrl+c"},
      {"\r", "enter"},
      {E, "esc"},
      {"\t", "tab"},
      {E + "[Z", "shift+tab"},
      {E + "[1;5A", "ctrl+up"},
      {E + "[1;7A", "ctrl+alt+up"},
      {E + "OP", "f1"},
      {E + "[15;2~", "shift+f5"},
      {E + "OM", "enter"},
      {" ", "space"},
      {"\x00"s, "ctrl+space"},
      {"\x7f", "backspace"},
      {"A", "shift+a"},
      {E + "x", "alt+x"},
      {E + "[3~", "delete"},
      {E + "[6~", "pgdown"},
      {E + "[1089::99;5u", "ctrl+c"},
      {E + "[27;5;13~", "ctrl+enter"},
  };
  for (const auto& c : cases) {
    EventDecoder d;
    const DecodeResult got = d.Decode(c.in);
    // As gives null when the event is of another type, so the check below must stop the test
    // before k is used.
    const auto* k = got.event.As<KeyPressEvent>();
    ASSERT_NE(k, nullptr) << testing::PrintToString(c.in);
    EXPECT_EQ(k->Keystroke(), c.keystroke) << testing::PrintToString(c.in);
  }
}

// Every prefix of every interesting sequence, and random bytes rich in
// sequence characters: at least one byte used, never more than given, and no
// read past the buffer (each buffer is allocated to its exact size).
TEST(Decode, NeverReadsPastTheBufferAndAlwaysAdvances) {
  const std::vector<std::string> seeds = {
      E + "[1;5:3A",
      E + "[<0;10;5M",
      E + "[M !!",
      E + "]52;c;aGVsbG8=" + E + "\\",
      E + "P1+r636f6c6f7273=323536" + E + "\\",
      E + "_Gi=1;OK" + E + "\\",
      E + E + E + "[3$",
      E + "[65;30;97;1;0;3_",
      "\U0001F44D\U0001F3FD\xc3\xa9",
      E + "[48;24;80;600;800t",
  };
  // Decodes a string to its end as a caller would, dropping the used bytes after each item. Here
  // one decoder serves the whole string, unlike in runCases.
  const auto check = [](const std::string& s) {
    auto buf = std::make_unique<char[]>(s.size());
    std::copy(s.begin(), s.end(), buf.get());
    EventDecoder d;
    std::string_view rest(buf.get(), s.size());
    while (!rest.empty()) {
      const DecodeResult r = d.Decode(rest);
      // Must be fatal: with nothing used, rest would not shrink and the loop would never end.
      ASSERT_GE(r.used, 1u) << testing::PrintToString(s);
      // Removing more than the view holds is undefined behaviour, so this too has to stop before
      // the next line.
      ASSERT_LE(r.used, rest.size()) << testing::PrintToString(s);
      rest.remove_prefix(r.used);
    }
  };
  for (const auto& s : seeds) {
    // Starts at one byte and ends with the full sequence, so each seed is cut at every position,
    // inside multi-byte characters as well.
    for (size_t n = 1; n <= s.size(); ++n) check(s.substr(0, n));
  }
  std::mt19937 rng(15);
  // Made of introducers, terminators, digits and broken UTF-8, so that random strings often get
  // deep into the sequence parsers instead of reading as plain text.
  const std::string alphabet =
      "\x1b[]OP_X^;:<?>$~u_MmRy0123456789\x07\x9c\x9b\x18\\ aA\xc3\xa9\xff";
  for (int round = 0; round < 3000; ++round) {
    // Between 1 and 40 bytes, never empty.
    std::string s(1 + rng() % 40, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    check(s);
  }
}

// An empty buffer is the one input for which using no bytes is right. A loop around Decode
// therefore has to test for an empty rest itself, as the check above does, and can take an empty
// event as nothing to report.
TEST(Decode, EmptyBufferUsesNothing) {
  EventDecoder d;
  const DecodeResult r = d.Decode("");
  EXPECT_EQ(r.used, 0u);
  EXPECT_TRUE(r.event.Empty());
}

}  // namespace
}  // namespace veltra::cellvane
