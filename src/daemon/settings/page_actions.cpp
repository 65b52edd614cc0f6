/*
 * Runs the operations that pages and commands declare, and turns their replies into pages or
 * command results. LoadPage, RefreshPage and ExecutePageAction all go through
 * executeBoundOperation, which resolves bindings against the row, form and session, builds the
 * route, checks it against the allow-list, and only then sends. A GET reply becomes a page, and a
 * write's reply becomes a message through extensionResult. Each page read this way carries a
 * shared, constant pageRead record, from which RefreshPage repeats the same operation with a
 * freshly read session.
 */
#include "daemon/settings/page_actions.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "daemon/core/catalog.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/sessions/provider_views.hpp"
#include "daemon/settings/detail/bindings.hpp"
#include "daemon/settings/detail/page_actions.hpp"
#include "daemon/settings/detail/pages.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

namespace {

// One budget for a whole bound operation, retries of a GET included, not for each attempt.
constexpr std::chrono::seconds kBoundOperationBudget{20};
// This limit and the next are handed over with GETs only; writes take another path through
// executeMutation.
constexpr size_t kPageReplyLimit = 1048576;
constexpr size_t kPageErrorLimit = 65536;
constexpr std::string_view kPlatformRefusal =
    "a page cannot edit platform credentials, defaults, or daemon lifecycle";
constexpr std::string_view kPageActionsMergePatch = "application/merge-patch+json";
constexpr std::string_view kNoExternalReferences =
    "result schemas cannot retrieve external references";

// Plain ASCII ranges, so the result does not depend on the locale and bytes above 0x7F always get
// escaped.
bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Takes an unsigned byte so that the shift cannot yield a negative index: "{" is 0x7B and becomes
// "%7B".
void appendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

// One path segment: unreserved bytes and the sub-delimiters a segment keeps
// stay as they are; everything else, "{" and "}" included, is escaped.
std::string escapeSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // "/" and "%" are not in the set, so a value can neither add a segment nor pass for an escape:
    // "50%" becomes "50%25".
    if (isAlnum(c) || std::string_view("-._~$&+:=@").find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

// One query component: unreserved bytes as they are, a space as "+".
void appendQueryComponent(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(ch);
    } else if (ch == ' ') {
      // The "+" form belongs to queries only; escapeSegment writes a space as "%20". A literal "+"
      // in a query value becomes "%2B", so the two stay distinct.
      out.push_back('+');
    } else {
      appendPercent(out, c);
    }
  }
}

// Whether an absolute path equals its own lexical cleaning: "/" alone, or
// segments that are neither empty nor "." or "..", without a trailing "/".
bool isCleanPath(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path[0] != '/') return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    const size_t slash = rest.find('/');
    // When no slash is left, substr(0, npos) takes the whole rest as the last segment. A trailing
    // "/" leaves an empty last segment and fails: "/a/" is read as "a", then "".
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// A template the client may fill in: absolute, not "//" first, no query,
// fragment, backslash or percent escape (an escape would be judged by the
// allow-list in one form and by the daemon in another), and clean.
bool safeTemplate(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() > 1 && path[1] == '/') return false;
  if (path.find_first_of("?#\\%") != std::string_view::npos) return false;
  return isCleanPath(path);
}

// The "/extensions/" allow-list judged on the decoded path: it must still
// begin there and stay clean once its escapes are decoded, so that no
// encoded "/" or ".." can walk out of it.
bool underExtensions(std::string_view path) {
  std::string decoded;
  // Decoding happens once, and a path that cannot be decoded is refused. For example
  // "/extensions/a%2F..%2Fb" decodes to "/extensions/a/../b" and fails the clean check. The bare
  // "/extensions/" fails too, for its empty last segment.
  if (!PercentDecode(path, false, decoded)) return false;
  return decoded.starts_with("/extensions/") && decoded.find('\\') == std::string::npos &&
         isCleanPath(decoded);
}

// Compared exactly, so "get" in lower case is not a declared method.
bool isDeclaredMethod(std::string_view method) {
  for (std::string_view m : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
    if (method == m) return true;
  }
  return false;
}

// The check of a write's reply, chosen by the declared operation identifier.
enum class replyRecord { None, Work, Deletion, Schedule, Link, Paperclip };

// Identifiers match exactly. A row here takes precedence over the operation's own result schema,
// because executeBoundOperation compiles a schema only when the answer is None.
replyRecord replyRecordOf(std::string_view operationID) {
  struct row {
    std::string_view id;
    replyRecord record;
  };
  static constexpr std::array<row, 11> kRecords = {{
      {"createWork", replyRecord::Work},
      {"patchWork", replyRecord::Work},
      {"deleteWork", replyRecord::Deletion},
      {"deleteSchedule", replyRecord::Deletion},
      {"deletePaperclips", replyRecord::Deletion},
      {"createSchedule", replyRecord::Schedule},
      {"patchSchedule", replyRecord::Schedule},
      {"mergeLinkGroups", replyRecord::Link},
      {"unlinkWorkspace", replyRecord::Link},
      {"createPaperclips", replyRecord::Paperclip},
      {"patchPaperclips", replyRecord::Paperclip},
  }};
  for (const row& r : kRecords) {
    if (r.id == operationID) return r.record;
  }
  return replyRecord::None;
}

// Decodes into a record that is thrown away: only whether the body fits the type matters, as the
// caller keeps the raw bytes.
template <typename T>
Error decodeDiscarded(std::string_view body) {
  T record;
  return decodeRequired(body, record);
}

Error checkReplyRecord(replyRecord record, std::string_view body) {
  switch (record) {
    case replyRecord::Work:
      return decodeDiscarded<protocol::WorkChange>(body);
    case replyRecord::Deletion:
      return decodeDiscarded<protocol::ExtensionDeletion>(body);
    case replyRecord::Schedule:
      return decodeDiscarded<protocol::ScheduleChange>(body);
    case replyRecord::Link:
      return decodeDiscarded<protocol::LinkChange>(body);
    case replyRecord::Paperclip:
      return decodeDiscarded<protocol::PaperclipChange>(body);
    case replyRecord::None:
      break;
  }
  // Reached for None, which has no record to check and so counts as accepted.
  return {};
}

// Whether a declared result schema asks for a check at all: null, nothing
// or the empty schema "{}" accept every reply.
bool declaresSchema(std::string_view schema) {
  // Only the outer whitespace is trimmed. " {} " asks for no check, while "{ }" counts as a schema
  // and gets compiled.
  const std::string_view trimmed = TrimSpace(schema);
  return !trimmed.empty() && trimmed != "{}" && trimmed != "null";
}

// The members of a write's reply that the result shows, read leniently.
struct writeNotification {
  std::optional<std::string> Code;
  std::optional<std::string> Detail;
  std::string State;
};
template <typename R = writeNotification>
constexpr auto JsonFields(const writeNotification*) {
  using namespace json;
  // The state may be missing and then stays empty, which extensionResult does not count as a
  // failure.
  return Fields("daemon.writeNotification", Field(&R::Code, "code", AbsentOrNull),
                Field(&R::Detail, "detail", AbsentOrNull), Field(&R::State, "state", MayBeAbsent));
}

struct writeTargetNotification {
  writeNotification Notification;
  std::string SessionID;
};
template <typename R = writeTargetNotification>
constexpr auto JsonFields(const writeTargetNotification*) {
  using namespace json;
  return Fields("daemon.writeTargetNotification",
                Field(&R::Notification, "notification", MayBeAbsent),
                Field(&R::SessionID, "session_id", MayBeAbsent));
}

// Every member may be absent, so that replies of different operations, with or without
// notifications or a page, all decode into this one shape.
struct writeReply {
  std::string Message;
  std::optional<writeNotification> Notification;
  std::optional<protocol::PageDescriptor> Page;
  std::vector<writeTargetNotification> Notifications;
  int64_t NotificationCount = 0;
  bool Truncated = false;
};
template <typename R = writeReply>
constexpr auto JsonFields(const writeReply*) {
  using namespace json;
  return Fields("daemon.writeReply", Field(&R::Message, "message", MayBeAbsent),
                Field(&R::Notification, "notification", AbsentOrNull),
                Field(&R::Page, "page", AbsentOrNull),
                Field(&R::Notifications, "notifications", MayBeAbsent),
                Field(&R::NotificationCount, "notification_count", MayBeAbsent),
                Field(&R::Truncated, "truncated", MayBeAbsent));
}

// The record that lets a loaded page be read again.
std::shared_ptr<const pageRead> readRecord(std::string name, std::string description,
                                           const protocol::ActionOperation& op,
                                           const std::optional<PageRow>& row, const FormMap& form) {
  // The session is left out on purpose of reading it anew: RefreshPage fetches it again, while the
  // row and form are copied and repeat the values first used.
  auto read = std::make_shared<pageRead>();
  read->Name = std::move(name);
  read->Description = std::move(description);
  read->Operation = op;
  read->Row = row;
  read->Form = form;
  return read;
}

}  // namespace

// Renders each source as a document once, so that the bindings of one operation all resolve
// against the same snapshot. The form document always exists, even for an empty form; the row and
// session documents exist only when given.
Result<actionBindingResolver> actionBindingResolver::Make(const std::optional<PageRow>& row,
                                                          const FormMap& form,
                                                          const Session* session) {
  actionBindingResolver r;
  if (row) {
    VELTRA_ASSIGN_OR_RETURN(std::string doc, rowDocument(*row));
    r.row_ = std::move(doc);
  }
  VELTRA_ASSIGN_OR_RETURN(r.form_, formDocument(form));
  if (session) {
    VELTRA_ASSIGN_OR_RETURN(std::string doc, sessionDocument(*session));
    r.session_ = std::move(doc);
  }
  return r;
}

Result<std::string> actionBindingResolver::Resolve(std::string_view binding) const {
  // The argument must stay a reference: the view returned points into the resolver's own string,
  // and a copy would be gone before resolveBinding reads it.
  auto doc = [](const std::optional<std::string>& d) -> std::optional<std::string_view> {
    if (!d) return std::nullopt;
    return std::string_view(*d);
  };
  return resolveBinding(binding, doc(row_), std::string_view(form_), doc(session_));
}

// Fills the template's placeholders with escaped values. For "/extensions/links/{id}" and the
// value "a b" the result is "/extensions/links/a%20b".
Result<std::string> resolveActionRoute(const actionBindingResolver& resolver,
                                       const protocol::ActionOperation& op) {
  // The template is judged before any value goes in, since the escapes added below would fail its
  // ban on "%".
  if (!safeTemplate(op.PathTemplate)) return New("unsafe declared action path");
  std::string path = op.PathTemplate;
  for (const auto& [name, binding] : op.Path) {
    VELTRA_ASSIGN_OR_RETURN(std::string value, resolver.Resolve(binding.text));
    VELTRA_ASSIGN_OR_RETURN(std::string text, bindingText(value));
    // An empty value, a dot segment or a separator would change which resource the path names, so
    // it is refused, not escaped.
    if (text.empty() || text == "." || text == ".." ||
        text.find_first_of("/\\") != std::string::npos) {
      return New("unsafe path binding");
    }
    const std::string placeholder = "{" + name + "}";
    const std::string segment = escapeSegment(text);
    // The search resumes behind the inserted segment, so inserted text is never scanned again, and
    // a placeholder that occurs twice is filled twice.
    for (size_t at = path.find(placeholder); at != std::string::npos;
         at = path.find(placeholder, at + segment.size())) {
      path.replace(at, placeholder.size(), segment);
    }
  }
  // Escaping turns braces in values into "%7B" and "%7D", so a brace found here comes from the
  // template and has no binding.
  if (path.find_first_of("{}") != std::string::npos) return New("unresolved action path");
  return path;
}

// Decides both whether the operation may be sent and which statuses count as success. It needs the
// final path with its values filled in, but without the query, because the session routes are
// compared whole.
Result<std::vector<int>> actionSuccessStatuses(std::string_view method, std::string_view path,
                                               const Session* session,
                                               std::optional<int64_t> successStatus) {
  bool allowed = method == "GET" || underExtensions(path);
  if (!allowed && session && !session->ID.empty()) {
    // The identifier is escaped the way resolveActionRoute escapes it, so the two strings can
    // match. Only this session's two routes are open to writes outside "/extensions/"; the same
    // route of another session is refused.
    const std::string own = "/sessions/" + escapeSegment(session->ID);
    allowed = (method == "PATCH" && path == own + "/fast-mode") ||
              (method == "POST" && path == own + "/title-generation");
  }
  if (!allowed) return New(std::string(kPlatformRefusal));
  if (!isDeclaredMethod(method)) return New("unsupported declared action method");
  if (successStatus) {
    // 200 is accepted for every method and 201 for all but GET. A declared 204 is refused, and so
    // is a GET that declares 201.
    if (*successStatus != 200 && (*successStatus != 201 || method == "GET")) {
      return New("unsupported declared success status");
    }
    return std::vector<int>{static_cast<int>(*successStatus)};
  }
  if (method == "GET") return std::vector<int>{200};
  return std::vector<int>{200, 201};
}

Result<actionQueryAndHeaders> buildActionQueryAndHeaders(const actionBindingResolver& resolver,
                                                         const protocol::ActionOperation& op) {
  actionQueryAndHeaders out;
  for (const auto& [name, binding] : op.Query) {
    Result<std::string> value = resolver.Resolve(binding.text);
    if (!value.ok()) {
      // A form value that was not supplied drops its parameter from the query. Any other failure
      // to resolve stops the operation.
      if (As<missingFormBindingError>(value.error())) continue;
      return value.error();
    }
    VELTRA_ASSIGN_OR_RETURN(std::string text, bindingText(*value));
    out.Query[name] = std::move(text);
  }
  for (const auto& [name, binding] : op.Headers) {
    // The name is matched in any case but sent as "If-Match". Unlike in the query, a missing form
    // value here is an error: dropping the header would turn a conditional write into an
    // unconditional one.
    if (!EqualFoldASCII(name, "If-Match")) return New("declared actions may only bind If-Match");
    VELTRA_ASSIGN_OR_RETURN(std::string value, resolver.Resolve(binding.text));
    VELTRA_ASSIGN_OR_RETURN(std::string text, bindingText(value));
    if (text.empty()) return New("the displayed resource has no validator");
    http::SetHeader(out.Headers, "If-Match", text);
  }
  if (op.Method == "PATCH") http::SetHeader(out.Headers, "Content-Type", kPageActionsMergePatch);
  return out;
}

// Builds a JSON object by placing each resolved value at its pointer. The pointers are validated
// together first, so a bad set fails before any value is resolved.
Result<std::string> buildActionBody(const actionBindingResolver& resolver,
                                    const protocol::ActionOperation& op) {
  VELTRA_RETURN_IF_ERROR(validateBodyBindings(op.Body));
  DynamicValue body;
  body.kind = DynamicValue::Kind::Object;
  for (const auto& [pointer, binding] : op.Body) {
    Result<std::string> value = resolver.Resolve(binding.text);
    if (!value.ok()) {
      // Left out instead of sent as null: in a merge patch an absent member leaves the stored
      // value alone, while null deletes it.
      if (As<missingFormBindingError>(value.error())) continue;
      return value.error();
    }
    VELTRA_ASSIGN_OR_RETURN(DynamicValue member, dynamicValue(*value));
    VELTRA_RETURN_IF_ERROR(setBodyPointer(body.Object, pointer, std::move(member)));
  }
  return encodeDynamicValue(body);
}

// Parameters come out in the map's name order, so equal queries give equal text: {"a b": "c&d",
// "q": "1"} becomes "a+b=c%26d&q=1".
std::string encodeActionQuery(const std::map<std::string, std::string>& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out.push_back('&');
    appendQueryComponent(out, name);
    out.push_back('=');
    appendQueryComponent(out, value);
  }
  return out;
}

Result<jsonschema::Schema> compileActionResultSchema(std::string_view schema) {
  jsonschema::Options options;
  // A reference outside the schema fails the compile; the user is told that
  // and only that, not where in the schema the compiler met it.
  bool external = false;
  // The compiler calls this for a reference it cannot find in the schema. The flag tells such a
  // failure apart from other compile errors below.
  options.loader = [&external](std::string_view) -> Result<std::string> {
    external = true;
    return New(std::string(kNoExternalReferences));
  };
  Result<jsonschema::Schema> compiled = jsonschema::Schema::Compile(schema, options);
  if (compiled.ok()) return compiled;
  if (external)
    return Wrap(New(std::string(kNoExternalReferences)), "invalid declared result schema");
  return Wrap(compiled.error(), "invalid declared result schema");
}

Result<std::string> executeBoundOperation(const Context& ctx, Connection* conn,
                                          const std::optional<PageRow>& row, const FormMap& form,
                                          const Session* session,
                                          const protocol::ActionOperation& op) {
  auto [callCtx, cancel] = WithTimeout(ctx, kBoundOperationBudget);
  // Cancels on every way out, including the early returns hidden in the macros below.
  struct cancelOnExit {
    std::function<void()> f;
    ~cancelOnExit() { f(); }
  } release{std::move(cancel)};

  VELTRA_ASSIGN_OR_RETURN(actionBindingResolver resolver,
                          actionBindingResolver::Make(row, form, session));
  // The order matters: the statuses depend on the resolved path, and the query is appended only
  // after the allow-list has seen the path. Everything up to the request is local, so a bad
  // binding or schema fails before anything is sent.
  VELTRA_ASSIGN_OR_RETURN(std::string path, resolveActionRoute(resolver, op));
  VELTRA_ASSIGN_OR_RETURN(std::vector<int> statuses,
                          actionSuccessStatuses(op.Method, path, session, op.SuccessStatus));
  VELTRA_ASSIGN_OR_RETURN(actionQueryAndHeaders qh, buildActionQueryAndHeaders(resolver, op));
  const bool get = op.Method == "GET";
  std::optional<std::string> body;
  // A GET or DELETE without body bindings sends no body. Other methods always send one, so a POST
  // without bindings sends an empty object.
  if (!((get || op.Method == "DELETE") && op.Body.empty())) {
    VELTRA_ASSIGN_OR_RETURN(body, buildActionBody(resolver, op));
  }
  if (!qh.Query.empty()) path += "?" + encodeActionQuery(qh.Query);

  const replyRecord record = replyRecordOf(op.OperationID);
  std::optional<jsonschema::Schema> schema;
  // Compiled before the request, so that an unusable schema stops the write instead of being found
  // after it has taken effect.
  if (record == replyRecord::None && !get && declaresSchema(op.ResultSchema.text)) {
    VELTRA_ASSIGN_OR_RETURN(schema, compileActionResultSchema(op.ResultSchema.text));
  }

  operation o;
  o.Name = "invoke " + op.OperationID;
  o.Method = op.Method;
  o.Path = std::move(path);
  o.Headers = std::move(qh.Headers);
  if (body) o.Body = operationBody::Raw(std::move(*body));
  // Only a GET may be repeated; a second attempt at a write could apply it twice.
  o.Policy = get ? retryIdempotent : retryNone;

  if (get) {
    responseExpectation expect;
    expect.accepted = statuses;
    expect.replyLimit = kPageReplyLimit;
    expect.errorLimit = kPageErrorLimit;
    return requestBytes(callCtx, conn, o, expect);
  }
  std::string reply;
  // Three checks, of which one applies: the declared schema, the known record, or else merely that
  // the reply is JSON. An error here comes after the daemon has answered, so the write may already
  // stand.
  auto decode = [&](std::string_view bytes, int) -> Error {
    if (schema) {
      // Parsed first so that malformed JSON is reported as such and not as a schema violation.
      if (Result<DynamicValue> value = dynamicValue(bytes); !value.ok()) return value.error();
      if (Error violation = schema->Validate(bytes)) {
        return Wrap(violation, "declared result schema");
      }
    } else if (record != replyRecord::None) {
      VELTRA_RETURN_IF_ERROR(checkReplyRecord(record, bytes));
    } else if (!json::Parse(bytes).ok()) {
      return newResponseFieldError("extension operation result");
    }
    // Copied last, so only a reply that passed its check is returned.
    reply.assign(bytes);
    return {};
  };
  VELTRA_RETURN_IF_ERROR(executeMutation(callCtx, conn, statuses, decode, o));
  return reply;
}

// Makes the message for a write that has succeeded. Nothing in here returns an error, since a
// reply that reads badly does not undo the write.
CommandResult extensionResult(std::string_view reply) {
  CommandResult result;
  result.Message = "Saved.";
  result.Body = std::string(reply);
  writeReply wire;
  // A reply of another shape keeps the plain "Saved." and its raw body.
  if (json::Decode(reply, wire, {json::DecodeMode::Plain})) return result;
  if (!wire.Message.empty()) result.Message = wire.Message;
  if (wire.Notification && wire.Notification->State == "failed") {
    result.Message = "Saved; notification failed: " + wire.Notification->Detail.value_or("");
  }
  for (const writeTargetNotification& n : wire.Notifications) {
    if (n.Notification.State != "failed") continue;
    // The heading is written once, at the first failure, and only over the default text. Failures
    // "timeout" in s1 and "gone" in s2 give "Saved; notifications failed: s1: timeout s2: gone"; a
    // message set earlier stays and gets them appended.
    if (result.Message == "Saved.") result.Message = "Saved; notifications failed:";
    result.Message += " " + n.SessionID + ": " + n.Notification.Detail.value_or("");
  }
  if (wire.Truncated) {
    result.Message += fmt::format(" Notification results show {} of {} sessions.",
                                  wire.Notifications.size(), wire.NotificationCount);
  }
  if (wire.Page) {
    // A page that cannot be converted is left out, and the message still reports the save.
    if (Result<PageDocument> page = pageValue(*wire.Page); page.ok()) {
      result.Page = std::move(page).value();
    }
  }
  return result;
}

// Finds the session's command for the route and reads its page. The session is read first on every
// route, as bindings and the finished page both need it.
Result<PageDocument> LoadPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                              std::string_view route) {
  VELTRA_ASSIGN_OR_RETURN(Session read, GetSession(ctx, conn, sessionID));
  auto session = std::make_shared<const Session>(std::move(read));
  // These two routes are not looked up among the session's commands.
  if (route == "/ttl" || route == "/requests") {
    return loadPlatformInspector(ctx, conn, route, session);
  }
  if (route == "/links") route = "/link";
  VELTRA_ASSIGN_OR_RETURN(std::vector<SessionCommand> commands,
                          ListSessionCommands(ctx, conn, sessionID));
  for (const SessionCommand& command : commands) {
    // A command of the same name with another delivery is passed over, so the first "read" one is
    // used.
    if (command.Name != route || command.Delivery != "read") continue;
    const FormMap form;
    VELTRA_ASSIGN_OR_RETURN(
        std::string reply,
        executeBoundOperation(ctx, conn, std::nullopt, form, session.get(), command.Operation));
    VELTRA_ASSIGN_OR_RETURN(PageDocument page,
                            readResultPage(reply, command.Name, command.Description));
    // Page and binding share one session snapshot, so what is shown matches what the request was
    // built from.
    page.Session = session;
    page.read =
        readRecord(command.Name, command.Description, command.Operation, std::nullopt, form);
    return page;
  }
  return Errorf("no declared page for {}", route);
}

Result<PageDocument> RefreshPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                                 std::string_view route, const PageDocument* current) {
  // Without a read record there is nothing to repeat, so the page is loaded by its route. With
  // one, the route is not used.
  if (!current || !current->read) return LoadPage(ctx, conn, sessionID, route);
  // Holding its own reference keeps the record alive through the requests, even if the current
  // page is replaced meanwhile.
  const std::shared_ptr<const pageRead> read = current->read;
  VELTRA_ASSIGN_OR_RETURN(Session fresh, GetSession(ctx, conn, sessionID));
  auto session = std::make_shared<const Session>(std::move(fresh));
  VELTRA_ASSIGN_OR_RETURN(std::string reply, executeBoundOperation(ctx, conn, read->Row, read->Form,
                                                                   session.get(), read->Operation));
  VELTRA_ASSIGN_OR_RETURN(PageDocument page, readResultPage(reply, read->Name, read->Description));
  page.Session = std::move(session);
  // The same record is passed on, so a page can be refreshed repeatedly with its first row and
  // form.
  page.read = read;
  return page;
}

// Runs an action chosen on a page. The method decides the result: a write yields a message, a GET
// yields a new page that RefreshPage can read again.
Result<CommandResult> ExecutePageAction(const Context& ctx, Connection* conn,
                                        const PageActionRequest& request) {
  const FormMap form = request.Form.value_or(FormMap{});
  const protocol::ActionOperation& op = request.Action.Operation;
  VELTRA_ASSIGN_OR_RETURN(std::string reply, executeBoundOperation(ctx, conn, request.Row, form,
                                                                   request.Session.get(), op));
  if (op.Method != "GET") return extensionResult(reply);
  VELTRA_ASSIGN_OR_RETURN(PageDocument page, readResultPage(reply, request.Action.Label, ""));
  page.Session = request.Session;
  page.read = readRecord(request.Action.Label, "", op, request.Row, form);
  CommandResult result;
  result.Page = std::move(page);
  // Moved only now, after readResultPage has read the reply.
  result.Body = std::move(reply);
  return result;
}

}  // namespace veltra::daemon
