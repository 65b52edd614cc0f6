/*
 * Builds and recognises version 7 UUIDs. NewUUIDv7 reads the clock, then under one process-wide
 * lock either reseeds the random tail for a newer millisecond or adds one to it. The values are
 * copied out under that lock and formatted after it is released.
 */
#include "platform/sys/uuid.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace veltra::sys {

namespace {

void secureRandom(void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the remainder.
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("veltra: system random source failed\n", stderr);
      std::abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

// The 74 bits after the timestamp: 12 of rand_a, 62 of rand_b.
constexpr uint64_t kRandBMask = (uint64_t{1} << 62) - 1;
constexpr uint64_t kRandAMask = (uint64_t{1} << 12) - 1;
constexpr uint64_t kMaxMillis = (uint64_t{1} << 48) - 1;

// The last identifier handed out: randA and randB act as one 74-bit counter, with randA the high
// part.
struct GeneratorState {
  std::mutex mu;
  pid_t pid = 0;
  uint64_t millis = 0;
  uint64_t randA = 0;
  uint64_t randB = 0;
};

GeneratorState& state() {
  static GeneratorState s;
  return s;
}

// Fresh random tail for a new millisecond. The top bit of rand_a starts at 0,
// leaving at least 2^73 increments before the counter runs over.
void reseed(GeneratorState& s) {
  uint64_t r[2];
  secureRandom(r, sizeof r);
  // The shifted mask is 0x7FF, which keeps 11 of the 12 bits.
  s.randA = r[0] & (kRandAMask >> 1);
  s.randB = r[1] & kRandBMask;
}

// Fills from the right, so the value is padded with leading zeros to exactly that many digits.
void putHex(char* out, uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[value & 0xf];
    value >>= 4;
  }
}

}  // namespace

std::string NewUUIDv7() {
  uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()) &
                 kMaxMillis;
  uint64_t millis, randA, randB;
  {
    GeneratorState& s = state();
    std::scoped_lock lock(s.mu);
    // A forked child must not continue its parent's sequence.
    pid_t pid = ::getpid();
    if (pid != s.pid) {
      s.pid = pid;
      // Any real clock value is now greater, which forces a reseed below. The first call in a
      // process comes this way too, as pid starts at 0.
      s.millis = 0;
    }
    // The clock was read before the lock, so a thread that waited may bring an older time; it then
    // counts on from the stored one.
    if (now > s.millis) {
      s.millis = now;
      reseed(s);
    } else if (++s.randB > kRandBMask) {
      s.randB = 0;
      if (++s.randA > kRandAMask) {
        // 2^73 identifiers in one millisecond: borrow the next one.
        s.millis = (s.millis + 1) & kMaxMillis;
        reseed(s);
      }
    }
    millis = s.millis;
    randA = s.randA;
    randB = s.randB;
  }

  // Layout: unix_ts_ms(48) ver(4)=7 rand_a(12) var(2)=10 rand_b(62).
  uint64_t hi = (millis << 16) | (uint64_t{7} << 12) | randA;
  // Binary 10 in the top two bits makes the first digit of the fourth group 8, 9, a or b.
  uint64_t lo = (uint64_t{2} << 62) | randB;
  // Starting with all dashes leaves positions 8, 13, 18 and 23 right without further writes.
  std::string out(36, '-');
  putHex(&out[0], hi >> 32, 8);
  putHex(&out[9], (hi >> 16) & 0xffff, 4);
  putHex(&out[14], hi & 0xffff, 4);
  putHex(&out[19], lo >> 48, 4);
  putHex(&out[24], lo & 0xffffffffffffULL, 12);
  return out;
}

bool IsUUIDv7(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  const char variant = text[19];
  return text[14] == '7' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace veltra::sys
