// The session's event routing and its load buffer, fed events directly
// under its lock: what reaches the editor, and when the session stops
// trusting its stream; and its heartbeat on a manual clock.
#include "acp/detail/session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/errors.hpp"

#include "daemon/stream/event_stream.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::acp::detail {
namespace {

// A backend whose daemon is never reached in these tests, but for the
// renewals that a test answers.
class unreachable final : public Backend {
 public:
  // All methods fail with the same error except Observer, which has none to give, and History and
  // Renew, which a test can answer. A call that a test did not expect thus gets an error and not
  // an invented result.
  Result<protocol::InputCancellation> Cancel(const Context&, std::string_view,
                                             std::string_view) override {
    return no();
  }
  Result<ACPSettings> Catalog(const Context&) override { return no(); }
  Result<daemon::CompactionResult> Compact(const Context&, std::string_view) override {
    return no();
  }
  Error Delete(const Context&, std::string_view) override { return no(); }
  Result<HistoryPage> History(const Context&, std::string_view,
                              const daemon::ACPHistoryCursor& cursor, int64_t) override {
    // Only the cursor is passed on, as the tests check which page is asked for and not the session
    // or the limit.
    return history ? history(cursor) : no();
  }
  Result<protocol::SessionPage> List(const Context&, std::optional<std::string>,
                                     std::optional<std::string>) override {
    return no();
  }
  Result<protocol::ACPAttachment> New(const Context&, std::string_view,
                                      const std::vector<protocol::ACPMCPServer>&) override {
    return no();
  }
  // There is no client to observe with; the tests that start a session set the adapter's watch
  // function instead.
  std::shared_ptr<daemon::ChatClient> Observer(std::string_view, const protocol::Cursor&) override {
    return nullptr;
  }
  Result<std::shared_ptr<const daemon::OperationHandle>> Prepare(std::string_view,
                                                                 const std::vector<std::string>&,
                                                                 std::string_view) override {
    return no();
  }
  Result<ACPSettings> Refresh(const Context&, std::string_view, const ACPSettings&) override {
    return no();
  }
  Error Release(const Context&, std::string_view) override { return no(); }
  Error Renew(const Context&, std::string_view) override { return renew ? renew() : no(); }
  Result<protocol::ACPAttachment> Resume(const Context&, std::string_view, std::string_view,
                                         const std::vector<protocol::ACPMCPServer>&) override {
    return no();
  }
  Error SetCompactionStrategy(const Context&, std::string_view,
                              std::optional<std::string>) override {
    return no();
  }
  Error SetContextWindow(const Context&, std::string_view, std::optional<int64_t>) override {
    return no();
  }
  Error SetEffort(const Context&, std::string_view, std::string_view) override { return no(); }
  Error SetModel(const Context&, std::string_view, std::string_view) override { return no(); }
  Result<ACPSettings> Settings(const Context&, std::string_view) override { return no(); }
  Error Submit(const Context&, const std::shared_ptr<const daemon::OperationHandle>&) override {
    return no();
  }

  std::function<Error()> renew;  // set before a session starts
  // Called for each page that a load reads; it has to be set before load is called.
  std::function<Result<HistoryPage>(const daemon::ACPHistoryCursor&)> history;

 private:
  // An Error converts to whichever Result a method returns, so one helper serves them all.
  static Error no() { return veltra::New("the daemon is not reached in this test"); }
};

// A clock that moves only when the heartbeat waits: each wait jumps to its
// end at once, so renewals follow one another at their simulated times.
class jumpingClock final : public leaseClock {
 public:
  time_point now() override { return now_; }
  // The context is checked before the clock moves, so a cancelled heartbeat ends without a jump. A
  // time already past leaves the clock where it is: it never runs backwards.
  Error sleepUntil(const Context& ctx, time_point t) override {
    if (ctx.Done()) return ctx.Err();
    if (t > now_) now_ = t;
    return {};
  }
  // The clock starts at the zero time point, so the distance from there is the simulated time
  // since the start.
  int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - time_point()).count();
  }

 private:
  time_point now_{};
};

// An adapter with an unreachable backend, whose output to the editor and whose diagnostics end up
// in two strings. The writer runs on its own thread, as its run call lasts until the context is
// cancelled.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    auto [c, cancel] = WithCancel(Context::Background());
    ctx_ = c;
    cancel_ = cancel;
    // The thread reads ctx_, so the context has to be assigned before this line.
    writerTask_ = std::jthread([this] { out_.run(ctx_); });
    adapter_ = std::make_unique<adapter>(
        ctx_, cancel_, out_,
        [this](const Context&, std::string_view) -> Result<std::unique_ptr<Backend>> {
          auto b = std::make_unique<unreachable>();
          // Kept before ownership moves to the adapter, so that a test can still set renew and
          // history. The pointer is valid only as long as the adapter keeps the backend.
          backend_ = b.get();
          return std::unique_ptr<Backend>(std::move(b));
        },
        "token", &diag_, methodTable{});
    // An Error is true when it holds a failure, so EXPECT_FALSE asserts success here and in the
    // tests below.
    EXPECT_FALSE(adapter_->connectBackend());
  }
  // The cancel has to come first: run ends with the context, and a join before it would wait
  // forever. The join itself comes before the members are destroyed, since the thread uses out_
  // and stdout_.
  ~SessionTest() override {
    cancel_();
    writerTask_.join();
  }

  // An empty turn leaves ActiveTurn unset, which gives an idle session.
  std::shared_ptr<session> attach(std::string turn = "t1") {
    protocol::ACPAttachment a;
    a.SessionID = "s1";
    if (!turn.empty()) a.ActiveTurn = protocol::ACPActiveTurn{std::nullopt, std::move(turn)};
    return session::make(*adapter_, a, false);
  }

  // Everything written to the editor so far.
  std::string written() {
    // The lines are written on another thread, so stdout_ is read only after the wait for the
    // flush. The text is all output since the fixture was built, not just what is new since the
    // last call.
    out_.wait(out_.flush(), ctx_);
    return stdout_.str();
  }

  Context ctx_;
  std::function<void()> cancel_;
  sys::StringWriter stdout_;
  sys::StringWriter diag_;
  // Built on stdout_, which therefore has to be declared above it.
  writer out_{stdout_};
  std::jthread writerTask_;
  std::unique_ptr<adapter> adapter_;
  unreachable* backend_ = nullptr;
};

// A live piece of text. An empty turn makes an event that names none, which the session takes as
// part of its current turn, if it has one.
daemon::StreamEvent text(std::string turn, std::string id, std::string body) {
  daemon::StreamEvent e;
  e.Type = "text";
  e.TurnID = std::move(turn);
  e.MessageID = std::move(id);
  e.Text = std::move(body);
  return e;
}

TEST_F(SessionTest, EventsOfTheCurrentTurnAreShownAndOthersIgnored) {
  auto s = attach("t1");
  // The Locked methods expect their caller to hold this mutex; the tests take it themselves
  // because they feed events without the stream's own thread.
  std::scoped_lock lock(s->mu);
  auto other = text("t0", "m0", "not mine");
  auto own = text("t1", "m1", "mine");
  auto unnamed = text("", "m2", "also mine");
  s->observeLocked(other);
  s->observeLocked(own);
  s->observeLocked(unnamed);
  const std::string out = written();
  EXPECT_EQ(out.find("not mine"), std::string::npos);
  EXPECT_NE(out.find(R"("messageId":"m1","content":{"type":"text","text":"mine"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("also mine"), std::string::npos);

  // Without a current turn nothing of a turn is shown.
  auto idle = attach("");
  std::scoped_lock idleLock(idle->mu);
  auto stray = text("", "m3", "stray");
  // This event names no turn, like the one shown above. The only difference is that the session
  // has no current turn to count it to.
  idle->observeLocked(stray);
  EXPECT_EQ(written().find("stray"), std::string::npos);
}

TEST_F(SessionTest, AnIdentityOverTheLimitMakesTheSessionUncertain) {
  // Both sides of the limit: an id of exactly kMaxOutputIdentity bytes is accepted, one byte more
  // is not.
  for (size_t size : {kMaxOutputIdentity, kMaxOutputIdentity + 1}) {
    SCOPED_TRACE(size);
    auto s = attach();
    std::scoped_lock lock(s->mu);
    auto e = text("t1", std::string(size, 'm'), "x");
    s->observeLocked(e);
    EXPECT_EQ(s->uncertain(), size > kMaxOutputIdentity);
  }
  // Idle, the failure is written as a diagnostics line of its own.
  EXPECT_NE(diag_.str().find("Output identity exceeds reconciliation limit\n"), std::string::npos);
}

TEST_F(SessionTest, ACompactionIsReportedWhateverTurnRunsWhenTheEditorSupportsIt) {
  // The unsupported case has to run first. written() returns the output of both rounds, so an
  // update shown in an earlier round would be found again in the later one.
  for (bool supported : {false, true}) {
    SCOPED_TRACE(supported);
    // An idle session and an event that names a foreign turn: text with this turn id would be
    // ignored, but a compaction concerns the whole session.
    auto s = attach("");
    std::scoped_lock lock(s->mu);
    s->compactionEnabled = supported;
    daemon::StreamEvent e;
    e.Type = "compacted";
    e.Sequence = 4;
    e.TurnID = "another turn";
    s->observeLocked(e);
    EXPECT_EQ(written().find(R"("sessionUpdate":"compaction_update")") != std::string::npos,
              supported);
  }
}

TEST_F(SessionTest, AResetWhileLoadingFailsTheLoad) {
  auto s = attach();
  // From here on consumeLocked holds events back instead of showing them, until
  // drainBufferedLocked lets them out.
  s->pauseObservation();
  std::scoped_lock lock(s->mu);
  daemon::StreamEvent reset;
  reset.Type = "reset";
  Error err = s->consumeLocked(reset);
  ASSERT_TRUE(err);
  EXPECT_EQ(toRPCError(err).Text, "Session stream reset during load");
  // The values in Data are JSON text, so the expected string carries its own quotes.
  EXPECT_EQ(toRPCError(err).Data["reason"], "\"observation_uncertain\"");
  // The failure stays: later events are refused and draining reports it.
  auto later = text("t1", "m", "x");
  EXPECT_TRUE(s->consumeLocked(later));
  EXPECT_EQ(s->drainBufferedLocked().Message(), "Session stream reset during load");
}

TEST_F(SessionTest, LiveEventsAreHeldUpToFourMebibytesWhileLoading) {
  auto sized = [](size_t bytes) {
    // An event whose JSON encoding plus one is exactly bytes long.
    auto e = text("t1", "m", "");
    // Measured with an empty text. Each 'a' then adds exactly one byte, as it needs no escape, so
    // the text is filled up with bytes - bare of them. The size asked for must not be below bare,
    // or the unsigned subtraction would wrap.
    const size_t bare = json::Encode(e)->size() + 1;
    e.Text.assign(bytes - bare, 'a');
    return e;
  };
  // The two events add up to 1000 + (4194304 - 1000 + extra) bytes. With extra 0 that is the limit
  // itself, which still fits; with extra 1 it is 4194305, and the second event is refused.
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    auto s = attach();
    s->pauseObservation();
    std::scoped_lock lock(s->mu);
    auto first = sized(1000);
    auto rest = sized((4u << 20) - 1000 + extra);
    ASSERT_FALSE(s->consumeLocked(first));
    Error err = s->consumeLocked(rest);
    if (extra == 0) {
      EXPECT_FALSE(err);
      // The count includes the one byte added for each event, which is why sized allows for it.
      EXPECT_EQ(s->bufferedBytes, 4u << 20);
      // Draining shows the held text in order, once.
      ASSERT_FALSE(s->drainBufferedLocked());
      // Draining also ends the pause: the session is back to observing and later events are no
      // longer held.
      EXPECT_EQ(s->state.obs, observation::observing);
      EXPECT_TRUE(s->buffered.empty());
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(toRPCError(err).Text, "Live events exceeded 4 MiB during load");
      EXPECT_EQ(toRPCError(err).Data["reason"], "\"load_buffer_overflow\"");
    }
  }
}

// The heartbeat's rules, renewal by renewal on the jumping clock: when it
// renews, and which failures lose the attachment.
TEST(LeaseTest, RenewalsAndLossFollowTheLease) {
  // What a renewal returns: success, an error that may pass, or the daemon's word that the
  // attachment is gone.
  enum answer { ok, failed, lost };
  struct testCase {
    const char* name;
    protocol::ACPLease lease;
    std::vector<answer> answers;  // one per renewal; none left ends the heartbeat
    bool lost;
    // Holds one time per renewal made, so the comparison also catches a renewal too many or too
    // few.
    std::vector<int64_t> renewedAtMs;
  };
  // Each lease is given as heartbeat_ms, then lease_ms. With {1000, 3000} and a success at 1000,
  // the failures at 2000 and 3000 are borne, and the one at 4000 loses the attachment because 3000
  // ms have passed. A success at 4000 moves that point to 7000, so failures at 5000 and 6000 lose
  // nothing. With lease_ms 2500 and no success, the failure at 2000 is borne and the one at 3000
  // is not.
  const testCase cases[] = {
      {"heartbeat_ms 0 renews every 5 s", {0, 60000}, {ok, ok, ok}, false, {5000, 10000, 15000}},
      {"a negative heartbeat_ms renews every 5 s", {-20, 60000}, {ok, ok}, false, {5000, 10000}},
      {"with lease_ms 0 the first failure loses it", {1000, 0}, {failed}, true, {1000}},
      {"attachment_lost loses it at once after a success",
       {1000, 60000},
       {ok, lost},
       true,
       {1000, 2000}},
      {"other failures are retried until lease_ms has passed since the last success",
       {1000, 3000},
       {ok, failed, failed, failed},
       true,
       {1000, 2000, 3000, 4000}},
      {"a success in between starts the lease again",
       {1000, 3000},
       {ok, failed, failed, ok, failed, failed},
       false,
       {1000, 2000, 3000, 4000, 5000, 6000}},
      {"without any success the lease counts from the start",
       {1000, 2500},
       {failed, failed, failed},
       true,
       {1000, 2000, 3000}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    jumpingClock clock;
    std::vector<int64_t> renewedAt;
    // The condition turns false once each answer is used up. This ends the rows in which the
    // attachment survives; in the others the last answer ends the heartbeat as lost.
    const bool wasLost = keepLease(
        Context::Background(), c.lease, clock, [&] { return renewedAt.size() < c.answers.size(); },
        [&]() -> Error {
          // The number of renewals so far is the index of this answer, so it has to be read before
          // push_back. The other way round the first answer would be skipped and the last read
          // would be past the end.
          const answer a = c.answers[renewedAt.size()];
          renewedAt.push_back(clock.elapsedMs());
          if (a == ok) return {};
          // The code tells the two failures apart: attachment_lost ends the heartbeat at once,
          // whatever is left of the lease, while daemon_unavailable is retried.
          if (a == lost) return MakeError<daemon::APIError>(409, "attachment_lost", "lost");
          return MakeError<daemon::APIError>(503, "daemon_unavailable", "later");
        });
    EXPECT_EQ(wasLost, c.lost);
    EXPECT_EQ(renewedAt, c.renewedAtMs);
  }

  // Nothing is renewed once the session no longer wants it, or after its end.
  jumpingClock clock;
  int renewals = 0;
  auto renew = [&]() -> Error {
    ++renewals;
    return {};
  };
  // Neither call reports a loss: stopping because the session no longer wants renewals, or because
  // its context ended, is not a lost attachment.
  EXPECT_FALSE(keepLease(
      Context::Background(), {1000, 0}, clock, [] { return false; }, renew));
  auto [ended, end] = WithCancel(Context::Background());
  end();
  // The condition stays true here, so only the cancelled context can end this heartbeat.
  EXPECT_FALSE(keepLease(
      ended, {1000, 0}, clock, [] { return true; }, renew));
  EXPECT_EQ(renewals, 0);
}

// Waits, far longer than any step here takes, until done holds under the
// session's lock.
bool eventually(session& s, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    {
      // Locked anew for each check and released before the sleep, so that the session's own
      // threads can take the mutex and bring about what is waited for.
      std::scoped_lock lock(s.mu);
      if (done()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The stream opens and then stays quiet until the session ends.
Error quietStream(const Context& ctx, daemon::StreamHandler, FunctionRef<void()> subscribed) {
  // Reports the stream as open. The handler is never used, so no event arrives from here.
  subscribed();
  // Blocks until the context is cancelled, so the stream does not end or fail by itself while a
  // test looks at something else.
  ctx.Wait();
  return ctx.Err();
}

TEST_F(SessionTest, ALostAttachmentDetachesAnIdleSessionAndFailsABusyOne) {
  jumpingClock clock;
  // The clock, the watch function and the renewal are all set before start, as the session uses
  // them from its own threads afterwards.
  adapter_->clock = &clock;
  adapter_->watch = quietStream;
  // The first renewal already reports the loss. It comes right after start, because the jumping
  // clock does not really wait for the heartbeat interval.
  backend_->renew = [] { return MakeError<daemon::APIError>(409, "attachment_lost", "gone"); };

  auto idle = attach("");
  idle->start();
  ASSERT_TRUE(eventually(*idle, [&] { return idle->state.obs == observation::detached; }));
  // Detaching ends the session's context. The busy session below keeps its context: it stays in
  // place with a failure that tells the editor to reload.
  EXPECT_TRUE(idle->context().Done());
  EXPECT_NE(diag_.str().find("acp: session s1: The attachment was lost while idle; the next "
                             "prompt reattaches\n"),
            std::string::npos)
      << diag_.str();
  // The next prompt finds it detached and leaves the reattachment to its caller.
  request req;
  req.ID = "7";
  // The false result is how prompt says that it did not take the request; the session does not
  // attach again by itself.
  EXPECT_FALSE(idle->prompt({"hello"}, req));

  // A session inside a turn is not idle: it stops trusting its stream.
  auto busy = attach("t1");
  busy->start();
  ASSERT_TRUE(eventually(*busy, [&] { return busy->uncertain(); }));
  EXPECT_FALSE(busy->context().Done());
  EXPECT_EQ(toRPCError(busy->state.failure).Text,
            "The attachment was lost; reload the session history");
  EXPECT_NE(diag_.str().find("The attachment was lost; reload the session history\n"),
            std::string::npos);
}

// An entry of the stored history. It is named by its EntryID, not by the MessageID and TurnID of
// live text, and the replay uses that id as the message id.
daemon::StreamEvent historyEntry(std::string type, std::string entry, std::string body) {
  daemon::StreamEvent e;
  e.Type = std::move(type);
  e.EntryID = std::move(entry);
  e.Text = std::move(body);
  return e;
}

// The text updates of the editor's output, as "kind id bytes" each, and the
// other lines as they are.
std::vector<std::string> shown(const std::string& out) {
  std::vector<std::string> got;
  size_t from = 0;
  // Cuts at each newline and goes on behind it; text after the last newline is an unfinished line
  // and is left out.
  for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = out.substr(from, nl - from);
    auto doc = json::Parse(line);
    std::optional<json::Value> update;
    if (doc.ok()) {
      if (auto params = doc->Root().Find("params")) update = params->Find("update");
    }
    std::optional<json::Value> content = update ? update->Find("content") : std::nullopt;
    // Answers, updates without a content object and lines that are not JSON are kept whole, so
    // that an unexpected line shows up in the comparison instead of vanishing.
    if (!content || !content->IsObject()) {
      got.push_back(line);
      continue;
    }
    // The size is that of the decoded text in bytes, without the JSON escapes: a user message
    // "hello" under u1 becomes "user_message_chunk u1 5".
    got.push_back(fmt::format("{} {} {}", *update->Find("sessionUpdate")->GetString(),
                              *update->Find("messageId")->GetString(),
                              content->Find("text")->GetString()->size()));
  }
  return got;
}

TEST_F(SessionTest, ALoadReplaysTheHistoryInPiecesThenAnswers) {
  adapter_->watch = quietStream;
  // A first page with a person's message and a 300,000-byte answer, then a
  // last page with a thought and an answer of 131,073 bytes whose last two
  // bytes are one character, which the cut does not split.
  std::vector<HistoryPage> pages(2);
  pages[0].Events = {historyEntry("user", "u1", "hello"),
                     historyEntry("message", "e1", std::string(300000, 'a'))};
  // The token, the position to read on from, and whether this was the last page. The next request
  // is expected to carry position 2.
  pages[0].Next = {"page-2", 2, false};
  pages[1].Events = {historyEntry("thinking", "t1", "hmm"),
                     historyEntry("message", "e2", std::string(131071, 'b') + "\xc3\xa9")};
  pages[1].Next = {"", 4, true};
  std::vector<int64_t> asked;
  backend_->history = [&](const daemon::ACPHistoryCursor& cursor) -> Result<HistoryPage> {
    asked.push_back(cursor.Position);
    // Pages are served in the order of the calls, whatever cursor comes in; the check of asked
    // below is what proves that the right positions were requested.
    return pages[asked.size() - 1];
  };
  protocol::ACPAttachment a;
  a.SessionID = "s1";
  a.HistoryCutoff = 4;
  auto s = session::make(*adapter_, a, false);
  // Paused before start, so that live events arriving during the replay are held and cannot get
  // between the pieces of history.
  s->pauseObservation();
  s->start();
  request req;
  req.ID = "5";
  ASSERT_FALSE(s->load(req));
  EXPECT_EQ(asked, (std::vector<int64_t>{0, 2}));
  const std::vector<std::string> got = shown(written());
  ASSERT_EQ(got.size(), 8u) << testing::PrintToString(got);
  // A piece holds at most 131072 bytes: 300000 is cut into two full pieces and a rest of 37856. In
  // e2 a cut at 131072 would fall between the two bytes of the last character, so the piece ends
  // at 131071 and the character follows whole as 2 bytes.
  EXPECT_EQ(
      std::vector<std::string>(got.begin(), got.begin() + 7),
      (std::vector<std::string>{"user_message_chunk u1 5", "agent_message_chunk e1 131072",
                                "agent_message_chunk e1 131072", "agent_message_chunk e1 37856",
                                "agent_thought_chunk t1 3", "agent_message_chunk e2 131071",
                                "agent_message_chunk e2 2"}));
  // rfind from position 0 tests for a prefix, as the rest of the result does not matter here. The
  // answer comes last, after all of the history.
  EXPECT_EQ(got[7].rfind(R"({"jsonrpc":"2.0","id":5,"result":{"configOptions":)", 0), 0u) << got[7];
  // Ends the session before the locals that the history function refers to go out of scope.
  s->stop();
}

TEST_F(SessionTest, AHistoryThatRepeatsItsPageTokenFailsTheLoad) {
  adapter_->watch = quietStream;
  backend_->history = [](const daemon::ACPHistoryCursor& cursor) -> Result<HistoryPage> {
    HistoryPage page;
    page.Events = {historyEntry("message", "e1", "again")};
    // The position moves on with each page, from 0 to 1 and then to 2, and stays below the cutoff
    // of 10. Only the repeated token is left as a reason to refuse the second page.
    page.Next = {"same", cursor.Position + 1, false};
    return page;
  };
  protocol::ACPAttachment a;
  a.SessionID = "s1";
  a.HistoryCutoff = 10;
  auto s = session::make(*adapter_, a, false);
  s->pauseObservation();
  s->start();
  request req;
  req.ID = "6";
  // The error goes back to the caller of load and no answer is written: the output checked below
  // holds one line, the first page's text.
  EXPECT_EQ(s->load(req).Message(), "invalid history replay progress");
  // The first page was shown, the second was refused before it was.
  EXPECT_EQ(shown(written()), (std::vector<std::string>{"agent_message_chunk e1 5"}));
  s->stop();
}

}  // namespace
}  // namespace veltra::acp::detail
