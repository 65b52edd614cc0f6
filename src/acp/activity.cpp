/*
 * Decides what an editor session does next with prompts and compactions: each step changes the
 * sessionState it is given and hands back effects for the caller to carry out. A session holds at
 * most one active and one queued activity. A prompt starts with an admit effect, is accepted
 * through submitted or turnMembership, whichever comes first, and ends with a finish effect;
 * responseWritten must follow, since it frees the active place and lets the queued activity start.
 * A compaction that completes or is cancelled frees its place at once. markLost ends what is open
 * when the session can no longer be followed.
 */
#include "acp/detail/activity.hpp"

#include <algorithm>

#include "acp/detail/tool_display.hpp"
#include "acp/detail/usage.hpp"
#include "daemon/core/errors.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::acp::detail {

namespace {

constexpr size_t kMaxCompactionDetail = 4096;

// Answers a request directly. Unlike finishStep it carries no activity, so no responseWritten
// follows, and the caller must drop the activity itself.
effect respondWith(const request& req, std::string result, Error failure = {}) {
  effect e;
  e.what = effect::kind::respond;
  e.requestID = req.ID;
  e.result = std::move(result);
  e.failure = std::move(failure);
  return e;
}

effect with(effect::kind k, activityRef act) {
  effect e;
  e.what = k;
  e.act = std::move(act);
  return e;
}

// act is null for an inherited input, which has no activity here; the id alone then names it.
effect cancelInput(activityRef act, std::string id) {
  effect e = with(effect::kind::cancel, std::move(act));
  e.id = std::move(id);
  return e;
}

effect updateWith(std::string value) {
  effect e;
  e.what = effect::kind::update;
  e.message = std::move(value);
  return e;
}

// The finish step: the answer is decided and queued; the activity stays
// active until it has been written.
void finishStep(const activityRef& act, std::string result, Error failure, effects& out) {
  // From here on isActive is false for act, so a late result cannot decide a second answer.
  act->phase = activityPhase::finishing;
  effect e = with(effect::kind::finish, act);
  e.requestID = act->req.ID;
  e.result = std::move(result);
  e.failure = std::move(failure);
  out.push_back(std::move(e));
}

// Does nothing while an activity, a turn or an inherited input is left, or while the session is
// not observed. The steps that remove one of these call it again, so a queued activity starts when
// the last of them is gone.
void startQueued(sessionState& s, effects& out) {
  if (s.active || !s.queued || s.obs != observation::observing || !s.turn.empty() ||
      !s.inherited.empty()) {
    return;
  }
  s.active = std::move(s.queued);
  s.queued.reset();
  out.push_back(with(
      s.active->kind == activityKind::compactionKind ? effect::kind::compact : effect::kind::admit,
      s.active));
}

Error busy(std::string message) { return newRPCError(-32602, std::move(message), "busy"); }

Error setupInProgress() { return busy("Session setup is in progress"); }

Error resumeFirst() {
  return newRPCError(-32603, "Resume the session before sending another prompt",
                     "observation_uncertain");
}

// Queues act, or refuses when another activity already waits.
transition queue(sessionState& s, activityRef act) {
  if (s.queued) return busy("An activity is already waiting");
  s.queued = std::move(act);
  // No effects yet: startQueued sends the admit or compact later.
  return effects{};
}

// Compares identity, so a result that arrives for an activity since replaced or already being
// answered is ignored.
bool isActive(const sessionState& s, const activityRef& act) {
  return act && s.active == act && act->phase != activityPhase::finishing;
}

// An empty id matches nothing. turnMembership relies on this: with no active activity its input id
// is empty, so a match also proves that s.active is set.
bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The text chunk that tells a failed compaction to every editor.
std::string compactionFailureChunk(std::string_view id, std::string_view detail) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("agent_message_chunk");
  w.SafeKey("messageId");
  w.String(id);
  w.SafeKey("content");
  w.BeginObject();
  w.SafeKey("type");
  w.String("text");
  w.SafeKey("text");
  w.String(std::string("Context compaction failed: ") + std::string(detail));
  w.EndObject();
  w.EndObject();
  return out;
}

}  // namespace

std::string stopResult(std::string_view reason) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("stopReason");
  w.String(reason);
  w.EndObject();
  return out;
}

// Can run twice for one activity, from submitted and from turnMembership. The phase check and
// cancelSent keep the accepted and cancel effects to one each.
void acceptanceStep(sessionState& s, effects& out) {
  const activityRef& act = s.active;
  if (!act || act->phase == activityPhase::finishing) return;
  if (act->phase == activityPhase::pending && !act->original.empty()) {
    out.push_back(with(effect::kind::accepted, act));
  }
  act->phase = activityPhase::accepted;
  // A cancel that came before acceptance was only noted by cancel(); it is sent now.
  if (act->cancelRequested && !act->cancelSent) {
    act->cancelSent = true;
    out.push_back(cancelInput(act, act->inputID()));
  }
}

transition acceptPrompt(sessionState& s, std::vector<std::string> blocks, const request& req) {
  if (s.obs == observation::configuring || s.obs == observation::buffering) {
    return setupInProgress();
  }
  if (s.obs == observation::detached || s.obs == observation::uncertain) return resumeFirst();
  auto act = std::make_shared<activity>();
  act->blocks = std::move(blocks);
  act->req = req;
  act->kind = activityKind::promptKind;
  if (s.active) {
    // A prompt may wait only behind one that is being cancelled or answered; behind a working one
    // it is refused.
    if (s.active->cancelRequested || s.active->phase == activityPhase::finishing) {
      return queue(s, std::move(act));
    }
    return busy("A prompt is already active");
  }
  // No activity is active, yet a turn or inherited inputs remain, so the prompt waits for them to
  // end.
  if (!s.turn.empty() || !s.inherited.empty()) return queue(s, std::move(act));
  s.active = act;
  return effects{with(effect::kind::admit, act)};
}

transition acceptCompact(sessionState& s, const request& req) {
  if (s.obs == observation::configuring || s.obs == observation::buffering) {
    return setupInProgress();
  }
  if (s.obs == observation::detached || s.obs == observation::uncertain) return resumeFirst();
  auto act = std::make_shared<activity>();
  act->req = req;
  act->kind = activityKind::compactionKind;
  // Unlike a prompt, a compaction may also queue behind an activity that is still working.
  if (s.active || !s.turn.empty() || !s.inherited.empty()) return queue(s, std::move(act));
  s.active = act;
  return effects{with(effect::kind::compact, act)};
}

effects submitted(sessionState& s, activityRef act, const Error& err) {
  effects out;
  if (!isActive(s, act)) return out;
  if (!err) {
    acceptanceStep(s, out);
    return out;
  }
  // turnMembership has already shown that the input arrived, so an uncertain submit reply changes
  // nothing and the turn is followed further.
  if (As<daemon::UncertainOutcomeError>(err) != nullptr && act->phase == activityPhase::accepted) {
    return out;
  }
  // These codes refuse the input itself: only this activity ends, and the session stays usable.
  if (const auto* api = As<daemon::APIError>(err);
      api != nullptr && (api->Code == "image_invalid" || api->Code == "invalid_request")) {
    if (act->cancelRequested) {
      finishStep(act, stopResult("cancelled"), {}, out);
    } else {
      finishStep(act, {}, err, out);
    }
    return out;
  }
  return markLost(s, err.Message());
}

effects cancel(sessionState& s) {
  effects out;
  // Nothing was sent for the queued activity, so it can be answered at once.
  if (s.queued) {
    out.push_back(respondWith(s.queued->req, stopResult("cancelled")));
    s.queued.reset();
  }
  // The compaction is dropped here; when its result comes later, completeCompact finds it no
  // longer active and returns no effects.
  if (s.active && s.active->kind == activityKind::compactionKind &&
      s.active->phase != activityPhase::finishing) {
    out.push_back(respondWith(s.active->req, stopResult("cancelled")));
    s.active.reset();
  }
  if (s.active) {
    const activityRef& act = s.active;
    act->cancelRequested = true;
    // Before acceptance only cancelRequested is set, and acceptanceStep sends the cancel.
    if (act->phase == activityPhase::accepted && act->handle && !act->cancelSent) {
      act->cancelSent = true;
      out.push_back(cancelInput(act, act->inputID()));
    }
  }
  for (const std::string& id : s.inherited) out.push_back(cancelInput(nullptr, id));
  return out;
}

effects cancelled(sessionState& s, std::string_view inputID, activityRef act, const Error& err,
                  const protocol::InputCancellation& result) {
  effects out;
  if (act && !isActive(s, act)) return out;
  if (err) return markLost(s, "Cancellation could not be reconciled");
  const std::string& r = result.Result;
  // not_pending with a cancelled delivery means that the input was cancelled already, which counts
  // as success.
  if (r == "cancelled" || (r == "not_pending" && result.Input.Delivery == "cancelled")) {
    std::erase(s.inherited, std::string(inputID));
    if (act) {
      finishStep(act, stopResult("cancelled"), {}, out);
    } else {
      startQueued(s, out);
    }
    return out;
  }
  // The cancel did not settle the input; the answer is left to turnCompleted.
  if (r == "not_pending" || r == "interrupt_requested") return out;
  if (r == "shared_running") return markLost(s, "Daemon violated exclusive ACP input contract");
  return markLost(s, "Unknown cancellation result");
}

effects responseWritten(sessionState& s, activityRef act) {
  effects out;
  // isActive would not do here, because the activity is in its finishing phase by now.
  if (!act || s.active != act) return out;
  s.active.reset();
  // turnCompleted keeps the turn while an activity is active, so it is cleared here, before
  // startQueued checks it. After markLost the session stays uncertain, and startQueued starts
  // nothing.
  s.turn.clear();
  s.failure = {};
  out.push_back(with(effect::kind::clearReconciliation, nullptr));
  startQueued(s, out);
  return out;
}

effects markLost(sessionState& s, std::string_view message) {
  s.obs = observation::uncertain;
  s.failure = newRPCError(-32603, std::string(message), "observation_uncertain");
  effects out;
  out.push_back(with(effect::kind::clearReconciliation, nullptr));
  // With no activity to answer, the message goes out as a diagnostic. This must be checked before
  // the queued activity is reset below.
  if (!s.active && !s.queued) {
    effect e;
    e.what = effect::kind::diagnostic;
    e.message = std::string(message);
    out.push_back(std::move(e));
  }
  if (s.queued) {
    out.push_back(respondWith(s.queued->req, {}, s.failure));
    s.queued.reset();
  }
  if (s.active && s.active->phase != activityPhase::finishing) {
    if (s.active->cancelRequested) {
      finishStep(s.active, stopResult("cancelled"), {}, out);
    } else {
      finishStep(s.active, {}, s.failure, out);
    }
  }
  return out;
}

effects turnMembership(sessionState& s, std::string_view turnID,
                       const std::vector<std::string>& submissions) {
  effects out;
  // While one turn is followed, others are ignored.
  if (!s.turn.empty() && s.turn != turnID) return out;
  const std::string input = s.active ? s.active->inputID() : std::string();
  const bool mine = contains(submissions, input);
  const bool inherited =
      std::any_of(s.inherited.begin(), s.inherited.end(),
                  [&](const std::string& id) { return contains(submissions, id); });
  if (!mine && !inherited) return out;
  s.turn = std::string(turnID);
  if (mine && s.active->phase != activityPhase::finishing) acceptanceStep(s, out);
  return out;
}

effects turnCompleted(sessionState& s, std::string_view turnID,
                      const std::vector<std::string>& submissions, std::string_view outcome) {
  effects out;
  if (turnID.empty() || turnID != s.turn) return out;
  std::erase_if(s.inherited, [&](const std::string& id) { return contains(submissions, id); });
  if (s.active) {
    const activityRef& act = s.active;
    if (act->phase == activityPhase::finishing) return out;
    if (outcome == "interrupted") {
      finishStep(act, stopResult("cancelled"), {}, out);
    } else if (outcome == "failed") {
      if (act->cancelRequested) {
        finishStep(act, stopResult("cancelled"), {}, out);
      } else {
        // A failure already held by the session is preferred to the general one.
        Error failure =
            s.failure ? s.failure : newRPCError(-32603, "The turn failed", "internal_error");
        finishStep(act, {}, failure, out);
      }
    } else {
      finishStep(act, stopResult("end_turn"), {}, out);
    }
    return out;
  }
  // The turn belonged to inherited inputs only, so there is no request to answer.
  s.turn.clear();
  s.failure = {};
  out.push_back(with(effect::kind::clearReconciliation, nullptr));
  startQueued(s, out);
  return out;
}

effects completeCompact(sessionState& s, activityRef act, const protocol::CompactionResult& result,
                        bool editorSupportsCompaction, const Error& err,
                        std::string_view sessionID) {
  effects out;
  if (!isActive(s, act) || act->kind != activityKind::compactionKind) return out;
  s.active.reset();
  out.push_back(with(effect::kind::clearReconciliation, nullptr));
  if (err) {
    out.push_back(respondWith(act->req, {}, err));
    startQueued(s, out);
    return out;
  }
  // A failed compaction is told in updates, queued ahead of the answer, which is still end_turn;
  // only err gives an error answer.
  if (result.Failure) {
    const std::string id = compactionID(sessionID, act->req.ID);
    const std::string_view detail = boundedText(result.Failure->Detail, kMaxCompactionDetail);
    if (editorSupportsCompaction) {
      out.push_back(updateWith(compactionFailed(id, detail)));
    }
    out.push_back(updateWith(compactionFailureChunk(id, detail)));
  }
  out.push_back(respondWith(act->req, stopResult("end_turn")));
  startQueued(s, out);
  return out;
}

Error configRefusal(const sessionState& s) {
  switch (s.obs) {
    case observation::uncertain:
      return newRPCError(-32603, "Resume the session before changing its configuration",
                         "observation_uncertain");
    case observation::configuring:
    case observation::buffering:
    case observation::detached:
      return setupInProgress();
    case observation::observing:
      break;
  }
  // An activity in its finishing phase does not block a change, even though its turn is still set:
  // the turn and inherited inputs count only when nothing is active.
  const bool working = s.queued || (s.active && s.active->phase != activityPhase::finishing) ||
                       (!s.active && (!s.turn.empty() || !s.inherited.empty()));
  if (working) return busy("Wait for the current turn before changing its configuration");
  return {};
}

std::string compactionID(std::string_view sessionID, std::string_view requestID) {
  std::string input(sessionID);
  // The zero byte keeps the parts apart: "ab" with "c" and "a" with "bc" would otherwise hash
  // alike.
  input.push_back('\0');
  input.append(requestID);
  const sys::Sha256Digest d = sys::Sha256(input);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "acp-compaction-";
  // 12 of the 32 digest bytes give 24 hex digits, 39 characters with the prefix; a byte 0xA3
  // becomes "a3". The same session and request always give the same id.
  for (size_t i = 0; i < 12; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 0xF]);
  }
  return out;
}

}  // namespace veltra::acp::detail
