/*
 * Builds key, mouse, colour, reply and unknown events and checks their text, equality and small
 * queries, mostly from tables of input and expected result. K and M make the bare records, which
 * the cases then wrap in an event type, as the type is what tells a press from a release. Several
 * checks run on the concrete type and again through Event, so the wrapper has to pass on the
 * type's own String. The later tests turn to Event itself: its empty state, its typed access,
 * values of types declared here, and the longer Describe form that names type and fields.
 */
#include "cellvane/events.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cellvane/detail/color.hpp"
#include "cellvane/detail/ignored_event.hpp"

namespace veltra::cellvane {
namespace {

// Sets the three fields the cases vary and leaves the rest at their defaults. The code is a plain
// number, so a character such as 'c' (99) and a constant such as KeyEnter go in the same way.
Key K(int32_t code, KeyMod mod = {}, std::string text = "") {
  Key k;
  k.Code = code;
  k.Mod = mod;
  k.Text = std::move(text);
  return k;
}

// Text wins over the keystroke when there is any: 'a' with text gives "a", while ctrl+c carries
// none and is spelled out. Space is the exception, with text " " but "space" expected. Text of
// several bytes comes back unchanged.
TEST(KeyEventTest, StringIsTextOrKeystroke) {
  const std::pair<Key, const char*> cases[] = {
      {K('a', {}, "a"), "a"},
      {K(KeySpace, {}, " "), "space"},
      {K('c', ModCtrl), "ctrl+c"},
      {K(KeyEnter), "enter"},
      {K(KeyExtended, {}, "e\xCC\x81"), "e\xCC\x81"},
  };
  for (const auto& [key, want] : cases) {
    EXPECT_EQ(KeyPressEvent{key}.String(), want);
    EXPECT_EQ(KeyReleaseEvent{key}.String(), want);
    EXPECT_EQ(Event(KeyPressEvent{key}).String(), want);
  }
  const KeyPressEvent ctrlC{K('c', ModCtrl)};
  EXPECT_EQ(ctrlC.Keystroke(), "ctrl+c");
  EXPECT_EQ(ctrlC.Key(), K('c', ModCtrl));
  // One match among the names given is enough, so "q" does no harm here. The modifier is part of
  // the name, which is why "c" alone fails on the next line.
  EXPECT_TRUE(ctrlC.MatchString("q", "ctrl+c"));
  EXPECT_FALSE(ctrlC.MatchString("c"));
  // A bare Key or Mouse record is not an event; it must be given a type.
  static_assert(!std::is_convertible_v<Key, Event>);
  static_assert(!std::is_convertible_v<Mouse, Event>);
  // This implicit conversion is what lets the tables below put concrete events straight into Event
  // slots. A failure here stops the build, not just the test.
  static_assert(std::is_convertible_v<KeyPressEvent, Event>);
}

// Holding an Event lets one table mix clicks, releases, wheel turns and motion, and sends each
// String call through the wrapper.
struct mouseCase {
  Event event;
  std::string want;
};

// The position is fixed at 3,4 and appears in none of the expected strings, so a String that
// printed coordinates would fail every case.
Mouse M(MouseButton button, KeyMod mod = {}) {
  Mouse m;
  m.X = 3;
  m.Y = 4;
  m.Button = button;
  m.Mod = mod;
  return m;
}

// Modifiers come out as ctrl, alt, shift, whatever order they were combined in. Motion adds its
// own word at the end: a held button gives "right+motion", no button just "motion", while a
// release without a button is empty. Button codes without a name, such as 12 and 255, read
// "unknown".
TEST(MouseEventTest, StringNamesModifiersAndButton) {
  const mouseCase cases[] = {
      {MouseClickEvent{M(MouseLeft, ModCtrl | ModShift)}, "ctrl+shift+left"},
      {MouseClickEvent{M(MouseMiddle, ModShift | ModAlt | ModCtrl)}, "ctrl+alt+shift+middle"},
      {MouseClickEvent{M(MouseLeft, ModMeta)}, "left"},  // only ctrl, alt, shift are named
      {MouseReleaseEvent{M(MouseNone)}, ""},
      {MouseReleaseEvent{M(MouseRight)}, "right"},
      {MouseWheelEvent{M(MouseWheelDown, ModAlt)}, "alt+wheeldown"},
      {MouseWheelEvent{M(MouseWheelUp)}, "wheelup"},
      {MouseWheelEvent{M(MouseWheelLeft)}, "wheelleft"},
      {MouseWheelEvent{M(MouseWheelRight)}, "wheelright"},
      {MouseClickEvent{M(MouseBackward)}, "backward"},
      {MouseClickEvent{M(MouseForward)}, "forward"},
      {MouseClickEvent{M(MouseButton10)}, "button10"},
      {MouseClickEvent{M(MouseButton11)}, "button11"},
      {MouseClickEvent{M(12, ModCtrl)}, "ctrl+unknown"},
      {MouseClickEvent{M(255)}, "unknown"},
      {MouseMotionEvent{M(MouseNone)}, "motion"},
      {MouseMotionEvent{M(MouseNone, ModCtrl)}, "ctrl+motion"},
      {MouseMotionEvent{M(MouseRight)}, "right+motion"},
      {MouseMotionEvent{M(MouseLeft, ModShift)}, "shift+left+motion"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.String(), c.want) << c.event;
  }
  const MouseMotionEvent motion{M(MouseRight)};
  EXPECT_EQ(motion.Mouse(), M(MouseRight));
  // The bare record no longer knows it came from a motion, so the "+motion" ending is gone.
  EXPECT_EQ(motion.Mouse().String(), "right");
}

// Dark means a lightness below one half, where lightness is the mean of the largest and smallest
// channel over 255. For 254,0,0 that is 254/510 = 0.498, dark; for 255,0,0 it is exactly 0.5, not
// dark. An absent colour prints as nothing and counts as dark.
TEST(ColorEventTest, HexAndDarkness) {
  struct colorCase {
    std::optional<Color> color;
    std::string hex;
    bool dark;
  };
  const colorCase cases[] = {
      {Color{255, 255, 255}, "#ffffff", false},
      {Color{0, 0, 0}, "#000000", true},
      {Color{0x12, 0xab, 0x0c}, "#12ab0c", true},
      {Color{255, 0, 0}, "#ff0000", false},  // lightness exactly 0.5
      {Color{254, 0, 0}, "#fe0000", true},   // 0.498
      {Color{128, 128, 128}, "#808080", false},
      {Color{127, 127, 127}, "#7f7f7f", true},
      {std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    // An absent colour has an empty hex string, which would leave the failure message without a
    // label.
    const std::string what = c.hex.empty() ? "absent" : c.hex;
    EXPECT_EQ(BackgroundColorEvent{{c.color}}.String(), c.hex) << what;
    EXPECT_EQ(ForegroundColorEvent{{c.color}}.String(), c.hex) << what;
    EXPECT_EQ(CursorColorEvent{{c.color}}.String(), c.hex) << what;
    EXPECT_EQ(BackgroundColorEvent{{c.color}}.IsDark(), c.dark) << what;
    EXPECT_EQ(ForegroundColorEvent{{c.color}}.IsDark(), c.dark) << what;
    EXPECT_EQ(CursorColorEvent{{c.color}}.IsDark(), c.dark) << what;
    EXPECT_EQ(Event(BackgroundColorEvent{{c.color}}).String(), c.hex) << what;
  }
}

// A byte is widened by repeating it, 0x12 to 0x1212, so that 0xff reaches the full 0xffff; a plain
// shift would stop at 0xff00. The hex form pads each channel to two digits, as 0x01 shows.
TEST(ColorEventTest, ChannelsAreSixteenBits) {
  const ForegroundColorEvent fg{{Color{0x12, 0x34, 0x56, 0xff}}};
  EXPECT_EQ(fg.RGBA(), (ColorChannels{0x1212, 0x3434, 0x5656, 0xffff}));
  EXPECT_EQ(colorToHex(Color{0x01, 0x00, 0xff}), "#0100ff");
}

// Hue is in degrees, the other two run from 0 to 1. For 51,102,153 the channels are 0.2, 0.4 and
// 0.6: lightness 0.4, saturation 0.4/0.8 = 0.5, hue 240 - 30 = 210. Greys have no spread between
// channels, and their hue and saturation are 0.
TEST(ColorEventTest, HSL) {
  struct hslCase {
    uint8_t r, g, b;
    double h, s, l;
  };
  const hslCase cases[] = {
      {255, 0, 0, 0, 1, 0.5},     {0, 255, 0, 120, 1, 0.5},
      {0, 0, 255, 240, 1, 0.5},   {255, 255, 255, 0, 0, 1},
      {0, 0, 0, 0, 0, 0},         {128, 128, 128, 0, 0, 0.502},
      {255, 0, 255, 300, 1, 0.5}, {51, 102, 153, 210, 0.5, 0.4},
  };
  for (const auto& c : cases) {
    const hsl v = rgbToHSL(c.r, c.g, c.b);
    // The channels are cast to int because a uint8_t would be streamed as a character.
    EXPECT_NEAR(v.h, c.h, 1e-9) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_DOUBLE_EQ(v.s, c.s) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    // This comparison allows just a few units in the last place, so 128 has to give 0.502 itself
    // and not 128/255 = 0.50196; the function's result is rounded.
    EXPECT_DOUBLE_EQ(v.l, c.l) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

// A uniform layout needs bits 1, 4 and 8 together: 12 lacks the 1 and fails, 13 passes. The other
// two queries look at a single bit, 1 for disambiguation and 2 for releases.
TEST(KeyboardEnhancementsEventTest, FlagQueries) {
  struct flagCase {
    int flags;
    bool disambiguation, releases, uniform;
  };
  const flagCase cases[] = {
      {0, false, false, false},    {1, true, false, false},     {2, false, true, false},
      {1 | 4, true, false, false}, {1 | 8, true, false, false}, {4 | 8, false, false, false},
      {13, true, false, true},     {31, true, true, true},
  };
  for (const auto& c : cases) {
    const KeyboardEnhancementsEvent e{c.flags};
    EXPECT_EQ(e.SupportsKeyDisambiguation(), c.disambiguation) << c.flags;
    EXPECT_EQ(e.SupportsKeyReleases(), c.releases) << c.flags;
    EXPECT_EQ(e.SupportsUniformKeyLayout(), c.uniform) << c.flags;
  }
  EXPECT_TRUE(KeyboardEnhancementsEvent{31}.Contains(KittyReportAssociatedText | 2));
  EXPECT_FALSE(KeyboardEnhancementsEvent{15}.Contains(KittyReportAssociatedText));
}

// Payloads come back as received; the carriage return in the paste is not turned into a newline.
// Bounds start at the origin, so Dx and Dy equal the reported width and height.
TEST(ReplyEventTest, TextForms) {
  EXPECT_EQ(PasteEvent{"a\rb"}.String(), "a\rb");
  EXPECT_EQ(TerminalVersionEvent{"kitty(0.31)"}.String(), "kitty(0.31)");
  EXPECT_EQ(CapabilityEvent{"TN=xterm;Co=256"}.String(), "TN=xterm;Co=256");
  const ClipboardEvent clip{"copied", 'p'};
  EXPECT_EQ(clip.String(), "copied");
  EXPECT_EQ(clip.Clipboard(), 'p');
  EXPECT_EQ(WindowSizeEvent({80, 24}).Bounds(), (Rectangle{{0, 0}, {80, 24}}));
  EXPECT_EQ(PixelSizeEvent({800, 600}).Bounds().Dx(), 800);
  EXPECT_EQ(CellSizeEvent({9, 18}).Bounds().Dy(), 18);
}

TEST(UnknownEventTest, StringQuotesTheRawBytes) {
  const std::string raw = "\x1b[?1u";
  const std::string want = "\"\\x1b[?1u\"";
  const Event unknowns[] = {UnknownEvent{raw},    UnknownCsiEvent{raw}, UnknownSs3Event{raw},
                            UnknownOscEvent{raw}, UnknownDcsEvent{raw}, UnknownApcEvent{raw},
                            UnknownSosEvent{raw}, UnknownPmEvent{raw}};
  // All eight types share the same text, so the type name in the message is what tells which one
  // failed.
  for (const Event& e : unknowns) {
    EXPECT_EQ(e.String(), want) << e.TypeName();
  }
  // Control bytes with a short escape use it, as BEL does here. Below, a byte that is not valid
  // UTF-8 becomes a hex escape, while a valid two-byte character stays as it is.
  EXPECT_EQ(UnknownOscEvent{"\x1b]5522;x\x07"}.String(), "\"\\x1b]5522;x\\a\"");
  EXPECT_EQ(UnknownEvent{"\xff"}.String(), "\"\\xff\"");
  EXPECT_EQ(UnknownEvent{"\xc3\xa9"}.String(), "\"\xc3\xa9\"");
}

// Each member is followed by a newline, the last one too, so an empty list gives an empty string.
// Members without a text of their own print their field values in braces.
TEST(MultiEventTest, StringListsEveryMemberOnItsOwnLine) {
  const MultiEvent multi{{KeyPressEvent{K(KeyF3, ModShift)}, CursorPositionEvent{1, 0},
                          WindowSizeEvent{80, 24}, UnknownEvent{"\x1b"}, PasteStartEvent{}}};
  EXPECT_EQ(multi.String(), "shift+f3\n{1 0}\n{80 24}\n\"\\x1b\"\n{}\n");
  EXPECT_EQ(MultiEvent{}.String(), "");
}

// A value type of the test's own with both String and ==, the two operations Event picks up when
// they exist.
struct message {
  int n = 0;
  std::string String() const { return "message " + std::to_string(n); }
  friend bool operator==(const message&, const message&) = default;
};
// Has neither String nor ==, to exercise what Event falls back to.
struct opaque {
  int n = 0;
};

TEST(EventTest, TellsEventsApartByType) {
  Event none;
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(none);
  EXPECT_EQ(none.TypeName(), "none");
  EXPECT_EQ(none, Event());

  const Event key = KeyPressEvent{K('a', {}, "a")};
  EXPECT_TRUE(key);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and As gives null
  // for another type.
  ASSERT_NE(key.As<KeyPressEvent>(), nullptr);
  EXPECT_EQ(key.As<KeyPressEvent>()->Code, 'a');
  EXPECT_EQ(key.As<KeyReleaseEvent>(), nullptr);
  EXPECT_EQ(key.As<message>(), nullptr);
  EXPECT_TRUE(key.Is<KeyPressEvent>());
  EXPECT_EQ(key.TypeName(), "KeyPressEvent");
  // Same fields under another type are another event.
  EXPECT_NE(key, Event(KeyReleaseEvent{K('a', {}, "a")}));
  EXPECT_EQ(key, Event(KeyPressEvent{K('a', {}, "a")}));
  EXPECT_NE(key, Event(KeyPressEvent{K('a', {}, "b")}));

  EXPECT_EQ(Event(UnknownPmEvent{}).TypeName(), "UnknownPmEvent");
  EXPECT_EQ(Event(KittyGraphicsEvent{}).TypeName(), "KittyGraphicsEvent");
  EXPECT_EQ(Event(MouseMotionEvent{}).TypeName(), "MouseMotionEvent");
  // The temporary Event lives until the end of the full expression, so the pointer is compared
  // while still valid; stored for a later statement it would dangle.
  EXPECT_EQ(std::get_if<MouseMotionEvent>(&Event(MouseMotionEvent{}).Variant()) != nullptr, true);
}

// TypeName is "other" for such values, so As with the exact type is the way to tell message from
// opaque.
TEST(EventTest, CarriesOtherValuesAsTheirOwnType) {
  const Event m = message{3};
  EXPECT_EQ(m.TypeName(), "other");
  ASSERT_NE(m.As<message>(), nullptr);
  EXPECT_EQ(m.As<message>()->n, 3);
  EXPECT_EQ(m.As<KeyPressEvent>(), nullptr);
  EXPECT_EQ(m.As<opaque>(), nullptr);
  EXPECT_EQ(m.String(), "message 3");
  EXPECT_EQ(m, Event(message{3}));
  EXPECT_NE(m, Event(message{4}));
  EXPECT_NE(m, Event(opaque{3}));

  // A type without == never compares equal, a type without String prints as {}.
  const Event o = opaque{1};
  EXPECT_NE(o, Event(opaque{1}));
  EXPECT_EQ(o.String(), "{}");
  EXPECT_EQ((MultiEvent{{message{7}, o}}.String()), "message 7\n{}\n");

  // On a non-const Event, As points into the held value, and a write through it changes the event
  // itself.
  Event mutableEvent = message{1};
  mutableEvent.As<message>()->n = 2;
  EXPECT_EQ(mutableEvent.As<message>()->n, 2);
}

TEST(EventTest, IgnoredEventsStayApartFromInputEvents) {
  // The bytes begin like those of an UnknownOscEvent, yet the lookup by that type must miss.
  const Event ignored = ignoredEvent{"\x1b]0;x\x18"};
  EXPECT_EQ(ignored.As<UnknownOscEvent>(), nullptr);
  ASSERT_NE(ignored.As<ignoredEvent>(), nullptr);
  EXPECT_EQ(ignored.As<ignoredEvent>()->Raw, "\x1b]0;x\x18");
  EXPECT_EQ(ignored, Event(ignoredEvent{"\x1b]0;x\x18"}));
  EXPECT_EQ(ignored.Describe(), "ignoredEvent{Raw:\"\\x1b]0;x\\x18\"}");
}

// Streaming an Event gives the same form as Describe. Text is quoted, and constants appear as
// numbers: ModCtrl as 4, 'c' as 99, Reset as 2. An absent colour shows as <nil>.
TEST(EventTest, DescribeNamesTypeAndFields) {
  std::ostringstream os;
  os << Event(KeyPressEvent{K('c', ModCtrl)});
  EXPECT_EQ(os.str(),
            "KeyPressEvent{Text:\"\" Mod:4 Code:99 ShiftedCode:0 BaseCode:0 IsRepeat:false}");
  EXPECT_EQ(Event(ModeReportEvent{DECMode(5522), ModeSetting::Reset}).Describe(),
            "ModeReportEvent{Mode:?5522 Value:2}");
  EXPECT_EQ((Event(MultiEvent{{FocusEvent{}, BlurEvent{}}}).Describe()),
            "MultiEvent{FocusEvent{} BlurEvent{}}");
  EXPECT_EQ(Event(BackgroundColorEvent{}).Describe(), "BackgroundColorEvent{Color:<nil>}");
}

// A difference in one field of one member, or a shorter list with an equal start, makes the whole
// unequal.
TEST(EventTest, MultiEventsCompareMemberByMember) {
  const Event a = MultiEvent{{KeyPressEvent{K(KeyF3)}, CursorPositionEvent{2, 0}}};
  EXPECT_EQ(a, (Event(MultiEvent{{KeyPressEvent{K(KeyF3)}, CursorPositionEvent{2, 0}}})));
  EXPECT_NE(a, (Event(MultiEvent{{KeyPressEvent{K(KeyF3)}, CursorPositionEvent{2, 1}}})));
  EXPECT_NE(a, Event(MultiEvent{{KeyPressEvent{K(KeyF3)}}}));
}

}  // namespace
}  // namespace veltra::cellvane
