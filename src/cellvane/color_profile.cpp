/*
 * Picks a colour profile from a file descriptor and an environment list, and maps colours onto
 * what a profile can show. Detection is a chain of tests where the first match decides, so the
 * order of the tests is the precedence of the variables. Conversion narrows a colour to 8-bit
 * channels and takes the candidate with the smallest squared distance, either among the 16 basic
 * colours or between one cube entry and one grey.
 */
#include "cellvane/color_profile.hpp"

#include <unistd.h>

#include <climits>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace veltra::cellvane {

namespace {

struct colorProfileRgb8 {
  int r, g, b;
};

// A colour's channels narrowed to 8 bits.
colorProfileRgb8 channels8(const ColorValue& c) {
  const ColorChannels ch = c.RGBA();
  auto narrow = [](uint32_t v) { return static_cast<int>(v > 255 ? v >> 8 : v); };
  return {narrow(ch.R), narrow(ch.G), narrow(ch.B)};
}

int distance(const colorProfileRgb8& a, const colorProfileRgb8& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  // The square root is not needed to rank distances, and the largest sum, 3 * 255 * 255 = 195075,
  // fits easily in an int.
  return dr * dr + dg * dg + db * db;
}

// The basic colour whose palette entry is nearest (the first on a tie).
uint8_t nearestBasic(const colorProfileRgb8& c) {
  int best = INT_MAX;
  uint8_t index = 0;
  for (uint8_t i = 0; i < 16; ++i) {
    const int d = distance(c, channels8(ColorValue::Basic(i)));
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

// The nearest entry of the 6x6x6 cube or the grey ramp (16 to 255): the
// system colours are left out because terminals often redefine them.
uint8_t nearestPalette(const colorProfileRgb8& c) {
  constexpr int level[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
  // The cut-offs lie midway between neighbouring levels: 48 between 0 and 95, 115 between 95 and
  // 135, then every 40. So 154 gives index 2 and 155 gives 3.
  auto cubeIndex = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  const int ri = cubeIndex(c.r), gi = cubeIndex(c.g), bi = cubeIndex(c.b);
  const colorProfileRgb8 cube{level[ri], level[gi], level[bi]};
  const int average = (c.r + c.g + c.b) / 3;
  // Without the upper cap, white would give (255 - 3) / 10 = 25, and 232 + 25 lies past the last
  // palette entry.
  const int greyIndex = average > 238 ? 23 : average < 3 ? 0 : (average - 3) / 10;
  const int greyValue = 8 + 10 * greyIndex;
  const colorProfileRgb8 grey{greyValue, greyValue, greyValue};
  // The cube wins ties. For 128, 128, 128 it offers 135 at distance 147, while the ramp has 128
  // exactly, so the result is 244.
  if (distance(c, grey) < distance(c, cube)) return static_cast<uint8_t>(232 + greyIndex);
  return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

EnvValue LookupEnv(const Environ& env, std::string_view name) {
  EnvValue out;
  for (const std::string& entry : env) {
    // The size test keeps the index within the entry. The loop runs on after a match so that a
    // later duplicate wins, and "NAME=" counts as found with an empty value.
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        std::string_view(entry).substr(0, name.size()) == name) {
      out.Value = entry.substr(name.size() + 1);
      out.Found = true;
    }
  }
  return out;
}

Environ CurrentEnviron() {
  Environ env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

ColorProfile DetectColorProfile(int fd, const Environ& env) {
  const EnvValue force = LookupEnv(env, "CLICOLOR_FORCE");
  const bool forced = force.Found && !force.Value.empty() && force.Value != "0";
  const bool terminal = fd >= 0 && ::isatty(fd) == 1;
  // Forcing lifts only the terminal test: a non-empty NO_COLOR or a dumb TERM still leads to Ascii
  // below.
  if (!terminal && !forced) return ColorProfile::NoTTY;
  if (!LookupEnv(env, "NO_COLOR").Value.empty()) return ColorProfile::Ascii;

  const std::string term = LookupEnv(env, "TERM").Value;
  if (term == "dumb") return ColorProfile::Ascii;
  const std::string colorterm = LookupEnv(env, "COLORTERM").Value;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::TrueColor;
  // Terminals known to take 24-bit colour whether or not they say so.
  for (std::string_view known : {"alacritty", "wezterm", "xterm-kitty", "xterm-ghostty", "foot",
                                 "contour", "-direct", "-truecolor"}) {
    if (contains(term, known)) return ColorProfile::TrueColor;
  }
  if (contains(term, "256color")) return ColorProfile::ANSI256;
  return ColorProfile::ANSI;
}

OptColor ConvertColor(const OptColor& c, ColorProfile profile) {
  if (!c) return std::nullopt;
  switch (profile) {
    case ColorProfile::Unknown:
    case ColorProfile::NoTTY:
    case ColorProfile::Ascii:
      return std::nullopt;
    case ColorProfile::TrueColor:
      return c;
    case ColorProfile::ANSI:
      if (c->kind == ColorValue::Kind::basic) return c;
      // The first 16 palette entries are the basic colours, so the index carries over without a
      // search. Indexed(9) becomes Basic(9), which AppendStyleString writes as 91 instead of
      // 38;5;9.
      if (c->kind == ColorValue::Kind::indexed && c->Index < 16) return ColorValue::Basic(c->Index);
      return ColorValue::Basic(nearestBasic(channels8(*c)));
    case ColorProfile::ANSI256:
      if (c->kind == ColorValue::Kind::basic || c->kind == ColorValue::Kind::indexed) return c;
      return ColorValue::Indexed(nearestPalette(channels8(*c)));
  }
  return std::nullopt;
}

}  // namespace veltra::cellvane
