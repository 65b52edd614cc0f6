// Feeds arbitrary bytes to the reply decoder as a zstd-compressed body, in
// chunks chosen by the input itself, behind the read limit a reply has, and
// checks that what is kept never passes the limit, that a refusing sink stops
// the decoding at once, that chunking changes neither the bytes nor whether
// the body is accepted, and that a body decoded to its end is what zstd's
// one-shot decoder makes of the same bytes. Decoders come from one pool for the whole run, so
// a decoder left in mid-frame by one input is reused for the next.
//
// Input layout: byte 0 picks the read limit, bytes 1 and 2 seed the chunk
// sizes; the rest is the body.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/compression.hpp"
#include "daemon/core/detail/compression.hpp"
#include "platform/http/client.hpp"

namespace {

using veltra::Error;
using veltra::daemon::zstdBody;
using veltra::daemon::zstdDecoderPool;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

size_t pickLimit(uint8_t b) {
  if (b == 255) return veltra::http::kDefaultMaxBody;
  return size_t{b} * b * 16;  // 0 to about 1 MiB
}

zstdDecoderPool& pool() {
  static zstdDecoderPool shared;
  return shared;
}

const Error& tooLarge() {
  static const Error err = veltra::New("body exceeds the read limit");
  return err;
}

struct Outcome {
  std::string body;  // what was kept
  int error = 0;     // 0 none, 1 over the limit, 2 damaged or refused frame, 3 cut short

  bool operator==(const Outcome&) const = default;
};

template <typename NextSize>
Outcome decode(std::string_view raw, size_t limit, NextSize next) {
  auto opened = zstdBody::Open(pool());
  check(opened.ok());
  zstdBody& body = **opened;

  Outcome out;
  bool refused = false;
  // What the transport does with decoded bytes: keep them within the limit.
  auto sink = [&](std::string_view decoded) -> Error {
    check(!refused);  // a refusal ends the decoding
    check(!decoded.empty() && decoded.size() <= ZSTD_DStreamOutSize());
    if (decoded.size() > limit - out.body.size()) {
      refused = true;
      return tooLarge();
    }
    out.body.append(decoded);
    return Error();
  };
  Error err;
  size_t at = 0;
  while (at < raw.size() && !err) {
    const size_t n = std::min(next(), raw.size() - at);
    err = body.Read(raw.substr(at, n), sink);
    at += n;
  }
  if (!err) err = body.Finish();
  check(out.body.size() <= limit);
  check(refused == (err == tooLarge()));

  if (!err) {
    out.error = 0;
  } else if (err == tooLarge()) {
    out.error = 1;
  } else if (err == veltra::daemon::ErrUnexpectedEOF()) {
    out.error = 3;
  } else {
    check(err.Message().starts_with("zstd: "));
    out.error = 2;
  }

  check(!body.Close());
  check(body.released());
  check(body.Read("x", sink) == veltra::daemon::ErrClosedPipe());
  check(body.Finish() == veltra::daemon::ErrClosedPipe());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t limit = pickLimit(data[0]);
  const uint32_t seed = (uint32_t{data[1]} << 8 | data[2]) | 1;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 3, size - 3);

  auto whole = [&] { return raw.size(); };
  uint32_t state = seed;
  auto chunked = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<size_t>((state >> 16) % 23);  // 0..22, empty pieces included
  };

  const Outcome a = decode(raw, limit, whole);
  const Outcome b = decode(raw, limit, chunked);
  // Of a body that fails in more than one way (damaged after more than the
  // limit, or damaged and cut short), where it was cut decides which failure
  // is met first; whether it fails does not depend on that.
  check((a.error == 0) == (b.error == 0));
  if (a.error == 0) {
    check(a.body == b.body);
    // Decoded to its end: the one-shot decoder agrees on every byte.
    std::string reference(a.body.size() + 1, '\0');
    const size_t n = ZSTD_decompress(reference.data(), reference.size(), raw.data(), raw.size());
    check(!ZSTD_isError(n) && n == a.body.size());
    reference.resize(n);
    check(reference == a.body);
  } else {
    // Stopped early, each run kept a beginning of the same decoded bytes.
    const std::string& shorter = a.body.size() <= b.body.size() ? a.body : b.body;
    const std::string& longer = a.body.size() <= b.body.size() ? b.body : a.body;
    check(longer.compare(0, shorter.size(), shorter) == 0);
  }
  return 0;
}
