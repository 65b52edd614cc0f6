// The pure steps of a bound operation: which methods, paths and statuses a
// declared operation may use, how its query is written, how a declared
// result schema is compiled, and what a write's reply tells the user.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/settings/detail/page_actions.hpp"
#include "daemon/settings/page_actions.hpp"

namespace veltra::daemon {
namespace {

// Only the ID is set, because the cases that use a session differ in nothing else. The caller must
// hold on to the returned pointer: the case table stores what get() gives, which owns nothing.
std::shared_ptr<const Session> sessionNamed(std::string id) {
  auto s = std::make_shared<Session>();
  s->ID = std::move(id);
  return s;
}

// Reads pass with 200 on whatever path the table gives them, while writes pass with 200 and 201
// only below /extensions/ or on two paths of the caller's own session. A declared success status
// narrows the answer to that one: POST with 201 gives {201}. A status the method may not use is an
// error, such as 201 for GET or 204 for DELETE.
TEST(ActionSuccessStatuses, WritesReachOnlyExtensionsAndTheSessionsOwnPaths) {
  const auto s1 = sessionNamed("s1");
  // This ID has to be escaped in a path, so "/sessions/a%20b/fast-mode" is its own path and the
  // same path with a bare space is refused.
  const auto spaced = sessionNamed("a b");
  // With an empty ID the session's own path would be "/sessions//fast-mode". The table expects
  // that to be refused, so an unnamed session gains no write access from an empty segment.
  const auto unnamed = sessionNamed("");
  constexpr std::string_view kRefused =
      "a page cannot edit platform credentials, defaults, or daemon lifecycle";
  // One row of the table. Because an empty want marks a failure, a row cannot describe a success
  // that allows no status.
  struct Case {
    std::string method;
    std::string path;
    // Borrowed from the shared pointers above, which must outlive the table; null stands for an
    // operation without a session.
    const Session* session;
    // Empty when the operation declares no success status, which leaves the method's default set
    // in force.
    std::optional<int64_t> success;
    std::vector<int> want;  // empty: fails with error
    std::string error;
  };
  // Near misses sit beside accepted paths: "/extensions" has nothing below it and "/extensionsx/a"
  // only shares its letters. "/extensions/%2e%2e/settings/ui" decodes to
  // "/extensions/../settings/ui", which leads to /settings/ui, while "a%2Fb" decodes to "a/b" and
  // stays inside. The message also shows the order of checks: "post" on an allowed path fails for
  // its method, but "get" on /settings already fails for its path. Each session path takes one
  // method, PATCH for fast-mode and POST for title-generation.
  const Case cases[] = {
      {"GET", "/settings/ui", nullptr, {}, {200}, ""},
      {"PATCH", "/settings/ui", s1.get(), {}, {}, std::string(kRefused)},
      {"DELETE", "/server", s1.get(), {}, {}, std::string(kRefused)},
      {"POST", "/extensions/work/items", nullptr, {}, {200, 201}, ""},
      {"PUT", "/extensions/x", nullptr, {}, {200, 201}, ""},
      {"POST", "/extensions", nullptr, {}, {}, std::string(kRefused)},
      {"POST", "/extensionsx/a", nullptr, {}, {}, std::string(kRefused)},
      // The allow-list judges the decoded path: an escaped "/" or ".." cannot
      // walk out of /extensions/.
      {"PATCH", "/extensions/%2e%2e/settings/ui", nullptr, {}, {}, std::string(kRefused)},
      {"PATCH", "/extensions/a%2F..%2F..%2Fsettings", nullptr, {}, {}, std::string(kRefused)},
      {"PATCH", "/extensions/a%2Fb", nullptr, {}, {200, 201}, ""},  // still inside
      {"PATCH", "/extensions/a%zz", nullptr, {}, {}, std::string(kRefused)},
      {"PATCH", "/extensions/a%20b", nullptr, {}, {200, 201}, ""},
      {"PATCH", "/sessions/s1/fast-mode", s1.get(), {}, {200, 201}, ""},
      {"POST", "/sessions/s1/title-generation", s1.get(), {}, {200, 201}, ""},
      {"POST", "/sessions/s1/fast-mode", s1.get(), {}, {}, std::string(kRefused)},
      {"PATCH", "/sessions/s1/title-generation", s1.get(), {}, {}, std::string(kRefused)},
      {"PATCH", "/sessions/s2/fast-mode", s1.get(), {}, {}, std::string(kRefused)},
      {"PATCH", "/sessions/s1/fast-mode", nullptr, {}, {}, std::string(kRefused)},
      {"PATCH", "/sessions//fast-mode", unnamed.get(), {}, {}, std::string(kRefused)},
      {"PATCH", "/sessions/a%20b/fast-mode", spaced.get(), {}, {200, 201}, ""},
      {"PATCH", "/sessions/a b/fast-mode", spaced.get(), {}, {}, std::string(kRefused)},
      {"post", "/extensions/x", nullptr, {}, {}, "unsupported declared action method"},
      {"OPTIONS", "/extensions/x", nullptr, {}, {}, "unsupported declared action method"},
      // GET passes the allow-list whatever its method's spelling would be;
      // a lower-case "get" is neither GET nor under the writes' paths.
      {"get", "/settings", nullptr, {}, {}, std::string(kRefused)},
      {"GET", "/extensions/x", nullptr, 201, {}, "unsupported declared success status"},
      {"GET", "/extensions/x", nullptr, 200, {200}, ""},
      {"POST", "/extensions/x", nullptr, 201, {201}, ""},
      {"POST", "/extensions/x", nullptr, 200, {200}, ""},
      {"DELETE", "/extensions/x", nullptr, 204, {}, "unsupported declared success status"},
  };
  for (const Case& c : cases) {
    // The assertions below don't name their row, so the trace is what ties a failure to its method
    // and path.
    SCOPED_TRACE(c.method + " " + c.path);
    auto statuses = actionSuccessStatuses(c.method, c.path, c.session, c.success);
    if (c.want.empty()) {
      // This must be an ASSERT because error() is read next. It returns from the whole test, so
      // rows after the first such failure do not run.
      ASSERT_FALSE(statuses.ok());
      EXPECT_EQ(statuses.error().Message(), c.error);
    } else {
      ASSERT_TRUE(statuses.ok()) << statuses.error().Message();
      // Vectors compare in order, so {201, 200} would fail where {200, 201} is wanted.
      EXPECT_EQ(*statuses, c.want);
    }
  }
}

TEST(EncodeActionQuery, NamesInOrderAndComponentsEscaped) {
  // No parameters give an empty string, without a "?" of its own.
  EXPECT_EQ(encodeActionQuery({}), "");
  // The pairs are written b first and come out a first: the order depends on the names, not on how
  // the caller lists them.
  EXPECT_EQ(encodeActionQuery({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
  // A space becomes "+", and "&", "/" and "=" are escaped so that a value cannot end early or
  // start another pair; "~-._" stay as they are. An empty value keeps its name and "=".
  EXPECT_EQ(encodeActionQuery({{"q", "x y&z/=~-._"}, {"empty", ""}}), "empty=&q=x+y%26z%2F%3D~-._");
  // Names are escaped like values. Escaping works on bytes, so the two-byte UTF-8 character
  // becomes %C3%A9, and a literal "+" becomes %2B so that it is not read back as a space.
  EXPECT_EQ(encodeActionQuery({{"na me", "\xc3\xa9+%"}}), "na+me=%C3%A9%2B%25");
}

// A schema URL alone is no reason to refuse: the draft-07 "$schema" compiles, while an unknown
// dialect fails. A "$ref" to another document fails wherever it stands, at the top or nested under
// "properties".
TEST(CompileActionResultSchema, ExternalReferencesAreNeverFetched) {
  constexpr std::string_view kPrefix = "invalid declared result schema: ";
  struct Case {
    std::string schema;
    bool compiles;
    std::string contains;  // in the error; for a reference outside, the whole error
  };
  const Case cases[] = {
      {R"({"type":"object","required":["id"]})", true, ""},
      {R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object"})", true, ""},
      {R"({"$ref":"https://example.com/schemas/item.json"})", false,
       "result schemas cannot retrieve external references"},
      {R"({"properties":{"a":{"$ref":"http://localhost:1234/x.json#/defs/a"}}})", false,
       "result schemas cannot retrieve external references"},
      {R"({"type":)", false, ""},
      {R"({"$schema":"https://example.com/unknown-dialect","type":"object"})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    auto schema = compileActionResultSchema(c.schema);
    if (c.compiles) {
      EXPECT_TRUE(schema.ok()) << schema.error().Message();
      continue;
    }
    ASSERT_FALSE(schema.ok());
    const std::string message = schema.error().Message();
    EXPECT_TRUE(message.starts_with(kPrefix)) << message;
    // Rows with an empty contains depend on this check, since searching for "" succeeds in any
    // message. It makes sure that a reason follows the prefix.
    EXPECT_GT(message.size(), kPrefix.size()) << message;
    EXPECT_NE(message.find(c.contains), std::string::npos) << message;
    if (c.contains == "result schemas cannot retrieve external references") {
      // For an outside reference the text is fixed to the last character, so neither the URL nor a
      // detail of the schema library may be added to it.
      EXPECT_EQ(message, std::string(kPrefix) + c.contains);
    }
  }
}

// "Saved." stands in when the reply has no usable message. One failed notification replaces the
// message, but failures in a list are added after it: "Created." and a failed s2 give "Created.
// s2: offline". Without a message the list starts with "Saved; notifications failed: " instead.
// Sessions whose state is "sent" are not mentioned.
TEST(ExtensionResult, TheMessageTellsOfFailedNotifications) {
  struct Case {
    std::string name;
    std::string reply;
    std::string message;
  };
  // A null detail is written as nothing, which leaves the trailing space after the colon in the
  // wanted text. The count of a truncated list compares the entries given with notification_count,
  // hence "1 of 5". In the last row a "notifications" value that is not a list also costs the
  // reply its otherwise good message.
  const Case cases[] = {
      {"not JSON", "oops", "Saved."},
      {"empty", "", "Saved."},
      {"an array", "[1,2]", "Saved."},
      {"a string", R"("done")", "Saved."},
      {"null", "null", "Saved."},
      {"an empty object", "{}", "Saved."},
      {"a message", R"({"message":"Created."})", "Created."},
      {"an empty message", R"({"message":""})", "Saved."},
      {"a message of the wrong type", R"({"message":7})", "Saved."},
      {"a delivered notification",
       R"({"message":"Created.","notification":{"code":null,"detail":null,"state":"sent"}})",
       "Created."},
      {"a failed notification replaces the message",
       R"({"message":"Created.","notification":{"code":"x","detail":"offline","state":"failed"}})",
       "Saved; notification failed: offline"},
      {"a failed notification without detail",
       R"({"notification":{"code":null,"detail":null,"state":"failed"}})",
       "Saved; notification failed: "},
      {"notifications after a message",
       R"({"message":"Created.","notifications":[)"
       R"({"notification":{"code":null,"detail":null,"state":"sent"},"session_id":"s1"},)"
       R"({"notification":{"code":"x","detail":"offline","state":"failed"},"session_id":"s2"}]})",
       "Created. s2: offline"},
      {"notifications without a message",
       R"({"notifications":[)"
       R"({"notification":{"code":null,"detail":null,"state":"sent"},"session_id":"s1"},)"
       R"({"notification":{"code":"x","detail":"offline","state":"failed"},"session_id":"s2"}]})",
       "Saved; notifications failed: s2: offline"},
      {"two failed notifications",
       R"({"notifications":[)"
       R"({"notification":{"code":null,"detail":"gone","state":"failed"},"session_id":"s1"},)"
       R"({"notification":{"code":null,"detail":null,"state":"failed"},"session_id":"s2"}]})",
       "Saved; notifications failed: s1: gone s2: "},
      {"a truncated list",
       R"({"notification_count":5,"notifications":[)"
       R"({"notification":{"code":null,"detail":null,"state":"sent"},"session_id":"s1"}],)"
       R"("truncated":true})",
       "Saved. Notification results show 1 of 5 sessions."},
      {"a truncated list that failed",
       R"({"notification_count":3,"notifications":[)"
       R"({"notification":{"code":null,"detail":"down","state":"failed"},"session_id":"s9"}],)"
       R"("truncated":true})",
       "Saved; notifications failed: s9: down Notification results show 1 of 3 sessions."},
      {"notifications of the wrong type", R"({"message":"Created.","notifications":{}})", "Saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult result = extensionResult(c.reply);
    EXPECT_EQ(result.Message, c.message);
    // The reply is kept byte for byte, even when it is not JSON and the message had to fall back.
    EXPECT_EQ(result.Body, c.reply);
    // No reply in this table carries a page, so none may appear.
    EXPECT_FALSE(result.Page);
    EXPECT_FALSE(result.Submitted);
  }
}

TEST(ExtensionResult, APageInTheReplyIsShownWithoutSessionOrReadRecord) {
  // A complete page record as a reply would embed it. Its nulls are written out, and its summary
  // and row text are distinct values that the checks below can recognise.
  constexpr std::string_view kPage =
      R"({"actions":[],"empty_state":"none","glance":null,"rows":[)"
      R"({"badge":null,"detail":null,"id":"r1","resource":null,"text":"first","tone":"plain"}],)"
      R"("summary":"after the save","title":"Items"})";
  CommandResult result =
      extensionResult(std::string(R"({"message":"Moved.","page":)") + std::string(kPage) + "}");
  EXPECT_EQ(result.Message, "Moved.");
  // ASSERT, because the lines below look inside the page.
  ASSERT_TRUE(result.Page);
  EXPECT_EQ(result.Page->Title, "Items");
  EXPECT_EQ(result.Page->Summary, "after the save");
  ASSERT_EQ(result.Page->Rows.size(), 1u);
  EXPECT_EQ(result.Page->Rows[0].Text, "first");
  // The page came with a write's reply and not from reading a page, so there is no session and no
  // read record to attach.
  EXPECT_FALSE(result.Page->Session);
  EXPECT_FALSE(result.Page->read);

  // A page that does not convert (no title) is dropped; the message stays.
  CommandResult untitled =
      extensionResult(R"({"message":"Moved.","page":{"actions":[],"rows":[],"title":""}})");
  EXPECT_EQ(untitled.Message, "Moved.");
  EXPECT_FALSE(untitled.Page);
}

}  // namespace
}  // namespace veltra::daemon
