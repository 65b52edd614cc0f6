// The test daemon's scripted assistant: the stand-in for the model that runs
// the turn of each committed message input, publishes it on the session's
// event stream and records it in the session's history (the prompt as a
// "user" entry, the answer as an "assistant" entry, each at the position
// after the session's last entry). A turn publishes what a daemon's turn
// does, in this order:
//
//   "input"           the receipt naming the turn (the client's turn membership)
//   "message"         the user's entry, with the input's id (in the same batch)
//   "status"          phase "running" under the turn's id
//   "error"           only when scripted: a failure of the turn, with its run id
//   "text"            the answer as live text
//   "message"         the assistant's entry, replacing that live message
//   "committed"       the entry's position as high water, the same live id
//   "usage"           what the turn used
//   "turn_completed"  naming the input, with the scripted outcome as its state
//   "status"          phase "idle", only after the completion, and only
//                     when no waiting input follows
//
// An interrupted turn, or one scripted without a message, leaves out the
// answer and ends the same way. The inputs that waited behind a turn then
// run in their order, each a turn of its own in the same order, the next
// one's "input" right after the last one's "turn_completed".
//
// By default the answer is "You said: " and the prompt, and the turn ends
// "completed" before the input's reply is sent, so the demo's reply is
// stable. A turn that is scripted to take time (a delay or a hold) keeps the
// session running under the turn's id as its run id, until it ends, is
// interrupted (POST /sessions/{id}/interrupt for that run) or its input is
// cancelled; an interrupted turn ends with the state "interrupted" and no
// message. Inputs that arrive while such a turn runs wait, pending, as
// behind any running work, and take their scripts when their turns start.
// Other input kinds (continuations, commands,
// skills) run a turn without an answer: membership and completion only, and
// they take no script.
//
// Scripts are taken by the next message turns of any session, oldest first;
// when none is queued the default turn runs. Control from inside the process
// goes through Script, SetDefault and Release; from outside, the same
// control document is read from the environment variable
// VELTRA_TESTDAEMON_ASSISTANT when veltra-testdaemon starts (which is how a
// test reaches a daemon that the launcher starts) or posted to
// POST /testdaemon/assistant. The document:
//
//   {"clear": true,            drop the queued scripts first
//    "default": {turn},        replaces the default turn
//    "turns": [{turn}, ...],   queued for the next turns, in order
//    "release": true}          lets held turns go on as scripted
//
// where a turn is
//
//   {"outcome": "failed",        the completion's state: "completed" (the
//                                default), "failed", "interrupted", ...
//    "reply": "text",            the answer (any text, control characters too)
//    "message": false,           no answer at all: no text, no message
//    "error": "text",            an "error" event before the answer
//    "error_code": "code",       its code ("model_error" by default)
//    "delay_ms": 200,            the turn runs this long before the answer
//    "hold": true,               and runs until interrupted or released
//    "cancel": "not_pending"}    what cancelling the turn's input answers
//
// Without "cancel", cancelling the input of a running turn answers
// "interrupt_requested" and interrupts the turn; once the turn has ended the
// sessions family answers as for any input ("not_pending"). Unknown members
// are refused so that a misspelt script does not pass silently.
// GET /testdaemon/assistant reads {"queued","running","turns"}: scripts
// waiting, turns running now, turns run so far.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

class SessionEvents;
class SessionHistories;

// One scripted turn; the defaults make the deterministic echo.
struct TurnScript {
  std::string outcome = "completed";
  std::optional<std::string> reply;  // none: "You said: " and the prompt
  bool message = true;
  std::optional<std::string> error;
  std::string error_code = "model_error";
  int64_t delay_ms = 0;
  bool hold = false;
  std::optional<std::string> cancel;
};

struct AssistantControl {
  bool clear = false;
  std::optional<TurnScript> default_turn;
  std::vector<TurnScript> turns;
  bool release = false;
};

Result<AssistantControl> ParseAssistantControl(std::string_view json);

class Assistant {
 public:
  // Publishes on events, records in histories; ends running turns through
  // sessions.
  Assistant(Sessions& sessions, SessionEvents& events, SessionHistories& histories);
  ~Assistant();  // stops the worker; turns still running never end
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  std::vector<FamilyRoute> Routes();

  // Queued for the next message turns, in order.
  void Script(std::vector<TurnScript> turns);
  void SetDefault(TurnScript turn);
  void ClearScripts();
  // Held turns go on as scripted (their delay counts from now).
  void Release();
  Error Apply(const AssistantControl& control);
  // Turns run so far, and turns running now (until their end is published).
  int64_t Turns() const;
  int64_t Running() const;

  // ---- called by the sessions family ----
  // Under its lock: takes the turn's script; true when the turn keeps
  // running (the session then shows it as its run).
  bool StartTurn(const Sessions::Turn& turn);
  // After the lock, before the input's reply: publishes the turn, and ends
  // it unless it keeps running (then the inputs waiting behind it run).
  void Committed(const Sessions::Turn& turn);
  // Under its lock: the answer to a cancellation of the input, when the
  // assistant has one.
  std::optional<std::string> CancelAnswer(const std::string& session, const std::string& input);
  // Under its lock: the session's run was interrupted; true when it is a
  // turn of the assistant's, which then ends it.
  bool Interrupted(const std::string& session, const std::string& run);

 private:
  struct running {
    std::string session;
    std::string input;
    std::string turn;
    std::string reply;
    TurnScript script;
    std::chrono::steady_clock::time_point due;
    bool interrupted = false;
    bool keeps_running = false;
    bool published = false;  // its membership is out: the worker may end it
  };

  // Publishes the turn's opening; returns the turn, taken off running_,
  // when it does not keep running.
  std::optional<running> open(const Sessions::Turn& turn);
  // Ends the turn, and runs the inputs that waited behind it one turn each
  // until one keeps running or none is left.
  void endTurns(running turn);
  // Publishes what follows the membership: the error, the answer (recorded
  // in the history too) and the completion (only the completion for an
  // interrupted turn), then the idle status when idle.
  void finish(const running& turn, bool idle);
  void work(std::stop_token stop);
  void wake();  // under mu_: the worker looks again

  Sessions& sessions_;
  SessionEvents& events_;
  SessionHistories& histories_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  TurnScript default_;
  std::vector<TurnScript> queued_;
  std::vector<running> running_;                                    // started turns until they end
  std::map<std::string, std::string, std::less<>> cancel_answers_;  // "session/input"
  int64_t turns_ = 0;
  int64_t finishing_ = 0;  // turns taken off running_ whose end is being published
  uint64_t wakes_ = 0;
  std::jthread worker_;  // started by the first turn that takes time; last, so it stops first
};

}  // namespace veltra::testdaemon
