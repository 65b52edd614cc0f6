/*
 * Turns key reports of three kinds into press and release events: kitty keyboard parameters, xterm
 * modifyOtherKeys parameters and Win32 key records. The first two readers work from their
 * parameters alone. The Win32 reader also keeps the previous control-key state in decoder.lastCks,
 * so its records must be handed over in the order they arrived. In each case a key code and
 * modifiers are settled first, and text is added where the modifiers allow it, because the text
 * depends on both.
 */
#include "cellvane/detail/keyboard_protocols.hpp"

#include <unordered_map>
#include <utility>

#include "cellvane/decoder.hpp"
#include "cellvane/detail/runes.hpp"

namespace veltra::cellvane {

namespace {

constexpr int32_t kReplacementChar = 0xFFFD;

Key keyboardProtocolsKeyOf(int32_t code, KeyMod mod = {}) {
  Key k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

std::unordered_map<int32_t, Key> buildKittyMap() {
  std::unordered_map<int32_t, Key> m;
  // emplace keeps the first entry for a number, so the order of the calls decides between two
  // readings of the same one.
  const auto put = [&m](int32_t n, int32_t code) { m.emplace(n, keyboardProtocolsKeyOf(code)); };
  put(8, KeyBackspace);
  put(127, KeyBackspace);
  put(9, KeyTab);
  put(13, KeyEnter);
  put(27, KeyEscape);
  const int32_t functional[] = {
      KeyEscape,   KeyEnter,      KeyTab,     KeyBackspace,   KeyInsert, KeyDelete, KeyLeft,
      KeyRight,    KeyUp,         KeyDown,    KeyPgUp,        KeyPgDown, KeyHome,   KeyEnd,
      KeyCapsLock, KeyScrollLock, KeyNumLock, KeyPrintScreen, KeyPause,  KeyMenu,
  };
  // n runs on through all the lists below, so adding or removing one entry shifts the number of
  // each key after it. The 20 keys of functional take 57344 to 57363.
  int32_t n = 57344;
  for (int32_t code : functional) put(n++, code);
  for (int32_t f = 0; f < 35; ++f) put(n++, KeyF1 + f);   // 57364 to 57398
  for (int32_t d = 0; d < 10; ++d) put(n++, KeyKp0 + d);  // 57399 to 57408
  const int32_t keypad[] = {
      KeyKpPeriod, KeyKpDivide, KeyKpMultiply, KeyKpMinus,  KeyKpPlus,  KeyKpEnter, KeyKpEqual,
      KeyKpSep,    KeyKpLeft,   KeyKpRight,    KeyKpUp,     KeyKpDown,  KeyKpPgUp,  KeyKpPgDown,
      KeyKpHome,   KeyKpEnd,    KeyKpInsert,   KeyKpDelete, KeyKpBegin,
  };
  for (int32_t code : keypad) put(n++, code);                     // 57409 to 57427
  // Relies on the codes from KeyMediaPlay to KeyMute being consecutive and 13 in number; otherwise
  // the modifier keys after them get wrong numbers.
  for (int32_t k = KeyMediaPlay; k <= KeyMute; ++k) put(n++, k);  // 57428 to 57440
  const int32_t modifiers[] = {
      KeyLeftShift,  KeyLeftCtrl,   KeyLeftAlt,        KeyLeftSuper,      KeyLeftHyper,
      KeyLeftMeta,   KeyRightShift, KeyRightCtrl,      KeyRightAlt,       KeyRightSuper,
      KeyRightHyper, KeyRightMeta,  KeyIsoLevel3Shift, KeyIsoLevel5Shift,
  };
  for (int32_t code : modifiers) put(n++, code);  // 57441 to 57454
  // The control codes that are not functional keys.
  m.emplace(0, keyboardProtocolsKeyOf(KeySpace, ModCtrl));
  // 1 + 96 is 'a'. For 8, 9 and 13 the emplace does nothing, as Backspace, Tab and Enter are
  // already entered, so 8 does not become Ctrl+h.
  for (int32_t c = 1; c <= 26; ++c) m.emplace(c, keyboardProtocolsKeyOf(c + 96, ModCtrl));
  // 28 + 64 is the backslash and 31 + 64 is '_'. 27 is left out because it is Escape.
  for (int32_t c = 28; c <= 31; ++c) m.emplace(c, keyboardProtocolsKeyOf(c + 64, ModCtrl));
  return m;
}

// Kitty's modifier bits in the order of the protocol.
KeyMod kittyMods(int32_t bits) {
  static constexpr std::pair<int32_t, KeyMod> kBits[] = {
      {1, ModShift},  {2, ModAlt},   {4, ModCtrl},      {8, ModSuper},
      {16, ModHyper}, {32, ModMeta}, {64, ModCapsLock}, {128, ModNumLock},
  };
  KeyMod mod;
  // Bits are translated one by one, so KeyMod need not share the protocol's layout: 5 gives Shift
  // and Ctrl. Bits above 128 are dropped.
  for (const auto& [bit, m] : kBits) {
    if (bits & bit) mod |= m;
  }
  return mod;
}

// A code point, or U+FFFD for a surrogate or a value past Unicode.
int32_t validRune(int32_t r) {
  return (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF || r < 0 ? kReplacementChar : r;
}

// Text of a plain keypad key; nullptr for none.
const char* keypadText(int32_t code) {
  // The subtraction below needs the codes from KeyKp0 to KeyKp9 to be consecutive. Keypad keys
  // such as Enter fall through to nullptr.
  if (code >= KeyKp0 && code <= KeyKp9) {
    static constexpr const char* kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    return kDigits[code - KeyKp0];
  }
  switch (code) {
    case KeyKpEqual:
      return "=";
    case KeyKpMultiply:
      return "*";
    case KeyKpPlus:
      return "+";
    case KeyKpMinus:
      return "-";
    case KeyKpPeriod:
      return ".";
    case KeyKpDivide:
      return "/";
    case KeyKpSep:
      return ",";
    default:
      return nullptr;
  }
}

Event keyEvent(Key key, bool release) {
  if (release) return KeyReleaseEvent{std::move(key)};
  return KeyPressEvent{std::move(key)};
}

// The base key of a virtual-key code, with the text the table gives keypad
// keys. Shift, Ctrl and Alt take their side from the record's state, else
// from the last one.
Key virtualKey(int32_t vk, uint32_t cs, uint32_t last) {
  Key k;
  // The current state is asked first, then the previous one. When left Ctrl is released, cs may no
  // longer hold its bit, but last still does, so the result is KeyLeftCtrl. If both sides are down
  // in one state the left one is given; if neither state has a bit the result is 0.
  const auto side = [&](uint32_t leftBit, uint32_t rightBit, int32_t left, int32_t right) {
    for (uint32_t state : {cs, last}) {
      if (state & leftBit) return left;
      if (state & rightBit) return right;
    }
    return 0;
  };
  switch (vk) {
    case 8:
      k.Code = KeyBackspace;
      break;
    case 9:
      k.Code = KeyTab;
      break;
    case 13:
      k.Code = KeyEnter;
      break;
    case 27:
      k.Code = KeyEscape;
      break;
    case 32:
      k.Code = KeySpace;
      break;
    case 16:
      for (uint32_t state : {cs, last}) {
        if (state & kShiftPressed) {
          k.Code = (state & kEnhancedKey) ? KeyRightShift : KeyLeftShift;
          // Leaves the for loop only, so that the current state wins over the last one; the break
          // after the loop leaves the switch.
          break;
        }
      }
      break;
    case 17:
      k.Code = side(kLeftCtrlPressed, kRightCtrlPressed, KeyLeftCtrl, KeyRightCtrl);
      break;
    case 18:
      k.Code = side(kLeftAltPressed, kRightAltPressed, KeyLeftAlt, KeyRightAlt);
      break;
    case 19:
      k.Code = KeyPause;
      break;
    case 20:
      k.Code = KeyCapsLock;
      break;
    case 33:
      k.Code = KeyPgUp;
      break;
    case 34:
      k.Code = KeyPgDown;
      break;
    case 35:
      k.Code = KeyEnd;
      break;
    case 36:
      k.Code = KeyHome;
      break;
    case 37:
      k.Code = KeyLeft;
      break;
    case 38:
      k.Code = KeyUp;
      break;
    case 39:
      k.Code = KeyRight;
      break;
    case 40:
      k.Code = KeyDown;
      break;
    case 41:
      k.Code = KeySelect;
      break;
    case 44:
      k.Code = KeyPrintScreen;
      break;
    case 45:
      k.Code = KeyInsert;
      break;
    case 46:
      k.Code = KeyDelete;
      break;
    case 91:
      k.Code = KeyLeftSuper;
      break;
    case 92:
      k.Code = KeyRightSuper;
      break;
    case 93:
      k.Code = KeyMenu;
      break;
    case 106:
      k.Code = KeyKpMultiply;
      k.Text = "*";
      break;
    case 107:
      k.Code = KeyKpPlus;
      k.Text = "+";
      break;
    case 108:
      k.Code = KeyKpComma;
      k.Text = ",";
      break;
    case 109:
      k.Code = KeyKpMinus;
      k.Text = "-";
      break;
    case 110:
      k.Code = KeyKpPeriod;
      k.Text = ".";
      break;
    case 111:
      k.Code = KeyKpDivide;
      k.Text = "/";
      break;
    case 144:
      k.Code = KeyNumLock;
      break;
    case 145:
      k.Code = KeyScrollLock;
      break;
    case 160:
      k.Code = KeyLeftShift;
      break;
    case 161:
      k.Code = KeyRightShift;
      break;
    case 162:
      k.Code = KeyLeftCtrl;
      break;
    case 163:
      k.Code = KeyRightCtrl;
      break;
    case 164:
      k.Code = KeyLeftAlt;
      break;
    case 165:
      k.Code = KeyRightAlt;
      break;
    case 173:
      k.Code = KeyMute;
      break;
    case 174:
      k.Code = KeyLowerVol;
      break;
    case 175:
      k.Code = KeyRaiseVol;
      break;
    case 176:
      k.Code = KeyMediaNext;
      break;
    case 177:
      k.Code = KeyMediaPrev;
      break;
    case 178:
      k.Code = KeyMediaStop;
      break;
    case 179:
      k.Code = KeyMediaPlayPause;
      break;
    case 186:
      k.Code = ';';
      break;
    case 187:
      k.Code = '+';
      break;
    case 188:
      k.Code = ',';
      break;
    case 189:
      k.Code = '-';
      break;
    case 190:
      k.Code = '.';
      break;
    case 191:
      k.Code = '/';
      break;
    case 192:
      k.Code = '`';
      break;
    case 219:
      k.Code = '[';
      break;
    case 220:
      k.Code = '\\';
      break;
    case 221:
      k.Code = ']';
      break;
    case 222:
      k.Code = '\'';
      break;
    default:
      // Ranges that map by offset: 65 + 32 is 'a', 96 is keypad 0 with the text "0", and 112 to
      // 135 are F1 to F24. A code outside them and the cases above leaves Code at its default.
      if (vk >= 48 && vk <= 57) {
        k.Code = vk;
      } else if (vk >= 65 && vk <= 90) {
        k.Code = vk + 32;
      } else if (vk >= 96 && vk <= 105) {
        k.Code = KeyKp0 + (vk - 96);
        k.Text = std::string(1, static_cast<char>('0' + (vk - 96)));
      } else if (vk >= 112 && vk <= 135) {
        k.Code = KeyF1 + (vk - 112);
      }
      break;
  }
  return k;
}

// Ctrl, Alt, Shift and CapsLock of a control-key state.
KeyMod win32Mods(uint32_t cs) {
  // Left and right keys fold into one modifier. NumLock and ScrollLock are not read here;
  // parseWin32InputKeyEvent adds them itself where it wants them.
  KeyMod mod;
  if (cs & (kLeftCtrlPressed | kRightCtrlPressed)) mod |= ModCtrl;
  if (cs & (kLeftAltPressed | kRightAltPressed)) mod |= ModAlt;
  if (cs & kShiftPressed) mod |= ModShift;
  if (cs & kCapsLockOn) mod |= ModCapsLock;
  return mod;
}

}  // namespace

const Key* kittyKey(int32_t number) {
  // Built on the first call and never changed afterwards, so the pointers handed out stay valid
  // until the program ends. A number that is not in the map gives nullptr.
  static const std::unordered_map<int32_t, Key> map = buildKittyMap();
  const auto it = map.find(number);
  return it == map.end() ? nullptr : &it->second;
}

// Walks the flat parameter list with two counters: group counts the main parameters (key,
// modifiers, text) and sub the subparameters within one. The parameters 97:65;6:3 give Code 'a',
// ShiftedCode 'A', Shift and Ctrl, and a release. Text that the report does not carry is filled in
// after the loop.
Event parseKittyKeyboard(const seqParams& params) {
  Key key;
  bool release = false;
  size_t group = 0, sub = 0;
  for (size_t i = 0; i < params.Size(); ++i) {
    const seqParam& p = params[i];
    // A missing value becomes 1 in the first two groups, which means no modifiers and a press, and
    // 0 in the text group, which adds nothing. An empty shifted code also becomes 1, which is not
    // printable and so stays unset.
    const int32_t v = p.missing ? (group <= 1 ? 1 : 0) : p.value;
    if (group == 0) {
      if (sub == 0) {
        if (const Key* mapped = kittyKey(v)) {
          // Mod is copied too, since control codes such as 1 stand for Ctrl and a letter.
          key.Code = mapped->Code;
          key.Mod = mapped->Mod;
        } else {
          key.Code = validRune(v);
        }
      } else if (sub == 1) {
        if (isPrintRune(v)) key.ShiftedCode = v;
      } else if (sub == 2) {
        if (isPrintRune(v)) key.BaseCode = v;
      }
    } else if (group == 1) {
      if (sub == 0) {
        // The parameter is the bits plus one. At 1 the Mod taken from the map is kept, so a
        // control code does not lose its Ctrl; a higher value replaces it.
        if (v > 1) key.Mod = kittyMods(v - 1);
      } else if (sub == 1) {
        if (v == 2) key.IsRepeat = true;
        if (v == 3) release = true;
      }
    } else if (group == 2) {
      // There is no test of sub here, so all code points of the text group are appended in order.
      if (v != 0) appendRune(key.Text, v);
    }
    // hasSub says that the next parameter belongs to the same group; without it the next one opens
    // a new group.
    if (p.hasSub) {
      ++sub;
    } else {
      ++group;
      sub = 0;
    }
  }

  // NumLock is ignored when deciding whether the key types text; Shift and CapsLock are allowed.
  // Keypad 5 with NumLock on gives "5", while Ctrl+a gives no text.
  const KeyMod locks = key.Mod & ~ModNumLock;
  const bool plain = (locks & ~(ModShift | ModCapsLock)).Empty();
  if (plain && key.Text.empty()) {
    if (const char* t = keypadText(key.Code)) key.Text = t;
  }
  if (plain && key.Text.empty() && isPrintRune(key.Code)) {
    // The shifted code sent by the terminal is preferred, as it knows the keyboard layout: 49:33;2
    // gives "!". Without one, the upper case of Code is used.
    if (key.Mod.Contains(ModShift) || key.Mod.Contains(ModCapsLock)) {
      appendRune(key.Text, key.ShiftedCode != 0 ? key.ShiftedCode : toUpperRune(key.Code));
    } else {
      appendRune(key.Text, key.Code);
    }
  }
  return keyEvent(std::move(key), release);
}

// Index 1 is the modifier bits plus one and index 2 the character code: 27;6;97 gives Code 'a'
// with KeyMod(5) and no text. The result is always a press.
Event parseXTermModifyOtherKeys(const seqParams& params) {
  const int32_t m = params.Get(1, 1);
  const int32_t c = params.Get(2, 1);
  Key key;
  // The test keeps 0 and negative values from wrapping round to a huge unsigned number.
  key.Mod = KeyMod(m > 1 ? static_cast<uint32_t>(m - 1) : 0);
  switch (c) {
    case 8:
    case 127:
      key.Code = KeyBackspace;
      break;
    case 9:
      key.Code = KeyTab;
      break;
    case 13:
      key.Code = KeyEnter;
      break;
    case 27:
      key.Code = KeyEscape;
      break;
    default:
      key.Code = validRune(c);
      // Only no modifier (1) or Shift alone (2) types text. The code is used as sent, so 27;2;65
      // gives "A".
      if (m == 1 || m == 2) appendRune(key.Text, key.Code);
      break;
  }
  return KeyPressEvent{std::move(key)};
}

// Brings Text and ShiftedCode in line with Shift and CapsLock and leaves Code as it is: 'a' with
// Shift gets "A" for both. A key without text is returned unchanged, so Ctrl+a does not gain any
// here.
Key ensureKeyCase(Key key, uint32_t cks) {
  if (key.Text.empty()) return key;
  if (cks & (kShiftPressed | kCapsLockOn)) {
    if (isLowerRune(key.Code)) {
      const int32_t up = toUpperRune(key.Code);
      key.Text.clear();
      appendRune(key.Text, up);
      key.ShiftedCode = up;
    }
  } else if (isUpperRune(key.Code)) {
    const int32_t low = toLowerRune(key.Code);
    key.Text.clear();
    appendRune(key.Text, low);
    key.ShiftedCode = low;
  }
  return key;
}

Event parseWin32InputKeyEvent(EventDecoder& decoder, const win32KeyRecord& r) {
  Event ev;
  if (r.vk == 0) {
    Key key;
    key.BaseCode = r.uc;
    key.Mod = win32Mods(r.cs);
    // NumLock and ScrollLock reach Mod only on this path, for records without a virtual key. It
    // also leaves decoder.lastCks untouched.
    if (r.cs & kNumLockOn) key.Mod |= ModNumLock;
    if (r.cs & kScrollLockOn) key.Mod |= ModScrollLock;
    ev = keyEvent(std::move(key), !r.keyDown);
  } else {
    // Must run before lastCks is overwritten below, since virtualKey needs the state of the
    // previous record to find the side of a released modifier.
    Key key = virtualKey(r.vk, r.cs, decoder.lastCks);
    // Keeps the key's own code, as Code may be replaced by the character next: vk 65 with the
    // character 'A' has BaseCode 'a' and Code 'A'.
    key.BaseCode = key.Code;
    // The two locks are masked out so that they do not count as modifiers in the text test below.
    const uint32_t state = r.cs & ~(kNumLockOn | kScrollLockOn);
    if (!isControlRune(r.uc)) {
      key.Code = r.uc;
      const uint32_t shiftCaps = state & ~(kShiftPressed | kCapsLockOn);
      // Windows reports AltGr as left Ctrl with right Alt. Without this exception, characters
      // typed with AltGr would be taken for Ctrl+Alt shortcuts and get no text.
      const bool altGr =
          (r.cs & (kLeftCtrlPressed | kRightAltPressed)) == (kLeftCtrlPressed | kRightAltPressed);
      if (isPrintRune(r.uc) && (shiftCaps == 0 || altGr)) {
        key.Text.clear();
        appendRune(key.Text, r.uc);
      }
    }
    key.Mod = win32Mods(state);
    // Comes after Text is set, because ensureKeyCase does nothing for a key without text.
    key = ensureKeyCase(std::move(key), state);
    ev = keyEvent(std::move(key), !r.keyDown);
    decoder.lastCks = state;
  }
  // A repeat count of 0 or 1 gives the single event; a count of 3 gives a MultiEvent with three
  // equal copies.
  if (r.rc < 2) return ev;
  MultiEvent multi;
  multi.Events.assign(r.rc, ev);
  return multi;
}

}  // namespace veltra::cellvane
