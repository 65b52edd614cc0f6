// Ink: the colour set derived from the terminal's own colours. At start the
// client asks the terminal for its foreground, background and six palette
// colours (DetectInk); when the answer can be trusted (enough contrast), the
// derived colours become the active ink, which the theme and the markdown,
// diff and agents-graph renderers read. Without a trusted answer the ink
// stays empty and everything keeps its ANSI palette defaults.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace veltra::chrome {

// One colour: gamma-encoded sRGB channels, 0..1.
struct RGB {
  double r = 0;
  double g = 0;
  double b = 0;

  // "#rrggbb": each channel clamped to 0..1, scaled to 255 and rounded half
  // away from zero.
  std::string Hex() const;
  // The channel-wise linear mix self + (other - self) * t.
  RGB Mix(const RGB& other, double t) const;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// "#" and three components of one or two hexadecimal digits (either case),
// each divided by 255; spaces before a component are skipped and text after
// the third is ignored. None when three components cannot be read.
std::optional<RGB> ParseHex(std::string_view text);

// Colours of the agents graph, which reads them through AgentColors.
struct AgentPalette {
  std::array<RGB, 6> Hues{};
  RGB You;
  RGB Mail;
  RGB Faint;
  RGB Decor;
  RGB Hi;
  friend bool operator==(const AgentPalette&, const AgentPalette&) = default;
};

// The derived colour set. Every colour is "#rrggbb" in lower-case
// hexadecimal, or empty when it could not be derived.
struct Ink {
  // The agents palette of this ink: empty in a freshly mixed ink, set when
  // the ink is made active.
  std::shared_ptr<const AgentPalette> agents;
  std::string Code;        // main text (the foreground softened to Lc 64)
  std::string Secondary;   // secondary text (Lc 45)
  std::string hint;        // hint text (Lc 52)
  std::string Decor;       // rules, separators, borders (Lc 22)
  std::string busy;        // activity, from palette magenta
  std::string codeBg;      // background of code blocks
  std::string surface;     // raised surface: selection background, diff panel
  std::string added;       // background of added diff lines
  std::string removed;     // background of removed diff lines
  std::string success;     // success text (palette green, made legible)
  std::string warning;     // warning text (palette yellow)
  std::string failure;     // failure text (palette red)
  std::string BrandFrom;   // first stop of the brand gradient
  std::string BrandTo;     // last stop of the brand gradient
  std::string bg;          // the terminal background itself
  std::string Heading;     // markdown headings
  std::string Strong;      // markdown strong text
  std::string InlineCode;  // markdown inline code
  std::string Link;        // markdown links
  std::string Math;        // math

  friend bool operator==(const Ink&, const Ink&) = default;
};

// The palette entries by ANSI colour number (1 red, 2 green, 3 yellow,
// 4 blue, 5 magenta, 6 cyan); other numbers are kept but never used.
using Palette = std::map<int, RGB>;

// Derives an ink from the terminal's foreground, background and palette.
// Untrusted (false, with an all-empty ink) when either colour is missing or
// their APCA contrast is below Lc 60.
std::pair<Ink, bool> MixInk(const std::optional<RGB>& fg, const std::optional<RGB>& bg,
                            const Palette& palette);

// Asks the terminal (/dev/tty) for its colours, mixes an ink, writes the
// VELTRA_INK_DEBUG dump when asked, and makes a trusted ink active. Runs once,
// on the starting thread, before the terminal UI takes the terminal. The only
// error is a failure to restore the terminal's settings; no terminal, no
// answer or an untrusted answer leave the active ink as it is. meanwhile,
// when set, runs exactly once while the terminal answers (or at once, when
// there is no terminal to ask): work that writes nothing to the terminal,
// such as daemon reads, then costs the start no time of its own.
Error DetectInk(const std::function<void()>& meanwhile = {});

// Makes the ink active, with its agents palette filled in.
void UseInk(const Ink& ink);

// The ink in force: all empty until a trusted ink is applied. Written only
// before the event loop starts, read without a lock afterwards.
const Ink& ActiveInk();

// The agents palette of the active ink, or the default palette (the raw
// graph hues) when the active ink has none.
const AgentPalette& AgentColors();

}  // namespace veltra::chrome
