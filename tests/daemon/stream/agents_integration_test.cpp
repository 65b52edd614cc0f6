// The sessions collection stream and the family snapshot against the test
// daemon: the live stream with queued and published batches, a table of
// scripted connections (what the daemon sends, what reaches the consumer,
// how the stream ends), refusals, cancellation, and family pages read whole,
// refused when the family changes, and checked row by row.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/stream/agents.hpp"
#include "support/raw_http.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/collections.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::daemon {
namespace {

using testdaemon::AgentRow;
using testdaemon::SessionCollections;
using testdaemon::StreamStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The two opening events are needed only for scripted connections, which send nothing but their
// steps. On a live stream the daemon sends ready and reset itself, and tests must not queue them.
const std::string kReady = SessionCollections::Event("ready", "{}");
const std::string kReset = SessionCollections::Event("reset", R"({"reason":"initial"})");
// The sender's session and label reach the consumer as From and FromName, which the live stream
// test checks with the values "a" and "lead".
const std::string kMail = SessionCollections::Event(
    "mail",
    R"({"answer":false,"bytes":12,"external":false,"kind":"note","mail_id":"m1",)"
    R"("notifies":true,"receiver_session_id":"b","sender_label":"lead","sender_session_id":"a"})");
const std::string kOverflow = SessionCollections::Event("overflow", "{}");

// The phase "running" is what arrives as Running on the event. The activity is inserted without
// quotes because Activity() already gives a JSON object, and the doubled braces are fmt's escape
// for single ones.
std::string activity(std::string_view session) {
  return SessionCollections::Event(
      "activity",
      fmt::format(R"({{"session_id":"{}","cursor":{{"generation":"ABCDEFGHIJKLMNOPQRSTUv",)"
                  R"("sequence":3}},"status":{{"blocking_reason":null,)"
                  R"("interrupt_requested":false,"phase":"running","run_id":"r"}},)"
                  R"("current_progress":[],"activity":{}}})",
                  session, SessionCollections::Activity()));
}

// Gives nothing both when there is no error and when the error is no StreamError. That lets tables
// describe a clean end as an absent kind, and it is why the checks also print the message.
std::optional<StreamFailureKind> kindOf(const Error& err) {
  const auto* s = As<StreamError>(err);
  return s ? std::optional(s->Kind) : std::nullopt;
}

class AgentsStreamTest : public testsupport::AttachedDaemonTest {
 protected:
  // Each watch reads one connection to its end: the daemon lets go of its
  // streams, which end at a frame boundary once the queued batches are out.
  // (A daemon keeps them open; the held tests say so.)
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    collections().SetHold(false);
  }
  SessionCollections& collections() { return daemon().collections(); }

  // events is one flat list across all batches. The opening ready and reset take indexes 0 and 1,
  // so what a test causes itself starts at index 2. A batch with no events adds an entry to
  // batches and nothing to events.
  struct outcome {
    std::vector<std::vector<std::string>> batches;  // the types of each delivered batch
    std::vector<AgentEvent> events;                 // every delivered event
    Error err;
  };
  // Watches the collection; after each batch, onBatch (given the batch
  // count) may act on the daemon or end the consumer with an error.
  outcome watch(const Context& ctx, const std::function<Error(size_t)>& onBatch = {}) {
    outcome out;
    out.err = StreamAgents(ctx, conn.get(), [&](std::vector<AgentEvent> events) -> Error {
      std::vector<std::string> types;
      for (AgentEvent& e : events) {
        // The type is copied before the event is moved into the outcome on the next line.
        types.push_back(e.Type);
        out.events.push_back(std::move(e));
      }
      // Recorded before the hook runs, so the hook sees 1 for the opening batch, and a batch that
      // the hook answers with an error still appears in the outcome.
      out.batches.push_back(std::move(types));
      return onBatch ? onBatch(out.batches.size()) : Error();
    });
    return out;
  }
  outcome watch() { return watch(Context::Background()); }
};

TEST_F(AgentsStreamTest, LiveStreamOpensWithReadyAndResetAndEndsCleanly) {
  collections().Queue({kMail, activity("s1")});
  // A type the client does not know is dropped from its batch, but the batch is still delivered:
  // this one arrives as the empty third entry, and the events stay at four.
  collections().Queue({SessionCollections::Event("weather", "{}")});
  outcome got = watch();
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_THAT(got.batches, ElementsAre(ElementsAre("ready", "reset"),
                                       ElementsAre("mail", "activity"), IsEmpty()));
  ASSERT_EQ(got.events.size(), 4u);
  EXPECT_EQ(got.events[2].From, "a");
  EXPECT_EQ(got.events[2].FromName, "lead");
  EXPECT_EQ(got.events[3].Session, "s1");
  EXPECT_TRUE(got.events[3].Running);
  // The list endpoint with no query at all.
  EXPECT_THAT(collections().StreamQueries(), ElementsAre(""));
}

TEST_F(AgentsStreamTest, HeldStreamDeliversWhatIsPublishedWhileOpen) {
  // With the hold on, the stream does not end by itself. Each batch received triggers the next
  // publication, and the third turns the hold off; without that last step the watch would not
  // return.
  collections().SetHold(true);
  outcome got = watch(Context::Background(), [&](size_t batch) -> Error {
    if (batch == 1) collections().Publish({kMail});
    if (batch == 2) collections().Publish({activity("s2")});
    if (batch == 3) collections().SetHold(false);
    return {};
  });
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_THAT(got.batches, ElementsAre(ElementsAre("ready", "reset"), ElementsAre("mail"),
                                       ElementsAre("activity")));
}

// What the daemon publishes by itself, read through the client's checks: a
// session created, renamed and deleted is invalidated, a turn's start and
// end are its activity at the stream position of its status events, and
// delivered mail is reported.
TEST_F(AgentsStreamTest, SessionChangesTurnsAndMailArePublished) {
  collections().SetHold(true);
  // The request targets below spell this identifier out, so they change with it.
  const std::string kSession = "s1";
  // A request over HTTP with the daemon's token; returns the reply.
  auto call = [&](std::string_view method, std::string target, std::string extra,
                  std::string_view body) {
    // Each call opens its own connection, apart from the one the watch is reading, and asks the
    // daemon to close it after the reply. extra holds complete header lines, each with its own
    // CRLF; a missing one would run into Content-Length.
    testsupport::RawClient c(daemon().Port());
    EXPECT_TRUE(c.connected());
    c.Send(
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                    "{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                    method, target, daemon().Token(), extra, body.size(), body));
    auto reply = c.ReadReply();
    EXPECT_TRUE(reply) << method << " " << target;
    // The lambda returns a value, so it can't use ASSERT. A missing reply is noted by the EXPECT
    // and replaced by an empty one, which then fails the caller's status check.
    return reply.value_or(testsupport::RawClient::Reply{});
  };
  // Fetched anew for the rename and again for the delete: a tag stands for one state of the
  // configuration, and the rename changes that state.
  auto etag = [&] { return call("GET", "/sessions/s1/configuration", "", "").Header("ETag"); };
  std::string inputID;
  // Bounded, so that a daemon that publishes nothing fails the test.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  outcome got = watch(ctx, [&](size_t batch) -> Error {
    // The batch count drives a script: each action waits for the batch that the one before it
    // caused, which fixes the order. The opening leads to the seed, its invalidate to the turn,
    // the turn's end to the rename, then come the mail, the delete and the release. An action that
    // published no batch would stop the script until the timeout.
    switch (batch) {
      case 1:
        EXPECT_FALSE(daemon().sessions().Seed(kSession, R"({"kind":"new","workspace":"/w"})"));
        break;
      case 2: {
        auto client = NewChatClient(conn, kSession);
        auto handle = client->PrepareTurn("two and two?", {}, {}, false);
        EXPECT_TRUE(handle.ok());
        // Returning the error ends the watch; going on would dereference a handle that isn't
        // there.
        if (!handle.ok()) return handle.error();
        // Kept so that the activity can be matched with the very input that was sent, as its
        // current request and as its latest input.
        inputID = (*handle)->id;
        auto sent = client->SubmitOperation(Context::Background(), *handle);
        EXPECT_TRUE(sent.ok()) << sent.error().Message();
        break;
      }
      // Batch 3 has no case: it is the start of the turn, and the end follows as batch 4 without
      // any action here.
      case 4: {
        EXPECT_EQ(call("PATCH", "/sessions/s1/configuration",
                       fmt::format("If-Match: {}\r\nContent-Type: application/merge-patch+json\r\n",
                                   etag()),
                       R"({"name":"renamed"})")
                      .status,
                  200);
        break;
      }
      case 5: {
        SessionCollections::Mail mail;
        mail.from = "s0";
        mail.label = "lead";
        mail.to = kSession;
        mail.text = "hello";
        collections().SendMail(mail);
        break;
      }
      case 6:
        EXPECT_EQ(
            call("DELETE", "/sessions/s1?scope=leaf", fmt::format("If-Match: {}\r\n", etag()), "")
                .status,
            200);
        break;
      case 7:
        // The delete's invalidate is the last batch wanted. Letting go of the stream here makes it
        // end cleanly, which the check that there is no error needs.
        collections().SetHold(false);
        break;
    }
    return {};
  });
  ASSERT_FALSE(got.err) << got.err.Message() << "\n" << ::testing::PrintToString(got.batches);
  // After the opening pair each batch holds a single event, so batch n is event n - 1 of the flat
  // list for n from 2 on, shifted by the extra opening event: batch 2 is events[2], batch 7 is
  // events[7].
  ASSERT_THAT(got.batches, ElementsAre(ElementsAre("ready", "reset"), ElementsAre("invalidate"),
                                       ElementsAre("activity"), ElementsAre("activity"),
                                       ElementsAre("invalidate"), ElementsAre("mail"),
                                       ElementsAre("invalidate")));
  const std::string generation = daemon().events().Generation(kSession);
  const AgentEvent& created = got.events[2];
  EXPECT_THAT(created.SessionIDs, ElementsAre(kSession));
  // Creating and deleting a session set ScopeDirty. The rename further down names the same session
  // but leaves it false.
  EXPECT_TRUE(created.ScopeDirty);

  const AgentEvent& started = got.events[3];
  EXPECT_EQ(started.Session, kSession);
  EXPECT_TRUE(started.Running);
  EXPECT_EQ(started.Cursor.Generation, generation);
  ASSERT_TRUE(started.Activity.CurrentRequest);
  EXPECT_EQ(started.Activity.CurrentRequest->InputID, inputID);
  EXPECT_EQ(started.Activity.CurrentRequest->Text, "two and two?");
  ASSERT_TRUE(started.Activity.LatestInput);
  EXPECT_EQ(started.Activity.LatestInput->InputID, inputID);
  // "two and two?" is 12 bytes long.
  EXPECT_EQ(started.Activity.LatestInput->Bytes, 12);

  const AgentEvent& ended = got.events[4];
  EXPECT_FALSE(ended.Running);
  EXPECT_EQ(ended.Status.Phase, "idle");
  // The end is the last event of the turn: its position is where the
  // session's stream stood once the turn was over.
  EXPECT_EQ(ended.Cursor.Generation, generation);
  EXPECT_EQ(ended.Cursor.Sequence, daemon().events().Sequence(kSession));
  EXPECT_LT(started.Cursor.Sequence, ended.Cursor.Sequence);
  // Once the turn is over the request is no longer current, while its answer stays available as
  // the latest one.
  EXPECT_FALSE(ended.Activity.CurrentRequest);
  ASSERT_TRUE(ended.Activity.LatestAnswer);
  EXPECT_EQ(ended.Activity.LatestAnswer->Bytes, ended.Activity.OutputUTF8Bytes);
  ASSERT_EQ(ended.Activity.Lines.size(), 2u);
  EXPECT_EQ(ended.Activity.Lines[0].Kind, "input");
  EXPECT_EQ(ended.Activity.Lines[1].Kind, "assistant");
  EXPECT_EQ(ended.Activity.Lines[1].Text, "You said: two and two?");

  const AgentEvent& renamed = got.events[5];
  EXPECT_THAT(renamed.SessionIDs, ElementsAre(kSession));
  EXPECT_FALSE(renamed.ScopeDirty);
  const AgentEvent& mail = got.events[6];
  EXPECT_EQ(mail.From, "s0");
  EXPECT_EQ(mail.FromName, "lead");
  EXPECT_EQ(mail.To, kSession);
  EXPECT_EQ(mail.Bytes, 5);
  // The test gives the mail no identifier, so it can only check that the daemon assigned one.
  EXPECT_FALSE(mail.MailID.empty());
  const AgentEvent& deleted = got.events[7];
  EXPECT_THAT(deleted.SessionIDs, ElementsAre(kSession));
  EXPECT_TRUE(deleted.ScopeDirty);
}

// A reader that falls further behind than the daemon keeps batches for
// starts over: it gets a lone overflow, and the client asks for a fresh
// snapshot. While the consumer takes its first batch the client reads
// nothing, so the daemon's writes stall once the connection's buffers are
// full (far more is published than loopback buffers hold).
TEST_F(AgentsStreamTest, AReaderTooFarBehindOverflows) {
  collections().SetHold(true);
  constexpr size_t kWindow = 8;
  // Far more than the window of 8: even after the connection's buffers have taken their share,
  // many more batches than the window are still waiting, so the overflow does not hang on exact
  // buffer sizes.
  constexpr size_t kBatches = 640;  // of 256 events, about 30 MB in all
  collections().SetPublishedWindow(kWindow);
  const std::vector<std::string> full(256, kMail);
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  outcome got = watch(ctx, [&](size_t batch) -> Error {
    if (batch == 1) {
      // Publishing from inside the first callback is what makes the reader slow: the client can't
      // read on until the callback returns, and by then all 640 batches are out.
      for (size_t i = 0; i < kBatches; ++i) collections().Publish(full);
    }
    return {};
  });
  EXPECT_EQ(kindOf(got.err), StreamTransient) << got.err.Message();
  EXPECT_THAT(got.err.Message(), HasSubstr("collection stream overflow"));
  ASSERT_GE(got.batches.size(), 2u);
  // Everything delivered would make 641 batches, the opening one included. Staying below that,
  // with the overflow itself counted, shows that batches were skipped.
  EXPECT_LT(got.batches.size(), kBatches + 1);  // the batches it missed never came
  // The consumer still receives the overflow as a batch of its own before the watch returns the
  // error.
  EXPECT_THAT(got.batches.back(), ElementsAre("overflow"));
}

TEST_F(AgentsStreamTest, ScriptedConnectionsEndAsTheirBytesSay) {
  // The valid opening that a stream must have before anything else; one case leaves it out on
  // purpose.
  const std::string first = SessionCollections::Frame({kReady, kReset});
  const std::string failure = SessionCollections::Frame(
      {SessionCollections::Event("failure", R"({"code":"quota","detail":"over quota"})")});
  struct testCase {
    std::string name;
    std::vector<StreamStep> steps;
    std::vector<std::vector<std::string>> batches;
    std::optional<StreamFailureKind> kind;  // absent: ends cleanly
    std::string message;                    // empty: not checked
  };
  // A whole frame with one mail, in spite of its name. Two of the cases send only a part of it.
  const std::string half = SessionCollections::Frame({kMail});
  // What ends each stream is what matters. A frame is closed by a blank line, so dropping just the
  // last byte of the mail's frame leaves it open and the mail is not delivered. The mail sent
  // after the overflow never shows up, because the overflow already ends the stream. The failure
  // event reaches the consumer only as the error's text, not as a batch. In the last case the two
  // data lines of 614,400 bytes belong to a single frame of more than 1.2 million bytes.
  const testCase cases[] = {
      {"frames split across writes, comments between them",
       {StreamStep::Write(": hello\n"), StreamStep::Write(first.substr(0, 9)),
        StreamStep::Write(first.substr(9)), StreamStep::Write("event: x\nid: 4\n"),
        StreamStep::Write(half)},
       {{"ready", "reset"}, {"mail"}},
       std::nullopt,
       ""},
      {"a frame cut in the middle",
       {StreamStep::Write(first), StreamStep::Write(half.substr(0, half.size() / 2)),
        StreamStep::Cut()},
       {{"ready", "reset"}},
       StreamTransient,
       ""},
      {"a frame not ended when the body ends",
       {StreamStep::Write(first), StreamStep::Write(half.substr(0, half.size() - 1))},
       {{"ready", "reset"}},
       StreamTransient,
       ""},
      {"a lone overflow",
       {StreamStep::Write(first), StreamStep::Write(SessionCollections::Frame({kOverflow})),
        StreamStep::Write(half)},
       {{"ready", "reset"}, {"overflow"}},
       StreamTransient,
       "collection stream overflow; capture a fresh snapshot"},
      {"a failure event",
       {StreamStep::Write(first), StreamStep::Write(failure)},
       {{"ready", "reset"}},
       StreamMalformed,
       "over quota"},
      {"no ready and reset first",
       {StreamStep::Write(half)},
       {},
       StreamMalformed,
       "collection stream requires ready and reset before snapshots"},
      {"a frame over the byte limit",
       {StreamStep::Write(first),
        StreamStep::Write("data: " + std::string(600 << 10, 'x') +
                          "\ndata: " + std::string(600 << 10, 'x') + "\n\n")},
       {{"ready", "reset"}},
       StreamMalformed,
       "SSE frame exceeds the byte limit"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before each watch, since every watch opens a new connection and reads it to its end.
    collections().Script(c.steps);
    outcome got = watch();
    EXPECT_EQ(got.batches, c.batches);
    EXPECT_EQ(kindOf(got.err), c.kind) << got.err.Message();
    if (!c.message.empty()) {
      EXPECT_EQ(got.err.Message(), c.message);
    }
  }
}

TEST_F(AgentsStreamTest, RefusalsCarryOnlyTheirStatus) {
  struct testCase {
    int64_t status;
    StreamFailureKind kind;
    bool challenge = false;  // a Bearer challenge comes with the refusal
    std::string code;        // the APIError's code: the body is never read
  };
  // 503 and 429 may pass, so they are transient; 403 and 401 would be refused again and count as
  // rejected.
  const testCase cases[] = {
      {503, StreamTransient, false, ""},
      {429, StreamTransient, false, ""},
      {403, StreamRejected, false, ""},
      {401, StreamRejected, true, "authentication_required"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.status);
    testdaemon::FaultRule rule;
    rule.kind = testdaemon::FaultKind::kProblem;
    rule.method = "GET";
    rule.path = "/sessions";
    rule.status = c.status;
    // Sent in the problem's body. It must not appear in the APIError, whose code is empty here or,
    // for the 401 with its challenge, authentication_required.
    rule.code = "nope";
    if (c.challenge) rule.headers = {{"WWW-Authenticate", "Bearer"}};
    // The rules of all cases match the same GET, so the one from the case before has to go first.
    daemon().ClearFaults();
    daemon().AddFault(rule);
    outcome got = watch();
    EXPECT_EQ(kindOf(got.err), c.kind) << got.err.Message();
    const auto* api = As<APIError>(got.err);
    ASSERT_NE(api, nullptr) << got.err.Message();
    EXPECT_EQ(api->StatusCode, c.status);
    EXPECT_EQ(api->Code, c.code);
    EXPECT_THAT(got.batches, IsEmpty());
  }
  daemon().ClearFaults();
}

TEST_F(AgentsStreamTest, ConsumerErrorRejectsAndCancellationIsTransient) {
  collections().Queue({kMail});
  outcome rejected = watch(Context::Background(), [](size_t batch) -> Error {
    // Batch 1 is the opening, batch 2 the queued mail. The consumer's error keeps its text and
    // gains the kind that says not to try again.
    return batch == 2 ? New("graph closed") : Error();
  });
  EXPECT_EQ(kindOf(rejected.err), StreamRejected);
  EXPECT_EQ(rejected.err.Message(), "graph closed");

  // Without the hold the stream could end by itself after the mail, and there would be nothing
  // left to cancel.
  collections().SetHold(true);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // cancel is a structured binding; the init-capture gives the lambda an ordinary reference to it.
  outcome cancelled = watch(ctx, [&, &cancel = cancel](size_t batch) -> Error {
    if (batch == 2) cancel();
    return {};
  });
  EXPECT_EQ(kindOf(cancelled.err), StreamTransient) << cancelled.err.Message();
  // The error answers to both questions: it is a transient StreamError, and the cancellation can
  // still be found inside it.
  EXPECT_TRUE(Is(cancelled.err, ContextCanceled())) << cancelled.err.Message();
  EXPECT_EQ(cancelled.batches.size(), 2u);
}

// ---- the family snapshot --------------------------------------------------------------------

class AgentFamilyTest : public AgentsStreamTest {
 protected:
  void SetUp() override {
    AgentsStreamTest::SetUp();
    // Three generations, parents seeded before their children because each child names its parent.
    // These are the sessions GetAgents looks up first; the family rows are set separately in each
    // test and need not agree with them.
    auto& s = daemon().sessions();
    ASSERT_FALSE(s.Seed("root", R"({"kind":"new","workspace":"/w"})"));
    ASSERT_FALSE(s.Seed("kid", R"({"kind":"child","parent_id":"root"})"));
    ASSERT_FALSE(s.Seed("grandkid", R"({"kind":"child","parent_id":"kid"})"));
  }

  static std::string row(std::string id, std::optional<std::string> parent, int64_t depth,
                         std::string phase = "idle", std::string progress = "[]") {
    AgentRow r;
    r.id = std::move(id);
    r.parent_id = std::move(parent);
    r.root_id = "root";
    r.depth = depth;
    // Uses r.id because id itself has been moved from by now.
    r.name = "agent " + r.id;
    r.phase = std::move(phase);
    r.current_progress = std::move(progress);
    return SessionCollections::Summary(r);
  }
  static std::string pageBody(std::string_view revision, const std::vector<std::string>& rows,
                              std::optional<std::string> next) {
    // The rows are finished JSON objects and are only joined with commas. An absent next becomes
    // null, which ends the paging, and a given one is put in quotes.
    return fmt::format(
        R"({{"family":{{"revision":"{}","root_id":"root"}},"items":[{}],"next":{}}})", revision,
        fmt::join(rows, ","), next ? "\"" + *next + "\"" : "null");
  }
};

TEST_F(AgentFamilyTest, FamilyOverThreePagesInTheDaemonsOrder) {
  collections().SetFamily(
      "root", "rev-7",
      {row("root", std::nullopt, 0), row("kid", "root", 1, "running"),
       row("grandkid", "kid", 2, "idle",
           R"([{"call_id":"c1","intent":"","name":"shell","phase":"running","tool_call_id":null}])")});
  // One row per page turns three rows into three pages.
  collections().SetFamilyPageSize(1);
  // Asked for by its youngest member, the family still comes back whole and from the root down.
  Result<AgentFamily> got = GetAgents(Context::Background(), conn.get(), "grandkid");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->RootID, "root");
  EXPECT_EQ(got->Revision, "rev-7");
  std::vector<std::string> ids;
  for (const AgentNode& n : got->Nodes) ids.push_back(n.Session.ID);
  EXPECT_THAT(ids, ElementsAre("root", "kid", "grandkid"));
  const AgentNode& root = got->Nodes[0];
  EXPECT_FALSE(root.Parent.has_value());
  EXPECT_EQ(root.Name, "agent root");
  // The revision sits on each node's session too, not just on the family.
  EXPECT_EQ(root.Session.FamilyRevision, "rev-7");
  EXPECT_THAT(root.CurrentProgress, IsEmpty());
  EXPECT_EQ(got->Nodes[1].Parent, "root");
  EXPECT_TRUE(got->Nodes[1].Running);
  EXPECT_EQ(got->Nodes[2].Depth, 2);
  ASSERT_EQ(got->Nodes[2].CurrentProgress.size(), 1u);
  EXPECT_EQ(got->Nodes[2].CurrentProgress[0].CallID, "c1");

  std::vector<std::string> queries = collections().FamilyQueries();
  // The client asks for up to 200 rows and gets one at a time, so it has to follow the next token
  // and can't take a short page for the last.
  ASSERT_EQ(queries.size(), 3u);
  for (const std::string& q : queries) {
    EXPECT_THAT(q, HasSubstr("scope=all"));
    EXPECT_THAT(q, HasSubstr("family_id=root"));
    EXPECT_THAT(q, HasSubstr("limit=200"));
  }
  // The first request has no token yet; the third carries the one that the second page handed out.
  EXPECT_THAT(queries[0], ::testing::Not(HasSubstr("next=")));
  EXPECT_THAT(queries[2], HasSubstr("next=p2"));
}

TEST_F(AgentFamilyTest, RootComesFromTheSessionEvenWhenNoRowNamesIt) {
  // With kid as the only row, the root can't be found by looking for a row without a parent, and
  // no node is made up for it: one row gives one node.
  collections().SetFamily("root", "rev-1", {row("kid", "root", 1)});
  Result<AgentFamily> got = GetAgents(Context::Background(), conn.get(), "kid");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->RootID, "root");
  ASSERT_EQ(got->Nodes.size(), 1u);
  EXPECT_EQ(got->Nodes[0].Session.ID, "kid");
}

TEST_F(AgentFamilyTest, APageWithoutARevisionIsNotComparedWithTheNext) {
  const std::string kid = row("kid", "root", 1);
  // The first page has no revision, so the second sets it to rev-2 without a conflict, and the
  // third has to match that.
  collections().SetFamilyPages("root", {pageBody("", {kid}, "p1"), pageBody("rev-2", {kid}, "p2"),
                                        pageBody("rev-2", {kid}, std::nullopt)});
  Result<AgentFamily> got = GetAgents(Context::Background(), conn.get(), "kid");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Revision, "rev-2");
  // Rows are kept as they come: the same kid on three pages makes three nodes, each with the
  // revision of its own page.
  ASSERT_EQ(got->Nodes.size(), 3u);
  EXPECT_EQ(got->Nodes[0].Session.FamilyRevision, "");
  EXPECT_EQ(got->Nodes[2].Session.FamilyRevision, "rev-2");

  // A known revision followed by none is a change all the same.
  collections().SetFamilyPages("root",
                               {pageBody("rev-1", {kid}, "p1"), pageBody("", {kid}, std::nullopt)});
  got = GetAgents(Context::Background(), conn.get(), "kid");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "family changed while paging; refresh it");
}

TEST_F(AgentFamilyTest, BrokenFamiliesLeaveNoSnapshot) {
  // Built like the entry that the three-page test accepts, apart from its phase: a finished call
  // has no place in the current progress.
  const std::string doneProgress =
      R"([{"call_id":"c1","intent":"","name":"shell","phase":"done","tool_call_id":null}])";
  const std::string kid = row("kid", "root", 1);
  struct testCase {
    std::string name;
    std::vector<std::string> pages;
    std::string message;        // a part of the error's text
    std::string protocolField;  // set: an invalid-response ProtocolError naming it
  };
  // Each case breaks one thing only. The two pages with the repeated cursor share rev-1, so the
  // comparison of revisions passes and the second p1 is what stops the paging. A family that is
  // null and one that is absent are reported alike, under the same field.
  const testCase cases[] = {
      {"revision changes between pages",
       {pageBody("rev-1", {kid}, "p1"), pageBody("rev-2", {kid}, std::nullopt)},
       "family changed while paging; refresh it",
       ""},
      {"a null family",
       {R"({"family":null,"items":[],"next":null})"},
       "read session family",
       "family"},
      {"no family member", {R"({"items":[],"next":null})"}, "read session family", "family"},
      {"a cursor given twice",
       {pageBody("rev-1", {kid}, "p1"), pageBody("rev-1", {kid}, "p1")},
       "family cursor: required field is missing or invalid",
       ""},
      {"a progress entry that is done",
       {pageBody("rev-1", {row("kid", "root", 1, "running", doneProgress)}, std::nullopt)},
       "family progress",
       ""},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    collections().SetFamilyPages("root", c.pages);
    Result<AgentFamily> got = GetAgents(Context::Background(), conn.get(), "kid");
    ASSERT_FALSE(got.ok());
    // Only a part is compared because some of these messages carry more text around it.
    EXPECT_THAT(got.error().Message(), HasSubstr(c.message));
    if (!c.protocolField.empty()) {
      const auto* p = As<ProtocolError>(got.error());
      ASSERT_NE(p, nullptr) << got.error().Message();
      EXPECT_EQ(p->Code, CodeInvalidResponse);
      EXPECT_EQ(p->Field, c.protocolField);
    }
  }
  // The changed family is the client's own 409, without a problem reply.
  collections().SetFamilyPages("root", cases[0].pages);
  Result<AgentFamily> changed = GetAgents(Context::Background(), conn.get(), "kid");
  ASSERT_FALSE(changed.ok());
  const auto* api = As<APIError>(changed.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 409);
  EXPECT_EQ(api->Code, "family_changed");
}

TEST_F(AgentFamilyTest, AFailingSessionReadIsReturnedUnchanged) {
  // This session was never seeded. Its read comes before any paging, so the daemon's 404 reaches
  // the caller and, as the last check shows, no family page is requested.
  Result<AgentFamily> got = GetAgents(Context::Background(), conn.get(), "nobody");
  ASSERT_FALSE(got.ok());
  const auto* api = As<APIError>(got.error());
  ASSERT_NE(api, nullptr) << got.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
  EXPECT_THAT(collections().FamilyQueries(), IsEmpty());
}

}  // namespace
}  // namespace veltra::daemon
