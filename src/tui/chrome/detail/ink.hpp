// The pieces of ink detection: the terminal query and its reply, the
// contrast measures and the three colour adjusters that MixInk builds on.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::chrome::detail {

// The base hues of the agents graph, also used for host names.
extern const std::array<std::string_view, 6> graphHues;

// The terminal's colours as its reply gave them.
struct colorReply {
  std::optional<RGB> fg;
  std::optional<RGB> bg;
  Palette palette;
};

// How long the query waits for the terminal's answer after writing it.
inline constexpr int kQueryTimeoutMs = 300;

// The bytes written to the terminal: OSC 10 and 11, OSC 4 for colours 1 to 6,
// and a primary device-attributes request, which terminals answer last.
std::string colorQuery();

// Opens the terminal at path, puts it in raw mode, writes the query and
// collects the reply until the device-attributes answer or 300 ms after the
// query. A terminal that cannot be opened, put in raw mode or written to
// gives an empty reply and no error; only a failure to restore its settings
// is an error. meanwhile, when set, runs once in every case: after the query
// is written and before the reply is read when there is a query, else before
// the return.
Result<std::string> queryColorsAt(const std::string& path,
                                  const std::function<void()>& meanwhile = {});

// The OSC 10, 11 and 4 answers in the reply, each "rgb:" component of d
// hexadecimal digits scaled by 16^d - 1; a later answer for the same item
// wins, anything else is ignored.
colorReply parseColors(std::string_view reply);

// The debug dump: "reply %q\ntrusted %v\nink %+v\n".
std::string inkDump(std::string_view reply, bool trusted, const Ink& ink);

// DetectInk on the terminal at path.
Error detectInkAt(const std::string& path, const std::function<void()>& meanwhile = {});

// APCA lightness contrast of text on a background, 0 or positive.
double apca(const RGB& text, const RGB& background);
// WCAG relative luminance and contrast ratio.
double luminance(const RGB& c);
double ratio(const RGB& a, const RGB& b);

// The colour moved toward the background as far as it can go while its
// contrast stays above target; unchanged when it is not above it already.
RGB toward(const RGB& colour, const RGB& background, double target);
// The nearest colour on the way from base to other whose contrast ratio
// against base reaches target; other itself when it does not go past it.
RGB step(const RGB& base, const RGB& other, double target);
// The smallest OkLCh lightness change (toward black on light backgrounds,
// white on dark ones) that gives the colour target contrast, chroma and hue
// kept; unchanged when it has that contrast already.
RGB legible(const RGB& colour, const RGB& background, double target);

// OkLCh lightness, chroma and hue (radians) of a colour, and back (clamped
// to 0..1 per channel).
struct okLCh {
  double L = 0, C = 0, h = 0;
};
okLCh toOkLCh(const RGB& c);
RGB fromOkLCh(const okLCh& c);

// Fills Heading, Strong, Link, InlineCode and Math from the palette.
void markdownAccents(Ink& ink, const Palette& palette, const RGB& background);

// The agents palette for an ink: the graph hues made legible on its
// background, when it has one.
AgentPalette graphPalette(const Ink& ink);

}  // namespace veltra::chrome::detail
