// Runs the reader of systemd's quoted words over arbitrary text (what a
// service manager prints back) and checks what must hold of any input: the
// reader never fails on what the writer wrote, and a word written with
// unitQuote reads back as itself with its "%" doubled; every word read from
// arbitrary text, written again, reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "loginservice/unit_quoting.hpp"

namespace {

using namespace veltra::loginservice;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string doublePercent(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto written = splitWords(unitQuote(text));
  check(written.ok());
  check(written.value().size() == 1 && written.value()[0] == doublePercent(text));

  auto words = splitWords(text);
  if (!words.ok()) return 0;
  std::string again;
  for (const std::string& w : words.value()) {
    check(!w.empty() || text.find("\"\"") != std::string_view::npos);
    again += unitQuote(w) + "\t";
  }
  auto reread = splitWords(again);
  check(reread.ok() && reread.value().size() == words.value().size());
  for (size_t i = 0; i < words.value().size(); ++i) {
    check(reread.value()[i] == doublePercent(words.value()[i]));
  }
  return 0;
}
