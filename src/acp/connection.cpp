// The Backend over the daemon: each operation one or a few daemon calls.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "acp/adapter.hpp"
#include "acp/backend.hpp"
#include "daemon/adapter/acp_sessions.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/history.hpp"

namespace veltra::acp {

namespace {

// The lowest "acp_attachment" level ConnectACP accepts from the daemon; higher levels pass too.
inline constexpr int64_t kACPAttachmentLevel = 3;

// The context-window sizes an editor may choose among, in tokens.
constexpr int64_t kWindowLadder[] = {50000, 100000, 250000, 500000, 750000, 1000000};

// Catalog, Refresh and SetModel all build keys here, and the maps of efforts and windows are
// indexed by them. A profile "work" with model "m1" gives "work/m1". Changing the format in one
// place only would break the lookups and the comparison in SetModel.
std::string modelKey(std::string_view profile, std::string_view model) {
  return std::string(profile) + "/" + std::string(model);
}

// Keeps the position of the first insertion, so a model added early stays ahead when a later
// listing repeats it.
void addModel(ACPSettings& s, const std::string& key) {
  if (std::find(s.Models.begin(), s.Models.end(), key) == s.Models.end()) s.Models.push_back(key);
}

// Profile names ascending by bytes, with the active one (when it names a
// profile) moved to the front.
std::vector<std::string> catalogOrder(const config::Profiles& profiles) {
  std::vector<std::string> names;
  for (const auto& [name, _] : profiles.Providers) names.push_back(name);  // a sorted map
  auto active = std::find(names.begin(), names.end(), profiles.Active);
  // The rotation moves the active name to the front and keeps the others in order: a, b, c with c
  // active becomes c, a, b. If the active name matches no profile, the sorted order stands.
  if (active != names.end()) std::rotate(names.begin(), active, active + 1);
  return names;
}

// Writes only what the model actually reports. When Refresh calls this over a copied catalog,
// empty efforts or an empty ladder leave the catalog's entries for that key in place.
void scopedTo(ACPSettings& s, const std::string& key, const daemon::Model& model) {
  if (!model.Efforts.empty()) s.Efforts[key] = model.Efforts;
  std::vector<int64_t> ladder = WindowLadder(model);
  if (!ladder.empty()) s.Windows[key] = std::move(ladder);
}

}  // namespace

// Lists the ladder sizes that fit the model. The limit is Context, lifted to MaxContext when the
// model is raised, then lowered to CompactAt if that is smaller or no limit is known. A Context of
// 200000 gives 50000 and 100000; raised with a MaxContext of 1000000 it gives all six sizes, and a
// CompactAt of 300000 then cuts them to 50000, 100000 and 250000. Without a positive limit the
// whole ladder is returned; a limit below 50000 gives an empty list.
std::vector<int64_t> WindowLadder(const daemon::Model& model) {
  int64_t limit = model.Context;
  if (model.Raised && model.MaxContext > limit) limit = model.MaxContext;
  if (model.CompactAt > 0 && (limit <= 0 || model.CompactAt < limit)) limit = model.CompactAt;
  std::vector<int64_t> out;
  for (int64_t size : kWindowLadder) {
    // Stopping at the first size that is too large relies on the ladder being in ascending order.
    // A size equal to the limit is kept.
    if (limit > 0 && size > limit) break;
    out.push_back(size);
  }
  return out;
}

namespace {}  // namespace

// Probes the daemon before building the backend, so an incompatible one is reported at connect
// time and not by some later operation.
Result<std::unique_ptr<Backend>> ConnectACP(const Context& ctx, const app::Service& service,
                                            std::string_view token) {
  if (!service.Connect) return New("not connected to Veltra");
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn, service.Connect(ctx));
  VELTRA_ASSIGN_OR_RETURN(daemon::ServerInfo info, daemon::ProbeServer(ctx, conn.get()));
  auto level = info.Capabilities.find("acp_attachment");
  // A daemon that does not list the capability at all is treated like one whose level is too low.
  if (level == info.Capabilities.end() || level->second < kACPAttachmentLevel) {
    return MakeError<daemon::APIError>(
        0, "daemon_incompatible",
        "The running daemon does not support this version of ACP. Update Veltra, then run veltra "
        "daemon --stop when your sessions are idle. Reconnect your editor to Veltra.");
  }
  return std::unique_ptr<Backend>(
      std::make_unique<ACPConnection>(std::move(conn), std::string(token)));
}

// The connector keeps the raw pointer and dereferences it on each call, so service must not be
// null and must outlive the connector. Nothing connects until the connector is called.
Connector AppConnector(const app::Service* service) {
  return [service](const Context& ctx, std::string_view token) {
    return ConnectACP(ctx, *service, token);
  };
}

Result<protocol::InputCancellation> ACPConnection::Cancel(const Context& ctx,
                                                          std::string_view sessionID,
                                                          std::string_view inputID) {
  return daemon::NewChatClient(conn_, sessionID)->CancelInput(ctx, inputID, token_);
}

// Builds the settings shared by all sessions: models, efforts and windows by key, with the active
// profile's models first. Only a failure to read the daemon's settings fails the call; a provider
// that cannot list its models costs one note, and the others are still read.
Result<ACPSettings> ACPConnection::Catalog(const Context& ctx) {
  auto settings = daemon::GetSettings(ctx, conn_.get());
  if (!settings.ok()) return settings.error();
  ACPSettings out;
  const config::Profiles& profiles = settings->Profiles;
  for (const std::string& name : catalogOrder(profiles)) {
    const config::Settings& profile = profiles.Providers.at(name);
    // Added before the listing, so the profile's configured model is offered even when the
    // provider cannot be reached, and comes first among that profile's models.
    if (!profile.Model.empty()) addModel(out, modelKey(name, profile.Model));
    // The profile's name is the map key, so it is filled in on a copy before the profile is passed
    // on; the settings just read stay unchanged.
    config::Settings named = profile;
    named.ProfileName = name;
    auto models = daemon::ListProfileModels(ctx, conn_.get(), named);
    if (!models.ok()) {
      out.Notes.push_back(fmt::format("provider {}: {}", name, models.error().Message()));
      continue;
    }
    for (const daemon::Model& m : *models) {
      const std::string key = modelKey(name, m.ID);
      addModel(out, key);
      scopedTo(out, key, m);
    }
  }
  return out;
}

Result<daemon::CompactionResult> ACPConnection::Compact(const Context& ctx,
                                                        std::string_view sessionID) {
  return daemon::CompactSessionWithToken(ctx, conn_.get(), sessionID, "", token_);
}

// Reads the configuration first to obtain its ETag and makes the deletion conditional on it. If
// that read fails, no deletion is attempted.
Error ACPConnection::Delete(const Context& ctx, std::string_view sessionID) {
  VELTRA_ASSIGN_OR_RETURN(daemon::SessionConfiguration config,
                          daemon::GetSessionConfiguration(ctx, conn_.get(), sessionID));
  daemon::SessionCondition condition;
  condition.ETag = config.ETag;
  VELTRA_ASSIGN_OR_RETURN(daemon::DeletionResult deleted,
                          daemon::DeleteSession(ctx, conn_.get(), sessionID, false, condition));
  // A call that succeeds can still report that the deletion was not completed; this becomes a 409
  // error, so the caller does not take it for success.
  if (!deleted.OK) {
    return MakeError<daemon::APIError>(409, "session_delete_incomplete", deleted.Message);
  }
  return {};
}

Result<HistoryPage> ACPConnection::History(const Context& ctx, std::string_view sessionID,
                                           const daemon::ACPHistoryCursor& cursor, int64_t cutoff) {
  VELTRA_ASSIGN_OR_RETURN(daemon::ACPHistoryPage page,
                          daemon::ACPHistory(ctx, conn_.get(), sessionID, cursor, cutoff));
  return HistoryPage{std::move(page.Events), page.Next};
}

Result<protocol::SessionPage> ACPConnection::List(const Context& ctx,
                                                  std::optional<std::string> workspace,
                                                  std::optional<std::string> next) {
  return daemon::ListACPSessions(ctx, conn_.get(), std::move(workspace), std::move(next));
}

// Creates a session and attaches to it under the same token, servers and workspace; the attachment
// is the result.
Result<protocol::ACPAttachment> ACPConnection::New(
    const Context& ctx, std::string_view workspace,
    const std::vector<protocol::ACPMCPServer>& servers) {
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings, daemon::GetSettings(ctx, conn_.get()));
  const config::Profiles& profiles = settings.Profiles;
  // Checked before anything is created, so a missing or unknown active provider leaves no session
  // behind and the user is told how to log in.
  if (profiles.Active.empty() || !profiles.Providers.contains(profiles.Active)) {
    return MakeError<daemon::APIError>(0, "provider_missing",
                                       "Run `veltra login` in a terminal, then try again.");
  }
  VELTRA_ASSIGN_OR_RETURN(std::string id, daemon::CreateACPSession(ctx, conn_.get(), token_, "acp",
                                                                   servers, workspace));
  return daemon::AttachACP(ctx, conn_.get(), id, token_, servers, workspace);
}

// Each call makes a new client. The cursor is seeded before the client is returned, so the caller
// never holds one without its starting position.
std::shared_ptr<daemon::ChatClient> ACPConnection::Observer(std::string_view sessionID,
                                                            const protocol::Cursor& cursor) {
  std::shared_ptr<daemon::ChatClient> client = daemon::NewChatClient(conn_, sessionID);
  daemon::SeedCursor(*client, cursor.Generation, cursor.Sequence);
  return client;
}

// Takes neither a context nor the connection: it only builds the handle, which Submit later sends
// to the daemon.
Result<std::shared_ptr<const daemon::OperationHandle>> ACPConnection::Prepare(
    std::string_view sessionID, const std::vector<std::string>& blocks,
    std::string_view keySuffix) {
  return daemon::NewACPInput(sessionID, token_, blocks, keySuffix);
}

// Overlays one session's state on a copy of the catalog, leaving the caller's catalog unchanged
// for reuse. Only the session read can fail the call.
Result<ACPSettings> ACPConnection::Refresh(const Context& ctx, std::string_view sessionID,
                                           const ACPSettings& catalog) {
  VELTRA_ASSIGN_OR_RETURN(daemon::Session session, daemon::GetSession(ctx, conn_.get(), sessionID));
  ACPSettings out = catalog;
  out.Model = modelKey(session.Provider, session.Model);
  // The session may use a model the catalog does not list, for instance when its provider's
  // listing failed; this keeps the current model among the choices.
  addModel(out, out.Model);
  // The session's own scope sharpens the catalog; none of these reads fails
  // the refresh.
  if (auto scoped = daemon::ListSessionProfileModels(ctx, conn_.get(), sessionID, session.Provider);
      scoped.ok()) {
    // Only the session's current model is rescoped; the other keys keep the catalog's efforts and
    // windows.
    for (const daemon::Model& m : *scoped) {
      if (m.ID == session.Model) {
        scopedTo(out, out.Model, m);
        break;
      }
    }
  }
  if (auto config = daemon::GetSessionConfiguration(ctx, conn_.get(), sessionID); config.ok()) {
    // An absent or empty effort, like an absent window below, leaves the value copied from the
    // catalog. Catalog sets neither, so with its result they stay unset and the selectors show
    // their default entries.
    if (config->Value.Effort && !config->Value.Effort->empty()) out.Effort = *config->Value.Effort;
    if (config->Value.ContextWindow) out.Window = config->Value.ContextWindow;
    // Read only after the configuration was read successfully. If this fails, the effort and
    // window taken above are kept.
    if (auto strategies = daemon::CompactionStrategies(ctx, conn_.get(), sessionID);
        strategies.ok()) {
      out.Strategies = std::move(strategies->Names);
      out.Strategy = std::move(strategies->Current);
    }
  }
  return out;
}

Error ACPConnection::Release(const Context& ctx, std::string_view sessionID) {
  return daemon::ReleaseACP(ctx, conn_.get(), sessionID, token_);
}

Error ACPConnection::Renew(const Context& ctx, std::string_view sessionID) {
  return daemon::RenewACP(ctx, conn_.get(), sessionID, token_);
}

// Uses the same attach call as New, but on an existing session and without requiring an active
// provider.
Result<protocol::ACPAttachment> ACPConnection::Resume(
    const Context& ctx, std::string_view sessionID, std::string_view workspace,
    const std::vector<protocol::ACPMCPServer>& servers) {
  return daemon::AttachACP(ctx, conn_.get(), sessionID, token_, servers, workspace);
}

// An empty optional is how the editor's "auto" choice arrives. As in the other setters, only the
// error of the patch is passed on and its result is dropped, since callers re-read settings
// through Refresh or Settings.
Error ACPConnection::SetCompactionStrategy(const Context& ctx, std::string_view sessionID,
                                           std::optional<std::string> strategy) {
  return daemon::PatchSessionCompactionStrategy(ctx, conn_.get(), sessionID, std::move(strategy),
                                                token_)
      .error();
}

// An empty optional stands for the Automatic choice; sizes that are not positive are already
// refused by the window option's write.
Error ACPConnection::SetContextWindow(const Context& ctx, std::string_view sessionID,
                                      std::optional<int64_t> tokens) {
  return daemon::PatchSessionContextWindow(ctx, conn_.get(), sessionID, tokens, token_).error();
}

Error ACPConnection::SetEffort(const Context& ctx, std::string_view sessionID,
                               std::string_view effort) {
  return daemon::PatchSessionEffort(ctx, conn_.get(), sessionID, effort, token_).error();
}

// Resolves the key against settings read now, not against the catalog the editor was shown, since
// profiles may have changed in between.
Error ACPConnection::SetModel(const Context& ctx, std::string_view sessionID,
                              std::string_view key) {
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings, daemon::GetSettings(ctx, conn_.get()));
  auto resolved = daemon::ResolveSessionModel(settings.Profiles, key);
  if (!resolved.ok()) {
    return MakeError<daemon::APIError>(400, "model_unavailable", resolved.error().Message());
  }
  // The resolved profile and model must rebuild exactly the key that was asked for. If "work/m1"
  // resolved to another profile, the session would otherwise switch provider without the user
  // having chosen it.
  if (modelKey(resolved->Profile, resolved->Model) != key) {
    return MakeError<daemon::APIError>(
        400, "model_unavailable",
        "The selected provider is no longer configured; resume to refresh models");
  }
  // The ETag read here goes along with the selection, tying it to the configuration just seen.
  VELTRA_ASSIGN_OR_RETURN(daemon::SessionConfiguration config,
                          daemon::GetSessionConfiguration(ctx, conn_.get(), sessionID));
  // The cyber-access mode stays as it is.
  return daemon::SelectModel(ctx, conn_.get(), sessionID, std::nullopt, resolved->Model,
                             resolved->Profile, "", config.ETag, token_)
      .error();
}

// Reads the full catalog, asking each provider for its models, then refreshes it for the session.
// A caller that already holds a catalog can call Refresh alone and avoid those listings.
Result<ACPSettings> ACPConnection::Settings(const Context& ctx, std::string_view sessionID) {
  auto catalog = Catalog(ctx);
  if (!catalog.ok()) return catalog.error();
  return Refresh(ctx, sessionID, *catalog);
}

Error ACPConnection::Submit(const Context& ctx,
                            const std::shared_ptr<const daemon::OperationHandle>& handle) {
  return daemon::SubmitOperation(ctx, conn_.get(), handle).error();
}

}  // namespace veltra::acp
