// Input events: what the input decoder makes of the terminal's bytes (keys,
// mouse, paste, focus, sizes, colours and the terminal's other replies) and
// what the terminal reader delivers. `Event` holds any one of them, or any
// other value (a message of the terminal UI loop), and consumers tell them
// apart by type: `if (auto* k = ev.As<KeyPressEvent>()) ...`.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cellvane/geometry.hpp"
#include "cellvane/key.hpp"

namespace veltra::cellvane {

class Event;

// ---- Keys ---------------------------------------------------------------

// A key was pressed, or is repeating (IsRepeat). The fields are the Key's;
// String, Keystroke and MatchString are the Key's.
struct KeyPressEvent : Key {
  const cellvane::Key& Key() const { return *this; }
};

// A key was released.
struct KeyReleaseEvent : Key {
  const cellvane::Key& Key() const { return *this; }
};

// ---- Mouse --------------------------------------------------------------

// Mouse buttons.
using MouseButton = uint8_t;
inline constexpr MouseButton MouseNone = 0;
inline constexpr MouseButton MouseLeft = 1;
inline constexpr MouseButton MouseMiddle = 2;
inline constexpr MouseButton MouseRight = 3;
inline constexpr MouseButton MouseWheelUp = 4;
inline constexpr MouseButton MouseWheelDown = 5;
inline constexpr MouseButton MouseWheelLeft = 6;
inline constexpr MouseButton MouseWheelRight = 7;
inline constexpr MouseButton MouseBackward = 8;
inline constexpr MouseButton MouseForward = 9;
inline constexpr MouseButton MouseButton10 = 10;
inline constexpr MouseButton MouseButton11 = 11;

// A mouse report: a 0-based column and row, the button and the modifiers
// (only shift, alt and ctrl are reported).
struct Mouse {
  int X = 0;
  int Y = 0;
  MouseButton Button = MouseNone;
  KeyMod Mod{};

  // "ctrl+", "alt+", "shift+" as held, then the button's name ("left",
  // "wheelup", ...; nothing for no button, "unknown" past button 11).
  std::string String() const;
  friend bool operator==(const Mouse&, const Mouse&) = default;
};

struct MouseClickEvent : Mouse {
  const cellvane::Mouse& Mouse() const { return *this; }
};
struct MouseReleaseEvent : Mouse {
  const cellvane::Mouse& Mouse() const { return *this; }
};
struct MouseWheelEvent : Mouse {
  const cellvane::Mouse& Mouse() const { return *this; }
};
struct MouseMotionEvent : Mouse {
  const cellvane::Mouse& Mouse() const { return *this; }
  // The Mouse's name followed by "+motion"; with no button, the modifier
  // prefixes followed by "motion".
  std::string String() const;
};

// ---- Paste and focus ----------------------------------------------------

// The bracketed-paste markers; PasteEvent is the text pasted between them.
struct PasteStartEvent {
  friend bool operator==(const PasteStartEvent&, const PasteStartEvent&) = default;
};
struct PasteEndEvent {
  friend bool operator==(const PasteEndEvent&, const PasteEndEvent&) = default;
};
struct PasteEvent {
  std::string Content{};
  const std::string& String() const { return Content; }
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

// The terminal gained (FocusEvent) or lost (BlurEvent) the focus.
struct FocusEvent {
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};
struct BlurEvent {
  friend bool operator==(const BlurEvent&, const BlurEvent&) = default;
};

// ---- Sizes and position -------------------------------------------------

// The text area in cells.
struct WindowSizeEvent {
  int Width = 0;
  int Height = 0;
  Rectangle Bounds() const { return {{0, 0}, {Width, Height}}; }
  friend bool operator==(const WindowSizeEvent&, const WindowSizeEvent&) = default;
};

// The text area in pixels.
struct PixelSizeEvent {
  int Width = 0;
  int Height = 0;
  Rectangle Bounds() const { return {{0, 0}, {Width, Height}}; }
  friend bool operator==(const PixelSizeEvent&, const PixelSizeEvent&) = default;
};

// One cell in pixels.
struct CellSizeEvent {
  int Width = 0;
  int Height = 0;
  Rectangle Bounds() const { return {{0, 0}, {Width, Height}}; }
  friend bool operator==(const CellSizeEvent&, const CellSizeEvent&) = default;
};

// The cursor's 0-based column X and row Y.
struct CursorPositionEvent {
  int X = 0;
  int Y = 0;
  friend bool operator==(const CursorPositionEvent&, const CursorPositionEvent&) = default;
};

// Any other window-operation report: the operation and its arguments.
struct WindowOpEvent {
  int Op = 0;
  std::vector<int> Args{};
  friend bool operator==(const WindowOpEvent&, const WindowOpEvent&) = default;
};

// ---- Colours ------------------------------------------------------------

// 16-bit channels, as RGBA of a colour gives them.
struct ColorChannels {
  uint32_t R = 0;
  uint32_t G = 0;
  uint32_t B = 0;
  uint32_t A = 0;
  friend bool operator==(const ColorChannels&, const ColorChannels&) = default;
};

// An opaque-by-default colour with 8-bit channels.
struct Color {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 0xff;
  // Each channel widened to 16 bits (0xff becomes 0xffff).
  ColorChannels RGBA() const;
  friend bool operator==(const Color&, const Color&) = default;
};

// The operations of the three colour events. Color is absent when the
// terminal's reply could not be read as a colour.
struct ColorReport {
  std::optional<cellvane::Color> Color{};

  // "#rrggbb" in lower-case hexadecimal; empty when the colour is absent.
  std::string String() const;
  // Whether the colour is dark (HSL lightness below 0.5); true when absent.
  bool IsDark() const;
  // The colour's 16-bit channels; all zero when the colour is absent (test
  // for an absent colour first).
  ColorChannels RGBA() const;
  friend bool operator==(const ColorReport&, const ColorReport&) = default;
};

// The terminal's default foreground, default background and cursor colours.
struct ForegroundColorEvent : ColorReport {};
struct BackgroundColorEvent : ColorReport {};
struct CursorColorEvent : ColorReport {};

// The terminal's colour-scheme report.
struct DarkColorSchemeEvent {
  friend bool operator==(const DarkColorSchemeEvent&, const DarkColorSchemeEvent&) = default;
};
struct LightColorSchemeEvent {
  friend bool operator==(const LightColorSchemeEvent&, const LightColorSchemeEvent&) = default;
};

// ---- Terminal replies ---------------------------------------------------

// Clipboard contents; Selection is the selection letter ('c', 'p', ...) or 0.
struct ClipboardEvent {
  std::string Content{};
  uint8_t Selection = 0;
  const std::string& String() const { return Content; }
  uint8_t Clipboard() const { return Selection; }
  friend bool operator==(const ClipboardEvent&, const ClipboardEvent&) = default;
};

// The decoded name=value entries of a capability reply, joined by ";".
struct CapabilityEvent {
  std::string Content{};
  const std::string& String() const { return Content; }
  friend bool operator==(const CapabilityEvent&, const CapabilityEvent&) = default;
};

// The terminal's name and version text.
struct TerminalVersionEvent {
  std::string Name{};
  const std::string& String() const { return Name; }
  friend bool operator==(const TerminalVersionEvent&, const TerminalVersionEvent&) = default;
};

// Kitty keyboard progressive-enhancement flags.
inline constexpr int KittyDisambiguateEscapeCodes = 1;
inline constexpr int KittyReportEventTypes = 2;
inline constexpr int KittyReportAlternateKeys = 4;
inline constexpr int KittyReportAllKeysAsEscapeCodes = 8;
inline constexpr int KittyReportAssociatedText = 16;

// The keyboard enhancements the terminal has on.
struct KeyboardEnhancementsEvent {
  int Flags = 0;
  // Whether every one of flags is set.
  bool Contains(int flags) const { return (Flags & flags) == flags; }
  bool SupportsKeyDisambiguation() const { return Contains(KittyDisambiguateEscapeCodes); }
  bool SupportsKeyReleases() const { return Contains(KittyReportEventTypes); }
  bool SupportsUniformKeyLayout() const {
    return Contains(KittyDisambiguateEscapeCodes | KittyReportAlternateKeys |
                    KittyReportAllKeysAsEscapeCodes);
  }
  friend bool operator==(const KeyboardEnhancementsEvent&,
                         const KeyboardEnhancementsEvent&) = default;
};

// The xterm modifyOtherKeys level.
struct ModifyOtherKeysEvent {
  int Mode = 0;
  friend bool operator==(const ModifyOtherKeysEvent&, const ModifyOtherKeysEvent&) = default;
};

// A terminal mode: its number and whether it is an ANSI or a DEC private mode.
enum class ModeKind : uint8_t { ANSI, DEC };
struct Mode {
  ModeKind Kind = ModeKind::ANSI;
  int Number = 0;
  friend bool operator==(const Mode&, const Mode&) = default;
};
constexpr Mode ANSIMode(int number) { return {ModeKind::ANSI, number}; }
constexpr Mode DECMode(int number) { return {ModeKind::DEC, number}; }

// A mode's setting as a mode report gives it. Other values can arrive too.
enum class ModeSetting : int {
  NotRecognized = 0,
  Set = 1,
  Reset = 2,
  PermanentlySet = 3,
  PermanentlyReset = 4,
};

// The terminal's answer about one mode.
struct ModeReportEvent {
  cellvane::Mode Mode{};
  ModeSetting Value = ModeSetting::NotRecognized;
  friend bool operator==(const ModeReportEvent&, const ModeReportEvent&) = default;
};

// The parameters of the primary and secondary device-attribute replies.
struct PrimaryDeviceAttributesEvent {
  std::vector<int> Attrs{};
  friend bool operator==(const PrimaryDeviceAttributesEvent&,
                         const PrimaryDeviceAttributesEvent&) = default;
};
struct SecondaryDeviceAttributesEvent {
  std::vector<int> Attrs{};
  friend bool operator==(const SecondaryDeviceAttributesEvent&,
                         const SecondaryDeviceAttributesEvent&) = default;
};

// The decoded unit ID of the tertiary device-attribute reply.
struct TertiaryDeviceAttributesEvent {
  std::string UnitID{};
  friend bool operator==(const TertiaryDeviceAttributesEvent&,
                         const TertiaryDeviceAttributesEvent&) = default;
};

// The terminal supports program-status reports.
struct ProgramStatusSupportEvent {
  friend bool operator==(const ProgramStatusSupportEvent&,
                         const ProgramStatusSupportEvent&) = default;
};

// The control data of a kitty graphics command or reply, one member per key
// of that protocol (the key letter is given beside each). Absent keys keep
// their zero values.
struct KittyGraphicsOptions {
  char Action = 0;                // a
  int Quiet = 0;                  // q
  int ID = 0;                     // i: image id
  int Number = 0;                 // I: image number
  int PlacementID = 0;            // p
  int Format = 0;                 // f: 24 RGB, 32 RGBA, 100 PNG
  int ImageWidth = 0;             // s: pixel width of the data
  int ImageHeight = 0;            // v: pixel height of the data
  int Size = 0;                   // S: bytes to read from a file
  int Offset = 0;                 // O: offset into a file
  char Transmission = 0;          // t: d direct, f file, t temporary file, s shared memory
  char Compression = 0;           // o: z zlib
  bool Chunk = false;             // m=1: more chunks follow
  int X = 0;                      // x: source rectangle left
  int Y = 0;                      // y: source rectangle top
  int Width = 0;                  // w: source rectangle width
  int Height = 0;                 // h: source rectangle height
  int OffsetX = 0;                // X: pixel offset within the first cell
  int OffsetY = 0;                // Y: pixel offset within the first cell
  int Columns = 0;                // c: cells spanned
  int Rows = 0;                   // r: cells spanned
  int Z = 0;                      // z: stacking order
  bool DoNotMoveCursor = false;   // C=1
  bool VirtualPlacement = false;  // U=1: Unicode placeholder placement
  int ParentID = 0;               // P
  int ParentPlacementID = 0;      // Q
  int RelativeX = 0;              // H: cells right of the parent
  int RelativeY = 0;              // V: cells below the parent
  char Delete = 0;                // d
  friend bool operator==(const KittyGraphicsOptions&, const KittyGraphicsOptions&) = default;
};

// A kitty graphics reply: its control data and the raw payload after ";".
struct KittyGraphicsEvent {
  KittyGraphicsOptions Options{};
  std::string Payload{};
  friend bool operator==(const KittyGraphicsEvent&, const KittyGraphicsEvent&) = default;
};

// ---- Groups and unknowns ------------------------------------------------

// The events one sequence produced. The reader delivers the members one by
// one, never the group.
struct MultiEvent {
  std::vector<Event> Events;
  // Every member's text form followed by a newline.
  std::string String() const;
  friend bool operator==(const MultiEvent&, const MultiEvent&);
};

// Bytes the decoder could not interpret, or a sequence whose end had not
// arrived. Raw holds them unchanged; String quotes them ("%q").
struct UnknownEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownEvent&, const UnknownEvent&) = default;
};

// A complete sequence of that kind that was not interpreted, introducer and
// terminator included.
struct UnknownCsiEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownCsiEvent&, const UnknownCsiEvent&) = default;
};
struct UnknownSs3Event {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownSs3Event&, const UnknownSs3Event&) = default;
};
struct UnknownOscEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownOscEvent&, const UnknownOscEvent&) = default;
};
struct UnknownDcsEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownDcsEvent&, const UnknownDcsEvent&) = default;
};
struct UnknownApcEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownApcEvent&, const UnknownApcEvent&) = default;
};
struct UnknownSosEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownSosEvent&, const UnknownSosEvent&) = default;
};
struct UnknownPmEvent {
  std::string Raw{};
  std::string String() const;
  friend bool operator==(const UnknownPmEvent&, const UnknownPmEvent&) = default;
};

// ---- Event --------------------------------------------------------------

// A value that is not an input event (a message of the terminal UI loop, or
// an internal event of this layer), with what Event needs to compare and print
// it: equal compares two values of the same type when the type has ==, text
// gives its String when it has one.
struct OtherEvent {
  std::any value;
  bool (*equal)(const std::any&, const std::any&) = nullptr;
  std::string (*text)(const std::any&) = nullptr;
};

// The input events Event holds without allocating beyond their own members.
// std::monostate is "no event"; OtherEvent holds any other value.
using EventVariant = std::variant<
    std::monostate, KeyPressEvent, KeyReleaseEvent, MouseClickEvent, MouseReleaseEvent,
    MouseWheelEvent, MouseMotionEvent, PasteStartEvent, PasteEndEvent, PasteEvent, FocusEvent,
    BlurEvent, WindowSizeEvent, PixelSizeEvent, CellSizeEvent, CursorPositionEvent, WindowOpEvent,
    ForegroundColorEvent, BackgroundColorEvent, CursorColorEvent, DarkColorSchemeEvent,
    LightColorSchemeEvent, ClipboardEvent, CapabilityEvent, TerminalVersionEvent,
    KeyboardEnhancementsEvent, ModifyOtherKeysEvent, ModeReportEvent, PrimaryDeviceAttributesEvent,
    SecondaryDeviceAttributesEvent, TertiaryDeviceAttributesEvent, ProgramStatusSupportEvent,
    KittyGraphicsEvent, MultiEvent, UnknownEvent, UnknownCsiEvent, UnknownSs3Event, UnknownOscEvent,
    UnknownDcsEvent, UnknownApcEvent, UnknownSosEvent, UnknownPmEvent, OtherEvent>;

template <typename T, typename V>
inline constexpr bool kEventVariantHolds = false;
template <typename T, typename... Ts>
inline constexpr bool kEventVariantHolds<T, std::variant<Ts...>> = (std::same_as<T, Ts> || ...);

// Whether T is one of the input event types (held in place).
template <typename T>
inline constexpr bool IsInputEventType =
    kEventVariantHolds<T, EventVariant> && !std::same_as<T, OtherEvent> &&
    !std::same_as<T, std::monostate>;

// One event: an input event, any other value, or nothing (default).
class Event {
 public:
  Event() = default;

  // An input event is held in place; any other copyable value as an
  // OtherEvent.
  template <typename T>
  requires(!std::same_as<std::remove_cvref_t<T>, Event> &&
           !std::same_as<std::remove_cvref_t<T>, std::monostate> &&
           !std::same_as<std::remove_cvref_t<T>, OtherEvent> &&
           // A bare record is not an event: say which (KeyPressEvent{key}).
           !std::same_as<std::remove_cvref_t<T>, Key> &&
           !std::same_as<std::remove_cvref_t<T>, Mouse> &&
           !std::same_as<std::remove_cvref_t<T>, ColorReport> &&
           std::copy_constructible<std::remove_cvref_t<T>>)
      Event(T&& value) {  // NOLINT: implicit, so any event converts to Event
    using V = std::remove_cvref_t<T>;
    if constexpr (IsInputEventType<V>) {
      value_.template emplace<V>(std::forward<T>(value));
    } else {
      OtherEvent& other = value_.template emplace<OtherEvent>();
      other.value.template emplace<V>(std::forward<T>(value));
      if constexpr (std::equality_comparable<V>) {
        other.equal = [](const std::any& a, const std::any& b) {
          const V* x = std::any_cast<V>(&a);
          const V* y = std::any_cast<V>(&b);
          return x && y && *x == *y;
        };
      }
      if constexpr (requires(const V& v) { std::string(v.String()); }) {
        other.text = [](const std::any& a) {
          return std::string(std::any_cast<const V&>(a).String());
        };
      }
    }
  }

  // True when there is no event.
  bool Empty() const { return value_.index() == 0; }
  explicit operator bool() const { return !Empty(); }

  // The event as a T, or null when it is something else.
  template <typename T>
  const T* As() const {
    if constexpr (IsInputEventType<T>) {
      return std::get_if<T>(&value_);
    } else {
      const auto* other = std::get_if<OtherEvent>(&value_);
      return other ? std::any_cast<T>(&other->value) : nullptr;
    }
  }
  template <typename T>
  T* As() {
    return const_cast<T*>(std::as_const(*this).template As<T>());
  }
  template <typename T>
  bool Is() const {
    return As<T>() != nullptr;
  }

  // For std::visit over the input event types.
  const EventVariant& Variant() const { return value_; }
  EventVariant& Variant() { return value_; }

  // The event's String when its type has one; otherwise a text form of its
  // fields (for diagnostics only). Empty for no event.
  std::string String() const;

  // The event type's name ("KeyPressEvent"); "none" for no event and "other"
  // for a value that is not an input event.
  std::string_view TypeName() const;

  // Type name and fields, for test failures: `KeyPressEvent{Text:"a" Mod:0
  // Code:97 ...}`. It shows typed text, pastes and clipboard contents, so it
  // is never written to a log.
  std::string Describe() const;

  // Same type and equal fields. Two other values are equal when they have
  // the same type, that type has == and it holds.
  friend bool operator==(const Event& a, const Event& b);

 private:
  EventVariant value_;
};

// Describe(), so test frameworks print events readably.
std::ostream& operator<<(std::ostream& os, const Event& ev);

}  // namespace veltra::cellvane
