/*
 * Serves session catalogs as paged JSON from fixtures that tests set, and lists the fallback
 * fixture's global extensions for the server record. Read picks the session's own fixture or the
 * fallback, turns the "next" token into list offsets and writes one slice of each list together
 * with the token for the following request. One mutex guards the fixtures, so they can be changed
 * while requests are served. Pages carry raw entries as they are, whereas InventoryJSON parses
 * each candidate and leaves out those it cannot use.
 */
#include "testdaemon/catalogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/control_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<SessionCatalogs> kCatalogsRegistered("catalogs", [](Families& f) {
  // The catalogs keep this plain pointer, so the sessions must outlive them.
  auto catalogs = std::make_unique<SessionCatalogs>(&f.Get<Sessions>());
  // The daemon's global inventory lists the global extensions that every
  // session's catalog lists, so that the two never disagree.
  const SessionCatalogs* c = catalogs.get();
  // The callback holds a raw pointer to the heap object, which stays put when the unique_ptr is
  // returned; it is valid as long as the new owner keeps the catalogs.
  f.AddServerRecordPart(
      [c](const http::ServerRequest&, const ServerIncludes& include,
          std::map<std::string, std::string>& members) -> std::optional<http::ServerResponse> {
        if (include.contains("extensions")) members["extension_inventory"] = c->InventoryJSON();
        return std::nullopt;
      });
  return catalogs;
});
}  // namespace

namespace {

// Read and written with the same prefixes, so a token names its list: "candidates:200" continues
// the candidates at index 200.
constexpr std::string_view kCandidatesToken = "candidates:";
constexpr std::string_view kCommandsToken = "commands:";

// Which list a request continues, and from where.
struct pageRequest {
  bool first = true;  // no token: both lists from their start
  bool candidates = true;
  bool commands = true;
  size_t candidatesFrom = 0;
  size_t commandsFrom = 0;
};

// Succeeds only when the whole text is an unsigned decimal number that fits: "12x" stops early,
// "-1" and "+1" do not parse, and an overflowing number sets ec.
bool parseOffset(std::string_view text, size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// An empty result means an unknown token, which Read answers with 400; a missing token is a valid
// first page. "commands:40" gives commandsFrom 40 with candidates off.
std::optional<pageRequest> parseToken(std::optional<std::string_view> token) {
  pageRequest r;
  if (!token) return r;
  r.first = false;
  if (token->starts_with(kCandidatesToken)) {
    // With its flag off, Read writes the other list as empty and without a token.
    r.commands = false;
    if (!parseOffset(token->substr(kCandidatesToken.size()), r.candidatesFrom)) return {};
    return r;
  }
  if (token->starts_with(kCommandsToken)) {
    r.candidates = false;
    if (!parseOffset(token->substr(kCommandsToken.size()), r.commandsFrom)) return {};
    return r;
  }
  return {};
}

// Writes entries[from, from+limit) and returns the list's next token, if any.
std::optional<std::string> writeSlice(json::Writer& w, const std::vector<std::string>& entries,
                                      size_t from, size_t limit, bool repeat,
                                      std::string_view prefix) {
  w.BeginArray();
  // With 5 entries and a limit of 2, offsets 0 and 2 hand out tokens ending in 2 and 4, and offset
  // 4 reaches the end. An offset of 9 writes an empty array.
  const size_t end = std::min(entries.size(), from + limit);
  for (size_t i = from; i < end; ++i) w.Raw(entries[i]);
  w.EndArray();
  if (end < entries.size()) return fmt::format("{}{}", prefix, end);
  // The list's first token is the one that followed its first page.
  if (repeat && entries.size() > limit) return fmt::format("{}{}", prefix, limit);
  // A list that fits in one page ends here even with repeat set, since it never had a token to
  // hand back.
  return std::nullopt;
}

void writeToken(json::Writer& w, const std::optional<std::string>& token) {
  if (token) {
    w.String(*token);
  } else {
    w.Null();
  }
}

}  // namespace

namespace {

// The id enters slash_name without escaping, so it must hold no character that JSON would escape.
// Doubled braces are fmt's form of literal ones.
std::string standInCommand(std::string_view id, std::string_view description) {
  return fmt::format(R"({{"arguments":[],"caller_permissions":[],"command_id":{},)"
                     R"("delivery":"input","description":{},"id":{},"slash_name":"/{}"}})",
                     quoted(id), quoted(description), quoted(id), id);
}

// InventoryJSON keeps an entry only with this kind and source, and reads effective_enabled as its
// enabled flag. The arguments follow the order of the placeholders, not of the parameters.
std::string standInExtension(std::string_view id, std::string_view title,
                             std::string_view description) {
  return fmt::format(R"({{"dependencies":[],"description":{},"diagnostic":null,)"
                     R"("effective_enabled":true,"eligible":true,"extension":null,)"
                     R"("global_preference":true,"id":{},"kind":"extension",)"
                     R"("preference_key":null,"quarantined":false,"resolved_source":null,)"
                     R"("session_override":null,"shadowed_by":null,"source":"global",)"
                     R"("title":{},"valid":true}})",
                     quoted(description), quoted(id), quoted(title));
}

}  // namespace

CatalogFixture StandInCatalog() {
  CatalogFixture f;
  f.commands = {standInCommand("review", "review the changes in the workspace"),
                standInCommand("summarize", "summarize the conversation so far")};
  f.candidates = {standInExtension("webhooks", "Webhooks", "wake sessions with signed events"),
                  standInExtension("discord", "Discord", "talk to sessions from Discord")};
  return f;
}

SessionCatalogs::SessionCatalogs(const Sessions* sessions)
    : sessions_(sessions), fallback_(StandInCatalog()) {}

void SessionCatalogs::Set(std::string session_id, CatalogFixture fixture) {
  std::scoped_lock lock(mu_);
  catalogs_.insert_or_assign(std::move(session_id), std::move(fixture));
}

// With nothing set, InventoryJSON also returns an empty array.
void SessionCatalogs::SetFallback(std::optional<CatalogFixture> fixture) {
  std::scoped_lock lock(mu_);
  fallback_ = std::move(fixture);
}

void SessionCatalogs::AddCommand(const std::string& session_id, std::string command) {
  std::scoped_lock lock(mu_);
  catalogs_[session_id].commands.push_back(std::move(command));
}

// Leaves the fallback in place, so existing sessions go back to it.
void SessionCatalogs::Clear() {
  std::scoped_lock lock(mu_);
  catalogs_.clear();
}

ServerResponse SessionCatalogs::Read(const ServerRequest& request) const {
  // Asked before this family's lock: the sessions family takes its own.
  const bool exists = !sessions_ || sessions_->Exists(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  auto it = catalogs_.find(request.Param("session_id"));
  // A catalog set for a session is served even if the session does not exist; only the fallback
  // requires that it does.
  if (it == catalogs_.end() && (!fallback_ || !exists)) {
    return ServerResponse::Problem(404, "session_not_found", "no such session");
  }
  // Refers into the guarded members without a copy, so the lock must be held until the response is
  // written.
  const CatalogFixture& f = it == catalogs_.end() ? *fallback_ : it->second;
  auto page = parseToken(request.Query("next"));
  if (!page) return ServerResponse::Problem(400, "invalid_cursor", "unknown catalog page token");
  // At least 1, because a page of no entries would hand back its own offset and a client would
  // never reach the end.
  size_t limit = std::max<size_t>(1, f.page_size);
  if (auto text = request.Query("limit")) {
    size_t asked = 0;
    if (!parseOffset(*text, asked) || asked == 0) {
      return ServerResponse::Problem(400, "invalid_request", "limit must be a positive integer");
    }
    // A request can only lower the page size: with 200 configured, asking for 500 still gives 200.
    limit = std::min(limit, asked);
  }

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("discovery");
  // A failure replaces only the discovery part; the loaded commands below are still paged.
  if (f.discovery_failure) {
    w.Null();
  } else {
    w.BeginObject();
    w.Key("candidates");
    // A const vector like f.candidates, so the conditional below yields a reference instead of
    // copying the list.
    static const std::vector<std::string> kNone;
    std::optional<std::string> next =
        writeSlice(w, page->candidates ? f.candidates : kNone, page->candidatesFrom, limit,
                   f.repeat_token, kCandidatesToken);
    w.Key("diagnostics");
    w.BeginArray();
    if (page->first) {
      for (const auto& detail : f.diagnostics) {
        w.BeginObject();
        w.Key("code");
        w.String("diagnostic");
        w.Key("detail");
        w.String(detail);
        w.EndObject();
      }
    }
    w.EndArray();
    w.Key("next");
    writeToken(w, next);
    w.Key("revision");
    w.String(page->first ? f.revision : f.revision_after_first.value_or(f.revision));
    w.Key("workspace");
    w.String(f.workspace);
    w.EndObject();
  }
  w.Key("discovery_failure");
  if (f.discovery_failure) {
    w.BeginObject();
    w.Key("code");
    w.String(f.discovery_failure->first);
    w.Key("detail");
    w.String(f.discovery_failure->second);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("loaded");
  w.BeginObject();
  w.Key("commands");
  static const std::vector<std::string> kNoCommands;
  std::optional<std::string> next =
      writeSlice(w, page->commands ? f.commands : kNoCommands, page->commandsFrom, limit,
                 f.repeat_token, kCommandsToken);
  w.Key("next");
  writeToken(w, next);
  w.Key("revision");
  // Not a page token: the helper writes the optional revision as a string, or null when absent.
  writeToken(w, f.loaded_revision);
  w.EndObject();
  // Later pages lack these two keys altogether, unlike diagnostics, which stays as an empty array.
  if (page->first) {
    w.Key("native_commands");
    w.BeginArray();
    for (const auto& c : f.native_commands) w.Raw(c);
    w.EndArray();
    w.Key("pages");
    w.BeginArray();
    for (const auto& p : f.pages) w.Raw(p);
    w.EndArray();
  }
  w.EndObject();
  if (!w.ok()) return ServerResponse::Problem(500, "internal", w.error().Message());
  return ServerResponse::Json(200, std::move(out));
}

// Built from the fallback alone, so a catalog given to a single session does not show up here.
std::string SessionCatalogs::InventoryJSON() const {
  std::scoped_lock lock(mu_);
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  if (fallback_) {
    for (const std::string& raw : fallback_->candidates) {
      auto doc = json::Parse(raw);
      // Read would still send such a candidate as it is; here it has no fields to take, so it is
      // left out.
      if (!doc.ok() || !doc->Root().IsObject()) continue;
      const json::Value c = doc->Root();
      // A missing key or one of another type reads as an empty string, and as false in flag below,
      // so incomplete candidates need no special case.
      auto text = [&](std::string_view key) {
        auto v = c.Find(key);
        std::string s;
        if (v && v->IsString()) v->AppendString(s);
        return s;
      };
      auto flag = [&](std::string_view key) {
        auto v = c.Find(key);
        return v && v->IsBool() && v->AsBool();
      };
      if (text("kind") != "extension" || text("source") != "global") continue;
      w.BeginObject();
      w.Key("description");
      w.String(text("description"));
      w.Key("diagnostic");
      auto diagnostic = c.Find("diagnostic");
      // A string is copied in its raw JSON form, quotes and escapes included; any other value
      // becomes null.
      diagnostic && diagnostic->IsString() ? w.Raw(diagnostic->Raw()) : w.Null();
      w.Key("enabled");
      w.Bool(flag("effective_enabled"));
      w.Key("id");
      w.String(text("id"));
      w.Key("quarantined");
      w.Bool(flag("quarantined"));
      w.Key("requires");
      w.BeginArray();
      if (auto deps = c.Find("dependencies"); deps && deps->IsArray()) {
        for (const json::Value& d : deps->Elements()) {
          // Dependencies that are not strings are dropped, while the rest keep their order.
          if (d.IsString()) w.Raw(d.Raw());
        }
      }
      w.EndArray();
      // A missing or empty title leaves the key out, whereas an absent description is written as
      // an empty string.
      if (const std::string title = text("title"); !title.empty()) {
        w.Key("title");
        w.String(title);
      }
      w.EndObject();
    }
  }
  w.EndArray();
  return out;
}

// --- the daemon's route ---

std::vector<FamilyRoute> SessionCatalogs::Routes() {
  // The handler captures this, so the object must outlive the routes it returns.
  return {
      {"GET", "/sessions/{session_id}/catalog",
       [this](ServerRequest& r, const FaultPlan&) { return Read(r); }, 0},
  };
}

}  // namespace veltra::testdaemon
