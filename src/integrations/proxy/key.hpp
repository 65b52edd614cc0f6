// The model proxy's API key: 48 hexadecimal digits in "proxy-key" in the home
// directory (0600), made on first use and replaced with --new-key. The server
// reads the file for every request, so a replaced key works at once.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace veltra::integrations {

std::string KeyPath();

// A valid key, creating the file when there is none and replacing it when
// newKey is set.
Result<std::string> LoadKey(bool newKey);

// The key file's content when valid (48 bytes of hexadecimal digits, upper
// case accepted as it stands); changes nothing.
Result<std::string> readKey();

}  // namespace veltra::integrations
