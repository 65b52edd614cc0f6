// The files are pulled in by the assembler; CMake passes their paths (and
// their digests, so that a changed file is never taken from a compiler cache).
#include "render/embedded.hpp"

#ifndef VELTRA_PAGE_FONT_PATH
#error "VELTRA_PAGE_FONT_PATH must name the page font"
#endif
#ifndef VELTRA_GRID_FONT_PATH
#error "VELTRA_GRID_FONT_PATH must name the grid font"
#endif

#define VELTRA_EMBED(sym, path)    \
  __asm__(                         \
      ".pushsection .rodata\n"     \
      ".balign 16\n"               \
      ".globl " #sym "\n" #sym     \
      ":\n"                        \
      ".incbin \"" path            \
      "\"\n"                       \
      ".globl " #sym "_end\n" #sym \
      "_end:\n"                    \
      ".byte 0\n"                  \
      ".popsection\n")

VELTRA_EMBED(veltra_render_page_font, VELTRA_PAGE_FONT_PATH);
VELTRA_EMBED(veltra_render_grid_font, VELTRA_GRID_FONT_PATH);

extern "C" {
extern const char veltra_render_page_font[];
extern const char veltra_render_page_font_end[];
extern const char veltra_render_grid_font[];
extern const char veltra_render_grid_font_end[];
}

namespace veltra::render {

// Digests of the embedded files, part of this unit's text only so that a
// compiler cache sees a new file as a new unit.
[[maybe_unused]] static const char kEmbeddedDigests[] =
    VELTRA_PAGE_FONT_SHA256 VELTRA_GRID_FONT_SHA256;

std::string_view PageFontData() {
  return {veltra_render_page_font,
          static_cast<size_t>(veltra_render_page_font_end - veltra_render_page_font)};
}

std::string_view GridFontText() {
  return {veltra_render_grid_font,
          static_cast<size_t>(veltra_render_grid_font_end - veltra_render_grid_font)};
}

}  // namespace veltra::render
