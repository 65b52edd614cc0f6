// One editor session bound to one daemon session of kind "acp" under a
// leased attachment: it keeps the lease alive, follows the session's event
// stream, turns prompts into daemon inputs and the ends of their turns into
// answers. Every decision is a transition of the activity state machine;
// the session applies its effects under mu. No daemon call and no wait is
// made with mu held. Lock order: the adapter's sessionsMu, then a session's
// mu, then the writer's own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/backend.hpp"
#include "acp/detail/activity.hpp"
#include "acp/detail/adapter.hpp"
#include "acp/detail/reconcile.hpp"
#include "acp/detail/resources.hpp"
#include "acp/detail/usage.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::acp::detail {

// A one-shot signal that any number of tasks may wait for.
class oneShot {
 public:
  void fire();
  bool fired() const;
  // Waits for the signal or the end of either context: empty when it fired,
  // else the ended context's error.
  Error wait(const Context& a, const Context& b) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

class session final : public reconcileSink, public std::enable_shared_from_this<session> {
 public:
  // newSession: the record of an attachment; the caller sets the fields
  // below, registers it and then calls start without mu.
  static std::shared_ptr<session> make(adapter& a, const protocol::ACPAttachment& attachment,
                                       bool v2);
  ~session() override;

  // Only make builds a session (the token keeps the constructor its own).
  struct token {
    explicit token() = default;
  };
  session(token, adapter& a, const protocol::ACPAttachment& attachment, bool v2);

  // Starts the observation and heartbeat tasks.
  void start();
  // Takes mu. False only when the session is detached: nothing was done.
  bool prompt(std::vector<std::string> blocks, const request& req);
  void cancelPrompt();
  // Cancels everything and waits (without mu) for the active activity's
  // final message, the end of the session or the end of ctx.
  Error cancelForClose(const Context& ctx);
  // With mu held: the session becomes uncertain.
  void failLocked(std::string_view message);
  // Ends the session's context and so every task of it.
  void stop() { stop_(); }
  // With mu held: one event of the stream.
  void observeLocked(daemon::StreamEvent& event);
  // With mu held: a "usage", "compacted" or "invalidate" event, which
  // concerns the session whatever turn runs (live or replayed).
  void sessionEventLocked(const daemon::StreamEvent& event);
  // With mu held: the effects of a transition, in order.
  void runEffects(const effects& fx);

  // With mu held: a live event of the stream; while buffering it is held
  // back (bounded), and an error ends the stream.
  Error consumeLocked(daemon::StreamEvent& event);
  // Holds live events back while a load or a reattachment runs, and lets
  // them through afterwards.
  void pauseObservation();
  void resumeObservation();
  Error drainBufferedLocked();
  // Replays the history up to the attachment's cutoff, answers req, then
  // lets the held events through. On failure req is left unanswered.
  Error load(const request& req);
  // Makes the stream signal readiness after its first batch rather than on
  // subscription (a reattachment); before start.
  void readyOnFirstBatch() { readyOnBatch_ = true; }
  // Waits up to limit for the stream to be ready: false when it was not.
  bool waitReady(const Context& ctx, std::chrono::milliseconds limit, Error& ended) const;
  // The end of input: when the active prompt is still pending and its
  // submission has started, waits until that submission has returned (the
  // input sent and, when its outcome was unknown, its receipt read), no
  // longer than the submission's own limit and not past the end of ctx or
  // of the session. Nothing else is waited for.
  void awaitSubmission(const Context& ctx);

  const std::string& id() const { return id_; }
  // The session's own context: it ends with the session.
  const Context& context() const { return ctx_; }
  bool v2() const { return v2_; }

  // Version 2, all with mu held: a prompt (admitted, held or answered at
  // once), the acknowledgement of an accepted one, the end of one that never
  // reached the daemon, the answer to every held one, the admission of the
  // oldest held one when the session is free, and a state update.
  void v2Prompt(std::vector<std::string> blocks, const request& req);
  void v2Accepted(const activityRef& act);
  void finishPending(const activityRef& act, const std::string& result, const Error& err);
  void rejectHeld(const Error& err);
  void nextHeld();
  void v2State(std::string_view state, std::string_view stopReason);
  // With mu held: an input the daemon holds; an id of 36 characters ends in
  // the suffix of the key it was sent under, which is then known as accepted.
  void rememberInputLocked(const std::string& inputID);

  // The session/update notification line of an update value.
  std::string updateLine(std::string_view value) const;

  // reconcileSink, all with mu held.
  void sendUpdate(std::string value) override;
  void sendText(std::string_view kind, std::string_view messageID, std::string_view text) override;
  void fail(std::string_view message) override { failLocked(message); }
  bool uncertain() const override { return state.obs == observation::uncertain; }

  std::mutex mu;
  // Guarded by mu.
  sessionState state;
  reconciler rec;
  std::string cwd;
  std::vector<protocol::ACPMCPServer> servers;
  ACPSettings settings;
  bool compactionEnabled = false;
  bool planUpdates = false;
  bool replayV2 = false;
  int64_t historyCutoff = 0;
  int64_t observedHistory = 0;
  int64_t keyHistoryCutoff = 0;
  protocol::Cursor cursor;
  std::vector<daemon::StreamEvent> buffered;
  size_t bufferedBytes = 0;
  Error bufferFailure;
  std::function<void()> replayCancel;
  usageState usage;                                 // usage reports waiting and the context window
  sessionResources resources;                       // title, commands and plan as last sent
  std::vector<activityRef> held;                    // version 2, oldest first
  std::map<std::string, std::string> acceptedKeys;  // key suffix -> input id

 private:
  void observe();
  void heartbeat();
  // Algorithms of the effects.
  void admit(const activityRef& act);
  void submit(const activityRef& act);
  void cancelInput(const activityRef& act, const std::string& inputID);
  void compact(const activityRef& act);
  void finishWithBarrier(const activityRef& act, const std::string& result, const Error& err);
  void writeFinal(const activityRef& act, const std::string& message);
  void prepareInput(const activityRef& act);
  void restoreInputKeys(const activityRef& act);
  Error finishV2Load(const Context& ctx);
  void disconnect(std::string_view reason);
  void turnEvent(daemon::StreamEvent& event);
  bool idle() const;
  // With mu held: reads the resources of mask (and what is pending) again in
  // the background, when the session may read them now.
  void refreshLocked(uint8_t mask);
  bool mayRead() const;
  void startReading();
  Error replayHistory(const Context& ctx);
  Error replayPage(const Context& ctx, std::vector<daemon::StreamEvent>& events);
  // One history event, or one piece of its text (text: the piece).
  Error replayLocked(const daemon::StreamEvent& event, std::string_view text);
  // The kind and message id under which a history event's text is shown;
  // none for an event whose text is not.
  struct shownText {
    std::string_view kind;
    std::string_view messageID;
  };
  std::optional<shownText> replayedText(const daemon::StreamEvent& event) const;
  void recordBufferFailure(Error err);
  // Runs fn on a task of the adapter's with this session kept alive.
  void task(std::function<void(session&)> fn);

  adapter& adapter_;
  Backend* backend_;
  const bool v2_;
  const std::string id_;
  Context ctx_;
  std::function<void()> stop_;
  std::shared_ptr<daemon::ChatClient> client_;
  protocol::ACPLease lease_;
  std::shared_ptr<oneShot> ready_ = std::make_shared<oneShot>();
  std::shared_ptr<oneShot> closeWait_;  // made on demand by cancelForClose
  // The submission whose task runs (mu): its activity, its end and when its
  // limit passes.
  struct submission {
    activityRef act;
    std::shared_ptr<oneShot> done;
    std::chrono::steady_clock::time_point deadline;
  };
  std::optional<submission> submitting_;
  bool readyOnBatch_ = false;
};

// The session requests: setup (session/new, session/resume, session/load),
// session/prompt, session/close, session/delete and the session/cancel
// notification.
void setupRequest(adapter& a, const request& req);
void promptRequest(adapter& a, const request& req);
void closeRequest(adapter& a, const request& req);
void deleteRequest(adapter& a, const request& req);
void listRequest(adapter& a, const request& req);
void configRequestHandler(adapter& a, const request& req);
// -32002 "Session not found" with the id in the data.
Error sessionNotFound(std::string_view id);
void cancelNotification(adapter& a, const request& req);
// The 22-character key suffix of an idempotency key in a session: the last
// 22 characters of a version 7 UUID made from their SHA-256.
std::string keySuffix(std::string_view sessionID, std::string_view key);
// A version 2 "state_update" value; failed adds the turn's error member.
std::string stateUpdate(std::string_view state, std::string_view stopReason, bool failed);
// The version 2 form of an update value: tool calls as "tool_call_update"
// with absolute locations and diffs as file changes, command lists without
// "compact" and input hints. Other values come back unchanged.
std::string v2Update(std::string_view value, std::string_view cwd);
// A value whose "configOptions" list is in the version 2 form: each option
// with "configId", "name", "type", "currentValue", "category", "options".
std::string v2ConfigOptions(std::string_view value);
// Version 2 setup parameters: whether a replay from the start was asked for.
Result<bool> v2Setup(std::string_view params);

// The live session object of id, reattaching one that was detached while
// idle (a fresh attachment and a new object in its place).
Result<std::shared_ptr<session>> forInput(adapter& a, const std::string& id);

}  // namespace veltra::acp::detail
