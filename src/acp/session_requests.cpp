// The session requests of the editor and the adapter's registry of session
// objects: setup (new and resume), prompt with the reattachment of a session
// detached while idle, cancel, close, delete, and the release of every
// attachment when the connection ends.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "acp/detail/config_options.hpp"
#include "acp/detail/prompt.hpp"
#include "acp/detail/session.hpp"
#include "acp/detail/setup.hpp"
#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

namespace {

constexpr auto kReleaseTime = std::chrono::seconds(3);
constexpr auto kSessionRequestsReadyWait = std::chrono::seconds(30);

std::string quotedJSON(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.String(text);
  return out;
}

// The "sessionId" parameter: present and not empty; a canonical one also
// needs the backend.
Result<std::string> sessionParam(adapter& a, const request& req) {
  std::string id;
  if (auto params = decodeParams(req.Params); params.ok()) {
    if (auto v = lenientMember(params->Root(), "sessionId"); v && v->IsString()) {
      id = *v->GetString();
    }
  }
  if (id.empty()) {
    return newRPCError(-32602, "A full session ID is required", "invalid_params");
  }
  if (isSessionID(id)) {
    if (Error err = a.connectBackend()) return err;
  }
  return id;
}

std::shared_ptr<session> registered(adapter& a, std::string_view id) {
  std::scoped_lock lock(a.sessionsMu);
  auto it = a.sessions.find(id);
  return it == a.sessions.end() ? nullptr : it->second;
}

// Unregisters the id's session object and fails it with message.
void detachWith(adapter& a, std::string_view id, std::string_view message) {
  std::shared_ptr<session> s;
  {
    std::scoped_lock lock(a.sessionsMu);
    auto it = a.sessions.find(id);
    if (it == a.sessions.end()) return;
    s = std::move(it->second);
    a.sessions.erase(it);
  }
  std::scoped_lock lock(s->mu);
  s->failLocked(message);
  s->stop();
}

// A release under a time of its own: it still reaches the daemon while the
// connection shuts down.
Error releaseAttachment(Backend* backend, std::string_view id) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kReleaseTime);
  Error err = backend->Release(ctx, id);
  cancel();
  return err;
}

void discard(adapter& a, const std::shared_ptr<session>& s) {
  s->stop();
  {
    std::scoped_lock lock(a.sessionsMu);
    auto it = a.sessions.find(s->id());
    if (it != a.sessions.end() && it->second == s) a.sessions.erase(it);
  }
  IgnoreError(releaseAttachment(a.backend(), s->id()));  // the session is gone either way
}

void reportSettings(adapter& a, std::string_view id, const ACPSettings& settings) {
  for (const std::string& note : settings.Notes) a.note(fmt::format("session {}: {}", id, note));
  if (!settings.Model.empty() && settings.EffortLevels().empty()) {
    a.note(fmt::format("session {}: model {} reports no reasoning levels", id, settings.Model));
  }
}

}  // namespace

Error sessionNotFound(std::string_view id) {
  return newRPCError(-32002, "Session not found", "session_not_found",
                     {{"sessionId", quotedJSON(id)}});
}

void setupRequest(adapter& a, const request& req) {
  bool replay = false;
  if (a.v2()) {
    auto asked = v2Setup(req.Params);
    if (!asked.ok()) {
      a.respond(req.ID, {}, asked.error());
      return;
    }
    replay = *asked;
  }
  auto params = parseSetup(req.Method, req.Params);
  if (!params.ok()) {
    a.respond(req.ID, {}, params.error());
    return;
  }
  auto servers = decodeMCPServers(params->mcpServers, a.v2(), a.diagnostics());
  if (!servers.ok()) {
    a.respond(req.ID, {}, servers.error());
    return;
  }
  const bool isNew = req.Method == "session/new";
  // A load replays the history; version 2 resumes always go through it.
  const bool load = req.Method == "session/load" || (req.Method == "session/resume" && a.v2());
  if (Error err = a.connectBackend()) {
    a.respond(req.ID, {}, err);
    return;
  }
  Backend* backend = a.backend();
  const Context& ctx = a.context();
  auto catalog = backend->Catalog(ctx);
  if (!catalog.ok()) {
    a.respond(req.ID, {}, catalog.error());
    return;
  }
  std::shared_ptr<session> prior;
  Result<protocol::ACPAttachment> attachment = New("no attachment");
  if (isNew) {
    attachment = backend->New(ctx, params->cwd, *servers);
  } else {
    // An earlier object of this id holds its events back meanwhile.
    prior = registered(a, params->sessionID);
    if (prior) prior->pauseObservation();
    attachment = backend->Resume(ctx, params->sessionID, params->cwd, *servers);
    if (!attachment.ok() && missingSession(attachment.error())) {
      attachment = sessionNotFound(params->sessionID);
    }
  }
  if (!attachment.ok()) {
    if (prior) prior->resumeObservation();
    a.respond(req.ID, {}, attachment.error());
    return;
  }
  const std::string id = attachment->SessionID;
  auto settings = backend->Refresh(ctx, id, *catalog);
  if (!settings.ok()) {
    // An earlier object of this id keeps the attachment; a new one is let go.
    if (prior) {
      prior->resumeObservation();
    } else {
      IgnoreError(releaseAttachment(backend, id));
    }
    a.respond(req.ID, {}, settings.error());
    return;
  }
  detachWith(a, id, "Attachment resumed by this connection");
  std::shared_ptr<session> s = session::make(a, *attachment, a.v2());
  {
    std::scoped_lock lock(s->mu);
    s->cwd = params->cwd;
    s->servers = *servers;
    s->settings = *settings;
  }
  reportSettings(a, id, *settings);
  if (a.v2()) {
    std::scoped_lock lock(s->mu);
    s->replayV2 = replay;
    // Without a replay, the first keyed prompt reads the accepted inputs back.
    if (!replay) s->keyHistoryCutoff = attachment->HistoryCutoff;
    for (const std::string& input : s->state.inherited) s->rememberInputLocked(input);
  }
  if (load) {
    // The reloaded editor is shown none of the outputs an earlier client saw
    // in part: they go out whole with their durable messages.
    s->pauseObservation();
    std::scoped_lock lock(s->mu);
    s->rec.withholdBoundaries();
  }
  const clientCapabilities caps = a.capabilities();
  std::unique_lock lock(a.sessionsMu);
  {
    std::scoped_lock sessionLock(s->mu);
    s->compactionEnabled = caps.compaction;
    s->planUpdates = a.v2() || caps.plan;
  }
  a.sessions[id] = s;
  if (load) {
    s->start();
    lock.unlock();
    if (Error err = s->load(req)) {
      discard(a, s);
      a.respond(req.ID, {}, err);
    }
    return;
  }
  // The answer is queued before the session's first update.
  std::string result = newSessionResult(configOptions(*settings), isNew ? id : std::string_view());
  a.respond(req.ID, a.v2() ? v2ConfigOptions(result) : result, {});
  s->start();
}

void promptRequest(adapter& a, const request& req) {
  // parse has checked that params, when present, is an object.
  if (!req.params || req.params->IsNull()) {
    a.respond(req.ID, {}, newRPCError(-32602, "missing parameters", "invalid_params"));
    return;
  }
  const json::Value root = *req.params;
  // The blocks are checked before the session is looked up, so a bad block
  // is reported even for an unknown session.
  auto translated = translatePrompt(lenientMember(root, "prompt"), req.doc);
  if (!translated.ok()) {
    a.respond(req.ID, {}, translated.error());
    return;
  }
  std::vector<std::string> blocks = translated->strings();
  std::string id;
  if (auto v = lenientMember(root, "sessionId"); v && v->IsString()) {
    id = *v->GetString();
  }
  std::unique_lock lock(a.sessionsMu);
  auto it = a.sessions.find(id);
  if (it == a.sessions.end()) {
    a.respond(req.ID, {}, sessionNotFound(id));
    return;
  }
  if (a.recoveringPrompts.count(id) != 0) {
    a.respond(req.ID, {}, newRPCError(-32602, "A prompt is waiting for reconnection", "busy"));
    return;
  }
  if (it->second->prompt(blocks, req)) return;
  // The session was detached while idle: reattach it, in order with the
  // session's other ordered requests, and hand the prompt on.
  a.recoveringPrompts[id] = req;
  lock.unlock();
  a.spawnOrdered(id, [&a, id, req, blocks = std::move(blocks)] {
    auto stillWaiting = [&] {
      auto w = a.recoveringPrompts.find(id);
      return w != a.recoveringPrompts.end() && w->second.ID == req.ID;
    };
    {
      std::scoped_lock l(a.sessionsMu);
      if (!stillWaiting()) return;
    }
    auto live = forInput(a, id);
    std::scoped_lock l(a.sessionsMu);
    if (!stillWaiting()) return;
    a.recoveringPrompts.erase(id);
    if (!live.ok()) {
      a.respond(req.ID, {}, live.error());
      return;
    }
    if (!(*live)->prompt(blocks, req)) {
      a.respond(req.ID, {},
                newRPCError(-32603, "The session disconnected again; retry this prompt",
                            "observation_uncertain"));
    }
  });
}

Result<std::shared_ptr<session>> forInput(adapter& a, const std::string& id) {
  std::shared_ptr<session> current = registered(a, id);
  if (!current) return sessionNotFound(id);
  std::string cwd;
  std::vector<protocol::ACPMCPServer> servers;
  bool compaction = false, plan = false;
  int64_t observed = 0, keyCutoff = 0;
  std::map<std::string, std::string> keys;
  {
    std::scoped_lock lock(current->mu);
    if (current->state.obs != observation::detached) return current;
    cwd = current->cwd;
    servers = current->servers;
    compaction = current->compactionEnabled;
    plan = current->planUpdates;
    observed = current->observedHistory;
    keyCutoff = current->keyHistoryCutoff;
    keys = current->acceptedKeys;
  }
  Backend* backend = a.backend();
  auto catalog = backend->Catalog(a.context());
  if (!catalog.ok()) return catalog.error();
  std::shared_ptr<session> fresh;
  // Every way out that does not succeed lets the new attachment go.
  auto fail = [&](Error err) -> Result<std::shared_ptr<session>> {
    if (fresh) fresh->stop();
    IgnoreError(releaseAttachment(backend, id));
    return err;
  };
  auto attachment = backend->Resume(a.context(), id, cwd, servers);
  if (!attachment.ok()) {
    IgnoreError(releaseAttachment(backend, id));
    return missingSession(attachment.error()) ? sessionNotFound(id) : attachment.error();
  }
  if (attachment->SessionID != id || attachment->HistoryCutoff != observed ||
      attachment->ActiveTurn || !attachment->PendingInputIDs.empty() ||
      !attachment->OutputBoundaries.empty()) {
    return fail(newRPCError(-32603,
                            "Session history changed while disconnected; load the thread from "
                            "the editor's history",
                            "observation_uncertain"));
  }
  auto settings = backend->Refresh(a.context(), id, *catalog);
  if (!settings.ok()) return fail(settings.error());
  fresh = session::make(a, *attachment, a.v2());
  {
    std::scoped_lock lock(fresh->mu);
    fresh->cwd = std::move(cwd);
    fresh->servers = std::move(servers);
    fresh->settings = *settings;
    fresh->compactionEnabled = compaction;
    fresh->planUpdates = plan;
    fresh->keyHistoryCutoff = keyCutoff;
    fresh->acceptedKeys = std::move(keys);
  }
  fresh->pauseObservation();
  fresh->readyOnFirstBatch();
  fresh->start();
  Error ended;
  if (!fresh->waitReady(a.context(), kSessionRequestsReadyWait, ended)) {
    if (ended) return fail(ended);
    return fail(newRPCError(-32603,
                            "The session stream did not reconnect; load the thread from the "
                            "editor's history",
                            "observation_uncertain"));
  }
  {
    std::scoped_lock lock(fresh->mu);
    if (fresh->uncertain()) return fail(fresh->state.failure);
    if (Error err = fresh->drainBufferedLocked()) return fail(err);
    if (fresh->uncertain()) return fail(fresh->state.failure);
    std::string update = R"({"sessionUpdate":"config_option_update","configOptions":)";
    update += encodeOptions(configOptions(fresh->settings));
    update += "}";
    fresh->sendUpdate(std::move(update));
  }
  std::scoped_lock lock(a.sessionsMu);
  a.sessions[id] = fresh;
  return fresh;
}

void cancelNotification(adapter& a, const request& req) {
  auto params = decodeParams(req.Params);
  if (!params.ok()) return;
  auto v = lenientMember(params->Root(), "sessionId");
  if (!v || !v->IsString()) return;
  const std::string id(*v->GetString());
  std::scoped_lock lock(a.sessionsMu);
  if (auto w = a.recoveringPrompts.find(id); w != a.recoveringPrompts.end()) {
    a.respond(w->second.ID, stopResult("cancelled"), {});
    a.recoveringPrompts.erase(w);
  }
  if (auto it = a.sessions.find(id); it != a.sessions.end()) it->second->cancelPrompt();
}

// The canonical session id of a close or delete; none when the request has
// been answered already (a bad parameter, or an id the daemon cannot have).
std::optional<std::string> canonicalParam(adapter& a, const request& req) {
  auto id = sessionParam(a, req);
  if (!id.ok()) {
    a.respond(req.ID, {}, id.error());
    return std::nullopt;
  }
  if (!isSessionID(*id)) {
    a.respond(req.ID, "{}", {});
    return std::nullopt;
  }
  return *id;
}

void closeRequest(adapter& a, const request& req) {
  auto id = canonicalParam(a, req);
  if (!id) return;
  auto [ctx, cancel] = WithTimeout(a.context(), kReleaseTime);
  if (std::shared_ptr<session> s = registered(a, *id)) {
    if (Error err = s->cancelForClose(ctx)) {
      cancel();
      a.respond(req.ID, {}, err);
      return;
    }
  }
  detachWith(a, *id, "The editor closed this session");
  Error err = a.backend()->Release(ctx, *id);
  cancel();
  if (err && !missingSession(err)) {
    a.respond(req.ID, {}, err);
    return;
  }
  a.respond(req.ID, "{}", {});
}

void deleteRequest(adapter& a, const request& req) {
  auto id = canonicalParam(a, req);
  if (!id) return;
  if (a.v2()) {
    if (std::shared_ptr<session> s = registered(a, *id)) {
      auto [ctx, cancel] = WithTimeout(a.context(), kReleaseTime);
      Error err = s->cancelForClose(ctx);
      cancel();
      if (err) {
        a.respond(req.ID, {}, err);
        return;
      }
    }
  }
  // Any canonical id is deleted, also one this connection never attached.
  if (Error err = a.backend()->Delete(a.context(), *id); err && !missingSession(err)) {
    a.respond(req.ID, {}, err);
    return;
  }
  detachWith(a, *id, "The editor closed this session");
  a.respond(req.ID, "{}", {});
}

void adapter::awaitSubmissions() {
  std::vector<std::shared_ptr<session>> all;
  {
    std::scoped_lock lock(sessionsMu);
    for (const auto& [id, s] : sessions) all.push_back(s);
  }
  // One after the other: each wait ends by its submission's own limit.
  for (const std::shared_ptr<session>& s : all) s->awaitSubmission(ctx_);
}

void adapter::releaseSessions() {
  // A snapshot under the lock, then every release at once outside it: one
  // slow daemon answer must not keep the later attachments from being let go
  // within the time the releases have.
  std::vector<std::shared_ptr<session>> all;
  {
    std::scoped_lock lock(sessionsMu);
    for (const auto& [id, s] : sessions) all.push_back(s);
  }
  Backend* backend = this->backend();
  if (all.empty() || backend == nullptr) return;
  auto [ctx, cancel] = WithTimeout(Context::Background(), kReleaseTime);
  std::vector<std::jthread> releases;
  releases.reserve(all.size());
  for (const std::shared_ptr<session>& s : all) {
    s->stop();
    releases.emplace_back([backend, s, c = ctx] { IgnoreError(backend->Release(c, s->id())); });
  }
  releases.clear();  // joins them
  cancel();
}

}  // namespace veltra::acp::detail
