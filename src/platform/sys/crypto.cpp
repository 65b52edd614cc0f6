#include "platform/sys/crypto.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Error opensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Errorf("{} failed", what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Errorf("{}: {}", what, buf);
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest out{};
  // EVP_Digest with SHA-256 can fail only on allocation failure.
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

Result<Sha256Digest> Sha256File(const std::string& path) {
  VELTRA_ASSIGN_OR_RETURN(UniqueFd fd, OpenNoBlock(path, O_RDONLY));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return opensslError("sha256");
  }
  auto buf = std::make_unique<char[]>(64 * 1024);
  while (true) {
    ssize_t n = ::read(fd.get(), buf.get(), 64 * 1024);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return ErrnoError(e, "read", path);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n)) != 1) {
      return opensslError("sha256");
    }
  }
  Sha256Digest out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return opensslError("sha256");
  return out;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC rejects a key length above INT_MAX; a longer key is hashed first,
  // exactly as HMAC itself treats any key longer than the block size.
  Sha256Digest hashedKey;
  if (key.size() > static_cast<size_t>(INT_MAX)) {
    hashedKey = Sha256(key);
    key = AsBytes(hashedKey);
  }
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out.data(),
       &len);
  return out;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) return opensslError("secure random source");
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HexEncode(std::string_view data) {
  std::string out(data.size() * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    out[2 * i] = kHex[b >> 4];
    out[2 * i + 1] = kHex[b & 0xf];
  }
  return out;
}

std::string HexEncode(const Sha256Digest& digest) { return HexEncode(AsBytes(digest)); }

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return New("hex: odd length");
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return Errorf("hex: invalid byte at offset {}", hi < 0 ? 2 * i : 2 * i + 1);
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace veltra::sys
