// The session state machine as a table: each row sets a state up, runs one
// transition, and names the answer, the effects and the state left behind.
#include "acp/detail/activity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::acp::detail {
namespace {

using K = effect::kind;

request req(std::string id) {
  request r;
  r.ID = std::move(id);
  r.Method = "session/prompt";
  return r;
}

// Builds an activity directly in the given phase instead of going through acceptPrompt, so a test
// can begin in the middle of a prompt's life. No handle is set here; tests that match activities
// by input id assign one themselves.
activityRef prompt(activityPhase phase, std::string id = "1") {
  auto a = std::make_shared<activity>();
  a->req = req(std::move(id));
  a->phase = phase;
  return a;
}

// The default id differs from that of prompt(), so the two helpers can be used in one state
// without sharing a request id.
activityRef compaction(std::string id = "9") {
  auto a = prompt(activityPhase::pending, std::move(id));
  a->kind = activityKind::compactionKind;
  return a;
}

std::shared_ptr<const daemon::OperationHandle> handle(std::string id) {
  auto h = std::make_shared<daemon::OperationHandle>();
  h->id = std::move(id);
  return h;
}

// Keeps the order of the effects, so comparing the result checks the sequence as well as the
// selection. What an effect carries has to be checked separately.
std::vector<K> kinds(const effects& fx) {
  std::vector<K> out;
  for (const effect& e : fx) out.push_back(e.what);
  return out;
}

// Gives "" when there is no error, which lets the tables write "not refused" as an empty text. The
// text is read after toRPCError, so it is the one in the RPC error.
std::string message(const Error& err) { return err ? toRPCError(err).Text : std::string(); }
// The reason is compared as encoded JSON, quotes included, which is why the expected values read
// "\"busy\"" and not "busy".
std::string reason(const Error& err) {
  if (!err) return {};
  auto data = toRPCError(err).Data;
  return data.count("reason") ? data["reason"] : std::string();
}

// One admission attempt. compact selects acceptCompact over acceptPrompt, refusalReason is looked
// at only when refusal is not empty, and queuedAfter describes the slot afterwards, whether this
// request or the setup filled it.
struct admissionCase {
  const char* name;
  std::function<void(sessionState&)> setup;
  bool compact;
  const char* refusal;  // empty: not refused
  const char* refusalReason;
  std::vector<K> fx;
  bool queuedAfter;
};

// A request ends in one of three ways: it starts at once (one admit or compact effect), it waits
// in the queued slot (no effects), or it is refused with a text and a reason. An active prompt
// that is neither cancelled nor finishing refuses another prompt but lets a compaction queue.
TEST(ActivityTest, AdmissionOfPromptsAndCompactions) {
  // The returned closure runs after this call has ended, so it captures the phase and the flag by
  // value. The activity is created when the closure runs, on the state of that row.
  auto running = [](activityPhase p, bool cancelRequested = false) {
    return [=](sessionState& s) {
      s.active = prompt(p);
      s.active->cancelRequested = cancelRequested;
    };
  };
  const std::vector<admissionCase> cases = {
      {"idle prompt starts", [](sessionState&) {}, false, "", "", {K::admit}, false},
      {"idle compaction starts", [](sessionState&) {}, true, "", "", {K::compact}, false},
      {"configuring",
       [](sessionState& s) { s.obs = observation::configuring; },
       false,
       "Session setup is in progress",
       "\"busy\"",
       {},
       false},
      {"buffering compaction",
       [](sessionState& s) { s.obs = observation::buffering; },
       true,
       "Session setup is in progress",
       "\"busy\"",
       {},
       false},
      {"detached",
       [](sessionState& s) { s.obs = observation::detached; },
       false,
       "Resume the session before sending another prompt",
       "\"observation_uncertain\"",
       {},
       false},
      {"uncertain compaction",
       [](sessionState& s) { s.obs = observation::uncertain; },
       true,
       "Resume the session before sending another prompt",
       "\"observation_uncertain\"",
       {},
       false},
      {"running prompt refuses a prompt",
       running(activityPhase::accepted),
       false,
       "A prompt is already active",
       "\"busy\"",
       {},
       false},
      {"running compaction refuses a prompt",
       [](sessionState& s) { s.active = compaction(); },
       false,
       "A prompt is already active",
       "\"busy\"",
       {},
       false},
      {"cancelled prompt queues", running(activityPhase::accepted, true), false, "", "", {}, true},
      {"finishing prompt queues", running(activityPhase::finishing), false, "", "", {}, true},
      {"running prompt queues a compaction",
       running(activityPhase::pending),
       true,
       "",
       "",
       {},
       true},
      {"a turn queues", [](sessionState& s) { s.turn = "t"; }, false, "", "", {}, true},
      {"inherited inputs queue a compaction",
       [](sessionState& s) { s.inherited = {"i"}; },
       true,
       "",
       "",
       {},
       true},
      {"a third request is refused",
       [](sessionState& s) {
         // Both slots are taken here, so there is no room for the new request. The row expects a
         // filled queue afterwards because "2" must survive the refusal.
         s.active = prompt(activityPhase::finishing);
         s.queued = prompt(activityPhase::pending, "2");
       },
       false,
       "An activity is already waiting",
       "\"busy\"",
       {},
       true},
  };
  for (const admissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    sessionState s;
    c.setup(s);
    // Tells a request queued by this call from one the setup placed there; without it the last row
    // would compare the id "2" with "7".
    const bool hadQueued = s.queued != nullptr;
    // No setup uses the id "7", so finding it in the queued slot proves that this very request was
    // queued.
    transition t = c.compact ? acceptCompact(s, req("7")) : acceptPrompt(s, {"{}"}, req("7"));
    if (*c.refusal) {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(message(t.error()), c.refusal);
      EXPECT_EQ(reason(t.error()), c.refusalReason);
    } else {
      ASSERT_TRUE(t.ok()) << t.error().Message();
      EXPECT_EQ(kinds(*t), c.fx);
    }
    EXPECT_EQ(s.queued != nullptr, c.queuedAfter);
    if (c.queuedAfter && !hadQueued) {
      EXPECT_EQ(s.queued->req.ID, "7");
    }
  }
}

TEST(ActivityTest, CancelOfPendingPromptWaitsForAcceptanceAndIsSentOnce) {
  sessionState s;
  auto t = acceptPrompt(s, {"{}"}, req("1"));
  ASSERT_TRUE(t.ok());
  // Stands in for the handle a submission would supply; the cancel effect further down must carry
  // its id.
  s.active->handle = handle("in-1");
  // Cancelled before the daemon accepted the input: only marked.
  EXPECT_TRUE(cancel(s).empty());
  EXPECT_TRUE(s.active->cancelRequested);
  // The acceptance (here the submission's success) sends it.
  effects fx = submitted(s, s.active, {});
  ASSERT_EQ(kinds(fx), std::vector<K>{K::cancel});
  EXPECT_EQ(fx[0].id, "in-1");
  // A later membership and a second cancel send nothing more.
  EXPECT_TRUE(turnMembership(s, "t1", {"in-1"}).empty());
  EXPECT_TRUE(cancel(s).empty());
  // The confirmed cancellation finishes the prompt "cancelled".
  protocol::InputCancellation c;
  c.Result = "cancelled";
  // The confirmation names both the input id and the activity. It only moves the prompt to
  // finishing; the activity stays in the active slot.
  fx = cancelled(s, "in-1", s.active, {}, c);
  ASSERT_EQ(kinds(fx), std::vector<K>{K::finish});
  EXPECT_EQ(fx[0].result, stopResult("cancelled"));
  EXPECT_EQ(s.active->phase, activityPhase::finishing);
}

TEST(ActivityTest, QueuedPromptStartsOnlyAfterTheAnswerIsWritten) {
  sessionState s;
  ASSERT_TRUE(acceptPrompt(s, {"{}"}, req("1")).ok());
  // Holds its own reference, because s.active points to the second prompt once the first answer is
  // written, and the late calls below must still name the first.
  activityRef first = s.active;
  first->handle = handle("in-1");
  submitted(s, first, {});
  ASSERT_TRUE(turnMembership(s, "t1", {"in-1"}).empty());
  effects fx = turnCompleted(s, "t1", {"in-1"}, "completed");
  ASSERT_EQ(kinds(fx), std::vector<K>{K::finish});
  EXPECT_EQ(fx[0].result, stopResult("end_turn"));
  // Decided but not written: the next prompt waits.
  ASSERT_TRUE(acceptPrompt(s, {"{}"}, req("2")).ok());
  ASSERT_TRUE(s.queued);
  // Late results of the finished activity change nothing.
  EXPECT_TRUE(submitted(s, first, New("late")).empty());
  EXPECT_TRUE(turnCompleted(s, "t1", {"in-1"}, "failed").empty());
  fx = responseWritten(s, first);
  // Writing the answer is what frees the active slot: the queued prompt moves into it and is
  // admitted in the same step, and the old turn is forgotten.
  EXPECT_EQ(kinds(fx), (std::vector<K>{K::clearReconciliation, K::admit}));
  EXPECT_EQ(s.active->req.ID, "2");
  EXPECT_TRUE(s.turn.empty());
  EXPECT_TRUE(responseWritten(s, first).empty());
}

TEST(ActivityTest, InheritedInputsHoldThePromptUntilTheirTurnOrCancellationEnds) {
  protocol::InputCancellation confirmed;
  // "not_pending" alone does not say what became of the input; together with the delivery
  // "cancelled" it counts as a confirmed cancellation.
  confirmed.Result = "not_pending";
  confirmed.Input.Delivery = "cancelled";
  {
    SCOPED_TRACE("turn completes");
    sessionState s;
    s.inherited = {"old-1"};
    ASSERT_TRUE(acceptPrompt(s, {"{}"}, req("1")).ok());
    ASSERT_TRUE(s.queued);
    // A turn holding none of the inherited inputs is not adopted, so its completion could not
    // release the queued prompt.
    EXPECT_TRUE(turnMembership(s, "t0", {"someone-else"}).empty());
    EXPECT_TRUE(s.turn.empty());
    turnMembership(s, "t0", {"old-1"});
    EXPECT_EQ(s.turn, "t0");
    // Naming the inherited input is not enough: the completed turn must also be the adopted one,
    // "t0".
    EXPECT_TRUE(turnCompleted(s, "other", {"old-1"}, "completed").empty());
    effects fx = turnCompleted(s, "t0", {"old-1"}, "completed");
    EXPECT_EQ(kinds(fx), (std::vector<K>{K::clearReconciliation, K::admit}));
    EXPECT_TRUE(s.inherited.empty());
  }
  {
    SCOPED_TRACE("cancellation confirmed");
    sessionState s;
    s.inherited = {"old-1"};
    ASSERT_TRUE(acceptPrompt(s, {"{}"}, req("1")).ok());
    effects fx = cancel(s);
    // The queued prompt is answered, the inherited input cancelled.
    ASSERT_EQ(kinds(fx), (std::vector<K>{K::respond, K::cancel}));
    EXPECT_EQ(fx[1].id, "old-1");
    // An inherited input belongs to no activity of this session, so the effect carries none, and
    // its outcome is handed back below with a null activity.
    EXPECT_FALSE(fx[1].act);
    ASSERT_TRUE(acceptPrompt(s, {"{}"}, req("2")).ok());
    fx = cancelled(s, "old-1", nullptr, {}, confirmed);
    // Only "old-1" held prompt "2" back, so its confirmed cancellation admits the prompt without
    // waiting for a turn to complete.
    EXPECT_EQ(kinds(fx), std::vector<K>{K::admit});
  }
}

TEST(ActivityTest, CancellationResults) {
  // delivery matters in the "not_pending" rows: "cancelled" finishes the prompt, "completed"
  // leaves it open with the session still sound. err outweighs the result, as the last row shows:
  // even "cancelled" then loses the session.
  struct row {
    const char* result;
    const char* delivery;
    bool err;
    std::vector<K> fx;
    const char* lost;  // the markLost text, empty when the session stays sound
  };
  const std::vector<row> rows = {
      {"cancelled", "", false, {K::finish}, ""},
      {"not_pending", "cancelled", false, {K::finish}, ""},
      {"not_pending", "completed", false, {}, ""},
      {"interrupt_requested", "", false, {}, ""},
      {"shared_running",
       "",
       false,
       {K::clearReconciliation, K::finish},
       "Daemon violated exclusive ACP input contract"},
      {"bogus", "", false, {K::clearReconciliation, K::finish}, "Unknown cancellation result"},
      {"cancelled",
       "",
       true,
       {K::clearReconciliation, K::finish},
       "Cancellation could not be reconciled"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.result) + "/" + r.delivery);
    sessionState s;
    s.active = prompt(activityPhase::accepted);
    s.active->handle = handle("in");
    // Both flags are set to match a cancellation that was already sent, the point at which its
    // result can arrive.
    s.active->cancelRequested = s.active->cancelSent = true;
    protocol::InputCancellation c;
    c.Result = r.result;
    if (*r.delivery) c.Input.Delivery = r.delivery;
    // An empty Error means that the cancel call itself succeeded, so only the result and the
    // delivery in c decide.
    effects fx = cancelled(s, "in", s.active, r.err ? New("boom") : Error{}, c);
    EXPECT_EQ(kinds(fx), r.fx);
    if (*r.lost) {
      EXPECT_EQ(s.obs, observation::uncertain);
      EXPECT_EQ(message(s.failure), r.lost);
      // Its cancellation had been asked for, so the answer is "cancelled".
      EXPECT_EQ(fx.back().result, stopResult("cancelled"));
    } else {
      EXPECT_EQ(s.obs, observation::observing);
    }
  }
}

TEST(ActivityTest, TurnOutcomesAndRecordedFailures) {
  struct row {
    const char* outcome;
    bool cancelRequested;
    bool recorded;
    const char* result;  // empty: an error answer
    const char* message;
    const char* reason;
  };
  // A cancel request wins over a failed turn, even one with a recorded failure. An outcome the
  // code does not know, here "other", is answered like "completed".
  const std::vector<row> rows = {
      {"completed", false, false, "end_turn", "", ""},
      {"other", false, false, "end_turn", "", ""},
      {"interrupted", false, false, "cancelled", "", ""},
      {"failed", true, true, "cancelled", "", ""},
      {"failed", false, true, "", "model exploded", "\"turn_failed\""},
      {"failed", false, false, "", "The turn failed", "\"internal_error\""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.outcome) + (r.recorded ? " recorded" : ""));
    sessionState s;
    s.turn = "t";
    s.active = prompt(activityPhase::accepted);
    s.active->cancelRequested = r.cancelRequested;
    // A failure recorded before the turn ends supplies the text and reason of the answer; without
    // one the generic "The turn failed" is used.
    if (r.recorded) s.failure = newRPCError(-32603, "model exploded", "turn_failed");
    // The activity has no handle and the input list is empty, so the turn id alone must tie this
    // completion to the active prompt.
    effects fx = turnCompleted(s, "t", {}, r.outcome);
    ASSERT_EQ(kinds(fx), std::vector<K>{K::finish});
    if (*r.result) {
      EXPECT_EQ(fx[0].result, stopResult(r.result));
      EXPECT_FALSE(fx[0].failure);
    } else {
      EXPECT_EQ(message(fx[0].failure), r.message);
      EXPECT_EQ(reason(fx[0].failure), r.reason);
    }
  }
  sessionState s;
  // The turn of a fresh state is empty too, so merely comparing ids would match; an empty id has
  // to be turned away by itself.
  EXPECT_TRUE(turnCompleted(s, "", {}, "completed").empty()) << "no turn id changes nothing";
}

// An API error is a definite refusal: the prompt is finished and the session stays usable. With an
// uncertain outcome the phase decides: an accepted prompt is known to have arrived and goes on, a
// pending one costs the session its observation. Other errors on a pending prompt are treated the
// same way.
TEST(ActivityTest, SubmissionErrors) {
  struct row {
    const char* name;
    Error err;
    activityPhase phase;
    bool cancelRequested;
    std::vector<K> fx;
    bool lost;
  };
  auto api = [](const char* code) {
    return Error(std::make_shared<daemon::APIError>(400, code, "bad image"));
  };
  Error uncertain(std::make_shared<daemon::UncertainOutcomeError>(New("reset"), "submit input"));
  const std::vector<row> rows = {
      {"refused image", api("image_invalid"), activityPhase::pending, false, {K::finish}, false},
      {"refused after cancel",
       api("invalid_request"),
       activityPhase::pending,
       true,
       {K::finish},
       false},
      {"uncertain but accepted", uncertain, activityPhase::accepted, false, {}, false},
      {"uncertain and pending",
       uncertain,
       activityPhase::pending,
       false,
       {K::clearReconciliation, K::finish},
       true},
      {"other error",
       New("connection refused"),
       activityPhase::pending,
       false,
       {K::clearReconciliation, K::finish},
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sessionState s;
    s.active = prompt(r.phase);
    s.active->cancelRequested = r.cancelRequested;
    effects fx = submitted(s, s.active, r.err);
    EXPECT_EQ(kinds(fx), r.fx);
    EXPECT_EQ(s.obs == observation::uncertain, r.lost);
    // Leaves just the two refused rows. The cancelled one is answered as cancelled instead of
    // failed; the other must give -32602, the JSON-RPC code for invalid params, with the API
    // error's code as its reason.
    if (!fx.empty() && !r.lost) {
      if (r.cancelRequested) {
        EXPECT_EQ(fx[0].result, stopResult("cancelled"));
      } else {
        EXPECT_EQ(toRPCError(fx[0].failure).Code, -32602);
        EXPECT_EQ(reason(fx[0].failure), "\"image_invalid\"");
      }
    }
  }
}

TEST(ActivityTest, MarkLostAnswersQueuedAndActiveOrWritesADiagnostic) {
  {
    sessionState s;
    // With no request to answer, the text would reach nobody, so it goes out as a diagnostic.
    effects fx = markLost(s, "gone");
    ASSERT_EQ(kinds(fx), (std::vector<K>{K::clearReconciliation, K::diagnostic}));
    EXPECT_EQ(fx[1].message, "gone");
  }
  sessionState s;
  s.active = prompt(activityPhase::accepted);
  s.queued = prompt(activityPhase::pending, "2");
  effects fx = markLost(s, "gone");
  // The queued request never started and gets a direct respond, while the active one goes through
  // finish. The queued one is answered first.
  ASSERT_EQ(kinds(fx), (std::vector<K>{K::clearReconciliation, K::respond, K::finish}));
  EXPECT_EQ(fx[1].requestID, "2");
  EXPECT_EQ(message(fx[1].failure), "gone");
  EXPECT_EQ(reason(fx[2].failure), "\"observation_uncertain\"");
  EXPECT_FALSE(s.queued);
  EXPECT_EQ(s.obs, observation::uncertain);
  // Uncertain is never left: a later prompt is refused.
  EXPECT_FALSE(acceptPrompt(s, {}, req("3")).ok());
}

TEST(ActivityTest, CompactionIsAnsweredAtOnceOnCancelAndLateOutcomeIsIgnored) {
  sessionState s;
  ASSERT_TRUE(acceptCompact(s, req("9")).ok());
  // cancel empties the active slot, so the reference is kept to deliver the late outcome for the
  // same activity.
  activityRef act = s.active;
  effects fx = cancel(s);
  // Unlike a prompt, which waits for the daemon to confirm, a compaction is answered directly and
  // its slot is free at once.
  ASSERT_EQ(kinds(fx), std::vector<K>{K::respond});
  EXPECT_EQ(fx[0].result, stopResult("cancelled"));
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(completeCompact(s, act, {}, true, {}, "sid").empty());
}

TEST(ActivityTest, CompactionFailureIsReportedAndAnsweredEndTurn) {
  for (bool supported : {true, false}) {
    SCOPED_TRACE(supported);
    sessionState s;
    ASSERT_TRUE(acceptCompact(s, req("9")).ok());
    protocol::CompactionResult r;
    r.State = "failed";
    // A detail over 4096 bytes, cut before a two-byte character.
    r.Failure = protocol::SafeReason{"x", std::string(4095, 'a') + "\xc3\xa9tail"};
    effects fx = completeCompact(s, s.active, r, supported, {}, "sid");
    std::vector<K> want = {K::clearReconciliation, K::update, K::respond};
    // A client that supports it gets one more update, placed right after clearReconciliation and
    // before the failure text.
    if (supported) want.insert(want.begin() + 1, K::update);
    ASSERT_EQ(kinds(fx), want);
    // The failure text is the last update, just before the respond: index 1 of 3 effects, or 2 of
    // 4 when supported.
    const std::string& chunk = fx[want.size() - 2].message;
    EXPECT_NE(chunk.find("Context compaction failed: "), std::string::npos);
    // The detail has 4095 + 2 + 4 = 4101 bytes, and the 4096th is the first half of the two-byte
    // character. A cut exactly at the limit would leave broken UTF-8, so the character must be
    // gone in both its escaped and its raw form.
    EXPECT_EQ(chunk.find("\\u00e9"), std::string::npos);
    EXPECT_EQ(chunk.find("\xc3\xa9"), std::string::npos);
    EXPECT_NE(chunk.find(compactionID("sid", "9")), std::string::npos);
    EXPECT_EQ(fx.back().result, stopResult("end_turn"));
  }
}

TEST(ActivityTest, CompactionIDIsStableAndDerivedFromSessionAndRequest) {
  EXPECT_EQ(compactionID("s", "1"), compactionID("s", "1"));
  // Request ids enter as JSON text, so the number 1 and the string "1" must not share a compaction
  // id.
  EXPECT_NE(compactionID("s", "1"), compactionID("s", "\"1\""));
  const std::string id = compactionID("s", "1");
  ASSERT_EQ(id.size(), std::string("acp-compaction-").size() + 24);
  // The prefix has 15 characters, and the first 24 hex digits of the digest follow. The length 3
  // is passed because the zero byte would otherwise end the string, and the literal is split so
  // that the "1" is not read as part of the octal escape.
  EXPECT_EQ(id.substr(15), sys::Sha256Hex(std::string("s\0"
                                                      "1",
                                                      3))
                               .substr(0, 24));
}

TEST(ActivityTest, ConfigurationRefusals) {
  struct row {
    const char* name;
    std::function<void(sessionState&)> setup;
    const char* refusal;
  };
  const std::vector<row> rows = {
      {"idle", [](sessionState&) {}, ""},
      {"finishing prompt, nothing queued",
       [](sessionState& s) {
         // A finishing prompt does not block a change even though its turn is still set; the same
         // turn with no activity does, as a later row shows.
         s.active = prompt(activityPhase::finishing);
         s.turn = "t";
       },
       ""},
      {"uncertain", [](sessionState& s) { s.obs = observation::uncertain; },
       "Resume the session before changing its configuration"},
      {"detached", [](sessionState& s) { s.obs = observation::detached; },
       "Session setup is in progress"},
      {"running", [](sessionState& s) { s.active = prompt(activityPhase::accepted); },
       "Wait for the current turn before changing its configuration"},
      {"turn without activity", [](sessionState& s) { s.turn = "t"; },
       "Wait for the current turn before changing its configuration"},
      {"queued behind finishing",
       [](sessionState& s) {
         // The queued prompt makes the difference here: a finishing prompt alone would allow the
         // change, but a request is waiting to start.
         s.active = prompt(activityPhase::finishing);
         s.queued = prompt(activityPhase::pending, "2");
       },
       "Wait for the current turn before changing its configuration"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sessionState s;
    r.setup(s);
    // message() turns "no error" into "", so the rows that allow the change are checked by the
    // same comparison.
    EXPECT_EQ(message(configRefusal(s)), r.refusal);
  }
}

}  // namespace
}  // namespace veltra::acp::detail
