/*
 * Serves session checkpoints and artifact records from fixtures that tests put in beforehand.
 * Artifacts have a route of their own, while checkpoint reads arrive through the history family,
 * which is given a handler at registration. Checkpoints are stored as structs and paged on
 * request; an artifact is rendered to JSON once, when added, and returned as stored. Both maps and
 * the log of history queries are guarded by mu_.
 */
#include "testdaemon/tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/json/writer.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Trees> kTreeRegistered("trees", [](Families& f) {
  auto trees = std::make_unique<Trees>(f.Get<Sessions>());
  // The session tree is a view of the history resource.
  f.Get<SessionHistories>().DelegateView(
      "checkpoints",
      [t = trees.get()](http::ServerRequest& request) { return t->history(request); });
  return trees;
});
}  // namespace

void Trees::SetCheckpoints(const std::string& session, std::vector<CheckpointFixture> checkpoints) {
  std::scoped_lock lock(mu_);
  checkpoints_.insert_or_assign(session, std::move(checkpoints));
}

void Trees::AddArtifact(const std::string& id, const std::string& session, int64_t versions) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("bytes");
  w.Int(10);
  w.Key("created_at");
  w.Int(1000);
  w.Key("entry");
  w.String("index.html");
  w.Key("history");
  w.BeginArray();
  // Versions count from 1 and are created a unit apart: with versions = 2 the history holds 1
  // (created at 1001) and 2 (at 1002), and updated_at below is 1002 as well. Zero versions leave
  // the history empty.
  for (int64_t v = 1; v <= versions; ++v) {
    w.Raw(fmt::format(R"({{"bytes":10,"cell_id":null,"created_at":{},"entry":"index.html",)"
                      R"("files":[{{"path":"index.html","size":10}}],"version":{}}})",
                      1000 + v, v));
  }
  w.EndArray();
  w.Key("id");
  w.String(id);
  w.Key("key");
  w.String("page");
  w.Key("session_deleted");
  w.Bool(false);
  w.Key("session_id");
  w.String(session);
  w.Key("session_name");
  w.Null();
  w.Key("title");
  w.String("A page");
  w.Key("updated_at");
  w.Int(1000 + versions);
  w.Key("version");
  w.Int(versions);
  w.Key("versions");
  w.Int(versions);
  w.Key("workspace");
  w.String("/w");
  w.EndObject();
  // Locked only now, since the record is built from the arguments alone. An artifact already
  // stored under this id is replaced.
  std::scoped_lock lock(mu_);
  artifacts_.insert_or_assign(id, std::move(out));
}

std::vector<std::string> Trees::HistoryQueries() const {
  std::scoped_lock lock(mu_);
  return history_queries_;
}

ServerResponse Trees::history(ServerRequest& request) {
  {
    // Logged before the checks, so rejected requests show up in HistoryQueries too. The block ends
    // the lock early because mu_ is taken again further down.
    std::scoped_lock lock(mu_);
    history_queries_.push_back(request.raw_query);
  }
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) {
    return ServerResponse::Problem(404, "session_not_found", "no such session");
  }
  // A request with no view at all is refused here as well, as an empty optional differs from a set
  // one.
  if (request.Query("view") != std::optional<std::string_view>("checkpoints")) {
    return ServerResponse::Problem(400, "invalid_request", "only the checkpoints view is served");
  }
  const int64_t after = IntQuery(request, "after").value_or(0);
  const int64_t limit = std::clamp<int64_t>(IntQuery(request, "limit").value_or(50), 1, 200);
  std::scoped_lock lock(mu_);
  // Gives the reference below something to bind to for a session without checkpoints, which then
  // gets an empty page and not an error.
  static const std::vector<CheckpointFixture> kNone;
  auto it = checkpoints_.find(session);
  const std::vector<CheckpointFixture>& all = it == checkpoints_.end() ? kNone : it->second;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("high_water");
  // The last position of the whole list, whatever the page holds; it relies on the checkpoints
  // being in position order.
  w.Int(all.empty() ? 0 : all.back().position);
  w.Key("items");
  w.BeginArray();
  int64_t written = 0;
  bool more = false;
  for (const CheckpointFixture& c : all) {
    if (c.position <= after) continue;
    // Tested before writing, so "newer" is set only when a further checkpoint exists. With
    // positions 1, 2, 3, after=1 and limit=1, the page holds 2 and position 3 sets more; with
    // limit=2 it holds 2 and 3, and "newer" is null.
    if (written == limit) {
      more = true;
      break;
    }
    ++written;
    w.BeginObject();
    w.Key("checkpoint_id");
    w.String(c.id);
    w.Key("position");
    w.Int(c.position);
    w.Key("preview");
    w.BeginObject();
    w.Key("text");
    w.String(c.preview);
    w.Key("transcript_count");
    w.Int(1);
    w.Key("truncated");
    w.Bool(false);
    w.EndObject();
    w.Key("title");
    w.String("");
    w.Key("turn_type");
    w.String(c.turn_type);
    w.EndObject();
  }
  w.EndArray();
  w.Key("newer");
  if (more) {
    w.String("more");
  } else {
    w.Null();
  }
  w.Key("older");
  w.Null();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Trees::artifact(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto it = artifacts_.find(request.Param("artifact_id"));
  if (it == artifacts_.end()) {
    return ServerResponse::Problem(404, "artifact_not_found", "no such artifact");
  }
  return ServerResponse::Json(200, it->second);
}

std::vector<FamilyRoute> Trees::Routes() {
  return {
      {"GET", "/extensions/artifacts/items/{artifact_id}",
       [this](ServerRequest& r, const FaultPlan&) { return artifact(r); }, 0},
  };
}

}  // namespace veltra::testdaemon
