// The session's event routing and its load buffer, fed events directly
// under its lock: what reaches the editor, and when the session stops
// trusting its stream.
#include "acp/detail/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/json/codec.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::acp::detail {
namespace {

// A backend whose daemon is never reached in these tests.
class unreachable final : public Backend {
 public:
  Result<protocol::InputCancellation> Cancel(const Context&, std::string_view,
                                             std::string_view) override {
    return no();
  }
  Result<ACPSettings> Catalog(const Context&) override { return no(); }
  Result<daemon::CompactionResult> Compact(const Context&, std::string_view) override {
    return no();
  }
  Error Delete(const Context&, std::string_view) override { return no(); }
  Result<HistoryPage> History(const Context&, std::string_view, const daemon::ACPHistoryCursor&,
                              int64_t) override {
    return no();
  }
  Result<protocol::SessionPage> List(const Context&, std::optional<std::string>,
                                     std::optional<std::string>) override {
    return no();
  }
  Result<protocol::ACPAttachment> New(const Context&, std::string_view,
                                      const std::vector<protocol::ACPMCPServer>&) override {
    return no();
  }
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
  Error Renew(const Context&, std::string_view) override { return no(); }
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

 private:
  static Error no() { return veltra::New("the daemon is not reached in this test"); }
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    auto [c, cancel] = WithCancel(Context::Background());
    ctx_ = c;
    cancel_ = cancel;
    writerTask_ = std::jthread([this] { out_.run(ctx_); });
    adapter_ = std::make_unique<adapter>(
        ctx_, cancel_, out_,
        [](const Context&, std::string_view) -> Result<std::unique_ptr<Backend>> {
          return std::unique_ptr<Backend>(std::make_unique<unreachable>());
        },
        "token", &diag_, methodTable{});
    EXPECT_FALSE(adapter_->connectBackend());
  }
  ~SessionTest() override {
    cancel_();
    writerTask_.join();
  }

  std::shared_ptr<session> attach(std::string turn = "t1") {
    protocol::ACPAttachment a;
    a.SessionID = "s1";
    if (!turn.empty()) a.ActiveTurn = protocol::ACPActiveTurn{std::nullopt, std::move(turn)};
    return session::make(*adapter_, a, false);
  }

  // Everything written to the editor so far.
  std::string written() {
    out_.wait(out_.flush(), ctx_);
    return stdout_.str();
  }

  Context ctx_;
  std::function<void()> cancel_;
  sys::StringWriter stdout_;
  sys::StringWriter diag_;
  writer out_{stdout_};
  std::jthread writerTask_;
  std::unique_ptr<adapter> adapter_;
};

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
  idle->observeLocked(stray);
  EXPECT_EQ(written().find("stray"), std::string::npos);
}

TEST_F(SessionTest, AnIdentityOverTheLimitMakesTheSessionUncertain) {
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
  for (bool supported : {false, true}) {
    SCOPED_TRACE(supported);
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
  s->pauseObservation();
  std::scoped_lock lock(s->mu);
  daemon::StreamEvent reset;
  reset.Type = "reset";
  Error err = s->consumeLocked(reset);
  ASSERT_TRUE(err);
  EXPECT_EQ(toRPCError(err).Text, "Session stream reset during load");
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
    const size_t bare = json::Encode(e)->size() + 1;
    e.Text.assign(bytes - bare, 'a');
    return e;
  };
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
      EXPECT_EQ(s->bufferedBytes, 4u << 20);
      // Draining shows the held text in order, once.
      ASSERT_FALSE(s->drainBufferedLocked());
      EXPECT_EQ(s->state.obs, observation::observing);
      EXPECT_TRUE(s->buffered.empty());
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(toRPCError(err).Text, "Live events exceeded 4 MiB during load");
      EXPECT_EQ(toRPCError(err).Data["reason"], "\"load_buffer_overflow\"");
    }
  }
}

}  // namespace
}  // namespace veltra::acp::detail
