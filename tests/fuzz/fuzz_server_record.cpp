// Decodes arbitrary bytes as the daemon's server record (GET /server) through
// decodeRequired, as the probe does, and checks what must hold: an accepted
// record encodes, and its encoding is accepted again and encodes to the same
// bytes; and whatever the strict decoder alone accepts without meeting a
// member name of another case, decodeRequired accepts as the same record
// (its one-pass shortcut rests on this).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/rpc/decode.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "protocol/records_common.hpp"

namespace {

namespace json = veltra::json;
using veltra::daemon::decodeRequired;
using veltra::protocol::Server;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Server server;
  const veltra::Error err = decodeRequired(input, server);

  if (auto doc = json::Parse(input); doc.ok()) {
    Server strict;
    json::DecodeContext ctx(json::DecodeMode::Strict);
    if (json::DecodeWith(doc->Root(), strict, ctx) && !ctx.SawCaseVariant()) {
      check(!err);
      check(json::Encode(strict).value_or("?") == json::Encode(server).value_or("!"));
    }
  }
  if (err) return 0;

  auto written = json::Encode(server);
  check(written.ok());
  Server again;
  check(!decodeRequired(*written, again));
  check(json::Encode(again).value_or("?") == *written);
  return 0;
}
