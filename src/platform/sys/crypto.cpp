#include "platform/sys/crypto.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/shared_library.hpp"
#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::sys {

namespace {

// libcrypto is opened on first use rather than when the program starts: a
// command that never hashes or draws random bytes (--help, a refused flag)
// does not pay for loading and relocating it.
struct cryptoLibrary {
  decltype(&::ERR_get_error) get_error;
  decltype(&::ERR_clear_error) clear_error;
  decltype(&::ERR_error_string_n) error_string_n;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestInit_ex) digest_init;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final;
  decltype(&::EVP_sha256) sha256;
  decltype(&::HMAC) hmac;
  decltype(&::RAND_bytes) rand_bytes;
  decltype(&::CRYPTO_memcmp) memcmp;
  // The digest functions without the provider look-up that the first EVP
  // digest of a process costs (about a millisecond, paid on the start-up
  // path for the service label). Spelled out: their declarations are marked
  // deprecated, but libcrypto 3 keeps them.
  int (*sha256_init)(SHA256_CTX*);
  int (*sha256_update)(SHA256_CTX*, const void*, size_t);
  int (*sha256_final)(unsigned char*, SHA256_CTX*);
};

constexpr const char* kSoname = "libcrypto.so.3";

cryptoLibrary openCrypto() {
  cryptoLibrary l{};
  auto handle = OpenSharedLibrary(kSoname);
  auto sym = [&](const char* name, auto& slot) {
    return handle.ok() ? ResolveSymbol(*handle, kSoname, name, slot) : handle.error();
  };
  for (Error err :
       {sym("ERR_get_error", l.get_error), sym("ERR_clear_error", l.clear_error),
        sym("ERR_error_string_n", l.error_string_n), sym("EVP_MD_CTX_new", l.md_ctx_new),
        sym("EVP_MD_CTX_free", l.md_ctx_free), sym("EVP_DigestInit_ex", l.digest_init),
        sym("EVP_DigestUpdate", l.digest_update), sym("EVP_DigestFinal_ex", l.digest_final),
        sym("EVP_sha256", l.sha256), sym("HMAC", l.hmac), sym("RAND_bytes", l.rand_bytes),
        sym("CRYPTO_memcmp", l.memcmp), sym("SHA256_Init", l.sha256_init),
        sym("SHA256_Update", l.sha256_update), sym("SHA256_Final", l.sha256_final)}) {
    if (err) {
      // As the dynamic loader does for a library linked in: hashing and
      // random bytes have no fallback, so nothing of this system can work.
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      std::abort();
    }
  }
  return l;
}

const cryptoLibrary& crypto() {
  static const cryptoLibrary once = openCrypto();
  return once;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Error opensslError(std::string_view what) {
  unsigned long code = crypto().get_error();
  crypto().clear_error();
  if (code == 0) return Errorf("{} failed", what);
  char buf[256];
  crypto().error_string_n(code, buf, sizeof buf);
  return Errorf("{}: {}", what, buf);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest out{};
  // The low-level functions cannot fail: they only compute.
  SHA256_CTX ctx;
  crypto().sha256_init(&ctx);
  crypto().sha256_update(&ctx, data.data(), data.size());
  crypto().sha256_final(out.data(), &ctx);
  return out;
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

Sha256Stream::Sha256Stream() {
  EVP_MD_CTX* ctx = crypto().md_ctx_new();
  if (ctx == nullptr || crypto().digest_init(ctx, crypto().sha256(), nullptr) != 1) {
    err_ = opensslError("sha256");
  }
  ctx_ = ctx;
}

Sha256Stream::~Sha256Stream() {
  if (ctx_ != nullptr) crypto().md_ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
}

Error Sha256Stream::Update(std::string_view data) {
  if (err_) return err_;
  if (crypto().digest_update(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) {
    err_ = opensslError("sha256");
  }
  return err_;
}

Result<Sha256Digest> Sha256Stream::Final() {
  if (err_) return err_;
  Sha256Digest out{};
  unsigned int len = 0;
  if (crypto().digest_final(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 ||
      len != out.size()) {
    err_ = opensslError("sha256");
    return err_;
  }
  err_ = New("sha256: the digest was already taken");
  return out;
}

Result<Sha256Digest> Sha256File(const std::string& path) {
  VELTRA_ASSIGN_OR_RETURN(UniqueFd fd, OpenNoBlock(path, O_RDONLY));
  Sha256Stream hash;
  auto buf = std::make_unique<char[]>(64 * 1024);
  while (true) {
    ssize_t n = ::read(fd.get(), buf.get(), 64 * 1024);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return ErrnoError(e, "read", path);
    }
    if (n == 0) break;
    VELTRA_RETURN_IF_ERROR(hash.Update(std::string_view(buf.get(), static_cast<size_t>(n))));
  }
  return hash.Final();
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
  crypto().hmac(crypto().sha256(), key.data(), static_cast<int>(key.size()), bytes(data),
                data.size(), out.data(), &len);
  return out;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (crypto().rand_bytes(p, chunk) != 1) return opensslError("secure random source");
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return crypto().memcmp(a.data(), b.data(), a.size()) == 0;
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
