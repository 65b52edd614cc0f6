// The BDF font reader on arbitrary text: every stored glyph keeps as many
// rows as its height says.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render/grid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto font = veltra::render::ParseBDF(std::string_view(reinterpret_cast<const char*>(data), size));
  if (font.ok()) {
    for (const auto& [code, glyph] : *font) {
      if (code > 0x10FFFF || glyph.rows.size() != glyph.height || glyph.width == 0)
        __builtin_trap();
    }
  }
  return 0;
}
