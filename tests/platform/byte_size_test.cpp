/*
 * Pins the exact texts of two byte formatters: one steps by 1024 and puts a space before the unit,
 * the other steps by 1000 and puts none.
 */
#include "platform/byte_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veltra {
namespace {

TEST(FormatBytesTest, BinaryUnitsWithOneDecimal) {
  struct Case {
    int64_t n;
    std::string want;
  };
  // The unit is picked before rounding, so 1048575 stays in KiB as 1024.0. Negative counts stay in
  // plain bytes here.
  const std::vector<Case> cases = {
      {0, "0 B"},
      {-5000, "-5000 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},  // an exact tie rounds to even
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {5LL << 30, "5.0 GiB"},
      {3LL << 40, "3.0 TiB"},
      {1LL << 50, "1024.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.n), c.want) << c.n;
}

TEST(FormatBytesTest, CompactDecimalUnits) {
  EXPECT_EQ(FormatBytesCompact(0), "0B");
  EXPECT_EQ(FormatBytesCompact(999), "999B");
  EXPECT_EQ(FormatBytesCompact(1000), "1.0kB");
  EXPECT_EQ(FormatBytesCompact(1550), "1.6kB");
  EXPECT_EQ(FormatBytesCompact(999999), "1000.0kB");
  EXPECT_EQ(FormatBytesCompact(1000000), "1.0MB");
  // 2500000000 / 1000000 = 2500.0: the value stays in MB.
  EXPECT_EQ(FormatBytesCompact(2500000000), "2500.0MB");
}

}  // namespace
}  // namespace veltra
