// Slash commands that the daemon and its extensions declare in a session's
// catalog (ListSessionCommands, catalog.hpp): the text typed after one
// becomes named argument values, and the command runs as its declaration
// says: as a session input, as the session's compaction, or as a declared
// HTTP operation run like a page action.
#pragma once

#include <string_view>

#include "daemon/catalog.hpp"
#include "daemon/page_values.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The arguments typed after the command, white space trimmed: words in
// declared order, the last argument taking the rest of the text; or, for a
// command of two or more arguments, a JSON object naming them. Each word is
// converted by its field's type (actionFieldValue, page_forms.hpp). A
// command without arguments accepts only an empty text ("<name> takes no
// arguments").
Result<FormMap> ParseCommandArguments(std::string_view text, const SessionCommand& command);

}  // namespace veltra::daemon
