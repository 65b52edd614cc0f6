// Runs the session query language over arbitrary typed text (the first two
// bytes choose positions) and checks what must hold of any input: parsing is
// stable (the free text and the tokens of a parse read back to the same
// filter and text), extracted tokens leave text that holds no further
// completed token, a removed span's cursor lies inside the new text, and
// suggestions name a span inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/sessions/session_filter.hpp"
#include "platform/utf8.hpp"

namespace {

using namespace veltra::daemon;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Characters as the language counts them: an invalid byte is one.
int64_t length(std::string_view s) {
  int64_t n = 0;
  while (!s.empty()) {
    const size_t w = veltra::DecodeRune(s).width;
    s.remove_prefix(w == 0 ? 1 : w);
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t a = static_cast<int8_t>(data[0]);
  const int64_t b = static_cast<int8_t>(data[1]);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  ParsedSessionQuery parsed = ParseSessionQuery(text);
  std::string again = parsed.Text;
  for (const std::string& t : parsed.Filter.Tokens()) again += " " + t;
  ParsedSessionQuery reparsed = ParseSessionQuery(again);
  check(reparsed.Filter == parsed.Filter);
  check(reparsed.Text == parsed.Text);

  ExtractedTokens extracted = ExtractCompletedTokens(text);
  if (extracted.Extracted) {
    check(!extracted.Indexes.empty());
    ExtractedTokens twice = ExtractCompletedTokens(extracted.Text);
    check(!twice.Extracted);
  }

  RemovedSpan removed = RemoveSessionSpan(text, a, b);
  check(removed.Cursor >= 0 && removed.Cursor <= length(removed.Text));

  SessionTokenSuggestions suggested = SuggestSessionTokensAt(text, a);
  check(suggested.Start <= suggested.End && suggested.End <= length(text));
  check(suggested.Suggestions.size() <= 10);
  return 0;
}
