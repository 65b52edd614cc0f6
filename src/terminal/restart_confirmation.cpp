#include "terminal/detail/restart_confirmation.hpp"

#include <algorithm>

#include "platform/utf8.hpp"

namespace veltra::terminal::detail {
namespace {

// The byte length of the last code point of s; an invalid ending counts as
// one byte, so a stray byte goes with one backspace.
size_t lastRuneWidth(std::string_view s) {
  const size_t limit = std::min<size_t>(s.size(), 4);
  for (size_t back = 1; back <= limit; ++back) {
    const size_t start = s.size() - back;
    const auto c = static_cast<unsigned char>(s[start]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (DecodeRune(s.substr(start)).width == back) return back;
    break;
  }
  return s.empty() ? 0 : 1;
}

}  // namespace

programCommand restartConfirmation::Init() { return programCommand::none; }

programCommand restartConfirmation::Update(const cellvane::Event& ev) {
  if (const auto* paste = ev.As<cellvane::PasteEvent>()) {
    for (char c : paste->Content) {
      if (c != '\r' && c != '\n') input.push_back(c);
    }
    return programCommand::none;
  }
  const auto* key = ev.As<cellvane::KeyPressEvent>();
  if (!key) return programCommand::none;
  // The key's text, or its name when the text is empty or a single space.
  const std::string name = key->String();
  if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") {
    err = ContextCanceled();
    return programCommand::quit;
  }
  if (name == "enter") return programCommand::quit;
  if (name == "backspace") {
    input.resize(input.size() - lastRuneWidth(input));
    return programCommand::none;
  }
  input += key->Text;
  return programCommand::none;
}

std::string restartConfirmation::View() const { return "Restart Veltra? [y/N] " + input; }

}  // namespace veltra::terminal::detail
