// Renders arbitrary bytes as markdown (whole, streaming, copyable and grown
// in small deltas) and as TeX, and checks what must hold for outside text:
// nothing of it reaches the terminal as an escape sequence. Every escape in
// the output is one of the renderer's own: an SGR sequence, or the wrap and
// split marks of a copyable rendering. Inputs run to 64 KiB, so that tables
// wide enough to be parsed in pieces occur; a short input is also rendered
// with tables cut into pieces of two columns, which must draw exactly as the
// whole parse does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cellvane/styled_string.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/md_render.hpp"
#include "tui/transcript/markdown.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/math.hpp"

namespace {

namespace transcript = veltra::transcript;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void onlyOurEscapes(std::string_view out, bool marks) {
  for (const auto& t : transcript::detail::tokenize(out)) {
    if (!t.escape) continue;
    const bool ours =
        transcript::detail::isSgr(t.text) ||
        (marks && (t.text == transcript::WrapMark || t.text == transcript::SplitMark));
    check(ours);
  }
  // No C1 control introducer either.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    check(!(static_cast<unsigned char>(out[i]) == 0xC2 &&
            static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(out[i + 1]) <= 0x9F));
  }
}

}  // namespace

// The chrome's ink as it is before a terminal's colours are found: empty,
// so every colour takes its fallback (tui/chrome/theme.hpp is the stub in
// stub/).
namespace veltra::chrome {
const Ink& ActiveInk() {
  static const Ink ink;
  return ink;
}
std::string sgrLayer(std::string_view, std::string_view fallback, bool) {
  return std::string(fallback);
}
std::string DecorInk() { return sgrLayer({}, "\x1b[90m", false); }
}  // namespace veltra::chrome

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const int width = data[0] % 120;  // 0 included: the default width
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  onlyOurEscapes(transcript::RenderMarkdownAnsi(text, width), false);
  onlyOurEscapes(transcript::renderGrowing(text, width), false);
  onlyOurEscapes(transcript::renderCopyable(text, width), true);

  // Growing in small deltas re-renders the open block at every step: only
  // for short inputs, so each input stays fast.
  transcript::GrowingMarkdown g;
  const size_t step = 1 + data[0] % 13;
  for (size_t end = 0; text.size() <= 1024 && end <= text.size(); end += step) {
    auto r = g.grow(text.substr(0, end), width > 0 ? width : 1, false);
    if (!r.ok) break;
    for (const auto& p : r.pieces) onlyOurEscapes(p, false);
    onlyOurEscapes(r.tail, false);
  }

  if (text.size() <= 4096) {
    static const transcript::detail::markdownStyle style =
        transcript::detail::buildStyle(veltra::chrome::ActiveInk());
    const std::string prepared = transcript::detail::expandTabs(veltra::cellvane::SafeText(text));
    const auto cut = transcript::detail::renderDocument(prepared, width, style, 2);
    const auto whole = transcript::detail::renderDocument(prepared, width, style, 0);
    check(cut.ok() == whole.ok() && (!cut.ok() || *cut == *whole));
  }

  // A formula costs the TeX renderer time that grows with the square of its
  // length (the markdown above hands it only the formulas it finds): the
  // input's first 256 bytes, so that a long input stays quick.
  const std::string_view formula = text.substr(0, 256);
  (void)transcript::RenderTeX(formula, true);
  (void)transcript::RenderTeX(formula, false);
  return 0;
}
