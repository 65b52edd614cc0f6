/*
 * Turns committed inputs into scripted turns. The sessions family first calls StartTurn, which
 * picks a script and lists the turn in running_, and then Committed, where open() publishes the
 * opening. A turn that takes no time is ended at once on the calling thread by endTurns(); one
 * with a delay or a hold is left to a worker thread, which ends it when it is due or interrupted.
 * endTurns() then carries on with the inputs that waited behind it. mu_ guards the scripts, the
 * running turns and the counters, and is not held during calls into sessions, events or histories.
 */
#include "testdaemon/assistant.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/control_json.hpp"
#include "testdaemon/events.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Assistant> kAssistantRegistered("assistant", [](Families& f) {
  Sessions& sessions = f.Get<Sessions>();
  auto assistant =
      std::make_unique<Assistant>(sessions, f.Get<SessionEvents>(), f.Get<SessionHistories>());
  // A committed input's turn is run by the scripted assistant and shows on
  // the session's event stream and in its history. The sessions family
  // calls these under its own lock, except the committed observer, which it
  // calls after; the assistant never calls into another family under its
  // own lock, so the order is fixed. Made after the families it uses, the
  // assistant is destroyed before them.
  Assistant* a = assistant.get();
  sessions.OnTurn([a](const Sessions::Turn& turn) { return a->StartTurn(turn); });
  sessions.OnCommitted([a](const Sessions::Turn& turn) { a->Committed(turn); });
  sessions.OnInterrupt([a](const std::string& session, const std::string& run) {
    return a->Interrupted(session, run);
  });
  sessions.OnCancel([a](const std::string& session, const std::string& input) {
    return a->CancelAnswer(session, input);
  });
  return assistant;
});
}  // namespace

namespace {

// Stops at the first bad or unknown member. Members left out keep the defaults of TurnScript, so
// an empty object is the plain echo.
Result<TurnScript> parseTurn(const json::Value& v) {
  if (!v.IsObject()) return New("expected an object");
  TurnScript t;
  for (const auto& m : v.Members()) {
    std::string key;
    m.key.AppendString(key);
    Error err;
    if (key == "outcome") {
      err = readString(m.value, key, t.outcome);
    } else if (key == "reply") {
      // emplace() makes the reply present even when its text is empty, so "reply": "" gives an
      // empty answer and not the echo.
      err = readString(m.value, key, t.reply.emplace());
    } else if (key == "message") {
      err = readBool(m.value, key, t.message);
    } else if (key == "error") {
      err = readString(m.value, key, t.error.emplace());
    } else if (key == "error_code") {
      err = readString(m.value, key, t.error_code);
    } else if (key == "delay_ms") {
      auto n = m.value.GetInt64();
      if (!n.ok() || *n < 0) {
        err = memberError(key, "a non-negative integer");
      } else {
        t.delay_ms = *n;
      }
    } else if (key == "hold") {
      err = readBool(m.value, key, t.hold);
    } else if (key == "cancel") {
      err = readString(m.value, key, t.cancel.emplace());
    } else {
      err = Errorf("unknown member {}", key);
    }
    if (err) return err;
  }
  if (t.outcome.empty()) return New("outcome: expected a state");
  return t;
}

// A transcript entry of one text, as the history and the "message" event
// carry it.
std::string historyEntry(std::string_view kind, const std::string& id, int64_t position,
                         std::string_view text, std::string_view input, std::string_view turn) {
  return fmt::format(R"({{"id":{},"position":{},"kind":{},)"
                     R"("content":[{{"kind":"text","text":{}}}],"content_complete":true,)"
                     R"("created_at":null,"input_id":{},"tool":null,"turn_id":{},)"
                     R"("checkpoint_id":null,"phase":null}})",
                     quoted(id), position, quoted(kind), quoted(text), quoted(input), quoted(turn));
}

std::string key(std::string_view session, std::string_view input) {
  return fmt::format("{}/{}", session, input);
}

// The session status as a "status" event carries it; run is the turn's id,
// or empty for none.
std::string statusData(std::string_view phase, std::string_view run) {
  return fmt::format(R"({{"blocking_reason":null,"interrupt_requested":false,"phase":{},)"
                     R"("run_id":{}}})",
                     quoted(phase), run.empty() ? std::string("null") : quoted(run));
}

// The usage a turn reports as it ends. The stand-in model measures nothing.
constexpr std::string_view kTurnUsage =
    R"({"cache_fade":[],"cache_ttl_seconds":null,"cache_write_tokens":null,)"
    R"("cached_prompt_tokens":null,"completion_tokens":null,"context_window_tokens":null,)"
    R"("elapsed_ms":null,"model":null,"observed_at":null,"prompt_tokens":null,)"
    R"("tokens_per_second":null,"total_tokens":null})";

}  // namespace

// Reads the whole document before anything is applied, so an error in a late member leaves the
// assistant unchanged. An empty object is valid and changes nothing.
Result<AssistantControl> ParseAssistantControl(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return Wrap(doc.error(), "assistant control");
  json::Value root = doc->Root();
  if (!root.IsObject()) return New("assistant control: expected a JSON object");
  AssistantControl c;
  for (const auto& m : root.Members()) {
    std::string name;
    m.key.AppendString(name);
    Error err;
    if (name == "clear") {
      err = readBool(m.value, name, c.clear);
    } else if (name == "release") {
      err = readBool(m.value, name, c.release);
    } else if (name == "default") {
      auto turn = parseTurn(m.value);
      if (turn.ok()) {
        c.default_turn = std::move(turn).value();
      } else {
        err = Wrap(turn.error(), name);
      }
    } else if (name == "turns") {
      if (!m.value.IsArray()) {
        err = memberError(name, "an array");
      } else {
        size_t i = 0;
        for (const auto& e : m.value.Elements()) {
          auto turn = parseTurn(e);
          if (!turn.ok()) {
            err = Wrap(turn.error(), fmt::format("turns[{}]", i));
            break;
          }
          c.turns.push_back(std::move(turn).value());
          ++i;
        }
      }
    } else {
      err = Errorf("unknown member {}", name);
    }
    if (err) return Wrap(err, "assistant control");
  }
  return c;
}

Assistant::Assistant(Sessions& sessions, SessionEvents& events, SessionHistories& histories)
    : sessions_(sessions), events_(events), histories_(histories) {}

// The stop request also ends the worker's waits, and the join lets a turn that it is just ending
// finish publishing while the members still exist. There is no worker to stop when no turn ever
// took time.
Assistant::~Assistant() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

std::vector<FamilyRoute> Assistant::Routes() {
  auto post = [this](ServerRequest& request, const FaultPlan&) {
    auto control = ParseAssistantControl(request.body);
    if (!control.ok()) {
      return ServerResponse::Problem(422, "invalid_request", control.error().Message());
    }
    if (Error err = Apply(*control)) {
      return ServerResponse::Problem(422, "invalid_request", err.Message());
    }
    return ServerResponse::Json(200, "{}");
  };
  auto get = [this](ServerRequest&, const FaultPlan&) {
    std::scoped_lock lock(mu_);
    return ServerResponse::Json(200, fmt::format(R"({{"queued":{},"running":{},"turns":{}}})",
                                                 queued_.size(), running_.size(), turns_));
  };
  return {{"POST", "/testdaemon/assistant", post, 1 << 20},
          {"GET", "/testdaemon/assistant", get, 0}};
}

void Assistant::Script(std::vector<TurnScript> turns) {
  std::scoped_lock lock(mu_);
  for (TurnScript& t : turns) queued_.push_back(std::move(t));
}

void Assistant::SetDefault(TurnScript turn) {
  std::scoped_lock lock(mu_);
  default_ = std::move(turn);
}

void Assistant::ClearScripts() {
  std::scoped_lock lock(mu_);
  queued_.clear();
}

// Only started turns are let go; a held script still in the queue keeps its hold. A held turn with
// a delay of 200 whose opening is out becomes due 200 ms after this call, however long it was
// held.
void Assistant::Release() {
  std::scoped_lock lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  for (running& r : running_) {
    if (!r.script.hold) continue;
    r.script.hold = false;
    r.due = now + std::chrono::milliseconds(r.script.delay_ms);
  }
  wake();
}

// Clearing comes before queueing, or the document's own turns would be dropped with the old ones.
// Each step locks mu_ itself, so the caller must not hold it.
Error Assistant::Apply(const AssistantControl& control) {
  if (control.clear) ClearScripts();
  if (control.default_turn) SetDefault(*control.default_turn);
  if (!control.turns.empty()) Script(control.turns);
  if (control.release) Release();
  return {};
}

int64_t Assistant::Turns() const {
  std::scoped_lock lock(mu_);
  return turns_;
}

int64_t Assistant::Running() const {
  std::scoped_lock lock(mu_);
  return static_cast<int64_t>(running_.size()) + finishing_;
}

// Called under the sessions lock, so it touches only this object's state and publishes nothing.
// Only a turn with text takes a script off the queue; the default is copied, so a later SetDefault
// does not change a started turn.
bool Assistant::StartTurn(const Sessions::Turn& turn) {
  running r{turn.session, turn.input_id, turn.turn_id, {}, {}, {}, false, false, false};
  std::scoped_lock lock(mu_);
  ++turns_;
  if (turn.text) {
    if (!queued_.empty()) {
      r.script = std::move(queued_.front());
      queued_.erase(queued_.begin());
    } else {
      r.script = default_;
    }
    r.reply = r.script.reply.value_or("You said: " + *turn.text);
    // Stored apart from the turn, by session and input, so the scripted answer is still found
    // after the turn has left running_.
    if (r.script.cancel) cancel_answers_[key(r.session, r.input)] = *r.script.cancel;
  } else {
    // A turn without a prompt answers nothing and takes no time.
    r.script = TurnScript{};
    r.script.message = false;
  }
  // Decided once, because the sessions family is told the result. A later Release clears the hold
  // but leaves this true, so the turn still belongs to the worker.
  r.keeps_running = r.script.hold || r.script.delay_ms > 0;
  running_.push_back(std::move(r));
  return running_.back().keeps_running;
}

void Assistant::Committed(const Sessions::Turn& turn) {
  if (std::optional<running> done = open(turn)) endTurns(std::move(*done));
}

// Suppose A ends while B, which takes no time, and C, which is held, wait. A finishes without an
// idle status and B is opened; the next pass finishes B, again without idle, and opens C, which
// stays with the worker. The caller must not hold mu_, since open() locks it.
void Assistant::endTurns(running r) {
  for (;;) {
    // The session takes its next input (or is idle) before the end shows,
    // so that a client that sends its next input at once finds it so.
    std::optional<Sessions::Turn> next = sessions_.EndTurn(r.session, r.turn);
    finish(r, !next);
    if (!next) return;
    std::optional<running> done = open(*next);
    if (!done) return;  // it keeps running: the worker ends it
    r = std::move(*done);
  }
}

std::optional<Assistant::running> Assistant::open(const Sessions::Turn& turn) {
  // The membership comes first, whatever the script says, and with it (in
  // the same batch) the user's entry, which takes the place of the prompt
  // that the client shows as pending, and the status of the running turn.
  std::vector<std::pair<std::string, std::string>> opening;
  opening.emplace_back("input", fmt::format(R"({{"input":{}}})", turn.receipt));
  if (turn.text) {
    // The entry's position is known only inside the callback, so the text built there is kept for
    // the event; history and stream then carry the same entry.
    std::string entry;
    (void)histories_.Append(turn.session, [&](int64_t position) {
      entry = historyEntry("user", turn.turn_id + "-prompt", position, *turn.text, turn.input_id,
                           turn.turn_id);
      return entry;
    });
    opening.emplace_back("message", fmt::format(R"({{"entry":{}}})", entry));
  }
  opening.emplace_back("status", statusData("running", turn.turn_id));
  events_.PublishAll(turn.session, opening);
  std::unique_lock lock(mu_);
  auto it = std::find_if(running_.begin(), running_.end(), [&](const running& r) {
    return r.session == turn.session && r.input == turn.input_id;
  });
  if (it == running_.end()) return std::nullopt;
  if (it->keeps_running) {
    // The delay counts from here, not from StartTurn. Setting published only after the opening is
    // out keeps the worker from sending the end first. An interrupt that arrived in between is
    // already marked on the turn and takes effect now.
    it->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(it->script.delay_ms);
    it->published = true;
    // Checked and started under mu_, so two turns opening at once cannot both start a worker.
    if (!worker_.joinable()) {
      worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
    }
    wake();
    return std::nullopt;
  }
  running r = std::move(*it);
  running_.erase(it);
  return r;
}

// A scripted answer wins; otherwise a turn that keeps running answers "interrupt_requested", and
// nullopt means the assistant has no answer. The turn is interrupted only when the answer is
// "interrupt_requested", scripted or not: with "not_pending" it runs on.
std::optional<std::string> Assistant::CancelAnswer(const std::string& session,
                                                   const std::string& input) {
  std::scoped_lock lock(mu_);
  std::optional<std::string> answer;
  if (auto it = cancel_answers_.find(key(session, input)); it != cancel_answers_.end()) {
    answer = it->second;
  }
  for (running& r : running_) {
    if (r.session != session || r.input != input || !r.keeps_running) continue;
    if (!answer) answer = "interrupt_requested";
    if (*answer == "interrupt_requested") {
      r.interrupted = true;
      wake();
    }
  }
  return answer;
}

// Only marks the turn, as the sessions lock is held here; the worker publishes the end later. The
// mark outranks both hold and delay.
bool Assistant::Interrupted(const std::string& session, const std::string& run) {
  std::scoped_lock lock(mu_);
  bool ours = false;
  for (running& r : running_) {
    if (r.session == session && r.turn == run) r.interrupted = ours = true;
  }
  wake();
  return ours;
}

// The waits test this counter, so a spurious wakeup sends the worker back to sleep. Callers hold
// mu_ while raising it.
void Assistant::wake() {
  ++wakes_;
  changed_.notify_all();
}

// Called without mu_, since it appends to the history and publishes. A scripted error does not
// change the outcome: with "error" alone the error goes out, then the answer, and the turn ends
// "completed". Likewise an outcome of "interrupted" keeps the answer; only the interrupted mark
// drops it.
void Assistant::finish(const running& r, bool idle) {
  const TurnScript& s = r.script;
  std::string state = s.outcome;
  // What ends the turn goes out in one batch, in a daemon's order: the
  // answer (live text, its committed entry replacing the live message and
  // the high water of the history), the usage, the completion, and only
  // then the idle status (none when a waiting input's turn follows).
  std::vector<std::pair<std::string, std::string>> closing;
  if (r.interrupted) {
    state = "interrupted";
  } else {
    if (s.error) {
      closing.emplace_back("error",
                           fmt::format(R"({{"run_id":{},"code":{},"message":{}}})", quoted(r.turn),
                                       quoted(s.error_code), quoted(*s.error)));
    }
    if (s.message) {
      // For turn "t1" the live text is "t1-answer" and the lasting entry "t1-reply". The message
      // and committed events both name the live id, which ties the two together.
      const std::string live = r.turn + "-answer";
      std::string entry;
      const int64_t position = histories_.Append(r.session, [&](int64_t at) {
        entry = historyEntry("assistant", r.turn + "-reply", at, r.reply, r.input, r.turn);
        return entry;
      });
      closing.emplace_back(
          "text", fmt::format(R"({{"run_id":{},"message_id":{},"text":{},"elapsed_ms":null}})",
                              quoted(r.turn), quoted(live), quoted(r.reply)));
      closing.emplace_back("message", fmt::format(R"({{"entry":{},"replaces_live_ids":[{}]}})",
                                                  entry, quoted(live)));
      closing.emplace_back("committed", fmt::format(R"({{"high_water":{},"replaces_live_ids":[{}],)"
                                                    R"("replaces_all_live":false}})",
                                                    position, quoted(live)));
    }
  }
  closing.emplace_back("usage", std::string(kTurnUsage));
  closing.emplace_back("turn_completed",
                       fmt::format(R"({{"run_id":{},"state":{},"input_ids":[{}],)"
                                   R"("input_count":1,"truncated":false}})",
                                   quoted(r.turn), quoted(state), quoted(r.input)));
  if (idle) closing.emplace_back("status", statusData("idle", ""));
  events_.PublishAll(r.session, closing);
}

void Assistant::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    // Takes the first ready turn in the order they were started, not the one due earliest. A turn
    // whose opening is not out yet is passed over even when interrupted.
    auto ready = std::find_if(running_.begin(), running_.end(), [&](const running& r) {
      return r.published && (r.interrupted || (!r.script.hold && r.due <= now));
    });
    if (ready != running_.end()) {
      running r = std::move(*ready);
      running_.erase(ready);
      ++finishing_;  // still running until its end is published
      // The lock must be dropped for endTurns(), which locks mu_ again in open(). running_ may
      // change meanwhile, so the loop then searches afresh.
      lock.unlock();
      endTurns(std::move(r));
      lock.lock();
      --finishing_;
      continue;
    }
    std::optional<std::chrono::steady_clock::time_point> next;
    // Held turns set no deadline. With turns due in 50 ms and 200 ms the worker sleeps for 50;
    // with only held ones it sleeps until a wake or a stop.
    for (const running& r : running_) {
      if (r.published && !r.script.hold && (!next || r.due < *next)) next = r.due;
    }
    // Read under the same lock as the search above, so a change made once the wait lets go of mu_
    // raises the counter past this value and is not missed.
    const uint64_t seen = wakes_;
    auto woken = [&] { return wakes_ != seen; };
    if (next) {
      changed_.wait_until(lock, stop, *next, woken);
    } else {
      changed_.wait(lock, stop, woken);
    }
  }
}

}  // namespace veltra::testdaemon
