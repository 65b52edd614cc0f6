/*
 * Serves a list of model entries in pages and reports a session's context window. Entries are kept
 * as raw JSON text and copied into replies as they stand; they are parsed only to compare their id
 * with a "model" query. Tests replace the list through SetModels, or over HTTP through putModels,
 * which ends in the same call. The entries, the page size and the recorded queries share mu_,
 * while contextWindow works from the Sessions family's config instead.
 */
#include "testdaemon/models.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Models> kModelsRegistered("models", [](Families& f) {
  return std::make_unique<Models>(f.Get<Sessions>());
});
}  // namespace

namespace {

std::string idOf(std::string_view entry) {
  std::string out;
  auto doc = json::Parse(entry);
  // Text that is not a JSON object yields no id rather than an error, so one odd entry does not
  // fail a filtered listing.
  if (!doc.ok() || !doc->Root().IsObject()) return out;
  if (auto v = doc->Root().Find("id"); v && v->IsString()) v->AppendString(out);
  return out;
}

}  // namespace

Models::Models(Sessions& sessions) : sessions_(sessions), entries_(StandInModels()) {}

std::vector<std::string> Models::StandInModels() {
  return {Entry("m1", "openai/m1", {"low", "medium", "high"}, "medium"),
          Entry("m2", "openai/m2", {"low", "high"}, "low")};
}

std::vector<FamilyRoute> Models::Routes() {
  // Adapts a member function to the route's handler type and drops the fault plan. The handlers
  // capture this, so the object must outlive the routes.
  auto plain = [this](ServerResponse (Models::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"GET", "/models", plain(&Models::listModels)},
      {"GET", "/sessions/{session_id}/context-window", plain(&Models::contextWindow)},
      {"PUT", "/testdaemon/models", plain(&Models::putModels)},
  };
}

void Models::SetModels(std::vector<std::string> entries) {
  std::scoped_lock lock(mu_);
  entries_ = std::move(entries);
}

void Models::SetPageSize(size_t size) {
  std::scoped_lock lock(mu_);
  // At least 1: with 0 a page would end where it began, and "next" would send the client back to
  // the same place forever.
  page_size_ = std::max<size_t>(size, 1);
}

std::vector<std::string> Models::Queries() const {
  std::scoped_lock lock(mu_);
  return queries_;
}

std::string Models::Entry(std::string_view id, std::string_view capKey,
                          const std::vector<std::string>& efforts, std::string_view defaultEffort) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("cache_policy");
  w.BeginObject();
  w.Key("source");
  w.Null();
  w.Key("ttl_seconds");
  w.Null();
  w.EndObject();
  w.Key("cap_key");
  w.String(capKey);
  w.Key("default_context_tokens");
  w.Int(200000);
  // Without a default effort both members are left out, not written as null.
  if (!defaultEffort.empty()) {
    w.Key("default_effort");
    w.String(defaultEffort);
    w.Key("default_effort_source");
    w.String("model");
  }
  w.Key("effective_context_tokens");
  w.Int(200000);
  w.Key("efforts");
  w.BeginArray();
  for (const std::string& e : efforts) {
    w.BeginObject();
    w.Key("id");
    w.String(e);
    w.Key("label");
    w.String(e);
    w.EndObject();
  }
  w.EndArray();
  w.Key("id");
  w.String(id);
  w.Key("image_edge");
  w.Null();
  w.Key("input_modalities");
  w.BeginArray();
  w.String("text");
  w.EndArray();
  w.Key("label");
  w.String(id);
  w.Key("max_context_tokens");
  w.Int(400000);
  w.Key("max_output_tokens");
  w.Null();
  w.Key("observed_at");
  w.Null();
  w.Key("raised");
  w.Bool(false);
  w.Key("source");
  w.String("catalog");
  w.EndObject();
  return out;
}

void Models::DelegateView(std::string view,
                          std::function<http::ServerResponse(http::ServerRequest&)> handler) {
  // A second handler for the same view replaces the first.
  views_[std::move(view)] = std::move(handler);
}

ServerResponse Models::listModels(ServerRequest& request) {
  if (auto view = request.Query("view")) {
    // Returns before the lock is taken and the query recorded, so a delegated view's reads do not
    // appear in Queries().
    if (auto it = views_.find(*view); it != views_.end()) return it->second(request);
  }
  std::scoped_lock lock(mu_);
  // Recorded before the cursor is checked, so a read refused with 400 is listed too.
  queries_.push_back(request.raw_query);
  // Pointers into entries_, valid because the lock is held until the reply is built.
  std::vector<const std::string*> listed;
  const std::optional<std::string_view> model = request.Query("model");
  for (const std::string& e : entries_) {
    if (!model || idOf(e) == *model) listed.push_back(&e);
  }
  size_t first = 0;
  if (auto next = request.Query("next")) {
    std::string_view n = *next;
    size_t page = 0;
    // A cursor is "m" and an index into the filtered list. "m2x" fails because parsing stops
    // before the end, and "m5" fails on a list of five, whose last index is 4.
    if (n.size() < 2 || n[0] != 'm' ||
        std::from_chars(n.data() + 1, n.data() + n.size(), page).ptr != n.data() + n.size() ||
        page >= listed.size()) {
      return ServerResponse::Problem(400, "invalid_cursor", "the page cursor is not known");
    }
    first = page;
  }
  // With five entries and a page size of 2, the pages start at 0, 2 and 4; "next" is "m2", then
  // "m4", then null.
  const size_t end = std::min(listed.size(), first + page_size_);
  std::string out = "{\"items\":[";
  for (size_t i = first; i < end; ++i) {
    if (i > first) out += ",";
    out += *listed[i];
  }
  out += "],\"next\":";
  out += end < listed.size() ? fmt::format("\"m{}\"", end) : "null";
  out += "}";
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse Models::putModels(ServerRequest& request) {
  std::vector<std::string> entries;
  std::string_view rest = request.body;
  while (!rest.empty()) {
    // Without a newline, find gives npos and min turns it into the length, so a last line needs no
    // newline. Blank lines are skipped: "A\n\nB" gives two entries.
    const size_t end = std::min(rest.find('\n'), rest.size());
    if (std::string_view line = rest.substr(0, end); !line.empty()) entries.emplace_back(line);
    // Steps over the newline too; the min keeps the step within the text when the last line has
    // none.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  // SetModels takes mu_ itself, so it must not be held here. An empty body leaves an empty list.
  SetModels(std::move(entries));
  return ServerResponse::Json(200, "{}");
}

ServerResponse Models::contextWindow(ServerRequest& request) {
  auto config = sessions_.Config(request.Param("session_id"));
  if (!config) return ServerResponse::Problem(404, "session_not_found", "no session with this id");
  std::optional<int64_t> window;
  if (auto doc = json::Parse(config->body); doc.ok() && doc->Root().IsObject()) {
    // A missing, null or non-integer value leaves window unset, and the reply then falls back to
    // the model's figures, as it does when the config does not parse.
    if (auto v = doc->Root().Find("context_window"); v && v->GetInt64().ok()) {
      window = *v->GetInt64();
    }
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("context_window");
  if (window) {
    w.Int(*window);
  } else {
    w.Null();
  }
  w.Key("effective_context_tokens");
  // A session window of 50000 is reported here as 50000 with source "session"; without one this is
  // 200000 with source "model".
  w.Int(window.value_or(200000));
  w.Key("message");
  w.String(window ? fmt::format("This session compacts at {} tokens.", *window)
                  : "This session uses the model's default context window.");
  w.Key("model_context_tokens");
  w.Int(200000);
  w.Key("source");
  w.String(window ? "session" : "model");
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

}  // namespace veltra::testdaemon
