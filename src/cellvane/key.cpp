/*
 * Turns key events into names and tests them against names written as strings. Constant tables
 * feed two maps that are each built on first use: one from code to name, read by Keystroke, and
 * one from name to code, read by keyMatchString. The two differ on purpose for the keypad, so a
 * name from Keystroke does not always lead back to the same code. The MatchString overloads shown
 * here all end in keyMatchString, which parses the string anew on each call and accepts a key by
 * modifiers and code or by its text.
 */
#include "cellvane/key.hpp"

#include <array>
#include <unordered_map>

#include "cellvane/detail/key_names.hpp"
#include "cellvane/detail/runes.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane {

namespace {

struct namedKey {
  int32_t code;
  std::string_view name;
};

// The names of the keys from up to the last ISO level shift, keypad and
// function keys apart, in code order.
constexpr std::array kMainNames = {
    namedKey{KeyUp, "up"},
    namedKey{KeyDown, "down"},
    namedKey{KeyRight, "right"},
    namedKey{KeyLeft, "left"},
    namedKey{KeyBegin, "begin"},
    namedKey{KeyFind, "find"},
    namedKey{KeyInsert, "insert"},
    namedKey{KeyDelete, "delete"},
    namedKey{KeySelect, "select"},
    namedKey{KeyPgUp, "pgup"},
    namedKey{KeyPgDown, "pgdown"},
    namedKey{KeyHome, "home"},
    namedKey{KeyEnd, "end"},
    namedKey{KeyCapsLock, "capslock"},
    namedKey{KeyScrollLock, "scrolllock"},
    namedKey{KeyNumLock, "numlock"},
    namedKey{KeyPrintScreen, "printscreen"},
    namedKey{KeyPause, "pause"},
    namedKey{KeyMenu, "menu"},
    namedKey{KeyMediaPlay, "mediaplay"},
    namedKey{KeyMediaPause, "mediapause"},
    namedKey{KeyMediaPlayPause, "mediaplaypause"},
    namedKey{KeyMediaReverse, "mediareverse"},
    namedKey{KeyMediaStop, "mediastop"},
    namedKey{KeyMediaFastForward, "mediafastforward"},
    namedKey{KeyMediaRewind, "mediarewind"},
    namedKey{KeyMediaNext, "medianext"},
    namedKey{KeyMediaPrev, "mediaprev"},
    namedKey{KeyMediaRecord, "mediarecord"},
    namedKey{KeyLowerVol, "lowervol"},
    namedKey{KeyRaiseVol, "raisevol"},
    namedKey{KeyMute, "mute"},
    namedKey{KeyLeftShift, "leftshift"},
    namedKey{KeyLeftAlt, "leftalt"},
    namedKey{KeyLeftCtrl, "leftctrl"},
    namedKey{KeyLeftSuper, "leftsuper"},
    namedKey{KeyLeftHyper, "lefthyper"},
    namedKey{KeyLeftMeta, "leftmeta"},
    namedKey{KeyRightShift, "rightshift"},
    namedKey{KeyRightAlt, "rightalt"},
    namedKey{KeyRightCtrl, "rightctrl"},
    namedKey{KeyRightSuper, "rightsuper"},
    namedKey{KeyRightHyper, "righthyper"},
    namedKey{KeyRightMeta, "rightmeta"},
    namedKey{KeyIsoLevel3Shift, "isolevel3shift"},
    namedKey{KeyIsoLevel5Shift, "isolevel5shift"},
};

// The keypad keys, E+14 to E+43 in code order, by the name their keystroke
// shares with the main-block key; the match name adds "kp" in front.
constexpr std::array<std::string_view, 30> kKeypadNames = {
    "enter", "equal", "mul",   "plus", "comma",  "minus", "period", "div",    "0",      "1",
    "2",     "3",     "4",     "5",    "6",      "7",     "8",      "9",      "sep",    "up",
    "down",  "left",  "right", "pgup", "pgdown", "home",  "end",    "insert", "delete", "begin"};
// Runs parallel to kKeypadNames: entry i belongs to code KeyKpEnter + i in both. Entry 8, "kp0",
// is thus E+14+8 = E+22, which is KeyKp0. An entry inserted or moved in one array alone would
// shift names onto the wrong keys.
constexpr std::array<std::string_view, 30> kKeypadMatchNames = {
    "kpenter",  "kpequal", "kpmul", "kpplus",   "kpcomma",  "kpminus", "kpperiod", "kpdiv",
    "kp0",      "kp1",     "kp2",   "kp3",      "kp4",      "kp5",     "kp6",      "kp7",
    "kp8",      "kp9",     "kpsep", "kpup",     "kpdown",   "kpleft",  "kpright",  "kppgup",
    "kppgdown", "kphome",  "kpend", "kpinsert", "kpdelete", "kpbegin"};

// Position gives the code, KeyF1 + i, so the last entry, i = 62, is E+44+62 = E+106, KeyF63.
constexpr std::array<std::string_view, 63> kFunctionNames = {
    "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10", "f11", "f12", "f13",
    "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "f25", "f26",
    "f27", "f28", "f29", "f30", "f31", "f32", "f33", "f34", "f35", "f36", "f37", "f38", "f39",
    "f40", "f41", "f42", "f43", "f44", "f45", "f46", "f47", "f48", "f49", "f50", "f51", "f52",
    "f53", "f54", "f55", "f56", "f57", "f58", "f59", "f60", "f61", "f62", "f63"};

constexpr std::array kControlNames = {
    namedKey{KeyEnter, "enter"}, namedKey{KeyTab, "tab"},     namedKey{KeyBackspace, "backspace"},
    namedKey{KeyEscape, "esc"},  namedKey{KeySpace, "space"},
};

// Both keypad enter and the main one map to "enter" here, since several codes may share one name.
// The views point at string literals, so they stay valid as long as the map does.
std::unordered_map<int32_t, std::string_view> makeKeyNames() {
  std::unordered_map<int32_t, std::string_view> names;
  for (const auto& k : kControlNames) names.emplace(k.code, k.name);
  for (const auto& k : kMainNames) names.emplace(k.code, k.name);
  for (size_t i = 0; i < kKeypadNames.size(); ++i) {
    names.emplace(KeyKpEnter + static_cast<int32_t>(i), kKeypadNames[i]);
  }
  for (size_t i = 0; i < kFunctionNames.size(); ++i) {
    names.emplace(KeyF1 + static_cast<int32_t>(i), kFunctionNames[i]);
  }
  return names;
}

// Here the name is the key and must be unique, as emplace keeps the first entry for a repeated
// name. That is why the keypad goes in under its "kp" names: "enter" means KeyEnter only, and
// "kpenter" the keypad key.
std::unordered_map<std::string_view, int32_t> makeKeyCodes() {
  std::unordered_map<std::string_view, int32_t> codes;
  for (const auto& k : kControlNames) codes.emplace(k.name, k.code);
  // A second spelling accepted in match strings; Keystroke writes only "esc".
  codes.emplace("escape", KeyEscape);
  for (const auto& k : kMainNames) codes.emplace(k.name, k.code);
  for (size_t i = 0; i < kKeypadMatchNames.size(); ++i) {
    codes.emplace(kKeypadMatchNames[i], KeyKpEnter + static_cast<int32_t>(i));
  }
  for (size_t i = 0; i < kFunctionNames.size(); ++i) {
    codes.emplace(kFunctionNames[i], KeyF1 + static_cast<int32_t>(i));
  }
  return codes;
}

// The modifier prefixes of a keystroke, in their fixed order, each with the
// two modifier keys that do not repeat it.
struct modifierPrefix {
  KeyMod mod;
  std::string_view prefix;
  int32_t left;
  int32_t right;
};
// Keystroke walks this array from front to back, so its order is the order of the prefixes in the
// result. It is not the order of the bits: ctrl is 4 and comes before shift, which is 1. Moving an
// entry would change names that are compared with fixed strings.
constexpr std::array kPrefixes = {
    modifierPrefix{ModCtrl, "ctrl+", KeyLeftCtrl, KeyRightCtrl},
    modifierPrefix{ModAlt, "alt+", KeyLeftAlt, KeyRightAlt},
    modifierPrefix{ModShift, "shift+", KeyLeftShift, KeyRightShift},
    modifierPrefix{ModMeta, "meta+", KeyLeftMeta, KeyRightMeta},
    modifierPrefix{ModHyper, "hyper+", KeyLeftHyper, KeyRightHyper},
    modifierPrefix{ModSuper, "super+", KeyLeftSuper, KeyRightSuper},
};

// Modifier names of match strings, the lock bits among them.
struct modifierName {
  std::string_view name;
  KeyMod mod;
};
constexpr std::array kModifierNames = {
    modifierName{"alt", ModAlt},
    modifierName{"ctrl", ModCtrl},
    modifierName{"meta", ModMeta},
    modifierName{"hyper", ModHyper},
    modifierName{"shift", ModShift},
    modifierName{"super", ModSuper},
    modifierName{"numlock", ModNumLock},
    modifierName{"capslock", ModCapsLock},
    modifierName{"scrolllock", ModScrollLock},
};

}  // namespace

// The static local is initialised once, even when threads race to the first call, and only read
// afterwards, so callers need no lock.
const std::unordered_map<int32_t, std::string_view>& keyNames() {
  static const std::unordered_map<int32_t, std::string_view> names = makeKeyNames();
  return names;
}

const std::unordered_map<std::string_view, int32_t>& keyCodes() {
  static const std::unordered_map<std::string_view, int32_t> codes = makeKeyCodes();
  return codes;
}

// With Code 'a', shift held and Text "A" this gives "A", while Keystroke gives "shift+a".
std::string Key::String() const {
  if (Text.empty() || Text == " ") return Keystroke();
  return Text;
}

std::string Key::Keystroke() const {
  std::string out;
  for (const auto& p : kPrefixes) {
    // Pressing left ctrl may itself report ctrl as held; the test on Code makes that "leftctrl"
    // rather than "ctrl+leftctrl". Other held modifiers still get their prefix.
    if (Mod.Contains(p.mod) && Code != p.left && Code != p.right) out += p.prefix;
  }
  const auto& names = keyNames();
  // Named keys are settled before the base layout is considered, so BaseCode has no effect on
  // them.
  if (auto it = names.find(Code); it != names.end()) {
    out += it->second;
    return out;
  }
  int32_t code = Code;
  // Outside printable ASCII the base-layout key gives the name, so shortcuts work on other
  // layouts: ctrl with Cyrillic U+0441 and BaseCode 'c' gives "ctrl+c". A BaseCode of 0 means none
  // was reported, and the code stays as it is.
  if (BaseCode != 0 && (code > 127 || !isPrintRune(code))) code = BaseCode;
  // KeySpace as Code was already found in the map, so this case is reached only when BaseCode
  // supplied the space.
  if (code == KeySpace) {
    out += "space";
  } else if (code == KeyExtended) {
    out += Text;
  } else {
    appendRune(out, code);
  }
  return out;
}

bool Key::MatchString(std::string_view name) const { return keyMatchString(*this, name); }

// An empty list matches nothing.
bool Key::MatchString(std::span<const std::string> names) const {
  for (const auto& name : names) {
    if (keyMatchString(*this, name)) return true;
  }
  return false;
}

bool Key::MatchString(std::span<const std::string_view> names) const {
  for (const auto name : names) {
    if (keyMatchString(*this, name)) return true;
  }
  return false;
}

// Splits s at each "+" and gathers modifiers and a key from the parts. "ctrl+c" gives mod 4 and
// code 99. Modifiers may come in any order here, unlike in Keystroke's result, and if several
// parts name a key, the last one sets the code.
bool keyMatchString(const Key& key, std::string_view s) {
  KeyMod mod;
  int32_t code = 0;
  std::string text;
  // Set when text was taken from the string itself, so that the step after the loop does not
  // replace it.
  bool textSet = false;
  const auto& codes = keyCodes();
  size_t start = 0;
  while (true) {
    const size_t plus = s.find('+', start);
    const std::string_view part =
        s.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    bool isModifier = false;
    for (const auto& m : kModifierNames) {
      // The whole part must be equal, so "leftctrl" is not read as ctrl but looked up as a key.
      if (part == m.name) {
        mod |= m.mod;
        isModifier = true;
        break;
      }
    }
    if (!isModifier) {
      if (auto it = codes.find(part); it != codes.end()) {
        code = it->second;
      } else if (const DecodedRune r = DecodeRune(part); !part.empty() && r.width == part.size()) {
        // Exactly one code point. A single invalid byte decodes as U+FFFD
        // with width 1 and is taken as that character.
        code = static_cast<int32_t>(r.rune);
      } else {
        // Neither a known name nor a single code point, such as a cluster of several code points:
        // the text itself identifies the key.
        code = KeyExtended;
        text = std::string(part);
        textSet = true;
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Works out the text a plain key would produce, using only shift and caps lock: "shift+a" gives
  // "A". With another modifier, as in "ctrl+c", text stays empty and only the code comparison can
  // succeed.
  if (!textSet && (mod & ~(ModShift | ModCapsLock)).Empty() && isPrintRune(code)) {
    text.clear();
    const bool upper = mod.Contains(ModShift) || mod.Contains(ModCapsLock);
    appendRune(text, upper ? toUpperRune(code) : code);
  }
  // The modifier sets must be equal, lock bits included: a key with ctrl and num lock has 4 + 128
  // = 132 and does not equal the 4 of "ctrl+c".
  if (key.Mod == mod && key.Code == code) return true;
  // Matching by text ignores modifiers and code, so "A" accepts shift with 'a' when the key's Text
  // is "A". The check for an empty Text is needed because text is empty for names like "ctrl+c";
  // without it they would match every key that produces no text.
  return !key.Text.empty() && key.Text == text;
}

}  // namespace veltra::cellvane
