// The presentation helpers the session listings share.
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "app/service.hpp"

namespace veltra::app {

namespace {

// Every control character and every bidirectional embedding, override and
// isolate: text that could move the cursor, ring, or reorder what follows it
// on a terminal. Compiled once, on first use; never destroyed, so that a
// listing printed during exit still finds it.
const RE2& controlPattern() {
  static const RE2* const pattern =
      new RE2(R"([\p{Cc}\x{202A}-\x{202E}\x{2066}-\x{2069}])");  // NOLINT(owning-memory)
  return *pattern;
}

}  // namespace

std::string BlankControls(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, controlPattern(), " ");
  return out;
}

std::string AssistantAge(std::optional<int64_t> unixSeconds,
                         std::chrono::system_clock::time_point now) {
  if (!unixSeconds) {
    return "time unknown";
  }
  const int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A reply stamped in the future (a skewed clock) reads as new.
  const int64_t age = *unixSeconds > nowSeconds ? 0 : nowSeconds - *unixSeconds;
  if (age < 60) {
    return "just now";
  }
  if (age < 3600) {
    return std::to_string(age / 60) + "m ago";
  }
  if (age >= 86400) {
    return std::to_string(age / 86400) + "d ago";
  }
  return std::to_string(age / 3600) + "h ago";
}

}  // namespace veltra::app
