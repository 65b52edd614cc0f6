// The string escaper as built for the baseline instruction set. Processors
// with AVX2 run another build of the same loop; tests compare the two.
#pragma once

#include <string>
#include <string_view>

namespace veltra::json::detail {

// AppendQuotedString (writer.hpp) without the AVX2 loop.
void AppendQuotedStringBaseline(std::string& out, std::string_view s);

}  // namespace veltra::json::detail
