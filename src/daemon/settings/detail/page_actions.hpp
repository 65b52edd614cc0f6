// The steps of one bound operation (a page's read, a page action, a declared
// command), each a pure function of the declaration and the documents its
// bindings read, and the call that runs them. Every request a page may make
// passes these checks before anything is sent: a safe route template,
// bindings that stay inside one path segment, and an allow-list judged on
// the resolved path.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/page_actions.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/jsonschema/schema.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// The three documents an operation's bindings read, each written as JSON
// once: the row's and the session's wire records (absent without them) and
// the form map (always present, {} when empty).
class actionBindingResolver {
 public:
  // Fails when a document cannot be written.
  static Result<actionBindingResolver> Make(const std::optional<PageRow>& row, const FormMap& form,
                                            const Session* session);
  // One binding's raw JSON value (detail/bindings.hpp resolveBinding).
  Result<std::string> Resolve(std::string_view binding) const;

 private:
  std::optional<std::string> row_;
  std::string form_;
  std::optional<std::string> session_;
};

// The request path of op: the template checked ("unsafe declared action
// path": not absolute, "//" first, "?", "#", "\" or "%" in it, or not equal
// to its own lexical cleaning), every placeholder's binding resolved and
// checked ("unsafe path binding": empty, ".", "..", "/" or "\") and escaped
// as one segment, and nothing left unresolved ("unresolved action path").
Result<std::string> resolveActionRoute(const actionBindingResolver& resolver,
                                       const protocol::ActionOperation& op);

// Whether a declared operation may make this request, judged on the
// resolved path (decoded, before any query), and the statuses it accepts:
// 200 for GET, 200 or 201 otherwise, or the one declared successStatus.
// Writes reach only "/extensions/..." and the session's own fast-mode
// (PATCH) and title-generation (POST) paths: anything else fails with "a
// page cannot edit platform credentials, defaults, or daemon lifecycle".
Result<std::vector<int>> actionSuccessStatuses(std::string_view method, std::string_view path,
                                               const Session* session,
                                               std::optional<int64_t> successStatus);

struct actionQueryAndHeaders {
  std::map<std::string, std::string> Query;  // name to value, sent in name order
  http::Headers Headers;                     // If-Match, and a PATCH's content type
};

// The bound query parameters (one left out when its form field was) and
// headers (only If-Match, which must resolve to a non-empty validator).
Result<actionQueryAndHeaders> buildActionQueryAndHeaders(const actionBindingResolver& resolver,
                                                         const protocol::ActionOperation& op);

// The body as a JSON object built from its pointer keys; members whose form
// field was left out are omitted.
Result<std::string> buildActionBody(const actionBindingResolver& resolver,
                                    const protocol::ActionOperation& op);

// The query as sent: names in ascending order, names and values escaped as
// URL query components (a space as "+").
std::string encodeActionQuery(const std::map<std::string, std::string>& query);

// A declared result schema compiled with no base address and a loader that
// refuses every external reference; "invalid declared result schema: %w".
Result<jsonschema::Schema> compileActionResultSchema(std::string_view schema);

// Runs op with its bindings read from row, form and session, within 20 s:
// the raw reply of a GET (unchecked), or a write's reply once it passed its
// check (a reply record chosen by operation identifier, the declared result
// schema, or plain JSON).
Result<std::string> executeBoundOperation(const Context& ctx, Connection* conn,
                                          const std::optional<PageRow>& row, const FormMap& form,
                                          const Session* session,
                                          const protocol::ActionOperation& op);

// What the user is shown after a write: "Saved.", or the reply's message,
// notification failures and page. Never fails.
CommandResult extensionResult(std::string_view reply);

}  // namespace veltra::daemon
