#include "cellvane/styled_string.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "cellvane/detail/ansi.hpp"
#include "cellvane/detail/styled_string.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane {
namespace {

static_assert(kMaxSgrParams <= seqParams::kCapacity);

// Interning tells styles apart by exact value: a basic red and the palette
// index 1 look alike on screen but turn into different SGR codes, so they
// must not share one record.
bool sameColor(const OptColor& a, const OptColor& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->kind == b->kind && a->Index == b->Index && a->R == b->R && a->G == b->G &&
         a->B == b->B && a->A == b->A;
}

bool sameStyle(const Style& a, const Style& b) {
  return a.Underline == b.Underline && a.Attrs == b.Attrs && sameColor(a.Fg, b.Fg) &&
         sameColor(a.Bg, b.Bg) && sameColor(a.UnderlineColor, b.UnderlineColor);
}

bool zeroStyle(const Style& s) { return sameStyle(s, Style{}); }

uint64_t colorKey(const OptColor& c) {
  if (!c) return 0;
  return (uint64_t{1} << 63) ^ (uint64_t{static_cast<uint8_t>(c->kind)} << 56) ^
         (uint64_t{c->Index} << 48) ^ (uint64_t{c->R} << 32) ^ (uint64_t{c->G} << 16) ^ c->B ^
         (uint64_t{c->A} << 40);
}

struct styleHash {
  size_t operator()(const Style& s) const {
    uint64_t h = (uint64_t{s.Underline} << 8) | s.Attrs;
    for (const OptColor* c : {&s.Fg, &s.Bg, &s.UnderlineColor}) {
      h = (h ^ colorKey(*c)) * 0x100000001b3ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct styleSame {
  bool operator()(const Style& a, const Style& b) const { return sameStyle(a, b); }
};

// Feeds SGR parameter text into p, keeping the first kMaxSgrParams
// parameters; the rest is dropped. Bytes that are not parameter bytes are
// skipped.
void parseParams(std::string_view text, seqParams& p) {
  p.Reset();
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x30 || b > 0x3f) continue;
    if (!p.Feed(b, kMaxSgrParams)) return;
  }
}

uint8_t low8(int32_t v) { return static_cast<uint8_t>(v & 0xff); }

uint16_t wide16(int32_t v) { return static_cast<uint16_t>(low8(v) * 0x101); }

// CMYK to 16-bit channels, as an ink model: each ink takes its share of the
// light that black leaves.
ColorValue cmykColor(int32_t c, int32_t m, int32_t y, int32_t k) {
  const uint32_t w = 0xffff - uint32_t{wide16(k)};
  const auto ch = [w](int32_t ink) {
    return static_cast<uint16_t>((0xffff - uint32_t{wide16(ink)}) * w / 0xffff);
  };
  return ColorValue::Other(ch(c), ch(m), ch(y), 0xffff);
}

// The extended colour whose code (38, 48 or 58) is parameter i, in the forms
// of ITU T.416 with ";" or ":" between the parts. Returns how many
// parameters it uses, the code included, and sets out; 0 when the form is
// incomplete or unknown, leaving out alone.
size_t readColor(const seqParams& p, size_t i, OptColor& out) {
  const size_t n = p.Size();
  // What follows the code: with ":" the parameters joined to it by colons,
  // with ";" everything up to the end.
  size_t avail = 0;
  const bool colon = p.HasSub(i);
  if (colon) {
    for (size_t k = i + 1; k < n && p.HasSub(k - 1); ++k) ++avail;
  } else {
    avail = n - i - 1;
  }
  if (avail < 1) return 0;
  const auto at = [&](size_t k) { return p.Get(i + k, 0); };
  switch (at(1)) {
    case 0:  // implementation-defined: no colour
      out.reset();
      return 2;
    case 1:  // transparent
      out = ColorValue::Other(0, 0, 0, 0);
      return 2;
    case 2:
      // The colon form may put a colour-space identifier before the channels.
      if (colon && avail >= 5) {
        out = ColorValue::RGB(low8(at(3)), low8(at(4)), low8(at(5)));
        return 6;
      }
      if (avail < 4) return 0;
      out = ColorValue::RGB(low8(at(2)), low8(at(3)), low8(at(4)));
      return 5;
    case 3:
      if (avail < 4) return 0;
      out = cmykColor(at(2), at(3), at(4), 0);
      return 5;
    case 4:
      if (avail < 5) return 0;
      out = cmykColor(at(2), at(3), at(4), at(5));
      return 6;
    case 5:
      if (avail < 2) return 0;
      out = ColorValue::Indexed(low8(at(2)));
      return 3;
    case 6:
      if (avail < 5) return 0;
      out = ColorValue::Other(wide16(at(2)), wide16(at(3)), wide16(at(4)), wide16(at(5)));
      return 6;
    default:
      return 0;
  }
}

void applySgr(const seqParams& p, Style& style) {
  const size_t n = p.Size();
  if (n == 0) {
    style = Style{};
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const int32_t code = p.Get(i, 0);
    OptColor* extended = nullptr;
    switch (code) {
      case 0:
        style = Style{};
        break;
      case 1:
        style.Attrs |= AttrBold;
        break;
      case 2:
        style.Attrs |= AttrFaint;
        break;
      case 3:
        style.Attrs |= AttrItalic;
        break;
      case 4:
        if (p.HasSub(i) && i + 1 < n) {
          const int32_t v = p.Get(i + 1, 0);
          if (v >= UnderlineNone && v <= UnderlineDashed) {
            style.Underline = static_cast<uint8_t>(v);
            ++i;
          }
        } else {
          style.Underline = UnderlineSingle;
        }
        break;
      case 5:
        style.Attrs |= AttrSlowBlink;
        break;
      case 6:
        style.Attrs |= AttrRapidBlink;
        break;
      case 7:
        style.Attrs |= AttrReverse;
        break;
      case 8:
        style.Attrs |= AttrConceal;
        break;
      case 9:
        style.Attrs |= AttrStrikethrough;
        break;
      case 22:
        style.Attrs &= static_cast<uint8_t>(~(AttrBold | AttrFaint));
        break;
      case 23:
        style.Attrs &= static_cast<uint8_t>(~AttrItalic);
        break;
      case 24:
        style.Underline = UnderlineNone;
        break;
      case 25:
        style.Attrs &= static_cast<uint8_t>(~(AttrSlowBlink | AttrRapidBlink));
        break;
      case 27:
        style.Attrs &= static_cast<uint8_t>(~AttrReverse);
        break;
      case 28:
        style.Attrs &= static_cast<uint8_t>(~AttrConceal);
        break;
      case 29:
        style.Attrs &= static_cast<uint8_t>(~AttrStrikethrough);
        break;
      case 38:
        extended = &style.Fg;
        break;
      case 39:
        style.Fg.reset();
        break;
      case 48:
        extended = &style.Bg;
        break;
      case 49:
        style.Bg.reset();
        break;
      case 58:
        extended = &style.UnderlineColor;
        break;
      case 59:
        style.UnderlineColor.reset();
        break;
      default:
        if (code >= 30 && code <= 37) {
          style.Fg = ColorValue::Basic(static_cast<uint8_t>(code - 30));
        } else if (code >= 40 && code <= 47) {
          style.Bg = ColorValue::Basic(static_cast<uint8_t>(code - 40));
        } else if (code >= 90 && code <= 97) {
          style.Fg = ColorValue::Basic(static_cast<uint8_t>(code - 82));
        } else if (code >= 100 && code <= 107) {
          style.Bg = ColorValue::Basic(static_cast<uint8_t>(code - 92));
        }
        break;
    }
    if (extended) {
      const size_t used = readColor(p, i, *extended);
      if (used > 0) i += used - 1;
    }
  }
}

// The payload of an OSC sequence that ended properly (BEL, ESC "\" or the
// 8-bit ST), or false for one that was cut short or never ended.
bool oscPayload(std::string_view seq, std::string_view& payload) {
  const size_t intro = static_cast<unsigned char>(seq[0]) == kEsc ? 2 : 1;
  if (seq.size() >= intro + 2 && seq.substr(seq.size() - 2) == "\x1b\\") {
    payload = seq.substr(intro, seq.size() - intro - 2);
    return true;
  }
  const auto last = static_cast<unsigned char>(seq.back());
  if (seq.size() >= intro + 1 && (last == kBel || last == kSt)) {
    payload = seq.substr(intro, seq.size() - intro - 1);
    return true;
  }
  return false;
}

// Whether the OSC payload's command number (its digits before the first
// ";") is 8.
bool isHyperlink(std::string_view payload) {
  const size_t semi = payload.find(';');
  const std::string_view num = payload.substr(0, semi);
  if (num.empty()) return false;
  int32_t v = 0;
  for (const char c : num) {
    if (c < '0' || c > '9') return false;
    v = v > 100 ? 100 : v * 10 + (c - '0');
  }
  return v == 8;
}

// The state of one drawing call. Pens and links are interned so that cells
// drawn with equal values share one record; the zero ones are null.
class drawing {
 public:
  drawing(Screen& screen, const WidthMethod& method, int x, int y, Area area)
      : screen_(screen), method_(method), area_(area), x_(x), y_(y) {}

  void run(std::string_view text);

 private:
  bool inside() const {
    return area_.Min.X <= x_ && x_ < area_.Max.X && area_.Min.Y <= y_ && y_ < area_.Max.Y;
  }
  const StyleRef& penRef();
  const LinkRef& linkRef();
  void putCell(std::string_view piece, int width);
  // Appends bytes to the content of the cell drawn last, when there is one.
  // The joined text is stored once, before the next cell or at the end, so
  // a long run of marks on one cell does not make a cell text per mark.
  void appendToLast(std::string_view bytes);
  void storeJoined();
  void control(std::string_view piece, const sequencePiece& info);

  Screen& screen_;
  const WidthMethod& method_;
  const Area area_;
  // Wide enough that advancing past an area at the end of int cannot wrap.
  int64_t x_, y_;

  Style pen_;
  bool penChanged_ = false;
  StyleRef penRef_;
  std::unordered_map<Style, StyleRef, styleHash, styleSame> styles_;

  Link link_;
  bool linkChanged_ = false;
  LinkRef linkRef_;
  std::map<std::pair<std::string, std::string>, LinkRef> links_;

  std::string pending_;
  bool drawn_ = false;
  int lastX_ = 0, lastY_ = 0;
  Cell cell_;  // reused for every cell; the screen stores a copy
  bool joining_ = false;
  Cell joined_;
  std::string joinedText_;
};

const StyleRef& drawing::penRef() {
  if (penChanged_) {
    penChanged_ = false;
    if (zeroStyle(pen_)) {
      penRef_.reset();
    } else {
      auto [it, added] = styles_.try_emplace(pen_);
      if (added) it->second = StyleRef(pen_);
      penRef_ = it->second;
    }
  }
  return penRef_;
}

const LinkRef& drawing::linkRef() {
  if (linkChanged_) {
    linkChanged_ = false;
    if (link_.IsZero()) {
      linkRef_.reset();
    } else {
      auto [it, added] = links_.try_emplace({link_.Params, link_.URL});
      if (added) it->second = LinkRef(link_);
      linkRef_ = it->second;
    }
  }
  return linkRef_;
}

void drawing::putCell(std::string_view piece, int width) {
  storeJoined();
  if (!inside()) {
    // Dropped, and x stays: the rest of the row goes too, up to the next
    // line feed or carriage return.
    pending_.clear();
    return;
  }
  if (pending_.empty()) {
    cell_.Content.assign(piece);
  } else {
    pending_ += piece;
    cell_.Content.assign(pending_);
  }
  pending_.clear();
  cell_.Width = width;
  // Most cells carry the pen of the cell before; the reference is copied
  // only when it changed.
  if (const StyleRef& style = penRef(); cell_.Style != style) cell_.Style = style;
  if (const LinkRef& link = linkRef(); cell_.Link != link) cell_.Link = link;
  const int x = static_cast<int>(x_), y = static_cast<int>(y_);
  screen_.SetCell(x, y, &cell_);
  drawn_ = true;
  lastX_ = x;
  lastY_ = y;
  x_ += width;
}

void drawing::appendToLast(std::string_view bytes) {
  if (!drawn_) return;
  if (!joining_) {
    const Cell* last = screen_.CellAt(lastX_, lastY_);
    if (!last) return;
    joined_ = *last;
    joinedText_.assign(last->Content.view());
    joining_ = true;
  }
  joinedText_.append(bytes);
}

void drawing::storeJoined() {
  if (!joining_) return;
  joining_ = false;
  joined_.Content.assign(joinedText_);
  screen_.SetCell(lastX_, lastY_, &joined_);
}

void drawing::control(std::string_view piece, const sequencePiece& info) {
  switch (info.kind) {
    case pieceKind::csi: {
      if (info.final != 'm' || info.marker != 0 || info.intermediate != 0) return;
      const size_t intro = static_cast<unsigned char>(piece[0]) == kEsc ? 2 : 1;
      seqParams params;
      parseParams(piece.substr(intro, piece.size() - intro - 1), params);
      applySgr(params, pen_);
      penChanged_ = true;
      return;
    }
    case pieceKind::osc: {
      std::string_view payload;
      if (!oscPayload(piece, payload)) return;
      payload = payload.substr(0, kMaxOscPayload);
      if (!isHyperlink(payload)) return;
      ReadLink(payload, link_);
      linkChanged_ = true;
      return;
    }
    case pieceKind::control:
      if (piece[0] == '\n') {
        ++y_;
        x_ = area_.Min.X;
      } else if (piece[0] == '\r') {
        x_ = area_.Min.X;
      }
      return;
    case pieceKind::text:
      // A zero-width cluster (a lone combining mark, a joiner) belongs to
      // the cell before it; a stray continuation byte is dropped.
      if (static_cast<unsigned char>(piece[0]) >= 0xc0) appendToLast(piece);
      return;
    case pieceKind::dcs:
    case pieceKind::apc:
    case pieceKind::sos:
    case pieceKind::pm:
      if (passThrough(piece)) pending_.append(piece);
      return;
    case pieceKind::esc:
      return;
  }
}

void drawing::run(std::string_view text) {
  sequencePiece info;
  while (!text.empty() && y_ < area_.Max.Y) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= 0x20 && first < 0x7f &&
        (text.size() == 1 || static_cast<unsigned char>(text[1]) < 0x80)) {
      // Plain ASCII, the bulk of most frames: one byte, one column.
      putCell(text.substr(0, 1), 1);
      text.remove_prefix(1);
      continue;
    }
    const size_t len = splitSequence(text, info);
    const std::string_view piece = text.substr(0, len);
    text.remove_prefix(len);
    const auto b0 = static_cast<unsigned char>(piece[0]);
    int width = 0;
    if (info.kind == pieceKind::text) {
      if (b0 >= 0x20 && b0 < 0x7f) {
        // A printable ASCII byte, or the cluster it starts with the
        // combining marks after it.
        width = len == 1 ? 1 : method_.StringWidth(piece);
      } else if (b0 >= 0xc0) {
        width = method_.StringWidth(piece);
      }
    }
    if (width > 0) {
      putCell(piece, width);
    } else {
      control(piece, info);
    }
  }
  if (!pending_.empty()) appendToLast(pending_);
  storeJoined();
}

}  // namespace

void printString(Screen& screen, const WidthMethod& method, int x, int y, Area area,
                 std::string_view text) {
  drawing(screen, method, x, y, area).run(text);
}

bool passThrough(std::string_view seq) {
  if (seq.empty()) return false;
  const auto b0 = static_cast<unsigned char>(seq[0]);
  size_t intro;
  if (b0 == kEsc) {
    if (seq.size() < 2) return false;
    const char c = seq[1];
    if (c != '_' && c != 'P' && c != 'X' && c != '^') return false;
    intro = 2;
  } else if (b0 == 0x9f || b0 == 0x90 || b0 == 0x98 || b0 == 0x9e) {
    intro = 1;
  } else {
    return false;
  }
  return seq.size() >= intro + 2 && seq.substr(seq.size() - 2) == "\x1b\\";
}

void StyledString::Draw(Screen& screen, Area area) const {
  // Only positions the screen has are blanked, however large (or inverted)
  // the area is.
  screen.BlankArea(area);
  if (Text.find("\r\n") == std::string::npos) {
    printString(screen, screen.WidthMethod(), area.Min.X, area.Min.Y, area, Text);
    return;
  }
  std::string text;
  text.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') continue;
    text.push_back(Text[i]);
  }
  printString(screen, screen.WidthMethod(), area.Min.X, area.Min.Y, area, text);
}

StyledString StyledString::Untrusted(std::string_view text) {
  const std::string safe = SafeText(text);
  // SafeText leaves tabs and bytes that are not UTF-8, which a terminal
  // prints harmlessly. The drawing reader, though, takes a lone 0x80 to 0x9F
  // byte for an 8-bit introducer or control, so those go here, with the tab.
  std::string out;
  out.reserve(safe.size());
  const auto* p = reinterpret_cast<const unsigned char*>(safe.data());
  const auto* end = p + safe.size();
  while (p < end) {
    if (*p < 0x80) {
      if (*p != '\t') out.push_back(static_cast<char>(*p));
      ++p;
      continue;
    }
    const size_t len = UTF8SequenceLength(p, end);
    if (len > 0) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
      continue;
    }
    if (*p > 0x9f) out.push_back(static_cast<char>(*p));
    ++p;
  }
  return StyledString(std::move(out));
}

void ReadStyle(std::string_view params, Style& style) {
  seqParams p;
  parseParams(params, p);
  applySgr(p, style);
}

void ReadLink(std::string_view data, Link& link) {
  const size_t first = data.find(';');
  if (first == std::string_view::npos) return;
  const size_t second = data.find(';', first + 1);
  if (second == std::string_view::npos) return;
  link.Params.assign(data.substr(first + 1, second - first - 1));
  link.URL.assign(data.substr(second + 1));
}

}  // namespace veltra::cellvane
