/*
 * Checks how a terminal's colour profile is chosen and how colours are then reduced to fit it.
 * LookupEnv reads one name from a list of NAME=value strings, DetectColorProfile combines such
 * variables with a file descriptor to pick a ColorProfile, and ConvertColor maps a colour to what
 * that profile can show or to nothing. Most tests walk a table of named cases and print the name
 * on failure, so a new rule usually needs just one more row.
 */
#include "cellvane/color_profile.hpp"

#include <gtest/gtest.h>

#include "support/pseudo_terminal.hpp"

namespace veltra::cellvane {
namespace {

// The name must match up to the equals sign: TERM does not pick up TERMX, and TER finds nothing
// although it is a prefix of both. Of the two TERM entries with a value the later one wins.
TEST(ColorProfileTest, LookupEnvTakesTheLastExactName) {
  const Environ env = {"TERMX=no", "TERM=first", "TERM", "EMPTY=", "TERM=last", "=x"};
  struct lookupCase {
    const char* name;
    const char* value;
    bool found;
  };
  const lookupCase cases[] = {
      {"TERM", "last", true}, {"EMPTY", "", true},    {"TERMX", "no", true},
      {"TER", "", false},     {"MISSING", "", false},
  };
  for (const auto& c : cases) {
    const EnvValue v = LookupEnv(env, c.name);
    EXPECT_EQ(v.Value, c.value) << c.name;
    // Found is what separates a variable set to nothing from a missing one: EMPTY and MISSING both
    // give an empty Value.
    EXPECT_EQ(v.Found, c.found) << c.name;
  }
}

// The rows fix an order of precedence. Without a terminal or a force the answer is NoTTY whatever
// TERM says; a non-empty NO_COLOR and TERM=dumb both beat COLORTERM; COLORTERM set to truecolor or
// 24bit raises a plain TERM; another value such as yes leaves TERM to decide.
TEST(ColorProfileTest, DetectFromTheEnvironment) {
  struct detectCase {
    const char* name;
    Environ env;
    ColorProfile want;
  };
  // CLICOLOR_FORCE stands in for a terminal, so fd -1 reads the rest.
  const detectCase cases[] = {
      {"not a terminal", {"TERM=xterm-256color", "COLORTERM=truecolor"}, ColorProfile::NoTTY},
      {"force 0 is no force", {"CLICOLOR_FORCE=0", "TERM=xterm-256color"}, ColorProfile::NoTTY},
      {"force empty is no force", {"CLICOLOR_FORCE=", "TERM=xterm"}, ColorProfile::NoTTY},
      {"forced 256", {"CLICOLOR_FORCE=1", "TERM=xterm-256color"}, ColorProfile::ANSI256},
      {"NO_COLOR", {"CLICOLOR_FORCE=1", "NO_COLOR=1", "COLORTERM=truecolor"}, ColorProfile::Ascii},
      {"empty NO_COLOR is ignored",
       {"CLICOLOR_FORCE=1", "NO_COLOR=", "TERM=xterm"},
       ColorProfile::ANSI},
      {"dumb wins over COLORTERM",
       {"CLICOLOR_FORCE=1", "TERM=dumb", "COLORTERM=truecolor"},
       ColorProfile::Ascii},
      {"COLORTERM truecolor",
       {"CLICOLOR_FORCE=1", "TERM=xterm", "COLORTERM=truecolor"},
       ColorProfile::TrueColor},
      {"COLORTERM 24bit",
       {"CLICOLOR_FORCE=1", "TERM=screen", "COLORTERM=24bit"},
       ColorProfile::TrueColor},
      {"COLORTERM other", {"CLICOLOR_FORCE=1", "TERM=xterm", "COLORTERM=yes"}, ColorProfile::ANSI},
      {"kitty", {"CLICOLOR_FORCE=1", "TERM=xterm-kitty"}, ColorProfile::TrueColor},
      {"direct", {"CLICOLOR_FORCE=1", "TERM=xterm-direct"}, ColorProfile::TrueColor},
      {"linux console", {"CLICOLOR_FORCE=1", "TERM=linux"}, ColorProfile::ANSI},
      {"no TERM", {"CLICOLOR_FORCE=1"}, ColorProfile::ANSI},
      {"last TERM counts",
       {"CLICOLOR_FORCE=1", "TERM=dumb", "TERM=screen-256color"},
       ColorProfile::ANSI256},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectColorProfile(-1, c.env), c.want) << c.name;
}

TEST(ColorProfileTest, DetectOnARealTerminal) {
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_EQ(DetectColorProfile(pty.Terminal(), {"TERM=xterm-256color"}), ColorProfile::ANSI256);
  // On a terminal NO_COLOR lowers the profile to Ascii, not to NoTTY.
  EXPECT_EQ(DetectColorProfile(pty.Terminal(), {"TERM=xterm", "NO_COLOR=1"}), ColorProfile::Ascii);
  EXPECT_EQ(DetectColorProfile(pty.Terminal(), {}), ColorProfile::ANSI);
}

// The 256-colour rows follow the xterm palette. RGB 95, 135, 175 are cube levels 1, 2 and 3, so
// the index is 16 + 36*1 + 6*2 + 3 = 67. Grey 128 is exactly step 12 of the grey ramp (8 + 10*12),
// giving 232 + 12 = 244, while the closest cube level is 135.
TEST(ColorProfileTest, ConvertColorToTheNearest) {
  struct convertCase {
    const char* name;
    OptColor in;
    ColorProfile profile;
    OptColor want;
  };
  const OptColor none = std::nullopt;
  const convertCase cases[] = {
      {"absent stays absent", none, ColorProfile::ANSI, none},
      {"unknown drops", ColorValue::Basic(1), ColorProfile::Unknown, none},
      {"no terminal drops", ColorValue::RGB(1, 2, 3), ColorProfile::NoTTY, none},
      {"ascii drops", ColorValue::Indexed(100), ColorProfile::Ascii, none},
      {"true colour keeps", ColorValue::RGB(1, 2, 3), ColorProfile::TrueColor,
       ColorValue::RGB(1, 2, 3)},
      {"16: basic kept", ColorValue::Basic(12), ColorProfile::ANSI, ColorValue::Basic(12)},
      {"16: low index is that basic colour", ColorValue::Indexed(3), ColorProfile::ANSI,
       ColorValue::Basic(3)},
      {"16: cube red", ColorValue::Indexed(196), ColorProfile::ANSI, ColorValue::Basic(9)},
      {"16: near red", ColorValue::RGB(250, 5, 5), ColorProfile::ANSI, ColorValue::Basic(9)},
      {"16: near black", ColorValue::RGB(10, 10, 10), ColorProfile::ANSI, ColorValue::Basic(0)},
      {"16: light grey", ColorValue::RGB(200, 200, 200), ColorProfile::ANSI, ColorValue::Basic(7)},
      {"16: dark olive", ColorValue::RGB(120, 130, 0), ColorProfile::ANSI, ColorValue::Basic(3)},
      {"256: basic kept", ColorValue::Basic(3), ColorProfile::ANSI256, ColorValue::Basic(3)},
      {"256: indexed kept", ColorValue::Indexed(7), ColorProfile::ANSI256, ColorValue::Indexed(7)},
      {"256: exact cube entry", ColorValue::RGB(95, 135, 175), ColorProfile::ANSI256,
       ColorValue::Indexed(67)},
      {"256: grey ramp beats the cube", ColorValue::RGB(128, 128, 128), ColorProfile::ANSI256,
       ColorValue::Indexed(244)},
      {"256: 16-bit channels", ColorValue::Other(0xffff, 0x8000, 0, 0xffff), ColorProfile::ANSI256,
       ColorValue::Indexed(208)},
      {"256: white", ColorValue::RGB(255, 255, 255), ColorProfile::ANSI256,
       ColorValue::Indexed(231)},
  };
  for (const auto& c : cases) {
    const OptColor got = ConvertColor(c.in, c.profile);
    // A fatal check, because the lines below dereference both optionals and an empty one must not
    // be read.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    // Compared apart from the colour value, since Basic(3) and Indexed(3) carry the same number
    // but are different kinds.
    EXPECT_EQ(got->kind, c.want->kind) << c.name;
    EXPECT_EQ(got->RGBA(), c.want->RGBA()) << c.name;
    // Index is compared just for the palette kinds; an rgb colour is already settled by its
    // channels.
    if (got->kind != ColorValue::Kind::rgb) {
      EXPECT_EQ(got->Index, c.want->Index) << c.name;
    }
  }
}

}  // namespace
}  // namespace veltra::cellvane
