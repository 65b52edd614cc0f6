// The small part of the ANSI escape-sequence grammar that terminal input
// needs: CSI and DCS parameter lists, a splitter of bytes into text clusters,
// controls and whole sequences, X11 colour specifications, hexadecimal text
// and the kitty graphics control data of graphics replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::cellvane {

struct KittyGraphicsOptions;

inline constexpr unsigned char kEsc = 0x1b;
inline constexpr unsigned char kBel = 0x07;
inline constexpr unsigned char kCan = 0x18;
inline constexpr unsigned char kSub = 0x1a;
inline constexpr unsigned char kSt = 0x9c;

// One CSI or DCS parameter: a non-negative number, missing when a separator
// was seen and no digit followed, and marked when a ":" (a sub-parameter)
// rather than a ";" followed it.
struct seqParam {
  int32_t value = 0;
  bool missing = false;
  bool hasSub = false;
};

// A parameter list of fixed capacity, filled byte by byte, so reading a
// sequence never allocates. Numbers saturate rather than overflow.
class seqParams {
 public:
  static constexpr size_t kCapacity = 32;

  // Number of parameters: separators plus one once any parameter byte (or a
  // private marker) was seen, else 0.
  size_t Size() const { return seen_ ? separators_ + 1 : 0; }
  const seqParam& operator[](size_t i) const { return items_[i]; }
  // Parameter i, or def when it is absent or missing.
  int32_t Get(size_t i, int32_t def) const {
    return i < Size() && !items_[i].missing ? items_[i].value : def;
  }
  // Parameter i exists and is not missing.
  bool Present(size_t i) const { return i < Size() && !items_[i].missing; }
  bool HasSub(size_t i) const { return i < Size() && items_[i].hasSub; }

  void Reset() {
    seen_ = false;
    separators_ = 0;
    items_[0] = seqParam{};
  }
  // A private marker counts as a parameter byte.
  void MarkSeen() { seen_ = true; }
  // Takes one parameter byte (0x30 to 0x3F). A separator that would start a
  // parameter beyond limit (at most kCapacity) is refused: false, and the
  // byte is not taken. Bytes 0x3C to 0x3F have no effect here.
  bool Feed(unsigned char b, size_t limit) {
    seen_ = true;
    seqParam& cur = items_[separators_];
    if (b >= '0' && b <= '9') {
      if (cur.missing) {
        cur.missing = false;
        cur.value = 0;
      }
      const int32_t d = b - '0';
      cur.value = cur.value > (INT32_MAX - d) / 10 ? INT32_MAX : cur.value * 10 + d;
      return true;
    }
    if (b == ';' || b == ':') {
      if (separators_ + 1 >= limit) return false;
      if (b == ':') cur.hasSub = true;
      ++separators_;
      items_[separators_] = seqParam{0, true, false};
      return true;
    }
    return true;
  }

 private:
  std::array<seqParam, kCapacity> items_{};
  size_t separators_ = 0;
  bool seen_ = false;
};

// What kind of piece splitSequence found.
enum class pieceKind : uint8_t {
  text,     // one grapheme cluster of printable text, or one byte that is not UTF-8
  control,  // one C0 or C1 control byte that introduces nothing
  esc,      // an escape sequence: ESC, intermediates 0x20 to 0x2F, a final byte
  csi,      // a control sequence (CSI)
  osc,      // an operating system command string
  dcs,      // a device control string
  apc,      // an application program command string
  sos,      // a start-of-string string
  pm,       // a privacy message string
};

// One piece of input. For a CSI: its private marker (0 when none), last
// intermediate byte (0 when none), final byte (0 when the sequence was cut
// short) and parameters (beyond kCapacity they are not kept).
struct sequencePiece {
  pieceKind kind = pieceKind::text;
  size_t length = 0;
  unsigned char marker = 0;
  unsigned char intermediate = 0;
  unsigned char final = 0;
  seqParams params;
};

// Splits the next piece off the front of s, as a terminal's parser would:
// a sequence runs through its final byte or terminator; an escape byte, or a
// C0 control other than CAN and SUB, that cannot continue a control sequence
// ends it before that byte; CAN and SUB end a string and are part of it; an
// unfinished sequence runs to the end of s. Returns the piece's length
// (at least 1 for a non-empty s, 0 for an empty one); never reads past s.
size_t splitSequence(std::string_view s, sequencePiece& out);

// Length of the first extended grapheme cluster of s, which begins with a
// valid UTF-8 sequence; the cluster stops before any invalid byte.
size_t firstClusterLength(std::string_view s);

// An 8-bit colour with alpha.
struct rgbaColor {
  uint8_t r = 0, g = 0, b = 0, a = 0xff;
};

// An X11 colour specification: "#" with 3, 6, 9 or 12 hexadecimal digits
// (the most significant bits of each channel), or "rgb:r/g/b" and
// "rgba:r/g/b/a" with 1 to 4 hexadecimal digits per channel, scaled to the
// channel's range (so "f", "ff", "fff" and "ffff" are all full).
std::optional<rgbaColor> parseXColor(std::string_view spec);

// Hexadecimal text (either case, an even number of digits) to bytes; false,
// with out unspecified, when the text is not hexadecimal.
bool decodeHex(std::string_view hex, std::string& out);

// The kitty graphics protocol's control data: comma-separated key=value
// pairs. Unknown keys and values that do not parse are skipped.
void parseKittyGraphicsOptions(std::string_view data, KittyGraphicsOptions& out);

}  // namespace veltra::cellvane
