// Terminal colour profiles: how many colours a terminal can show, detected
// from its output and environment, and colours converted down to a profile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/cell.hpp"

namespace veltra::cellvane {

enum class ColorProfile : uint8_t {
  Unknown = 0,
  NoTTY = 1,      // not a terminal: no styling at all
  Ascii = 2,      // a terminal without colours
  ANSI = 3,       // 16 colours
  ANSI256 = 4,    // the xterm 256-colour palette
  TrueColor = 5,  // 24-bit colour
};

// The environment as a list of "NAME=value" strings.
using Environ = std::vector<std::string>;

// The value of the last entry "name=..." in env; found is false (and the
// value empty) when there is none.
struct EnvValue {
  std::string Value;
  bool Found = false;
};
EnvValue LookupEnv(const Environ& env, std::string_view name);

// The environment of this process.
Environ CurrentEnviron();

// The profile of a terminal writing to fd (-1: not a terminal) under env:
// NO_COLOR, CLICOLOR_FORCE, COLORTERM and TERM decide, as terminals and
// colour-aware programs commonly agree.
ColorProfile DetectColorProfile(int fd, const Environ& env);

// c as a terminal of the profile shows it: absent for Unknown, NoTTY and
// Ascii; the nearest basic colour for ANSI; the nearest palette index for
// ANSI256; unchanged for TrueColor.
OptColor ConvertColor(const OptColor& c, ColorProfile profile);

}  // namespace veltra::cellvane
