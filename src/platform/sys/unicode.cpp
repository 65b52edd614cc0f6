#include "platform/sys/unicode.hpp"

#include "platform/utf8.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace veltra::sys {

namespace {

// Decodes the sequence at s[i] into cp and returns its length; an invalid
// byte gives cp = -1 and length 1 (so each such byte stands alone).
inline size_t decode(std::string_view s, size_t i, int32_t& cp) {
  const DecodedRune d = DecodeRune(s.substr(i));
  // Outside ASCII only an invalid byte decodes to a single byte.
  cp = d.width == 1 && d.rune >= 0x80 ? -1 : static_cast<int32_t>(d.rune);
  return d.width;
}

bool printableAscii(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

// Calls fn(begin, end) for each extended grapheme cluster of s.
template <typename F>
void forEachCluster(std::string_view s, F&& fn) {
  size_t start = 0;
  int32_t prev = -1;
  utf8proc_int32_t state = 0;
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp;
    size_t len = decode(s, i, cp);
    if (cp < 0) {
      if (i > start) fn(start, i);
      fn(i, i + 1);
      start = i + 1;
      prev = -1;
      state = 0;
    } else {
      if (prev >= 0 && utf8proc_grapheme_break_stateful(prev, cp, &state)) {
        fn(start, i);
        start = i;
      }
      prev = cp;
    }
    i += len;
  }
  if (start < s.size()) fn(start, s.size());
}

constexpr int32_t kVS16 = 0xFE0F;

bool regionalIndicator(int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// A character that VS16 turns into a (wide) emoji: pictographs and the
// keycap bases.
bool emojiCapable(int32_t cp) {
  if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) return true;
  return utf8proc_get_property(cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// Hangul medial vowels and final consonants (jungseong and jongseong, with
// their extended-B blocks): in a syllable written out as jamo they join the
// leading consonant, which alone takes the syllable's two columns. utf8proc
// gives them one column each; wcwidth and terminals give them none.
bool hangulTrailingJamo(int32_t cp) {
  return (cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF);
}

}  // namespace

size_t CountCodePoints(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      int32_t cp;
      i += decode(s, i, cp);
    }
    ++count;
  }
  return count;
}

std::vector<std::string_view> Graphemes(std::string_view s) {
  std::vector<std::string_view> out;
  forEachCluster(s, [&](size_t b, size_t e) { out.push_back(s.substr(b, e - b)); });
  return out;
}

int ClusterWidth(std::string_view cluster) {
  if (cluster.empty()) return 0;
  int32_t base;
  size_t i = decode(cluster, 0, base);
  if (base < 0) return 1;
  int width = utf8proc_charwidth(base);
  bool sawVS16 = false;
  while (i < cluster.size()) {
    int32_t cp;
    i += decode(cluster, i, cp);
    if (cp == kVS16) sawVS16 = true;
    if (regionalIndicator(base) && regionalIndicator(cp)) return 2;
    // A cluster led by a prepended or zero-width character takes the width
    // of the first character that has one.
    if (width == 0 && cp >= 0) width = utf8proc_charwidth(cp);
  }
  if (sawVS16 && width < 2 && emojiCapable(base)) return 2;
  return width;
}

size_t DisplayWidth(std::string_view s) {
  if (printableAscii(s)) return s.size();
  size_t width = 0;
  forEachCluster(s, [&](size_t b, size_t e) {
    width += static_cast<size_t>(ClusterWidth(s.substr(b, e - b)));
  });
  return width;
}

size_t CodePointsWidth(std::string_view s) {
  if (printableAscii(s)) return s.size();
  size_t width = 0;
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp;
    i += decode(s, i, cp);
    if (cp < 0) {
      width += 1;
    } else {
      const int w = hangulTrailingJamo(cp) ? 0 : utf8proc_charwidth(cp);
      if (w > 0) width += static_cast<size_t>(w);
    }
  }
  return width;
}

}  // namespace veltra::sys
