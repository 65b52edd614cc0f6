/*
 * Runs one attached session: it follows the daemon's event stream, renews the lease, submits
 * prompts and sends updates and answers to the editor. Transition functions change the state and
 * return effects, which runEffects carries out under mu. Calls to the daemon that may block run in
 * tasks without mu and take it again to apply their result. A session is built by make and set
 * going by start. A prompt passes through admit, prepareInput and submit; its final message goes
 * through writeFinal, which settles the activity once the writer has got past it.
 */
#include "acp/detail/session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "acp/detail/prompt.hpp"
#include "acp/detail/tool_display.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/stream/event_stream.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

namespace {

// A submission's own limit: the receipt loop's budget, within which the
// wait for the stream to be ready also falls at the end of input.
constexpr std::chrono::milliseconds kSubmissionLimit{20000};

}  // namespace

// ---- oneShot --------------------------------------------------------------------------------

void oneShot::fire() {
  std::scoped_lock lock(mu_);
  // The flag is never reset, so a wait that begins after this returns at once and a second call
  // changes nothing.
  fired_ = true;
  cv_.notify_all();
}

bool oneShot::fired() const {
  std::scoped_lock lock(mu_);
  return fired_;
}

Error oneShot::wait(const Context& a, const Context& b) const {
  // Taking mu_ before the notification closes a gap: without it, a context could end after the
  // waiter tested its condition but before it slept, and the wake-up would be lost.
  auto wake = [this] {
    std::scoped_lock lock(mu_);
    cv_.notify_all();
  };
  // Both registrations are made before mu_ is locked, because wake takes it too. Being declared
  // first, they are also destroyed after the lock is released, so a wake still running at that
  // moment can finish.
  DoneRegistration ra = a.OnDone(wake);
  DoneRegistration rb = b.OnDone(wake);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return fired_ || a.Done() || b.Done(); });
  // A fired signal wins over an ended context. If both contexts have ended, the error of the first
  // is returned, so the order of the arguments matters.
  if (fired_) return {};
  return a.Done() ? a.Err() : b.Err();
}

// ---- creation -------------------------------------------------------------------------------

session::session(token, adapter& a, const protocol::ACPAttachment& attachment, bool v2)
    : rec(*this, v2),
      adapter_(a),
      backend_(a.backend()),
      v2_(v2),
      id_(attachment.SessionID),
      lease_(attachment.Lease) {
  // The session's context hangs below the adapter's: it ends with the adapter, or alone through
  // stop_.
  auto [ctx, stop] = WithCancel(a.context());
  ctx_ = std::move(ctx);
  stop_ = std::move(stop);
  client_ = backend_->Observer(attachment.SessionID, attachment.Cursor);
  cursor = attachment.Cursor;
  historyCutoff = observedHistory = attachment.HistoryCutoff;
}

session::~session() { stop_(); }

std::shared_ptr<session> session::make(adapter& a, const protocol::ACPAttachment& attachment,
                                       bool v2) {
  // The session must belong to a shared_ptr before its first task, since task calls
  // shared_from_this. That is why nothing is started in the constructor.
  auto s = std::make_shared<session>(token{}, a, attachment, v2);
  // Nobody else can see the session yet, but failLocked and the effects it runs expect mu to be
  // held.
  std::scoped_lock lock(s->mu);
  s->state.inherited = attachment.PendingInputIDs;
  if (attachment.ActiveTurn) {
    s->state.turn = attachment.ActiveTurn->TurnID;
    // The input of the running turn joins the pending ones. While any inherited input remains,
    // idle returns false, so a lost stream counts as a failure and not as a quiet detach.
    if (attachment.ActiveTurn->AcpInputID) {
      s->state.inherited.push_back(*attachment.ActiveTurn->AcpInputID);
    }
  }
  for (const protocol::ACPOutputBoundary& b : attachment.OutputBoundaries) {
    if (b.LiveID.size() > kMaxOutputIdentity) {
      s->failLocked("Output identity exceeds reconciliation limit");
      break;
    }
    // The limit is checked after every boundary, so a long list stops as soon as the session turns
    // uncertain instead of being stored in full first.
    s->rec.addBoundary(b.LiveID, b.UTF8Bytes);
    s->rec.limit();
    if (s->uncertain()) break;
  }
  s->rec.limit();
  return s;
}

void session::task(std::function<void(session&)> fn) {
  // Each task holds a strong reference, so the session cannot be destroyed under it. The
  // destructor therefore cannot be what stops a running task; that takes stop_ or the end of the
  // adapter's context.
  adapter_.spawn([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void session::start() {
  {
    std::scoped_lock lock(mu);
    // If reading is not allowed yet, the three bits stay pending until a later refresh or
    // invalidation finds that it is.
    refreshLocked(kAllResources);
  }
  task([](session& s) { s.observe(); });
  task([](session& s) { s.heartbeat(); });
}

bool session::mayRead() const {
  return client_ != nullptr && state.obs != observation::buffering && !uncertain();
}

void session::refreshLocked(uint8_t mask) {
  // mu must be held, and the reader may start only on true; a second one would break the rule of
  // one reader at a time.
  if (refreshResources(resources, mask, mayRead())) startReading();
}

void session::startReading() {
  task([](session& s) {
    while (true) {
      uint8_t bits = 0;
      {
        std::scoped_lock lock(s.mu);
        // Taking the bits and giving up the reading flag happen under the mu that refreshLocked
        // runs under, so a bit set at this moment is either taken now or starts a new reader.
        bits = takePending(s.resources, s.mayRead() && !s.ctx_.Done());
      }
      if (bits == 0) return;
      for (uint8_t bit : {kResourceTitle, kResourceCommands, kResourcePlan}) {
        if ((bits & bit) == 0) continue;
        // The read runs without mu, so events and prompts go on meanwhile. The next lock lasts to
        // the end of this pass and covers both the publishing and the sending.
        auto value = readResource(s.ctx_, *s.client_, bit);
        std::scoped_lock lock(s.mu);
        // The gate is judged after the read, because the session may have changed during it. A
        // value read before buffering began is requeued; the next takePending then ends the reader
        // if buffering still lasts, and the bit stays pending.
        const resourceGate gate = s.uncertain() || s.ctx_.Done()          ? resourceGate::drop
                                  : s.state.obs == observation::buffering ? resourceGate::requeue
                                                                          : resourceGate::publish;
        resourceOutcome out = finishRead(s.resources, bit, gate, value, s.id_, s.planUpdates);
        if (out.update) s.sendUpdate(std::move(*out.update));
        if (!out.diagnostic.empty()) s.adapter_.note(out.diagnostic);
      }
    }
  });
}

// ---- sending --------------------------------------------------------------------------------

std::string session::updateLine(std::string_view value) const {
  std::string line;
  json::Writer w(line);
  w.BeginObject();
  w.SafeKey("jsonrpc");
  w.String("2.0");
  w.SafeKey("method");
  w.String("session/update");
  w.SafeKey("params");
  w.BeginObject();
  w.SafeKey("sessionId");
  w.String(id_);
  w.SafeKey("update");
  w.Raw(value);
  w.EndObject();
  w.EndObject();
  return line;
}

void session::sendUpdate(std::string value) {
  if (v2_) value = v2Update(value, cwd);
  // An update that cannot be queued cancels the whole adapter; going on would leave the editor
  // with a gap in the session.
  if (!adapter_.out().enqueueMessage(updateLine(value), false).ok()) adapter_.cancel();
}

void session::sendText(std::string_view kind, std::string_view messageID, std::string_view text) {
  if (adapter_.out().enqueueText(id_, kind, messageID, text)) adapter_.cancel();
}

// ---- effects --------------------------------------------------------------------------------

void session::failLocked(std::string_view message) { runEffects(markLost(state, message)); }

void session::runEffects(const effects& fx) {
  // The effects run in list order with mu held. Some of them, such as admit, can call runEffects
  // again before the rest of this list has run.
  for (const effect& e : fx) {
    switch (e.what) {
      case effect::kind::respond:
        adapter_.respond(e.requestID, e.result, e.failure);
        break;
      case effect::kind::finish:
        finishWithBarrier(e.act, e.result, e.failure);
        break;
      case effect::kind::accepted:
        if (v2_) v2Accepted(e.act);  // a version 1 editor learns it from the answer
        break;
      case effect::kind::submit:
        submit(e.act);
        break;
      case effect::kind::admit:
        admit(e.act);
        break;
      case effect::kind::compact:
        compact(e.act);
        break;
      case effect::kind::cancel:
        cancelInput(e.act, e.id);
        break;
      case effect::kind::diagnostic:
        adapter_.diagnosticLine(e.message);
        break;
      case effect::kind::clearReconciliation:
        rec.clear();
        break;
      case effect::kind::fetchWindow:
        break;  // no transition of this build asks for it
      case effect::kind::update:
        sendUpdate(e.message);
        break;
    }
  }
  // This is checked after every list, whatever it held, so that prompts held back are answered
  // with the failure once the session is uncertain and do not wait for a turn that will not come.
  if (uncertain() && !held.empty()) rejectHeld(state.failure);
}

void session::admit(const activityRef& act) {
  // A prompt with a key goes to restoreInputKeys while keyHistoryCutoff is set. One without a key
  // has nothing to look up in acceptedKeys and is prepared directly.
  if (!act->key.empty() && keyHistoryCutoff != 0) {
    restoreInputKeys(act);
    return;
  }
  prepareInput(act);
}

void session::prepareInput(const activityRef& act) {
  if (!act->key.empty()) {
    if (auto it = acceptedKeys.find(act->key); it != acceptedKeys.end()) {
      // Accepted before: the same answer, and no second input.
      std::string result;
      json::Writer w(result);
      w.BeginObject();
      w.SafeKey("messageId");
      w.String(it->second);
      w.EndObject();
      finishPending(act, result, {});
      return;
    }
  }
  // Prepare only builds the input; nothing is sent, so it may run under mu.
  auto handle = backend_->Prepare(id_, act->blocks, act->key);
  // A failed preparation takes the same transition as a failed submission, so the activity ends in
  // one way for both.
  if (!handle.ok()) {
    runEffects(submitted(state, act, handle.error()));
    return;
  }
  act->handle = *handle;
  submit(act);
}

void session::submit(const activityRef& act) {
  auto done = std::make_shared<oneShot>();
  // This is set before the task starts, so awaitSubmission can find the submission at once. The 20
  // seconds count from here and include the wait for the stream.
  submitting_ = submission{act, done, std::chrono::steady_clock::now() + kSubmissionLimit};
  task([act, done](session& s) {
    // The destructor fires done on every way out of the task. It is declared before the locks, so
    // mu is already released and the outcome already applied when a waiter wakes.
    struct fireAtEnd {
      std::shared_ptr<oneShot> done;
      ~fireAtEnd() { done->fire(); }
    } atEnd{done};
    // The input goes out only once the stream is subscribed, so that no
    // event of its turn can be missed.
    if (s.ready_->wait(s.ctx_, s.ctx_)) return;
    {
      std::scoped_lock lock(s.mu);
      // The wait may have been long. If the prompt was cancelled or replaced, or the session was
      // lost meanwhile, the input must not go out any more.
      if (s.uncertain() || s.state.active != act || act->phase != activityPhase::pending ||
          s.ctx_.Done()) {
        return;
      }
    }
    Error err = s.backend_->Submit(s.ctx_, act->handle);
    std::scoped_lock lock(s.mu);
    // After the session's end the result is dropped, as in the other tasks that call the daemon.
    if (s.ctx_.Done()) return;
    s.runEffects(submitted(s.state, act, err));
  });
}

void session::awaitSubmission(const Context& ctx) {
  std::shared_ptr<oneShot> done;
  std::chrono::steady_clock::time_point deadline;
  {
    std::scoped_lock lock(mu);
    // There is nothing to wait for unless the submission in flight belongs to the active prompt
    // and that prompt is still pending.
    if (!submitting_ || submitting_->done->fired() || state.active != submitting_->act ||
        state.active->phase != activityPhase::pending) {
      return;
    }
    // Both values are copied so that the wait can run without mu, which the submitting task needs
    // to finish. The deadline is the submission's own: a call made 5 seconds after submit waits 15
    // seconds at most.
    done = submitting_->done;
    deadline = submitting_->deadline;
  }
  auto [limited, cancelLimit] = WithDeadline(ctx, deadline);
  IgnoreError(done->wait(limited, ctx_));  // a limit or an end passed: release goes on
  cancelLimit();
}

void session::cancelInput(const activityRef& act, const std::string& inputID) {
  task([act, inputID](session& s) {
    auto result = s.backend_->Cancel(s.ctx_, s.id_, inputID);
    std::scoped_lock lock(s.mu);
    if (s.ctx_.Done()) return;
    // A failed call passes its error with an empty cancellation, and the transition decides what
    // that means for the activity.
    s.runEffects(cancelled(s.state, inputID, act, result.ok() ? Error() : result.error(),
                           result.ok() ? *result : protocol::InputCancellation{}));
  });
}

void session::compact(const activityRef& act) {
  task([act](session& s) {
    auto result = s.backend_->Compact(s.ctx_, s.id_);
    std::scoped_lock lock(s.mu);
    if (s.ctx_.Done()) return;
    s.runEffects(completeCompact(s.state, act, result.ok() ? *result : daemon::CompactionResult{},
                                 s.compactionEnabled, result.ok() ? Error() : result.error(),
                                 s.id_));
  });
}

void session::finishWithBarrier(const activityRef& act, const std::string& result,
                                const Error& err) {
  // A version 1 request is still open at this point, so its one answer carries the result or the
  // error.
  if (!v2_) {
    writeFinal(act, response(act->req.ID, result, err));
    return;
  }
  if (act->acknowledged) {
    // The request was answered at acceptance; the end is a state update.
    std::string reason = "error";
    // A result that does not parse or has no stopReason string keeps "error". With
    // {"stopReason":"end_turn"} the update reports idle with the reason end_turn.
    if (!err) {
      if (auto doc = json::Parse(result); doc.ok()) {
        if (auto r = doc->Root().Find("stopReason"); r && r->IsString()) {
          reason = std::string(*r->GetString());
        }
      }
    }
    const std::string value = stateUpdate("idle", reason, reason == "error");
    const std::string line = updateLine(value);
    writeFinal(act, line);
    return;
  }
  // The prompt ended before it was acknowledged, so its request gets an error even if err is
  // empty.
  const Error failure =
      err ? err : newRPCError(-32800, "Prompt cancelled before insertion", "cancelled");
  // Further requests waiting on this same prompt get the same failure. The list is then cleared so
  // that none is answered twice.
  for (const std::string& retry : act->retries) adapter_.respond(retry, {}, failure);
  act->retries.clear();
  writeFinal(act, response(act->req.ID, {}, failure));
}

void session::writeFinal(const activityRef& act, const std::string& message) {
  // The true asks for a barrier, which the task below waits on. Ordinary updates pass false and
  // are not waited for.
  auto queued = adapter_.out().enqueueMessage(message, true);
  if (!queued.ok()) {
    adapter_.cancel();
    return;
  }
  task([act, b = *queued](session& s) {
    // If the barrier was not passed, the activity is left as it is. Somebody waiting in
    // cancelForClose then wakes through one of the contexts.
    if (s.adapter_.out().wait(b, s.ctx_) != writer::waitResult::passed) return;
    std::scoped_lock lock(s.mu);
    // The order matters: the finished activity is settled first, then a held version 2 prompt gets
    // its chance, and last the closer wakes. The signal is dropped after firing, so a later close
    // makes a fresh one.
    s.runEffects(responseWritten(s.state, act));
    if (s.v2_) s.nextHeld();
    if (s.closeWait_) {
      s.closeWait_->fire();
      s.closeWait_.reset();
    }
  });
}

// ---- prompts and cancellation ---------------------------------------------------------------

bool session::prompt(std::vector<std::string> blocks, const request& req) {
  std::scoped_lock lock(mu);
  // False means that the session is detached and req has not been answered, so the caller still
  // has to deal with it. Below this line a refused prompt is answered here and the method returns
  // true.
  if (state.obs == observation::detached) return false;
  if (v2_) {
    v2Prompt(std::move(blocks), req);
    return true;
  }
  transition t = isCompactPrompt(blocks) ? acceptCompact(state, req)
                                         : acceptPrompt(state, std::move(blocks), req);
  if (!t.ok()) {
    adapter_.respond(req.ID, {}, t.error());
  } else {
    runEffects(*t);
  }
  return true;
}

void session::cancelPrompt() {
  std::scoped_lock lock(mu);
  // Held prompts are refused before the active one is cancelled, so none is left to start when the
  // active one ends.
  rejectHeld(newRPCError(-32800, "Prompt cancelled before insertion", "cancelled"));
  runEffects(cancel(state));
}

Error session::cancelForClose(const Context& ctx) {
  std::shared_ptr<oneShot> wait;
  {
    std::scoped_lock lock(mu);
    rejectHeld(newRPCError(-32800, "Prompt cancelled before insertion", "cancelled"));
    runEffects(cancel(state));
    // With nothing active after the cancellation, no final message is awaited and the close can go
    // on.
    if (!state.active) return {};
    // Several closers share one signal. It is made under the same hold of mu as the cancellation,
    // and writeFinal's task needs mu to fire it, so it cannot fire too early.
    if (!closeWait_) closeWait_ = std::make_shared<oneShot>();
    wait = closeWait_;
  }
  // The wait runs without mu, since the task that fires the signal has to lock it.
  if (Error err = wait->wait(ctx_, ctx)) {
    // The session's own end is reported before the caller's.
    return ctx_.Done() ? ctx_.Err() : err;
  }
  return {};
}

// ---- observation ----------------------------------------------------------------------------

void session::observe() {
  // The callback holds its own copy of ready_ and does not refer to the session.
  auto fire = [ready = ready_] { ready->fire(); };
  auto handler = [this](daemon::StreamEvent& event) -> Error {
    std::scoped_lock lock(mu);
    return consumeLocked(event);
  };
  // A watch function set on the adapter takes the place of the daemon stream. Otherwise
  // readyOnBatch_ chooses which of the two stream calls reports readiness.
  Error err = adapter_.watch  ? adapter_.watch(ctx_, handler, fire)
              : readyOnBatch_ ? daemon::StreamReady(ctx_, *client_, handler, fire)
                              : daemon::StreamSubscribed(ctx_, *client_, handler, fire);
  if (!ctx_.Done()) {
    std::scoped_lock lock(mu);
    const auto* stream = As<daemon::StreamError>(err);
    // A clean end or a transient error may be survived by detaching, which disconnect decides. Any
    // other error marks the session as lost even when it is idle.
    if (!err || (stream != nullptr && stream->Kind == daemon::StreamTransient)) {
      disconnect("The session stream disconnected");
    } else {
      failLocked("Session stream ended: " + err.Message());
    }
  }
  fire();  // submissions still waiting wake up and find the session's state
}

void session::heartbeat() {
  // The check takes mu for a moment on each call, while Renew runs without it, so a slow renewal
  // does not hold up events.
  const bool lost = keepLease(
      ctx_, lease_, *adapter_.clock,
      [this] {
        std::scoped_lock lock(mu);
        return !uncertain() && !ctx_.Done();
      },
      [this] { return backend_->Renew(ctx_, id_); });
  if (lost) {
    std::scoped_lock lock(mu);
    disconnect("The attachment was lost");
  }
}

bool session::idle() const {
  // Every trace of work must be gone: prompts, a turn, inherited inputs, live output and output
  // boundaries. Any of them would lose its outcome if the session were quietly detached. A session
  // that is still buffering is not idle either.
  return state.obs == observation::observing && !state.active && !state.queued &&
         state.turn.empty() && state.inherited.empty() && !rec.hasLive() &&
         rec.boundaries().empty();
}

void session::disconnect(std::string_view reason) {
  // The stream and the heartbeat can both report a loss. When the first has detached the session,
  // stop_ has ended the context and the second returns here.
  if (ctx_.Done()) return;
  if (idle()) {
    // From here on prompt returns false, which is how the caller learns that it has to reattach.
    state.obs = observation::detached;
    stop_();
    adapter_.note(
        fmt::format("session {}: {} while idle; the next prompt reattaches", id_, reason));
    return;
  }
  failLocked(std::string(reason) + "; reload the session history");
}

void session::sessionEventLocked(const daemon::StreamEvent& event) {
  if (event.Type == daemon::EventUsage) {
    usageEffects fx = usageLocked(usage, event.Usage);
    for (std::string& u : fx.updates) sendUpdate(std::move(u));
    if (fx.fetchGeneration) {
      // The generation travels with the read, because the usage may have moved on by the time the
      // snapshot arrives.
      task([generation = *fx.fetchGeneration](session& s) {
        auto snapshot = readContextWindow(s.ctx_, *s.client_);
        std::scoped_lock lock(s.mu);
        if (s.ctx_.Done()) return;
        for (std::string& u : windowRead(s.usage, generation, snapshot)) s.sendUpdate(std::move(u));
      });
    }
  } else if (event.Type == daemon::EventCompacted) {
    if (auto u = compacted(event, cursor.Generation, compactionEnabled)) sendUpdate(std::move(*u));
  } else if (event.Type == daemon::EventInvalidate && event.Invalidation) {
    // The same pairing as in refreshLocked: a reader is started on true and otherwise left to the
    // one already running.
    if (invalidateResources(resources, id_, *event.Invalidation, mayRead())) startReading();
  }
}

void session::observeLocked(daemon::StreamEvent& event) {
  // Events after an end or a loss are ignored, and so are replayed ones, which do not move the
  // cursor either.
  if (ctx_.Done() || uncertain() || event.Replayed) return;
  // Identities are measured before any is stored for reconciliation. One that is too long fails
  // the session; cutting it could make two outputs look alike.
  if (event.MessageID.size() > kMaxOutputIdentity || event.EntryID.size() > kMaxOutputIdentity ||
      event.ProgressCallID.size() > kMaxOutputIdentity) {
    failLocked("Output identity exceeds reconciliation limit");
    return;
  }
  if (event.Type == daemon::EventReset) {
    if (!rec.reconcileReset(event.Snapshot ? &*event.Snapshot : nullptr, cursor, state.turn)) {
      failLocked("The session stream reset; resume required");
    } else {
      // After a reset all three resources are read again, since an invalidation may have been
      // missed.
      refreshLocked(kAllResources);
    }
    rec.limit();
    return;
  }
  // An event without a sequence leaves the cursor where it was.
  if (event.Sequence > 0) cursor.Sequence = event.Sequence;
  // An event taken from a snapshot moves the cursor but neither the history mark nor the turn.
  if (!event.SnapshotOrigin) {
    // The maximum keeps the mark from going back: with 40 observed, Position 38 and Seq 42 give
    // 42.
    observedHistory = std::max({observedHistory, event.Position, event.Seq});
    // These three kinds concern the session and are handled even while a final message is being
    // written. Turn events are dropped in that phase.
    if (event.Type == daemon::EventInvalidate || event.Type == daemon::EventUsage ||
        event.Type == daemon::EventCompacted) {
      sessionEventLocked(event);
    } else if (!state.active || state.active->phase != activityPhase::finishing) {
      turnEvent(event);
    }
  }
  rec.limit();
}

void session::turnEvent(daemon::StreamEvent& event) {
  // Acceptance can show up on the stream before Submit has returned, so a receipt for the active
  // input is applied here too.
  if (state.active && !event.OperationID.empty() && event.OperationID == state.active->inputID() &&
      event.Receipt && event.Receipt->Admission == "accepted") {
    effects fx;
    acceptanceStep(state, fx);
    runEffects(fx);
  }
  if (event.Type == daemon::EventTurnMembership) {
    runEffects(turnMembership(state, event.TurnID, event.SubmissionIDs));
  }
  // state.turn is read after the transitions above have run. With no turn known the event is
  // ignored; an event without a TurnID is taken to belong to the current one.
  if (state.turn.empty() || (!event.TurnID.empty() && event.TurnID != state.turn)) return;
  const std::string& type = event.Type;
  if (type == daemon::EventText || type == daemon::EventThinking) {
    rec.liveText(event);
  } else if (type == daemon::EventToolProgress) {
    if (event.Progress) rec.toolProgress(*event.Progress);
  } else if (type == daemon::EventTool) {
    // A tool event must name its call and carry a final status. Without them the live progress
    // could not be matched to an outcome, so the session fails.
    if (!event.ProgressCallID.empty() &&
        (event.ToolStatus == "completed" || event.ToolStatus == "failed")) {
      rec.finishTool(event, toolUpdate(event));
    } else {
      failLocked("Missing durable tool outcome");
    }
  } else if (type == daemon::EventMessage) {
    rec.durableMessage(event);
  } else if (type == daemon::EventCommitted) {
    rec.commit(event);
  } else if (type == daemon::EventError) {
    // The failure is only stored here. A retry clears it, so an attempt that is repeated does not
    // leave its error behind for the end of the turn.
    state.failure =
        newRPCError(-32603, event.Text, event.Code.empty() ? "turn_failed" : event.Code);
  } else if (type == daemon::EventRetry) {
    state.failure = {};
  } else if (type == daemon::EventTurnCompleted) {
    // A turn that no local prompt is waiting for has no final message, so a version 2 editor is
    // told of its end here. The test reads state.turn and must come before turnCompleted, which
    // works on the same state.
    if (v2_ && !state.active && !state.turn.empty() && state.turn == event.TurnID) {
      v2State("idle", event.Outcome == "failed"        ? "error"
                      : event.Outcome == "interrupted" ? "cancelled"
                                                       : "end_turn");
    }
    runEffects(turnCompleted(state, event.TurnID, event.SubmissionIDs, event.Outcome));
    // With the turn over, a held version 2 prompt may start. This also covers turns without a
    // local activity, for which writeFinal does not run.
    if (v2_) nextHeld();
  }
}

}  // namespace veltra::acp::detail
