#include "cli/output.hpp"

#include <unistd.h>

#include "terminal/safe_text.hpp"

namespace veltra::cli {

Result<app::CyberAccess> parseCyberAccess(cmdline::Command& cmd, std::string_view value) {
  if (!cmd.Changed("cyber-access")) return app::CyberAccess{};
  if (value == "standard") return app::CyberAccess{std::string()};
  if (value == "harbor_slate") return app::CyberAccess{std::string(value)};
  return New("--cyber-access must be harbor_slate or standard");
}

std::string companionDisplayName(std::string_view word, std::string_view component) {
  if (word == component) return "veltra " + std::string(word);
  return "veltra";
}

bool outputIsTerminal(const terminal::Service* term) {
  if (term == nullptr || term->Out == nullptr) return false;
  const int fd = term->Out->Fd();
  return fd >= 0 && ::isatty(fd) == 1;
}

Error writeOutsideText(sys::Writer& out, std::string_view text, bool terminal) {
  if (!terminal) return sys::WriteString(out, text);
  return sys::WriteString(out, terminal::SafeText(text));
}

}  // namespace veltra::cli
