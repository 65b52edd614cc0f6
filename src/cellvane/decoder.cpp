/*
 * Turns the front of a terminal input buffer into one event and the number of bytes it took up.
 * Decode hands a non-empty buffer to a short-lived decoderParsers, which picks a parser from the
 * first byte or, after an escape byte, from the second: control byte, UTF-8 text, SS3, CSI or one
 * of the string sequences. CSI input is first split into csiParts and then mapped to an event by
 * csiEvent and its helpers, while OSC, DCS, APC, SOS and PM share scanString to find where their
 * text stops. Input that is cut short or not recognised comes back as an event holding its raw
 * bytes. The parsers read the decoder's Legacy flags to settle ambiguous keys, and the win32 key
 * parser is given the decoder itself.
 */
#include "cellvane/decoder.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cellvane/detail/ansi.hpp"
#include "cellvane/detail/ignored_event.hpp"
#include "cellvane/detail/keyboard_protocols.hpp"
#include "cellvane/detail/runes.hpp"
#include "platform/base64.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane {

namespace {

// CSI sequences keep this many parameters, DCS sequences fewer.
constexpr size_t kCsiParams = 32;
constexpr size_t kDcsParams = 16;

// The cast matters because plain char may be signed: a byte such as 0x9b would then be negative
// and fail the range tests made by the callers. The index must be below the size, as string_view
// does not check it.
inline unsigned char at(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }

// Copies, so that an event does not point into the caller's buffer. substr cuts n down to the
// size, so a count past the end is harmless here.
inline std::string bytes(std::string_view b, size_t n) { return std::string(b.substr(0, n)); }

// Sets the code and the modifiers and leaves Text as Key constructs it. Keys that stand for typed
// text fill Text themselves.
Key keyOf(int32_t code, KeyMod mod = {}) {
  Key k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

DecodeResult press(size_t n, int32_t code, KeyMod mod = {}) {
  return {n, KeyPressEvent{keyOf(code, mod)}};
}

// The count n is both the number of bytes consumed and the length of the raw copy, so the two
// cannot differ.
DecodeResult unknown(std::string_view b, size_t n) { return {n, UnknownEvent{bytes(b, n)}}; }

// The modifiers of an xterm modifier parameter: its value minus 1.
KeyMod xtermMods(int32_t value) { return KeyMod(value > 1 ? static_cast<uint32_t>(value - 1) : 0); }

// The key that a buffer of exactly the escape byte and an introducer letter
// stands for: alt and the letter, lower-cased with shift for upper case.
DecodeResult introducerKey(unsigned char letter) {
  // A buffer of just "\x1bP" becomes the key "p" with shift and alt, while "\x1b[" stays "[" with
  // alt alone.
  if (letter >= 'A' && letter <= 'Z') {
    return press(2, letter - 'A' + 'a', ModShift | ModAlt);
  }
  return press(2, letter, ModAlt);
}

// The pieces of a CSI or DCS introducer. A zero in the first three fields means that the byte was
// absent, which works because the bytes stored there are all 0x20 or above. With several
// intermediates the last one is kept.
struct csiParts {
  unsigned char marker = 0;
  unsigned char intermediate = 0;
  unsigned char final = 0;
  seqParams params;
};

// The parsers live in a class of their own, so they can share the decoder's
// flags and state without a header of their own.
class decoderParsers {
 public:
  explicit decoderParsers(EventDecoder& d) : d_(d) {}

  DecodeResult decode(std::string_view b);
  DecodeResult parseControl(unsigned char c) const;
  DecodeResult parseUtf8(std::string_view b) const;
  // In this and the following parsers, start is the index of the first byte after the introducer:
  // 2 for the escape form and 1 for the one-byte form. The length in the result still counts from
  // b[0].
  DecodeResult parseSs3(std::string_view b, size_t start) const;
  DecodeResult parseCsi(std::string_view b, size_t start);
  DecodeResult parseOsc(std::string_view b, size_t start) const;
  DecodeResult parseDcs(std::string_view b, size_t start) const;
  DecodeResult parseApc(std::string_view b, size_t start) const;
  DecodeResult parseStTerminated(std::string_view b, size_t start, bool sos) const;

 private:
  DecodeResult decodeAfterEscape(std::string_view b);
  DecodeResult csiEvent(std::string_view b, size_t n, const csiParts& c);
  DecodeResult csiKeyFinal(size_t n, int32_t code, KeyMod mod, const seqParams& p,
                           std::string_view b) const;
  DecodeResult csiTilde(std::string_view b, size_t n, const csiParts& c) const;
  DecodeResult csiWindowOp(std::string_view b, size_t n, const seqParams& p) const;

  // A reference and not a copy: the parsers object is built for one Decode call and must not
  // outlive the decoder.
  EventDecoder& d_;
};

// How a string (OSC, DCS, APC, SOS, PM) ended.
enum class stringEnd {
  none,     // no terminator in the buffer yet
  done,     // BEL, ST or "\x1b\\"
  cancel,   // CAN or SUB
  escape,   // an escape byte not followed by "\\"
  escLast,  // an escape byte as the last byte: the "\\" may still come
};

// For an escape that does not end the string, used equals dataEnd, so that escape byte is left in
// the buffer for the next call.
struct stringScan {
  stringEnd how = stringEnd::none;
  size_t dataEnd = 0;  // where the data stops (the terminator's first byte)
  size_t used = 0;     // bytes through the terminator
};

// Which bytes may end a string; bit 1 for BEL (OSC only), bit 2 for the rest.
struct stopTable {
  unsigned char t[256] = {};
  constexpr stopTable() {
    t[kBel] = 1;
    t[kSt] = 2;
    t[kEsc] = 2;
    t[kCan] = 2;
    t[kSub] = 2;
  }
};
constexpr stopTable kStops;

// Searches from i for the end of a string and tells how it ended. With bel set, BEL is a
// terminator; otherwise it is plain data. With cancels unset, CAN and SUB are data too. For
// "ab\x1b\\" scanned from 0 the result is done, with dataEnd 2 and used 4.
stringScan scanString(std::string_view b, size_t i, bool bel, bool cancels) {
  // Mask 3 matches both table bits and mask 2 leaves out the BEL bit, so one table lookup per byte
  // serves both kinds of string.
  const unsigned char mask = bel ? 3 : 2;
  const size_t n = b.size();
  for (; i < n; ++i) {
    const unsigned char c = at(b, i);
    if (!(kStops.t[c] & mask)) continue;
    switch (c) {
      case kCan:
      case kSub:
        // This continue belongs to the for loop, not to the switch, so the scan goes on with the
        // next byte.
        if (!cancels) continue;
        return {stringEnd::cancel, i, i + 1};
      case kEsc:
        // This test must come before the next one, which reads the byte after the escape.
        if (i + 1 == n) return {stringEnd::escLast, i, n};
        if (at(b, i + 1) == '\\') return {stringEnd::done, i, i + 2};
        // The escape byte begins the next item; the string stops before it.
        return {stringEnd::escape, i, i};
      default:
        return {stringEnd::done, i, i + 1};
    }
  }
  return {stringEnd::none, n, n};
}

// XTGETTCAP data: name=value entries in hexadecimal, decoded and joined.
std::string parseTermcap(std::string_view data) {
  // Joins the readable entries with ";". For example "524742=38" decodes to "RGB=8".
  std::string out;
  std::string name, value;
  bool first = true;
  while (true) {
    // When no ";" is left, find gives npos and substr takes the rest, so the last entry needs no
    // special case. Empty data makes one pass with an empty name and yields an empty string.
    const size_t semi = data.find(';');
    const std::string_view entry = data.substr(0, semi);
    const size_t eq = entry.find('=');
    const std::string_view hexName = entry.substr(0, eq);
    const std::string_view hexValue =
        eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
    // An entry with an empty name or with text that does not decode is dropped. The separator is
    // written in front of a kept entry and not after it, so dropped entries leave no stray ";".
    if (!hexName.empty() && decodeHex(hexName, name) && decodeHex(hexValue, value)) {
      if (!first) out += ';';
      first = false;
      out += name;
      if (!value.empty()) {
        out += '=';
        out += value;
      }
    }
    if (semi == std::string_view::npos) break;
    data.remove_prefix(semi + 1);
  }
  return out;
}

// A mouse button byte.
struct mouseButton {
  KeyMod mod;
  MouseButton button = MouseNone;
  bool release = false;
  bool motion = false;
};

// Splits the button byte into bit fields: 4, 8 and 16 are shift, alt and ctrl, 32 is motion, 64
// and 128 choose a button group, and the low two bits choose within the group. So 20 (16 + 4) is
// the left button with ctrl and shift, and 65 (64 + 1) is the button after MouseWheelUp. The
// arithmetic relies on the MouseButton values of a group being consecutive.
mouseButton parseMouseButton(int32_t b) {
  mouseButton m;
  if (b & 4) m.mod |= ModShift;
  if (b & 8) m.mod |= ModAlt;
  if (b & 16) m.mod |= ModCtrl;
  if (b & 128) {
    m.button = static_cast<MouseButton>(MouseBackward + (b & 3));
  } else if (b & 64) {
    m.button = static_cast<MouseButton>(MouseWheelUp + (b & 3));
  } else if ((b & 3) == 3) {
    // Low bits of 3 name no button. With the motion bit, as in 35 (32 + 3), this is movement with
    // nothing held; the callers test motion before release for that reason.
    m.button = MouseNone;
    m.release = true;
  } else {
    m.button = static_cast<MouseButton>(MouseLeft + (b & 3));
  }
  // The motion bit is ignored for the wheel, so a wheel step is not taken for a drag.
  const bool wheel = m.button >= MouseWheelUp && m.button <= MouseWheelRight;
  m.motion = (b & 32) && !wheel;
  return m;
}

bool isWheel(MouseButton b) { return b >= MouseWheelUp && b <= MouseWheelRight; }

// E is one of the mouse event types. They share the same four fields, so one template fills them
// all and converts the result to Event.
template <typename E>
Event mouseEvent(int x, int y, const mouseButton& m) {
  E e;
  e.X = x;
  e.Y = y;
  e.Button = m.button;
  e.Mod = m.mod;
  return e;
}

// Reads button, column and row, in that order, and turns the 1-based position into a 0-based one:
// "\x1b[<0;10;5M" is a left click at X 9, Y 4. Here a release is told by the final "m" and not by
// the button's low bits, so the button that was let go is still known. A missing coordinate counts
// as 1 and gives 0.
Event parseSGRMouseEvent(unsigned char final, const seqParams& p) {
  const mouseButton m = parseMouseButton(p.Get(0, 0));
  const int x = p.Get(1, 1) - 1;
  const int y = p.Get(2, 1) - 1;
  if (isWheel(m.button)) return mouseEvent<MouseWheelEvent>(x, y, m);
  if (m.motion) return mouseEvent<MouseMotionEvent>(x, y, m);
  if (final == 'm') return mouseEvent<MouseReleaseEvent>(x, y, m);
  return mouseEvent<MouseClickEvent>(x, y, m);
}

// The three bytes after the "M" of an X10 report.
Event parseX10MouseEvent(std::string_view v) {
  // X10 adds 32 to the button so that the byte is printable, and this takes it off again. The
  // coordinates carry the same 32 and are 1-based as well, hence the 33 below: the byte "!" (33)
  // is position 0. The caller must pass three bytes.
  int32_t cb = at(v, 0);
  if (cb >= 32) cb -= 32;
  const mouseButton m = parseMouseButton(cb);
  const int x = static_cast<int>(at(v, 1)) - 33;
  const int y = static_cast<int>(at(v, 2)) - 33;
  if (isWheel(m.button)) return mouseEvent<MouseWheelEvent>(x, y, m);
  if (m.motion) return mouseEvent<MouseMotionEvent>(x, y, m);
  if (m.release) return mouseEvent<MouseReleaseEvent>(x, y, m);
  return mouseEvent<MouseClickEvent>(x, y, m);
}

// A DA3 reply's data: its hexadecimal unit ID, decoded; otherwise the
// sequence as it came (raw), whichever way it was ended.
Event parseTertiaryDevAttrs(std::string_view data, std::string raw) {
  std::string id;
  if (decodeHex(data, id)) return TertiaryDeviceAttributesEvent{std::move(id)};
  return UnknownDcsEvent{std::move(raw)};
}

// Every parameter of a device-attribute reply; missing ones and ones with a
// sub-parameter read as 0.
std::vector<int> attributeList(const seqParams& p) {
  std::vector<int> out;
  out.reserve(p.Size());
  for (size_t i = 0; i < p.Size(); ++i) {
    // The condition groups as (missing || hasSub) ? 0 : value. A 0 is pushed rather than the entry
    // skipped, so the later attributes keep their positions.
    out.push_back(p[i].missing || p[i].hasSub ? 0 : p[i].value);
  }
  return out;
}

template <typename E>
Event colorEvent(std::string_view data) {
  E e;
  // When the colour cannot be parsed, the event is still sent with Color as constructed, so the
  // listener learns that a reply came.
  if (const auto c = parseXColor(data)) e.Color = Color{c->r, c->g, c->b, c->a};
  return e;
}

Event clipboardEvent(std::string_view data) {
  // The data must be a selection, one ";" and the content, as in "c;aGk=", which gives selection
  // "c" and content "hi". With no ";", with nothing before it, or with a second one, the event is
  // left empty.
  const size_t semi = data.find(';');
  if (semi == std::string_view::npos || semi == 0 ||
      data.find(';', semi + 1) != std::string_view::npos) {
    return ClipboardEvent{};
  }
  const std::string_view encoded = data.substr(semi + 1);
  ClipboardEvent ev;
  auto decoded = Base64Decode(encoded);
  // Content that is not valid base64 is passed on undecoded and Selection keeps its default. On
  // success the first byte of the selection is what is stored.
  if (decoded.ok()) {
    ev.Content = std::move(*decoded);
    ev.Selection = static_cast<uint8_t>(data[0]);
  } else {
    ev.Content = std::string(encoded);
  }
  return ev;
}

}  // namespace

DecodeResult EventDecoder::Decode(std::string_view buf) {
  // The parsers read b[0] without a check, so an empty buffer has to stop here.
  if (buf.empty()) return {};
  return decoderParsers(*this).decode(buf);
}

namespace {

DecodeResult decoderParsers::decode(std::string_view b) {
  const unsigned char b0 = at(b, 0);
  if (b0 == kEsc) {
    // A lone escape byte is reported at once as the escape key. Nothing here waits for more input,
    // so a caller that may have received half a sequence has to hold the buffer back itself.
    if (b.size() == 1) return press(1, KeyEscape);
    const unsigned char b1 = at(b, 1);
    switch (b1) {
      case 'O':
      case 'P':
      case '[':
      case ']':
      case '_':
      case 'X':
      case '^':
        // With nothing after the introducer there is no sequence to parse, so the two bytes are
        // read as an alt key. The test has to precede the parsers, which would return them as
        // unknown input.
        if (b.size() == 2) return introducerKey(b1);
        break;
      default:
        return decodeAfterEscape(b);
    }
    switch (b1) {
      case 'O':
        return parseSs3(b, 2);
      case 'P':
        return parseDcs(b, 2);
      case '[':
        return parseCsi(b, 2);
      case ']':
        return parseOsc(b, 2);
      case '_':
        return parseApc(b, 2);
      case 'X':
        return parseStTerminated(b, 2, true);
      // Just "^" is left here, since the first switch sent every byte outside the seven
      // introducers elsewhere.
      default:
        return parseStTerminated(b, 2, false);
    }
  }
  // The one-byte C1 forms. Such a byte is the second byte of its escape form plus 0x40: 0x9b minus
  // 0x40 is 0x5b, "[". Those that introduce nothing handled here become a ctrl and alt key by the
  // same sum, so 0x81 is ctrl+alt+A.
  if (b0 >= 0x80 && b0 <= 0x9f) {
    switch (b0) {
      case 0x8f:
        return parseSs3(b, 1);
      case 0x90:
        return parseDcs(b, 1);
      case 0x98:
        return parseStTerminated(b, 1, true);
      case 0x9b:
        return parseCsi(b, 1);
      case 0x9d:
        return parseOsc(b, 1);
      case 0x9e:
        return parseStTerminated(b, 1, false);
      case 0x9f:
        return parseApc(b, 1);
      default:
        return press(1, b0 - 0x40, ModCtrl | ModAlt);
    }
  }
  // Space goes to parseControl along with the control bytes, as its key has a code of its own.
  if (b0 <= 0x20 || b0 == 0x7f) return parseControl(b0);
  return parseUtf8(b);
}

// An escape byte followed by a byte that introduces no sequence: the key of
// what follows with alt added, or the escape key alone. A run of escape bytes
// is folded here rather than by recursion, so a long run cannot exhaust the
// stack: each escape in front of a key press adds alt and one byte, and an
// escape in front of anything else stands alone.
DecodeResult decoderParsers::decodeAfterEscape(std::string_view b) {
  // Counts the escape bytes at the front. In "\x1b\x1b[A" the run is 2; the last escape begins
  // "\x1b[A", three bytes for the up key, so the result is alt+up with 4 bytes used.
  size_t run = 1;
  while (run < b.size() && at(b, run) == kEsc) ++run;
  // The last escape of the run, with what follows it.
  DecodeResult inner;
  if (run == 1) {
    inner = decode(b.substr(1));  // b[1] is not an escape: no further folding
    if (auto* k = inner.event.As<KeyPressEvent>()) {
      // A key with alt held types no text, so the text set by the inner decode is removed.
      k->Text.clear();
      k->Mod |= ModAlt;
      return {inner.used + 1, std::move(inner.event)};
    }
    // The inner event is dropped and just the escape is consumed, so the bytes behind it are
    // decoded again by the next call.
    return press(1, KeyEscape);
  }
  // Starts at the last escape of the run, which a non-escape byte or the end of the buffer
  // follows, so the nesting stays shallow whatever the length of the run.
  inner = decode(b.substr(run - 1));
  if (auto* k = inner.event.As<KeyPressEvent>()) {
    k->Text.clear();
    k->Mod |= ModAlt;
    return {inner.used + run - 1, std::move(inner.event)};
  }
  // The escape before the last stands alone; each one before it adds alt.
  if (run == 2) return press(1, KeyEscape);
  // Consumes the run up to but not including its last escape, which begins the sequence that the
  // next call will decode.
  return press(run - 1, KeyEscape, ModAlt);
}

DecodeResult decoderParsers::parseControl(unsigned char c) const {
  // Some keys send the same byte as a ctrl combination, such as tab and ctrl+i. The Legacy flags
  // choose which of the two is reported; with no flag set it is the named key.
  const uint32_t legacy = d_.Legacy.Bits();
  switch (c) {
    case 0x00:
      if (legacy & LegacyKeyEncoding::FlagCtrlAt) return press(1, '@', ModCtrl);
      return press(1, KeySpace, ModCtrl);
    case 0x08:
      return press(1, 'h', ModCtrl);
    case 0x09:
      if (legacy & LegacyKeyEncoding::FlagCtrlI) return press(1, 'i', ModCtrl);
      return press(1, KeyTab);
    case 0x0d:
      if (legacy & LegacyKeyEncoding::FlagCtrlM) return press(1, 'm', ModCtrl);
      return press(1, KeyEnter);
    case 0x1b:
      if (legacy & LegacyKeyEncoding::FlagCtrlOpenBracket) return press(1, '[', ModCtrl);
      return press(1, KeyEscape);
    case 0x20: {
      Key k = keyOf(KeySpace);
      k.Text = " ";
      return {1, KeyPressEvent{std::move(k)}};
    }
    case 0x7f:
      if (legacy & LegacyKeyEncoding::FlagBackspace) return press(1, KeyDelete);
      return press(1, KeyBackspace);
    default:
      // Maps 0x01 to 0x1a onto "a" to "z", so 0x03 is ctrl+c. Bytes with a case of their own
      // above, such as 0x09, never get here.
      if (c >= 0x01 && c <= 0x1a) return press(1, c + 0x60, ModCtrl);
      // These lie above the letters and map onto the punctuation from 0x5c to 0x5f, so 0x1c is
      // ctrl+backslash.
      if (c >= 0x1c && c <= 0x1f) return press(1, c + 0x40, ModCtrl);
      return {1, UnknownEvent{std::string(1, static_cast<char>(c))}};
  }
}

DecodeResult decoderParsers::parseUtf8(std::string_view b) const {
  const unsigned char c = at(b, 0);
  if (c < 0x20 || c == 0x7f) return parseControl(c);
  if (c < 0x7f) {
    Key k;
    k.Text.assign(1, static_cast<char>(c));
    // Code holds the unshifted letter so that a binding matches whatever the case: "A" gives Code
    // "a", ShiftedCode "A", shift, and Text "A".
    if (c >= 'A' && c <= 'Z') {
      k.Code = c - 'A' + 'a';
      k.ShiftedCode = c;
      k.Mod = ModShift;
    } else {
      k.Code = c;
    }
    return {1, KeyPressEvent{std::move(k)}};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const size_t len = UTF8SequenceLength(p, p + b.size());
  // A byte that begins no valid character is kept as it came.
  if (len == 0) return unknown(b, 1);
  // A cluster may join several code points, such as an emoji and its modifiers, and is reported as
  // one key. If it is a single code point, Code is that rune, so the two bytes of "é" give 0xe9.
  // Otherwise no one rune would do, so Code is KeyExtended and Text holds the whole cluster.
  const size_t n = firstClusterLength(b);
  Key k;
  k.Text = bytes(b, n);
  k.Code = n == len ? static_cast<int32_t>(DecodeRune(b.substr(0, len)).rune) : KeyExtended;
  return {n, KeyPressEvent{std::move(k)}};
}

// Reads optional modifier digits and then one letter, so "\x1bO5P" is F1 with the modifier bits 4
// (5 minus 1).
DecodeResult decoderParsers::parseSs3(std::string_view b, size_t start) const {
  size_t i = start;
  int32_t m = 0;
  while (i < b.size() && at(b, i) >= '0' && at(b, i) <= '9') {
    const int32_t dig = at(b, i) - '0';
    // Stops at INT32_MAX instead of overflowing. The limit is tested before the multiplication,
    // since signed overflow is undefined.
    m = m > (INT32_MAX - dig) / 10 ? INT32_MAX : m * 10 + dig;
    ++i;
  }
  if (i == b.size()) return unknown(b, i);
  const unsigned char f = at(b, i);
  // The offending byte is not counted, so it stays in the buffer and is decoded on its own next
  // time.
  if (f < '!' || f > '~') return unknown(b, i);
  ++i;
  int32_t code = 0;
  KeyMod mod;
  switch (f) {
    case 'A':
      code = KeyUp;
      break;
    case 'B':
      code = KeyDown;
      break;
    case 'C':
      code = KeyRight;
      break;
    case 'D':
      code = KeyLeft;
      break;
    case 'E':
      code = KeyBegin;
      break;
    case 'F':
      code = KeyEnd;
      break;
    case 'H':
      code = KeyHome;
      break;
    case 'M':
      code = KeyKpEnter;
      break;
    case 'P':
      code = KeyF1;
      break;
    case 'Q':
      code = KeyF2;
      break;
    case 'R':
      code = KeyF3;
      break;
    case 'S':
      code = KeyF4;
      break;
    case 'X':
      code = KeyKpEqual;
      break;
    case 'a':
      // After SS3 the lower-case arrow letters mean ctrl; after CSI the same letters mean shift,
      // see csiEvent.
      code = KeyUp, mod = ModCtrl;
      break;
    case 'b':
      code = KeyDown, mod = ModCtrl;
      break;
    case 'c':
      code = KeyRight, mod = ModCtrl;
      break;
    case 'd':
      code = KeyLeft, mod = ModCtrl;
      break;
    default:
      // The keypad keys follow the order of the letters from "j", so KeyKpMultiply and the 15
      // codes after it must stay consecutive.
      if (f >= 'j' && f <= 'y') {
        code = KeyKpMultiply + (f - 'j');
        break;
      }
      return {i, UnknownSs3Event{bytes(b, i)}};
  }
  if (m > 0) mod |= xtermMods(m);
  return press(i, code, mod);
}

// Splits the sequence into marker, parameters, intermediates and final byte, in that order, and
// passes them to csiEvent once a final byte is found. A byte that fits none of these places ends
// the scan and is not consumed.
DecodeResult decoderParsers::parseCsi(std::string_view b, size_t start) {
  csiParts c;
  c.params.Reset();
  size_t i = start;
  if (i < b.size() && at(b, i) >= '<' && at(b, i) <= '?') {
    c.marker = at(b, i);
    c.params.MarkSeen();
    ++i;
  }
  unsigned char previous = 0;  // the intermediate before the last one
  bool inIntermediates = false;
  while (i < b.size()) {
    const unsigned char x = at(b, i);
    // Parameter bytes are accepted until the first intermediate. One that comes later falls
    // through to the break and makes the sequence unknown.
    if (x >= 0x30 && x <= 0x3f && !inIntermediates) {
      if (!c.params.Feed(x, kCsiParams)) break;
    } else if (x >= 0x20 && x <= 0x2f) {
      inIntermediates = true;
      previous = c.intermediate;
      c.intermediate = x;
    } else if (x >= 0x40 && x <= 0x7e) {
      c.final = x;
      return csiEvent(b, i + 1, c);
    } else {
      break;
    }
    ++i;
  }
  // No final byte: incomplete. A "$" as the last byte read is rxvt's shifted
  // form of a "~" key.
  if (c.intermediate == '$' && i > start && at(b, i - 1) == '$') {
    // The "$" was stored as an intermediate but here plays the final byte, so the intermediate
    // before it is put back. "\x1b[3$" is thus decoded like "\x1b[3~", the delete key, and gains
    // shift below. If the result is no key, as for number 200, the bytes are returned as unknown.
    csiParts tilde = c;
    tilde.intermediate = previous;
    tilde.final = '~';
    DecodeResult r = csiEvent(b, i, tilde);
    if (auto* k = r.event.As<KeyPressEvent>()) {
      k->Mod |= ModShift;
      return {i, std::move(r.event)};
    }
    if (auto* k = r.event.As<KeyReleaseEvent>()) {
      k->Mod |= ModShift;
      return {i, std::move(r.event)};
    }
  }
  return unknown(b, i);
}

// A key with a final letter: parameter 1 must be 1, parameter 2 adds xterm
// modifiers, and with more parameters parameter 2's sub-parameter is the
// event type.
DecodeResult decoderParsers::csiKeyFinal(size_t n, int32_t code, KeyMod mod, const seqParams& p,
                                         std::string_view b) const {
  // "\x1b[1;5A" is up with the modifier bits 4, and "\x1b[1;5:3A" is the release of the same key.
  // A missing first parameter counts as 1, so plain "\x1b[A" passes too.
  if (p.Get(0, 1) != 1) return {n, UnknownCsiEvent{bytes(b, n)}};
  if (p.Present(1)) mod |= xtermMods(p.Get(1, 1));
  int32_t type = 1;
  // Sub-parameters take up slots of their own, so the event type that follows parameter 2 sits at
  // index 2. A third entry that is not a sub-parameter has no meaning here and makes the sequence
  // unknown.
  if (p.Size() > 2) {
    if (!p.HasSub(1)) return {n, UnknownCsiEvent{bytes(b, n)}};
    type = p.Get(2, 1);
  }
  Key k = keyOf(code, mod);
  if (type == 3) return {n, KeyReleaseEvent{std::move(k)}};
  k.IsRepeat = type == 2;
  return {n, KeyPressEvent{std::move(k)}};
}

// Handles the keys given by number, with the final bytes "~", "^" and "@". The paste markers and
// number 27 are special with "~" alone and must be tested before the key table, which rejects
// those numbers.
DecodeResult decoderParsers::csiTilde(std::string_view b, size_t n, const csiParts& c) const {
  const seqParams& p = c.params;
  if (p.Size() == 0) return {n, UnknownCsiEvent{bytes(b, n)}};
  const int32_t number = p[0].value;
  if (c.final == '~') {
    if (number == 200) return {n, PasteStartEvent{}};
    if (number == 201) return {n, PasteEndEvent{}};
    if (number == 27) {
      if (p.Size() != 3) return {n, UnknownCsiEvent{bytes(b, n)}};
      return {n, parseXTermModifyOtherKeys(p)};
    }
  }
  const uint32_t legacy = d_.Legacy.Bits();
  int32_t code = 0;
  switch (number) {
    case 1:
      code = (legacy & LegacyKeyEncoding::FlagFind) ? KeyFind : KeyHome;
      break;
    case 2:
      code = KeyInsert;
      break;
    case 3:
      code = KeyDelete;
      break;
    case 4:
      code = (legacy & LegacyKeyEncoding::FlagSelect) ? KeySelect : KeyEnd;
      break;
    case 5:
      code = KeyPgUp;
      break;
    case 6:
      code = KeyPgDown;
      break;
    case 7:
      code = KeyHome;
      break;
    case 8:
      code = KeyEnd;
      break;
    // The function key numbers have gaps at 16, 22, 27 and 30, so each unbroken stretch has its
    // own base: 24 is KeyF11 + 1. This needs consecutive key codes inside a stretch.
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      code = KeyF1 + (number - 11);
      break;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      code = KeyF6 + (number - 17);
      break;
    case 23:
    case 24:
    case 25:
    case 26:
      code = KeyF11 + (number - 23);
      break;
    case 28:
    case 29:
      code = KeyF15 + (number - 28);
      break;
    case 31:
    case 32:
    case 33:
    case 34:
      code = KeyF17 + (number - 31);
      break;
    default:
      return {n, UnknownCsiEvent{bytes(b, n)}};
  }
  KeyMod mod;
  if (p.Present(1)) mod |= xtermMods(p.Get(1, 1));
  // These two final bytes carry modifiers themselves, which are added to those of parameter 2.
  if (c.final == '^') mod |= ModCtrl;
  if (c.final == '@') mod |= ModCtrl | ModShift;
  Key k = keyOf(code, mod);
  // Parameter 2 may carry the event type as a sub-parameter: 3 is a release and 2 a repeat.
  // Without one the key counts as a plain press.
  if (c.final == '~' && p.Size() > 2 && p.HasSub(1)) {
    const int32_t type = p.Get(2, 1);
    if (type == 3) return {n, KeyReleaseEvent{std::move(k)}};
    k.IsRepeat = type == 2;
  }
  return {n, KeyPressEvent{std::move(k)}};
}

DecodeResult decoderParsers::csiWindowOp(std::string_view b, size_t n, const seqParams& p) const {
  if (p.Size() == 0) return {n, UnknownCsiEvent{bytes(b, n)}};
  const int op = p.Get(0, 0);
  if (p.Size() == 3 && (op == 4 || op == 6 || op == 8)) {
    // Reports give the height first while the events take the width first, so the two are swapped:
    // "\x1b[8;24;80t" becomes WindowSizeEvent{80, 24}.
    const int h = p.Get(1, 0), w = p.Get(2, 0);
    if (op == 4) return {n, PixelSizeEvent{w, h}};
    if (op == 6) return {n, CellSizeEvent{w, h}};
    return {n, WindowSizeEvent{w, h}};
  }
  // One report holds both sizes, so it yields two events in one. "\x1b[48;24;80;480;800t" gives 80
  // by 24 cells and 800 by 480 pixels.
  if (op == 48 && p.Size() == 5) {
    MultiEvent m;
    m.Events.reserve(2);
    m.Events.emplace_back(WindowSizeEvent{p.Get(2, 0), p.Get(1, 0)});
    m.Events.emplace_back(PixelSizeEvent{p.Get(4, 0), p.Get(3, 0)});
    return {n, std::move(m)};
  }
  WindowOpEvent ev;
  ev.Op = op;
  // The subtraction cannot wrap round, because a report without parameters has already returned
  // above.
  ev.Args.reserve(p.Size() - 1);
  for (size_t i = 1; i < p.Size(); ++i) ev.Args.push_back(p.Get(i, 0));
  return {n, std::move(ev)};
}

// Here n is the length through the final byte and b is the whole buffer, since two forms below
// read bytes beyond n. The order of the tests matters: the mode report is matched before the check
// that turns away any other intermediate.
DecodeResult decoderParsers::csiEvent(std::string_view b, size_t n, const csiParts& c) {
  const seqParams& p = c.params;
  const auto unknownCsi = [&]() -> DecodeResult { return {n, UnknownCsiEvent{bytes(b, n)}}; };
  if (c.marker == 0 && c.intermediate == 0) {
    switch (c.final) {
      case 'A':
        return csiKeyFinal(n, KeyUp, {}, p, b);
      case 'B':
        return csiKeyFinal(n, KeyDown, {}, p, b);
      case 'C':
        return csiKeyFinal(n, KeyRight, {}, p, b);
      case 'D':
        return csiKeyFinal(n, KeyLeft, {}, p, b);
      case 'E':
        return csiKeyFinal(n, KeyBegin, {}, p, b);
      case 'F':
        return csiKeyFinal(n, KeyEnd, {}, p, b);
      case 'H':
        return csiKeyFinal(n, KeyHome, {}, p, b);
      case 'P':
        return csiKeyFinal(n, KeyF1, {}, p, b);
      case 'Q':
        return csiKeyFinal(n, KeyF2, {}, p, b);
      case 'S':
        return csiKeyFinal(n, KeyF4, {}, p, b);
      case 'Z':
        // Shift is passed in as a starting modifier because the letter itself implies it;
        // csiKeyFinal adds those of parameter 2 to it.
        return csiKeyFinal(n, KeyTab, ModShift, p, b);
      case 'a':
        return csiKeyFinal(n, KeyUp, ModShift, p, b);
      case 'b':
        return csiKeyFinal(n, KeyDown, ModShift, p, b);
      case 'c':
        return csiKeyFinal(n, KeyRight, ModShift, p, b);
      case 'd':
        return csiKeyFinal(n, KeyLeft, ModShift, p, b);
      case 'R': {
        if (p.Size() == 0) return csiKeyFinal(n, KeyF3, {}, p, b);
        if (p.Size() != 2) return unknownCsi();
        const int row = p.Get(0, 1), col = p.Get(1, 1);
        CursorPositionEvent pos{col - 1, row - 1};
        // "\x1b[1;" m "R" is also a modified F3 of older xterms.
        if (row == 1 && col <= 16) {
          // The bytes cannot tell the two meanings apart, so both are sent. "\x1b[1;5R" gives F3
          // with the modifier bits 4 and also the position X 4, Y 0. The bound of 16 is the
          // largest modifier value that fits in four bits, 15 plus 1.
          MultiEvent m;
          m.Events.reserve(2);
          m.Events.emplace_back(KeyPressEvent{keyOf(KeyF3, xtermMods(col))});
          m.Events.emplace_back(pos);
          return {n, std::move(m)};
        }
        return {n, pos};
      }
      case '[':
        // The Linux console's F1 to F5 are "\x1b[[" and a letter from A to E.
        if (p.Size() != 0) return unknownCsi();
        // The letter comes after what parseCsi took as the final byte, so it may not have arrived
        // yet.
        if (n == b.size()) return unknown(b, n);
        if (at(b, n) >= 'A' && at(b, n) <= 'E') return press(n + 1, KeyF1 + (at(b, n) - 'A'));
        return unknownCsi();
      case 'I':
        if (p.Size() == 0) return {n, FocusEvent{}};
        return unknownCsi();
      case 'O':
        if (p.Size() == 0) return {n, BlurEvent{}};
        return unknownCsi();
      case 'M':
        if (p.Size() != 0) return unknownCsi();
        // The three raw bytes follow the final "M" and are not part of the parsed sequence. As n
        // never exceeds the size, the subtraction cannot wrap round. "\x1b[M" and then the bytes
        // 32, 33, 33 is a left click at 0, 0, with 6 bytes used.
        if (b.size() - n < 3) return unknownCsi();
        return {n + 3, parseX10MouseEvent(b.substr(n, 3))};
      case '~':
      case '^':
      case '@':
        return csiTilde(b, n, c);
      case 'u':
        if (p.Size() == 0) return unknownCsi();
        return {n, parseKittyKeyboard(p)};
      case 't':
        return csiWindowOp(b, n, p);
      case '_': {
        if (p.Size() != 6) return unknownCsi();
        win32KeyRecord r;
        r.vk = p.Get(0, 0);
        r.sc = p.Get(1, 0);
        r.uc = p.Get(2, 0);
        r.keyDown = p.Get(3, 0) == 1;
        r.cs = static_cast<uint32_t>(p.Get(4, 0));
        const auto rc = static_cast<uint16_t>(p.Get(5, 0));
        // A repeat count of 0 is raised to 1 so that a record stands for at least one key event.
        // The test follows the narrowing to 16 bits, so a value that narrows to 0 is covered as
        // well.
        r.rc = rc == 0 ? 1 : rc;
        return {n, parseWin32InputKeyEvent(d_, r)};
      }
      default:
        return unknownCsi();
    }
  }
  if (c.intermediate == '$' && c.final == 'y' && (c.marker == 0 || c.marker == '?')) {
    // The report must name its mode. In "\x1b[?25;1$y" the "?" makes it DEC mode 25 and the 1 is
    // its setting; without the "?" the number is an ANSI mode.
    if (p.Size() < 2 || !p.Present(0)) return unknownCsi();
    const int mode = p.Get(0, 0);
    ModeReportEvent ev;
    ev.Mode = c.marker == '?' ? DECMode(mode) : ANSIMode(mode);
    ev.Value = static_cast<ModeSetting>(p.Get(1, 0));
    return {n, ev};
  }
  if (c.intermediate != 0) return unknownCsi();
  if (c.marker == '?') {
    switch (c.final) {
      case 'R':
        if (p.Size() < 2) return unknownCsi();
        // The row comes first in the report but X first in the event. The "?" marker rules out F3,
        // so a single event is enough here.
        return {n, CursorPositionEvent{p.Get(1, 1) - 1, p.Get(0, 1) - 1}};
      case 'c':
        return {n, PrimaryDeviceAttributesEvent{attributeList(p)}};
      case 'u':
        return {n, KeyboardEnhancementsEvent{p.Get(0, 0)}};
      case 'n':
        if (p.Get(0, 0) != 997) return unknownCsi();
        if (p.Get(1, 0) == 1) return {n, DarkColorSchemeEvent{}};
        if (p.Get(1, 0) == 2) return {n, LightColorSchemeEvent{}};
        return unknownCsi();
      default:
        return unknownCsi();
    }
  }
  if (c.marker == '>') {
    switch (c.final) {
      case 'c':
        return {n, SecondaryDeviceAttributesEvent{attributeList(p)}};
      case 'm':
        // "\x1b[>4;2m" reports the value 2. The value must be present, so that a missing one is
        // not reported as 0.
        if (p.Get(0, 0) == 4 && p.Present(1)) return {n, ModifyOtherKeysEvent{p.Get(1, 0)}};
        return unknownCsi();
      default:
        return unknownCsi();
    }
  }
  if (c.marker == '<' && (c.final == 'M' || c.final == 'm') && p.Size() == 3) {
    return {n, parseSGRMouseEvent(c.final, p)};
  }
  return unknownCsi();
}

// Reads an optional command number and ";", then finds the end of the string and chooses the event
// by the number. Text that an escape byte cuts off may have been the key alt+] followed by other
// input, so that case is sorted out before the data is looked at.
DecodeResult decoderParsers::parseOsc(std::string_view b, size_t start) const {
  size_t i = start;
  // Stays -1 when there are no digits, which keeps a missing number apart from command 0.
  int64_t cmd = -1;
  while (i < b.size() && at(b, i) >= '0' && at(b, i) <= '9') {
    cmd = cmd < 0 ? 0 : cmd;
    // Once the value reaches INT32_MAX further digits are skipped, so the 64-bit sum cannot
    // overflow however long the number is.
    if (cmd < INT32_MAX) cmd = cmd * 10 + (at(b, i) - '0');
    ++i;
  }
  bool semi = false;
  if (i < b.size() && at(b, i) == ';') {
    semi = true;
    ++i;
  }
  // Without a ";" the data is taken from the first byte of the sequence.
  const size_t dataStart = semi ? i : 0;
  const stringScan s = scanString(b, i, true, true);
  switch (s.how) {
    case stringEnd::none:
      return unknown(b, b.size());
    case stringEnd::cancel:
      return {s.used, ignoredEvent{bytes(b, s.used)}};
    case stringEnd::escape:
    case stringEnd::escLast:
      // An escape byte straight after the introducer means that no string was begun, so the first
      // two bytes are read as the key alt+].
      if (s.dataEnd == start) return introducerKey(']');
      if (s.how == stringEnd::escLast) return unknown(b, b.size());
      if (cmd < 0 || (!semi && s.dataEnd == 2)) return introducerKey(']');
      return {s.used, ignoredEvent{bytes(b, s.used)}};
    case stringEnd::done:
      break;
  }
  // Turns away empty data, as in "\x1b]11;\x07". The cases below count on this: one reads data[0]
  // without a check.
  if (s.dataEnd <= dataStart) return unknown(b, s.used);
  const std::string_view data = b.substr(dataStart, s.dataEnd - dataStart);
  switch (cmd) {
    case 10:
      return {s.used, colorEvent<ForegroundColorEvent>(data)};
    case 11:
      return {s.used, colorEvent<BackgroundColorEvent>(data)};
    case 12:
      return {s.used, colorEvent<CursorColorEvent>(data)};
    case 52:
      return {s.used, clipboardEvent(data)};
    case 7501:
      if (data[0] == '?') return {s.used, ProgramStatusSupportEvent{}};
      break;
    default:
      break;
  }
  return {s.used, UnknownOscEvent{bytes(b, s.used)}};
}

// Reads the introducer as parseCsi does, but the final byte does not end the sequence: a string
// follows it, up to its terminator.
DecodeResult decoderParsers::parseDcs(std::string_view b, size_t start) const {
  csiParts c;
  c.params.Reset();
  size_t i = start;
  if (i < b.size() && at(b, i) >= '<' && at(b, i) <= '?') {
    c.marker = at(b, i);
    c.params.MarkSeen();
    ++i;
  }
  bool inIntermediates = false;
  while (i < b.size()) {
    const unsigned char x = at(b, i);
    if (x >= 0x30 && x <= 0x3f && !inIntermediates) {
      if (!c.params.Feed(x, kDcsParams)) break;
    } else if (x >= 0x20 && x <= 0x2f) {
      inIntermediates = true;
      c.intermediate = x;
    } else if (x >= 0x40 && x <= 0x7e) {
      c.final = x;
      // Steps past the final byte before leaving the loop, so that i is where the data begins.
      ++i;
      break;
    } else {
      break;
    }
    ++i;
  }
  if (c.final == 0) return unknown(b, i);
  const size_t dataStart = i;
  const stringScan s = scanString(b, i, false, false);
  // CAN, SUB and BEL count as data here. A string cut off by another escape sequence is still
  // turned into an event, where the OSC and APC parsers ignore it.
  if (s.how == stringEnd::none || s.how == stringEnd::escLast) return unknown(b, b.size());
  const std::string_view data = b.substr(dataStart, s.dataEnd - dataStart);
  const seqParams& p = c.params;
  if (c.marker == '>' && c.intermediate == 0 && c.final == '|') {
    return {s.used, TerminalVersionEvent{std::string(data)}};
  }
  if (c.marker == 0 && c.intermediate == '!' && c.final == '|') {
    return {s.used, parseTertiaryDevAttrs(data, bytes(b, s.used))};
  }
  // The leading 1 marks a successful answer: "\x1bP1+r524742=38\x1b\\" gives a CapabilityEvent
  // with "RGB=8". Any other parameter list goes to the unknown event below.
  if (c.marker == 0 && c.intermediate == '+' && c.final == 'r' && p.Size() == 1 &&
      p.Get(0, 0) == 1) {
    return {s.used, CapabilityEvent{parseTermcap(data)}};
  }
  return {s.used, UnknownDcsEvent{bytes(b, s.used)}};
}

DecodeResult decoderParsers::parseApc(std::string_view b, size_t start) const {
  const stringScan s = scanString(b, start, false, true);
  switch (s.how) {
    case stringEnd::none:
      return unknown(b, b.size());
    case stringEnd::cancel:
      return {s.used, ignoredEvent{bytes(b, s.used)}};
    case stringEnd::escape:
    case stringEnd::escLast:
      if (s.dataEnd == start) return introducerKey('_');
      if (s.how == stringEnd::escLast) return unknown(b, b.size());
      return {s.used, ignoredEvent{bytes(b, s.used)}};
    case stringEnd::done:
      break;
  }
  const std::string_view content = b.substr(start, s.dataEnd - start);
  // Content may be empty when the terminator follows the introducer at once, so this is checked
  // before the first byte is read. For "Gi=1;OK" the options are "i=1" and the payload is "OK";
  // without a ";" everything after the "G" is options.
  if (!content.empty() && content[0] == 'G') {
    const std::string_view rest = content.substr(1);
    const size_t semi = rest.find(';');
    KittyGraphicsEvent ev;
    parseKittyGraphicsOptions(rest.substr(0, semi), ev.Options);
    // The payload is everything after the first ";", so a message that holds
    // ";" arrives whole.
    if (semi != std::string_view::npos) ev.Payload = std::string(rest.substr(semi + 1));
    return {s.used, std::move(ev)};
  }
  return {s.used, UnknownApcEvent{bytes(b, s.used)}};
}

// SOS and PM strings end in the same way and their text is not interpreted, so one parser serves
// both. The flag chooses the event type and the letter of the key reported when an escape byte
// follows the introducer at once.
DecodeResult decoderParsers::parseStTerminated(std::string_view b, size_t start, bool sos) const {
  const unsigned char letter = sos ? 'X' : '^';
  const stringScan s = scanString(b, start, false, true);
  switch (s.how) {
    case stringEnd::none:
      return unknown(b, b.size());
    case stringEnd::cancel:
      return {s.used, ignoredEvent{bytes(b, s.used)}};
    case stringEnd::escape:
    case stringEnd::escLast:
      if (s.dataEnd == start) return introducerKey(letter);
      if (s.how == stringEnd::escLast) return unknown(b, b.size());
      return {s.used, ignoredEvent{bytes(b, s.used)}};
    case stringEnd::done:
      break;
  }
  if (sos) return {s.used, UnknownSosEvent{bytes(b, s.used)}};
  return {s.used, UnknownPmEvent{bytes(b, s.used)}};
}

}  // namespace

}  // namespace veltra::cellvane
