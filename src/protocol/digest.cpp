/*
 * Serves the digest that the generated header defines, once the compiler has checked that it is 64
 * lower-case hexadecimal characters, and tells whether the macro for a pinned digest was defined.
 */
#include "protocol/digest.hpp"

#include "protocol_api_digest.hpp"  // generated in the build tree

namespace veltra::protocol {

namespace {

constexpr std::string_view kDigest = VELTRA_PROTOCOL_API_DIGEST;

// An empty string passes, so the assertion below checks the length as well.
constexpr bool isLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
static_assert(kDigest.size() == 64 && isLowerHex(kDigest),
              "the API digest must be 64 lower-case hexadecimal characters");

}  // namespace

std::string_view APIDigest() { return kDigest; }

bool APIDigestPinned() {
#ifdef VELTRA_PROTOCOL_API_DIGEST_PINNED
  return true;
#else
  return false;
#endif
}

}  // namespace veltra::protocol
