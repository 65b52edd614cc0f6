// Base64 in the four encodings of RFC 4648, with the strict decoding (and the
// error texts) of Go's encoding/base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra {

// The four encodings of RFC 4648: standard or URL-safe alphabet, with or
// without "=" padding.
struct Base64Encoding {
  bool url = false;
  bool padded = true;
};
inline constexpr Base64Encoding kStdEncoding{false, true};
inline constexpr Base64Encoding kURLEncoding{true, true};
inline constexpr Base64Encoding kRawStdEncoding{false, false};
inline constexpr Base64Encoding kRawURLEncoding{true, false};

size_t Base64EncodedLen(size_t n, Base64Encoding enc = kStdEncoding);
void Base64Append(std::string& out, std::string_view data, Base64Encoding enc = kStdEncoding);
std::string Base64Encode(std::string_view data, Base64Encoding enc);

inline std::string Base64Encode(std::string_view data) { return Base64Encode(data, kStdEncoding); }
inline std::string Base64URLEncode(std::string_view data) {
  return Base64Encode(data, kURLEncoding);
}
inline std::string Base64RawEncode(std::string_view data) {
  return Base64Encode(data, kRawStdEncoding);
}
inline std::string Base64RawURLEncode(std::string_view data) {
  return Base64Encode(data, kRawURLEncoding);
}

// Strict decoding: characters outside the alphabet (white space included),
// missing or misplaced padding, padding in a raw encoding and non-zero unused
// bits fail with "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc);

inline Result<std::string> Base64Decode(std::string_view text) {
  return Base64Decode(text, kStdEncoding);
}
inline Result<std::string> Base64URLDecode(std::string_view text) {
  return Base64Decode(text, kURLEncoding);
}
inline Result<std::string> Base64RawDecode(std::string_view text) {
  return Base64Decode(text, kRawStdEncoding);
}
inline Result<std::string> Base64RawURLDecode(std::string_view text) {
  return Base64Decode(text, kRawURLEncoding);
}

}  // namespace veltra
