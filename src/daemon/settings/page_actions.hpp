// Declared pages and their actions. A declared page is a session slash
// command with delivery "read": loading it runs the command's declared HTTP
// operation and turns the reply into a page. Running a page action runs the
// action's declared operation. The client builds these requests itself from
// the declaration, so this is also where a page's reach is fenced in: which
// routes, methods and statuses it may use, how path, query, headers and body
// are filled from bindings, and how the reply is checked (a reply record
// chosen by operation identifier, or a declared JSON schema).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/models.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// One run of a page action.
struct PageActionRequest {
  PageAction Action;
  std::optional<PageRow> Row;                      // the row the action was started on
  std::optional<FormMap> Form;                     // absent means empty
  std::shared_ptr<const daemon::Session> Session;  // the page's session, if any
};

// What the user is shown after an action or a declared command.
struct CommandResult {
  std::optional<EffortResult> Effort;        // set only by the client's own effort command
  std::optional<CompactAtResult> CompactAt;  // set only by its own compaction command
  std::optional<PageDocument> Page;          // a page to show
  std::string Message;
  std::string Body;        // the raw reply
  bool Submitted = false;  // a command was submitted as a session input
};

// Loads the declared page of route (the slash name as typed, "/work"):
// the built-in inspectors "/ttl" and "/requests", else the session's first
// "read" command of that name ("/links" is looked up as "/link"); "no
// declared page for <route>" when there is none.
Result<PageDocument> LoadPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                              std::string_view route);

// A page read again: by re-running the operation that produced current
// (with its row and form, for a freshly read session), or by loading route
// again when there is no current page or it cannot be re-run.
Result<PageDocument> RefreshPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                                 std::string_view route, const PageDocument* current);

// Runs a page action: a GET's reply becomes a refreshable page titled by the
// action's label, any other method's reply a write result (extensionResult).
Result<CommandResult> ExecutePageAction(const Context& ctx, Connection* conn,
                                        const PageActionRequest& request);

}  // namespace veltra::daemon
