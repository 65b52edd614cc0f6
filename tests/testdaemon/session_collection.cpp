// The sessions collection: a session created under its id, the sessions
// listed a page at a time, and one session's record and status read.
#include "testdaemon/detail/session_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;
using namespace detail;

ServerResponse Sessions::putSession(ServerRequest& request) {
  const std::string id(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  logPreconditionLocked(request);
  if (request.Header("If-None-Match") != "*") {
    return ServerResponse::Problem(428, "precondition_required",
                                   "a creation must carry If-None-Match: *");
  }
  if (findLocked(id)) {
    return ServerResponse::Problem(412, "session_exists", "a session with this id exists");
  }
  auto made = createLocked(id, request.body);
  if (!made.ok()) return invalid(made.error().Message());
  return ServerResponse::Json(201, sessionJSON(**made, cursorLocked(**made)));
}

namespace {

// A boolean query member: absent, "true" or "false"; anything else refused.
Result<std::optional<bool>> queryFlag(const ServerRequest& request, std::string_view name) {
  auto v = request.Query(name);
  if (!v) return std::optional<bool>();
  if (*v == "true") return std::optional<bool>(true);
  if (*v == "false") return std::optional<bool>(false);
  return Errorf("{} must be true or false", name);
}

constexpr std::string_view kPageCursorPrefix = "after-";
// The most history entries a session read carries.
constexpr int64_t kMaxSessionTail = 200;

}  // namespace

ServerResponse Sessions::listSessions(ServerRequest& request) {
  const std::string scope(request.Query("scope").value_or("roots"));
  if (scope != "roots" && scope != "all") return invalid("scope must be roots or all");
  struct Condition {
    std::string_view name;
    std::optional<bool> want;
    bool (*has)(const Session&);
  };
  Condition conditions[] = {
      {"archived", {}, [](const Session& s) { return s.archived; }},
      {"worktree", {}, [](const Session& s) { return s.worktree; }},
      {"pinned", {}, [](const Session& s) { return s.pinned; }},
      {"children", {}, [](const Session& s) { return s.parent_id.has_value(); }},
      {"empty", {}, [](const Session& s) { return s.transcript == 0; }},
  };
  for (Condition& c : conditions) {
    auto flag = queryFlag(request, c.name);
    if (!flag.ok()) return invalid(flag.error().Message());
    c.want = *flag;
  }
  int64_t limit = 50;
  if (auto l = request.Query("limit")) {
    auto n = ParseInt(*l);
    if (!n || *n < 1 || *n > 200) return invalid("limit must be from 1 to 200");
    limit = *n;
  }
  // A page cursor names the last session of the page before it, so a page
  // costs its own rows and not the whole collection.
  std::optional<std::string> after;
  if (auto next = request.Query("next")) {
    if (!next->starts_with(kPageCursorPrefix) || next->size() == kPageCursorPrefix.size()) {
      return ServerResponse::Problem(400, "invalid_cursor", "unknown page cursor");
    }
    after = std::string(next->substr(kPageCursorPrefix.size()));
  }

  std::scoped_lock lock(mu_);
  keepLast(list_queries_, request.raw_query);
  auto matches = [&](const Session& s) {
    if (scope == "roots" && s.parent_id) return false;
    for (const Condition& c : conditions) {
      if (c.want && c.has(s) != *c.want) return false;
    }
    return true;
  };
  std::vector<const Session*> rows;
  bool more = false;
  for (auto it = after ? sessions_.upper_bound(*after) : sessions_.begin(); it != sessions_.end();
       ++it) {
    if (!matches(*it->second)) continue;
    if (rows.size() == static_cast<size_t>(limit)) {
      more = true;
      break;
    }
    rows.push_back(it->second.get());
  }
  std::string out;
  out.reserve(rows.size() * 1500 + 64);
  json::Writer w(out);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const Session* row : rows) writeSummary(w, *row, cursorLocked(*row));
  w.EndArray();
  w.Key("next");
  if (more) {
    w.String(fmt::format("{}{}", kPageCursorPrefix, rows.back()->id));
  } else {
    w.Null();
  }
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Sessions::getSession(ServerRequest& request) {
  std::optional<int64_t> tail;
  if (auto text = request.Query("tail")) {
    tail = ParseInt(*text);
    if (!tail || *tail < 0 || *tail > kMaxSessionTail) {
      return ServerResponse::Problem(400, "invalid_request", "tail must be from 0 to 200");
    }
  }
  std::scoped_lock lock(mu_);
  keepLast(read_queries_, request.raw_query);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  // The cursor first, then the history: every entry that the events up to
  // the cursor tell of is in the history (a turn records before it
  // publishes), and one recorded since shows twice at most, under one id.
  const Cursor cursor = cursorLocked(*s);
  std::optional<BodyPieces> history;
  if (tail && history_tail_) history = history_tail_(s->id, *tail);
  if (!history) return ServerResponse::Json(200, sessionJSON(*s, cursor));
  // The history may be most of a reply's limit: the record goes around it,
  // and the history is written as the reader takes it.
  std::pair<size_t, size_t> span;
  std::string record = sessionJSON(*s, cursor, std::nullopt, &span);
  std::string after = record.substr(span.second);
  record.resize(span.first);
  return PiecewiseJson(200, Surround(std::move(record), std::move(*history), std::move(after)));
}

std::optional<Sessions::Snapshot> Sessions::SnapshotOf(const std::string& session,
                                                       int64_t tail) const {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(session);
  if (!s) return std::nullopt;
  Snapshot out;
  out.cursor = cursorLocked(*s);  // before the history, as for a read
  std::optional<std::string> history;
  if (history_tail_) {
    if (auto pieces = history_tail_(s->id, std::clamp<int64_t>(tail, 0, kMaxSessionTail))) {
      history = GatherPieces(*pieces);
    }
  }
  out.record = sessionJSON(*s, out.cursor, history);
  return out;
}

Sessions::Cursor Sessions::cursorLocked(const Session& s) const {
  if (cursor_source_) return cursor_source_(s.id);
  return {s.generation, 0};
}

void Sessions::SetCursorSource(CursorSource source) { cursor_source_ = std::move(source); }

ServerResponse Sessions::getStatus(ServerRequest& request) {
  std::scoped_lock lock(mu_);
  const Session* s = findLocked(request.Param("session_id"));
  if (!s) return noSession();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("cursor");
  const Cursor cursor = cursorLocked(*s);
  writeCursor(w, cursor.generation, cursor.sequence);
  emptyArray(w, "glances");
  w.Key("id");
  w.String(s->id);
  w.Key("kernel");
  writeKernel(w);
  w.Key("status");
  writeStatus(w, s->phase, s->run_id);
  w.Key("usage");
  writeUsage(w);
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

}  // namespace veltra::testdaemon
