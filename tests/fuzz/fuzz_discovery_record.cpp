// Decodes arbitrary bytes as the discovery record daemon.json, the way its
// reader does (member names matched without regard to case), and checks what
// must hold of whatever it accepts: the record written back decodes to the
// same snapshot; the exact-name reading agrees with it whenever it met no
// name of another case; and plain decoding, which folds names the same way,
// reads the same snapshot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace {

namespace json = veltra::json;
using veltra::daemon::ConnectionSnapshot;
using veltra::daemon::DecodeConnectionSnapshot;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::optional<ConnectionSnapshot> decodeWith(json::Value root, json::DecodeMode mode,
                                             bool& caseVariant) {
  ConnectionSnapshot s;
  json::DecodeContext ctx(mode);
  const bool ok = json::DecodeWith(root, s, ctx);
  caseVariant = ctx.SawCaseVariant();
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = DecodeConnectionSnapshot(input);

  auto doc = json::Parse(input);
  if (!doc.ok()) {
    check(!decoded.ok());
    return 0;
  }
  bool caseVariant = false;
  const auto exact = decodeWith(doc->Root(), json::DecodeMode::Strict, caseVariant);
  if (exact && !caseVariant) check(decoded.ok() && *decoded == *exact);
  if (!decoded.ok()) return 0;

  bool unused = false;
  const auto plain = decodeWith(doc->Root(), json::DecodeMode::Plain, unused);
  check(plain && *plain == *decoded);

  auto written = json::Encode(*decoded);
  check(written.ok());
  auto again = DecodeConnectionSnapshot(*written);
  check(again.ok() && *again == *decoded);
  return 0;
}
