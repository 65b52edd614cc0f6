// Forking, rewinding and deleting sessions against the test daemon, and the
// one rule all session writes that are never re-sent share: a lost reply is
// reported as uncertain after exactly one request.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_family.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

// Drives session creation, forking, rewinding and deletion through the client functions and checks
// both the value returned and what the test daemon recorded. Tests build their sessions with
// create and turn, over the same connection the calls under test use, and take the checkpoint,
// ETag and family revision for those calls from the results. Odd or lost replies come from rules
// installed with Control, so the client's decoding can be tried on bodies the daemon would not
// itself have produced. Request counts are read from the daemon's log, so a test that counts by
// exact number clears the log after its setup or uses a path that its setup does not touch.
class SessionFamilyTest : public testsupport::AttachedDaemonTest {
 protected:
  // The rewind tests need this capability: RewindSession refuses to send to a daemon that does not
  // offer it, as the test with an older capability set shows.
  SessionFamilyTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"history_rewind", 1}})) {}

  // Reports a failure with EXPECT, since the ASSERT macros return without a value and cannot be
  // used in a function that returns a Session. The test then goes on with an empty Session. The
  // error is only read when the check fails, because gtest evaluates the streamed message only
  // then.
  Session create(std::string kind = "", std::string parent = "") {
    CreateSessionRequest r;
    r.Kind = std::move(kind);
    r.Workspace = "/w";
    r.ParentID = std::move(parent);
    r.Address = r.Name = r.Task = "helper";
    auto s = CreateSession(Context::Background(), conn.get(), r);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : Session{};
  }
  // A committed message turn; its input identifier is a checkpoint.
  std::string turn(const Session& s, std::string_view text) {
    auto chat = NewChatClient(conn, s.ID);
    auto h = chat->PrepareTurn(text, {}, {}, false);
    EXPECT_TRUE(h.ok());
    auto sent = chat->SubmitOperation(Context::Background(), *h);
    EXPECT_TRUE(sent.ok()) << sent.error().Message();
    // The identifier comes from the prepared operation and not from the reply to its submission;
    // the tests pass it on as the checkpoint to fork from or rewind to.
    return (*h)->ID();
  }
  // A Session is a snapshot, so its ETag and FamilyRevision stay as they were when it was read.
  // Tests call this before a conditional deletion when something has changed the session or its
  // family since.
  Session reread(const Session& s) {
    auto got = GetSession(Context::Background(), conn.get(), s.ID);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? *got : Session{};
  }
  // Every request to path is answered with body (status 200), unacted.
  void answer(std::string_view method, std::string_view path, std::string_view body) {
    std::string escaped;
    // The body is itself JSON but has to travel as a string inside the rule. The writer escapes it
    // and adds the surrounding quotes, so {"a":1} becomes "{\"a\":1}", which is why the
    // placeholder after "body" below has no quotes of its own.
    json::Writer(escaped).String(body);
    // Clearing first matters to the tests that call this in a loop: the answer of the previous
    // case must not be left to match the next request. Doubled braces are fmt's way of writing a
    // literal brace.
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"{}","path":"{}",)"
                        R"("status":200,"body":{}}}]}})",
                        method, path, escaped));
  }
  size_t count(std::string_view method, std::string_view path) {
    return daemon().RequestCount(method, path);
  }
};

TEST_F(SessionFamilyTest, AForkIsACreationFromTheCheckpointWithoutAName) {
  Session source = create();
  const std::string checkpoint = turn(source, "hello");
  auto fork = ForkSession(Context::Background(), conn.get(), source.ID, checkpoint);
  ASSERT_TRUE(fork.ok()) << fork.error().Message();
  EXPECT_NE(fork->ID, source.ID);
  EXPECT_EQ(fork->Workspace, "/w");
  // Has to be an ASSERT, because the next line dereferences the optional creation record.
  ASSERT_TRUE(fork->Wire().Creation);
  auto doc = json::Parse(fork->Wire().Creation->Submitted.text);
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc->Root().Find("kind")->StringEquals("fork"));
  EXPECT_TRUE(doc->Root().Find("source_session_id")->StringEquals(source.ID));
  EXPECT_TRUE(doc->Root().Find("checkpoint_id")->StringEquals(checkpoint));
  EXPECT_TRUE(doc->Root().Find("name")->IsNull());  // left out, recorded as null
  // The last recorded precondition belongs to the fork, the latest write. If-None-Match with "*"
  // lets a request succeed only where nothing exists yet, so a fork is guarded as a creation and
  // not as a change to its source.
  EXPECT_EQ(daemon().sessions().Preconditions().back().if_none_match, "*");
}

TEST_F(SessionFamilyTest, ARewindReturnsTheCheckpointMessageAndTheArchive) {
  Session s = create();
  turn(s, "first");
  const std::string checkpoint = turn(s, "second");
  // A turn after the checkpoint makes the rewind go back past something, so returning the newest
  // message instead of the checkpoint's would be noticed below.
  turn(s, "third");

  auto plain = RewindSession(Context::Background(), conn.get(), s.ID, checkpoint, false);
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_FALSE(plain->ArchiveSessionID.empty());
  EXPECT_TRUE(daemon().sessions().Exists(plain->ArchiveSessionID));
  EXPECT_TRUE(plain->HasInput);
  EXPECT_EQ(plain->Input, "second");
  EXPECT_EQ(plain->Summary, "");  // none asked for

  // The session stays usable after a rewind: it takes a new turn, and that turn's identifier is
  // the checkpoint for the second rewind.
  const std::string again = turn(s, "second again");
  auto summarised = RewindSession(Context::Background(), conn.get(), s.ID, again, true);
  ASSERT_TRUE(summarised.ok()) << summarised.error().Message();
  // The rewound turn's message and the assistant's reply to it.
  EXPECT_EQ(summarised->Summary, "2 entries set aside.");
  // Each rewind sets its turns aside in an archive of its own.
  EXPECT_NE(summarised->ArchiveSessionID, plain->ArchiveSessionID);
}

TEST_F(SessionFamilyTest, RewindRepliesAreCheckedStrictly) {
  Session s = create();
  const std::string path = fmt::format("/sessions/{}/rewind", s.ID);
  struct Case {
    std::string name;
    std::string body;
    std::string field;  // empty: accepted
    bool hasInput = false;
    std::string input;
  };
  // HasInput is what tells a null input from an empty message, as Input is "" for both. A null
  // member is accepted while a missing one is refused, and an empty archive identifier is refused
  // just like a missing one.
  const Case cases[] = {
      {"a null input", R"({"archive_session_id":"a1","input":null,"summary":null})", "", false, ""},
      {"an empty message", R"({"archive_session_id":"a1","input":"","summary":null})", "", true,
       ""},
      {"an empty archive", R"({"archive_session_id":"","input":"x","summary":null})",
       "archive_session_id", false, ""},
      {"no archive", R"({"input":"x","summary":null})", "archive_session_id", false, ""},
      {"no input member", R"({"archive_session_id":"a1","summary":null})", "input", false, ""},
  };
  for (const Case& c : cases) {
    answer("POST", path, c.body);
    // Comes after the rule is installed and before the call, so that the count below is of this
    // case's rewind alone.
    daemon().ClearRequests();
    // The checkpoint need not exist, since the canned reply is returned without the daemon acting
    // on the request.
    auto got = RewindSession(Context::Background(), conn.get(), s.ID, "cp", false);
    EXPECT_EQ(count("POST", path), 1u) << c.name;
    if (c.field.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->HasInput, c.hasInput) << c.name;
      EXPECT_EQ(got->Input, c.input) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    // A reply that cannot be accepted still has status 200, so the rewind may have happened. The
    // error is therefore uncertain, and the ProtocolError naming the bad member can be found in
    // the same error.
    ASSERT_NE(As<UncertainOutcomeError>(got.error()), nullptr) << c.name;
    const auto* p = As<ProtocolError>(got.error());
    ASSERT_NE(p, nullptr) << c.name << ": " << got.error().Message();
    EXPECT_EQ(p->Operation, "rewind session") << c.name;
    EXPECT_EQ(p->Field, c.field) << c.name;
  }
}

TEST_F(SessionFamilyTest, ARewindNeedsTheDaemonCapabilityBeforeSending) {
  Session s = create();
  // The same kind of capability list as a working daemon's, but without history_rewind.
  Control(R"({"capabilities":{"collection_invalidation":1,"durable_inputs":1,)"
          R"("session_replay":2,"tool_progress":1}})");
  // A new connection is needed to meet the reduced list, as conn was attached while the fixture's
  // capabilities were in force.
  auto older = AttachOrDie();
  ASSERT_NE(older, nullptr);
  // Drops whatever creating the session and attaching put in the log, so the empty log at the end
  // proves that the rewind itself sent nothing.
  daemon().ClearRequests();
  auto got = RewindSession(Context::Background(), older.get(), s.ID, "cp", true);
  ASSERT_FALSE(got.ok());
  const auto* upgrade = As<UpgradeRequiredError>(got.error());
  ASSERT_NE(upgrade, nullptr) << got.error().Message();
  EXPECT_EQ(upgrade->Feature, "for this command");
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(SessionFamilyTest, ADeletionOfOneSessionIsComplete) {
  Session s = create();
  auto got = DeleteSession(Context::Background(), conn.get(), s.ID, false,
                           SessionCondition{s.ETag, s.FamilyRevision});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->OK);
  EXPECT_EQ(got->State, "complete");
  EXPECT_EQ(got->Deleted, 1);
  EXPECT_EQ(got->Remaining, 0);
  EXPECT_EQ(got->DeletedIDs, std::vector<std::string>{s.ID});
  EXPECT_EQ(got->Message, "Deleted 1 sessions; 0 remain.");
  EXPECT_FALSE(daemon().sessions().Exists(s.ID));
  // The ETag given in the condition must reach the daemon as If-Match, which makes the deletion
  // fail if the session has changed since it was read.
  EXPECT_EQ(daemon().sessions().Preconditions().back().if_match, s.ETag);
}

TEST_F(SessionFamilyTest, ASubtreeDeletionCarriesTheFamilyRevision) {
  Session root = create();
  Session child = create("child", root.ID);
  // Without this the revision would already be stale because of the child, and the refusal below
  // would not show that the grandchild's arrival is enough to cause it.
  root = reread(root);  // the child moved the family on
  Session grandchild = create("child", child.ID);

  // The revision read before the grandchild came is stale.
  daemon().ClearRequests();
  auto stale = DeleteSession(Context::Background(), conn.get(), root.ID, true,
                             SessionCondition{root.ETag, root.FamilyRevision});
  ASSERT_FALSE(stale.ok());
  const auto* api = As<APIError>(stale.error());
  ASSERT_NE(api, nullptr) << stale.error().Message();
  EXPECT_EQ(api->StatusCode, 412);
  // A 412 is a definite answer: the daemon refused and did nothing. It must not be reported as
  // uncertain, unlike a lost or unreadable reply.
  EXPECT_EQ(As<UncertainOutcomeError>(stale.error()), nullptr);
  EXPECT_EQ(count("DELETE", "/sessions/" + root.ID), 1u);

  // The grandchild runs: it stays, and says why.
  Control(fmt::format(R"({{"rules":[{{"kind":"hold_input","path":"/sessions/{}/inputs/*"}}]}})",
                      grandchild.ID));
  turn(grandchild, "busy");
  // Both values have to be current for the deletion to be let through; the snapshot held until
  // here dates from before the grandchild.
  root = reread(root);
  auto got = DeleteSession(Context::Background(), conn.get(), root.ID, true,
                           SessionCondition{root.ETag, root.FamilyRevision});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->OK);
  EXPECT_EQ(got->State, "partial");
  // The root and the child go, and the grandchild is the one that remains. A partial result is
  // still a successful call, with OK false and the reason in the message.
  EXPECT_EQ(got->Deleted, 2);
  EXPECT_EQ(got->Message,
            fmt::format("Deleted 2 sessions; 1 remain. {}: the session is running", grandchild.ID));
  EXPECT_FALSE(daemon().sessions().Exists(child.ID));
  EXPECT_TRUE(daemon().sessions().Exists(grandchild.ID));
}

TEST_F(SessionFamilyTest, ADeletionWithoutItsPreconditionsSendsNothing) {
  Session s = create();
  daemon().ClearRequests();
  struct Case {
    std::string name;
    bool subtree;
    SessionCondition condition;
    std::string message;
  };
  // The ETag is required for one session and for a subtree alike, the family revision only for a
  // subtree. Deleting a single session with an empty family revision is accepted, as the next test
  // does.
  const Case cases[] = {
      {"no validator",
       false,
       {"", s.FamilyRevision},
       "this change requires the resource's observed ETag; refresh it first"},
      {"a subtree without validator",
       true,
       {"", s.FamilyRevision},
       "this change requires the resource's observed ETag; refresh it first"},
      {"a subtree without family revision",
       true,
       {s.ETag, ""},
       "subtree deletion requires the observed family revision"},
  };
  for (const Case& c : cases) {
    auto got = DeleteSession(Context::Background(), conn.get(), s.ID, c.subtree, c.condition);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
  // One check covers the three cases, because the log was cleared before the loop and not within
  // it.
  EXPECT_TRUE(daemon().Requests().empty());
}

TEST_F(SessionFamilyTest, DeletionRepliesAreCheckedAndSummarised) {
  Session s = create();
  const std::string path = "/sessions/" + s.ID;
  // The list of deleted identifiers is left empty whatever the count, so the number in the
  // expected messages can only come from deleted_count. fmt prints a bool as true or false, which
  // is valid JSON as it stands.
  auto reply = [](int64_t deleted, int64_t remaining, std::string_view state,
                  std::string_view remainingList = "[]", bool truncated = false) {
    return fmt::format(R"({{"deleted_count":{},"deleted_ids":[],"remaining":{},)"
                       R"("remaining_count":{},"state":"{}","truncated":{}}})",
                       deleted, remainingList, remaining, state, truncated);
  };
  const std::string two = R"([{"id":"c1","reason":{"code":"busy","detail":"it runs"}},)"
                          R"({"id":"c2","reason":{"code":"held","detail":"it is held"}}])";
  struct Case {
    std::string name;
    std::string body;
    std::string message;  // empty: refused on "deletion counts"
  };
  // The first four replies contradict themselves or fall outside what is allowed: "complete" with
  // 2 remaining, a state that is not known, and a count of -1 on either side. In the accepted ones
  // the message gives the counts, then each remaining session's identifier with its reason's
  // detail (not its code), then the note on truncation.
  const Case cases[] = {
      {"complete with sessions remaining", reply(1, 2, "complete"), ""},
      {"an unknown state", reply(1, 0, "failed"), ""},
      {"a negative deleted count", reply(-1, 0, "partial"), ""},
      {"a negative remaining count", reply(0, -1, "partial"), ""},
      {"partial, in reply order", reply(3, 2, "partial", two),
       "Deleted 3 sessions; 2 remain. c1: it runs c2: it is held"},
      {"partial and truncated", reply(3, 2, "partial", two, true),
       "Deleted 3 sessions; 2 remain. c1: it runs c2: it is held Individual results are "
       "truncated; refresh the session list."},
      {"complete with nothing deleted", reply(0, 0, "complete"), "Deleted 0 sessions; 0 remain."},
  };
  for (const Case& c : cases) {
    answer("DELETE", path, c.body);
    daemon().ClearRequests();
    auto got =
        DeleteSession(Context::Background(), conn.get(), s.ID, false, SessionCondition{s.ETag, ""});
    EXPECT_EQ(count("DELETE", path), 1u) << c.name;
    if (!c.message.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->Message, c.message) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    ASSERT_NE(As<UncertainOutcomeError>(got.error()), nullptr) << c.name;
    const auto* p = As<ProtocolError>(got.error());
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Field, "deletion counts") << c.name;
  }
}

// The writes that are never sent again once they may have reached the
// daemon: each loses its reply after the daemon acted, is sent exactly once
// and comes back uncertain, naming its operation.
TEST_F(SessionFamilyTest, ALostReplyOfAWriteThatIsNeverResentIsUncertain) {
  // The path and the call are functions of a session because each case gets a new one, whose
  // identifier is not known when the table is built.
  struct Case {
    std::string operation;
    std::string method;
    std::function<std::string(const Session&)> path;
    std::function<Error(const Session&)> call;
  };
  auto configPath = [](const Session& s) {
    return fmt::format("/sessions/{}/configuration", s.ID);
  };
  const Case cases[] = {
      {"edit session configuration", "PATCH", configPath,
       [&](const Session& s) {
         return RenameSession(Context::Background(), conn.get(), s.ID, "n", s.ETag).error();
       }},
      {"edit session configuration", "PATCH", configPath,
       [&](const Session& s) {
         return SetContextWindow(Context::Background(), conn.get(), s.ID, s.ETag, 1000).error();
       }},
      {"rewind session", "POST",
       [](const Session& s) { return fmt::format("/sessions/{}/rewind", s.ID); },
       [&](const Session& s) {
         // The turn is an argument, so it is submitted before the rewind and after the dropping
         // rule is in place. It gets through because the rule names only the rewind path, and it
         // does not disturb the count for the same reason.
         return RewindSession(Context::Background(), conn.get(), s.ID, turn(s, "x"), false).error();
       }},
      {"delete session", "DELETE", [](const Session& s) { return "/sessions/" + s.ID; },
       [&](const Session& s) {
         return DeleteSession(Context::Background(), conn.get(), s.ID, false,
                              SessionCondition{s.ETag, ""})
             .error();
       }},
  };
  for (const Case& c : cases) {
    // A new session for each case, since the daemon does act on the write: the one before may have
    // been changed or deleted, and its ETag would no longer hold.
    Session s = create();
    const std::string path = c.path(s);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"drop_after","method":"{}",)"
                        R"("path":"{}"}}]}})",
                        c.method, path));
    Error err = c.call(s);
    // A call that succeeded would give an empty error here, so this also catches a lost reply
    // taken for a success.
    ASSERT_TRUE(err) << c.operation;
    const auto* u = As<UncertainOutcomeError>(err);
    ASSERT_NE(u, nullptr) << c.operation << ": " << err.Message();
    EXPECT_EQ(u->Operation, c.operation);
    EXPECT_EQ(err.Message(),
              c.operation + " may have been accepted; check its result before trying again");
    EXPECT_EQ(count(c.method, path), 1u) << c.operation;
  }
}

}  // namespace
}  // namespace veltra::daemon
