#include "platform/sys/crypto.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// SHA-256 computed here for short inputs. The start-up path hashes one short
// text (the service label's home folder), and loading libcrypto for it costs
// every program start two to three milliseconds; long inputs go to
// libcrypto, whose code uses the processor's SHA instructions.
constexpr size_t kShortInput = 128;

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(std::array<uint32_t, 8>& h, const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

Sha256Digest shortSha256(std::string_view data) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // The whole message, its 0x80 end mark and its length in bits fit a
  // buffer of three blocks.
  unsigned char buf[kShortInput + 64]{};
  if (!data.empty()) std::memcpy(buf, data.data(), data.size());
  buf[data.size()] = 0x80;
  const size_t blocks = (data.size() + 8) / 64 + 1;
  const uint64_t bits = uint64_t{data.size()} * 8;
  for (int i = 0; i < 8; ++i)
    buf[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < blocks; ++i) compress(h, buf + 64 * i);
  Sha256Digest out{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
  return out;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  if (data.size() <= kShortInput) return shortSha256(data);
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
