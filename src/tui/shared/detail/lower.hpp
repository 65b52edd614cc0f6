// Lower-casing of display names, shared by the model and reasoning names.
#pragma once

#include <string>
#include <string_view>

namespace veltra::tuishared::detail {

// Every character of text lower-cased (Unicode simple case mapping).
std::string lowerRunes(std::string_view text);

}  // namespace veltra::tuishared::detail
