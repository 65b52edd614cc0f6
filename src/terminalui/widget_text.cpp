#include "terminalui/detail/widget_text.hpp"

#include "terminalui/text.hpp"

namespace veltra::terminalui::detail {

bool typedText(const cellvane::Key& key) {
  using namespace cellvane;
  const KeyMod commands = ModCtrl | ModAlt | ModMeta | ModHyper | ModSuper;
  return !key.Text.empty() && (key.Mod & commands).Empty();
}

cellvane::Style cursorPen(const Style& text, const CursorStyle& cursor) {
  cellvane::Style pen = text.Pen();
  pen.Attrs |= cellvane::AttrReverse;
  if (cursor.Color) pen.Fg = cursor.Color;
  return pen;
}

std::string cutToWidth(std::string_view text, int width) { return Truncate(text, width, ""); }

}  // namespace veltra::terminalui::detail
