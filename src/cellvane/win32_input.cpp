#include "cellvane/detail/win32_input.hpp"

#include <algorithm>

#include "cellvane/detail/ansi.hpp"
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane::detail {

namespace {

struct piece {
  size_t len;
  bool record;
  int32_t uc;
  bool keyDown;
};

// The next piece at the front of s, and whether it is a character-only
// record: a control sequence ending in "_", without private marker or
// intermediate byte, whose first parameter is 0 or missing.
piece nextPiece(std::string_view s) {
  sequencePiece sp;
  const size_t len = splitSequence(s, sp);
  piece p{std::max<size_t>(len, 1), false, 0, false};
  if (sp.kind == pieceKind::csi && sp.final == '_' && sp.marker == 0 && sp.intermediate == 0 &&
      sp.params.Get(0, 0) == 0) {
    p.record = true;
    p.uc = sp.params.Get(2, 0);
    p.keyDown = sp.params.Get(3, 0) != 0;
  }
  return p;
}

void appendKeyUpReports(std::string& out, const std::vector<int32_t>& runes) {
  std::string text;
  for (int32_t r : runes) AppendRune(text, static_cast<char32_t>(std::max<int32_t>(r, 0)));
  for (std::string_view cluster : sys::Graphemes(text)) {
    std::vector<uint32_t> cps;
    std::string_view rest = cluster;
    while (!rest.empty()) {
      const DecodedRune d = DecodeRune(rest);
      cps.push_back(d.width == 0 ? kRuneError : static_cast<uint32_t>(d.rune));
      rest.remove_prefix(d.width == 0 ? 1 : d.width);
    }
    // Each report carries its own cluster's first character as its key.
    out += "\x1b[";
    out += std::to_string(cps.empty() ? 0 : cps[0]);
    out += ";1:3;";
    for (size_t i = 0; i < cps.size(); ++i) {
      if (i > 0) out += ':';
      if (cps[i] != 0) out += std::to_string(cps[i]);
    }
    out += 'u';
  }
}

}  // namespace

void storeGraphemeRune(win32InputState& st, int direction, int32_t unit) {
  const int d = direction != 0 ? 1 : 0;
  if (st.utf16Half[d]) {
    st.utf16Half[d] = false;
    st.utf16Buf[d][1] = unit;
    const int64_t hi = static_cast<int64_t>(st.utf16Buf[d][0]) - 0xD800;
    const int64_t lo = static_cast<int64_t>(unit) - 0xDC00;
    int32_t r = 0xFFFD;
    if (hi >= 0 && hi <= 1023 && lo >= 0 && lo <= 1023) {
      r = static_cast<int32_t>(0x10000 + (hi << 10) + lo);
    }
    st.graphemeBuf[d].push_back(r);
    return;
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    st.utf16Half[d] = true;
    st.utf16Buf[d][0] = unit;
    return;
  }
  st.graphemeBuf[d].push_back(unit);
}

std::string encodeGraphemeBufs(win32InputState& st) {
  std::string out;
  if (!st.graphemeBuf[0].empty()) {
    appendKeyUpReports(out, st.graphemeBuf[0]);
    st.graphemeBuf[0].clear();
  }
  if (!st.graphemeBuf[1].empty()) {
    for (int32_t r : st.graphemeBuf[1]) {
      AppendRune(out, static_cast<char32_t>(std::max<int32_t>(r, 0)));
    }
    st.graphemeBuf[1].clear();
  }
  return out;
}

win32Rewrite deserializeWin32Input(win32InputState& st, std::string_view in) {
  win32Rewrite rw;
  // Every record ends in "_": without one there is nothing to take.
  if (in.find('_') == std::string_view::npos) {
    rw.segments.push_back({0, in.size(), 0, in.size(), false});
    return rw;
  }
  size_t pos = 0;
  size_t runStart = 0;
  bool inRun = false;
  auto flush = [&] {
    if (!inRun) return;
    const size_t start = rw.out.size();
    rw.out += encodeGraphemeBufs(st);
    rw.segments.push_back({start, rw.out.size(), runStart, pos, true});
    inRun = false;
  };
  while (pos < in.size()) {
    const piece p = nextPiece(in.substr(pos));
    if (p.record) {
      if (!inRun) {
        if (rw.identity) {
          rw.out.assign(in.substr(0, pos));
          if (pos > 0) rw.segments.push_back({0, pos, 0, pos, false});
          rw.identity = false;
        }
        rw.runs.push_back({pos, st});
        inRun = true;
        runStart = pos;
      }
      storeGraphemeRune(st, p.keyDown ? 1 : 0, p.uc);
      rw.taken += p.len;
      pos += p.len;
      continue;
    }
    flush();
    if (!rw.identity) {
      const size_t start = rw.out.size();
      rw.out.append(in.substr(pos, p.len));
      rw.segments.push_back({start, rw.out.size(), pos, pos + p.len, false});
    }
    pos += p.len;
  }
  flush();
  if (rw.identity) {
    rw.out.clear();
    rw.segments.push_back({0, in.size(), 0, in.size(), false});
  }
  return rw;
}

size_t win32Rewrite::inputConsumed(size_t outConsumed) const {
  if (identity) return outConsumed;
  size_t consumed = 0;
  for (const rewriteSegment& seg : segments) {
    if (outConsumed >= seg.outEnd) {
      consumed = seg.inEnd;
      continue;
    }
    if (!seg.fromRecords && outConsumed > seg.outStart) {
      consumed = seg.inStart + (outConsumed - seg.outStart);
    }
    break;
  }
  return consumed;
}

void restoreUnconsumedRecords(win32InputState& st, const win32Rewrite& rw, size_t consumed) {
  for (const recordRun& run : rw.runs) {
    if (run.inStart >= consumed) {
      st = run.before;
      return;
    }
  }
}

}  // namespace veltra::cellvane::detail
