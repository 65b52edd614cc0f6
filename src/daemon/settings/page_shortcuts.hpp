// Page shortcuts: a short command typed after the slash name of the work
// ("/work") or paperclips ("/paperclips") page, such as "edit 12 New title",
// turned into exactly the action the page viewer would have prepared by
// hand: the page loaded, the declared action found, the item it names read
// fresh as the action's row, and the rest of the text in the action's one
// form field. Nothing is changed here; the viewer shows the prepared action
// and runs it with ExecutePageAction, asking for confirmation as the action
// declares.
#pragma once

#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/settings/page_actions.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

struct PreparedPageAction {
  PageDocument Page;          // the loaded page, with the item's row in it
  PageActionRequest Request;  // the action to run
};

// Prepares the shortcut text for the page of route, loaded for the session.
// The item's row replaces the page's row of the same identifier, or is
// added after the rows. Fails with the shortcut's own messages ("unknown
// <route> action <verb>", "the action requires a positive item ID", "this
// action takes only an item ID", "<verb> requires <field>"), "<route> does
// not offer the <action> action", "the action does not accept <field>", and
// the failures of loading the page, reading the item and converting the
// field's value.
Result<PreparedPageAction> PreparePageShortcut(const Context& ctx, Connection* conn,
                                               std::string_view sessionID, std::string_view route,
                                               std::string_view text);

}  // namespace veltra::daemon
