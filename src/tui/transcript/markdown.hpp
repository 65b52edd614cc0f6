// Markdown as styled terminal text at a width: the style sheet derived from
// the active ink, highlighted code blocks, TeX math, block quotes, lists,
// tables and definition lists. Outside text is sanitised first, so nothing
// in it reaches the terminal as an escape sequence or a row mark.
//
// A streaming answer is cut into top-level blocks at lines where nothing
// before the cut can change how anything after it renders; each completed
// block is rendered once (in the context of the block before it) and cached,
// and only the open last block is rendered again as the text grows.
//
//   transcript::GrowingMarkdown live;
//   auto [pieces, tail, ok] = live.grow(text, width, false);
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tui/chrome/ink.hpp"

namespace veltra::transcript {

// While one lives with on set, renders on this thread keep nothing new in
// the renderers' row memo or the markdown piece cache; what those hold is
// still served. For renders whose rows the caller holds itself, such as a
// read of older history: the caches would keep a second copy of rows that
// are not asked for again.
class CachePause {
 public:
  explicit CachePause(bool on);
  ~CachePause();
  CachePause(const CachePause&) = delete;
  CachePause& operator=(const CachePause&) = delete;
  // Whether a pause holds on this thread.
  static bool held();

 private:
  bool was_;
};

// The final rendering of a complete text (width 0 or less: 80), without
// leading or trailing spaces and newlines.
std::string RenderMarkdownAnsi(std::string_view text, int width);
// The same for a text that is still streaming: its unterminated last line
// never ends a block, and the open block is not cached.
std::string renderGrowing(std::string_view text, int width);
// RenderMarkdownAnsi with the rows that continue a wrapped line marked.
std::string renderCopyable(std::string_view text, int width);

// The incremental renderer of one growing text; its zero value is fresh.
struct GrowingMarkdown {
  std::string text;  // the scanned prefix of the text of the last grow
  std::string fence;
  std::string prev;
  int width = 0;
  size_t scanned = 0;
  size_t blockStart = 0;
  bool blank = false;
  bool started = false;
  bool unsplit = false;

  struct grown {
    std::vector<std::string> pieces;  // the blocks completed by this call
    std::string tail;                 // the open block
    bool ok = false;                  // false: render the whole text instead
  };
  grown grow(std::string_view text, int width, bool final);
};

namespace detail {
// The pieces and tail of a whole text (a fresh GrowingMarkdown), or the
// whole render when the text cannot be cut.
std::string renderBlocks(std::string_view text, int width, bool final);
// One full render of a text (no block cutting, no piece cache); used, when
// given, receives the palette the render was made with.
std::string renderMarkdown(std::string_view text, int width, chrome::Ink* used = nullptr);
// The piece cache's size, for tests: entries in the current generation.
size_t pieceCacheEntries();
}  // namespace detail

}  // namespace veltra::transcript
