// Keystroke names are what every screen of the terminal client compares with
// fixed strings ("ctrl+c", "enter", "shift+tab"), so the naming and matching
// rules are tested here as a contract.
#include "cellvane/key.hpp"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "cellvane/detail/key_names.hpp"

namespace veltra::cellvane {
namespace {

// ShiftedCode and IsRepeat are not parameters and keep their defaults, so a test that needs them
// sets them on the returned key. An empty text and a base of 0 stand for a key that carries
// neither.
Key K(int32_t code, KeyMod mod = {}, std::string text = "", int32_t base = 0) {
  Key k;
  k.Code = code;
  k.Mod = mod;
  k.Text = std::move(text);
  k.BaseCode = base;
  return k;
}

// Shared by the tests of Keystroke() and String(), so want is the result of whichever of the two
// the test calls.
struct keystrokeCase {
  const char* what;
  Key key;
  std::string want;
};

// Modifiers are written in the order ctrl, alt, shift, meta, hyper, super, however the mask was
// put together. A modifier key drops its own modifier: right alt with alt and ctrl held is
// "ctrl+rightalt", while left ctrl with alt held keeps "alt+". BaseCode steps in only when Code is
// not printable ASCII: 0xE4 with base 'a' gives "a", but 'a' with base 'b' stays "a". Text
// supplies the name for KeyExtended, yet is ignored for a key such as 'a'.
TEST(KeystrokeTest, NamesKeysByTheFixedRules) {
  Key shiftedRepeat = K('a');
  shiftedRepeat.ShiftedCode = 'A';
  shiftedRepeat.IsRepeat = true;
  const keystrokeCase cases[] = {
      {"ctrl and a letter", K('c', ModCtrl), "ctrl+c"},
      {"shift and tab", K(KeyTab, ModShift), "shift+tab"},
      {"ctrl comes before alt", K(KeyUp, ModAlt | ModCtrl), "ctrl+alt+up"},
      {"all prefixes in their order",
       K('x', ModSuper | ModHyper | ModMeta | ModShift | ModAlt | ModCtrl),
       "ctrl+alt+shift+meta+hyper+super+x"},
      {"lock bits never appear", K('a', ModCapsLock | ModNumLock | ModScrollLock), "a"},
      {"locks beside a modifier", K('a', ModCtrl | ModCapsLock), "ctrl+a"},
      {"enter", K(KeyEnter), "enter"},
      {"tab", K(KeyTab), "tab"},
      {"esc", K(KeyEscape), "esc"},
      {"backspace", K(KeyBackspace), "backspace"},
      {"space without text", K(KeySpace), "space"},
      {"space with its text", K(KeySpace, {}, " "), "space"},
      {"ctrl and space", K(KeySpace, ModCtrl), "ctrl+space"},
      {"keypad enter names like enter", K(KeyKpEnter), "enter"},
      {"keypad 5 names like 5", K(KeyKp5), "5"},
      {"keypad multiply", K(KeyKpMultiply), "mul"},
      {"keypad separator", K(KeyKpSep), "sep"},
      {"keypad begin", K(KeyKpBegin), "begin"},
      {"page up", K(KeyPgUp), "pgup"},
      {"f1", K(KeyF1), "f1"},
      {"f63", K(KeyF63), "f63"},
      {"media play/pause", K(KeyMediaPlayPause), "mediaplaypause"},
      {"last named key", K(KeyIsoLevel5Shift), "isolevel5shift"},
      {"left shift with shift held", K(KeyLeftShift, ModShift), "leftshift"},
      {"left ctrl with ctrl held", K(KeyLeftCtrl, ModCtrl), "leftctrl"},
      {"left ctrl with alt held", K(KeyLeftCtrl, ModAlt), "alt+leftctrl"},
      {"right alt with alt and ctrl", K(KeyRightAlt, ModAlt | ModCtrl), "ctrl+rightalt"},
      {"right super with super", K(KeyRightSuper, ModSuper), "rightsuper"},
      {"left meta with meta and hyper", K(KeyLeftMeta, ModMeta | ModHyper), "hyper+leftmeta"},
      {"base code replaces a code above 127", K(0xE4 /* ä */, ModCtrl, "", 'a'), "ctrl+a"},
      {"é with base e", K(0xE9, ModAlt, "", 'e'), "alt+e"},
      {"é without base", K(0xE9, ModAlt), "alt+\xC3\xA9"},
      {"base code replaces an unprintable code", K(0x07, {}, "", 'g'), "g"},
      {"base code ignored for printable ASCII", K('a', ModCtrl, "", 'b'), "ctrl+a"},
      {"shifted letter names its code", K('a', ModShift, "A"), "shift+a"},
      {"shifted code and repeat do not change the name", shiftedRepeat, "a"},
      {"text does not change the name", K('a', {}, "zzz"), "a"},
      {"extended key is its text", K(KeyExtended, {}, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
       "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"extended key with ctrl", K(KeyExtended, ModCtrl, "e\xCC\x81"), "ctrl+e\xCC\x81"},
      {"a plain code point", K(0x4E2D), "\xE4\xB8\xAD"},
      {"an unnamed code past Unicode", K(KeyExtended + 500), "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.key.Keystroke(), c.want) << c.what;
  }
}

// String() gives what was typed where Keystroke() gives the key: 'a' with shift and text "A" is
// "A" here but "shift+a" as a keystroke. The keystroke name is the fallback for an empty text and
// for exactly one space; two spaces come back unchanged.
TEST(KeyStringTest, TextUnlessEmptyOrASingleSpace) {
  const keystrokeCase cases[] = {
      {"text", K('x', {}, "x"), "x"},
      {"upper-case text", K('a', ModShift, "A"), "A"},
      {"a single space", K(KeySpace, {}, " "), "space"},
      {"two spaces are text", K(KeyExtended, {}, "  "), "  "},
      {"no text", K('c', ModCtrl), "ctrl+c"},
      {"enter", K(KeyEnter), "enter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.key.String(), c.want) << c.what;
  }
}

struct matchCase {
  const char* name;
  Key key;
  bool want;
};

// A name matches in one of two ways: its modifiers and code equal the key's, or the key's text
// equals the text the name stands for. So "shift+a" accepts a 'b' whose text is "A". Match names
// are not always keystroke names: keypad enter needs "kpenter", and "capslock+a" matches a key
// whose keystroke is plain "a". A part of several code points stands for KeyExtended, which lets
// "ctrl+ab" match without any text.
TEST(MatchStringTest, NamesMatchByModifiersAndCodeOrByText) {
  const matchCase cases[] = {
      {"ctrl+c", K('c', ModCtrl), true},
      {"ctrl+c", K('c', ModCtrl | ModShift), false},  // modifiers must be equal
      {"ctrl+c", K('c'), false},
      {"c+ctrl", K('c', ModCtrl), true},  // order of the parts is free
      {"esc", K(KeyEscape), true},
      {"escape", K(KeyEscape), true},
      {"enter", K(KeyEnter), true},
      {"enter", K(KeyKpEnter), false},  // although its keystroke is "enter"
      {"kpenter", K(KeyKpEnter), true},
      {"kpenter", K(KeyEnter), false},
      {"kp5", K(KeyKp5), true},
      {"5", K(KeyKp5), false},
      {"a", K('a'), true},
      {"a", K(KeyExtended, {}, "a"), true},  // any key whose text is "a"
      {"a", K('a', ModCtrl), false},
      {"A", K('a', ModShift, "A"), true},  // by text
      {"shift+a", K('a', ModShift), true},
      {"shift+a", K('b', ModShift, "A"), true},  // its text is "A"
      {"shift+a", K('a', {}, "a"), false},
      {"capslock+a", K('a', ModCapsLock), true},
      {"capslock+a", K('x', {}, "A"), true},
      {"ctrl+shift+a", K('a', ModShift, "A"), false},  // ctrl: no text to match
      {"capslock", K(KeyCapsLock), false},             // the modifier, not the key
      {"capslock", K(0, ModCapsLock), true},
      {"numlock+scrolllock+up", K(KeyUp, ModNumLock | ModScrollLock), true},
      {"space", K(KeySpace, {}, " "), true},
      {"space", K(KeyExtended, {}, " "), true},  // text " "
      {"ctrl+space", K(KeySpace, ModCtrl), true},
      {"f1", K(KeyF1), true},
      {"F1", K(KeyF1), false},  // names are lower-case
      {"shift+tab", K(KeyTab, ModShift), true},
      {"alt+\xC3\xA9", K(0xE9, ModAlt), true},
      {"a+b", K('b'), true},  // a later code replaces an earlier one
      {"a+b", K('a'), false},
      {"ab", K(KeyExtended, {}, "ab"), true},  // several code points: text
      {"ab", K('a'), false},
      {"ctrl+ab", K(KeyExtended, ModCtrl), true},
      {"meta+hyper+super+x", K('x', ModMeta | ModHyper | ModSuper), true},
  };
  for (const auto& c : cases) {
    // The same name is tried against several keys, so the message needs both the name and the key
    // to identify a case.
    EXPECT_EQ(c.key.MatchString(c.name), c.want) << c.name << " against " << c.key.Keystroke();
  }
}

// One matching name is enough, wherever it stands among the arguments or in the container.
TEST(MatchStringTest, AnyOfSeveralNames) {
  const Key k = K('c', ModCtrl);
  EXPECT_TRUE(k.MatchString("esc", "ctrl+c"));
  EXPECT_TRUE(k.MatchString("ctrl+c", "esc", "q"));
  EXPECT_FALSE(k.MatchString("esc", "q"));
  // Both names fail on the modifiers: the key holds ctrl, while "c" asks for none and "shift+c"
  // for shift. The call also mixes two string types.
  EXPECT_FALSE(k.MatchString(std::string("c"), std::string_view("shift+c")));
  const std::vector<std::string> names = {"q", "ctrl+c"};
  EXPECT_TRUE(k.MatchString(names));
  // Cutting the span to its first element leaves only "q", so the match just above must have come
  // from the second name.
  EXPECT_FALSE(k.MatchString(std::span(names).first(1)));
  const std::vector<std::string_view> views = {"esc", "ctrl+c"};
  EXPECT_TRUE(k.MatchString(views));
  // With no names there is nothing to match, and the answer is false.
  EXPECT_FALSE(k.MatchString(std::vector<std::string>{}));
}

TEST(KeyNameTablesTest, EveryNamedKeyHasOneNameAndMatchesIt) {
  const auto& names = keyNames();
  const auto& codes = keyCodes();
  // The sizes need not agree, because a key can have more than one match name: both "esc" and
  // "escape" select KeyEscape. Adding a named key changes both counts.
  EXPECT_EQ(names.size(), 144u);
  EXPECT_EQ(codes.size(), 145u);
  // The loop relies on the codes from KeyUp to KeyIsoLevel5Shift having no gaps; an unnamed code
  // between them ends the test at the first ASSERT.
  for (int32_t code = KeyUp; code <= KeyIsoLevel5Shift; ++code) {
    auto it = names.find(code);
    ASSERT_NE(it, names.end()) << "no name for E+" << code - KeyExtended;
    std::string matchName(it->second);
    // Keypad keys share their shown names with the main block, so their match names carry a
    // prefix. KeyKp5 is listed as "5" here but is looked up as "kp5".
    if (code >= KeyKpEnter && code <= KeyKpBegin) matchName = "kp" + matchName;
    ASSERT_TRUE(codes.contains(matchName)) << matchName;
    EXPECT_EQ(codes.at(matchName), code) << matchName;
    // The match name of a key selects that key, except for the three lock
    // keys, whose names are read as the lock modifiers.
    const bool lockKey = code == KeyCapsLock || code == KeyNumLock || code == KeyScrollLock;
    EXPECT_EQ(K(code).MatchString(matchName), !lockKey) << matchName;
  }
  // Main-block names are unique among main-block keys.
  std::set<std::string_view> seen;
  for (const auto& [code, name] : names) {
    // Keypad names would count as duplicates, since both enter keys are called "enter".
    if (code >= KeyKpEnter && code <= KeyKpBegin) continue;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
  }
}

// Contains() asks for all the bits of its argument: ctrl with shift does not contain ctrl with
// alt, although ctrl is common to both. The empty mask is contained in any other.
TEST(KeyModTest, ContainsAndBits) {
  const KeyMod m = ModCtrl | ModShift;
  EXPECT_TRUE(m.Contains(ModCtrl));
  EXPECT_TRUE(m.Contains(ModCtrl | ModShift));
  EXPECT_FALSE(m.Contains(ModCtrl | ModAlt));
  EXPECT_TRUE(m.Contains(KeyMod{}));
  EXPECT_EQ((m & ~ModShift), ModCtrl);
  EXPECT_EQ(ModScrollLock.bits, 256u);
}

TEST(LegacyKeyEncodingTest, SettersSetAndClearTheirFlagOnly) {
  // The setters work on a const object and return a changed copy, so none stays at 0 and can start
  // each check below.
  const LegacyKeyEncoding none;
  EXPECT_EQ(none.Bits(), 0u);
  const auto flags = none.CtrlAt(true).Backspace(true).FKeys(true);
  EXPECT_EQ(flags.Bits(), 1u | 16u | 128u);
  // Clearing takes away only the 16 of Backspace: 1 + 16 + 128 = 145 becomes 129. The object flags
  // itself keeps all three bits, as the Contains() check further down needs.
  EXPECT_EQ(flags.Backspace(false).Bits(), 1u | 128u);
  EXPECT_EQ(none.CtrlI(true).Bits(), 2u);
  EXPECT_EQ(none.CtrlM(true).Bits(), 4u);
  EXPECT_EQ(none.CtrlOpenBracket(true).Bits(), 8u);
  EXPECT_EQ(none.Find(true).Bits(), 32u);
  EXPECT_EQ(none.Select(true).Bits(), 64u);
  EXPECT_TRUE(flags.Contains(LegacyKeyEncoding::FlagCtrlAt | LegacyKeyEncoding::FlagFKeys));
  EXPECT_FALSE(flags.Contains(LegacyKeyEncoding::FlagFind));
}

}  // namespace
}  // namespace veltra::cellvane
