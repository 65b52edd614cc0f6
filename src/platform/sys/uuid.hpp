// Time-ordered identifiers (UUID version 7) for resources the client makes.
#pragma once

#include <string>
#include <string_view>

namespace veltra::sys {

// 36 lower-case characters, 8-4-4-4-12. The first 48 bits are the Unix time
// in milliseconds; the other 74 (after version 7 and variant 10) start random
// in each millisecond and are counted up within it, so the identifiers one
// process makes strictly increase, across threads too. When the clock stands
// still or steps back, the last timestamp is kept and the count goes on.
// A failing system random source is fatal (the process aborts).
std::string NewUUIDv7();

// Whether text is a UUID of that form: 8-4-4-4-12 lower-case hexadecimal
// digits, version 7, variant 10xx.
bool IsUUIDv7(std::string_view text);

}  // namespace veltra::sys
