// Page actions and declared pages against the test daemon: which declared
// routes a page may reach and exactly what is sent for them (nothing at all
// for a refused one), the query, If-Match, content type and body built from
// bindings, the accepted statuses, the reply checks (reply records, declared
// result schemas), and loading, refreshing and acting on pages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/settings/detail/bindings.hpp"
#include "daemon/settings/detail/page_actions.hpp"
#include "daemon/settings/detail/pages.hpp"
#include "daemon/settings/page_actions.hpp"
#include "support/catalog_entries.hpp"
#include "support/raw_server.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/declared_pages.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testdaemon::DeclaredRequest;
using testsupport::RawConn;
using testsupport::RawServer;

// Compared with the whole error message, so rewording the refusal breaks the route cases that
// expect it. It stands for a well-formed route the allow-list turns down; a malformed template or
// path value gives one of the other messages in that table.
constexpr std::string_view kRefused =
    "a page cannot edit platform credentials, defaults, or daemon lifecycle";

// Bindings as a declaration carries them.
std::string literal(std::string_view valueJSON) {
  // The value goes in as it stands, so it must already be JSON: literal("12.50") gives
  // {"source":"literal","value":12.50}, with the trailing zero that later checks look for. Doubled
  // braces are fmt's escape for a single one.
  return fmt::format(R"({{"source":"literal","value":{}}})", valueJSON);
}
// Adds the quotes but escapes nothing, so callers write JSON escapes themselves. A bound backslash
// is text("a\\\\b") in C++, which is a\\b in the JSON and a\b once decoded.
std::string text(std::string_view value) { return literal(fmt::format("\"{}\"", value)); }
// Names a place to read the value from when the action runs: the sources used here are "form",
// "row" and "session", and the pointer selects a member inside that source. Neither argument is
// escaped.
std::string from(std::string_view source, std::string_view pointer) {
  return fmt::format(R"({{"pointer":"{}","source":"{}"}})", pointer, source);
}

using bindings = std::map<std::string, std::string>;

// Wraps each binding's JSON text without parsing it, so the spelling of a number reaches the code
// under test unchanged.
std::map<std::string, json::RawValue> raw(const bindings& b) {
  std::map<std::string, json::RawValue> out;
  for (const auto& [k, v] : b) out[k] = json::RawValue{v};
  return out;
}

// A short way to write an operation in a case table. The constructor is not explicit, so {"GET",
// "/settings/ui"} works as a table entry or as an argument to act(). Fields left alone describe
// the plainest operation: no bindings, no schema and no declared status.
struct declared {
  declared(std::string m, std::string t, bindings p = {})
      : method(std::move(m)), path_template(std::move(t)), path(std::move(p)) {}
  // Callable only on a temporary, so that a table entry can add a body in one expression. It
  // returns a reference to that temporary, which has to be moved into its destination before the
  // full expression ends.
  declared&& withBody(bindings b) && {
    body = std::move(b);
    return std::move(*this);
  }

  std::string method;
  std::string path_template;
  bindings path;
  bindings query;
  bindings headers;
  // Keyed by JSON pointers such as "/meta/owner", while path, query and headers are keyed by plain
  // names.
  bindings body;
  // Matters twice: failures of a write are reported as "invoke " plus this id, and ids such as
  // "deleteWork" select a built-in record check for the reply. "op" selects none, which leaves the
  // check to result_schema.
  std::string operation_id = "op";
  // The JSON text null means that no schema is declared; a write's reply then only has to be JSON.
  std::string result_schema = "null";
  // When unset, a write accepts 200 as well as 201; when set, only the declared one of the two
  // passes.
  std::optional<int64_t> success_status;

  // Builds a new protocol value from the current fields on each call, so a test may change a field
  // between two runs and the next act() sees it.
  protocol::ActionOperation Operation() const {
    protocol::ActionOperation op;
    op.Method = method;
    op.PathTemplate = path_template;
    op.Path = raw(path);
    op.Query = raw(query);
    op.Headers = raw(headers);
    op.Body = raw(body);
    op.OperationID = operation_id;
    op.ResultSchema = json::RawValue{result_schema};
    op.SuccessStatus = success_status;
    return op;
  }
};

// A displayed row for bindings to read: "/id" gives r1, "/resource/etag" gives the argument, and
// "/resource" is an object, which serves as a non-scalar value. An ETag's quotes are part of it,
// so callers pass "\"v7\""; an empty string makes a resource without a validator.
PageRow rowWithResource(std::string_view etag) {
  protocol::PageRow wire;
  wire.ID = "r1";
  wire.Text = "First item";
  wire.Tone = "plain";
  protocol::PageRowResource resource;
  resource.ETag = std::string(etag);
  resource.URL = "/extensions/pages/items/r1";
  resource.Value = json::RawValue{R"({"id":"r1","count":12.50})"};
  wire.Resource = resource;
  return PageRow(wire);
}

// A daemon that answers every request with an empty object: it sees any
// request a client makes, routed or not.
class AnyRoute {
 public:
  // Keeps answering on the same connection until the client closes it or a write fails. The
  // request's method and path are never looked at, so an error seen through this server cannot
  // come from a missing route.
  AnyRoute()
      : server_([](RawConn& conn, int) {
          while (conn.Read()) {
            if (!conn.Write(testsupport::RawReply(200, "{}", "Content-Type: application/json\r\n")))
              return;
          }
        }) {}

  // Fills in a snapshot by hand and points it at the server's port. The route test expects zero
  // connections after calling this, so it also relies on creating a Connection not opening a
  // socket.
  std::shared_ptr<Connection> Connect() {
    ConnectionSnapshot snapshot;
    snapshot.Token = "any-route-token";
    snapshot.Port = server_.Port();
    snapshot.Pid = 1;
    snapshot.Version = 4;
    return NewConnection(nullptr, snapshot);
  }
  // Counts connections rather than requests: zero shows that the client did not even connect.
  int Connections() const { return server_.Connections(); }

 private:
  RawServer server_;
};

// Runs single operations through ExecutePageAction against the test daemon. act() sends one and
// sent() fetches what arrived; the session read in SetUp is the page's session unless a test
// passes another.
class PageActionsTest : public testsupport::AttachedDaemonTest {
 protected:
  PageActionsTest()
      : testsupport::AttachedDaemonTest(
            testsupport::WithCapabilities({{"catalog", 1}, {"context", 1}})) {}
  // A fatal failure in the base SetUp would only return from that function, hence the wrapper that
  // stops here too. The seeded session is then read back through the client, so bindings such as
  // "/id" work on a Session as a client holds it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
    auto s = GetSession(Context::Background(), conn.get(), "s1");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = std::make_shared<const Session>(std::move(s).value());
  }

  testdaemon::DeclaredPages& pages() { return daemon().declaredPages(); }

  // Runs the declared operation as a page action on the row (if any) with
  // the form, after forgetting earlier requests.
  Result<CommandResult> act(const declared& d, const FormMap& form = {},
                            std::optional<PageRow> row = std::nullopt,
                            std::shared_ptr<const Session> on = nullptr,
                            Connection* via = nullptr) {
    // Both logs are emptied first, so counts and sent() refer to this call alone, not to the
    // session read in SetUp or an earlier case. Replies and faults set before act() stay in force,
    // which lets tests prepare them and then call it.
    daemon().ClearRequests();
    pages().Clear();
    PageActionRequest request;
    request.Action.ID = "a";
    request.Action.Label = "Act";
    request.Action.Operation = d.Operation();
    request.Row = std::move(row);
    request.Form = form;
    // Null stands for the fixture's session, not for none. A test that wants a page without a
    // session has to pass an empty Session object.
    request.Session = on ? on : session;
    return ExecutePageAction(Context::Background(), via ? via : conn.get(), request);
  }

  // The one request that reached a declared route.
  DeclaredRequest sent() {
    // Only declared routes are recorded here, so a session read made along the way does not
    // disturb the count of one. The check is non-fatal because the function returns a value; the
    // empty request avoids calling back() on an empty list.
    auto received = pages().Received();
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? DeclaredRequest{} : received.back();
  }

  std::shared_ptr<const Session> session;
};

// Each case runs as a page action. An allowed one must arrive as the single request with exactly
// the given method and path. A refused one must fail with the exact message and leave no request,
// first at the test daemon and then at a server that would answer anything.
TEST_F(PageActionsTest, RouteTemplatesAllowedRefusedAndEncodedTraversal) {
  struct Case {
    std::string name;
    declared d;
    std::string sent;   // the method and path that arrived; empty: refused
    std::string error;  // for a refused one
    // False gives the action an empty Session, so a path under /sessions/s1 no longer belongs to
    // the page's own session and is refused.
    bool withSession = true;
  };
  // Values are escaped once and then inserted as one segment. Binding %2e%2e escapes its percent
  // signs and sends %252e%252e, which decodes to the literal text and not to a parent segment.
  // Binding {b} to a sends %7Bb%7D, although b has a value of its own. The allow-list looks at the
  // result: /{area}/pages/items passes with area set to extensions, while /{area}/ui is refused
  // with settings. Reads may go outside /extensions, but their templates must still be well
  // formed.
  const Case cases[] = {
      // Allowed, exactly as sent.
      {"an extension read", {"GET", "/extensions/pages/items"}, "GET /extensions/pages/items", ""},
      {"a read anywhere", {"GET", "/settings/ui"}, "GET /settings/ui", ""},
      {"a placeholder escaped as one segment",
       {"POST", "/extensions/pages/items/{id}", {{"id", text("a b")}}},
       "POST /extensions/pages/items/a%20b",
       ""},
      {"a segment's own characters kept",
       {"DELETE", "/extensions/pages/items/{id}", {{"id", text("x:y@z$&+=~")}}},
       "DELETE /extensions/pages/items/x:y@z$&+=~",
       ""},
      {"braces in a value are escaped, not substituted again",
       {"PUT", "/extensions/pages/{a}/{b}", {{"a", text("{b}")}, {"b", text("v")}}},
       "PUT /extensions/pages/%7Bb%7D/v",
       ""},
      {"an escaped traversal in a value stays one segment",
       {"PATCH", "/extensions/pages/items/{id}", {{"id", text("%2e%2e")}}},
       "PATCH /extensions/pages/items/%252e%252e",
       ""},
      {"a number bound into the path",
       {"PUT", "/extensions/pages/items/{id}", {{"id", literal("12.50")}}},
       "PUT /extensions/pages/items/12.50",
       ""},
      {"the allow-list judges the resolved path",
       {"POST", "/{area}/pages/items", {{"area", text("extensions")}}},
       "POST /extensions/pages/items",
       ""},
      {"the session's own fast mode",
       {"PATCH", "/sessions/{sid}/fast-mode", {{"sid", from("session", "/id")}}},
       "PATCH /sessions/s1/fast-mode",
       ""},
      {"the session's own title generation",
       {"POST", "/sessions/s1/title-generation"},
       "POST /sessions/s1/title-generation",
       ""},
      // Refused by the allow-list, before anything is sent.
      {"platform settings", {"PATCH", "/settings/ui"}, "", std::string(kRefused)},
      {"daemon lifecycle", {"POST", "/server/shutdown"}, "", std::string(kRefused)},
      {"a resolved path outside the extensions",
       {"PATCH", "/{area}/ui", {{"area", text("settings")}}},
       "",
       std::string(kRefused)},
      {"another session's fast mode",
       {"PATCH", "/sessions/{sid}/fast-mode", {{"sid", text("s2")}}},
       "",
       std::string(kRefused)},
      {"title generation without the page's session",
       {"POST", "/sessions/s1/title-generation"},
       "",
       std::string(kRefused),
       false},
      {"the session's fast mode by the wrong method",
       {"POST", "/sessions/s1/fast-mode"},
       "",
       std::string(kRefused)},
      // Unsafe templates.
      {"a parent segment", {"PUT", "/extensions/../settings"}, "", "unsafe declared action path"},
      {"a parent segment in a read",
       {"GET", "/extensions/../settings"},
       "",
       "unsafe declared action path"},
      {"a current segment", {"PUT", "/extensions/./a"}, "", "unsafe declared action path"},
      {"a trailing slash", {"PUT", "/extensions/a/"}, "", "unsafe declared action path"},
      {"an empty segment", {"PUT", "/extensions//a"}, "", "unsafe declared action path"},
      {"two leading slashes", {"PUT", "//extensions/a"}, "", "unsafe declared action path"},
      {"a query", {"PUT", "/extensions/a?x=1"}, "", "unsafe declared action path"},
      {"a fragment", {"PUT", "/extensions/a#x"}, "", "unsafe declared action path"},
      {"a backslash", {"PUT", "/extensions\\a"}, "", "unsafe declared action path"},
      {"a relative path", {"PUT", "extensions/a"}, "", "unsafe declared action path"},
      {"an empty template", {"PUT", ""}, "", "unsafe declared action path"},
      // Encoded traversal: an escape in the template would be judged in one
      // form here and decoded into another by the daemon.
      {"an encoded parent segment",
       {"PATCH", "/extensions/%2e%2e/settings/ui"},
       "",
       "unsafe declared action path"},
      {"an encoded parent segment in upper case",
       {"PATCH", "/extensions/%2E%2E/settings/ui"},
       "",
       "unsafe declared action path"},
      {"an encoded slash",
       {"PATCH", "/extensions/pages%2F..%2F..%2Fsettings%2Fui"},
       "",
       "unsafe declared action path"},
      {"an encoded read", {"GET", "/extensions/%2e%2e/server"}, "", "unsafe declared action path"},
      {"any escape", {"POST", "/extensions/pages/a%20b"}, "", "unsafe declared action path"},
      // Unsafe or missing bindings.
      {"a parent segment bound",
       {"PUT", "/extensions/pages/{id}", {{"id", text("..")}}},
       "",
       "unsafe path binding"},
      {"a current segment bound",
       {"PUT", "/extensions/pages/{id}", {{"id", text(".")}}},
       "",
       "unsafe path binding"},
      {"a slash bound",
       {"PUT", "/extensions/pages/{id}", {{"id", text("a/b")}}},
       "",
       "unsafe path binding"},
      {"a backslash bound",
       {"PUT", "/extensions/pages/{id}", {{"id", text("a\\\\b")}}},
       "",
       "unsafe path binding"},
      {"an empty text bound",
       {"PUT", "/extensions/pages/{id}", {{"id", text("")}}},
       "",
       "unsafe path binding"},
      {"a null bound",
       {"PUT", "/extensions/pages/{id}", {{"id", literal("null")}}},
       "",
       "unsafe path binding"},
      {"an unused entry is still checked",
       {"PUT", "/extensions/pages/x", {{"id", text("..")}}},
       "",
       "unsafe path binding"},
      {"an object bound",
       {"PUT", "/extensions/pages/{id}", {{"id", literal("{}")}}},
       "",
       "path, query, and header bindings require scalar values"},
      {"a placeholder without binding",
       {"PUT", "/extensions/pages/{id}"},
       "",
       "unresolved action path"},
      {"an omitted form field",
       {"PUT", "/extensions/pages/{id}", {{"id", from("form", "/id")}}},
       "",
       "form field id is omitted"},
      {"a lower-case method",
       {"post", "/extensions/pages/x"},
       "",
       "unsupported declared action method"},
      {"another method",
       {"OPTIONS", "/extensions/pages/x"},
       "",
       "unsupported declared action method"},
  };
  // The test daemon has a fixed idea of its routes, so an empty request log there is backed up by
  // a server without any. Shared by all cases, it allows one check on its connection count at the
  // end.
  AnyRoute anyRoute;
  auto anyConn = anyRoute.Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto on = c.withSession ? session : nullptr;
    // act() would replace a null session with the fixture's, so the case without a session needs a
    // real, empty object.
    if (!c.withSession) on = std::make_shared<const Session>();
    auto result = act(c.d, {}, std::nullopt, on);
    // Copied straight after the call, because the second act() below clears the daemon's log
    // before it runs.
    const auto requests = daemon().Requests();
    if (!c.sent.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().Message();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method + " " + requests[0].path, c.sent);
      continue;
    }
    ASSERT_FALSE(result.ok()) << "sent " << c.d.method << " " << c.d.path_template;
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_TRUE(requests.empty());
    // Nothing reaches even a daemon that would answer any path.
    auto elsewhere = act(c.d, {}, std::nullopt, on, anyConn.get());
    ASSERT_FALSE(elsewhere.ok());
    EXPECT_EQ(elsewhere.error().Message(), c.error);
  }
  // Covers every refused case at once: a single connection from any of them would show up here.
  EXPECT_EQ(anyRoute.Connections(), 0);
}

// Covers the values that are easy to confuse. An empty text and a null both keep their name with
// nothing after the equals sign (c= and f=), while an omitted form field drops the parameter
// altogether. A space becomes a plus sign here, unlike the %20 used in a path, and the two bytes
// of \xc3\xa9 become %C3%A9.
TEST_F(PageActionsTest, QueryParametersAreSortedEscapedAndLeftOutWhenOmitted) {
  declared d{"GET", "/extensions/pages/items"};
  d.query = {{"b", text("two words")},       {"a", literal("12.50")}, {"c", text("")},
             {"d", from("form", "/filter")}, {"e", literal("true")},  {"f", literal("null")},
             {"g", text("x&y=z/\xc3\xa9")}};
  auto omitted = act(d);
  ASSERT_TRUE(omitted.ok()) << omitted.error().Message();
  EXPECT_EQ(sent().query, "a=12.50&b=two+words&c=&e=true&f=&g=x%26y%3Dz%2F%C3%A9");

  // The same operation with the field filled in: d=open appears between c and e and nothing else
  // changes. Form values are JSON texts, so the string carries its own quotes.
  auto given = act(d, {{"filter", R"("open")"}});
  ASSERT_TRUE(given.ok()) << given.error().Message();
  EXPECT_EQ(sent().query, "a=12.50&b=two+words&c=&d=open&e=true&f=&g=x%26y%3Dz%2F%C3%A9");

  // A failure other than an omitted field is not left out.
  declared broken{"GET", "/extensions/pages/items"};
  // Omission is forgiven only for a form field. A binding to a row that is not displayed fails the
  // whole action, so the request is not sent with q missing.
  broken.query = {{"q", from("row", "/id")}};
  auto noRow = act(broken);
  ASSERT_FALSE(noRow.ok());
  EXPECT_EQ(noRow.error().Message(), "action requires its displayed row or session");
  EXPECT_TRUE(daemon().Requests().empty());
}

// Starts with a complete conditional write: id and validator come from the displayed row, the
// title from the form. The refusals after it each change the header binding or the row, and must
// fail before a request leaves.
TEST_F(PageActionsTest, OnlyIfMatchIsBoundAndItNeedsAValidator) {
  const PageRow row = rowWithResource("\"v7\"");
  declared d{"PATCH", "/extensions/pages/items/{id}"};
  d.path = {{"id", from("row", "/id")}};
  // Written in lower case on purpose of coverage: the name is matched without regard to case, and
  // the value still arrives as If-Match with its quotes intact.
  d.headers = {{"if-match", from("row", "/resource/etag")}};
  d.body = {{"/title", from("form", "/title")}};
  auto patched = act(d, {{"title", R"("Renamed")"}}, row);
  ASSERT_TRUE(patched.ok()) << patched.error().Message();
  DeclaredRequest r = sent();
  EXPECT_EQ(r.method, "PATCH");
  EXPECT_EQ(r.path, "/extensions/pages/items/r1");
  EXPECT_EQ(r.if_match, "\"v7\"");
  // PATCH bodies are sent as a merge patch, whereas the other methods in this file's body cases
  // use application/json.
  EXPECT_EQ(r.content_type, "application/merge-patch+json");
  EXPECT_EQ(r.body, R"({"title":"Renamed"})");

  struct Case {
    std::string name;
    bindings headers;
    std::optional<PageRow> row;
    std::string error;
  };
  // An omitted form field is an error here, although a query parameter would simply be left out.
  // Dropping If-Match would turn a conditional write into an unconditional one. For the same
  // reason an empty ETag is refused rather than sent as an empty header.
  const Case cases[] = {
      {"another header", {{"X-Token", text("t")}}, row, "declared actions may only bind If-Match"},
      {"an empty validator",
       {{"If-Match", from("row", "/resource/etag")}},
       rowWithResource(""),
       "the displayed resource has no validator"},
      {"no displayed row",
       {{"If-Match", from("row", "/resource/etag")}},
       std::nullopt,
       "action requires its displayed row or session"},
      {"an omitted form field",
       {{"If-Match", from("form", "/etag")}},
       row,
       "form field etag is omitted"},
      {"a validator that is not a scalar",
       {{"If-Match", from("row", "/resource")}},
       row,
       "path, query, and header bindings require scalar values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    declared bad{"PUT", "/extensions/pages/items/r1"};
    bad.headers = c.headers;
    auto result = act(bad, {}, c.row);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_TRUE(daemon().Requests().empty());
  }

  // A validator that would smuggle a header line is refused before sending.
  declared smuggling{"PUT", "/extensions/pages/items/r1"};
  // The C++ text holds the JSON escapes \r and \n, so the line break only appears once the binding
  // is decoded. The check therefore has to work on the resolved value; looking at the
  // declaration's text would not find a raw CR or LF.
  smuggling.headers = {{"If-Match", text("v1\\r\\nX-Injected: 1")}};
  auto injected = act(smuggling);
  ASSERT_FALSE(injected.ok());
  EXPECT_NE(injected.error().Message().find("invalid value for header If-Match"), std::string::npos)
      << injected.error().Message();
  EXPECT_TRUE(daemon().Requests().empty());
}

// Compares the body byte for byte with what the daemon received, so member order, number spelling
// and escaping all count, not just the JSON meaning.
TEST_F(PageActionsTest, BodiesAreBuiltFromPointersWithExactNumbers) {
  struct Case {
    std::string name;
    declared d;
    FormMap form;
    std::string body;  // as sent; empty: none
    std::string contentType;
  };
  const Case cases[] = {
      {"a POST without bindings sends the empty object",
       {"POST", "/extensions/pages/items"},
       {},
       "{}",
       "application/json"},
      {"a PUT without bindings sends the empty object",
       {"PUT", "/extensions/pages/items"},
       {},
       "{}",
       "application/json"},
      {"a PATCH without bindings sends the empty object as a merge patch",
       {"PATCH", "/extensions/pages/items"},
       {},
       "{}",
       "application/merge-patch+json"},
      {"a DELETE without bindings sends nothing",
       {"DELETE", "/extensions/pages/items/r1"},
       {},
       "",
       "application/json"},
      {"a DELETE with bindings sends them",
       declared("DELETE", "/extensions/pages/items/r1").withBody({{"/reason", text("spam")}}),
       {},
       R"({"reason":"spam"})",
       "application/json"},
      {"a GET with bindings sends them",
       declared("GET", "/extensions/pages/items").withBody({{"/q", literal("1")}}),
       {},
       R"({"q":1})",
       "application/json"},
      {"nested pointers, escapes and exact numbers",
       declared("POST", "/extensions/pages/items")
           .withBody({{"/title", from("form", "/title")},
                      {"/meta/owner", from("session", "/id")},
                      {"/meta/count", literal("12.50")},
                      {"/a~1b", literal("1e3")},
                      {"/m~0n", literal("[1,{\"x\":null}]")}}),
       {{"title", R"("Hello <world>")"}},
       R"({"a/b":1e3,"meta":{"count":12.50,"owner":"s1"},"m~n":[1,{"x":null}],)"
       R"("title":"Hello \u003cworld\u003e"})",
       "application/json"},
      {"an omitted optional field leaves its member out",
       declared("POST", "/extensions/pages/items")
           .withBody({{"/title", from("form", "/title")}, {"/notes", from("form", "/notes")}}),
       {{"title", R"("T")"}},
       R"({"title":"T"})",
       "application/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = act(c.d, c.form);
    ASSERT_TRUE(result.ok()) << result.error().Message();
    DeclaredRequest r = sent();
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.contentType);
  }

  struct Refusal {
    std::string name;
    bindings body;
    std::string error;
  };
  // Two keys overlap when one lies inside the other: "/meta" sets the whole object and
  // "/meta/owner" a part of it, so the result would depend on the order they are applied. Such a
  // body is refused, even though each key is valid alone.
  const Refusal refusals[] = {
      {"overlapping keys",
       {{"/meta", literal("{}")}, {"/meta/owner", literal("1")}},
       "overlapping body bindings"},
      {"a key without its slash",
       {{"title", literal("1")}},
       "body binding keys must be JSON pointers"},
      {"a bad escape", {{"/a~2", literal("1")}}, R"(invalid JSON pointer escape in "/a~2")"},
      {"a row that is not there",
       {{"/id", from("row", "/id")}},
       "action requires its displayed row or session"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    declared d{"POST", "/extensions/pages/items"};
    d.body = c.body;
    auto result = act(d);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_TRUE(daemon().Requests().empty());
  }
}

// A success status that was not expected counts as an uncertain outcome rather than a plain
// failure: the daemon answered, so the write may well have taken effect.
TEST_F(PageActionsTest, AcceptedStatusesFollowTheDeclaration) {
  // The two routes differ in the status they answer with, so each case picks the status sent
  // through its path and the status declared through success.
  pages().SetReply("POST", "/extensions/pages/made", 201, R"({"message":"Made."})");
  pages().SetReply("POST", "/extensions/pages/saved", 200, R"({"message":"Saved it."})");
  struct Case {
    std::string name;
    std::string path;
    std::optional<int64_t> success;
    std::string message;  // empty: an uncertain outcome
  };
  const Case cases[] = {
      {"200 or 201 without a declaration: 201", "/extensions/pages/made", std::nullopt, "Made."},
      {"200 or 201 without a declaration: 200", "/extensions/pages/saved", std::nullopt,
       "Saved it."},
      {"201 declared, 201 sent", "/extensions/pages/made", 201, "Made."},
      {"201 declared, 200 sent", "/extensions/pages/saved", 201, ""},
      {"200 declared, 201 sent", "/extensions/pages/made", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    declared d{"POST", c.path};
    d.success_status = c.success;
    auto result = act(d);
    EXPECT_EQ(daemon().RequestCount("POST", c.path), 1u);  // never re-sent
    if (!c.message.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().Message();
      EXPECT_EQ(result->Message, c.message);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(As<UncertainOutcomeError>(result.error())) << result.error().Message();
    EXPECT_NE(result.error().Message().find("invoke op"), std::string::npos)
        << result.error().Message();
  }
}

TEST_F(PageActionsTest, AReadIsSentAgainAfterALostConnectionAndAWriteIsNot) {
  // The rule applies to one matching request, so a second attempt gets through. The daemon counts
  // the dropped request as well, which is why the read below expects two and the write one.
  auto dropOnce = [&](std::string method, std::string path) {
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kDropBefore;
    rule.method = std::move(method);
    rule.path = std::move(path);
    rule.count = 1;
    daemon().AddFault(rule);
  };
  dropOnce("GET", "/extensions/pages/items");
  auto read = act({"GET", "/extensions/pages/items"});
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(daemon().RequestCount("GET", "/extensions/pages/items"), 2u);

  dropOnce("POST", "/extensions/pages/items");
  auto write = act({"POST", "/extensions/pages/items"});
  ASSERT_FALSE(write.ok());
  // With the connection lost, the client cannot tell whether the write was carried out. Sending it
  // again might apply it twice, so the caller gets the uncertainty instead.
  EXPECT_TRUE(As<UncertainOutcomeError>(write.error())) << write.error().Message();
  EXPECT_EQ(daemon().RequestCount("POST", "/extensions/pages/items"), 1u);
}

TEST_F(PageActionsTest, TheCallersContextBoundsTheCall) {
  // Calls ExecutePageAction directly, because act() passes the background context. Cancelling
  // before the call makes the result certain: the error must be the cancellation itself and
  // nothing may be sent.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  PageActionRequest request;
  request.Action.Label = "Act";
  request.Action.Operation = declared("POST", "/extensions/pages/items").Operation();
  request.Session = session;
  daemon().ClearRequests();
  auto result = ExecutePageAction(ctx, conn.get(), request);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ContextCanceled())) << result.error().Message();
  EXPECT_TRUE(daemon().Requests().empty());
}

// A write's reply is checked in one of two ways, chosen by the operation id: known ids use a
// built-in record, others the declared schema. A failed check comes after the write was sent, so
// it is reported as an uncertain outcome that carries the protocol error.
TEST_F(PageActionsTest, WriteRepliesAreCheckedByRecordOrDeclaredSchema) {
  constexpr std::string_view kDeletion =
      R"({"id":"w1","notification":{"code":null,"detail":null,"state":"sent"}})";
  constexpr std::string_view kSchema =
      R"({"type":"object","required":["id"],"properties":{"id":{"type":"string"}}})";
  struct Case {
    std::string name;
    std::string operation_id;
    std::string schema;
    std::string reply;
    // Empty: accepted; else in the text of the reply's protocol error, which
    // an uncertain outcome carries.
    std::string failure;
  };
  // The deleteSchedule case tells the two checks apart: its schema asks for a string and the reply
  // is an object, yet it passes because the record check decides. With kSchema, {"id":7} fails on
  // the type of id, while the extra member in {"id":"w1","extra":true} is accepted. The schema "
  // {} " counts as empty despite its spaces.
  const Case cases[] = {
      {"a deletion record", "deleteWork", "null", std::string(kDeletion), ""},
      {"a deletion record without its id", "deletePaperclips", "null",
       R"({"notification":{"code":null,"detail":null,"state":"sent"}})", "(id)"},
      {"a work change that is not one", "createWork", "null", R"({"message":"ok"})",
       "(notification)"},
      {"a record check ignores the schema", "deleteSchedule", R"({"type":"string"})",
       std::string(kDeletion), ""},
      {"a reply the schema accepts", "op", std::string(kSchema), R"({"id":"w1","extra":true})", ""},
      {"a reply the schema refuses", "op", std::string(kSchema), R"({"id":7})",
       "declared result schema: "},
      {"the empty schema checks nothing", "op", " {} ", "[1,2]", ""},
      {"no schema: any JSON", "op", "null", "42", ""},
      {"no schema: not JSON", "op", "null", "<html>", "(extension operation result)"},
      {"a schema and a reply that is not JSON", "op", std::string(kSchema), "<html>",
       "(JSON value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages().SetReply("POST", "/extensions/pages/checked", 200, c.reply);
    declared d{"POST", "/extensions/pages/checked"};
    d.operation_id = c.operation_id;
    d.result_schema = c.schema;
    auto result = act(d);
    if (c.failure.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().Message();
      EXPECT_EQ(result->Body, c.reply);
      continue;
    }
    ASSERT_FALSE(result.ok());
    // The same error is searched for two types: the outer one names the operation, and the one it
    // carries says what was wrong with the reply.
    const auto* uncertain = As<UncertainOutcomeError>(result.error());
    ASSERT_TRUE(uncertain) << result.error().Message();
    EXPECT_EQ(uncertain->Operation, "invoke " + c.operation_id);
    const auto* invalid = As<ProtocolError>(result.error());
    ASSERT_TRUE(invalid) << result.error().Message();
    EXPECT_NE(invalid->Message().find(c.failure), std::string::npos) << invalid->Message();
  }
}

// The schema is prepared before the request goes out. If a bad one were noticed only with the
// reply, the write would already have been made and its outcome reported as uncertain.
TEST_F(PageActionsTest, AResultSchemaThatNeedsAnotherDocumentFailsBeforeSending) {
  declared d{"POST", "/extensions/pages/items"};
  d.result_schema = R"({"$ref":"https://schemas.example/item.json"})";
  auto result = act(d);
  ASSERT_FALSE(result.ok());
  const std::string message = result.error().Message();
  EXPECT_TRUE(message.starts_with("invalid declared result schema: ")) << message;
  EXPECT_NE(message.find("result schemas cannot retrieve external references"), std::string::npos)
      << message;
  EXPECT_TRUE(daemon().Requests().empty());

  // A read's reply is a page, not checked against the schema.
  d.method = "GET";
  auto read = act(d);
  ASSERT_TRUE(read.ok()) << read.error().Message();
}

// The same kind of HTTP failure is reported differently by method. A refused read changed nothing,
// so its APIError with the status reaches the caller as it is; a write that ends in 500 may have
// been partly carried out.
TEST_F(PageActionsTest, ARefusedReadIsAnAPIErrorAndAFailedWriteIsUncertain) {
  pages().SetReply("GET", "/extensions/pages/missing", 404,
                   R"({"code":"not_found","detail":"no such item","title":"Not Found"})");
  auto read = act({"GET", "/extensions/pages/missing"});
  ASSERT_FALSE(read.ok());
  const auto* api = As<APIError>(read.error());
  ASSERT_TRUE(api) << read.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
  EXPECT_FALSE(As<UncertainOutcomeError>(read.error()));

  pages().SetReply("POST", "/extensions/pages/broken", 500,
                   R"({"code":"internal","detail":"boom","title":"Internal Server Error"})");
  auto write = act({"POST", "/extensions/pages/broken"});
  ASSERT_FALSE(write.ok());
  EXPECT_TRUE(As<UncertainOutcomeError>(write.error())) << write.error().Message();
}

// Follows a read from action to page to refresh, then contrasts it with a write. The query binds
// both a form field and the row, so the refresh can only repeat it if the page kept both.
TEST_F(PageActionsTest, AGetActionGivesARefreshablePageAndAWriteAResult) {
  pages().SetReply("GET", "/extensions/pages/items", 200,
                   R"({"count":2,"message":"Two items\nfound today"})");
  declared d{"GET", "/extensions/pages/items"};
  d.query = {{"q", from("form", "/q")}, {"row", from("row", "/id")}};
  const PageRow row = rowWithResource("\"v1\"");
  auto result = act(d, {{"q", R"("open")"}}, row);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // A read's message becomes a row of the page and is not reported as a result message, while Body
  // still holds the reply text unchanged.
  EXPECT_EQ(result->Message, "");
  EXPECT_EQ(result->Body, R"({"count":2,"message":"Two items\nfound today"})");
  ASSERT_TRUE(result->Page);
  const PageDocument& page = *result->Page;
  EXPECT_EQ(page.Title, "Act");
  EXPECT_EQ(page.Summary, "");
  // The reply gives one row for its message and one for the whole result. The row's text is only
  // the first line, so "Two items\nfound today" shows as "Two items".
  ASSERT_EQ(page.Rows.size(), 2u);
  EXPECT_EQ(page.Rows[0].ID, "message");
  EXPECT_EQ(page.Rows[0].Text, "Two items");
  EXPECT_EQ(page.Rows[1].ID, "result");
  ASSERT_TRUE(page.Session);
  EXPECT_EQ(page.Session->ID, "s1");
  // This record is what makes the page refreshable: it keeps the name, the operation, the row and
  // the form as they were when the read ran.
  ASSERT_TRUE(page.read);
  EXPECT_EQ(page.read->Name, "Act");
  EXPECT_EQ(page.read->Description, "");
  ASSERT_TRUE(page.read->Row);
  EXPECT_EQ(page.read->Row->ID, "r1");
  EXPECT_EQ(page.read->Form, (FormMap{{"q", R"("open")"}}));

  // Refreshing runs the same read with the same row and form, for a session
  // read again.
  daemon().ClearRequests();
  pages().Clear();
  // The route is a dummy: a page with a read record is refreshed from that record, so "/unused" is
  // never looked up.
  auto again = RefreshPage(Context::Background(), conn.get(), "s1", "/unused", &page);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(sent().query, "q=open&row=r1");
  EXPECT_EQ(again->Title, "Act");
  // The new page carries the read record on, so it can be refreshed again in the same way.
  EXPECT_EQ(again->read, page.read);
  EXPECT_EQ(daemon().RequestCount("GET", "/sessions/s1"), 1u);

  // A write's reply is a result, with no page unless the reply carries one.
  pages().SetReply("POST", "/extensions/pages/items", 201, R"({"message":"Created."})");
  auto write = act({"POST", "/extensions/pages/items"});
  ASSERT_TRUE(write.ok()) << write.error().Message();
  EXPECT_EQ(write->Message, "Created.");
  EXPECT_EQ(write->Body, R"({"message":"Created."})");
  EXPECT_FALSE(write->Page);
}

// Adds a catalog to session s1, from which LoadPage finds the command that declares a route's
// page. The tests tell a catalog lookup from a repeated read by counting catalog requests.
class DeclaredPagesTest : public PageActionsTest {
 protected:
  void SetUp() override {
    PageActionsTest::SetUp();
    testdaemon::CatalogFixture catalog;
    // The order matters. Three commands share the name /work: the mutation comes first and must be
    // skipped, and of the two reads the earlier one must win over the one for
    // /extensions/pages/other.
    catalog.commands = {
        testsupport::HTTPCommandJSON("w-mut", "/work", "mutation", "/extensions/pages/work", "[]",
                                     "POST"),
        testsupport::HTTPCommandJSON("w", "/work", "read", "/extensions/pages/work"),
        testsupport::HTTPCommandJSON("w2", "/work", "read", "/extensions/pages/other"),
        testsupport::HTTPCommandJSON("l", "/link", "read", "/extensions/pages/links"),
        testsupport::HTTPCommandJSON("u", "/unsafe", "read", "/extensions/%2e%2e/settings"),
    };
    daemon().Catalogs().Set("s1", catalog);
    pages().SetReply("GET", "/extensions/pages/work", 200, R"({"message":"Work to do"})");
  }

  // Counts since the last ClearRequests, so a test clears the log just before the call it wants to
  // judge.
  size_t catalogReads() { return daemon().RequestCount("GET", "/sessions/s1/catalog"); }
};

// Besides the page's content, the request counts matter: the chosen read runs once, and neither
// the later read nor the mutation of the same name is sent.
TEST_F(DeclaredPagesTest, APageIsTheFirstReadCommandOfItsName) {
  auto page = LoadPage(Context::Background(), conn.get(), "s1", "/work");
  ASSERT_TRUE(page.ok()) << page.error().Message();
  EXPECT_EQ(page->Title, "/work");
  EXPECT_EQ(page->Summary, "shows /work");
  ASSERT_EQ(page->Rows.size(), 2u);
  EXPECT_EQ(page->Rows[0].Text, "Work to do");
  ASSERT_TRUE(page->Session);
  EXPECT_EQ(page->Session->ID, "s1");
  ASSERT_TRUE(page->read);
  EXPECT_EQ(page->read->Name, "/work");
  EXPECT_EQ(page->read->Description, "shows /work");
  EXPECT_EQ(page->read->Operation.PathTemplate, "/extensions/pages/work");
  // A page opened by its route has no displayed row or form behind it, unlike one that comes from
  // a page action.
  EXPECT_FALSE(page->read->Row);
  EXPECT_TRUE(page->read->Form.empty());
  EXPECT_EQ(daemon().RequestCount("GET", "/extensions/pages/work"), 1u);
  EXPECT_EQ(daemon().RequestCount("GET", "/extensions/pages/other"), 0u);
  EXPECT_EQ(daemon().RequestCount("POST", "/extensions/pages/work"), 0u);
}

TEST_F(DeclaredPagesTest, RoutesWithoutAPageFail) {
  struct Case {
    std::string route;
    std::string error;
  };
  // The error names the route that was looked up, so /links is reported as /link. The last case
  // does find its command, but the template is refused just as it would be for a page action.
  const Case cases[] = {
      {"/nope", "no declared page for /nope"},
      {"/links", "no declared page for /link"},  // looked up as /link, which has none here
      {"work", "no declared page for work"},
      {"/unsafe", "unsafe declared action path"},
  };
  testdaemon::CatalogFixture catalog;
  catalog.commands = {
      testsupport::HTTPCommandJSON("u", "/unsafe", "read", "/extensions/%2e%2e/settings")};
  // Replaces the fixture's catalog, whose /link command would otherwise give /links a page.
  daemon().Catalogs().Set("s1", catalog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    daemon().ClearRequests();
    auto page = LoadPage(Context::Background(), conn.get(), "s1", c.route);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().Message(), c.error);
    // Looks at declared routes only, since loading a page may still send requests for the session
    // and its catalog.
    EXPECT_TRUE(pages().Received().empty());
  }
  // An unknown session is reported as the daemon's own 404, not as a missing page.
  auto gone = LoadPage(Context::Background(), conn.get(), "missing", "/work");
  ASSERT_FALSE(gone.ok());
  ASSERT_TRUE(As<APIError>(gone.error())) << gone.error().Message();
  EXPECT_EQ(As<APIError>(gone.error())->StatusCode, 404);
}

TEST_F(DeclaredPagesTest, LinksAreLookedUpAsLinkAndInspectorsAreBuiltIn) {
  pages().SetReply("GET", "/extensions/pages/links", 200, R"({"message":"Linked"})");
  auto links = LoadPage(Context::Background(), conn.get(), "s1", "/links");
  ASSERT_TRUE(links.ok()) << links.error().Message();
  EXPECT_EQ(links->Title, "/link");
  EXPECT_EQ(links->Rows[0].Text, "Linked");

  daemon().ClearRequests();
  // No catalog command is called /ttl; the page is built in and needs no catalog read. It has no
  // read record either, so a refresh would load it by its route again.
  auto ttl = LoadPage(Context::Background(), conn.get(), "s1", "/ttl");
  ASSERT_TRUE(ttl.ok()) << ttl.error().Message();
  EXPECT_EQ(ttl->Title, "ttl");
  EXPECT_EQ(ttl->Empty, "No observations yet.");
  EXPECT_FALSE(ttl->read);
  ASSERT_TRUE(ttl->Session);
  EXPECT_EQ(catalogReads(), 0u);
}

// Separates the two ways to refresh. With a read record the operation runs again and only the
// session is fetched anew; otherwise the route is loaded from the start, at the cost of a catalog
// read.
TEST_F(DeclaredPagesTest, RefreshReRunsAReadAndReloadsAnythingElse) {
  auto page = LoadPage(Context::Background(), conn.get(), "s1", "/work");
  ASSERT_TRUE(page.ok()) << page.error().Message();

  daemon().ClearRequests();
  // The reply is changed between loading and refreshing, so the new text proves that the read was
  // really repeated.
  pages().SetReply("GET", "/extensions/pages/work", 200, R"({"message":"Less to do"})");
  auto refreshed = RefreshPage(Context::Background(), conn.get(), "s1", "/work", &*page);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().Message();
  EXPECT_EQ(refreshed->Rows[0].Text, "Less to do");
  EXPECT_EQ(refreshed->Title, "/work");
  EXPECT_EQ(refreshed->read, page->read);
  EXPECT_EQ(catalogReads(), 0u);  // the operation ran again without the catalog
  EXPECT_EQ(daemon().RequestCount("GET", "/sessions/s1"), 1u);

  // Without a current page, or one without a read record, the route loads.
  for (bool withPage : {false, true}) {
    SCOPED_TRACE(withPage);
    daemon().ClearRequests();
    // Works on a copy, so that taking away the read record does not alter the loaded page. Both
    // rounds must end alike: one catalog read, and a page that has a read record again.
    PageDocument unreadable = *page;
    unreadable.read = nullptr;
    auto loaded = RefreshPage(Context::Background(), conn.get(), "s1", "/work",
                              withPage ? &unreadable : nullptr);
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    EXPECT_EQ(loaded->Title, "/work");
    EXPECT_TRUE(loaded->read);
    EXPECT_EQ(catalogReads(), 1u);
  }
}

}  // namespace
}  // namespace veltra::daemon
