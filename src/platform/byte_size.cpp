/*
 * Both formatters choose the unit from the unrounded count and then round to one decimal; negative
 * counts always print as plain bytes.
 */
#include "platform/byte_size.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>

namespace veltra {

std::string FormatBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  size_t unit = 0;
  // 1048575 becomes 1023.999, which stops the loop, and then rounds to "1024.0 KiB".
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string FormatBytesCompact(int64_t n) {
  if (n > 999'999) return fmt::format("{:.1f}MB", static_cast<double>(n) / 1'000'000);
  if (n < 1000) return fmt::format("{}B", n);
  return fmt::format("{:.1f}kB", static_cast<double>(n) / 1000);
}

}  // namespace veltra
