// Which request paths the model proxy serves: its three endpoints, the model
// one with any identifier in clean form, and only as a URL writes them
// literally. Pure functions, apart from the server so that they can be
// checked on their own.
#pragma once

#include <string_view>

namespace veltra::integrations {

// Whether a decoded path names a served endpoint.
bool publicPath(std::string_view path);

// Whether a path holds only characters a URL path carries literally: a
// percent-escape (an escaped slash or plain letter too) or any other
// character means its decoded and written forms differ.
bool literalPath(std::string_view path);

// Both: the path the proxy forwards.
inline bool servedPath(std::string_view path) { return literalPath(path) && publicPath(path); }

}  // namespace veltra::integrations
