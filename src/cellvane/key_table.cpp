/*
 * Maps the byte sequences a terminal sends for its keys to Key values. buildKeysTable writes the
 * table in layers: plain sequences, those read by the legacy flags, rxvt forms, Alt copies, xterm
 * modifier forms and, on request, the strings of the terminfo entry for term. A later layer
 * replaces an earlier one where the bytes agree, so the order of the steps is part of the result.
 * The terminfo layer is a join: defaultTerminfoKeys gives keys by capability name, and
 * buildTerminfoKeys looks up the names of the loaded strings in it.
 */
#include "cellvane/detail/key_table.hpp"

#include <array>
#include <string>

namespace veltra::cellvane {

namespace {

Key key(int32_t code, KeyMod mod = {}) {
  Key k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

// The final letters shared by "\x1b[" and "\x1bO", with their keys.
struct finalKey {
  char final;
  int32_t code;
};
constexpr std::array kCursorFinals = {
    finalKey{'A', KeyUp},   finalKey{'B', KeyDown},  finalKey{'C', KeyRight},
    finalKey{'D', KeyLeft}, finalKey{'E', KeyBegin}, finalKey{'F', KeyEnd},
    finalKey{'H', KeyHome}, finalKey{'P', KeyF1},    finalKey{'Q', KeyF2},
    finalKey{'R', KeyF3},   finalKey{'S', KeyF4},
};

// The keypad keys of "\x1bO": M, X and j to y.
std::vector<finalKey> keypadFinals() {
  std::vector<finalKey> out = {{'M', KeyKpEnter}, {'X', KeyKpEqual}};
  constexpr std::array<int32_t, 6> ops = {KeyKpMultiply, KeyKpPlus,   KeyKpComma,
                                          KeyKpMinus,    KeyKpPeriod, KeyKpDivide};
  // The letters follow the order of ops: 'l' (i = 2) is KeyKpComma and 'o' (i = 5) is KeyKpDivide.
  // Moving an entry changes the letter it answers to.
  for (size_t i = 0; i < ops.size(); ++i) out.push_back({static_cast<char>('j' + i), ops[i]});
  // 'p' is keypad 0 and 'y' is keypad 9, which needs the ten codes from KeyKp0 on to be
  // consecutive.
  for (int d = 0; d < 10; ++d) out.push_back({static_cast<char>('p' + d), KeyKp0 + d});
  return out;
}

// The numbers of "\x1b[" n "~" with their keys, as the flags read them.
struct tildeKey {
  int number;
  int32_t code;
};
std::vector<tildeKey> tildeKeys(LegacyKeyEncoding flags) {
  // Numbers 1 and 4 must stay at positions 0 and 3, since buildKeysTable reads them by index.
  std::vector<tildeKey> out = {
      {1, flags.Contains(LegacyKeyEncoding::FlagFind) ? KeyFind : KeyHome},
      {2, KeyInsert},
      {3, KeyDelete},
      {4, flags.Contains(LegacyKeyEncoding::FlagSelect) ? KeySelect : KeyEnd},
      {5, KeyPgUp},
      {6, KeyPgDown},
      {7, KeyHome},
      {8, KeyEnd},
  };
  // The list skips 16, 22, 27 and 30, so the position and not the number gives the function key:
  // 15 at index 4 is F5, 17 at index 5 is F6 and 34 at index 19 is F20.
  constexpr std::array<int, 20> fkeys = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                         23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (size_t i = 0; i < fkeys.size(); ++i) {
    out.push_back({fkeys[i], KeyF1 + static_cast<int32_t>(i)});
  }
  return out;
}

std::string csi(std::string_view rest) { return "\x1b[" + std::string(rest); }
std::string ss3(std::string_view rest) { return "\x1bO" + std::string(rest); }

}  // namespace

keySequenceTable buildKeysTable(LegacyKeyEncoding flags, std::string_view term, bool useTerminfo) {
  // Some 1,300 sequences: room for them all at once, so that the table is
  // not rehashed on the way (it is built while the first frame is drawn).
  keySequenceTable table;
  table.reserve(1536);
  auto put = [&table](std::string seq, Key k) {
    table.insert_or_assign(std::move(seq), std::move(k));
  };

  // Base sequences.
  for (int b = 0x01; b <= 0x1A; ++b) {
    // Tab and carriage return wait for the flags below. The others become Ctrl and a small letter:
    // 0x01 + 0x60 is 'a'.
    if (b == 0x09 || b == 0x0D) continue;
    put(std::string(1, static_cast<char>(b)), key(b + 0x60, ModCtrl));
  }
  // 0x1C + 0x40 is the backslash, and the range ends with '_' at 0x1F. 0x1B is in neither loop
  // because its reading depends on a flag too.
  for (int b = 0x1C; b <= 0x1F; ++b)
    put(std::string(1, static_cast<char>(b)), key(b + 0x40, ModCtrl));
  {
    Key space = key(KeySpace);
    space.Text = " ";
    put(" ", space);
  }
  put(csi("Z"), key(KeyTab, ModShift));
  put(csi("2~"), key(KeyInsert));
  put(csi("3~"), key(KeyDelete));
  put(csi("5~"), key(KeyPgUp));
  put(csi("6~"), key(KeyPgDown));
  put(csi("7~"), key(KeyHome));
  put(csi("8~"), key(KeyEnd));
  for (const auto& f : kCursorFinals) {
    put(csi(std::string(1, f.final)), key(f.code));
    put(ss3(std::string(1, f.final)), key(f.code));
  }
  // The Linux console's F1 to F5: "\x1b[[" and a letter from A to E.
  for (int i = 0; i < 5; ++i) {
    put(csi(std::string{'[', static_cast<char>('A' + i)}), key(KeyF1 + i));
  }
  const std::vector<finalKey> keypad = keypadFinals();
  for (const auto& f : keypad) put(ss3(std::string(1, f.final)), key(f.code));
  const std::vector<tildeKey> tilde = tildeKeys(flags);
  for (const auto& t : tilde) {
    // The numbers below 11 have entries of their own: most are above, while 1 and 4 follow with
    // the flags.
    if (t.number >= 11) put(csi(std::to_string(t.number) + "~"), key(t.code));
  }

  // The sequences whose reading depends on the legacy flags.
  auto flag = [&flags](uint32_t f) { return flags.Contains(f); };
  // Built with an explicit length, because the literal "\0" would convert to an empty string.
  put(std::string(1, '\0'),
      flag(LegacyKeyEncoding::FlagCtrlAt) ? key('@', ModCtrl) : key(KeySpace, ModCtrl));
  put("\t", flag(LegacyKeyEncoding::FlagCtrlI) ? key('i', ModCtrl) : key(KeyTab));
  put("\r", flag(LegacyKeyEncoding::FlagCtrlM) ? key('m', ModCtrl) : key(KeyEnter));
  put("\x1b", flag(LegacyKeyEncoding::FlagCtrlOpenBracket) ? key('[', ModCtrl) : key(KeyEscape));
  put("\x7f", flag(LegacyKeyEncoding::FlagBackspace) ? key(KeyDelete) : key(KeyBackspace));
  put(csi("1~"), key(tilde[0].code));
  put(csi("4~"), key(tilde[3].code));

  // rxvt forms.
  constexpr std::array<int32_t, 4> arrows = {KeyUp, KeyDown, KeyRight, KeyLeft};
  // The letters a to d follow the order of arrows: "\x1b[a" is Shift+Up and "\x1bOc" is
  // Ctrl+Right.
  for (size_t i = 0; i < arrows.size(); ++i) {
    put(csi(std::string(1, static_cast<char>('a' + i))), key(arrows[i], ModShift));
    put(ss3(std::string(1, static_cast<char>('a' + i))), key(arrows[i], ModCtrl));
  }
  // The last character carries the modifier here: "\x1b[3^" is Ctrl+Delete.
  for (const auto& t : tilde) {
    const std::string n = std::to_string(t.number);
    put(csi(n + "$"), key(t.code, ModShift));
    put(csi(n + "^"), key(t.code, ModCtrl));
    put(csi(n + "@"), key(t.code, ModCtrl | ModShift));
  }

  // Alt forms of everything entered so far.
  {
    // Collected apart first, since inserting into the table while walking it could rehash it and
    // break the loop.
    std::vector<std::pair<std::string, Key>> alt;
    alt.reserve(table.size());
    for (const auto& [seq, k] : table) {
      Key a = k;
      a.Mod |= ModAlt;
      // Space is the one entry with text at this point; its Alt form carries none.
      a.Text.clear();
      alt.emplace_back("\x1b" + seq, std::move(a));
    }
    for (auto& [seq, k] : alt) put(std::move(seq), std::move(k));
  }

  // xterm modifier forms.
  constexpr std::array<std::pair<int, int32_t>, 5> modified = {
      std::pair{8, KeyBackspace}, std::pair{9, KeyTab}, std::pair{13, KeyEnter},
      std::pair{27, KeyEscape}, std::pair{127, KeyBackspace}};
  // The parameter is the modifier bits plus one: m = 5 is written as 6, as in "\x1b[1;6A". The
  // bits include Alt, so these forms need no Alt copies; moved above that step, they would all
  // gain a second form with an extra escape in front.
  for (uint32_t m = 1; m <= 15; ++m) {
    const KeyMod mod(m);
    const std::string p = std::to_string(m + 1);
    for (const auto& f : kCursorFinals) put(csi("1;" + p + f.final), key(f.code, mod));
    for (const auto& f : keypad) put(ss3(p + f.final), key(f.code, mod));
    for (const auto& t : tilde)
      put(csi(std::to_string(t.number) + ";" + p + "~"), key(t.code, mod));
    // "\x1b[27;5;9~" is Ctrl+Tab. Both 8 and 127 stand for Backspace.
    for (const auto& [c, code] : modified) {
      put(csi("27;" + p + ";" + std::to_string(c) + "~"), key(code, mod));
    }
  }

  if (useTerminfo) {
    for (auto& [seq, k] : buildTerminfoKeys(flags, term)) put(seq, k);
  }
  return table;
}

std::map<std::string, Key, std::less<>> defaultTerminfoKeys(LegacyKeyEncoding flags) {
  std::map<std::string, Key, std::less<>> keys;
  struct cursorKey {
    std::vector<std::string_view> base;
    std::string_view shifted;
    int32_t code;
  };
  const std::array<cursorKey, 10> cursor = {{
      {{"kcuu1"}, "kUP", KeyUp},
      {{"kcud1"}, "kDN", KeyDown},
      {{"kcub1"}, "kLFT", KeyLeft},
      {{"kcuf1"}, "kRIT", KeyRight},
      {{"kich1"}, "kIC", KeyInsert},
      {{"kdch1"}, "kDC", KeyDelete},
      {{"khome"}, "kHOM", KeyHome},
      {{"kend"}, "kEND", KeyEnd},
      {{"kpp", "kprv"}, "kPRV", KeyPgUp},
      {{"knp", "knxt"}, "kNXT", KeyPgDown},
  }};
  // The digit after the shifted name: xterm's modifier parameter.
  const std::array<std::pair<char, KeyMod>, 6> suffixes = {{
      {'3', ModAlt},
      {'4', ModShift | ModAlt},
      {'5', ModCtrl},
      {'6', ModShift | ModCtrl},
      {'7', ModAlt | ModCtrl},
      {'8', ModShift | ModAlt | ModCtrl},
  }};
  // The shifted name without a digit is Shift alone, so the digits start at 3: "kUP" is Shift+Up
  // and "kUP5" is Ctrl+Up.
  for (const auto& c : cursor) {
    for (auto name : c.base) keys.emplace(std::string(name), key(c.code));
    keys.emplace(std::string(c.shifted), key(c.code, ModShift));
    for (const auto& [digit, mod] : suffixes) {
      keys.emplace(std::string(c.shifted) + digit, key(c.code, mod));
    }
  }
  keys.emplace("kbs", key(KeyBackspace));
  keys.emplace("kcbt", key(KeyTab, ModShift));

  const bool fkeys = flags.Contains(LegacyKeyEncoding::FlagFKeys);
  for (int n = 1; n <= 63; ++n) {
    Key k;
    // With FlagFKeys set, "kf13" is F13 itself; without it, "kf13" is Shift+F1.
    if (n <= 12 || fkeys) {
      k = key(KeyF1 + n - 1);
    } else {
      // Groups of twelve above F12: shift, ctrl, shift+ctrl, alt, shift+alt.
      constexpr std::array<KeyMod, 5> groups = {ModShift, ModCtrl, ModShift | ModCtrl, ModAlt,
                                                ModShift | ModAlt};
      // n = 30 gives group 1 and remainder 5, so Ctrl+F6. The largest n, 63, gives group 4, the
      // last in the array; the loop could not run past 72 without a further group.
      const int group = (n - 13) / 12;
      k = key(KeyF1 + (n - 13) % 12, groups[group]);
    }
    keys.emplace("kf" + std::to_string(n), k);
  }
  return keys;
}

keySequenceTable buildTerminfoKeys(LegacyKeyEncoding flags, std::string_view term) {
  keySequenceTable table;
  std::vector<terminfoString> caps;
  // A failed load gives an empty table, which leaves the entries buildKeysTable has already made
  // as they are.
  if (!loadTerminfoStrings(term, caps)) return table;
  const auto defaults = defaultTerminfoKeys(flags);
  for (const auto& cap : caps) {
    // Capabilities without a default key are skipped. If two share a string, the later one in caps
    // wins.
    if (auto it = defaults.find(cap.name); it != defaults.end()) {
      table.insert_or_assign(cap.value, it->second);
    }
  }
  return table;
}

}  // namespace veltra::cellvane
