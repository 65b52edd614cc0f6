// Colour arithmetic of the ink: APCA and WCAG contrast, the bisecting
// adjusters, OkLCh, and the mixing of an ink from the terminal's colours.
#include "tui/chrome/ink.hpp"

#include <algorithm>
#include <cmath>

#include "tui/chrome/detail/ink.hpp"
#include "tui/chrome/detail/theme.hpp"

namespace veltra::chrome {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Channels outside 0..1 are clamped and the rest rounded: 0.5 gives 127.5, then 128, written "80".
// The string starts as seven '#', so only positions 1 to 6 need filling.
std::string RGB::Hex() const {
  const auto channel = [](double v) { return static_cast<unsigned>(std::round(clamp01(v) * 255)); };
  // Written out by hand: a gradient asks for one per character of a frame.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(7, '#');
  const unsigned channels[] = {channel(r), channel(g), channel(b)};
  for (size_t i = 0; i < 3; ++i) {
    out[1 + 2 * i] = kDigits[channels[i] >> 4];
    out[2 + 2 * i] = kDigits[channels[i] & 15];
  }
  return out;
}

// Mixes the stored channel values directly, without linearising them. t = 0 gives this colour and
// 1 the other; t is not clamped.
RGB RGB::Mix(const RGB& other, double t) const {
  return {r + (other.r - r) * t, g + (other.g - g) * t, b + (other.b - b) * t};
}

// Reads up to two hex digits per channel, allowing whitespace before each, and ignores whatever
// follows the third. "#1 2 3" gives 1, 2 and 3 over 255, but "#fff" is rejected: red takes "ff",
// green "f", and nothing is left for blue.
std::optional<RGB> ParseHex(std::string_view text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  size_t i = 1;
  double ch[3];
  for (double& c : ch) {
    while (i < text.size() && isSpace(text[i])) ++i;
    int value = 0, digits = 0;
    while (digits < 2 && i < text.size() && hexDigit(text[i]) >= 0) {
      value = value * 16 + hexDigit(text[i]);
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    c = value / 255.0;
  }
  return RGB{ch[0], ch[1], ch[2]};
}

namespace detail {

const std::array<std::string_view, 6> graphHues = {"#e08cf5", "#6fd1c4", "#b6e37a",
                                                   "#b9a6f5", "#80aaf9", "#f5a97f"};

namespace {

// APCA 0.0.98G: screen luminance with the soft clamp for near-black.
double apcaY(const RGB& c) {
  double y = 0.2126729 * std::pow(c.r, 2.4) + 0.7151522 * std::pow(c.g, 2.4) +
             0.072175 * std::pow(c.b, 2.4);
  // Lifts very dark colours a little: black goes from 0 to about 0.0045.
  if (y < 0.022) y += std::pow(0.022 - y, 1.414);
  return y;
}

// The sRGB transfer curve, from stored channel to linear light; gamma is its inverse. Both have a
// straight piece near zero.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double gamma(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// Every adjuster searches a fraction in 0..1 with 24 halvings; up(f) true
// moves the low end to f, false the high end. Returns {low, high}.
template <typename Up>
std::pair<double, double> bisect(Up up) {
  // up has to turn from true to false once as f grows. low is then the last fraction found true
  // and high the last found false, under 1e-7 apart, and callers pick the side that keeps their
  // promise. An end that never moved was never tested, so callers check the easy cases first.
  double low = 0, high = 1;
  for (int i = 0; i < 24; ++i) {
    const double mid = (low + high) / 2;
    if (up(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return {low, high};
}

}  // namespace

namespace {

// APCA contrast of text colours against one background. The searches
// measure some 25 candidates against the same background, so its terms are
// worked out once; every figure is the one apca gives.
class apcaAgainst {
 public:
  // yb_ must stay the first member declared: members are initialised in declaration order and the
  // other two are computed from it.
  explicit apcaAgainst(const RGB& background)
      : yb_(apcaY(background)), darkText_(std::pow(yb_, 0.56)), lightText_(std::pow(yb_, 0.65)) {}

  // Gives the size of the contrast without its sign: black on white is about 106, white on black
  // about 108. The exponents depend on which side is lighter, so swapping text and background
  // changes the figure. Very small differences count as 0.
  double operator()(const RGB& text) const {
    const double yt = apcaY(text);
    const double s = yb_ > yt ? 1.14 * (darkText_ - std::pow(yt, 0.57))
                              : 1.14 * (lightText_ - std::pow(yt, 0.62));
    const double a = std::fabs(s);
    return a < 0.1 ? 0 : (a - 0.027) * 100;
  }

 private:
  double yb_;
  double darkText_;   // the background's term under darker text
  double lightText_;  // and under lighter text
};

// Symmetric and at least 1: equal luminances give 1, black and white 21.
double ratioOfLuminances(double la, double lb) {
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

double apca(const RGB& text, const RGB& background) { return apcaAgainst(background)(text); }

double luminance(const RGB& c) {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double ratio(const RGB& a, const RGB& b) { return ratioOfLuminances(luminance(a), luminance(b)); }

// Fades a colour into the background until its contrast is just above target. A colour already at
// or below target comes back unchanged; this never raises contrast.
RGB toward(const RGB& colour, const RGB& background, double target) {
  const apcaAgainst contrast(background);
  if (contrast(colour) <= target) return colour;
  const auto [low, high] =
      bisect([&](double f) { return contrast(colour.Mix(background, f)) > target; });
  (void)high;
  // low is the side still above target, so the result does not drop below it.
  return colour.Mix(background, low);
}

// Moves base towards other until their luminance ratio reaches target, for surfaces that should
// stand out slightly. If even other does not exceed target, other itself is the answer.
RGB step(const RGB& base, const RGB& other, double target) {
  const double baseLuminance = luminance(base);
  if (ratioOfLuminances(baseLuminance, luminance(other)) <= target) return other;
  const auto [low, high] = bisect([&](double f) {
    return ratioOfLuminances(baseLuminance, luminance(base.Mix(other, f))) < target;
  });
  (void)low;
  // high is the side that has reached target, the opposite choice to toward.
  return base.Mix(other, high);
}

// Linear light to cone responses, cube roots, then OkLab; chroma and hue are the polar form of the
// A and B axes, the hue in radians.
okLCh toOkLCh(const RGB& c) {
  const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
  const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  return {L, std::hypot(A, B), std::atan2(B, A)};
}

namespace {

// OkLab lightness and axes back to a colour, as fromOkLCh gives it.
RGB fromOkLab(double L, double A, double B) {
  const double l = std::pow(L + 0.3963377774 * A + 0.2158037573 * B, 3);
  const double m = std::pow(L - 0.1055613458 * A - 0.0638541728 * B, 3);
  const double s = std::pow(L - 0.0894841775 * A - 1.2914855480 * B, 3);
  const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
  // The inner clamp must come before gamma, since a negative channel raised to a fractional power
  // is not a number. Colours outside the sRGB range are clipped per channel, which can shift their
  // hue.
  return {clamp01(gamma(clamp01(r))), clamp01(gamma(clamp01(g))), clamp01(gamma(clamp01(b)))};
}

}  // namespace

RGB fromOkLCh(const okLCh& c) { return fromOkLab(c.L, c.C * std::cos(c.h), c.C * std::sin(c.h)); }

// Raises contrast by moving lightness only, darker on a light background and lighter on a dark
// one. A colour that already reaches target is returned as it is.
RGB legible(const RGB& colour, const RGB& background, double target) {
  const apcaAgainst contrast(background);
  if (contrast(colour) >= target) return colour;
  const okLCh lch = toOkLCh(colour);
  const double goal = toOkLCh(background).L > 0.6 ? 0 : 1;
  // Only the lightness moves: the axes are worked out once, the figures
  // fromOkLCh would give for each candidate.
  const double A = lch.C * std::cos(lch.h), B = lch.C * std::sin(lch.h);
  const auto candidate = [&](double f) { return fromOkLab(lch.L + (goal - lch.L) * f, A, B); };
  const auto [low, high] = bisect([&](double f) { return contrast(candidate(f)) < target; });
  (void)low;
  // high has reached target. If no candidate did, it is still 1 and the result is the extreme of
  // lightness, with less contrast than asked for.
  return candidate(high);
}

// Each field is written only when the palette has the entries it needs; otherwise the ink keeps
// the value it came with. Strong needs entry 3 alone and takes 35 percent of entry 1 if present.
void markdownAccents(Ink& ink, const Palette& p, const RGB& B) {
  const auto at = [&](int n) -> const RGB* {
    const auto it = p.find(n);
    return it == p.end() ? nullptr : &it->second;
  };
  const RGB *p1 = at(1), *p2 = at(2), *p3 = at(3), *p4 = at(4), *p5 = at(5), *p6 = at(6);
  if (p3) ink.Strong = legible(p1 ? p3->Mix(*p1, 0.35) : *p3, B, 75).Hex();
  if (p4 && p5) ink.Heading = legible(p4->Mix(*p5, 0.5), B, 75).Hex();
  if (p4) ink.Link = legible(*p4, B, 64).Hex();
  if (p2) ink.InlineCode = legible(*p2, B, 64).Hex();
  if (p6) ink.Math = legible(*p6, B, 64).Hex();
}

// Tunes each hue to a contrast of 60 against the ink's background, or uses it as it stands when
// that background does not parse.
AgentPalette graphPalette(const Ink& ink) {
  const std::optional<RGB> bg = ParseHex(ink.bg);
  const auto tune = [&](std::string_view hex) {
    // Dereferenced without a check, so every literal passed to tune must be a full six-digit
    // colour.
    const RGB c = *ParseHex(hex);
    return bg ? legible(c, *bg, 60) : c;
  };
  AgentPalette out;
  for (size_t i = 0; i < graphHues.size(); ++i) out.Hues[i] = tune(graphHues[i]);
  out.You = tune("#7fd8e6");
  out.Mail = tune("#f0c674");
  out.Hi = tune("#ffffff");
  out.Faint = ParseHex(ink.Secondary).value_or(*ParseHex("#6a6378"));
  out.Decor = ParseHex(ink.Decor).value_or(*ParseHex("#3a3448"));
  return out;
}

}  // namespace detail

std::pair<Ink, bool> MixInk(const std::optional<RGB>& fg, const std::optional<RGB>& bg,
                            const Palette& p) {
  using namespace detail;
  // Without both colours, or with too little contrast between them, the caller gets a default ink
  // and false. Past this point the contrast is at least 60.
  if (!fg || !bg || apca(*fg, *bg) < 60) return {Ink{}, false};
  const RGB& F = *fg;
  const RGB& B = *bg;
  const auto at = [&](int n) -> const RGB* {
    const auto it = p.find(n);
    return it == p.end() ? nullptr : &it->second;
  };
  const RGB *p1 = at(1), *p2 = at(2), *p3 = at(3), *p4 = at(4), *p5 = at(5), *p6 = at(6);

  Ink ink;
  // At a foreground contrast of 62, Code stays the foreground itself, while hint, Secondary and
  // Decor fade to 52, 45 and 22.
  ink.Code = toward(F, B, 64).Hex();
  ink.Secondary = toward(F, B, 45).Hex();
  ink.hint = toward(F, B, 52).Hex();
  ink.Decor = toward(F, B, 22).Hex();
  ink.surface = step(B, F, 1.25).Hex();
  ink.bg = B.Hex();
  if (luminance(B) > luminance(F)) {
    ink.codeBg = step(B, F, 1.65).Hex();
  } else {
    ink.codeBg = step(B, p4 ? *p4 : F, 1.3).Hex();
  }
  // toward can only lower contrast, so an entry 5 that starts below 30 is passed over and busy
  // keeps its default.
  if (p5 && apca(*p5, B) >= 30) ink.busy = toward(*p5, B, 30).Hex();
  if (p1) {
    // The change colours are backgrounds, a small step of 1.35 away from B; failure and success
    // are text and are made legible instead.
    ink.removed = step(B, *p1, 1.35).Hex();
    ink.failure = legible(*p1, B, 64).Hex();
  }
  if (p2) {
    ink.added = step(B, *p2, 1.35).Hex();
    ink.success = legible(*p2, B, 64).Hex();
  }
  if (p3) ink.warning = legible(*p3, B, 64).Hex();
  if (p6 && p4 && p5) {
    const RGB m = p4->Mix(*p5, 0.5);
    ink.BrandFrom = legible(*p6, B, 45).Hex();
    ink.BrandTo = legible(m, B, 45).Hex();
    // Replaces the neutral surface set above with a tinted one at the same ratio, so it has to
    // come after it.
    ink.surface = step(B, legible(m, B, 75), 1.25).Hex();
  }
  markdownAccents(ink, p, B);
  return {std::move(ink), true};
}

namespace {

// Written once, by DetectInk on the starting thread, before any reader runs.
Ink& activeInk() {
  static Ink ink;
  return ink;
}

const AgentPalette& defaultAgents() {
  static const AgentPalette palette = detail::graphPalette(Ink{});
  return palette;
}

}  // namespace

// The agent palette is built from the new ink before that ink is stored, so the two always change
// together. The theme is updated last, from the stored copy.
void UseInk(const Ink& ink) {
  Ink active = ink;
  active.agents = std::make_shared<const AgentPalette>(detail::graphPalette(ink));
  activeInk() = std::move(active);
  detail::applyThemeInk(activeInk());
}

const Ink& ActiveInk() { return activeInk(); }

// The reference points into the palette the active ink holds, so don't keep it across a call to
// UseInk. The default palette serves while no ink has one attached.
const AgentPalette& AgentColors() {
  const Ink& ink = activeInk();
  return ink.agents ? *ink.agents : defaultAgents();
}

}  // namespace veltra::chrome
