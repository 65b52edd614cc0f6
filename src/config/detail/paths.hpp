// The steps of HomeDir and ProjectRoot, kept apart so that tests can reach
// them.
#pragma once

#include <string>
#include <string_view>

#include "platform/sys/files.hpp"

namespace veltra::config::detail {

// Whether dir holds both apps/veltra/gleam.toml and apps/veltra/src/veltra.gleam
// (any kind of entry that stat can examine). False for "".
bool isVeltraRoot(std::string_view dir);

// Lexical clean-up of a path (sys::CleanPath): one "/" between elements, no
// "." elements, ".." resolved where possible, no trailing "/"; "" becomes ".".
inline std::string cleanPath(std::string_view path) { return sys::CleanPath(path); }

}  // namespace veltra::config::detail
