/*
 * Feeds escape sequences of three keyboard encodings to EventDecoder and compares the resulting
 * events: kitty sequences ending in "u", modifyOtherKeys ones ending in "~" and Win32 input
 * records ending in "_". Each table pairs the input bytes with an event built from a KeyWant, and
 * runCases() sends the whole table through one decoder. That sharing matters for the Win32
 * records, because the decoder keeps the last control key state in lastCks and later records may
 * depend on it. The key map kittyKey() and the helper ensureKeyCase() are also called directly.
 */
#include "cellvane/detail/keyboard_protocols.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/decoder.hpp"

namespace veltra::cellvane {
namespace {

// A std::string rather than a literal, so that E + "[97u" concatenates.
const std::string E = "\x1b";

// The order of the fields is what the brace lists in the tables depend on; trailing fields may be
// left out and then stay zero, empty or false in the expected key.
struct KeyWant {
  int32_t code;
  KeyMod mod{};
  std::string text{};
  int32_t shifted = 0;
  // In the Win32 cases this is the key named by the virtual key number, whatever character was
  // typed: '@' typed on the Q key has base 'q'.
  int32_t base = 0;
  bool repeat = false;
};

Key keyOf(const KeyWant& w) {
  Key k;
  k.Code = w.code;
  k.Mod = w.mod;
  k.Text = w.text;
  k.ShiftedCode = w.shifted;
  k.BaseCode = w.base;
  k.IsRepeat = w.repeat;
  return k;
}
// Press and release wrap the same Key in different event types, so comparing events also checks
// the direction of the key.
Event press(const KeyWant& w) { return KeyPressEvent{keyOf(w)}; }
Event release(const KeyWant& w) { return KeyReleaseEvent{keyOf(w)}; }

struct Case {
  std::string in;
  Event want;
};

// Decodes the cases in order with one decoder, so cases that depend on the
// state a previous record left are written after it.
void runCases(const std::vector<Case>& cases) {
  EventDecoder d;
  for (const auto& c : cases) {
    const DecodeResult got = d.Decode(c.in);
    // The decoder must consume the whole sequence; bytes left over would be read as further input
    // even if the event were right.
    EXPECT_EQ(got.used, c.in.size()) << testing::PrintToString(c.in);
    EXPECT_EQ(got.event, c.want) << testing::PrintToString(c.in);
  }
}

// The groups are code:shifted:base, then modifiers:event type, then text. The modifier number is
// one more than its bits, so 5 means 4, ctrl, and 65 means 64, caps lock. Event type 2 is a repeat
// and 3 a release. Without a text group the text is derived from the code, but only if no modifier
// such as ctrl, alt or super is held: "97;2" gives "A", "97;5" gives none. An explicit text group
// is kept even with ctrl.
TEST(KittyKeyboard, KeysTextAndModifiers) {
  runCases({
      {E + "[97u", press({'a', {}, "a"})},
      {E + "[97;2u", press({'a', ModShift, "A"})},
      {E + "[97:65;2u", press({'a', ModShift, "A", 'A'})},
      {E + "[97:65:97;2u", press({'a', ModShift, "A", 'A', 'a'})},
      {E + "[97;5u", press({'a', ModCtrl})},
      {E + "[97;3u", press({'a', ModAlt})},
      {E + "[97;9u", press({'a', ModSuper})},
      {E + "[97;17u", press({'a', ModHyper})},
      {E + "[97;33u", press({'a', ModMeta})},
      {E + "[97;65u", press({'a', ModCapsLock, "A"})},
      {E + "[97;129u", press({'a', ModNumLock, "a"})},  // num lock leaves a key plain
      {E + "[97;1u", press({'a', {}, "a"})},
      // A Cyrillic "с" on a layout whose base key is "c".
      {E + "[1089::99;5u", press({1089, ModCtrl, "", 0, 99})},
      {E + "[1089:1:99;5u", press({1089, ModCtrl, "", 0, 99})},  // 1 is not printable
      {E + "[97;1:3u", release({'a', {}, "a"})},
      {E + "[97;1:2u", press({'a', {}, "a", 0, 0, true})},
      {E + "[97;1:1u", press({'a', {}, "a"})},
      {E + "[97;5:3u", release({'a', ModCtrl})},
      {E + "[99;5;99u", press({'c', ModCtrl, "c"})},  // text from the text group
      {E + "[97;2;65:66u", press({'a', ModShift, "AB"})},
      {E + "[97;;97u", press({'a', {}, "a"})},
      {E + "[97;1;0:98u", press({'a', {}, "b"})},            // a zero adds nothing
      {E + "[97;1;98;99u", press({'a', {}, "b"})},           // later groups are ignored
      {E + "[55357u", press({0xFFFD, {}, "\xef\xbf\xbd"})},  // a lone UTF-16 half
      {E + "[1114112u", press({0xFFFD, {}, "\xef\xbf\xbd"})},
      {E + "[57455u", press({57455})},  // private use: not printable, no text
      {E + "[32u", press({KeySpace, {}, " "})},
      // Functional keys and the keypad.
      {E + "[13u", press({KeyEnter})},
      {E + "[27;5u", press({KeyEscape, ModCtrl})},
      {E + "[8u", press({KeyBackspace})},
      {E + "[127;3u", press({KeyBackspace, ModAlt})},
      {E + "[57399u", press({KeyKp0, {}, "0"})},
      {E + "[57408;2u", press({KeyKp9, ModShift, "9"})},
      {E + "[57399;5u", press({KeyKp0, ModCtrl})},
      {E + "[57409u", press({KeyKpPeriod, {}, "."})},
      {E + "[57410u", press({KeyKpDivide, {}, "/"})},
      {E + "[57411u", press({KeyKpMultiply, {}, "*"})},
      {E + "[57412u", press({KeyKpMinus, {}, "-"})},
      {E + "[57413u", press({KeyKpPlus, {}, "+"})},
      {E + "[57414u", press({KeyKpEnter})},
      {E + "[57415u", press({KeyKpEqual, {}, "="})},
      {E + "[57416u", press({KeyKpSep, {}, ","})},
      {E + "[57417u", press({KeyKpLeft})},
      {E + "[57441;2u", press({KeyLeftShift, ModShift})},
      {E + "[57442;5u", press({KeyLeftCtrl, ModCtrl})},
      {E + "[57443u", press({KeyLeftAlt})},
      {E + "[57352;5:3u", release({KeyUp, ModCtrl})},
      {E + "[57364u", press({KeyF1})},
      {E + "[57398u", press({KeyF35})},
      // Control codes carry ctrl from the map until a modifier group replaces it.
      {E + "[0u", press({KeySpace, ModCtrl})},
      {E + "[3u", press({'c', ModCtrl})},
      {E + "[3;3u", press({'c', ModAlt})},
      {E + "[28u", press({'\\', ModCtrl})},
  });
}

TEST(KittyKeyboard, MapHoldsTheFunctionalKeysAndControlCodes) {
  int entries = 0;
  for (int32_t n = 0; n < 0x20000; ++n) {
    if (kittyKey(n)) ++entries;
  }
  // The 116 are the 111 numbers from 57344 to 57454 plus 8, 9, 13, 27 and 127. The 28 are the 32
  // codes from 0 to 31 without the four of them already counted.
  EXPECT_EQ(entries, 144);  // 116 functional keys and 28 further control codes
  for (int32_t n = 57344; n <= 57454; ++n) EXPECT_NE(kittyKey(n), nullptr) << n;
  struct Want {
    int32_t number;
    int32_t code;
    KeyMod mod{};
  };
  const std::vector<Want> wants = {
      {8, KeyBackspace},
      {9, KeyTab},
      {13, KeyEnter},
      {27, KeyEscape},
      {127, KeyBackspace},
      {57344, KeyEscape},
      {57347, KeyBackspace},
      {57348, KeyInsert},
      {57350, KeyLeft},
      {57353, KeyDown},
      {57357, KeyEnd},
      {57358, KeyCapsLock},
      {57363, KeyMenu},
      {57364 + 19, KeyF20},
      {57427, KeyKpBegin},
      {57428, KeyMediaPlay},
      {57437, KeyMediaRecord},
      {57440, KeyMute},
      {57444, KeyLeftSuper},
      {57446, KeyLeftMeta},
      {57448, KeyRightCtrl},
      {57449, KeyRightAlt},
      {57452, KeyRightMeta},
      {57453, KeyIsoLevel3Shift},
      {57454, KeyIsoLevel5Shift},
      {0, KeySpace, ModCtrl},
      {1, 'a', ModCtrl},
      {26, 'z', ModCtrl},
      {31, '_', ModCtrl},
  };
  for (const auto& w : wants) {
    const Key* k = kittyKey(w.number);
    // Numbers outside the map give a null pointer, so this must stop the test before the pointer
    // is used.
    ASSERT_NE(k, nullptr) << w.number;
    EXPECT_EQ(k->Code, w.code) << w.number;
    EXPECT_EQ(k->Mod, w.mod) << w.number;
    // The map never supplies text. The "0" expected for 57399 in the test above is added by the
    // decoder after the lookup.
    EXPECT_TRUE(k->Text.empty()) << w.number;
  }
  EXPECT_EQ(kittyKey(57455), nullptr);
  // Space is not in the map even though "32u" decodes to KeySpace; it takes the path of ordinary
  // printable codes.
  EXPECT_EQ(kittyKey(32), nullptr);
}

// Here the modifier group comes before the code, with the same offset of one: 6 means 5, ctrl with
// shift. A missing modifier group counts as no modifiers. Text appears for no modifier or shift
// alone, and special keys such as tab or backspace get none.
TEST(ModifyOtherKeys, KeysAndText) {
  runCases({
      {E + "[27;5;9~", press({KeyTab, ModCtrl})},
      {E + "[27;2;65~", press({'A', ModShift, "A"})},
      {E + "[27;5;65~", press({'A', ModCtrl})},
      {E + "[27;1;97~", press({'a', {}, "a"})},
      {E + "[27;;97~", press({'a', {}, "a"})},
      {E + "[27;3;8~", press({KeyBackspace, ModAlt})},
      {E + "[27;1;127~", press({KeyBackspace})},
      {E + "[27;2;13~", press({KeyEnter, ModShift})},
      {E + "[27;5;27~", press({KeyEscape, ModCtrl})},
      {E + "[27;6;1089~", press({1089, ModCtrl | ModShift})},
      {E + "[27;1;1114113~", press({0xFFFD, {}, "\xef\xbf\xbd"})},  // never a special key
  });
}

// The fields are virtual key, scan code, character, key down, control key state and repeat count.
// The virtual key gives BaseCode, and the character gives Code when it is printable; otherwise the
// base is used, so ctrl+a with character 1 still has Code 'a'. State 9 is right alt (1) plus left
// ctrl (8). With virtual key 0 the rules differ: Code is 0, the character moves to BaseCode and
// the num and scroll lock bits are kept.
TEST(Win32InputMode, KeyRecords) {
  runCases({
      {E + "[65;30;97;1;0;1_", press({'a', {}, "a", 0, 'a'})},
      {E + "[65;30;65;1;16;1_", press({'A', ModShift, "A", 0, 'a'})},
      {E + "[65;30;97;1;16;1_", press({'a', ModShift, "A", 'A', 'a'})},
      {E + "[65;30;97;1;128;1_", press({'a', ModCapsLock, "A", 'A', 'a'})},
      {E + "[65;30;65;1;0;1_", press({'A', {}, "a", 'a', 'a'})},
      {E + "[65;30;97;1;32;1_", press({'a', {}, "a", 0, 'a'})},  // num lock is left out
      {E + "[65;30;97;0;0;1_", release({'a', {}, "a", 0, 'a'})},
      {E + "[65;30;1;1;8;1_", press({'a', ModCtrl, "", 0, 'a'})},  // ctrl+a carries 0x01
      {E + "[65;30;97;1;8;1_", press({'a', ModCtrl, "", 0, 'a'})},
      // AltGr (left ctrl with right alt) still types its character.
      {E + "[81;16;64;1;9;1_", press({'@', ModCtrl | ModAlt, "@", 0, 'q'})},
      {E + "[96;82;48;1;32;1_", press({'0', {}, "0", 0, KeyKp0})},
      {E + "[96;82;0;1;0;1_", press({KeyKp0, {}, "0", 0, KeyKp0})},
      {E + "[106;55;42;1;0;1_", press({'*', {}, "*", 0, KeyKpMultiply})},
      {E + "[38;72;0;1;256;1_", press({KeyUp, {}, "", 0, KeyUp})},
      {E + "[112;59;0;1;0;1_", press({KeyF1, {}, "", 0, KeyF1})},
      {E + "[135;0;0;1;0;1_", press({KeyF24, {}, "", 0, KeyF24})},
      {E + "[8;14;8;1;0;1_", press({KeyBackspace, {}, "", 0, KeyBackspace})},
      {E + "[13;28;13;1;0;1_", press({KeyEnter, {}, "", 0, KeyEnter})},
      {E + "[32;57;32;1;0;1_", press({KeySpace, {}, " ", 0, KeySpace})},
      {E + "[186;39;59;1;0;1_", press({';', {}, ";", 0, ';'})},
      {E + "[222;40;39;1;0;1_", press({'\'', {}, "'", 0, '\''})},
      {E + "[250;0;0;1;0;1_", press({0})},  // an unlisted virtual key
      {E + "[0;0;97;1;32;1_", press({0, ModNumLock, "", 0, 'a'})},
      {E + "[0;0;97;0;64;1_", release({0, ModScrollLock, "", 0, 'a'})},
  });
}

TEST(Win32InputMode, ModifierSidesComeFromTheRecordOrTheLastState) {
  // The virtual key says only shift, ctrl or alt; the side comes from the state bits. For ctrl 8
  // is left and 4 right, for alt 2 is left and 1 right, and for shift 272 is 16 plus the enhanced
  // bit 256, meaning right. A release usually arrives with its bit already cleared, so the state
  // stored by the preceding press decides. Reordering these cases changes their results.
  runCases({
      // Nothing known yet: no side.
      {E + "[16;42;0;0;0;1_", release({0})},
      {E + "[16;42;0;1;16;1_", press({KeyLeftShift, ModShift, "", 0, KeyLeftShift})},
      {E + "[16;42;0;0;0;1_", release({KeyLeftShift, {}, "", 0, KeyLeftShift})},
      {E + "[16;54;0;1;272;1_", press({KeyRightShift, ModShift, "", 0, KeyRightShift})},
      // The release carries no state: the stored one tells the side.
      {E + "[16;54;0;0;0;1_", release({KeyRightShift, {}, "", 0, KeyRightShift})},
      {E + "[17;29;0;1;8;1_", press({KeyLeftCtrl, ModCtrl, "", 0, KeyLeftCtrl})},
      {E + "[17;29;0;1;4;1_", press({KeyRightCtrl, ModCtrl, "", 0, KeyRightCtrl})},
      {E + "[17;29;0;0;0;1_", release({KeyRightCtrl, {}, "", 0, KeyRightCtrl})},
      {E + "[18;56;0;1;2;1_", press({KeyLeftAlt, ModAlt, "", 0, KeyLeftAlt})},
      {E + "[18;56;0;1;1;1_", press({KeyRightAlt, ModAlt, "", 0, KeyRightAlt})},
      // A record without a virtual key leaves the stored state alone.
      {E + "[0;0;97;1;2;1_", press({0, ModAlt, "", 0, 'a'})},
      {E + "[18;56;0;0;0;1_", release({KeyRightAlt, {}, "", 0, KeyRightAlt})},
  });
}

// Only the low 16 bits of the count are used, so 65537 (0x10001) means 1. A count of 0, 1 or none
// gives the bare event; from 2 up the copies are wrapped in a MultiEvent.
TEST(Win32InputMode, RepeatCountGivesCopies) {
  const Event a = press({'a', {}, "a", 0, 'a'});
  runCases({
      {E + "[65;30;97;1;0;3_", MultiEvent{{a, a, a}}},
      {E + "[65;30;97;1;0;0_", a},
      {E + "[65;30;97;1;0;_", a},
      {E + "[65;30;97;1;0;65537_", a},                   // 16 bits: 1
      {E + "[65;30;97;1;0;65538_", MultiEvent{{a, a}}},  // 16 bits: 2
  });
  // A fresh decoder, so that no state from the table above reaches the check of lastCks.
  EventDecoder d;
  const DecodeResult r = d.Decode(E + "[65;30;97;1;0;5_");
  EXPECT_EQ(d.lastCks, 0u);
  const auto* m = r.event.As<MultiEvent>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Events.size(), 5u);
}

TEST(Win32InputMode, StoresTheStateWithoutLocks) {
  EventDecoder d;
  (void)d.Decode(E + "[65;30;97;1;" + std::to_string(0x1f8) + ";1_");
  // The mask removes num lock (0x20) and scroll lock (0x40) only. The caps lock bit 0x80 stays in
  // the stored value: 0x1f8 becomes 0x198.
  EXPECT_EQ(d.lastCks, 0x1f8u & ~0x60u);
  (void)d.Decode(E + "[0;0;97;1;0;1_");
  // The second record has virtual key 0, so its state of 0 does not overwrite the stored 0x198.
  EXPECT_EQ(d.lastCks, 0x198u);
}

// Shift or caps lock turns the text to upper case, and their absence turns it to lower case. Code
// is left alone; the changed character goes into ShiftedCode, but only if the text really changed:
// 'A' without shift yields "a" with ShiftedCode 'a', while 'A' with shift stays as it is. The rule
// reaches beyond ASCII, as 0xe9 becoming 0xc9 shows.
TEST(EnsureKeyCase, TextFollowsShiftAndCapsLock) {
  struct CaseK {
    KeyWant in;
    // The raw Win32 control key state, not a KeyMod; the function reads it without adding
    // modifiers to the key, which is why want has none.
    uint32_t cks;
    KeyWant want;
  };
  const std::vector<CaseK> cases = {
      {{'a', {}, "a"}, kShiftPressed, {'a', {}, "A", 'A'}},
      {{'a', {}, "a"}, kCapsLockOn, {'a', {}, "A", 'A'}},
      {{'A', {}, "A"}, 0, {'A', {}, "a", 'a'}},
      {{'A', {}, "A"}, kShiftPressed, {'A', {}, "A"}},
      {{0xe9, {}, "\xc3\xa9"}, kCapsLockOn, {0xe9, {}, "\xc3\x89", 0xc9}},
      {{'1', {}, "1"}, kShiftPressed, {'1', {}, "1"}},
      {{'a'}, kShiftPressed, {'a'}},  // no text: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ensureKeyCase(keyOf(c.in), c.cks), keyOf(c.want)) << c.in.text << " " << c.cks;
  }
}

}  // namespace
}  // namespace veltra::cellvane
