// One prompt end to end against the test daemon and its scripted assistant:
// the stream is open before the input is sent, the reply of the input's own
// turn comes back, and every way a turn can go wrong ends with the text that
// says how far it got (the daemon's answer to the cancellation included).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/detail/prompt.hpp"
#include "app/service.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "support/provider_profiles.hpp"
#include "support/testdaemon_fixture.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/models.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::app {
namespace {

using namespace std::chrono_literals;
using testdaemon::TurnScript;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::AttachedDaemonTest;

constexpr std::string_view kExisting = "0190a1b2-0000-7000-8000-000000000001";
using testsupport::kWorkProvider;

class PromptTest : public AttachedDaemonTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    service.Connect = [this](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      ++connects;
      return conn;
    };
    ASSERT_FALSE(
        daemon().sessions().Seed(std::string(kExisting), R"({"kind":"new","workspace":"/w"})"));
  }

  PromptRequest prompt(std::string text, std::string session = {}) {
    PromptRequest r;
    r.Prompt = std::move(text);
    r.Session = std::move(session);
    r.Workspace = "/w";
    return r;
  }

  // The identifiers of the inputs PUT to a session, in arrival order.
  std::vector<std::string> inputsOf(std::string_view session) {
    std::vector<std::string> ids;
    const std::string prefix = fmt::format("/sessions/{}/inputs/", session);
    for (const auto& r : daemon().Requests()) {
      if (r.method == "PUT" && r.path.starts_with(prefix))
        ids.push_back(r.path.substr(prefix.size()));
    }
    return ids;
  }

  // Waits (at most 10 s) until the assistant runs a turn.
  void awaitRunningTurn() {
    for (int i = 0; i < 1000 && daemon().assistant().Running() == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(daemon().assistant().Running(), 0) << "no turn started";
  }

  // The next events request of the existing session waits ms first.
  void delayEvents(int ms) {
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"delay","method":"GET",)"
                        R"("path":"/sessions/{}/events","delay_ms":{},"count":1}}]}})",
                        kExisting, ms));
  }
  // Every events request of the existing session is refused.
  void refuseEvents(std::string_view detail) {
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"problem","method":"GET",)"
                        R"("path":"/sessions/{}/events","status":400,"code":"bad_request",)"
                        R"("detail":"{}"}}]}})",
                        kExisting, detail));
  }

  std::string uncertainText(std::string_view input) {
    return fmt::format("await turn admission is uncertain; operation {} can be queried", input);
  }

  Service service;
  std::atomic<int> connects{0};
};

TEST_F(PromptTest, TheStreamIsFollowedBeforeTheInputIsSent) {
  // The first events request is answered only after 300 ms. An input sent
  // meanwhile would run its turn before the stream's snapshot was taken, and
  // its events would never reach the runner.
  delayEvents(300);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  Result<PromptReply> got = service.RunPrompt(ctx, prompt("hello", std::string(kExisting)));
  cancel();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Reply, "You said: hello");
  EXPECT_EQ(got->Session, kExisting);

  const std::string events = fmt::format("/sessions/{}/events", kExisting);
  const std::string inputs = fmt::format("/sessions/{}/inputs/", kExisting);
  std::vector<std::string> order;
  for (const auto& r : daemon().Requests()) {
    if (r.path == events && order.empty()) order.push_back("events");
    if (r.method == "PUT" && r.path.starts_with(inputs)) order.push_back("input");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"events", "input"}));
}

TEST_F(PromptTest, ANewSessionAnswers) {
  const size_t before = daemon().sessions().Count();
  Result<PromptReply> got = service.RunPrompt(Context::Background(), prompt("what is 2+2?"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Reply, "You said: what is 2+2?");
  EXPECT_EQ(daemon().sessions().Count(), before + 1);
  Result<daemon::Session> created =
      daemon::GetSession(Context::Background(), conn.get(), got->Session);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->Workspace, "/w");
  EXPECT_EQ(inputsOf(got->Session).size(), 1u);
}

// A prompt of 3 MiB: its echo is far larger than an event-stream frame, so
// the daemon sends the prompt's and the answer's entries by content
// reference and the answer's text in several deltas; the reply is the
// answer whole, and the stream never ends over a frame.
TEST_F(PromptTest, APromptLargerThanAFrameIsAnsweredWhole) {
  std::string text;
  while (text.size() < (3 << 20)) text += "a \"quoted\" line\twith <markup> & more\n";
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  Result<PromptReply> got = service.RunPrompt(ctx, prompt(text, std::string(kExisting)));
  cancel();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Reply.size(), text.size() + 10);
  EXPECT_TRUE(got->Reply == "You said: " + text);
  // One stream, read to the end of the turn: no reconnect after a frame the
  // client could not take.
  const std::string events = fmt::format("/sessions/{}/events", kExisting);
  int streams = 0;
  for (const auto& r : daemon().Requests()) streams += r.path == events ? 1 : 0;
  EXPECT_EQ(streams, 1);
}

TEST_F(PromptTest, AnExistingSessionByPrefixGetsItsWindowSet) {
  PromptRequest r = prompt("hi", "0190a1b2");
  r.Window = 200000;
  Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Session, kExisting);
  Result<daemon::Session> s = daemon::GetSession(Context::Background(), conn.get(), kExisting);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->ContextWindow, std::optional<int64_t>(200000));
}

TEST_F(PromptTest, TurnsThatEndBadly) {
  struct Case {
    const char* name;
    TurnScript script;
    std::string error;
  };
  TurnScript failed;
  failed.outcome = "failed";
  failed.message = false;
  TurnScript failedWithError;
  failedWithError.outcome = "failed";
  failedWithError.error = "the model is overloaded";
  failedWithError.message = false;
  TurnScript silent;
  silent.message = false;
  TurnScript interrupted;
  interrupted.outcome = "interrupted";
  const std::vector<Case> cases = {
      {"failed", failed, "the turn failed; submission is no longer pending"},
      {"failed with the turn's error", failedWithError,
       "the model is overloaded; submission is no longer pending"},
      {"no reply", silent,
       "the turn ended without an assistant reply; submission is no longer pending"},
      {"interrupted by the daemon", interrupted,
       "the turn was interrupted; submission is no longer pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon().assistant().Script({c.script});
    Result<PromptReply> got =
        service.RunPrompt(Context::Background(), prompt("go", std::string(kExisting)));
    ASSERT_FALSE(got.ok());
    // The turn's own failure names no session and is certain.
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_EQ(As<daemon::UncertainOutcomeError>(got.error()), nullptr);
  }
}

TEST_F(PromptTest, ASignalWhileTheTurnRunsInterruptsIt) {
  TurnScript held;
  held.hold = true;
  daemon().assistant().Script({held});
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<PromptReply> got = New("not run");
  std::jthread runner(
      [&, c = ctx] { got = service.RunPrompt(c, prompt("long job", std::string(kExisting))); });
  awaitRunningTurn();
  cancel();
  runner.join();
  ASSERT_FALSE(got.ok());
  std::vector<std::string> ids = inputsOf(kExisting);
  ASSERT_EQ(ids.size(), 1u);
  // The daemon starts the turn before its answer to the input reaches us,
  // so the signal may land while that answer is still being read: then the
  // admission itself is what stays uncertain. Either way the turn is asked
  // to stop and the text says how far the prompt got.
  const std::string whileAwaiting = fmt::format(
      "interrupted; {}; context canceled; interruption requested for the turn; "
      "the session is {}",
      uncertainText(ids[0]), kExisting);
  const std::string whileAdmitting = fmt::format(
      "interrupted; admit input admission is uncertain; operation {} can be queried; "
      "interruption requested for the turn; the session is {}",
      ids[0], kExisting);
  EXPECT_THAT(got.error().Message(), ::testing::AnyOf(whileAwaiting, whileAdmitting));
  EXPECT_TRUE(Is(got.error(), ContextCanceled()));
  EXPECT_NE(As<daemon::UncertainOutcomeError>(got.error()), nullptr);
  for (int i = 0; i < 500 && daemon().assistant().Running() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(daemon().assistant().Running(), 0) << "the cancellation did not end the turn";
}

TEST_F(PromptTest, ATimeLimitDuringTheTurn) {
  TurnScript held;
  held.hold = true;
  held.cancel = "shared_running";
  daemon().assistant().Script({held});
  PromptRequest r = prompt("slow", std::string(kExisting));
  r.TimeLimit = 300ms;
  Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
  ASSERT_FALSE(got.ok());
  std::vector<std::string> ids = inputsOf(kExisting);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(got.error().Message(),
            fmt::format("timed out after 300ms; {}; context deadline exceeded; the shared turn is "
                        "still running; the session is {}",
                        uncertainText(ids[0]), kExisting));
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded()));
  daemon().assistant().Release();
}

TEST_F(PromptTest, AnInterruptBeforeTheStreamIsReadySendsNothing) {
  delayEvents(5000);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  Result<PromptReply> got = service.RunPrompt(ctx, prompt("never sent", std::string(kExisting)));
  ASSERT_FALSE(got.ok());
  const std::string message = got.error().Message();
  // The input was prepared, so its identifier is named, but never sent and
  // never cancelled.
  EXPECT_THAT(message,
              ::testing::StartsWith("interrupted; await turn admission is uncertain; operation "));
  EXPECT_THAT(message, ::testing::EndsWith(fmt::format(
                           " can be queried; context canceled; the session is {}", kExisting)));
  EXPECT_TRUE(inputsOf(kExisting).empty());
  EXPECT_TRUE(daemon().sessions().CancelTokens().empty());
}

TEST_F(PromptTest, TheStreamFailing) {
  {
    // Before the subscription: nothing is sent.
    refuseEvents("no streams today");
    Result<PromptReply> got =
        service.RunPrompt(Context::Background(), prompt("x", std::string(kExisting)));
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().Message(), ::testing::StartsWith("could not follow the session: "));
    EXPECT_THAT(got.error().Message(), HasSubstr("no streams today"));
    EXPECT_THAT(got.error().Message(), Not(HasSubstr("the session is")));
    EXPECT_TRUE(inputsOf(kExisting).empty());
    daemon().ClearFaults();
  }
  {
    // After the submission, while the turn runs: the daemon ends the stream
    // and refuses to give it back.
    TurnScript held;
    held.hold = true;
    daemon().assistant().Script({held});
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
    Result<PromptReply> got = New("not run");
    std::jthread runner(
        [&, c = ctx] { got = service.RunPrompt(c, prompt("y", std::string(kExisting))); });
    awaitRunningTurn();
    refuseEvents("stream refused");
    daemon().events().ReleaseHeld();
    runner.join();
    cancel();
    daemon().ClearFaults();
    ASSERT_FALSE(got.ok());
    std::vector<std::string> ids = inputsOf(kExisting);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(got.error().Message(),
              fmt::format("{}; interruption requested for the turn; the session is {}",
                          uncertainText(ids[0]), kExisting));
    const auto* uncertain = As<daemon::UncertainOutcomeError>(got.error());
    ASSERT_NE(uncertain, nullptr);
    EXPECT_THAT(uncertain->Cause.Message(),
                ::testing::StartsWith("lost the session stream before the turn finished: "));
    EXPECT_THAT(uncertain->Cause.Message(), HasSubstr("stream refused"));
  }
}

TEST_F(PromptTest, FailuresBeforeTheSubmissionAreUnchanged) {
  {
    // Persona with a session: refused before the daemon is reached.
    PromptRequest r = prompt("x", std::string(kExisting));
    r.Persona = "reviewer";
    Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "--persona applies only when creating a new session");
    EXPECT_EQ(connects.load(), 0);
  }
  {
    // The limit passes while the daemon is reached.
    Service slow;
    slow.Connect = [](const Context& ctx) -> Result<std::shared_ptr<daemon::Connection>> {
      ctx.Wait();
      return Wrap(ctx.Err(), "waiting for the daemon to start");
    };
    PromptRequest r = prompt("x");
    r.TimeLimit = 50ms;
    Result<PromptReply> got = slow.RunPrompt(Context::Background(), r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "waiting for the daemon to start: context deadline exceeded");
  }
  {
    // The limit passes while the session is created.
    Control(R"({"clear":true,"rules":[{"kind":"delay","method":"PUT","path":"/sessions/*",)"
            R"("delay_ms":2000}]})");
    PromptRequest r = prompt("x");
    r.TimeLimit = 200ms;
    Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
    daemon().ClearFaults();
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().Message(), Not(HasSubstr("timed out after")));
    EXPECT_THAT(got.error().Message(), Not(HasSubstr("the session is")));
  }
  {
    // A session reference that matches nothing.
    Result<PromptReply> got = service.RunPrompt(Context::Background(), prompt("x", "ffff"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              "no session matches \"ffff\"; run veltra sessions to see the available sessions");
  }
  EXPECT_TRUE(daemon().sessions().CancelTokens().empty());
}

class PromptModelTest : public PromptTest {
 protected:
  void SetUp() override {
    PromptTest::SetUp();
    ASSERT_FALSE(daemon().Settings().Set("providers", kWorkProvider));
    daemon().models().SetModels({testdaemon::Models::Entry("m1", "openai/m1", {"low", "high"}),
                                 testdaemon::Models::Entry("m2", "openai/m2", {"low", "high"})});
    ASSERT_FALSE(daemon().personas().Seed(
        "/w", "reviewer",
        R"({"body":"Review carefully.","description":"d","effort":"high","includes":[],)"
        R"("model":"work/m1","name":"Reviewer","workspace":"/w"})"));
  }
};

TEST_F(PromptModelTest, ANewSessionWithAPersonaAndAModel) {
  PromptRequest r = prompt("review this");
  r.Persona = "reviewer";
  r.Model = "m2";
  Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Result<daemon::Session> s = daemon::GetSession(Context::Background(), conn.get(), got->Session);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The persona's prompts and name, the chosen model rather than the
  // persona's, and the persona's effort.
  EXPECT_EQ(s->AssistantName, "Reviewer");
  ASSERT_TRUE(s->Prompts.has_value());
  EXPECT_TRUE(s->Prompts->HasSystem);
  ASSERT_EQ(s->Prompts->Sources.size(), 1u);
  EXPECT_EQ(s->Prompts->Sources[0].Name, "Reviewer");
  EXPECT_EQ(s->Model, "m2");
  EXPECT_EQ(s->Provider, "work");
  EXPECT_EQ(s->Effort, "high");
}

TEST_F(PromptModelTest, APersonaAloneBringsItsModel) {
  PromptRequest r = prompt("review this");
  r.Persona = "reviewer";
  Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Result<daemon::Session> s = daemon::GetSession(Context::Background(), conn.get(), got->Session);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Model, "m1");
  EXPECT_EQ(s->Provider, "work");
}

TEST_F(PromptModelTest, AnExistingSessionSwitchesModelAndAccess) {
  PromptRequest r = prompt("now with m2", std::string(kExisting));
  r.Model = "work/m2";
  r.Access = "harbor_slate";
  Result<PromptReply> got = service.RunPrompt(Context::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Result<daemon::Session> s = daemon::GetSession(Context::Background(), conn.get(), kExisting);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Model, "m2");
  EXPECT_EQ(s->CyberAccess, "harbor_slate");

  // A model nobody offers stops before anything is sent.
  r.Model = "m9";
  got = service.RunPrompt(Context::Background(), r);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Message(), HasSubstr("no configured provider offers model m9"));
  EXPECT_EQ(inputsOf(kExisting).size(), 1u);
}

TEST_F(PromptTest, SubmitAndInterruptSession) {
  daemon::InputSpec spec;
  spec.Text = "queued work";
  TurnScript held;
  held.hold = true;
  daemon().assistant().Script({held});
  Result<daemon::SendResult> sent =
      detail::Submit(Context::Background(), conn.get(), kExisting, spec);
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_TRUE(sent->OK);
  ASSERT_EQ(inputsOf(kExisting).size(), 1u);
  EXPECT_EQ(sent->OperationID, inputsOf(kExisting)[0]);

  Result<bool> stopped = detail::InterruptSession(Context::Background(), conn.get(), kExisting);
  ASSERT_TRUE(stopped.ok()) << stopped.error().Message();
  EXPECT_TRUE(*stopped);
  // What the session had accepted when it was read: its run and input order.
  std::optional<std::string> body = daemon().sessions().LastInterrupt(std::string(kExisting));
  ASSERT_TRUE(body.has_value());
  EXPECT_THAT(*body, HasSubstr("\"through_input_order\":"));
  EXPECT_THAT(*body, Not(HasSubstr("\"run_id\":null")));

  // Once the interrupted turn has wound down nothing runs any more: the
  // daemon reports nothing to interrupt (until then the run is still there
  // to be asked again).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    stopped = detail::InterruptSession(Context::Background(), conn.get(), kExisting);
    ASSERT_TRUE(stopped.ok()) << stopped.error().Message();
  } while (*stopped && std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(*stopped);

  Result<bool> missing = detail::InterruptSession(Context::Background(), conn.get(),
                                                  "0190a1b2-0000-7000-8000-0000000000ff");
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace veltra::app
