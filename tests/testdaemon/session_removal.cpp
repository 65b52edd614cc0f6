// What takes entries or sessions away: a rewind sets the entries from a
// checkpoint on aside in an archived session; a deletion removes a session or
// its subtree under the validators it was read with.
#include "testdaemon/detail/session_records.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;
using namespace detail;

// The request body is checked before the lock is taken. From the lookup on, everything runs under
// mu_, so other requests see the archive's creation and the cut of the transcript as one step.
ServerResponse Sessions::rewind(ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) return invalid("the body must be a JSON object");
  const std::optional<std::string> checkpoint = member(doc->Root(), "checkpoint_id");
  if (!checkpoint) return invalid("checkpoint_id is required");
  auto summary = doc->Root().Find("summary");
  const bool summarise = summary && summary->IsObject();

  std::scoped_lock lock(mu_);
  Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  auto it = s->inputs.find(*checkpoint);
  // A rewind leaves the session's inputs in place and only lowers transcript, so an input that was
  // set aside earlier can still be found here. The comparison with the current end turns such a
  // checkpoint into a 404, as does an input that has no position.
  if (it == s->inputs.end() || !it->second.transcript_position ||
      *it->second.transcript_position > s->transcript) {
    return ServerResponse::Problem(404, "checkpoint_not_found", "no checkpoint with this id");
  }
  const Input& at = it->second;
  // Both ends count: with transcript 10 and the checkpoint at 7, entries 7 to 10 move, which is 4,
  // and the session keeps 6. This has to be worked out before transcript is lowered below.
  const int64_t moved = s->transcript - *at.transcript_position + 1;

  // Everything from the checkpoint on goes to an archived session.
  std::string archive_id = fmt::format("{}-archive-{}", s->id, ++s->rewinds);
  // The archive is made as a "new" session, so it has no parent and is its own root. A later
  // subtree deletion of this session therefore does not reach it.
  std::string creation;
  json::Writer cw(creation);
  cw.BeginObject();
  cw.Key("kind");
  cw.String("new");
  cw.Key("workspace");
  cw.String(s->workspace);
  cw.EndObject();
  // The map holds sessions by pointer, so s and at stay valid while the archive is inserted. A
  // failure returns before transcript is touched.
  auto made = createLocked(archive_id, creation);
  if (!made.ok()) return invalid(made.error().Message());
  (*made)->archived = true;
  (*made)->transcript = moved;
  s->transcript = *at.transcript_position - 1;
  ++s->revision;

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("archive_session_id");
  w.String(archive_id);
  optionalString(w, "input",
                 at.kind == "message" ? std::optional<std::string>(at.text) : std::nullopt);
  // The members of the request's "summary" object are not read. That it is an object is enough to
  // get the fixed sentence, such as "4 entries set aside."
  optionalString(w, "summary",
                 summarise ? std::optional<std::string>(fmt::format("{} entries set aside.", moved))
                           : std::nullopt);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

// The checks answer in a fixed order: scope, existence, If-Match present, If-Match current, then
// the family or the children. The request is logged ahead of all but the scope check, so refused
// deletions show up in Preconditions() too.
ServerResponse Sessions::deleteSession(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  const std::string scope(request.Query("scope").value_or(""));
  if (scope != "leaf" && scope != "subtree") return invalid("scope must be leaf or subtree");
  std::scoped_lock lock(mu_);
  logPreconditionLocked(request);
  Session* s = findLocked(id);
  if (!s) return noSession();
  const std::string* match = http::FindHeader(request.headers, "If-Match");
  if (!match) {
    return ServerResponse::Problem(428, "precondition_required", "a deletion must carry If-Match");
  }
  if (*match != configurationETag(*s)) {
    return ServerResponse::Problem(412, "configuration_changed",
                                   "the session changed since it was read");
  }
  // The session and, for a subtree, every descendant, parents first.
  std::vector<std::string> targets = {id};
  if (scope == "subtree") {
    // A subtree deletion without family_revision fails here as well, since an absent value does
    // not equal the current one.
    if (request.Query("family_revision") != familyRevision(*s)) {
      return ServerResponse::Problem(412, "family_changed",
                                     "the session's family changed since it was read");
    }
    // The list grows while it is walked, hence the index instead of iterators, which push_back
    // could invalidate. For a with child b and grandchild c, the first pass adds b, the second c
    // and the third nothing. Each session has one parent_id, so it is added once.
    for (size_t i = 0; i < targets.size(); ++i) {
      for (const auto& [other, o] : sessions_) {
        if (o->parent_id == targets[i]) targets.push_back(other);
      }
    }
  } else {
    // Removing a parent alone would leave children whose parent_id names no session, so a leaf
    // deletion is refused as soon as one child is found.
    for (const auto& [other, o] : sessions_) {
      if (o->parent_id == id) {
        return ServerResponse::Problem(409, "session_has_children",
                                       "the session has child sessions; delete its subtree");
      }
    }
  }
  // Copied because s may be destroyed by the erase below, while the family still has to be bumped
  // by its root afterwards.
  const std::string root = s->root_id;
  std::vector<std::string> deleted;
  std::vector<std::string> remaining;  // running sessions stay
  // Each target is judged by its own phase. If all of them run, the reply is still a 200, with
  // deleted_count 0 and state "partial".
  for (const std::string& t : targets) {
    (findLocked(t)->phase == "idle" ? deleted : remaining).push_back(t);
  }
  for (const std::string& t : deleted) sessions_.erase(t);
  // Runs after the erase, so it reaches the members of the family that are left. With nothing
  // deleted, neither the family number nor the observer is touched.
  if (!deleted.empty()) bumpFamilyLocked(root);
  if (!deleted.empty() && on_change_) on_change_(deleted, true);

  constexpr size_t kListed = 50;  // longer lists are cut short
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("deleted_count");
  // The counts are of the full lists: 60 deletions give deleted_count 60, 50 ids and truncated
  // true, while exactly 50 are not truncated.
  w.Uint(deleted.size());
  w.Key("deleted_ids");
  w.BeginArray();
  for (size_t i = 0; i < deleted.size() && i < kListed; ++i) w.String(deleted[i]);
  w.EndArray();
  w.Key("remaining");
  w.BeginArray();
  for (size_t i = 0; i < remaining.size() && i < kListed; ++i) {
    w.BeginObject();
    w.Key("id");
    w.String(remaining[i]);
    w.Key("reason");
    w.BeginObject();
    w.Key("code");
    w.String("session_running");
    w.Key("detail");
    w.String("the session is running");
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Key("remaining_count");
  w.Uint(remaining.size());
  w.Key("state");
  w.String(remaining.empty() ? "complete" : "partial");
  w.Key("truncated");
  w.Bool(deleted.size() > kListed || remaining.size() > kListed);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

}  // namespace veltra::testdaemon
