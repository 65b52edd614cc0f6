// The entry points, the renderer and piece caches, and the block cutting of
// growing texts.
#include "tui/transcript/markdown.hpp"
#include "tui/chrome/safe.hpp"

#include <map>
#include <mutex>
#include <optional>

#include <re2/re2.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "cellvane/styled_string.hpp"
#include "platform/sys/crypto.hpp"
#include "tui/transcript/detail/math.hpp"
#include "tui/transcript/detail/md_render.hpp"
#include "tui/transcript/detail/piece_cache.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/math.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {
namespace {

// The result is a view into s, so the caller must keep the text alive. Only spaces and newlines
// are dropped: trimming stops at the first other byte, including the start of an escape sequence.
std::string_view trimSpaceNewline(std::string_view s, bool left, bool right) {
  while (left && !s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (right && !s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// ---- the renderer cache ---------------------------------------------------

std::mutex& rendererLock() {
  static std::mutex m;
  return m;
}

struct rendererEntry {
  chrome::Ink ink;
  int width;
  std::shared_ptr<const detail::markdownStyle> style;
};

// At most 4 configured renderers; a fifth empties the cache. Guarded by the
// renderer lock.
std::vector<rendererEntry>& rendererCache() {
  static std::vector<rendererEntry> cache;
  return cache;
}

// Call with the renderer lock held, as renderMarkdown does. The style is handed out as a shared
// pointer, so it outlives a clear of the cache made by a later call.
std::shared_ptr<const detail::markdownStyle> markdownRenderer(int width) {
  const chrome::Ink& ink = chrome::ActiveInk();
  auto& cache = rendererCache();
  for (const auto& e : cache) {
    if (e.width == width && e.ink == ink) return e.style;
  }
  auto style = std::make_shared<const detail::markdownStyle>(detail::buildStyle(ink));
  if (cache.size() >= 4) cache.clear();
  cache.push_back({ink, width, style});
  return style;
}

using detail::pieceCache;
using detail::pieceKey;

// One cache serves every GrowingMarkdown, so a block rendered for one text is found again by
// another that has the same block, predecessor and width.
pieceCache& pieces() {
  static pieceCache cache;
  return cache;
}

// A block's key: a 128-bit hash under the process's seed.
std::array<uint64_t, 2> blockHash(std::string_view block) {
  const XXH128_hash_t h = XXH3_128bits_withSeed(block.data(), block.size(), hashSeed());
  return {h.low64, h.high64};
}

// Takes the predecessor's place in the key of a block that has none, computed once.
const sys::Sha256Digest& emptyDigest() {
  static const sys::Sha256Digest d = sys::Sha256("");
  return d;
}

// One block rendered after its predecessor; the piece is the joint
// rendering less the predecessor's own.
std::optional<std::string> markdownPiece(std::string_view prev, std::string_view block, int width,
                                         bool store) {
  // The predecessor is part of the key because the same block may render differently after another
  // one.
  pieceKey key{blockHash(block), width, prev.empty() ? emptyDigest() : sys::Sha256(prev),
               block.size()};
  // A hit is returned even while a CachePause holds; the pause only stops the put below.
  if (auto hit = pieces().get(key)) return hit;
  chrome::Ink palette;
  std::string joint =
      detail::renderMarkdown(std::string(prev) + std::string(block), width, &palette);
  std::string piece;
  if (!prev.empty()) {
    // This recursion is one level deep, since the inner call has no predecessor. The predecessor's
    // rendering on its own is a different cache entry from its piece made after its own
    // predecessor.
    auto before = markdownPiece("", prev, width, true);
    // When the joint rendering does not begin with the predecessor's own, the new block changed
    // rows before it and no clean piece can be cut off. The empty result makes grow give up
    // cutting this text.
    if (!before || !joint.starts_with(*before)) return std::nullopt;
    piece = joint.substr(before->size());
  } else {
    piece = std::move(joint);
  }
  if (store && !CachePause::held()) pieces().put(key, piece, palette);
  return piece;
}

// ---- block cutting --------------------------------------------------------

const RE2& unsplittable() {
  // A link definition can change how earlier text renders, and these HTML blocks and comments may
  // run on over blank lines, so a text with such a line outside a fence is not cut at all.
  static const RE2 re("(?i)^ {0,3}(\\[[^\\]]+\\]:|<(pre|script|style|textarea)\\b|<!--)");
  return re;
}

// "12. x" and "3)" match; "3.14" does not, because a space or the line's end must follow the
// marker.
const RE2& orderedMarker() {
  static const RE2 re("^\\d{1,9}[.)](\\s|$)");
  return re;
}

// Decides whether a line after a blank one can begin a new block. Indented lines, list markers,
// quotes and table rows may still belong to what came before, so they are refused. A refusal only
// makes the block longer: a paragraph opening with "**Note**" stays with the block before it.
bool opensBlock(std::string_view l) {
  if (l.empty()) return false;
  const char c = l.front();
  if (c == ' ' || c == '\t' || c == '-' || c == '*' || c == '+' || c == '>' || c == '|')
    return false;
  return !RE2::PartialMatch(l, orderedMarker());
}

// Returns the fence state after line l: empty outside any fence, otherwise the text that must
// close it. "```cpp" gives "```"; from there "````" closes it, while "~~~", "``" and another
// "```cpp" leave it open.
std::string fenceAfter(const std::string& fence, std::string_view l) {
  if (fence == "$$" || fence == "\\]") {
    return l.find(fence) != std::string_view::npos ? std::string() : fence;
  }
  size_t n = 0;
  while (n < l.size() && l[n] == ' ') ++n;
  const std::string_view t = l.substr(n);
  // Four or more leading spaces make indented code, which neither opens nor closes a fence.
  if (n <= 3 && !t.empty()) {
    if (fence.empty()) {
      if (auto open = openDisplayMath(t); open && !open->closed)
        return std::string(open->delim->close);
    }
    if (t[0] == '`' || t[0] == '~') {
      size_t run = 0;
      while (run < t.size() && t[run] == t[0]) ++run;
      if (run >= 3) {
        if (fence.empty()) return std::string(t.substr(0, run));
        bool restBlank = true;
        for (char c : t.substr(run)) restBlank = restBlank && (c == ' ' || c == '\t' || c == '\r');
        if (t[0] == fence[0] && run >= fence.size() && restBlank) return {};
      }
    }
  }
  return fence;
}

// The scan state that grow carries from one call to the next: the open fence, whether the last
// scanned line was blank, and the offset where scanning resumes.
struct blockScan {
  std::string fence;
  bool blank = false;
  size_t position = 0;

  // The offsets at which new blocks start; false when the text cannot be cut.
  bool seeks(std::string_view text, size_t blockStart, bool final, std::vector<size_t>& starts) {
    // While the text still grows, scanning stops after its last newline, because an unfinished
    // line can change meaning: "``" may yet become "```". For "a\n\nb" the end is 3, and "b" waits
    // for its newline.
    size_t end = text.size();
    if (!final) {
      const size_t nl = text.rfind('\n');
      end = nl == std::string_view::npos ? 0 : nl + 1;
    }
    while (position < end) {
      size_t next = text.find('\n', position);
      next = next == std::string_view::npos ? text.size() : next + 1;
      std::string_view l = text.substr(position, next - position);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
      if (fence.empty() && RE2::PartialMatch(l, unsplittable())) return false;
      // For "a\n\nb\n" starting at 0 this cuts at 3: the line is outside a fence, follows a blank
      // line and is not the current block's own start.
      if (fence.empty() && blank && blockStart < position && opensBlock(l)) {
        starts.push_back(position);
        blockStart = position;
      }
      // Updated after the cut test, so a line that opens a fence can itself start a block, and
      // blank still describes the line before it.
      fence = fenceAfter(fence, l);
      blank = std::all_of(l.begin(), l.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
      });
      position = next;
    }
    return true;
  }
};

}  // namespace

namespace detail {

// The lock is held for the whole render, so the palette reported in used is read under the same
// lock as the style. The mutex is not recursive; nothing called from here may take it again.
std::string renderMarkdown(std::string_view text, int width, chrome::Ink* used) {
  std::scoped_lock lock(rendererLock());
  if (used != nullptr) *used = chrome::ActiveInk();
  const std::string safe = chrome::Safe(text);
  const auto style = markdownRenderer(width);
  auto rendered = renderDocument(expandTabs(safe), width, *style);
  // A failed render yields the sanitised source text, so callers get readable text instead of an
  // error.
  if (!rendered.ok()) return safe;
  return std::move(*rendered);
}

std::string renderBlocks(std::string_view text, int width, bool final) {
  GrowingMarkdown g;
  auto r = g.grow(text, width, final);
  // Not ok means the text cannot be cut; whatever pieces were made are dropped and the whole is
  // rendered at once.
  if (!r.ok) return std::string(trimSpaceNewline(renderMarkdown(text, width), true, true));
  std::string out;
  for (const auto& p : r.pieces) out += p;
  out += r.tail;
  return std::string(trimSpaceNewline(out, true, true));
}

size_t pieceCacheEntries() { return pieces().entries(); }

}  // namespace detail

namespace {
bool& pauseFlag() {
  thread_local bool paused = false;
  return paused;
}
}  // namespace

// Pauses nest: an inner one with on false cannot lift an outer one. The destructor restores the
// earlier value, so pauses must end in reverse order, on the thread that made them.
CachePause::CachePause(bool on) : was_(pauseFlag()) { pauseFlag() = was_ || on; }
CachePause::~CachePause() { pauseFlag() = was_; }
bool CachePause::held() { return pauseFlag(); }

// Text that no longer begins with the scanned prefix, or a new width once something was scanned,
// returns not ok and leaves the state as it was. A text that cannot be cut sets unsplit, and every
// later call returns at once.
GrowingMarkdown::grown GrowingMarkdown::grow(std::string_view whole, int w, bool final) {
  grown out;
  if (unsplit) return out;
  if (whole.size() < scanned ||
      whole.substr(0, scanned) != std::string_view(text).substr(0, scanned)) {
    return out;
  }
  if (scanned == 0) {
    width = w;
  } else if (w != width) {
    return out;
  }
  blockScan scan{fence, blank, scanned};
  std::vector<size_t> starts;
  if (!scan.seeks(whole, blockStart, final, starts)) {
    unsplit = true;
    return out;
  }
  // Each start closes the block before it. With "a\n\nb\n", the piece is made from "a\n\n", which
  // becomes prev, and "b\n" is left for the tail.
  for (size_t c : starts) {
    const std::string_view block = whole.substr(blockStart, c - blockStart);
    auto piece = markdownPiece(prev, block, width, true);
    if (!piece) {
      unsplit = true;
      return out;
    }
    // Only the very first piece loses its leading blank space; later pieces keep theirs, since it
    // separates them from the block before.
    if (!started) {
      *piece = std::string(trimSpaceNewline(*piece, true, false));
      started = true;
    }
    out.pieces.push_back(std::move(*piece));
    prev = std::string(block);
    blockStart = c;
  }
  // Only the scanned prefix is ever compared, so only it is kept: appending
  // what this call scanned keeps each call's cost to its delta.
  text.append(whole.substr(scanned, scan.position - scanned));
  fence = scan.fence;
  blank = scan.blank;
  scanned = scan.position;
  // The open block is cached only when final; otherwise each delta would leave behind an entry for
  // a text that is soon outgrown.
  auto tail = markdownPiece(prev, whole.substr(blockStart), width, final);
  if (!tail) {
    unsplit = true;
    return out;
  }
  // The left side is trimmed only while no piece has been handed out, for the same reason as
  // above.
  out.tail = std::string(trimSpaceNewline(*tail, !started, true));
  out.ok = true;
  return out;
}

std::string RenderMarkdownAnsi(std::string_view text, int width) {
  return detail::renderBlocks(text, width <= 0 ? 80 : width, true);
}

std::string renderGrowing(std::string_view text, int width) {
  return detail::renderBlocks(text, width <= 0 ? 80 : width, false);
}

std::string renderCopyable(std::string_view text, int width) {
  // The second rendering calls renderBlocks directly, since RenderMarkdownAnsi would turn width 0
  // into 80. markWraps uses its rows as the unwrapped reference.
  return markWraps(RenderMarkdownAnsi(text, width), detail::renderBlocks(text, 0, true));
}

}  // namespace veltra::transcript
