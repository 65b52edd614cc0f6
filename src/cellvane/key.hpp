// Keys as the terminal input layer reports them: the modifier set, the key
// record that every key event carries, the key codes, and the keystroke names
// by which every screen of the terminal client decides what a key does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veltra::cellvane {

// A set of modifier bits. The lock bits say which locks were on; they take
// part in matching but never appear in a keystroke name.
struct KeyMod {
  uint32_t bits = 0;

  constexpr KeyMod() = default;
  constexpr explicit KeyMod(uint32_t b) : bits(b) {}

  // Whether every bit of mods is set.
  constexpr bool Contains(KeyMod mods) const { return (bits & mods.bits) == mods.bits; }
  constexpr bool Empty() const { return bits == 0; }

  friend constexpr KeyMod operator|(KeyMod a, KeyMod b) { return KeyMod(a.bits | b.bits); }
  friend constexpr KeyMod operator&(KeyMod a, KeyMod b) { return KeyMod(a.bits & b.bits); }
  friend constexpr KeyMod operator~(KeyMod a) { return KeyMod(~a.bits); }
  constexpr KeyMod& operator|=(KeyMod o) {
    bits |= o.bits;
    return *this;
  }
  constexpr KeyMod& operator&=(KeyMod o) {
    bits &= o.bits;
    return *this;
  }
  friend constexpr bool operator==(KeyMod, KeyMod) = default;
};

inline constexpr KeyMod ModShift{1};
inline constexpr KeyMod ModAlt{2};
inline constexpr KeyMod ModCtrl{4};
inline constexpr KeyMod ModMeta{8};
inline constexpr KeyMod ModHyper{16};
inline constexpr KeyMod ModSuper{32};
inline constexpr KeyMod ModCapsLock{64};
inline constexpr KeyMod ModNumLock{128};
inline constexpr KeyMod ModScrollLock{256};

// Key codes. Control keys keep their character codes; every other named key
// has a code above the Unicode range, so a code is either a code point or one
// of these.
inline constexpr int32_t KeyTab = 9;
inline constexpr int32_t KeyEnter = 13;
inline constexpr int32_t KeyEscape = 27;
inline constexpr int32_t KeySpace = 32;
inline constexpr int32_t KeyBackspace = 127;

// A key whose identity is its text, such as a grapheme cluster of several
// code points.
inline constexpr int32_t KeyExtended = 0x110000;
inline constexpr int32_t KeyUp = KeyExtended + 1;
inline constexpr int32_t KeyDown = KeyExtended + 2;
inline constexpr int32_t KeyRight = KeyExtended + 3;
inline constexpr int32_t KeyLeft = KeyExtended + 4;
inline constexpr int32_t KeyBegin = KeyExtended + 5;
inline constexpr int32_t KeyFind = KeyExtended + 6;
inline constexpr int32_t KeyInsert = KeyExtended + 7;
inline constexpr int32_t KeyDelete = KeyExtended + 8;
inline constexpr int32_t KeySelect = KeyExtended + 9;
inline constexpr int32_t KeyPgUp = KeyExtended + 10;
inline constexpr int32_t KeyPgDown = KeyExtended + 11;
inline constexpr int32_t KeyHome = KeyExtended + 12;
inline constexpr int32_t KeyEnd = KeyExtended + 13;
inline constexpr int32_t KeyKpEnter = KeyExtended + 14;
inline constexpr int32_t KeyKpEqual = KeyExtended + 15;
inline constexpr int32_t KeyKpMultiply = KeyExtended + 16;
inline constexpr int32_t KeyKpPlus = KeyExtended + 17;
inline constexpr int32_t KeyKpComma = KeyExtended + 18;
inline constexpr int32_t KeyKpMinus = KeyExtended + 19;
inline constexpr int32_t KeyKpPeriod = KeyExtended + 20;
inline constexpr int32_t KeyKpDivide = KeyExtended + 21;
inline constexpr int32_t KeyKp0 = KeyExtended + 22;
inline constexpr int32_t KeyKp1 = KeyExtended + 23;
inline constexpr int32_t KeyKp2 = KeyExtended + 24;
inline constexpr int32_t KeyKp3 = KeyExtended + 25;
inline constexpr int32_t KeyKp4 = KeyExtended + 26;
inline constexpr int32_t KeyKp5 = KeyExtended + 27;
inline constexpr int32_t KeyKp6 = KeyExtended + 28;
inline constexpr int32_t KeyKp7 = KeyExtended + 29;
inline constexpr int32_t KeyKp8 = KeyExtended + 30;
inline constexpr int32_t KeyKp9 = KeyExtended + 31;
inline constexpr int32_t KeyKpSep = KeyExtended + 32;
inline constexpr int32_t KeyKpUp = KeyExtended + 33;
inline constexpr int32_t KeyKpDown = KeyExtended + 34;
inline constexpr int32_t KeyKpLeft = KeyExtended + 35;
inline constexpr int32_t KeyKpRight = KeyExtended + 36;
inline constexpr int32_t KeyKpPgUp = KeyExtended + 37;
inline constexpr int32_t KeyKpPgDown = KeyExtended + 38;
inline constexpr int32_t KeyKpHome = KeyExtended + 39;
inline constexpr int32_t KeyKpEnd = KeyExtended + 40;
inline constexpr int32_t KeyKpInsert = KeyExtended + 41;
inline constexpr int32_t KeyKpDelete = KeyExtended + 42;
inline constexpr int32_t KeyKpBegin = KeyExtended + 43;
inline constexpr int32_t KeyF1 = KeyExtended + 44;
inline constexpr int32_t KeyF2 = KeyExtended + 45;
inline constexpr int32_t KeyF3 = KeyExtended + 46;
inline constexpr int32_t KeyF4 = KeyExtended + 47;
inline constexpr int32_t KeyF5 = KeyExtended + 48;
inline constexpr int32_t KeyF6 = KeyExtended + 49;
inline constexpr int32_t KeyF7 = KeyExtended + 50;
inline constexpr int32_t KeyF8 = KeyExtended + 51;
inline constexpr int32_t KeyF9 = KeyExtended + 52;
inline constexpr int32_t KeyF10 = KeyExtended + 53;
inline constexpr int32_t KeyF11 = KeyExtended + 54;
inline constexpr int32_t KeyF12 = KeyExtended + 55;
inline constexpr int32_t KeyF13 = KeyExtended + 56;
inline constexpr int32_t KeyF14 = KeyExtended + 57;
inline constexpr int32_t KeyF15 = KeyExtended + 58;
inline constexpr int32_t KeyF16 = KeyExtended + 59;
inline constexpr int32_t KeyF17 = KeyExtended + 60;
inline constexpr int32_t KeyF18 = KeyExtended + 61;
inline constexpr int32_t KeyF19 = KeyExtended + 62;
inline constexpr int32_t KeyF20 = KeyExtended + 63;
inline constexpr int32_t KeyF21 = KeyExtended + 64;
inline constexpr int32_t KeyF22 = KeyExtended + 65;
inline constexpr int32_t KeyF23 = KeyExtended + 66;
inline constexpr int32_t KeyF24 = KeyExtended + 67;
inline constexpr int32_t KeyF25 = KeyExtended + 68;
inline constexpr int32_t KeyF26 = KeyExtended + 69;
inline constexpr int32_t KeyF27 = KeyExtended + 70;
inline constexpr int32_t KeyF28 = KeyExtended + 71;
inline constexpr int32_t KeyF29 = KeyExtended + 72;
inline constexpr int32_t KeyF30 = KeyExtended + 73;
inline constexpr int32_t KeyF31 = KeyExtended + 74;
inline constexpr int32_t KeyF32 = KeyExtended + 75;
inline constexpr int32_t KeyF33 = KeyExtended + 76;
inline constexpr int32_t KeyF34 = KeyExtended + 77;
inline constexpr int32_t KeyF35 = KeyExtended + 78;
inline constexpr int32_t KeyF36 = KeyExtended + 79;
inline constexpr int32_t KeyF37 = KeyExtended + 80;
inline constexpr int32_t KeyF38 = KeyExtended + 81;
inline constexpr int32_t KeyF39 = KeyExtended + 82;
inline constexpr int32_t KeyF40 = KeyExtended + 83;
inline constexpr int32_t KeyF41 = KeyExtended + 84;
inline constexpr int32_t KeyF42 = KeyExtended + 85;
inline constexpr int32_t KeyF43 = KeyExtended + 86;
inline constexpr int32_t KeyF44 = KeyExtended + 87;
inline constexpr int32_t KeyF45 = KeyExtended + 88;
inline constexpr int32_t KeyF46 = KeyExtended + 89;
inline constexpr int32_t KeyF47 = KeyExtended + 90;
inline constexpr int32_t KeyF48 = KeyExtended + 91;
inline constexpr int32_t KeyF49 = KeyExtended + 92;
inline constexpr int32_t KeyF50 = KeyExtended + 93;
inline constexpr int32_t KeyF51 = KeyExtended + 94;
inline constexpr int32_t KeyF52 = KeyExtended + 95;
inline constexpr int32_t KeyF53 = KeyExtended + 96;
inline constexpr int32_t KeyF54 = KeyExtended + 97;
inline constexpr int32_t KeyF55 = KeyExtended + 98;
inline constexpr int32_t KeyF56 = KeyExtended + 99;
inline constexpr int32_t KeyF57 = KeyExtended + 100;
inline constexpr int32_t KeyF58 = KeyExtended + 101;
inline constexpr int32_t KeyF59 = KeyExtended + 102;
inline constexpr int32_t KeyF60 = KeyExtended + 103;
inline constexpr int32_t KeyF61 = KeyExtended + 104;
inline constexpr int32_t KeyF62 = KeyExtended + 105;
inline constexpr int32_t KeyF63 = KeyExtended + 106;
inline constexpr int32_t KeyCapsLock = KeyExtended + 107;
inline constexpr int32_t KeyScrollLock = KeyExtended + 108;
inline constexpr int32_t KeyNumLock = KeyExtended + 109;
inline constexpr int32_t KeyPrintScreen = KeyExtended + 110;
inline constexpr int32_t KeyPause = KeyExtended + 111;
inline constexpr int32_t KeyMenu = KeyExtended + 112;
inline constexpr int32_t KeyMediaPlay = KeyExtended + 113;
inline constexpr int32_t KeyMediaPause = KeyExtended + 114;
inline constexpr int32_t KeyMediaPlayPause = KeyExtended + 115;
inline constexpr int32_t KeyMediaReverse = KeyExtended + 116;
inline constexpr int32_t KeyMediaStop = KeyExtended + 117;
inline constexpr int32_t KeyMediaFastForward = KeyExtended + 118;
inline constexpr int32_t KeyMediaRewind = KeyExtended + 119;
inline constexpr int32_t KeyMediaNext = KeyExtended + 120;
inline constexpr int32_t KeyMediaPrev = KeyExtended + 121;
inline constexpr int32_t KeyMediaRecord = KeyExtended + 122;
inline constexpr int32_t KeyLowerVol = KeyExtended + 123;
inline constexpr int32_t KeyRaiseVol = KeyExtended + 124;
inline constexpr int32_t KeyMute = KeyExtended + 125;
inline constexpr int32_t KeyLeftShift = KeyExtended + 126;
inline constexpr int32_t KeyLeftAlt = KeyExtended + 127;
inline constexpr int32_t KeyLeftCtrl = KeyExtended + 128;
inline constexpr int32_t KeyLeftSuper = KeyExtended + 129;
inline constexpr int32_t KeyLeftHyper = KeyExtended + 130;
inline constexpr int32_t KeyLeftMeta = KeyExtended + 131;
inline constexpr int32_t KeyRightShift = KeyExtended + 132;
inline constexpr int32_t KeyRightAlt = KeyExtended + 133;
inline constexpr int32_t KeyRightCtrl = KeyExtended + 134;
inline constexpr int32_t KeyRightSuper = KeyExtended + 135;
inline constexpr int32_t KeyRightHyper = KeyExtended + 136;
inline constexpr int32_t KeyRightMeta = KeyExtended + 137;
inline constexpr int32_t KeyIsoLevel3Shift = KeyExtended + 138;
inline constexpr int32_t KeyIsoLevel5Shift = KeyExtended + 139;

// How some ambiguous legacy bytes and sequences are read. Each setter returns
// a copy with its flag set or cleared; no flag is set by default.
class LegacyKeyEncoding {
 public:
  static constexpr uint32_t FlagCtrlAt = 1;
  static constexpr uint32_t FlagCtrlI = 2;
  static constexpr uint32_t FlagCtrlM = 4;
  static constexpr uint32_t FlagCtrlOpenBracket = 8;
  static constexpr uint32_t FlagBackspace = 16;
  static constexpr uint32_t FlagFind = 32;
  static constexpr uint32_t FlagSelect = 64;
  static constexpr uint32_t FlagFKeys = 128;

  constexpr LegacyKeyEncoding() = default;
  constexpr explicit LegacyKeyEncoding(uint32_t bits) : bits_(bits) {}

  // 0x00 is ctrl+"@" rather than ctrl+space.
  constexpr LegacyKeyEncoding CtrlAt(bool on) const { return with(FlagCtrlAt, on); }
  // 0x09 is ctrl+"i" rather than tab.
  constexpr LegacyKeyEncoding CtrlI(bool on) const { return with(FlagCtrlI, on); }
  // 0x0D is ctrl+"m" rather than enter.
  constexpr LegacyKeyEncoding CtrlM(bool on) const { return with(FlagCtrlM, on); }
  // 0x1B is ctrl+"[" rather than escape.
  constexpr LegacyKeyEncoding CtrlOpenBracket(bool on) const {
    return with(FlagCtrlOpenBracket, on);
  }
  // 0x7F is delete rather than backspace.
  constexpr LegacyKeyEncoding Backspace(bool on) const { return with(FlagBackspace, on); }
  // "\x1b[1~" is find rather than home.
  constexpr LegacyKeyEncoding Find(bool on) const { return with(FlagFind, on); }
  // "\x1b[4~" is select rather than end.
  constexpr LegacyKeyEncoding Select(bool on) const { return with(FlagSelect, on); }
  // terminfo's kf13 to kf63 are F13 to F63 rather than modified F1 to F12.
  constexpr LegacyKeyEncoding FKeys(bool on) const { return with(FlagFKeys, on); }

  // Whether every flag of flags is set.
  constexpr bool Contains(uint32_t flags) const { return (bits_ & flags) == flags; }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(LegacyKeyEncoding, LegacyKeyEncoding) = default;

 private:
  constexpr LegacyKeyEncoding with(uint32_t flag, bool on) const {
    return LegacyKeyEncoding(on ? (bits_ | flag) : (bits_ & ~flag));
  }
  uint32_t bits_ = 0;
};

// The data of every key event.
struct Key {
  std::string Text{};       // the text the key produces, if any
  KeyMod Mod{};             // modifiers held
  int32_t Code = 0;         // a code point or one of the key codes above
  int32_t ShiftedCode = 0;  // the shifted key, when the terminal reports it
  int32_t BaseCode = 0;     // the key in the base layout, when the terminal reports it
  bool IsRepeat = false;    // an auto-repeat

  // Text, except that an empty text or a single space gives Keystroke.
  std::string String() const;

  // The key's name, such as "ctrl+c", "shift+tab", "enter" or "alt+x":
  // the modifier prefixes ctrl, alt, shift, meta, hyper, super in this order,
  // then the key. Screens compare this with fixed strings.
  std::string Keystroke() const;

  // Whether the key is the one that name names ("ctrl+c", "kpenter", "A").
  bool MatchString(std::string_view name) const;
  // Whether any of the names matches, tried in order.
  template <typename... Names>
  requires(sizeof...(Names) >= 2) bool MatchString(const Names&... names) const {
    return (MatchString(std::string_view(names)) || ...);
  }

  // Whether any name of a list made at run time matches, tried in order.
  bool MatchString(std::span<const std::string> names) const;
  bool MatchString(std::span<const std::string_view> names) const;

  friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace veltra::cellvane
