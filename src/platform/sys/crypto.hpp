// Hashing, message authentication, secure random bytes and constant-time
// comparison (OpenSSL libcrypto), plus hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::sys {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
// 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);
// SHA-256 over data given in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // After a failure every later call returns it.
  Error Update(std::string_view data);
  // The digest of everything given; the stream is spent afterwards.
  Result<Sha256Digest> Final();

 private:
  void* ctx_ = nullptr;  // the library's digest context
  Error err_;
};

// Streams a regular file's whole content (opened without blocking); used for
// the build identity of an executable.
Result<Sha256Digest> Sha256File(const std::string& path);

Sha256Digest HmacSha256(std::string_view key, std::string_view data);

// n bytes from the system's cryptographically secure source.
Result<std::string> RandomBytes(size_t n);

// Equal contents, compared in time that does not depend on where they differ.
// Inputs of different lengths are unequal (their lengths are not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
std::string HexEncode(const Sha256Digest& digest);
// Accepts either case; fails on an odd length or a non-hex character.
Result<std::string> HexDecode(std::string_view hex);

// A digest's bytes as a string_view.
inline std::string_view AsBytes(const Sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace veltra::sys
