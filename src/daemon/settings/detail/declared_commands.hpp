// The argument grammar of declared slash commands, in pieces: words cut off
// a typed text, and the named form, a JSON object of argument values.
#pragma once

#include <string_view>
#include <utility>

#include "daemon/core/catalog.hpp"
#include "daemon/core/page_values.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The text up to its first Unicode white space, and what follows it with
// white space trimmed at both ends. Quotes and backslashes are ordinary
// characters.
std::pair<std::string_view, std::string_view> cutWord(std::string_view text);

// The text as one JSON object whose members are declared arguments: each
// present one must be a valid value of its field, every required one must
// be present. The members are the form as they stand; defaults are not
// applied.
Result<FormMap> namedCommandArguments(std::string_view text, const SessionCommand& command);

}  // namespace veltra::daemon
