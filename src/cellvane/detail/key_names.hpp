// The two fixed key-name tables behind keystroke naming and key matching, and
// the matching rule itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "cellvane/key.hpp"

namespace veltra::cellvane {

// Code to name, used by Keystroke (144 entries). Keypad keys carry the names
// of their main-block counterparts ("enter" for keypad enter).
const std::unordered_map<int32_t, std::string_view>& keyNames();

// Name to code, used by matching (145 entries): the same names, with "escape"
// as a second name of esc and the keypad keys under a "kp" prefix.
const std::unordered_map<std::string_view, int32_t>& keyCodes();

// Whether key is the one s names: "+"-separated modifiers and one key name, a
// single character or any other text.
bool keyMatchString(const Key& key, std::string_view s);

}  // namespace veltra::cellvane
