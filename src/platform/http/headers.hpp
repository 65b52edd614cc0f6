// Header fields as both the client and the server keep them: in wire order,
// names compared without regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::http {

struct HeaderField {
  std::string name;
  std::string value;
};

// Header fields in wire order; names compare without regard to letter case.
using Headers = std::vector<HeaderField>;

// The value of the first field called `name`, or nullptr.
const std::string* FindHeader(const Headers& headers, std::string_view name);
// Replaces the first field called `name` (dropping any later ones) or
// appends it.
void SetHeader(Headers& headers, std::string_view name, std::string_view value);

// s without the optional white space (spaces and tabs) that may surround a
// field value or a list item.
std::string_view TrimOWS(std::string_view s);

}  // namespace veltra::http
