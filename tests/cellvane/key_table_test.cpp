/*
 * Checks the table that maps terminal byte sequences to keys, by looking sequences up and
 * comparing the keystroke of the key found. Most tests pass a case list to expectTable, which also
 * checks that certain sequences are absent. They start with the built-in sequences, go on to the
 * flags that change the ambiguous ones and to the mapping of terminfo capability names, and end
 * with entries loaded from the system. The loading test depends on the machine and is skipped
 * where xterm has no entry.
 */
#include "cellvane/detail/key_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/env_guard.hpp"

namespace veltra::cellvane {
namespace {

using namespace std::string_literals;

// The sequence is a std::string so that it can hold a NUL byte. Such a case needs the s suffix:
// "\x00"s has length 1, while the plain literal would convert to an empty string.
struct sequenceCase {
  std::string seq;
  std::string keystroke;  // empty: the sequence is not in the table
};

// Compares keystroke names only; the other fields of an entry are checked in
// EntriesCarryOnlyCodeAndModifiers. The ASSERT leaves this helper, not the calling test, so after
// a missing sequence the remaining cases of that list go unchecked.
void expectTable(const keySequenceTable& table, const std::vector<sequenceCase>& cases) {
  for (const auto& c : cases) {
    // The view carries the string's full length, so the lookup does not stop at a NUL.
    auto it = table.find(std::string_view(c.seq));
    // An absent sequence leaves the iterator at the end, so the loop must move on before the
    // dereference below.
    if (c.keystroke.empty()) {
      EXPECT_EQ(it, table.end()) << testing::PrintToString(c.seq) << " should not be in the table";
      continue;
    }
    // PrintToString escapes the control bytes, which would otherwise reach the terminal that shows
    // the failure.
    ASSERT_NE(it, table.end()) << testing::PrintToString(c.seq) << " is missing";
    EXPECT_EQ(it->second.Keystroke(), c.keystroke) << testing::PrintToString(c.seq);
  }
}

// An ESC in front of a sequence adds alt, and does so once: two ESC bytes are alt+esc, three are
// not in the table. The xterm forms get no such prefix, since their number can already express
// alt. One key may have several spellings, as up has with "\x1b[A" and "\x1bOA", and gaps in the
// numbering, such as 16 and 35, stay absent.
TEST(KeysTableTest, LegacySequencesWithoutFlags) {
  // No flags, no terminal name and terminfo switched off, so the result is the same on any
  // machine.
  const keySequenceTable table = buildKeysTable({}, "", false);
  // The xterm modifier number is 1 plus the sum of shift 1, alt 2, ctrl 4 and meta 8: 5 is ctrl, 3
  // is alt and 16 is all four. Number 1 would mean no modifier and 17 is past the last sum, so
  // neither has an entry. In the rxvt forms the final character carries the modifier instead: $ is
  // shift, ^ is ctrl and @ is both.
  expectTable(table, {
                         // control bytes and their reading without flags
                         {"\x01", "ctrl+a"},
                         {"\x08", "ctrl+h"},
                         {"\n", "ctrl+j"},
                         {"\x1a", "ctrl+z"},
                         {"\x1c", "ctrl+\\"},
                         {"\x1d", "ctrl+]"},
                         {"\x1e", "ctrl+^"},
                         {"\x1f", "ctrl+_"},
                         {"\x00"s, "ctrl+space"},
                         {"\t", "tab"},
                         {"\r", "enter"},
                         {"\x1b", "esc"},
                         {"\x7f", "backspace"},
                         {" ", "space"},
                         {"a", ""},  // printable text is the decoder's
                                     // cursor, editing and function keys
                         {"\x1b[Z", "shift+tab"},
                         {"\x1b[A", "up"},
                         {"\x1bOA", "up"},
                         {"\x1b[E", "begin"},
                         {"\x1bOF", "end"},
                         {"\x1bOP", "f1"},
                         {"\x1b[S", "f4"},
                         {"\x1b[1~", "home"},
                         {"\x1b[2~", "insert"},
                         {"\x1b[3~", "delete"},
                         {"\x1b[4~", "end"},
                         {"\x1b[5~", "pgup"},
                         {"\x1b[6~", "pgdown"},
                         {"\x1b[7~", "home"},
                         {"\x1b[8~", "end"},
                         {"\x1b[11~", "f1"},
                         {"\x1b[15~", "f5"},
                         {"\x1b[17~", "f6"},
                         {"\x1b[16~", ""},
                         {"\x1b[23~", "f11"},
                         {"\x1b[28~", "f15"},
                         {"\x1b[34~", "f20"},
                         {"\x1b[35~", ""},
                         {"\x1b[9~", ""},
                         // keypad in application mode, named like the main keys
                         {"\x1bOM", "enter"},
                         {"\x1bOX", "equal"},
                         {"\x1bOj", "mul"},
                         {"\x1bOo", "div"},
                         {"\x1bOp", "0"},
                         {"\x1bOy", "9"},
                         // rxvt
                         {"\x1b[a", "shift+up"},
                         {"\x1b[d", "shift+left"},
                         {"\x1bOc", "ctrl+right"},
                         {"\x1b[3$", "shift+delete"},
                         {"\x1b[11^", "ctrl+f1"},
                         {"\x1b[5@", "ctrl+shift+pgup"},
                         {"\x1b[1$", "shift+home"},
                         {"\x1b[34@", "ctrl+shift+f20"},
                         // alt forms, once
                         {"\x1b\x1b[A", "alt+up"},
                         {"\x1b\x01", "ctrl+alt+a"},
                         {"\x1b\x1b", "alt+esc"},
                         {"\x1b ", "alt+space"},
                         {"\x1b\x7f", "alt+backspace"},
                         {"\x1b\x1b[Z", "alt+shift+tab"},
                         {"\x1b\x1b[11^", "ctrl+alt+f1"},
                         {"\x1b\x1b\x1b", ""},
                         // xterm modifier forms
                         {"\x1b[1;5A", "ctrl+up"},
                         {"\x1b[1;3C", "alt+right"},
                         {"\x1b[1;2H", "shift+home"},
                         {"\x1b[1;16S", "ctrl+alt+shift+meta+f4"},
                         {"\x1b[1;1A", ""},
                         {"\x1b[1;17A", ""},
                         {"\x1b\x1b[1;5A", ""},  // no alt form of a modified key
                         {"\x1bO5M", "ctrl+enter"},
                         {"\x1bO2p", "shift+0"},
                         {"\x1b[15;2~", "shift+f5"},
                         {"\x1b[3;5~", "ctrl+delete"},
                         {"\x1b[1;2~", "shift+home"},
                         {"\x1b[27;5;13~", "ctrl+enter"},
                         {"\x1b[27;2;9~", "shift+tab"},
                         {"\x1b[27;3;8~", "alt+backspace"},
                         {"\x1b[27;5;127~", "ctrl+backspace"},
                         {"\x1b[27;3;27~", "alt+esc"},
                         {"\x1b[27;5;65~", ""},  // a modifyOtherKeys letter is the decoder's
                                                 // the Linux console's function keys
                         {"\x1b[[A", "f1"},
                         {"\x1b[[E", "f5"},
                         {"\x1b\x1b[[B", "alt+f2"},
                         {"\x1b[[F", ""},
                     });
}

TEST(KeysTableTest, EntriesCarryOnlyCodeAndModifiers) {
  // The total checked below is 200 * 2 + 930 = 1330. It holds only while no two groups produce the
  // same sequence, because duplicates would collapse into one entry. A new base sequence adds 2 to
  // it, for itself and its alt form, and a new xterm form adds 15, one for each number from 2 to
  // 16.
  const keySequenceTable table = buildKeysTable({}, "", false);
  // 96 base sequences, the Linux console's 5 function keys, 7 flag-dependent
  // ones, 92 rxvt forms; all of these again with alt; 15 modifier values of 62
  // xterm forms each.
  EXPECT_EQ(table.size(), (96u + 5 + 7 + 92) * 2 + 15 * 62);
  // The bare space is the one entry with text; alt+space, "\x1b ", has none.
  for (const auto& [seq, k] : table) {
    EXPECT_EQ(k.Text, seq == " " ? " " : "") << testing::PrintToString(seq);
    EXPECT_EQ(k.ShiftedCode, 0) << testing::PrintToString(seq);
    EXPECT_EQ(k.BaseCode, 0) << testing::PrintToString(seq);
    EXPECT_FALSE(k.IsRepeat) << testing::PrintToString(seq);
  }
  // Number 6 is 1 + 5, and 5 is shift 1 plus ctrl 4.
  const Key& up = table.at("\x1b[1;6A");
  EXPECT_EQ(up.Code, KeyUp);
  EXPECT_EQ(up.Mod, ModCtrl | ModShift);
}

// Some bytes stand for two keys: 0x09 is both tab and ctrl+i, 0x0d both enter and ctrl+m, and the
// table can hold one reading of each. A flag selects the other reading, and the derived forms
// follow it: with Find set, "\x1b[1~" is find, and its shifted xterm and rxvt forms become
// shift+find.
TEST(KeysTableTest, LegacyFlagsChangeTheAmbiguousSequences) {
  // FKeys is not among these; it is tried below, where capability names are read.
  const LegacyKeyEncoding all = LegacyKeyEncoding()
                                    .CtrlAt(true)
                                    .CtrlI(true)
                                    .CtrlM(true)
                                    .CtrlOpenBracket(true)
                                    .Backspace(true)
                                    .Find(true)
                                    .Select(true);
  // The alt forms are checked next to the plain ones, as a flag applied after the alt forms were
  // made would leave "\x1b\x7f" as alt+backspace.
  expectTable(buildKeysTable(all, "", false), {
                                                  {"\x00"s, "ctrl+@"},
                                                  {"\t", "ctrl+i"},
                                                  {"\r", "ctrl+m"},
                                                  {"\x1b", "ctrl+["},
                                                  {"\x1b\x1b", "ctrl+alt+["},
                                                  {"\x7f", "delete"},
                                                  {"\x1b\x7f", "alt+delete"},
                                                  {"\x1b[1~", "find"},
                                                  {"\x1b[1;2~", "shift+find"},
                                                  {"\x1b[1$", "shift+find"},
                                                  {"\x1b[4~", "select"},
                                                  {"\x1b[4;5~", "ctrl+select"},
                                                  // the unambiguous forms stay
                                                  {"\x1b[7~", "home"},
                                                  {"\x1b[8~", "end"},
                                                  {"\x08", "ctrl+h"},
                                              });
  // One flag alone changes only its sequence.
  expectTable(buildKeysTable(LegacyKeyEncoding().Backspace(true), "", false),
              {{"\x7f", "delete"}, {"\t", "tab"}, {"\x1b[1~", "home"}});
}

// A digit from 3 to 8 at the end of a name is the same modifier number as in the xterm sequences,
// so kUP5 is ctrl+up. Shift alone is the upper-case name without a digit. Function keys run in
// blocks of twelve: 13 to 24 are shift, 25 to 36 ctrl, 37 to 48 ctrl+shift, 49 to 60 alt, and from
// 61 on alt+shift. So kf63 is 63 - 60 = 3, alt+shift+f3.
TEST(DefaultTerminfoKeysTest, CapabilityNamesToKeys) {
  const auto keys = defaultTerminfoKeys({});
  EXPECT_EQ(keys.size(), 147u);
  const std::pair<const char*, const char*> cases[] = {
      {"kcuu1", "up"},
      {"kUP", "shift+up"},
      {"kUP3", "alt+up"},
      {"kUP4", "alt+shift+up"},
      {"kUP5", "ctrl+up"},
      {"kUP6", "ctrl+shift+up"},
      {"kUP7", "ctrl+alt+up"},
      {"kUP8", "ctrl+alt+shift+up"},
      {"kLFT5", "ctrl+left"},
      {"kich1", "insert"},
      {"kDC", "shift+delete"},
      {"khome", "home"},
      {"kEND3", "alt+end"},
      {"kpp", "pgup"},
      {"kprv", "pgup"},
      {"kPRV", "shift+pgup"},
      {"knp", "pgdown"},
      {"knxt", "pgdown"},
      {"kNXT8", "ctrl+alt+shift+pgdown"},
      {"kbs", "backspace"},
      {"kcbt", "shift+tab"},
      {"kf1", "f1"},
      {"kf12", "f12"},
      {"kf13", "shift+f1"},
      {"kf14", "shift+f2"},
      {"kf24", "shift+f12"},
      {"kf25", "ctrl+f1"},
      {"kf37", "ctrl+shift+f1"},
      {"kf48", "ctrl+shift+f12"},
      {"kf49", "alt+f1"},
      {"kf60", "alt+f12"},
      {"kf61", "alt+shift+f1"},
      {"kf63", "alt+shift+f3"},
  };
  for (const auto& [name, want] : cases) {
    // Checked first because find on a missing name gives the end iterator, which the next line
    // would dereference.
    ASSERT_TRUE(keys.contains(name)) << name;
    EXPECT_EQ(keys.find(name)->second.Keystroke(), want) << name;
  }
  // Number 2 would be shift, which kUP already covers, and the function keys end at 63.
  EXPECT_FALSE(keys.contains("kUP2"));
  EXPECT_FALSE(keys.contains("kf64"));

  // With FKeys the number in the name is kept, so kf14 is f14 and not shift+f2. Only the reading
  // changes: the count stays at 147, and the first twelve are the same either way.
  const auto fkeys = defaultTerminfoKeys(LegacyKeyEncoding().FKeys(true));
  EXPECT_EQ(fkeys.size(), 147u);
  EXPECT_EQ(fkeys.find("kf14")->second.Keystroke(), "f14");
  EXPECT_EQ(fkeys.find("kf63")->second.Keystroke(), "f63");
  EXPECT_EQ(fkeys.find("kf12")->second.Keystroke(), "f12");
}

TEST(TerminfoKeysTest, ReadsStandardAndExtendedCapabilities) {
  std::vector<terminfoString> caps;
  // Loading returns false when the system has no such entry. GTEST_SKIP returns from the test, so
  // nothing below runs on an empty list.
  if (!loadTerminfoStrings("xterm", caps)) GTEST_SKIP() << "no terminfo entry for xterm";
  // Built from terminfo alone, so a match here cannot come from the built-in sequences, which hold
  // some of the same strings.
  const keySequenceTable table = buildTerminfoKeys({}, "xterm");
  expectTable(table, {
                         {"\x1bOA", "up"},           // kcuu1
                         {"\x1b[1;2Q", "shift+f2"},  // kf14
                         {"\x1b[1;5A", "ctrl+up"},   // kUP5, an extended capability
                         {"\x7f", "backspace"},      // kbs
                     });
  // The loader passes on key capabilities, whose names begin with k, and leaves out the entry's
  // other strings.
  for (const auto& cap : caps) EXPECT_EQ(cap.name.front(), 'k') << cap.name;
  // Entered last, terminfo's reading wins: with FKeys, xterm's kf14 is F14.
  const keySequenceTable withFKeys = buildKeysTable(LegacyKeyEncoding().FKeys(true), "xterm", true);
  // The flag affects function keys alone; ctrl+up reads the same as before.
  expectTable(withFKeys, {{"\x1b[1;2Q", "f14"}, {"\x1b[1;5A", "ctrl+up"}});
  // The same flag with terminfo switched off changes nothing here, and the built-in xterm reading
  // of "\x1b[1;2Q" remains.
  expectTable(buildKeysTable(LegacyKeyEncoding().FKeys(true), "xterm", false),
              {{"\x1b[1;2Q", "shift+f2"}});
}

TEST(TerminfoKeysTest, AnEntryThatCannotBeLoadedContributesNothing) {
  testsupport::EnvGuard env;
  // Falling back to TERM could fill the table where xterm is installed, and the checks for empty
  // results would then fail.
  env.Set("TERM", "xterm");  // never used in place of the name given
  EXPECT_TRUE(buildTerminfoKeys({}, "no-such-terminal-type").empty());
  EXPECT_TRUE(buildTerminfoKeys({}, "").empty());
  // A failed load must cost nothing either: the built-in sequences are still there, in the same
  // number as without terminfo.
  EXPECT_EQ(buildKeysTable({}, "no-such-terminal-type", true).size(),
            buildKeysTable({}, "", false).size());
  std::vector<terminfoString> caps;
  // Failure is reported by the return value, and the output list is left empty, without a partial
  // result.
  EXPECT_FALSE(loadTerminfoStrings("no-such-terminal-type", caps));
  EXPECT_TRUE(caps.empty());
}

}  // namespace
}  // namespace veltra::cellvane
