// Exact decimal numbers for schema checks: a JSON number as digits and a
// power of ten, so that comparisons, integer-ness and multipleOf never lose
// precision to a binary float.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::jsonschema::detail {

// value = (negative ? -1 : 1) * digits * 10^exponent, digits without leading
// or trailing zeros; zero has empty digits and is never negative.
struct decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;

  bool IsZero() const { return digits.empty(); }
  bool IsInteger() const { return digits.empty() || exponent >= 0; }
};

// Reads JSON number text (the reader has checked its syntax).
decimal parseDecimal(std::string_view text);
// Fills out from text, reusing its buffer.
void parseDecimalInto(std::string_view text, decimal& out);

// <0, 0, >0 as a is less than, equal to or greater than b.
int compareDecimal(const decimal& a, const decimal& b);

// value is an integer multiple of divisor (divisor > 0).
bool isMultipleOf(const decimal& value, const decimal& divisor);

}  // namespace veltra::jsonschema::detail
