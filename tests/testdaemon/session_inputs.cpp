// A session's inputs (admitted once under their id, with receipts), their
// cancellation, interruptions of the running turn, image uploads and the ACP
// plan.
#include "testdaemon/detail/session_records.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;
using namespace detail;

// Admission runs in admitInput under mu_, which fills at most one of committed and queued.
// Replays, refusals and problem replies leave both empty, so nothing is published for them and a
// repeated request cannot announce its turn twice.
ServerResponse Sessions::putInput(ServerRequest& request, const FaultPlan& plan) {
  std::optional<Turn> committed;
  std::optional<std::string> queued;
  ServerResponse reply = admitInput(request, plan, committed, queued);
  // The turn, or the waiting input's receipt, is published outside the
  // family's lock, before the reply: the assistant records the turn in the
  // history, and ends it through this family.
  if (committed && on_committed_) on_committed_(*committed);
  if (queued && on_queued_) on_queued_(std::string(request.Param("session_id")), *queued);
  return reply;
}

// The caller holds mu_ and passes an accepted, pending input. With transcript at 4, a message
// takes position 5 and its reply is counted as 6, so the next input to start gets 7. A command,
// skill or continue input reserves no reply entry and moves the count by one only.
Sessions::Turn Sessions::startTurnLocked(Session& s, Input& in) {
  in.delivery = "committed";
  in.transcript_position = ++s.transcript;
  in.turn_started_at = now();
  ++s.runs;
  s.activity_at = in.turn_started_at;
  ++s.revision;
  // The receipt is rendered here, after the fields above are set, so it already reads as committed
  // and carries the turn. It is a snapshot: later changes to the input do not reach it.
  Turn turn{s.id, in.id, turnID(in), receiptJSON(s.id, in), std::nullopt};
  if (in.kind == "message" || in.kind == "acp_prompt") {
    turn.text = in.text;
    ++s.transcript;  // the assistant's reply is the transcript's next entry
  }
  // The turn is the session's run until the assistant ends it, so that what
  // arrives meanwhile waits behind it. Without an assistant no turn runs.
  if (on_turn_) {
    // This hook is called with mu_ held and before the phase changes, unlike on_committed_, which
    // putInput and interrupt call after the lock is released.
    on_turn_(turn);
    s.phase = "running";
    s.run_id = turn.turn_id;
  }
  return turn;
}

// The caller holds mu_. The scan follows arrival order and skips refused, cancelled and already
// committed inputs: with a cancelled, b refused and c pending, c starts. The at() lookup relies on
// admitInput adding each id to both arrival and inputs.
std::optional<Sessions::Turn> Sessions::nextTurnLocked(Session& s) {
  for (const std::string& id : s.arrival) {
    Input& in = s.inputs.at(id);
    if (in.accepted && in.delivery == "pending") return startTurnLocked(s, in);
  }
  // Nothing is waiting, so the session goes idle and gives up its run id. The next input admitted
  // then starts at once, unless its plan holds it.
  s.phase = "idle";
  s.run_id.reset();
  ++s.revision;
  return std::nullopt;
}

// Outcomes differ in what they leave behind. A malformed request returns before anything is
// stored, so its id stays free for a corrected retry. A refusal or an acceptance is stored, and
// from then on the id answers for that exact body only.
ServerResponse Sessions::admitInput(ServerRequest& request, const FaultPlan& plan,
                                    std::optional<Turn>& committed,
                                    std::optional<std::string>& queued) {
  const std::string input_id(request.Param("input_id"));
  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();

  // The same input again is answered from its receipt; another body under
  // the same identifier is a conflict.
  if (auto it = s->inputs.find(input_id); it != s->inputs.end()) {
    const Input& in = it->second;
    // The bodies are compared byte for byte, not as JSON, so the same members with other spacing
    // or order count as a conflict.
    if (in.body != request.body) {
      return ServerResponse::Problem(409, "input_conflict",
                                     "another input was admitted under this id");
    }
    if (!in.accepted) {
      return ServerResponse::Problem(static_cast<int>(in.http_status), in.problem_code,
                                     in.problem_detail);
    }
    // The receipt is built from the input's present state, so a replay may say committed or
    // cancelled where the first reply said pending.
    return ServerResponse::Json(202, receiptJSON(s->id, in));
  }

  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  json::Value root = doc->Root();
  Input in;
  in.id = input_id;
  in.body = request.body;
  in.kind = member(root, "kind").value_or("");
  in.client_id = member(root, "client_id");
  if (in.kind != "message" && in.kind != "command" && in.kind != "skill" && in.kind != "continue" &&
      in.kind != "acp_prompt") {
    return invalid("unknown input kind");
  }
  if (in.kind == "acp_prompt") {
    // An editor's prompt: its text blocks, joined, are the message.
    auto blocks = root.Find("blocks");
    if (!blocks || !blocks->IsArray()) return invalid("an ACP prompt needs blocks");
    for (json::Value block : blocks->Elements()) {
      // Blocks of other types are skipped and texts are joined with no separator: "ab" and "cd"
      // give "abcd". An empty array is accepted and gives an empty text.
      if (member(block, "type").value_or("") == "text")
        in.text += member(block, "text").value_or("");
    }
  }

  // Refusals that the receipt records.
  std::optional<std::pair<std::string, std::string>> refusal;
  int64_t refusal_status = 422;
  // The plan's refusal is tested before the message's own checks, so a message without a text is
  // then refused and recorded instead of being turned away as invalid.
  if (plan.action && plan.action->kind == FaultKind::kRejectInput) {
    refusal_status = plan.action->status;
    refusal.emplace(plan.action->code, plan.action->detail);
  } else if (in.kind == "message") {
    auto text = member(root, "text");
    if (!text) return invalid("a message needs a text");
    in.text = *text;
    // An images member that is missing or not an array is ignored. Each entry must name an upload
    // already stored in this session, and the first that does not decides the refusal.
    if (auto images = root.Find("images"); images && images->IsArray()) {
      for (json::Value ref : images->Elements()) {
        auto upload = member(ref, "upload");
        if (!upload || s->uploads.find(*upload) == s->uploads.end()) {
          refusal.emplace("unknown_upload", "the message names an image that was not uploaded");
          break;
        }
      }
    }
  }
  if (refusal) {
    in.accepted = false;
    in.http_status = refusal_status;
    in.problem_code = refusal->first;
    in.problem_detail = refusal->second;
    // Refused inputs enter arrival too, which is why the loops over it test accepted before
    // delivery. They take no acceptance order.
    s->arrival.push_back(in.id);
    // The reply is built before the input is moved into the map, since it reads the problem code
    // and detail from it.
    auto reply = ServerResponse::Problem(static_cast<int>(refusal_status), in.problem_code,
                                         in.problem_detail);
    s->inputs.emplace(in.id, std::move(in));
    return reply;
  }

  if (plan.hold_input && s->phase == "idle") {
    // Earlier work is running: this input waits behind it.
    s->phase = "running";
    // The held run takes the next run number, so runs at 2 gives "run-3". Leaving idle here makes
    // the idle test below fail, which is what keeps the input pending.
    s->run_id = fmt::format("run-{}", ++s->runs);
  }
  in.accepted = true;
  in.http_status = 202;
  // Only accepted inputs advance this counter, so orders have no gaps for refusals. The turn's id
  // is derived from it.
  in.acceptance_order = ++s->input_order;
  in.accepted_at = now();
  in.delivery = "pending";
  ++s->revision;
  s->arrival.push_back(in.id);
  // From here on the stored input must be used, because the local one has been moved from.
  Input& kept = s->inputs.emplace(in.id, std::move(in)).first->second;
  if (s->phase == "idle") {
    Turn turn = startTurnLocked(*s, kept);
    // The receipt is copied out first, since the move on the next line empties the turn it belongs
    // to.
    std::string receipt = turn.receipt;
    committed = std::move(turn);
    return ServerResponse::Json(202, std::move(receipt));
  }
  std::string receipt = receiptJSON(s->id, kept);
  queued = receipt;
  return ServerResponse::Json(202, std::move(receipt));
}

ServerResponse Sessions::getInput(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  // Refused inputs are found here as well and answer 200. The receipt itself says that they were
  // rejected.
  auto it = s->inputs.find(request.Param("input_id"));
  if (it == s->inputs.end()) {
    return ServerResponse::Problem(404, "input_not_found", "no input with this id");
  }
  return ServerResponse::Json(200, receiptJSON(s->id, it->second));
}

ServerResponse Sessions::cancelInput(ServerRequest& request) {
  std::optional<std::string> token;
  if (const std::string* t = http::FindHeader(request.headers, "Veltra-Attachment-Token")) {
    token = *t;
  }
  std::scoped_lock lock(mu_);
  // The token is recorded before any lookup, so a cancellation of an unknown session or input
  // leaves an entry too, and one without the header leaves an empty optional.
  cancel_tokens_.push_back(token);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  auto it = s->inputs.find(request.Param("input_id"));
  if (it == s->inputs.end()) {
    return ServerResponse::Problem(404, "input_not_found", "no input with this id");
  }
  Input& in = it->second;
  std::string result = "not_pending";
  // The cancel hook has the first say. If it answers, that answer is the result and the input is
  // left untouched here; only without a hook or an answer is a pending input cancelled by the
  // family.
  if (std::optional<std::string> answer = on_cancel_ ? on_cancel_(s->id, in.id) : std::nullopt) {
    result = std::move(*answer);
  } else if (in.accepted && in.delivery == "pending") {
    in.delivery = "cancelled";
    result = "cancelled";
    ++s->revision;
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("input");
  writeInput(w, s->id, in);
  w.Key("result");
  w.String(result);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::interrupt(ServerRequest& request) {
  std::optional<Turn> next;
  ServerResponse reply = interruptRun(request, next);
  // A run the family ended itself hands over to the next waiting input,
  // whose turn is published as an admitted one's is.
  if (next && on_committed_) on_committed_(*next);
  return reply;
}

ServerResponse Sessions::interruptRun(ServerRequest& request, std::optional<Turn>& next) {
  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  // The body is kept before it is parsed, so malformed interrupts are recorded too.
  s->last_interrupt = request.body;
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  json::Value root = doc->Root();
  auto through = root.Find("through_input_order");
  if (!through || !through->GetInt64().ok()) return invalid("through_input_order is required");
  const std::optional<std::string> run = member(root, "run_id");

  std::vector<std::string> cancelled;
  std::string_view state = "already_ended";
  // An interrupt must name the run in progress. A missing or outdated run_id cancels nothing and
  // still gets a 200, with the state "already_ended".
  if (s->phase != "idle" && run && run == s->run_id) {
    state = "requested";
    for (const std::string& id : s->arrival) {
      Input& in = s->inputs.at(id);
      // The bound is inclusive: with orders 3, 4 and 5 pending, a value of 4 cancels 3 and 4, and
      // 5 stays to run next.
      if (in.accepted && in.delivery == "pending" && in.acceptance_order <= *through->GetInt64()) {
        in.delivery = "cancelled";
        cancelled.push_back(id);
      }
    }
    // The assistant's turn ends as it publishes its end, and only then do
    // the inputs left waiting run; any other run (held inputs) ends now.
    if (!on_interrupt_ || !on_interrupt_(s->id, *run)) next = nextTurnLocked(*s);
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("cancelled_input_ids");
  w.BeginArray();
  for (const std::string& id : cancelled) w.String(id);
  w.EndArray();
  optionalString(w, "run_id", run);
  w.Key("state");
  w.String(state);
  emptyArray(w, "warnings");
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

std::optional<Sessions::Turn> Sessions::EndTurn(const std::string& session,
                                                const std::string& run) {
  std::scoped_lock lock(mu_);
  Session* s = findLocked(session);
  // An end for a run that is no longer current is ignored, so a late or repeated call cannot start
  // another input early. The returned turn is the caller's to publish.
  if (!s || s->phase == "idle" || s->run_id != run) return std::nullopt;
  return nextTurnLocked(*s);
}

ServerResponse Sessions::putUpload(ServerRequest& request) {
  const std::string id(request.Param("upload_id"));
  std::string type(request.Header("Content-Type"));
  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  if (!type.starts_with("image/")) {
    return ServerResponse::Problem(415, "unsupported_media_type", "uploads are images");
  }
  // try_emplace leaves an existing image as it was. Sending the same bytes and type again
  // succeeds, while a difference in either is a conflict and the first upload stays.
  auto [it, fresh] = s->uploads.try_emplace(id, Upload{type, request.body});
  if (!fresh && (it->second.bytes != request.body || it->second.content_type != type)) {
    return ServerResponse::Problem(409, "upload_conflict",
                                   "another image was uploaded under this id");
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("bytes");
  w.Uint(request.body.size());
  w.Key("id");
  w.String(id);
  w.Key("mime_type");
  w.String(type);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::getPlan(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  // The plan is spliced in unquoted, so it has to hold valid JSON: a plan of [] gives
  // {"items":[]}. The doubled braces are the format string's escape for single ones.
  return ServerResponse::Json(200, fmt::format("{{\"items\":{}}}", s->plan));
}

}  // namespace veltra::testdaemon
