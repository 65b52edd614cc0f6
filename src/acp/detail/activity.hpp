// What an editor session is doing: the running and the waiting request, the
// daemon turn it follows and how far its event stream can be trusted. The
// transitions are pure: they change only this record and return either a
// refusal or the effects the session applies, in order, under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acp/detail/rpc.hpp"
#include "daemon/core/operation_handle.hpp"
#include "platform/error.hpp"
#include "protocol/records_actions.hpp"
#include "protocol/records_input.hpp"

namespace veltra::acp::detail {

enum class observation {
  observing = 0,    // events are applied as they arrive
  configuring = 1,  // a configuration change is being written
  buffering = 2,    // events are buffered while history is loaded
  detached = 3,     // the attachment or stream ended while idle
  uncertain = 4,    // what the editor saw may differ from the daemon; never left
};

enum class activityKind { promptKind = 0, compactionKind = 1 };
enum class activityPhase { pending = 0, accepted = 1, finishing = 2 };

// One prompt or "/compact" request of the editor.
struct activity {
  std::shared_ptr<const daemon::OperationHandle> handle;  // the prepared input
  std::string key;                                        // idempotency key (version 2)
  std::vector<std::string> original;                      // the editor's blocks (version 2)
  std::vector<std::string> retries;                       // repeated request ids (version 2)
  std::vector<std::string> blocks;                        // the translated blocks
  request req;                                            // whose id is answered
  activityKind kind = activityKind::promptKind;
  activityPhase phase = activityPhase::pending;
  bool acknowledged = false;
  bool cancelRequested = false;
  bool cancelSent = false;

  // The prepared input's id; empty before Prepare.
  std::string inputID() const { return handle ? handle->ID() : std::string(); }
};
using activityRef = std::shared_ptr<activity>;

// One action a transition asks the session to take.
struct effect {
  enum class kind {
    respond,              // answer req at once with result or failure
    finish,               // the activity's final answer, behind all queued output
    accepted,             // version 2: announce the acceptance
    submit,               // submit the prepared input in a task
    admit,                // prepare the prompt's daemon input
    compact,              // start the compaction in a task
    cancel,               // cancel daemon input id (activity may be none) in a task
    diagnostic,           // one line on the diagnostics stream
    clearReconciliation,  // forget the reconciliation bookkeeping
    fetchWindow,          // read the context window for generation
    update,               // one session/update with value
  };
  kind what = kind::diagnostic;
  activityRef act;
  std::string result;  // a raw JSON result (respond, finish)
  Error failure;       // the error answer (respond, finish)
  std::string requestID;
  std::string id;       // cancel: the input id
  std::string message;  // diagnostic text, or the update's raw JSON value
  int64_t generation = 0;
};
using effects = std::vector<effect>;

struct sessionState {
  activityRef active;
  activityRef queued;
  Error failure;  // the turn's recorded failure, or the one that made the session uncertain
  std::string turn;
  std::vector<std::string> inherited;
  observation obs = observation::observing;
};

// {"stopReason": reason}.
std::string stopResult(std::string_view reason);

// A refusal, or the effects to apply.
using transition = Result<effects>;

// Task results take their activity by value: it is often the very pointer in
// the state that the transition resets.
transition acceptPrompt(sessionState& s, std::vector<std::string> blocks, const request& req);
transition acceptCompact(sessionState& s, const request& req);
effects submitted(sessionState& s, activityRef act, const Error& err);
effects cancel(sessionState& s);
effects cancelled(sessionState& s, std::string_view inputID, activityRef act, const Error& err,
                  const protocol::InputCancellation& result);
effects responseWritten(sessionState& s, activityRef act);
effects markLost(sessionState& s, std::string_view message);
effects turnMembership(sessionState& s, std::string_view turnID,
                       const std::vector<std::string>& submissions);
effects turnCompleted(sessionState& s, std::string_view turnID,
                      const std::vector<std::string>& submissions, std::string_view outcome);
effects completeCompact(sessionState& s, activityRef act, const protocol::CompactionResult& result,
                        bool editorSupportsCompaction, const Error& err,
                        std::string_view sessionID);
// Empty when a configuration change may go ahead.
Error configRefusal(const sessionState& s);

// The acceptance step, for an active activity that is not finishing (also
// applied by the session on an "accepted" receipt).
void acceptanceStep(sessionState& s, effects& out);

// "acp-compaction-" and 24 hexadecimal digits from the session id and the
// request id's JSON text: the same request always gets the same id.
std::string compactionID(std::string_view sessionID, std::string_view requestID);

}  // namespace veltra::acp::detail
