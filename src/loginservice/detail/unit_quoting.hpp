// The reader of double-quoted literals that unitQuote writes.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::loginservice {

// Reads a whole double-quoted literal with backslash escapes (\a \b \f \n \r
// \t \v \\ \" \xNN \NNN \uNNNN \UNNNNNNNN), as Go's strconv.Unquote does for
// double quotes; anything else is "invalid syntax".
Result<std::string> unquoteLiteral(std::string_view quoted);

}  // namespace veltra::loginservice
