// Session titles and compact ages (session_text.hpp).
#include "tui/shared/session_text.hpp"

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"

namespace veltra::tuishared {

std::string sessionTitle(const daemon::Session& session) {
  // Escapes go first: blanking the ESC byte before this would leave the rest of a sequence, such
  // as "[31m", standing as text.
  std::string text = cellvane::StripEscapes(session.Title);
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  // C1 controls encoded in UTF-8 (U+0080..U+009F) become spaces too.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      // Both bytes become a single space, with the extra step of i skipping the second. Other
      // characters that start with C2, such as U+00A0, are copied unchanged.
      if (n >= 0x80 && n <= 0x9F) {
        out += ' ';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  std::string trimmed(TrimSpace(out));
  if (trimmed.empty() || trimmed == "new session") return "Untitled session";
  return trimmed;
}

std::string svCompactAge(std::optional<int64_t> at, int64_t now) {
  if (!at) return "—";
  // Both times are in seconds. A future time gives a negative age, which the first test below
  // catches.
  const int64_t age = now - *at;
  if (age < 60) return "now";
  if (age < 3600) return fmt::format("{}m", age / 60);
  if (age < 86400) return fmt::format("{}h", age / 3600);
  if (age < 14 * 86400) return fmt::format("{}d", age / 86400);
  // Divisions round down: 13 days read "13d", 14 days "2w", 59 days "8w" and 60 days "2mo".
  if (age < 60 * 86400) return fmt::format("{}w", age / (7 * 86400));
  return fmt::format("{}mo", age / (30 * 86400));
}

}  // namespace veltra::tuishared
