/*
 * Answers for prepared context snapshots that tests place in memory, one per session. A client
 * first reads the summary, then uses its snapshot_id and section ids to fetch the text one page at
 * a time through section. Set and both handlers take mu_, so a fixture cannot be replaced while a
 * reply is being written from it. Only the summary asks Sessions whether the session exists; a
 * known session without a fixture reads as pending there, while its section requests get 404.
 */
#include "testdaemon/context.hpp"

#include <charconv>

#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
// The factory passes the daemon's Sessions, which Contexts keeps by reference, so Sessions has to
// outlive it.
const RegisterFamily<Contexts> kContextRegistered("contexts", [](Families& f) {
  return std::make_unique<Contexts>(f.Get<Sessions>());
});
}  // namespace

// Replaces the session's earlier fixture whole. The session is not looked up, so a fixture may be
// set before its session exists; the summary answers 404 until it does.
void Contexts::Set(const std::string& session, ContextFixture fixture) {
  std::scoped_lock lock(mu_);
  contexts_.insert_or_assign(session, std::move(fixture));
}

ServerResponse Contexts::summary(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  // Asked before mu_ is taken, so this family's lock is not held during the call into Sessions.
  if (!sessions_.Exists(session)) {
    return ServerResponse::Problem(404, "session_not_found", "no such session");
  }
  std::scoped_lock lock(mu_);
  auto it = contexts_.find(session);
  // Points into the map and is null for a pending session. It holds only under the lock, which is
  // kept until the reply is built.
  const ContextFixture* f = it == contexts_.end() ? nullptr : &it->second;
  std::string out;
  json::Writer w(out);
  // The members are written in alphabetical order, nested objects included; a new one belongs in
  // its sorted place.
  w.BeginObject();
  w.Key("captured_at");
  if (f) {
    w.String(f->captured_at);
  } else {
    w.Null();
  }
  w.Key("compaction");
  w.BeginObject();
  for (std::string_view k : {"after_items", "before_items", "input_limit_tokens",
                             "provider_cached_input_tokens", "provider_input_tokens"}) {
    w.Key(k);
    w.Null();
  }
  w.Key("size");
  w.Raw(R"({"estimated":null,"measured":{"source":"count_endpoint","tokens":1200},"tokens":1200})");
  w.Key("source");
  w.Null();
  w.Key("status");
  w.String("not_needed");
  w.Key("strategy");
  w.Null();
  w.Key("trigger_tokens");
  w.Int(150000);
  w.EndObject();
  w.Key("context_window_tokens");
  // Null has two causes: no fixture at all, or a fixture whose window was cleared. The state
  // member tells them apart.
  if (f && f->window) {
    w.Int(*f->window);
  } else {
    w.Null();
  }
  w.Key("model");
  w.String("test-model");
  w.Key("protocol");
  w.String("responses");
  w.Key("provider");
  w.String("test");
  w.Key("reason");
  if (f) {
    w.Null();
  } else {
    w.Raw(R"({"code":"preparing","detail":"the context is being prepared"})");
  }
  w.Key("sections");
  w.BeginArray();
  if (f) {
    for (const ContextFixture::Section& s : f->sections) {
      // Counts all pages, not just the previewed one: pages "ab" and "cde" give page_count 2,
      // utf8_bytes 5, preview "ab" and truncated true.
      size_t bytes = 0;
      for (const std::string& p : s.pages) bytes += p.size();
      w.BeginObject();
      w.Key("id");
      w.String(s.id);
      w.Key("item_count");
      w.Int(1);
      w.Key("kind");
      w.String("text");
      w.Key("label");
      w.String(s.label);
      w.Key("page_count");
      w.Int(static_cast<int64_t>(s.pages.size()));
      w.Key("preview");
      w.BeginObject();
      w.Key("text");
      // The preview is the whole first page. A section without pages gives an empty text and
      // truncated false.
      w.String(s.pages.empty() ? std::string_view() : std::string_view(s.pages.front()));
      w.Key("transcript_count");
      w.Int(0);
      w.Key("truncated");
      w.Bool(s.pages.size() > 1);
      w.EndObject();
      w.Key("source");
      w.Null();
      w.Key("utf8_bytes");
      w.Int(static_cast<int64_t>(bytes));
      w.EndObject();
    }
  }
  w.EndArray();
  w.Key("snapshot_id");
  if (f) {
    w.String(f->snapshot_id);
  } else {
    w.Null();
  }
  w.Key("state");
  w.String(f ? "ready" : "pending");
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Contexts::section(ServerRequest& request) {
  // -1 stands for a missing or malformed page, and a negative number sent by the client ends in
  // the same 400.
  int64_t page = -1;
  if (auto text = request.Query("page")) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), page);
    // from_chars stops at the first character it cannot use, so "2x" would parse as 2; comparing
    // end with the end of the text refuses it. Empty and overflowing text fail through ec.
    if (ec != std::errc() || end != text->data() + text->size()) page = -1;
  }
  if (page < 0) return ServerResponse::Problem(400, "invalid_request", "page is required");
  std::scoped_lock lock(mu_);
  auto it = contexts_.find(request.Param("session_id"));
  // The id must be that of the session's current fixture: once Set stores one with another
  // snapshot_id, requests for the old id get 404.
  if (it == contexts_.end() || it->second.snapshot_id != request.Param("snapshot_id")) {
    return ServerResponse::Problem(404, "snapshot_not_found", "no such context snapshot");
  }
  for (const ContextFixture::Section& s : it->second.sections) {
    if (s.id != request.Param("section_id")) continue;
    // Pages count from zero, so a section of two pages serves 0 and 1. With negatives refused
    // above, the cast to size_t below stays in range.
    if (page >= static_cast<int64_t>(s.pages.size())) {
      return ServerResponse::Problem(404, "page_not_found", "no such page");
    }
    std::string out;
    json::Writer w(out);
    w.BeginObject();
    w.Key("omitted");
    w.Null();
    w.Key("page");
    w.Int(page);
    w.Key("page_count");
    w.Int(static_cast<int64_t>(s.pages.size()));
    w.Key("section_id");
    w.String(s.id);
    w.Key("snapshot_id");
    w.String(it->second.snapshot_id);
    w.Key("text");
    w.String(s.pages[static_cast<size_t>(page)]);
    w.EndObject();
    return ServerResponse::Json(200, std::move(out));
  }
  return ServerResponse::Problem(404, "section_not_found", "no such section");
}

std::vector<FamilyRoute> Contexts::Routes() {
  // Adapts a member function to the route handler's signature and drops the fault plan. The
  // handlers capture this, so the routes must not outlive the family.
  auto plain = [this](ServerResponse (Contexts::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"GET", "/sessions/{session_id}/context", plain(&Contexts::summary), 0},
      {"GET", "/sessions/{session_id}/context/{snapshot_id}/sections/{section_id}",
       plain(&Contexts::section), 0},
  };
}

}  // namespace veltra::testdaemon
