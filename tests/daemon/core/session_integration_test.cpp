// Sessions against the test daemon: creating one under a client-made
// identifier and settling a creation whose outcome is unknown (the daemon's
// record of what was submitted against what this client sent), reading the
// session record and the session's status, and its ACP plan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/creation.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "daemon/core/session.hpp"
#include "platform/json/codec.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

// Tests drive a creation through a handle whose ID is also the session's ID. The helpers derive
// the request path, the request counts and the daemon's replies from that handle, so the rules
// they install touch only this creation's session.
class SessionTest : public testsupport::AttachedDaemonTest {
 protected:
  // The request log is cleared after attaching, so that the counts, and the check that nothing was
  // sent at all, see only the test's own requests. A fatal failure in the base SetUp returns from
  // that function alone, hence the macro that stops here too.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    daemon().ClearRequests();
  }

  // Each call makes a new handle, and the tests count requests by its ID. The function returns a
  // value, so a failure is reported with EXPECT and yields null instead of stopping the test.
  std::shared_ptr<const OperationHandle> creation(std::string workspace = "/w",
                                                  std::string kind = "") {
    CreateSessionRequest r;
    r.Kind = std::move(kind);
    r.Workspace = std::move(workspace);
    r.SourceSessionID = "s0";
    r.SideQuestionID = "q1";
    auto h = NewCreation(r);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    return h.ok() ? *h : nullptr;
  }
  static std::string path(const OperationHandle& h) { return "/sessions/" + h.ID(); }
  // The exact request text of the creation. The handle's body must be held as raw bytes, since the
  // result is dereferenced unchecked.
  static const std::string& sent(const OperationHandle& h) { return *h.op->Body.RawBytes(); }
  size_t puts(const OperationHandle& h) { return daemon().RequestCount("PUT", path(h)); }
  size_t reads(const OperationHandle& h) { return daemon().RequestCount("GET", path(h)); }

  // A decision as a problem reply carries it: about the session id, with
  // the creation request the daemon recorded (or null).
  static std::string decision(std::string_view session, std::string_view submitted,
                              std::string_view kind = "creation") {
    // The submitted text goes in unquoted, so it must itself be a JSON object. An empty text
    // stands for a decision that records no creation and gives null.
    const std::string creation = submitted.empty()
                                     ? "null"
                                     : fmt::format(R"({{"resolved":{{"effort":null,"model":null,)"
                                                   R"("provider_profile":null,"workspace":"/w"}},)"
                                                   R"("submitted":{}}})",
                                                   submitted);
    return fmt::format(R"({{"admission":"rejected","creation":{},"decided_at":null,)"
                       R"("deleted_at":null,"http_status":422,"kind":"{}","session_id":"{}"}})",
                       creation, kind, session);
  }
  // The daemon's record of a "new" request this client sent.
  static std::string recorded(const OperationHandle& h) {
    // The extra members go in just before the closing brace, at size() - 1, which makes {"a":1}
    // into {"a":1,"name":null,...}. The record then differs from the sent text while its intent is
    // the same, so comparing bytes would wrongly report a conflict.
    std::string r = sent(h);
    r.insert(
        r.size() - 1,
        R"(,"name":null,"provider_profile":null,"model":null,"effort":null,"cyber_access":null)");
    return r;
  }
  void onRead(const OperationHandle& h, int status, std::string_view decisionJSON,
              std::string_view code = "creation_rejected") {
    // The rule has no count, so it stays in force until the rules are cleared. An empty decision
    // leaves the member out of the problem reply.
    Control(
        fmt::format(R"({{"rules":[{{"kind":"problem","method":"GET","path":"{}",)"
                    R"("status":{},"code":"{}","detail":"refused"{}}}]}})",
                    path(h), status, code,
                    decisionJSON.empty() ? "" : fmt::format(R"(,"decision":{})", decisionJSON)));
  }
};

TEST_F(SessionTest, ACreationMakesTheSessionUnderItsOwnIdentifier) {
  auto h = creation();
  auto session = submitCreation(Context::Background(), conn.get(), h);
  ASSERT_TRUE(session.ok()) << session.error().Message();
  EXPECT_EQ(session->ID, h->ID());
  EXPECT_EQ(session->Workspace, "/w");
  EXPECT_EQ(session->Location.Path, "/w");
  EXPECT_EQ(session->RootID, h->ID());
  EXPECT_EQ(session->Status.Phase, "idle");
  EXPECT_FALSE(session->ETag.empty());
  ASSERT_TRUE(session->Wire().Creation);
  // The intents are compared, not the texts, because the daemon's record may spell out members
  // that the request left out.
  EXPECT_TRUE(sameCreationIntent(sent(*h), session->Wire().Creation->Submitted.text));
  EXPECT_EQ(puts(*h), 1u);
  // A reply that arrives settles the creation by itself; the read is only for an unknown outcome.
  EXPECT_EQ(reads(*h), 0u);
}

// Every way the outcome of a creation is settled. The rules act on this
// creation's PUT and on the read of its session only.
TEST_F(SessionTest, AnUnknownCreationIsSettledByReadingTheSession) {
  struct Case {
    std::string name;
    // Before the creation: "seed-same", "seed-other" or nothing.
    std::string seed;
    // The text is pasted in after "kind":, so it includes its own quotes and may go on with
    // further members, as in "drop_before","count":1.
    std::string putRule;       // a rule kind on the PUT, with extra members
    int readStatus = 0;        // a problem on the read, 0 for none
    std::string readDecision;  // "same", "other", "none" (null creation) or ""
    // The exact number of requests expected. One PUT and one read mean that the read settled the
    // outcome; a second PUT means that the creation was sent again.
    size_t puts, reads;
    std::string outcome;  // "session", or the APIError code (with status) expected
    int status = 0;
  };
  // With drop_after the creation takes effect and only the reply is lost; with drop_before it
  // never takes effect. In the last case the rule's count of 1 uses up the first PUT, the read
  // says 404, and the second PUT goes through and needs no read, which gives 2 and 1.
  const Case cases[] = {
      {"a lost reply of a creation that took effect", "", R"("drop_after")", 0, "", 1, 1,
       "session"},
      {"the session is there already with this intent (412)", "seed-same", "", 0, "", 1, 1,
       "session"},
      {"the session is there with another intent", "seed-other", "", 0, "", 1, 1,
       "creation_conflict", 409},
      {"a decided refusal for this intent is final", "", R"("drop_before")", 422, "same", 1, 1,
       "creation_rejected", 422},
      {"a decided refusal without creation is final", "", R"("drop_before")", 422, "none", 1, 1,
       "creation_rejected", 422},
      {"a decision recording another intent is a conflict", "", R"("drop_before")", 422, "other", 1,
       1, "creation_conflict", 409},
      {"a session that is not there is created once more", "", R"("drop_before","count":1)", 404,
       "", 2, 1, "session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules outlast a case unless they are cleared. The new handle below also gives the case its
    // own path, so its counts start from zero.
    Control(R"({"clear":true})");
    auto h = creation();
    ASSERT_TRUE(h);
    if (c.seed == "seed-same") {
      // Seeding with the very bytes of the request makes the coming PUT meet a session of the same
      // intent.
      ASSERT_FALSE(daemon().sessions().Seed(h->ID(), sent(*h)));
    } else if (c.seed == "seed-other") {
      // Same identifier, different workspace: the read finds a session, but not the one this
      // client asked for.
      ASSERT_FALSE(daemon().sessions().Seed(h->ID(), R"({"kind":"new","workspace":"/other"})"));
    }
    if (!c.putRule.empty()) {
      Control(fmt::format(R"({{"rules":[{{"kind":{},"method":"PUT","path":"{}"}}]}})", c.putRule,
                          path(*h)));
    }
    if (c.readStatus != 0) {
      std::string d;
      // Uses the daemon's form of the request with its null members, so "same" also tests that
      // these do not count as a difference.
      if (c.readDecision == "same") d = decision(h->ID(), recorded(*h));
      if (c.readDecision == "none") d = decision(h->ID(), "");
      if (c.readDecision == "other") d = decision(h->ID(), R"({"kind":"new","workspace":"/x"})");
      onRead(*h, c.readStatus, d);  // every read of the session
    }
    auto session = submitCreation(Context::Background(), conn.get(), h);
    // The counts are checked before the outcomes part ways, so they hold for successes and
    // failures alike.
    EXPECT_EQ(puts(*h), c.puts);
    EXPECT_EQ(reads(*h), c.reads);
    if (c.outcome == "session") {
      ASSERT_TRUE(session.ok()) << session.error().Message();
      EXPECT_EQ(session->ID, h->ID());
      continue;
    }
    ASSERT_FALSE(session.ok());
    const auto* api = As<APIError>(session.error());
    ASSERT_TRUE(api) << session.error().Message();
    // The read has given a definite answer, so the error must no longer say that the outcome is
    // uncertain.
    EXPECT_FALSE(As<UncertainOutcomeError>(session.error())) << session.error().Message();
    EXPECT_EQ(api->Code, c.outcome);
    EXPECT_EQ(api->StatusCode, c.status);
    // The conflict is the client's own finding. Where the decision records another intent, the
    // daemon answers 422 and the caller still gets 409 with this message.
    if (c.outcome == "creation_conflict") {
      EXPECT_EQ(session.error().Message(), "the session ID belongs to another creation intent");
    }
  }
}

TEST_F(SessionTest, ResolvingACreationChecksTheDecision) {
  auto h = creation();
  struct Case {
    std::string name;
    int status;
    std::string decision;
    // The first word selects the expected error type and the rest is compared with it. The substr
    // offsets below, 6, 9 and 4, are the lengths of "field ", "protocol " and "api ".
    std::string want;  // "field <f>", "protocol <operation>", "api <status>"
  };
  // The expired case has to stay last: its 410 rule is still in force after the loop and the next
  // check depends on it.
  const Case cases[] = {
      {"a decision about another session", 422,
       decision("0190e0c1-8c9a-7b3e-9f00-000000000000", ""), "field creation decision identity"},
      {"a decision of another kind", 422, decision(h->ID(), "", "input"),
       "field creation decision identity"},
      {"a decision that does not decode", 422, R"({"kind":"creation"})",
       "protocol read creation decision"},
      {"an expired creation of this intent is returned as it is", 410,
       decision(h->ID(), recorded(*h)), "api 410"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(R"({"clear":true})");
    onRead(*h, c.status, c.decision);
    // Called directly, this skips the PUT and shows the read's own error before the submission
    // turns it into an outcome.
    auto session = ResolveCreation(Context::Background(), conn.get(), *h);
    ASSERT_FALSE(session.ok());
    const Error& err = session.error();
    if (c.want.starts_with("field ")) {
      const auto* f = As<responseFieldError>(err);
      ASSERT_TRUE(f) << err.Message();
      EXPECT_EQ(f->field, c.want.substr(6));
    } else if (c.want.starts_with("protocol ")) {
      const auto* pe = As<ProtocolError>(err);
      ASSERT_TRUE(pe) << err.Message();
      EXPECT_EQ(pe->Operation, c.want.substr(9));
      EXPECT_EQ(pe->Code, CodeInvalidResponse);
    } else {
      const auto* api = As<APIError>(err);
      ASSERT_TRUE(api) << err.Message();
      EXPECT_EQ(std::to_string(api->StatusCode), c.want.substr(4));
    }
  }

  // Through the loop, an expired creation is an uncertain outcome.
  Control(fmt::format(R"({{"rules":[{{"kind":"drop_before","method":"PUT","path":"{}"}}]}})",
                      path(*h)));
  // The PUT is dropped and the read still answers 410 from the last case. Such a reply cannot tell
  // whether the creation took effect, so the caller gets an uncertain outcome naming the operation
  // to query.
  auto session = submitCreation(Context::Background(), conn.get(), h);
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(As<UncertainOutcomeError>(session.error()));
  EXPECT_EQ(session.error().Message(),
            "create session admission is uncertain; operation " + h->ID() + " can be queried");

  // A handle whose body is not an encoded request cannot be compared.
  operation op = *h->op;
  // Only the body changes. The handle below keeps the ID, so the read still gets a decision that
  // matches the session, and the failure must come from the client's own request text.
  op.Body = operationBody::JSON(std::string("{}"));
  auto odd = newHandle(h->ID(), "creation", h->ID(), std::move(op));
  session = ResolveCreation(Context::Background(), conn.get(), *odd);
  ASSERT_FALSE(session.ok());
  ASSERT_TRUE(As<responseFieldError>(session.error()));
  EXPECT_EQ(As<responseFieldError>(session.error())->field, "creation request");
}

TEST_F(SessionTest, ASideQuestionSessionNeedsTheDaemonsCapability) {
  auto h = creation("", "side_question");
  auto session = submitCreation(Context::Background(), conn.get(), h);
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(As<UpgradeRequiredError>(session.error())) << session.error().Message();
  // The refusal comes before anything is sent: not even a read may show up in the log.
  EXPECT_TRUE(daemon().Requests().empty());
}

// ---- reads
// ------------------------------------------------------------------------------------------

class SessionReadTest : public SessionTest {
 protected:
  // The first session is the one under test. The second exists to supply well-formed records that
  // belong to another session.
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w","name":"one"})"));
    ASSERT_FALSE(daemon().sessions().Seed("s2", R"({"kind":"new","workspace":"/w"})"));
    chat = NewChatClient(conn, "s1");
  }

  void reply(std::string_view path, std::string_view body) { AnswerGet(path, body); }

  std::string wire(std::string_view target) { return RawGet(conn.get(), target); }
  // Replaces the first match only. The text must be found, or a case would serve an unaltered
  // reply and fail for a misleading reason.
  static std::string replaced(std::string s, std::string_view from, std::string_view to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  }

  std::shared_ptr<ChatClient> chat;
};

TEST_F(SessionReadTest, TheSessionRecordAndItsStatus) {
  auto session = chat->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();
  EXPECT_EQ(session->ID, "s1");
  EXPECT_EQ(session->Title, "one");
  EXPECT_TRUE(session->CreatedAt);
  ASSERT_TRUE(session->Cursor);
  EXPECT_EQ(session->Cursor->Generation.size(), 22u);
  auto info = chat->SessionInfo(Context::Background());
  ASSERT_TRUE(info.ok());
  // Both calls must describe the same state, so their validators and stream generations are
  // compared with each other rather than with fixed values.
  EXPECT_EQ(info->ETag, session->ETag);
  EXPECT_EQ(info->Cursor->Generation, session->Cursor->Generation);

  // After one committed input the session's input order is 1.
  ASSERT_TRUE(chat->Send(Context::Background(), "hi", {}).ok());
  auto status = chat->GetStatus(Context::Background());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  // GetStatus fills in the input order, while the snapshot read below leaves it at 0 for the same
  // session. Callers that need the order cannot take it from the snapshot.
  EXPECT_EQ(status->InputOrder, 1);
  EXPECT_TRUE(status->Idle);
  auto snapshot = chat->GetSessionStatus(Context::Background());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().Message();
  EXPECT_EQ(snapshot->Status.Phase, "idle");
  EXPECT_EQ(snapshot->Status.Kernel().Link, "ready");
  EXPECT_EQ(snapshot->Status.InputOrder, 0);
  EXPECT_TRUE(snapshot->Glances.empty());
}

TEST_F(SessionReadTest, RepliesThatBreakTheRecordAreRefused) {
  // The genuine replies are fetched before any rule is set; fetched later, they could already be
  // the altered ones.
  const std::string s1 = wire("/sessions/s1");
  const std::string s2 = wire("/sessions/s2");
  const std::string status1 = wire("/sessions/s1/status");
  const std::string status2 = wire("/sessions/s2/status");
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    std::string operation;
    std::string field;
  };
  // Each body is a real reply with one thing wrong, so the named field identifies the check that
  // refused it. For the missing cursor the old object is moved under "x", which keeps the braces
  // balanced and the rest of the record intact.
  const Case cases[] = {
      {"another session", "/sessions/s1", s2, "read session", "session ID"},
      {"an unknown phase", "/sessions/s1",
       replaced(s1, R"("phase":"idle")", R"("phase":"waiting")"), "read session", "status.phase"},
      {"an empty configuration validator", "/sessions/s1",
       replaced(s1, R"("etag":"\"cfg-1\"")", R"("etag":"")"), "read session", "session"},
      {"no stream cursor", "/sessions/s1",
       replaced(s1, R"("cursor":{"generation")", R"("cursor":null,"x":{"generation")"),
       "read session", "session"},
      {"an active output list that is null", "/sessions/s1",
       replaced(s1, R"("active_output":[])", R"("active_output":null)"), "read session",
       "active_output"},
      {"a status of another session", "/sessions/s1/status", status2, "read session status",
       "session ID"},
      {"a status in an unknown phase", "/sessions/s1/status",
       replaced(status1, R"("phase":"idle")", R"("phase":"waiting")"), "read session status",
       "status.phase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply(c.path, c.body);
    // The path decides which call is made, since the record and the status are read by different
    // methods with their own operation names.
    Error err = c.path.ends_with("/status") ? chat->GetSessionStatus(Context::Background()).error()
                                            : chat->GetSession(Context::Background()).error();
    const auto* pe = As<ProtocolError>(err);
    ASSERT_TRUE(pe) << err.Message();
    EXPECT_EQ(pe->Code, CodeInvalidResponse);
    EXPECT_EQ(pe->Operation, c.operation);
    EXPECT_EQ(pe->Field, c.field);
  }
  // An interrupting session passes.
  reply("/sessions/s1", replaced(s1, R"("phase":"idle")", R"("phase":"interrupting")"));
  // This shows that the altered phases above fail for being unknown, not for differing from
  // "idle". The wire's "interrupting" reaches the caller as "interrupted".
  auto session = chat->GetSession(Context::Background());
  ASSERT_TRUE(session.ok()) << session.error().Message();
  EXPECT_EQ(session->Status.Phase, "interrupted");
}

TEST_F(SessionReadTest, TheACPPlan) {
  auto plan = chat->ACPPlan(Context::Background());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  // A session with no plan gives an empty list, not an error.
  EXPECT_TRUE(plan->empty());

  // Builds n steps numbered from 1, with every other one done: i = 0 gives id 1, done, and i = 1
  // gives id 2, not done.
  auto items = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ",";
      out += fmt::format(
          R"({{"created_at":"2024-05-01T12:00:00Z","done":{},"id":{},"text":"step {}"}})",
          i % 2 == 0, i + 1, i + 1);
    }
    return out + "]";
  };
  // 100 steps is the most the client accepts; the loop below shows that 101 is refused.
  daemon().sessions().SetPlan("s1", items(100));
  plan = chat->ACPPlan(Context::Background());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  ASSERT_EQ(plan->size(), 100u);
  EXPECT_EQ((*plan)[0].ID, 1);
  EXPECT_TRUE((*plan)[0].Done);
  EXPECT_EQ((*plan)[99].Text, "step 100");

  // Too many items, a null list and a missing member must all be blamed on the same field. None of
  // them may pass as an empty plan.
  for (const std::string& body : {fmt::format(R"({{"items":{}}})", items(101)),
                                  std::string(R"({"items":null})"), std::string("{}")}) {
    // The trace is cut short because the first body holds 101 steps.
    SCOPED_TRACE(body.substr(0, 40));
    reply("/sessions/s1/acp-plan", body);
    plan = chat->ACPPlan(Context::Background());
    ASSERT_FALSE(plan.ok());
    const auto* pe = As<ProtocolError>(plan.error());
    ASSERT_TRUE(pe) << plan.error().Message();
    EXPECT_EQ(pe->Operation, "read ACP plan");
    EXPECT_EQ(pe->Field, "ACP plan items");
  }
}

}  // namespace
}  // namespace veltra::daemon
