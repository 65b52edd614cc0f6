// Byte counts for people: binary units for sizes in listings, decimal units
// for narrow places.
#pragma once

#include <cstdint>
#include <string>

namespace veltra {

// Binary units with one decimal: "1023 B", "1.0 KiB", "1.5 KiB", "1024.0 KiB",
// "3.2 MiB", up to "TiB".
std::string FormatBytes(int64_t n);

// Decimal units without a space, for narrow places: "999B", "1.5kB", "2.0MB".
std::string FormatBytesCompact(int64_t n);

}  // namespace veltra
