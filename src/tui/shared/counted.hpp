// A count with its noun, as several pages show totals: "1 session",
// "3 sessions", "0 extensions".
#pragma once

#include <string>
#include <string_view>

namespace veltra::tuishared {

// "1 " and the noun for one, else the number, a blank and the noun with "s".
std::string counted(long long n, std::string_view noun);

}  // namespace veltra::tuishared
