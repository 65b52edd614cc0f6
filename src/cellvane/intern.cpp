// The records cells refer to by handle: styles, links and the text of long
// clusters, each interned once for the life of the process. Handles are
// looked up without a lock (records never move and are never freed); adding
// a record takes the table's lock. A table grows only by the distinct values
// drawn, and a table that is full hands out its last-resort value (the null
// handle, or the text cut to what fits inline) rather than failing.
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>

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

  // The handle of the record with this key, made by make() when new; 0 when
  // the table is full.
  template <typename Make>
  uint32_t intern(const Key& key, Make&& make) {
    std::lock_guard lock(mu_);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    const uint32_t id = next_;
    if (id >= kCapacity) return 0;
    const auto [k, offset] = place(id);
    T* chunk = chunks_[k].load(std::memory_order_relaxed);
    if (chunk == nullptr) {
      chunk = new T[size_t{kFirst} << k];
      chunks_[k].store(chunk, std::memory_order_release);
    }
    chunk[offset] = make();
    ++next_;
    ids_.emplace(key, id);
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

struct linkKeyHash {
  size_t operator()(const std::pair<std::string, std::string>& k) const {
    const size_t a = std::hash<std::string>{}(k.first);
    return a ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

using styleTable = internTable<Style, styleKey, styleKeyHash>;
using linkTable = internTable<Link, std::pair<std::string, std::string>, linkKeyHash>;
using textTable = internTable<std::string, std::string, std::hash<std::string>>;

// Never destroyed: cells in static storage may be read during exit.
styleTable& styles() {
  static auto* t = new styleTable;
  return *t;
}
linkTable& links() {
  static auto* t = new linkTable;
  return *t;
}
textTable& texts() {
  static auto* t = new textTable;
  return *t;
}

}  // namespace

StyleRef::StyleRef(const cellvane::Style& style)
    : id_(styles().intern(keyOf(style), [&] { return style; })) {}

const Style* StyleRef::get() const { return id_ == 0 ? nullptr : &styles().at(id_); }

LinkRef::LinkRef(const cellvane::Link& link)
    : id_(links().intern({link.URL, link.Params}, [&] { return link; })) {}

const Link* LinkRef::get() const { return id_ == 0 ? nullptr : &links().at(id_); }

void CellText::assign(std::string_view text) {
  std::memset(bytes_, 0, sizeof bytes_);
  if (text.size() <= kInline) {
    std::memcpy(bytes_, text.data(), text.size());
    len_ = static_cast<uint8_t>(text.size());
    return;
  }
  const std::string key(text);
  const uint32_t id = texts().intern(key, [&] { return key; });
  if (id == 0) {
    // Full: the longest whole code points that fit in place.
    size_t n = kInline;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
    std::memcpy(bytes_, text.data(), n);
    len_ = static_cast<uint8_t>(n);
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

std::string_view CellText::view() const {
  if (len_ <= kInline) return {bytes_, len_};
  uint32_t id;
  std::memcpy(&id, bytes_, sizeof id);
  return texts().at(id);
}

std::ostream& operator<<(std::ostream& os, const CellText& text) { return os << text.view(); }

}  // namespace veltra::cellvane
