/*
 * Converts between raw bytes and base64 text, with the standard or URL alphabet and with or
 * without "=" padding, as chosen by the encoding argument. Encoding computes the exact output
 * length first, grows the string once and writes through a pointer, so the length formula and the
 * writes must agree. Decoding is strict: it takes up to four characters at a time through a
 * reverse table built at compile time, and stops with an error carrying a byte offset at a foreign
 * character, misplaced padding or nonzero leftover bits.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace veltra {

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct DecodeMap {
  std::array<uint8_t, 256> v;
  constexpr explicit DecodeMap(const char* alphabet) : v() {
    // 0xFF can't collide with a real value, which is at most 63. "=" keeps it too, so the decoder
    // meets padding in its not-in-alphabet branch.
    for (auto& x : v) x = 0xFF;
    for (int i = 0; i < 64; ++i)
      v[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeMap kStdDecode(kStdAlphabet);
constexpr DecodeMap kURLDecode(kURLAlphabet);

Error corruptInput(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

size_t Base64EncodedLen(size_t n, Base64Encoding enc) {
  if (enc.padded) return (n + 2) / 3 * 4;
  // The tail's bits are rounded up to whole 6-bit characters: 1 byte gives (8 + 5) / 6 = 2, 2
  // bytes give (16 + 5) / 6 = 3.
  return n / 3 * 4 + (n % 3 * 8 + 5) / 6;
}

// Appends after what out already holds. data must not view out's own buffer, because the resize
// may reallocate it.
void Base64Append(std::string& out, std::string_view data, Base64Encoding enc) {
  const char* alphabet = enc.url ? kURLAlphabet : kStdAlphabet;
  const size_t start = out.size();
  out.resize(start + Base64EncodedLen(data.size(), enc));
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    *dst++ = alphabet[(v >> 18) & 0x3F];
    *dst++ = alphabet[(v >> 12) & 0x3F];
    *dst++ = alphabet[(v >> 6) & 0x3F];
    *dst++ = alphabet[v & 0x3F];
  }
  const size_t rem = n - i;
  if (rem == 0) return;
  // The missing low bytes stay zero, so "M" (0x4D) becomes "TQ", plus "==" when padded.
  uint32_t v = uint32_t{src[i]} << 16;
  if (rem == 2) v |= uint32_t{src[i + 1]} << 8;
  *dst++ = alphabet[(v >> 18) & 0x3F];
  *dst++ = alphabet[(v >> 12) & 0x3F];
  if (rem == 2) {
    *dst++ = alphabet[(v >> 6) & 0x3F];
    if (enc.padded) *dst++ = '=';
  } else if (enc.padded) {
    *dst++ = '=';
    *dst++ = '=';
  }
}

std::string Base64Encode(std::string_view data, Base64Encoding enc) {
  std::string out;
  Base64Append(out, data, enc);
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc) {
  const auto& map = (enc.url ? kURLDecode : kStdDecode).v;
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  size_t si = 0;
  // One quantum of up to four characters per round; the reported offsets are
  // those of the first character that makes the input invalid.
  while (si < n) {
    uint8_t q[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool end = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == n) {
        // One character carries only 6 bits, too few for a byte; with padding on, a short final
        // quantum is always an error.
        if (j == 1 || enc.padded) return corruptInput(si - j);
        dlen = j;
        end = true;
        break;
      }
      const unsigned char in = src[si++];
      const uint8_t v = map[in];
      if (v != 0xFF) {
        q[j] = v;
        continue;
      }
      if (in != '=' || !enc.padded) return corruptInput(si - 1);
      // Padding: only after two or three characters of a quantum, and then
      // it must close the input.
      if (j < 2) return corruptInput(si - 1);
      if (j == 2) {
        if (si == n) return corruptInput(n);
        if (src[si] != '=') return corruptInput(si - 1);
        ++si;
      }
      if (si < n) return corruptInput(si);
      dlen = j;
      end = true;
      break;
    }
    const uint32_t val =
        (uint32_t{q[0]} << 18) | (uint32_t{q[1]} << 12) | (uint32_t{q[2]} << 6) | uint32_t{q[3]};
    const auto b0 = static_cast<char>(val >> 16), b1 = static_cast<char>(val >> 8),
               b2 = static_cast<char>(val);
    switch (dlen) {
      case 4:
        out.push_back(b0);
        out.push_back(b1);
        out.push_back(b2);
        break;
      case 3:
        // Bits beyond the last whole byte must be zero, so that each byte string has one accepted
        // spelling per encoding: "TQ==" decodes to "M", while "TR==" leaves b1 = 0x10 and is
        // rejected below.
        if (b2 != 0) return corruptInput(si - 1);
        out.push_back(b0);
        out.push_back(b1);
        break;
      case 2:
        if (b1 != 0 || b2 != 0) return corruptInput(si - 2);
        out.push_back(b0);
        break;
      default:
        break;
    }
    if (end) break;
  }
  return out;
}

}  // namespace veltra
