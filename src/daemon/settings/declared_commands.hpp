// Slash commands that the daemon and its extensions declare in a session's
// catalog (ListSessionCommands, catalog.hpp): the text typed after one
// becomes named argument values, and the command runs as its declaration
// says: as a session input, as the session's compaction, or as a declared
// HTTP operation run like a page action.
#pragma once

#include <string_view>

#include "daemon/core/catalog.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/page_actions.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The arguments typed after the command, white space trimmed: words in
// declared order, the last argument taking the rest of the text; or, for a
// command of two or more arguments, a JSON object naming them. Each word is
// converted by its field's type (actionFieldValue, page_forms.hpp). A
// command without arguments accepts only an empty text ("<name> takes no
// arguments").
Result<FormMap> ParseCommandArguments(std::string_view text, const SessionCommand& command);

// Runs the command with these arguments for the session, as its declaration
// says: an input command is submitted as a session input of kind "command"
// with the arguments as one JSON object (Submitted); a "putCompaction"
// declaration (a PUT mutation on exactly
// "/sessions/{session_id}/compactions/{action_id}", else "invalid
// compaction operation declaration") compacts the session with the
// optional text argument "strategy" (Message and Body from the compaction's
// result); any other declared operation runs as a bound operation, a "read"
// reply becoming a page that refreshes by running the command again with the
// same arguments, any other reply a write result. "the command has no
// declared HTTP operation" without a path template.
Result<CommandResult> InvokeDeclaredCommand(const Context& ctx, Connection* conn,
                                            const FormMap& arguments, const Session& session,
                                            const SessionCommand& command);

}  // namespace veltra::daemon
