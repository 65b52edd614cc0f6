#include "platform/jsonschema/detail/decimal.hpp"

#include <algorithm>
#include <limits>

namespace veltra::jsonschema::detail {

namespace {

constexpr int64_t kExponentLimit = std::numeric_limits<int64_t>::max() / 4;

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r = a + b;
  if (r > kExponentLimit) return kExponentLimit;
  if (r < -kExponentLimit) return -kExponentLimit;
  return r;
}

// Position of the most significant digit: digits.size() + exponent.
int64_t magnitude(const decimal& d) {
  return saturatingAdd(static_cast<int64_t>(d.digits.size()), d.exponent);
}

using u128 = unsigned __int128;

uint64_t powMod10(int64_t power, uint64_t mod) {
  u128 result = 1 % mod;
  u128 base = 10 % mod;
  while (power > 0) {
    if (power & 1) result = result * base % mod;
    base = base * base % mod;
    power >>= 1;
  }
  return static_cast<uint64_t>(result);
}

}  // namespace

void parseDecimalInto(std::string_view text, decimal& out) {
  out.negative = false;
  out.digits.clear();
  out.exponent = 0;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    out.negative = true;
    ++i;
  }
  int64_t fraction_digits = 0;
  bool in_fraction = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (in_fraction) ++fraction_digits;
    if (out.digits.empty() && c == '0') continue;  // leading zero
    out.digits.push_back(c);
  }
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      neg = text[i] == '-';
      ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (exp < kExponentLimit) exp = exp * 10 + (text[i] - '0');
    }
    if (exp > kExponentLimit) exp = kExponentLimit;
    if (neg) exp = -exp;
  }
  // Digits after the point that were leading zeros were skipped but still
  // count toward the scale.
  out.exponent = saturatingAdd(exp, -fraction_digits);
  size_t trailing = 0;
  while (trailing < out.digits.size() && out.digits[out.digits.size() - 1 - trailing] == '0') {
    ++trailing;
  }
  out.digits.resize(out.digits.size() - trailing);
  out.exponent = saturatingAdd(out.exponent, static_cast<int64_t>(trailing));
  if (out.digits.empty()) {
    out.negative = false;
    out.exponent = 0;
  }
}

decimal parseDecimal(std::string_view text) {
  decimal d;
  parseDecimalInto(text, d);
  return d;
}

int compareDecimal(const decimal& a, const decimal& b) {
  if (a.IsZero() && b.IsZero()) return 0;
  int sa = a.IsZero() ? 0 : (a.negative ? -1 : 1);
  int sb = b.IsZero() ? 0 : (b.negative ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  // Same sign, both non-zero: compare magnitudes, then flip for negatives.
  int cmp = 0;
  int64_t ma = magnitude(a), mb = magnitude(b);
  if (ma != mb) {
    cmp = ma < mb ? -1 : 1;
  } else {
    int c = a.digits.compare(b.digits);
    cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return sa < 0 ? -cmp : cmp;
}

bool isMultipleOf(const decimal& value, const decimal& divisor) {
  if (value.IsZero()) return true;
  if (divisor.IsZero()) return false;
  // value = dv * 10^ev, divisor = dd * 10^ed, digits without trailing zeros.
  // With ev < ed the quotient needs dv divisible by 10, which it is not.
  if (value.exponent < divisor.exponent) return false;
  if (divisor.digits.size() <= 19) {
    uint64_t dd = 0;
    for (char c : divisor.digits) dd = dd * 10 + static_cast<uint64_t>(c - '0');
    u128 r = 0;
    for (char c : value.digits) r = (r * 10 + static_cast<uint64_t>(c - '0')) % dd;
    r = r * powMod10(value.exponent - divisor.exponent, dd) % dd;
    return r == 0;
  }
  // A divisor of more than 19 significant digits: the remainder of the
  // shifted value, one digit at a time, kept as decimal text below dd.
  const std::string& dd = divisor.digits;
  auto less = [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  auto subtract = [](std::string& a, const std::string& b) {  // a >= b
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      int digit = a[a.size() - 1 - i] - '0' - borrow;
      if (i < b.size()) digit -= b[b.size() - 1 - i] - '0';
      borrow = digit < 0 ? 1 : 0;
      a[a.size() - 1 - i] = static_cast<char>('0' + digit + 10 * borrow);
    }
    size_t lead = a.find_first_not_of('0');
    a.erase(0, lead == std::string::npos ? a.size() : lead);
  };
  std::string r;
  auto step = [&](char c) {
    if (!r.empty() || c != '0') r.push_back(c);
    while (!less(r, dd)) subtract(r, dd);
  };
  for (char c : value.digits) step(c);
  // Powers of ten modulo dd repeat; beyond this many shifts the remainder
  // has long entered its cycle and nothing new would be learnt exactly, so
  // such absurd exponents are judged on the bounded prefix.
  int64_t shifts = std::min<int64_t>(value.exponent - divisor.exponent, 200000);
  for (int64_t i = 0; i < shifts; ++i) step('0');
  return r.empty();
}

}  // namespace veltra::jsonschema::detail
