// Small readers of JSON request bodies for the test daemon's families: a
// member of the body's object, or nothing when the body or member is not of
// the expected kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::testdaemon {

std::optional<std::string> StringMember(std::string_view body, std::string_view key);
std::optional<int64_t> IntMember(std::string_view body, std::string_view key);
// The member's JSON text as it stands.
std::optional<std::string> RawMember(std::string_view body, std::string_view key);

}  // namespace veltra::testdaemon
