/*
 * Picks a model's display name from its label or identifier, and holds the lower-casing that
 * nameCase in effort.cpp shares.
 */
#include "tui/shared/model_label.hpp"

#include <utf8proc.h>

#include <string>

#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "tui/shared/detail/lower.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::tuishared {

std::string modelLabel(const daemon::Model& model) {
  const NameStyle style = CurrentTerminalPrefs().Names;
  if (style == NameStyle::IDs) return model.ID;
  std::string label(TrimSpace(model.Label));
  // A label of nothing but white space ends here too; the identifier is returned in its own case,
  // even under the lower-case style.
  if (label.empty()) return model.ID;
  if (style != NameStyle::Lowercase) return label;
  return detail::lowerRunes(label);
}

std::string detail::lowerRunes(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    const DecodedRune r = DecodeRune(rest);
    rest.remove_prefix(r.width == 0 ? 1 : r.width);
    // Each character maps to exactly one other, but its encoded length may change, so the reserve
    // above is only an estimate.
    AppendRune(lower,
               static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune))));
  }
  return lower;
}

std::string_view levelJoin() {
  return CurrentTerminalPrefs().Names == NameStyle::IDs ? ":" : " · ";
}

}  // namespace veltra::tuishared
