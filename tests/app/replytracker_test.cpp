// The reply tracker over whole event sequences: which events end the wait
// on a turn, with which reply or error, and which belong to someone else.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/detail/prompt.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/submissions.hpp"
#include "daemon/stream/stream_event.hpp"

namespace veltra::app::detail {
namespace {

// The handle's input. Membership events naming this identifier tie a turn to the wait, and the
// uncertain error must give it back.
constexpr const char* kInput = "0190a1b2-0000-7000-8000-000000000001";
constexpr const char* kTurn = "run-mine";
constexpr const char* kOther = "run-other";

// Defaults leave a field empty, and an empty turn is a case of its own: an error without one
// counts as ours, while a completion without one does not.
daemon::StreamEvent ev(std::string_view type, std::string turn = {}, std::string text = {},
                       std::vector<std::string> ids = {}, std::string outcome = {}) {
  daemon::StreamEvent e;
  e.Type = std::string(type);
  e.TurnID = std::move(turn);
  e.Text = std::move(text);
  e.SubmissionIDs = std::move(ids);
  e.Outcome = std::move(outcome);
  return e;
}
daemon::StreamEvent reset() { return ev(daemon::EventReset); }
// Ties a turn to an input, by default ours. Passing another input lets a case show that such a
// turn is not taken for our own.
daemon::StreamEvent member(std::string turn, std::string input = kInput) {
  return ev(daemon::EventTurnMembership, std::move(turn), {}, {std::move(input)});
}
daemon::StreamEvent message(std::string turn, std::string text) {
  return ev(daemon::EventMessage, std::move(turn), std::move(text));
}
// The identifier list holds our input even when the turn is kOther. The busy-session case relies
// on this: its completed(kOther, "failed") must be ignored, so a completion is matched by its turn
// and not by the inputs it lists.
daemon::StreamEvent completed(std::string turn, std::string_view outcome) {
  return ev(daemon::EventTurnCompleted, std::move(turn), {}, {kInput}, std::string(outcome));
}

// The ID is set beforehand so that the handle carries kInput, which the membership events and the
// expected error texts name. EXPECT is used because ASSERT cannot return from a function that
// yields a value.
std::shared_ptr<const daemon::OperationHandle> handle() {
  daemon::InputSpec spec;
  spec.Text = "hello";
  spec.ID = kInput;
  Result<std::shared_ptr<const daemon::OperationHandle>> made =
      daemon::NewSubmission("0190a1b2-0000-7000-8000-0000000000aa", spec);
  EXPECT_TRUE(made.ok()) << made.error().Message();
  return *made;
}

// One sequence and its expected end. When the wait ends, either reply or error is filled and the
// other stays empty; when doneAt is empty, neither is looked at.
struct Case {
  const char* name;
  std::vector<daemon::StreamEvent> events;
  // The step at which the wait ends (index into events); none: it goes on.
  std::optional<size_t> doneAt;
  std::string reply;
  std::string error;
  // True only where the turn's result is unknown because the stream was reset. A failed or
  // interrupted turn is a certain result, so it stays false.
  bool uncertain = false;
};

TEST(ReplyTrackerTest, EventSequences) {
  // Every sequence opens with a reset, which is the normal start; only a second one ends the wait.
  // An error is held, not final, once our turn is known: with error at 2, retry at 3, message at 4
  // and completion at 5, the retry clears the error and the reply is "recovered". Without the
  // retry, a completion reports the error, even over an earlier message. Before membership, an
  // error without a turn ends the wait at once.
  const std::vector<Case> cases = {
      {"plain turn",
       {reset(), member(kTurn), message(kTurn, "hi there"), completed(kTurn, "completed")},
       3,
       "hi there",
       {}},
      {"busy session: the running turn's events are ignored",
       {reset(), message(kOther, "not mine"), ev(daemon::EventError, kOther, "their failure"),
        completed(kOther, "failed"), member(kTurn), message(kTurn, "mine"),
        ev(daemon::EventTurnCompleted, kOther, {}, {"someone"}, "completed"),
        completed(kTurn, "completed")},
       7,
       "mine",
       {}},
      {"another turn's events after ours is known",
       {reset(), member(kTurn), message(kTurn, "mine"), ev(daemon::EventError, kOther, "theirs"),
        completed(kTurn, "completed")},
       4,
       "mine",
       {}},
      {"membership of another input does not name our turn",
       {reset(), member(kOther, "another-input"), message(kOther, "no"),
        completed(kOther, "completed")},
       std::nullopt,
       {},
       {}},
      {"message, retry, message: the second text",
       {reset(), member(kTurn), message(kTurn, "first"),
        ev(daemon::EventRetry, kTurn, "overloaded"), message(kTurn, "second"),
        completed(kTurn, "completed")},
       5,
       "second",
       {}},
      {"error, retry, message, completed: the reply",
       {reset(), member(kTurn), ev(daemon::EventError, kTurn, "rate limited"),
        ev(daemon::EventRetry, kTurn), message(kTurn, "recovered"), completed(kTurn, "completed")},
       5,
       "recovered",
       {}},
      {"an error after the message replaces it",
       {reset(), member(kTurn), message(kTurn, "partial"), ev(daemon::EventError, "", "tool broke"),
        completed(kTurn, "completed")},
       4,
       {},
       "tool broke"},
      {"completed without a message",
       {reset(), member(kTurn), ev(daemon::EventText, kTurn, "streamed only"),
        completed(kTurn, "completed")},
       3,
       {},
       "the turn ended without an assistant reply"},
      {"error without a turn before membership",
       {reset(), ev(daemon::EventError, "", "input refused: too long"), member(kTurn)},
       1,
       {},
       "input refused: too long"},
      {"error of another turn before membership is ignored",
       {reset(), ev(daemon::EventError, kOther, "theirs"), member(kTurn), message(kTurn, "ok"),
        completed(kTurn, "completed")},
       4,
       "ok",
       {}},
      {"second reset",
       {reset(), member(kTurn), reset()},
       2,
       {},
       "await turn admission is uncertain; operation " + std::string(kInput) + " can be queried",
       true},
      {"second reset before membership",
       {reset(), reset()},
       1,
       {},
       "await turn admission is uncertain; operation " + std::string(kInput) + " can be queried",
       true},
      {"failed without a pending error",
       {reset(), member(kTurn), message(kTurn, "half"), completed(kTurn, "failed")},
       3,
       {},
       "the turn failed"},
      {"failed with a pending error",
       {reset(), member(kTurn), ev(daemon::EventError, kTurn, "provider said no"),
        completed(kTurn, "failed")},
       3,
       {},
       "provider said no"},
      {"failed after a retry cleared the error",
       {reset(), member(kTurn), ev(daemon::EventError, kTurn, "first try"),
        ev(daemon::EventRetry, kTurn), completed(kTurn, "failed")},
       4,
       {},
       "the turn failed"},
      {"interrupted, even with a reply",
       {reset(), member(kTurn), message(kTurn, "partial"), completed(kTurn, "interrupted")},
       3,
       {},
       "the turn was interrupted"},
      {"completion without a turn identifier never matches",
       {reset(), member(kTurn), message(kTurn, "x"), completed("", "completed")},
       std::nullopt,
       {},
       {}},
      {"other types change nothing",
       {reset(), member(kTurn), message(kTurn, "kept"), ev(daemon::EventThinking, kTurn, "hmm"),
        ev(daemon::EventTool, kTurn), ev(daemon::EventUsage), ev(daemon::EventStatus),
        ev(daemon::EventNote, "", "note"), ev(daemon::EventUser, "", "me"), ev(daemon::EventInput),
        ev(daemon::EventCompacted), completed(kTurn, "completed")},
       11,
       "kept",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tracker remembers the turn, the latest reply, a held error and the first reset between
    // calls, so each case needs a fresh one.
    replyTracker tracker(handle());
    std::optional<size_t> endedAt;
    trackerStep last;
    for (size_t i = 0; i < c.events.size(); ++i) {
      trackerStep step = tracker.apply(c.events[i]);
      // The first finished step is the result, and later events are not applied. In the case of an
      // error before membership the wait ends at step 1, so the membership at step 2 is not
      // reached.
      if (step.done) {
        endedAt = i;
        last = std::move(step);
        break;
      }
    }
    // Compares both whether the wait ended and where, so ending too early fails as well as not
    // ending. A mismatch leaves the whole test, since last would not belong to the expected step.
    ASSERT_EQ(endedAt, c.doneAt);
    // The wait was meant to go on, so last was never filled and there is nothing to compare.
    if (!endedAt) continue;
    EXPECT_EQ(last.reply, c.reply);
    // For a successful turn the expected text is empty, so this also checks that no error came
    // along with the reply.
    EXPECT_EQ(last.err.Message(), c.error);
    const auto* uncertain = As<daemon::UncertainOutcomeError>(last.err);
    EXPECT_EQ(uncertain != nullptr, c.uncertain);
    if (uncertain != nullptr) {
      // The message is built from the operation and the identifier but leaves out the cause, so
      // the cause needs its own check here.
      EXPECT_EQ(uncertain->Operation, "await turn");
      EXPECT_EQ(uncertain->HandleID, kInput);
      EXPECT_EQ(uncertain->Cause.Message(), "session stream reset before the submission completed");
    }
  }
}

}  // namespace
}  // namespace veltra::app::detail
