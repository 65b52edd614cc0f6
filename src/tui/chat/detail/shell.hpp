// The pieces of "!" shell commands that read no chat record: recognising a
// shell line and loading a command's whole output page by page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/sessions/shell_commands.hpp"
#include "platform/error.hpp"

namespace veltra::chat::detail {

// The largest page one output read asks for.
inline constexpr int64_t kShellOutputPage = 65536;

// The command of a line that begins with "!", its surrounding white space
// trimmed (possibly empty); none for any other line.
std::optional<std::string> parseShellInput(std::string_view text);

// Reads one page of at most limit bytes at offset.
using shellPageReader =
    std::function<Result<daemon::ShellOutputPage>(int64_t offset, int64_t limit)>;

// The whole output of size bytes, read from offset 0 in pages that must
// follow one another exactly; "could not load the full shell output" when
// they do not add up to size, or the first failed read's error.
Result<std::string> loadShellOutput(int64_t size, const shellPageReader& read);

}  // namespace veltra::chat::detail
