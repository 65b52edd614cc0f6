/*
 * Answers side questions from memory: a PUT records the question and settles its status at once,
 * and a cancel ends one that was left running. Both find the entry by session and question
 * identifier under one mutex and reply with the same JSON shape. There is no separate read route,
 * so repeating the PUT with the same text is how a client sees the current state.
 */
#include "testdaemon/side_questions.hpp"

#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<SideQuestions> kSideQuestionsRegistered("side_questions", [](Families& f) {
  return std::make_unique<SideQuestions>(f.Get<Sessions>());
});
}  // namespace

namespace {

// Reads q without locking, so callers hold mu_ while it refers to a stored question.
std::string questionReply(std::string_view id, const SideQuestions::Question& q) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("side_question");
  w.BeginObject();
  w.Key("answer");
  // The answer is made from the question, so "Why?" gives "Answer: Why?"; a running or cancelled
  // question has null.
  if (q.status == "answered") {
    w.String("Answer: " + q.text);
  } else {
    w.Null();
  }
  w.Key("asked_at");
  w.Int(q.asked_at);
  w.Key("continuation_session_id");
  w.Null();
  w.Key("dismissed");
  w.Bool(false);
  w.Key("error");
  w.Null();
  w.Key("id");
  w.String(id);
  w.Key("question");
  w.String(q.text);
  w.Key("status");
  w.String(q.status);
  w.EndObject();
  w.EndObject();
  return out;
}

}  // namespace

// Affects only questions asked afterwards. One already running stays so until it is cancelled,
// even when this is switched off.
void SideQuestions::SetKeepRunning(bool on) {
  std::scoped_lock lock(mu_);
  keep_running_ = on;
}

size_t SideQuestions::Count() const {
  std::scoped_lock lock(mu_);
  return questions_.size();
}

ServerResponse SideQuestions::put(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) {
    return ServerResponse::Problem(404, "session_not_found", "no such session");
  }
  const std::optional<std::string> text = StringMember(request.body, "question");
  if (!text || text->empty()) {
    return ServerResponse::Problem(400, "invalid_request", "question is required");
  }
  const std::string id(request.Param("question_id"));
  std::scoped_lock lock(mu_);
  // Finds or inserts in one step. The request was checked beforehand, so a refused one leaves no
  // blank entry, and the lock hides a new entry until it is filled in below.
  auto [it, made] = questions_.try_emplace(Key{session, id});
  if (!made && it->second.text != *text) {
    return ServerResponse::Problem(409, "side_question_conflict",
                                   "the question ID belongs to another question");
  }
  // Only a new question takes a clock value, so a repeated PUT keeps the first asked_at and
  // status.
  if (made) {
    it->second.text = *text;
    it->second.status = keep_running_ ? "running" : "answered";
    it->second.asked_at = clock_++;
  }
  return ServerResponse::Json(200, questionReply(id, it->second));
}

ServerResponse SideQuestions::cancel(ServerRequest& request) {
  const std::string id(request.Param("question_id"));
  std::scoped_lock lock(mu_);
  auto it = questions_.find(Key{std::string(request.Param("session_id")), id});
  if (it == questions_.end()) {
    return ServerResponse::Problem(404, "side_question_not_found", "no such side question");
  }
  // An answered question stays answered, and a second cancel gives the same reply.
  if (it->second.status == "running") it->second.status = "cancelled";
  return ServerResponse::Json(200, questionReply(id, it->second));
}

std::vector<FamilyRoute> SideQuestions::Routes() {
  // The lambdas hold this, so the object must live as long as its routes are served.
  auto plain = [this](ServerResponse (SideQuestions::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"PUT", "/sessions/{session_id}/side-questions/{question_id}", plain(&SideQuestions::put),
       65536},
      {"POST", "/sessions/{session_id}/side-questions/{question_id}/cancel",
       plain(&SideQuestions::cancel), 1024},
  };
}

}  // namespace veltra::testdaemon
