/*
 * Gives terminal events their text forms, compares them, and does the colour arithmetic behind
 * colour reports. Event's String, Describe and operator== each visit the held variant and choose a
 * branch by its type at compile time. String prefers the type's own String and falls back to the
 * unnamed values from fieldsOf, while Describe joins the type name to the named ones. Groups
 * recurse, since a MultiEvent holds further Events. The functions keep no mutable shared state,
 * but TypeName relies on a name table laid out in the variant's order.
 */
#include "cellvane/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "cellvane/detail/color.hpp"
#include "cellvane/detail/ignored_event.hpp"
#include "platform/quote.hpp"

namespace veltra::cellvane {

// ---- Mouse --------------------------------------------------------------

namespace {

// Indexed by the button number, so position matters: 4 gives "wheelup". Entry 0 is empty so that a
// report without a button adds nothing after the modifiers.
constexpr std::string_view kButtonNames[] = {
    "",          "left",       "middle",   "right",   "wheelup",  "wheeldown",
    "wheelleft", "wheelright", "backward", "forward", "button10", "button11",
};

// The order is fixed whatever the bits, so ctrl and shift held together give "ctrl+shift+". Each
// prefix carries its own plus sign, which lets callers append a name directly.
std::string modifierPrefixes(KeyMod mod) {
  std::string out;
  if (mod.Contains(ModCtrl)) out += "ctrl+";
  if (mod.Contains(ModAlt)) out += "alt+";
  if (mod.Contains(ModShift)) out += "shift+";
  return out;
}

}  // namespace

std::string Mouse::String() const {
  std::string out = modifierPrefixes(Mod);
  // The bound keeps the lookup inside the table: with twelve entries, button 11 is the last one
  // named and 12 falls through to "unknown".
  if (Button < std::size(kButtonNames)) {
    out += kButtonNames[Button];
  } else {
    out += "unknown";
  }
  return out;
}

std::string MouseMotionEvent::String() const {
  // Without this case the empty button name would leave a doubled plus sign, "ctrl++motion" in
  // place of "ctrl+motion".
  if (Button == MouseNone) return modifierPrefixes(Mod) + "motion";
  // Mouse() here is the member accessor, not a new default Mouse. It returns this object as its
  // base, so the call reaches Mouse::String and does not recurse into this function.
  return Mouse().String() + "+motion";
}

// ---- Colours ------------------------------------------------------------

ColorChannels Color::RGBA() const {
  // Multiplying by 0x101 repeats the byte in both halves, so 0x12 becomes 0x1212 and 0xff becomes
  // 0xffff. The cast keeps the result unsigned, as the braced return would reject a narrowing from
  // int.
  auto wide = [](uint8_t v) { return static_cast<uint32_t>(v) * 0x101; };
  return {wide(R), wide(G), wide(B), wide(A)};
}

std::string ColorReport::String() const { return colorToHex(Color); }

bool ColorReport::IsDark() const { return isDarkColor(Color); }

ColorChannels ColorReport::RGBA() const { return Color ? Color->RGBA() : ColorChannels{}; }

// Alpha is dropped, so two colours that differ only in alpha give the same text.
std::string colorToHex(const std::optional<Color>& c) {
  if (!c) return "";
  const ColorChannels ch = c->RGBA();
  // Brings a 16-bit channel back to a byte: 0x1212 is 4626, and 4626 / 256 is 18, or 0x12. Values
  // already below 256 pass unchanged.
  auto narrow = [](uint32_t v) { return v < 256 ? v : v / 256; };
  return fmt::format("#{:02x}{:02x}{:02x}", narrow(ch.R), narrow(ch.G), narrow(ch.B));
}

namespace {
double round3(double v) { return std::round(v * 1000) / 1000; }  // half away from zero
}  // namespace

// Saturation and lightness are fractions rounded to three decimals; hue is in degrees and is not
// rounded.
hsl rgbToHSL(uint8_t r8, uint8_t g8, uint8_t b8) {
  const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  hsl out;
  const double l = (mx + mn) / 2;
  // For a grey, where all channels are equal, hue and saturation keep the values hsl starts with.
  // Skipping the block also avoids dividing by zero, both by d and, for black or white, by the
  // saturation divisors.
  if (mx != mn) {
    const double d = mx - mn;
    out.s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    double h;
    if (mx == r) {
      // Adding 6, a full turn in sixths, keeps the hue from going negative when blue exceeds
      // green. For 255, 0, 128 the quotient is about -0.502, which becomes 5.498 and then about
      // 330 degrees.
      h = (g - b) / d + (g < b ? 6 : 0);
    } else if (mx == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    out.h = h * 60;
  }
  out.s = round3(out.s);
  out.l = round3(l);
  return out;
}

bool isDarkColor(const std::optional<Color>& c) {
  if (!c) return true;
  const ColorChannels ch = c->RGBA();
  // The shift undoes the widening in Color::RGBA exactly, so 0x1212 gives 0x12 again.
  const hsl v = rgbToHSL(static_cast<uint8_t>(ch.R >> 8), static_cast<uint8_t>(ch.G >> 8),
                         static_cast<uint8_t>(ch.B >> 8));
  // Grey 127 has lightness 0.498 and is dark; grey 128 has 0.502 and is not. Pure blue sits at
  // exactly 0.5 and so is not dark. The earlier rounding stops tiny floating-point errors from
  // tipping a colour at the boundary.
  return v.l < 0.5;
}

// ---- Unknowns -----------------------------------------------------------

std::string UnknownEvent::String() const { return Quote(Raw); }
std::string UnknownCsiEvent::String() const { return Quote(Raw); }
std::string UnknownSs3Event::String() const { return Quote(Raw); }
std::string UnknownOscEvent::String() const { return Quote(Raw); }
std::string UnknownDcsEvent::String() const { return Quote(Raw); }
std::string UnknownApcEvent::String() const { return Quote(Raw); }
std::string UnknownSosEvent::String() const { return Quote(Raw); }
std::string UnknownPmEvent::String() const { return Quote(Raw); }
// ignoredEvent is not an alternative of EventVariant, so an Event carries it as an OtherEvent and
// reaches this function through the text hook.
std::string ignoredEvent::String() const { return Quote(Raw); }

// ---- Text forms ---------------------------------------------------------

namespace {

std::string ints(const std::vector<int>& v) { return fmt::format("[{}]", fmt::join(v, " ")); }

// A DEC private mode gets a leading question mark, so DEC 25 reads "?25" and ANSI 4 reads "4".
std::string modeText(const Mode& m) {
  return fmt::format("{}{}", m.Kind == ModeKind::DEC ? "?" : "", m.Number);
}

std::string colorText(const std::optional<Color>& c) {
  return c ? fmt::format("{{{} {} {} {}}}", c->R, c->G, c->B, c->A) : "<nil>";
}

std::string kittyText(const KittyGraphicsOptions& o) {
  // An unset letter is a zero char; mapping it to an empty string keeps a NUL byte out of the
  // text.
  auto ch = [](char c) { return c ? std::string(1, c) : std::string(); };
  return fmt::format(
      "{{a={} q={} i={} I={} p={} f={} s={} v={} S={} O={} t={} o={} m={} x={} y={} w={} h={} "
      "X={} Y={} c={} r={} z={} C={} U={} P={} Q={} H={} V={} d={}}}",
      ch(o.Action), o.Quiet, o.ID, o.Number, o.PlacementID, o.Format, o.ImageWidth, o.ImageHeight,
      o.Size, o.Offset, ch(o.Transmission), ch(o.Compression), o.Chunk, o.X, o.Y, o.Width, o.Height,
      o.OffsetX, o.OffsetY, o.Columns, o.Rows, o.Z, o.DoNotMoveCursor, o.VirtualPlacement,
      o.ParentID, o.ParentPlacementID, o.RelativeX, o.RelativeY, ch(o.Delete));
}

std::string keyFields(const Key& k) {
  return fmt::format("Text:{} Mod:{} Code:{} ShiftedCode:{} BaseCode:{} IsRepeat:{}", Quote(k.Text),
                     k.Mod.bits, k.Code, k.ShiftedCode, k.BaseCode, k.IsRepeat);
}

std::string mouseFields(const Mouse& m) {
  return fmt::format("X:{} Y:{} Button:{} Mod:{}", m.X, m.Y, m.Button, m.Mod.bits);
}

// The fields of an input event by name, for Describe; and the same values
// without names for the default text form.
struct fieldText {
  std::string named;
  std::string plain;
};

// The chain is resolved per type, and the first matching branch wins. The base-class tests let one
// branch serve all events derived from Key, Mouse or ColorReport.
template <typename T>
fieldText fieldsOf(const T& e) {
  if constexpr (std::is_base_of_v<Key, T>) {
    return {keyFields(e), fmt::format("{} {} {} {} {} {}", Quote(e.Text), e.Mod.bits, e.Code,
                                      e.ShiftedCode, e.BaseCode, e.IsRepeat)};
  } else if constexpr (std::is_base_of_v<Mouse, T>) {
    return {mouseFields(e), fmt::format("{} {} {} {}", e.X, e.Y, e.Button, e.Mod.bits)};
  } else if constexpr (std::is_same_v<T, PasteEvent> || std::is_same_v<T, CapabilityEvent>) {
    return {"Content:" + Quote(e.Content), e.Content};
  } else if constexpr (std::is_same_v<T, ClipboardEvent>) {
    // Selection is a uint8_t, which fmt prints as a number: the letter 'c' shows as 99.
    return {fmt::format("Content:{} Selection:{}", Quote(e.Content), e.Selection),
            fmt::format("{} {}", e.Content, e.Selection)};
  } else if constexpr (std::is_same_v<T, TerminalVersionEvent>) {
    return {"Name:" + Quote(e.Name), e.Name};
  } else if constexpr (std::is_same_v<T, WindowSizeEvent> || std::is_same_v<T, PixelSizeEvent> ||
                       std::is_same_v<T, CellSizeEvent>) {
    return {fmt::format("Width:{} Height:{}", e.Width, e.Height),
            fmt::format("{} {}", e.Width, e.Height)};
  } else if constexpr (std::is_same_v<T, CursorPositionEvent>) {
    return {fmt::format("X:{} Y:{}", e.X, e.Y), fmt::format("{} {}", e.X, e.Y)};
  } else if constexpr (std::is_same_v<T, WindowOpEvent>) {
    return {fmt::format("Op:{} Args:{}", e.Op, ints(e.Args)),
            fmt::format("{} {}", e.Op, ints(e.Args))};
  } else if constexpr (std::is_base_of_v<ColorReport, T>) {
    return {"Color:" + colorText(e.Color), colorText(e.Color)};
  } else if constexpr (std::is_same_v<T, KeyboardEnhancementsEvent>) {
    return {fmt::format("Flags:{}", e.Flags), fmt::format("{}", e.Flags)};
  } else if constexpr (std::is_same_v<T, ModifyOtherKeysEvent>) {
    return {fmt::format("Mode:{}", e.Mode), fmt::format("{}", e.Mode)};
  } else if constexpr (std::is_same_v<T, ModeReportEvent>) {
    // The cast prints the setting as a number, which also covers values that have no enumerator.
    return {fmt::format("Mode:{} Value:{}", modeText(e.Mode), static_cast<int>(e.Value)),
            fmt::format("{} {}", modeText(e.Mode), static_cast<int>(e.Value))};
  } else if constexpr (std::is_same_v<T, PrimaryDeviceAttributesEvent> ||
                       std::is_same_v<T, SecondaryDeviceAttributesEvent>) {
    return {"Attrs:" + ints(e.Attrs), ints(e.Attrs)};
  } else if constexpr (std::is_same_v<T, TertiaryDeviceAttributesEvent>) {
    return {"UnitID:" + Quote(e.UnitID), e.UnitID};
  } else if constexpr (std::is_same_v<T, KittyGraphicsEvent>) {
    return {fmt::format("Options:{} Payload:{}", kittyText(e.Options), Quote(e.Payload)),
            fmt::format("{} {}", kittyText(e.Options), e.Payload)};
  } else if constexpr (requires { e.Raw; }) {
    return {"Raw:" + Quote(e.Raw), e.Raw};
  } else {
    // Events without fields end here, so FocusEvent is described as "FocusEvent{}". A new type
    // with fields needs its own branch above, or they would be left out silently.
    return {"", ""};
  }
}

// Must follow the order of EventVariant, because TypeName indexes it with the variant's index.
constexpr std::string_view kTypeNames[] = {
    "none",
    "KeyPressEvent",
    "KeyReleaseEvent",
    "MouseClickEvent",
    "MouseReleaseEvent",
    "MouseWheelEvent",
    "MouseMotionEvent",
    "PasteStartEvent",
    "PasteEndEvent",
    "PasteEvent",
    "FocusEvent",
    "BlurEvent",
    "WindowSizeEvent",
    "PixelSizeEvent",
    "CellSizeEvent",
    "CursorPositionEvent",
    "WindowOpEvent",
    "ForegroundColorEvent",
    "BackgroundColorEvent",
    "CursorColorEvent",
    "DarkColorSchemeEvent",
    "LightColorSchemeEvent",
    "ClipboardEvent",
    "CapabilityEvent",
    "TerminalVersionEvent",
    "KeyboardEnhancementsEvent",
    "ModifyOtherKeysEvent",
    "ModeReportEvent",
    "PrimaryDeviceAttributesEvent",
    "SecondaryDeviceAttributesEvent",
    "TertiaryDeviceAttributesEvent",
    "ProgramStatusSupportEvent",
    "KittyGraphicsEvent",
    "MultiEvent",
    "UnknownEvent",
    "UnknownCsiEvent",
    "UnknownSs3Event",
    "UnknownOscEvent",
    "UnknownDcsEvent",
    "UnknownApcEvent",
    "UnknownSosEvent",
    "UnknownPmEvent",
    "other",
};
// Catches a missing or extra name only; two swapped names would still compile.
static_assert(std::size(kTypeNames) == std::variant_size_v<EventVariant>);

}  // namespace

// Each member adds a newline even when its own text is empty, and a group without members gives an
// empty string.
std::string MultiEvent::String() const {
  std::string out;
  for (const Event& e : Events) {
    out += e.String();
    out += '\n';
  }
  return out;
}

bool operator==(const MultiEvent& a, const MultiEvent& b) { return a.Events == b.Events; }

std::string Event::String() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, OtherEvent>) {
          // The text hook is null when the stored type has no usable String, and then "{}" stands
          // in.
          return e.text ? e.text(e.value) : std::string("{}");
        } else if constexpr (requires { std::string(e.String()); }) {
          return std::string(e.String());
        } else {
          return "{" + fieldsOf(e).plain + "}";
        }
      },
      value_);
}

std::string_view Event::TypeName() const { return kTypeNames[value_.index()]; }

std::string Event::Describe() const {
  return std::visit(
      [this](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "none";
        } else if constexpr (std::is_same_v<T, OtherEvent>) {
          // The pointer form of any_cast gives null on another type instead of throwing, so other
          // values simply move on to the general form.
          if (const auto* ignored = std::any_cast<ignoredEvent>(&e.value)) {
            return "ignoredEvent{Raw:" + Quote(ignored->Raw) + "}";
          }
          // With no text hook, the type's name from std::type_info is shown; its spelling depends
          // on the compiler.
          return fmt::format("other{{{}}}", e.text ? e.text(e.value) : e.value.type().name());
        } else if constexpr (std::is_same_v<T, MultiEvent>) {
          std::string out = "MultiEvent{";
          for (size_t i = 0; i < e.Events.size(); ++i) {
            if (i) out += ' ';
            out += e.Events[i].Describe();
          }
          return out + "}";
        } else {
          return fmt::format("{}{{{}}}", TypeName(), fieldsOf(e).named);
        }
      },
      value_);
}

bool operator==(const Event& a, const Event& b) {
  // Equal indices make the std::get below certain to find the same type. This also keeps a
  // KeyPressEvent and a KeyReleaseEvent with identical keys unequal.
  if (a.value_.index() != b.value_.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.value_);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<T, OtherEvent>) {
          // The types are compared first, so x's hook can serve both values. A type without == has
          // a null hook, so such an event is unequal even to itself.
          return x.value.type() == y.value.type() && x.equal && x.equal(x.value, y.value);
        } else {
          return x == y;
        }
      },
      a.value_);
}

std::ostream& operator<<(std::ostream& os, const Event& ev) { return os << ev.Describe(); }

}  // namespace veltra::cellvane
