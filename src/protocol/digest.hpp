// The API contract digest compiled into this binding: the SHA-256 of the
// binding's own sources (the endpoint table and the wire-record declarations),
// computed at build time, so that it changes exactly when the binding does.
// The build can pin it to another value (the VELTRA_API_DIGEST option).
#pragma once

#include <string_view>

namespace veltra::protocol {

// 64 lower-case hexadecimal characters.
std::string_view APIDigest();

// Whether the build pinned the digest instead of computing it.
bool APIDigestPinned();

}  // namespace veltra::protocol
