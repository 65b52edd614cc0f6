/*
 * Cuts terminal output into pieces, one escape sequence, control or grapheme cluster at a time,
 * and decodes colours, hexadecimal strings and kitty graphics options. splitSequence resets the
 * piece, then splitPiece picks its kind from the first one or two bytes and leaves finding the end
 * to splitCsi, splitString or firstClusterLength. No state survives between calls, so input that
 * stops inside a sequence yields a piece that ends there. The decoders do not depend on the
 * splitting; they report bad input through their result or skip it.
 */
#include "cellvane/detail/ansi.hpp"

#include <utf8proc.h>

#include "cellvane/events.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane {

namespace {

// Code point of the valid UTF-8 sequence at s[i], and its length; length 0
// when the bytes there are not a valid sequence.
inline size_t runeAt(std::string_view s, size_t i, int32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  const size_t len = UTF8SequenceLength(p, end);
  if (len == 0) return 0;
  // The length check has vouched for the continuation bytes, so they are read unchecked. Each adds
  // six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  cp = len == 2 ? ((p[0] & 0x1f) << 6) | (p[1] & 0x3f)
       : len == 3
           ? ((p[0] & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f)
           : ((p[0] & 0x07) << 18) | ((p[1] & 0x3f) << 12) | ((p[2] & 0x3f) << 6) | (p[3] & 0x3f);
  return len;
}

inline unsigned char byteAt(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// The rest of a control sequence from i (just after its introducer).
size_t splitCsi(std::string_view s, size_t i, sequencePiece& out) {
  out.kind = pieceKind::csi;
  out.params.Reset();
  if (i < s.size() && byteAt(s, i) >= 0x3c && byteAt(s, i) <= 0x3f) {
    out.marker = byteAt(s, i);
    out.params.MarkSeen();
    ++i;
  }
  bool inIntermediates = false;
  while (i < s.size()) {
    const unsigned char b = byteAt(s, i);
    if (b >= 0x30 && b <= 0x3f) {
      // A parameter byte after an intermediate spoils the sequence; it still
      // runs to its final byte.
      if (!inIntermediates) out.params.Feed(b, seqParams::kCapacity);
    } else if (b >= 0x20 && b <= 0x2f) {
      inIntermediates = true;
      // Of several intermediate bytes only the last is kept.
      out.intermediate = b;
    } else if (b >= 0x40 && b <= 0x7e) {
      out.final = b;
      return i + 1;
    } else if (b == kCan || b == kSub) {
      // CAN and SUB cancel the sequence but belong to it, so they are consumed without setting
      // final.
      return i + 1;
    } else {
      return i;  // a byte that cannot continue the sequence begins the next piece
    }
    ++i;
  }
  return i;
}

// The rest of a string from i (just after its introducer).
size_t splitString(std::string_view s, size_t i, bool bel) {
  while (i < s.size()) {
    const unsigned char b = byteAt(s, i);
    if (b == kSt || b == kCan || b == kSub || (bel && b == kBel)) return i + 1;
    if (b == kEsc) {
      if (i + 1 == s.size()) return i + 1;  // unfinished: the "\\" may follow
      // ESC and a backslash end the string and are both consumed. ESC before any other byte also
      // ends it, but is left to begin the next piece.
      return byteAt(s, i + 1) == '\\' ? i + 2 : i;
    }
    ++i;
  }
  return i;
}

// Needs a nonempty s, which splitSequence ensures, and returns at least 1.
size_t splitPiece(std::string_view s, sequencePiece& out) {
  const unsigned char b0 = byteAt(s, 0);
  unsigned char introducer = 0;  // the 7-bit letter of a sequence, or 0
  size_t start = 1;
  if (b0 == kEsc) {
    if (s.size() == 1) {
      out.kind = pieceKind::esc;
      return 1;
    }
    const unsigned char b1 = byteAt(s, 1);
    switch (b1) {
      case '[':
      case 'P':
      case ']':
      case '_':
      case 'X':
      case '^':
        introducer = b1;
        start = 2;
        break;
      default: {
        out.kind = pieceKind::esc;
        // Other escapes take any intermediates and then one final byte: ESC ( B has intermediate
        // '(', final 'B' and length 3. A byte that fits neither role is left for the next piece,
        // so ESC ESC gives a piece of length 1.
        size_t i = 1;
        while (i < s.size() && byteAt(s, i) >= 0x20 && byteAt(s, i) <= 0x2f) {
          out.intermediate = byteAt(s, i);
          ++i;
        }
        if (i < s.size() && byteAt(s, i) >= 0x30 && byteAt(s, i) <= 0x7e) {
          out.final = byteAt(s, i);
          ++i;
        }
        return i;
      }
    }
  } else if (b0 >= 0x80 && b0 <= 0x9f) {
    // These are the one-byte forms of the introducers above, so start stays 1. No valid UTF-8
    // character begins with a byte in this range, so no character is mistaken for one.
    switch (b0) {
      case 0x9b:
        introducer = '[';
        break;
      case 0x90:
        introducer = 'P';
        break;
      case 0x9d:
        introducer = ']';
        break;
      case 0x9f:
        introducer = '_';
        break;
      case 0x98:
        introducer = 'X';
        break;
      case 0x9e:
        introducer = '^';
        break;
      default:
        out.kind = pieceKind::control;
        return 1;
    }
  } else if (b0 < 0x20 || b0 == 0x7f) {
    out.kind = pieceKind::control;
    return 1;
  } else {
    out.kind = pieceKind::text;
    if (b0 < 0x80) {
      // Printable ASCII stands alone unless combining characters follow.
      if (s.size() == 1 || byteAt(s, 1) < 0x80) return 1;
      // A byte of 0x80 or above may begin a combining mark: "e" followed by CC 81 is one piece of
      // 3 bytes.
      return firstClusterLength(s);
    }
    int32_t cp;
    // An invalid byte becomes a text piece of its own, so a caller's loop still moves forward.
    if (runeAt(s, 0, cp) == 0) return 1;
    return firstClusterLength(s);
  }
  switch (introducer) {
    case '[':
      return splitCsi(s, start, out);
    case 'P':
      out.kind = pieceKind::dcs;
      return splitString(s, start, false);
    case ']':
      out.kind = pieceKind::osc;
      return splitString(s, start, true);
    case '_':
      out.kind = pieceKind::apc;
      return splitString(s, start, false);
    case 'X':
      out.kind = pieceKind::sos;
      return splitString(s, start, false);
    // Only '^' arrives here, since the branches that set no introducer have returned.
    default:
      out.kind = pieceKind::pm;
      return splitString(s, start, false);
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A channel of 1 to 4 hexadecimal digits scaled to 8 bits.
std::optional<uint8_t> scaledChannel(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  const uint32_t max = (1u << (4 * digits.size())) - 1;
  // Scales by value, so the highest digit string of any length reaches 255: "f" gives 15 * 65535 /
  // 15 = 65535, then 255, and "8" gives 34952, then 136. The product of two 16-bit values still
  // fits in 32 bits.
  return static_cast<uint8_t>((v * 0xffffu / max) >> 8);
}

// Folds only s, so prefix must be given in lower case.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Clears what an earlier call left in out, so one piece can be reused in a loop. The result is 0
// only for empty input.
size_t splitSequence(std::string_view s, sequencePiece& out) {
  out.kind = pieceKind::text;
  out.marker = 0;
  out.intermediate = 0;
  out.final = 0;
  out.params.Reset();
  out.length = s.empty() ? 0 : splitPiece(s, out);
  return out.length;
}

size_t firstClusterLength(std::string_view s) {
  int32_t prev;
  size_t i = runeAt(s, 0, prev);
  if (i == 0) return s.empty() ? 0 : 1;
  // The state must carry over from pair to pair: it is how utf8proc joins two regional indicators
  // into one flag and starts a new cluster at the third.
  utf8proc_int32_t state = 0;
  while (i < s.size()) {
    int32_t cp;
    const size_t len = runeAt(s, i, cp);
    if (len == 0 || utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
    prev = cp;
    i += len;
  }
  return i;
}

std::optional<rgbaColor> parseXColor(std::string_view spec) {
  if (!spec.empty() && spec[0] == '#') {
    const std::string_view hex = spec.substr(1);
    // Three channels of 1 to 4 digits each, so just 3, 6, 9 or 12 digits pass.
    if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) return std::nullopt;
    const size_t n = hex.size() / 3;
    uint8_t ch[3];
    for (size_t c = 0; c < 3; ++c) {
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        const int d = hexDigit(hex[c * n + k]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      // The digits are the most significant bits of the channel.
      ch[c] = static_cast<uint8_t>(n == 1 ? v << 4 : v >> (4 * (n - 2)));
    }
    return rgbaColor{ch[0], ch[1], ch[2], 0xff};
  }
  size_t channels;
  if (hasPrefixFold(spec, "rgba:")) {
    spec.remove_prefix(5);
    channels = 4;
  } else if (hasPrefixFold(spec, "rgb:")) {
    spec.remove_prefix(4);
    channels = 3;
  } else {
    return std::nullopt;
  }
  uint8_t ch[4] = {0, 0, 0, 0xff};
  for (size_t c = 0; c < channels; ++c) {
    const size_t slash = spec.find('/');
    const bool last = c + 1 == channels;
    // A slash must follow each channel but the last, so both too few and too many channels are
    // rejected: "rgb:1/2/3/4" fails at its third channel, where a slash is still found.
    if (last != (slash == std::string_view::npos)) return std::nullopt;
    const auto v = scaledChannel(spec.substr(0, slash));
    if (!v) return std::nullopt;
    ch[c] = *v;
    if (!last) spec.remove_prefix(slash + 1);
  }
  return rgbaColor{ch[0], ch[1], ch[2], ch[3]};
}

// Use out only when the result is true: an odd length leaves it untouched, while a bad digit
// leaves the bytes decoded so far. hex must not view out itself, which is cleared before the
// reading starts.
bool decodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]);
    const int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

namespace {

// A decimal integer, optionally negative; saturates rather than overflows.
std::optional<int> kittyInt(std::string_view v) {
  bool negative = false;
  if (!v.empty() && v[0] == '-') {
    negative = true;
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Clamping after each digit keeps the next n * 10 within 64 bits, and later characters are
    // still checked. "99999999999" gives 2147483647, while "-" alone is no number.
    if (n > INT32_MAX) n = INT32_MAX;
  }
  return static_cast<int>(negative ? -n : n);
}

}  // namespace

// Sets only the fields whose keys appear, so the caller's earlier values remain for the rest, and
// a repeated key takes its last usable value. "a=T,f=100,s=,i=7" sets Action to 'T', Format to 100
// and ID to 7, and skips the empty s.
void parseKittyGraphicsOptions(std::string_view data, KittyGraphicsOptions& out) {
  while (!data.empty()) {
    const size_t comma = data.find(',');
    const std::string_view pair = data.substr(0, comma);
    data = comma == std::string_view::npos ? std::string_view() : data.substr(comma + 1);
    const size_t eq = pair.find('=');
    if (eq != 1) continue;  // every key is one letter
    const char key = pair[0];
    const std::string_view value = pair.substr(2);
    if (value.empty()) continue;
    // Keys whose value is a letter are handled first and go straight on to the next pair; kittyInt
    // would reject their values. Upper and lower case keys are different options throughout.
    switch (key) {
      case 'a':
        out.Action = value[0];
        continue;
      case 't':
        out.Transmission = value[0];
        continue;
      case 'o':
        out.Compression = value[0];
        continue;
      case 'd':
        out.Delete = value[0];
        continue;
      default:
        break;
    }
    const auto n = kittyInt(value);
    if (!n) continue;
    switch (key) {
      case 'q':
        out.Quiet = *n;
        break;
      case 'i':
        out.ID = *n;
        break;
      case 'I':
        out.Number = *n;
        break;
      case 'p':
        out.PlacementID = *n;
        break;
      case 'f':
        out.Format = *n;
        break;
      case 's':
        out.ImageWidth = *n;
        break;
      case 'v':
        out.ImageHeight = *n;
        break;
      case 'S':
        out.Size = *n;
        break;
      case 'O':
        out.Offset = *n;
        break;
      case 'm':
        // Flags are true for exactly 1; any other number stores false instead of being ignored.
        out.Chunk = *n == 1;
        break;
      case 'x':
        out.X = *n;
        break;
      case 'y':
        out.Y = *n;
        break;
      case 'w':
        out.Width = *n;
        break;
      case 'h':
        out.Height = *n;
        break;
      case 'X':
        out.OffsetX = *n;
        break;
      case 'Y':
        out.OffsetY = *n;
        break;
      case 'c':
        out.Columns = *n;
        break;
      case 'r':
        out.Rows = *n;
        break;
      case 'z':
        // Numbers are stored with their sign, so "z=-1" gives -1.
        out.Z = *n;
        break;
      case 'C':
        out.DoNotMoveCursor = *n == 1;
        break;
      case 'U':
        out.VirtualPlacement = *n == 1;
        break;
      case 'P':
        out.ParentID = *n;
        break;
      case 'Q':
        out.ParentPlacementID = *n;
        break;
      case 'H':
        out.RelativeX = *n;
        break;
      case 'V':
        out.RelativeY = *n;
        break;
      default:
        break;
    }
  }
}

}  // namespace veltra::cellvane
