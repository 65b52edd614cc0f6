/*
 * Prepares a page action from a typed shortcut without running it. parsePageShortcut first checks
 * the text against a fixed vocabulary, so malformed text fails before a request is made.
 * PreparePageShortcut then loads the page, looks up the declared action, has shortcutRow read the
 * named item with its ETag, and converts the remaining text through actionFieldValue. The returned
 * page and request hold the same fresh row, so what is shown agrees with what the action will be
 * run on.
 */
#include "daemon/settings/page_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/settings/detail/page_shortcuts.hpp"
#include "daemon/settings/page_forms.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kWorkRoute = "/work";
constexpr std::string_view kWorkItems = "/extensions/work/items/";
constexpr std::string_view kPaperclipItems = "/extensions/paperclips/items/";

// One verb of a page's shortcut vocabulary.
struct shortcutVerb {
  // The verb is what the user types and the action is the identifier looked up among the page's
  // declared actions. They can differ: "remove" stands for "delete", and "status" for "edit" with
  // another field.
  std::string_view route;
  std::string_view verb;
  std::string_view action;
  std::string_view field;  // empty: the action takes only an item number
  bool fieldRequired = false;
};

constexpr std::string_view kCreate = "create";

// Each pair of route and verb must stay unique, because the lookup keeps the last match. The array
// size has to follow the rows: one row too many does not compile, and one too few leaves an empty
// entry.
constexpr std::array<shortcutVerb, 9> kVocabulary = {{
    {"/work", "add", "create", "title", true},
    {"/work", "edit", "edit", "title", true},
    {"/work", "status", "edit", "status", true},
    {"/work", "remove", "delete", "", false},
    {"/paperclips", "reply", "reply", "reply", true},
    {"/paperclips", "resolve", "resolve", "resolution", false},
    {"/paperclips", "dismiss", "dismiss", "", false},
    {"/paperclips", "acknowledge", "acknowledge", "", false},
    {"/paperclips", "remove", "delete", "", false},
}};

// Splits text at its first space (U+0020 only); the rest is trimmed.
std::pair<std::string_view, std::string_view> cutAtSpace(std::string_view text) {
  // "edit 12 New title" gives "edit" and "12 New title"; cutting the rest again gives "12" and
  // "New title". Both parts are views into the caller's text, which must outlive them.
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), TrimSpace(text.substr(space + 1))};
}

// A base-10 signed 64-bit integer of at least 1 (a leading "+" and leading
// zeros allowed), or nothing.
std::optional<int64_t> positiveItemNumber(std::string_view text) {
  const std::optional<int64_t> n = ParseInt(text);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

}  // namespace

// On "/work", "status 12 done" becomes action "edit", item "12", field "status" and value "done".
// Whether the page offers that action, and whether the value suits the field, is settled later in
// PreparePageShortcut.
Result<pageShortcut> parsePageShortcut(std::string_view route, std::string_view text) {
  auto [verb, rest] = cutAtSpace(TrimSpace(text));
  const shortcutVerb* entry = nullptr;
  for (const shortcutVerb& v : kVocabulary) {
    if (v.route == route && v.verb == verb) entry = &v;
  }
  if (!entry) return Errorf("unknown {} action {}", route, Quote(verb));

  pageShortcut out;
  out.Action = std::string(entry->action);
  out.Field = std::string(entry->field);
  // Creating has no item yet, so no number is split off: "add 12 eggs" makes an item titled "12
  // eggs".
  if (entry->action != kCreate) {
    auto [number, remainder] = cutAtSpace(rest);
    auto id = positiveItemNumber(number);
    if (!id) return New("the action requires a positive item ID");
    // Writing the number out again gives it one spelling, so "+007" becomes "7". shortcutRow
    // depends on this, since it compares identifiers as text.
    out.ItemID = std::to_string(*id);
    rest = remainder;
  }
  // Surplus text is refused, not dropped: "remove 12 now" fails instead of preparing the removal
  // of item 12.
  if (entry->field.empty() && !rest.empty()) return New("this action takes only an item ID");
  // An optional field may stay empty: "resolve 5" passes with an empty value, while "reply 5"
  // fails.
  if (entry->fieldRequired && rest.empty()) return Errorf("{} requires {}", verb, entry->field);
  out.Value = std::string(rest);
  return out;
}

Result<PageRow> shortcutRow(const Context& ctx, Connection* conn, const Session& session,
                            std::string_view route, std::string_view itemID) {
  // Every route other than "/work" is read as paperclips, so a new route in the vocabulary needs
  // its own case here.
  const bool work = route == kWorkRoute;
  // This address is kept as the row's resource URL, while the request itself is built by the
  // protocol builder below. Both must name the same item and, for work, the same workspace.
  std::string address(work ? kWorkItems : kPaperclipItems);
  protocol::AppendPathSegment(address, itemID);
  if (work) {
    address += "?workspace=";
    protocol::AppendFormQueryValue(address, session.Workspace);
  }

  std::string etag;
  operation op;
  if (work) {
    protocol::GetWorkParams params;
    params.Workspace = session.Workspace;
    // The operation builds its request later, when requestBytes runs it, so the lambda owns copies
    // of the identifier and the parameters; &params points to its own copy.
    op = endpointOperation("read shortcut target", retryIdempotent, protocol::kGetWork,
                           [params, id = std::string(itemID)](std::string_view base, std::string) {
                             return protocol::NewGetWorkRequest(base, id, &params);
                           });
  } else {
    op = endpointOperation("read shortcut target", retryIdempotent, protocol::kGetPaperclips,
                           [id = std::string(itemID)](std::string_view base, std::string) {
                             return protocol::NewGetPaperclipsRequest(base, id);
                           });
  }
  // Filled in while the request runs, so etag has to stay alive until requestBytes returns.
  op.Validator = &etag;
  responseExpectation expect;
  expect.expected = 200;
  expect.replyLimit = http::kDefaultMaxBody;
  expect.errorLimit = kErrorBodyLimit;
  VELTRA_ASSIGN_OR_RETURN(std::string body, requestBytes(ctx, conn, op, expect));
  // The row's resource carries this ETag, so a reply without one can't make a usable row.
  if (etag.empty()) return newResponseFieldError("shortcut target validator");

  protocol::PageRow wire;
  wire.ID = std::string(itemID);
  wire.Tone = "plain";
  std::string id;
  if (work) {
    protocol::WorkItem item;
    VELTRA_RETURN_IF_ERROR(decodeRequired(body, item));
    id = item.ID;
    wire.Text = item.Title;
    wire.Badge = item.Status;
    wire.Detail = item.Notes;
  } else {
    protocol::Paperclip clip;
    VELTRA_RETURN_IF_ERROR(decodeRequired(body, clip));
    id = clip.ID;
    // An untitled paperclip shows its message as the row's text as well as its detail.
    wire.Text = clip.Title.empty() ? clip.Message : clip.Title;
    wire.Badge = clip.Status;
    wire.Detail = clip.Message;
  }
  // Guards against a reply about another item, which would put the wrong contents under the
  // requested number.
  if (id != itemID) return newResponseFieldError("shortcut target identity");
  wire.Resource = protocol::PageRowResource{
      .ETag = std::move(etag),
      .URL = std::move(address),
      .Value = json::RawValue{std::string(TrimSpace(body))},
  };
  return PageRow(std::move(wire));
}

Result<PreparedPageAction> PreparePageShortcut(const Context& ctx, Connection* conn,
                                               std::string_view sessionID, std::string_view route,
                                               std::string_view text) {
  VELTRA_ASSIGN_OR_RETURN(pageShortcut shortcut, parsePageShortcut(route, text));
  VELTRA_ASSIGN_OR_RETURN(PageDocument page, LoadPage(ctx, conn, sessionID, route));
  // Points into page.Actions, as field below points into the action's fields. The page may
  // therefore be moved into the result only after the last use of both.
  const PageAction* action = nullptr;
  for (const PageAction& a : page.Actions) {
    if (a.ID == shortcut.Action) {
      action = &a;
      break;
    }
  }
  if (!action) return Errorf("{} does not offer the {} action", route, shortcut.Action);

  PreparedPageAction out;
  out.Request.Action = *action;
  out.Request.Session = page.Session;
  // The form must exist, even if empty, because the value is added through it further down.
  out.Request.Form = FormMap{};
  if (!shortcut.ItemID.empty()) {
    // A page without a session gives an empty workspace here, which for work goes into the query
    // as it is.
    static const Session kNoSession;
    const Session& session = page.Session ? *page.Session : kNoSession;
    VELTRA_ASSIGN_OR_RETURN(PageRow row, shortcutRow(ctx, conn, session, route, shortcut.ItemID));
    auto shown = std::find_if(page.Rows.begin(), page.Rows.end(),
                              [&](const PageRow& r) { return r.ID == row.ID; });
    if (shown != page.Rows.end()) {
      *shown = row;
    } else {
      page.Rows.push_back(row);
    }
    out.Request.Row = std::move(row);
  }
  // An optional value that was not typed leaves its field out of the form, so "resolve 5" does not
  // fill in the field's declared default.
  if (!shortcut.Field.empty() && !shortcut.Value.empty()) {
    const protocol::FormField* field = nullptr;
    for (const protocol::FormField& f : action->Fields) {
      if (f.Name == shortcut.Field) {
        field = &f;
        break;
      }
    }
    if (!field) return Errorf("the action does not accept {}", shortcut.Field);
    VELTRA_ASSIGN_OR_RETURN(std::optional<std::string> value,
                            actionFieldValue(shortcut.Value, *field));
    if (value) out.Request.Form->emplace(shortcut.Field, std::move(*value));
  }
  out.Page = std::move(page);
  return out;
}

}  // namespace veltra::daemon
