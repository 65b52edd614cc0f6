// Session creation and configuration against the test daemon: a creation
// whose reply is lost is read back and never makes a second session, the
// configuration is read with its validator, and every change is sent once
// under If-Match with the validator its caller saw.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "protocol/patches.hpp"
#include "support/cancel_when.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

// The smallest request the tests use; the helpers below add to it.
CreateSessionRequest inWorkspace(std::string workspace) {
  CreateSessionRequest r;
  r.Workspace = std::move(workspace);
  return r;
}
// Takes the kind as free text, so a test can ask for one that does not exist.
CreateSessionRequest ofKind(std::string kind) {
  CreateSessionRequest r = inWorkspace("/w");
  r.Kind = std::move(kind);
  return r;
}
// An empty model stays empty in the request, which leaves the member out of what is submitted.
CreateSessionRequest named(std::string name, std::string model = "") {
  CreateSessionRequest r = inWorkspace("/w");
  r.Name = std::move(name);
  r.Model = std::move(model);
  return r;
}

// The log is emptied after attaching, because several tests compare the complete list of requests
// and would otherwise also see those made during the setup.
class SessionConfigTest : public testsupport::AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    daemon().ClearRequests();
  }

  // Creates a session that a test needs as its starting point, in "/w" unless the request names a
  // workspace. A function that returns a value cannot use the fatal assertions, so a failed
  // creation is recorded and an empty Session returned; a caller can notice it by the empty ID.
  Session create(CreateSessionRequest r = {}) {
    if (r.Workspace.empty()) r.Workspace = "/w";
    auto s = CreateSession(Context::Background(), conn.get(), r);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : Session{};
  }
  Result<SessionConfiguration> config(std::string_view id) {
    return GetSessionConfiguration(Context::Background(), conn.get(), id);
  }
  // Takes one rule, or several joined by commas, as they are placed inside the array. It does not
  // ask for earlier rules to be cleared; tests that loop do that themselves through Control.
  void rule(std::string_view json) { Control(fmt::format(R"({{"rules":[{}]}})", json)); }
  size_t count(std::string_view method, std::string_view path) {
    return daemon().RequestCount(method, path);
  }
  static std::string configPath(std::string_view id) {
    return fmt::format("/sessions/{}/configuration", id);
  }
};

// The creation as the daemon recorded it, as a parsed document.
json::Document submitted(const Session& s) {
  // This check does not stop the function, so the next line falls back to an empty object instead
  // of reading a creation that is not there.
  EXPECT_TRUE(s.Wire().Creation);
  auto doc = json::ParseOwned(s.Wire().Creation ? s.Wire().Creation->Submitted.text : "{}");
  EXPECT_TRUE(doc.ok());
  return std::move(*doc);
}

// Only a positive context window is sent. Zero and -5 leave the member out, while 4096 sends it.
// The empty kind in the request becomes "new" in the submitted document.
TEST_F(SessionConfigTest, AnEmptyKindCreatesANewSessionWithOnlyTheGivenMembers) {
  struct Case {
    std::string name;
    int64_t window;
    bool sendsWindow;
  };
  for (const Case& c : {Case{"no window", 0, false}, Case{"a negative window", -5, false},
                        Case{"a window", 4096, true}}) {
    CreateSessionRequest r;
    r.Workspace = "/w";
    r.Model = "m1";
    r.ContextWindow = c.window;
    Session s = create(r);
    ASSERT_FALSE(s.ID.empty()) << c.name;
    json::Document doc = submitted(s);
    json::Value root = doc.Root();
    EXPECT_TRUE(root.Find("kind")->StringEquals("new")) << c.name;
    EXPECT_TRUE(root.Find("workspace")->StringEquals("/w")) << c.name;
    EXPECT_TRUE(root.Find("model")->StringEquals("m1")) << c.name;
    // Members the request left empty are what the daemon fills as null.
    EXPECT_TRUE(root.Find("effort")->IsNull()) << c.name;
    // Unlike effort, which is present as null, an unsent context window is missing from the
    // recorded document, so the test asks for presence and not for null.
    EXPECT_EQ(root.Find("context_window").has_value(), c.sendsWindow) << c.name;
  }
}

TEST_F(SessionConfigTest, ACreationWhoseReplyIsLostIsReadBackAndMadeOnce) {
  // The handle fixes the session's identifier before anything is sent. That is what lets the rule
  // below name the exact path, and lets the client read back the session it may have made.
  auto handle = NewCreation(inWorkspace("/w"));
  ASSERT_TRUE(handle.ok());
  const std::string path = "/sessions/" + (*handle)->ID();
  // The daemon carries out the PUT and only the reply is lost, once. The session therefore exists
  // when the client looks for it.
  rule(fmt::format(R"({{"kind":"drop_after","method":"PUT","path":"{}","count":1}})", path));

  auto s = CreateSessionOperation(Context::Background(), conn.get(), *handle);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->ID, (*handle)->ID());
  EXPECT_EQ(daemon().sessions().Count(), 1u);

  // The PUT carried If-None-Match "*", and the outcome was settled by a read.
  std::vector<std::string> seen;
  // Comparing the whole log in order also rules out a second PUT, which a count of sessions alone
  // would not show.
  for (const auto& r : daemon().Requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"PUT " + path, "GET " + path}));
  // The log holds two requests but only one precondition was recorded: the one sent with the PUT.
  auto pre = daemon().sessions().Preconditions();
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].if_none_match, "*");

  // Sending the same handle again returns the same session.
  auto again = CreateSessionOperation(Context::Background(), conn.get(), *handle);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->ID, s->ID);
  EXPECT_EQ(daemon().sessions().Count(), 1u);
}

// The read-back of a creation whose reply was lost is cut short by the
// caller: uncertain, naming the handle, and never sent a second time.
TEST_F(SessionConfigTest, ACreationEndedDuringItsReadBackIsUncertain) {
  // A cancelled context and an expired deadline must give the same kind of outcome and differ only
  // in the cause.
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "deadline");
    auto handle = NewCreation(inWorkspace("/w"));
    ASSERT_TRUE(handle.ok());
    const std::string path = "/sessions/" + (*handle)->ID();
    // Two rules work together: the lost PUT reply forces the read-back, and the eight-second delay
    // holds that read open long enough for the caller to end it. Both use the same path, hence the
    // numbered placeholder.
    rule(fmt::format(R"({{"kind":"drop_after","method":"PUT","path":"{0}","count":1}},)"
                     R"({{"kind":"delay","method":"GET","path":"{0}","delay_ms":8000,"count":1}})",
                     path));
    // The context ends only once the daemon has seen the GET. Ending it earlier could interrupt
    // the PUT instead, and the test would then cover a different case.
    auto s = testsupport::EndedDuring(
        cancelled, [&] { return count("GET", path) >= 1; },
        [&](const Context& ctx) { return CreateSessionOperation(ctx, conn.get(), *handle); });
    ASSERT_FALSE(s.ok());
    const auto* uncertain = As<UncertainOutcomeError>(s.error());
    ASSERT_NE(uncertain, nullptr) << s.error().Message();
    // The identifier in the error lets the caller find out later whether the session was made.
    EXPECT_EQ(uncertain->HandleID, (*handle)->ID());
    // The uncertainty does not hide why the call ended: the cancellation or the deadline can still
    // be found in the error.
    EXPECT_TRUE(Is(s.error(), cancelled ? ContextCanceled() : DeadlineExceeded()));
    EXPECT_EQ(count("PUT", path), 1u);
    // Removes this round's rules before the next round adds its own.
    Control(R"({"clear":true})");
  }
}

TEST_F(SessionConfigTest, CreateSessionWithALostFirstReplyReadsBackUnderItsIdentifier) {
  // CreateSession picks the identifier itself, so the path is not known yet and the rule matches
  // every session. The exact path is built afterwards from the returned ID.
  rule(R"({"kind":"drop_after","method":"PUT","path":"/sessions/*","count":1})");
  auto s = CreateSession(Context::Background(), conn.get(), inWorkspace("/w"));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  const std::string path = "/sessions/" + s->ID;
  std::vector<std::string> seen;
  for (const auto& r : daemon().Requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"PUT " + path, "GET " + path}));
  auto pre = daemon().sessions().Preconditions();
  ASSERT_EQ(pre.size(), 1u);
  // The identifier in the PUT is the one that came back, so the session found by the read is the
  // one this call asked for.
  EXPECT_EQ(pre[0].path, path);
  EXPECT_EQ(pre[0].if_none_match, "*");
  EXPECT_EQ(daemon().sessions().Count(), 1u);
}

TEST_F(SessionConfigTest, AnIdentifierTakenByAnotherIntentIsAConflict) {
  auto handle = NewCreation(inWorkspace("/w"));
  ASSERT_TRUE(handle.ok());
  // Puts a session with the same identifier but another workspace in place first, so the PUT meets
  // a record that does not match its own request.
  ASSERT_FALSE(
      daemon().sessions().Seed((*handle)->ID(), R"({"kind":"new","workspace":"/elsewhere"})"));
  auto s = CreateSessionOperation(Context::Background(), conn.get(), *handle);
  ASSERT_FALSE(s.ok());
  const auto* api = As<APIError>(s.error());
  ASSERT_NE(api, nullptr) << s.error().Message();
  EXPECT_EQ(api->StatusCode, 409);
  // The code tells this conflict apart from other 409 replies, and the message is worded for the
  // user.
  EXPECT_EQ(api->Code, "creation_conflict");
  EXPECT_EQ(s.error().Message(), "the session ID belongs to another creation intent");
}

TEST_F(SessionConfigTest, ACreatedReplyAboutAnotherSessionIsUncertainOnSessionID) {
  // A real session supplies the record, so the faked reply is well formed and can only fail
  // because it is about the wrong session.
  Session other = create();
  // Every PUT of the new session is answered with the other session's record.
  std::string record;
  {
    auto got = GetSession(Context::Background(), conn.get(), other.ID);
    ASSERT_TRUE(got.ok());
    record = json::Encode(got->Wire()).value();
  }
  std::string escaped;
  // Writes the record as a quoted JSON string, because the rule carries the reply body as text.
  // That is why the template below has no quotes around its body placeholder.
  json::Writer(escaped).String(record);
  auto handle = NewCreation(inWorkspace("/w"));
  ASSERT_TRUE(handle.ok());
  const std::string path = "/sessions/" + (*handle)->ID();
  // Without a "count" the rule applies to each PUT, so the second attempt gets the same wrong
  // answer as the first. The reply is given in place of the creation, and the new session never
  // comes into being.
  rule(fmt::format(R"({{"kind":"body","method":"PUT","path":"{}","status":201,"body":{}}})", path,
                   escaped));

  auto s = CreateSessionOperation(Context::Background(), conn.get(), *handle);
  ASSERT_FALSE(s.ok());
  const auto* uncertain = As<UncertainOutcomeError>(s.error());
  ASSERT_NE(uncertain, nullptr) << s.error().Message();
  EXPECT_EQ(uncertain->Operation, "create session");
  // The message has to name the handle's identifier, the only thing by which the user can look for
  // the session.
  EXPECT_NE(s.error().Message().find((*handle)->ID()), std::string::npos) << s.error().Message();
  const auto* protocolErr = As<ProtocolError>(s.error());
  ASSERT_NE(protocolErr, nullptr) << s.error().Message();
  EXPECT_EQ(protocolErr->Field, "session ID");
  // Sent, read back (not there), sent once more; never a third time.
  EXPECT_EQ(count("PUT", path), 2u);
  // The one session is the other one, created at the start.
  EXPECT_EQ(daemon().sessions().Count(), 1u);
}

// The kind is checked before any request is made, so the error is the client's own and the log
// stays empty.
TEST_F(SessionConfigTest, AnUnknownKindSendsNothing) {
  auto s = CreateSession(Context::Background(), conn.get(), ofKind("clone"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "unknown creation kind \"clone\"");
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(SessionConfigTest, TheConfigurationIsReadWithItsValidator) {
  Session s = create(named("first", "m1"));
  auto c = config(s.ID);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // The validator from the creation and the one from the read are the same, so a caller can change
  // a fresh session without reading it again.
  EXPECT_EQ(c->ETag, s.ETag);
  EXPECT_EQ(c->Value.ID, s.ID);
  EXPECT_EQ(c->Value.Name, "first");
  EXPECT_EQ(c->Value.Model, "m1");
  // Only the reply to a change says how far it was applied; a plain read leaves this empty.
  EXPECT_FALSE(c->Application);
}

TEST_F(SessionConfigTest, AConfigurationReplyWithoutValidatorOrOfAnotherSessionIsRefused) {
  Session a = create();
  Session b = create();
  std::string bodyOfB;
  {
    // The block keeps this result apart from the later ones; only the encoded body is needed.
    auto c = config(b.ID);
    ASSERT_TRUE(c.ok());
    bodyOfB = json::Encode(c->Value).value();
  }
  auto own = config(a.ID);
  ASSERT_TRUE(own.ok());
  const std::string bodyOfA = json::Encode(own->Value).value();

  struct Case {
    std::string name;
    std::string body;
    std::string header;  // extra reply header, as a JSON object's members
  };
  // Each row has a single fault: the first body is right but comes without an ETag, the second has
  // an ETag but belongs to session b.
  const Case cases[] = {
      {"no ETag header", bodyOfA, ""},
      {"another session's configuration", bodyOfB, R"("ETag":"\"cfg-1\"")"},
  };
  for (const Case& c : cases) {
    std::string escaped;
    json::Writer(escaped).String(c.body);
    // The header text is placed between literal braces, so an empty string gives "headers":{} and
    // the other row gives an object with one member.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"GET","path":"{}",)"
                        R"("status":200,"body":{},"headers":{{{}}}}}]}})",
                        configPath(a.ID), escaped, c.header));
    auto got = config(a.ID);
    ASSERT_FALSE(got.ok()) << c.name;
    const auto* p = As<ProtocolError>(got.error());
    ASSERT_NE(p, nullptr) << c.name << ": " << got.error().Message();
    EXPECT_EQ(p->Operation, "read session configuration") << c.name;
    EXPECT_EQ(p->Field, "configuration validator") << c.name;
    // A read changes nothing on the daemon, so a bad reply is a plain failure even though the same
    // fault in a change would be uncertain.
    EXPECT_EQ(As<UncertainOutcomeError>(got.error()), nullptr) << c.name;
  }
}

// Each change gives the session a new ETag, and the next change has to use that one. The test
// follows the chain: the creation's ETag, then the one from the rename, then the first one again,
// which is refused.
TEST_F(SessionConfigTest, ARenameIsSentWithTheValidatorAndReturnsTheNextOne) {
  Session s = create(named("old"));
  auto renamed = RenameSession(Context::Background(), conn.get(), s.ID, "new", s.ETag);
  ASSERT_TRUE(renamed.ok()) << renamed.error().Message();
  EXPECT_EQ(renamed->Value.Name, "new");
  // A reply that repeated the old validator would leave the caller unable to make a second change.
  EXPECT_NE(renamed->ETag, s.ETag);
  ASSERT_TRUE(renamed->Application);
  EXPECT_FALSE(renamed->Application->NeedsReload);
  auto pre = daemon().sessions().Preconditions();
  ASSERT_EQ(pre.size(), 2u);  // the creation, then the change
  EXPECT_EQ(pre[1].method, "PATCH");
  EXPECT_EQ(pre[1].if_match, s.ETag);

  // An empty name is a name, not a removal.
  auto cleared = RenameSession(Context::Background(), conn.get(), s.ID, "", renamed->ETag);
  ASSERT_TRUE(cleared.ok()) << cleared.error().Message();
  EXPECT_EQ(cleared->Value.Name, "");

  // The first validator is stale now: refused by the daemon, definitely,
  // and not sent again.
  daemon().ClearRequests();
  auto stale = RenameSession(Context::Background(), conn.get(), s.ID, "late", s.ETag);
  ASSERT_FALSE(stale.ok());
  const auto* api = As<APIError>(stale.error());
  ASSERT_NE(api, nullptr) << stale.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
  EXPECT_EQ(As<UncertainOutcomeError>(stale.error()), nullptr);
  // One PATCH in the log: a 412 is an answer, so there is nothing to try again.
  EXPECT_EQ(count("PATCH", configPath(s.ID)), 1u);
}

TEST_F(SessionConfigTest, AChangeWithoutValidatorSendsNothing) {
  Session s = create();
  // The creation of the session is in the log as well and has to go before the log can be expected
  // to be empty.
  daemon().ClearRequests();
  auto renamed = RenameSession(Context::Background(), conn.get(), s.ID, "x", "");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().Message(),
            "this change requires the resource's observed ETag; refresh it first");
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(SessionConfigTest, TheContextWindowIsSetOrReturnedToTheDefault) {
  Session s = create();
  auto set = SetContextWindow(Context::Background(), conn.get(), s.ID, s.ETag, 8192);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->Value.ContextWindow, 8192);

  // Without a validator: exactly one read, then the change with its ETag.
  daemon().ClearRequests();
  // The empty ETag asks the call to fetch the validator itself, and the missing value returns the
  // window to its default. Other changes, such as a rename, refuse an empty ETag.
  auto reset = SetContextWindow(Context::Background(), conn.get(), s.ID, "", std::nullopt);
  ASSERT_TRUE(reset.ok()) << reset.error().Message();
  EXPECT_FALSE(reset->Value.ContextWindow);
  std::vector<std::string> seen;
  for (const auto& r : daemon().Requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"GET " + configPath(s.ID), "PATCH " + configPath(s.ID)}));
  // The If-Match of the PATCH equals the ETag of the first change, which is still the current one
  // when the read fetches it.
  EXPECT_EQ(daemon().sessions().Preconditions().back().if_match, set->ETag);

  // A failed read ends the call before any change.
  daemon().ClearRequests();
  // The session does not exist, so the read fails and there is no validator to send a change with.
  auto missing = SetContextWindow(Context::Background(), conn.get(), "nope", "", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(count("PATCH", configPath("nope")), 0u);
}

TEST_F(SessionConfigTest, TheHeaderSetIsSentAsGiven) {
  Session s = create();
  // Only the model is set in the patch; members left unset are not part of the change.
  protocol::SessionPatch patch;
  patch.Model = json::SetPatch(std::string("m2"));
  // The caller provides the complete set, including the If-Match that other calls build from an
  // ETag argument, so the precondition recorded below must come from here.
  const http::Headers headers = {{"If-Match", s.ETag},
                                 {"Content-Type", "application/merge-patch+json"},
                                 {"Veltra-Attachment-Token", "tok"}};
  auto changed = patchSessionWithHeaders(Context::Background(), conn.get(), s.ID, headers, patch);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_EQ(changed->Value.Model, "m2");
  EXPECT_EQ(daemon().sessions().Preconditions().back().if_match, s.ETag);
}

// A change reply that cannot be trusted leaves the change possibly applied:
// uncertain, naming the failed field, and never sent again.
TEST_F(SessionConfigTest, AnUntrustworthyChangeReplyIsUncertain) {
  Session a = create();
  Session b = create();
  // Replaces the rules with one that answers each PATCH of session a with the given body. It is
  // called again for every row, so "clear" keeps the previous row's reply from being used.
  auto change = [&](std::string_view body) {
    std::string escaped;
    json::Writer(escaped).String(body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"PATCH",)"
                        R"("path":"{}","status":200,"body":{}}}]}})",
                        configPath(a.ID), escaped));
  };
  // Builds a complete change reply from a session's configuration. The etag argument is JSON text
  // with its quotes, so one row can pass an empty string and another an ETag that contains quotes.
  auto resource = [&](const Session& s, std::string_view etag) {
    std::string value = json::Encode(s.Wire().ConfigurationResource.Value).value();
    return fmt::format(R"({{"application":{{"desired_revision":"r","loaded_revision":null,)"
                       R"("needs_reload":true}},"resource":{{"etag":{},"url":"/x","value":{}}}}})",
                       etag, value);
  };
  struct Case {
    std::string name;
    std::string body;
    std::string field;
  };
  // The first two replies can be decoded and fail the later check of validator and session, which
  // reports "configuration change". The third lacks a member, so decoding stops at "application".
  const Case cases[] = {
      {"an empty validator", resource(a, R"("")"), "configuration change"},
      {"another session", resource(b, R"("\"cfg-9\"")"), "configuration change"},
      {"no application", R"({"resource":{}})", "application"},
  };
  for (const Case& c : cases) {
    change(c.body);
    daemon().ClearRequests();
    auto got = RenameSession(Context::Background(), conn.get(), a.ID, "n", a.ETag);
    ASSERT_FALSE(got.ok()) << c.name;
    const auto* u = As<UncertainOutcomeError>(got.error());
    ASSERT_NE(u, nullptr) << c.name << ": " << got.error().Message();
    EXPECT_EQ(u->Operation, "edit session configuration") << c.name;
    const auto* p = As<ProtocolError>(got.error());
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Field, c.field) << c.name;
    // Although the outcome is open, the change is not repeated to find out.
    EXPECT_EQ(count("PATCH", configPath(a.ID)), 1u) << c.name;
  }
}

}  // namespace
}  // namespace veltra::daemon
