// Small pieces every command of veltra shares: the JSON output form, the
// access-mode option, the name a sibling program is given, and printing
// outside text so that it cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

#include "app/service.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/error.hpp"
#include "platform/json/codec.hpp"
#include "platform/sys/stream.hpp"
#include "terminal/service.hpp"

namespace veltra::cli {

// value in the standard JSON form (<, > and & escaped, absent lists and maps
// as null), indented by two spaces or compact, and one line break. An
// encoding failure is returned before anything is written.
template <typename T>
Error writeJSON(sys::Writer& out, const T& value, bool indent) {
  auto text = json::Encode(value, indent ? 2 : 0);
  if (!text.ok()) return text.error();
  text->push_back('\n');
  return sys::WriteString(out, *text);
}

// The --cyber-access option of cmd: absent when it was not given, "" for
// "standard", "harbor_slate" as it is; any other value fails with
// "--cyber-access must be harbor_slate or standard".
Result<app::CyberAccess> parseCyberAccess(cmdline::Command& cmd, std::string_view value);

// "veltra <word>" when the command word names the component itself, else
// "veltra".
std::string companionDisplayName(std::string_view word, std::string_view component);

// Whether the program's standard output is a terminal (term may be null).
bool outputIsTerminal(const terminal::Service* term);

// Writes outside text (a reply, a transcript): on a terminal through the
// one sanitiser (terminal::SafeText), elsewhere byte for byte.
Error writeOutsideText(sys::Writer& out, std::string_view text, bool terminal);

}  // namespace veltra::cli
