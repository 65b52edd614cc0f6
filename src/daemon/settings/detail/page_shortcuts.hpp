// The pieces of page shortcuts: the short text typed after a page's slash
// name ("edit 12 New title") read against the pages' shortcut vocabulary,
// and the one item a shortcut names read from its extension as a page row.
#pragma once

#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// What a shortcut asks for.
struct pageShortcut {
  std::string Action;  // the page action's identifier
  std::string ItemID;  // the item number in plain decimal; empty for a creation
  std::string Field;   // the form field the rest of the text fills; empty for none
  std::string Value;   // the rest of the text
};

// Reads the text typed after route ("/work" or "/paperclips"): a verb, an
// item number for every action but a creation, and the text of the action's
// one field. Verbs and routes are compared exactly.
Result<pageShortcut> parsePageShortcut(std::string_view route, std::string_view text);

// Reads the item a shortcut names ("read shortcut target") as the row the
// page would show for it, its resource the item with its validator and
// address. A "/work" item is looked up in the session's workspace; any
// other route reads a paperclip.
Result<PageRow> shortcutRow(const Context& ctx, Connection* conn, const Session& session,
                            std::string_view route, std::string_view itemID);

}  // namespace veltra::daemon
