// The records cells refer to by handle: styles, links and the text of long
// clusters, each interned once for the life of the process. Handles are
// looked up without a lock (records never move and are never freed); adding
// a record takes the table's lock. A table grows only by the distinct values
// drawn, up to a budget of bytes; a table past its budget hands out a safe
// last resort rather than failing: the null handle for a style or link, and
// for a text its visible start without any escape string, which cut short
// could swallow what follows it.
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cellvane/cell.hpp"

namespace veltra::cellvane {

namespace {

// Records in chunks that never move: chunk k holds kFirst << k records, so
// a few chunk pointers cover every handle and a small table stays small.
// Handle 0 is never issued.
template <typename T, typename Key, typename Hash>
class internTable {
 public:
  static constexpr uint32_t kFirstBits = 6;
  static constexpr uint32_t kFirst = 1u << kFirstBits;
  static constexpr uint32_t kChunks = 18;  // about 16.7 million records
  static constexpr uint32_t kCapacity = (kFirst << kChunks) - kFirst;

  explicit internTable(size_t budget) : budget_(budget) {}

  // The handle of the record with this key, made by make() when new (the
  // map's key then views into the record); 0 when the table is full or the
  // record would take it past budget bytes.
  template <typename Make, typename KeyOf>
  uint32_t intern(const Key& key, size_t cost, Make&& make, KeyOf&& keyOf) {
    std::lock_guard lock(mu_);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    const uint32_t id = next_;
    if (id >= kCapacity || cost > budget_ - used_) return 0;
    used_ += cost;
    const auto [k, offset] = place(id);
    T* chunk = chunks_[k].load(std::memory_order_relaxed);
    if (chunk == nullptr) {
      chunk = new T[size_t{kFirst} << k];
      chunks_[k].store(chunk, std::memory_order_release);
    }
    chunk[offset] = make();
    ++next_;
    ids_.emplace(keyOf(chunk[offset]), id);
    return id;
  }

  const T& at(uint32_t id) const {
    const auto [k, offset] = place(id);
    return chunks_[k].load(std::memory_order_acquire)[offset];
  }

 private:
  struct where {
    uint32_t chunk, offset;
  };
  static where place(uint32_t id) {
    const uint32_t v = id + kFirst;
    const uint32_t k = static_cast<uint32_t>(std::bit_width(v)) - 1 - kFirstBits;
    return {k, v - (kFirst << k)};
  }

  std::mutex mu_;
  uint32_t next_ = 1;
  const size_t budget_;
  size_t used_ = 0;
  std::unordered_map<Key, uint32_t, Hash> ids_;
  std::array<std::atomic<T*>, kChunks> chunks_{};
};

// Exact fields: styles equal by channels but of different kinds keep their
// own records, so what a cell holds reads back unchanged.
uint64_t internColorKey(const OptColor& c) {
  if (!c) return 0;
  return (uint64_t{1} << 63) | (uint64_t{static_cast<uint8_t>(c->kind)} << 56) |
         (uint64_t{c->Index} << 48) | (uint64_t{c->R} << 32) | (uint64_t{c->G} << 16) | c->B;
}

struct styleKey {
  uint64_t fg, bg, ul;
  uint16_t fgA, bgA, ulA;
  uint8_t underline, attrs;
  bool operator==(const styleKey&) const = default;
};

styleKey keyOf(const Style& s) {
  auto alpha = [](const OptColor& c) -> uint16_t { return c ? c->A : 0; };
  return {internColorKey(s.Fg),
          internColorKey(s.Bg),
          internColorKey(s.UnderlineColor),
          alpha(s.Fg),
          alpha(s.Bg),
          alpha(s.UnderlineColor),
          s.Underline,
          s.Attrs};
}

struct styleKeyHash {
  size_t operator()(const styleKey& k) const {
    uint64_t h = (uint64_t{k.underline} << 8) | k.attrs;
    for (uint64_t v : {k.fg, k.bg, k.ul, uint64_t{k.fgA} << 32 | uint64_t{k.bgA} << 16 | k.ulA}) {
      h = (h ^ v) * 0x100000001b3ull;
      h ^= h >> 29;
    }
    return static_cast<size_t>(h);
  }
};

using linkKey = std::pair<std::string_view, std::string_view>;

struct linkKeyHash {
  size_t operator()(const linkKey& k) const {
    const size_t a = std::hash<std::string_view>{}(k.first);
    return a ^
           (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

using styleTable = internTable<Style, styleKey, styleKeyHash>;
using linkTable = internTable<Link, linkKey, linkKeyHash>;
using textTable = internTable<std::string, std::string_view, std::hash<std::string_view>>;

// What a record costs against its table's budget: its bytes and about as
// much again for its place in the map.
constexpr size_t kRecordOverhead = 64;
// Far above what any session draws: styles are themes' and tools' colours,
// links and long clusters the distinct ones on screen over a session.
constexpr size_t kStyleBudget = size_t{64} << 20;
constexpr size_t kLinkBudget = size_t{64} << 20;
constexpr size_t kTextBudget = size_t{128} << 20;

// Never destroyed: cells in static storage may be read during exit.
styleTable& styles() {
  static auto* t = new styleTable(kStyleBudget);
  return *t;
}
linkTable& links() {
  static auto* t = new linkTable(kLinkBudget);
  return *t;
}
textTable& texts() {
  static auto* t = new textTable(kTextBudget);
  return *t;
}

// The visible start of a text that could not be interned: its escape
// strings left out, then the longest run of whole code points that fits in
// place.
std::string_view visibleStart(std::string_view text, char (&out)[CellText::kInline]) {
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < CellText::kInline;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0x1b || b == 0x90 || b == 0x98 || b == 0x9e || b == 0x9f) {
      // A pass-through string: up to and with its ESC "\".
      const size_t end = text.find("\x1b\\", i + 1);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    size_t len = 1;
    if (b >= 0xf0)
      len = 4;
    else if (b >= 0xe0)
      len = 3;
    else if (b >= 0xc0)
      len = 2;
    if (i + len > text.size() || n + len > CellText::kInline) break;
    std::memcpy(out + n, text.data() + i, len);
    n += len;
    i += len;
  }
  return {out, n};
}

}  // namespace

StyleRef::StyleRef(const cellvane::Style& style)
    : id_(styles().intern(
          keyOf(style), sizeof(Style) + kRecordOverhead, [&] { return style; },
          [](const Style& s) { return keyOf(s); })) {}

const Style* StyleRef::get() const { return id_ == 0 ? nullptr : &styles().at(id_); }

LinkRef::LinkRef(const cellvane::Link& link)
    : id_(links().intern(
          linkKey{link.URL, link.Params}, link.URL.size() + link.Params.size() + kRecordOverhead,
          [&] { return link; },
          [](const Link& l) {
            return linkKey{l.URL, l.Params};
          })) {}

const Link* LinkRef::get() const { return id_ == 0 ? nullptr : &links().at(id_); }

void CellText::assign(std::string_view text) {
  std::memset(bytes_, 0, sizeof bytes_);
  if (text.size() <= kInline) {
    std::memcpy(bytes_, text.data(), text.size());
    len_ = static_cast<uint8_t>(text.size());
    return;
  }
  const uint32_t id = texts().intern(
      text, text.size() + kRecordOverhead, [&] { return std::string(text); },
      [](const std::string& t) { return std::string_view(t); });
  if (id == 0) {
    char start[kInline];
    const std::string_view kept = visibleStart(text, start);
    std::memcpy(bytes_, kept.data(), kept.size());
    len_ = static_cast<uint8_t>(kept.size());
    return;
  }
  std::memcpy(bytes_, &id, sizeof id);
  len_ = kLong;
}

void CellText::append(std::string_view more) {
  if (more.empty()) return;
  std::string joined(view());
  joined += more;
  assign(joined);
}

std::string_view CellText::longView() const {
  uint32_t id;
  std::memcpy(&id, bytes_, sizeof id);
  return texts().at(id);
}

std::ostream& operator<<(std::ostream& os, const CellText& text) { return os << text.view(); }

}  // namespace veltra::cellvane
