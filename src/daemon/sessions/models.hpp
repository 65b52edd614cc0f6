// Models, effort and context window: the daemon's model catalog for a
// provider, a provider profile or a session; switching a session's model,
// profile, effort and cyber-access mode (optionally saving the choice as the
// profile's default); raising a model's context cap or setting its
// compaction point in the shared model settings; reading and setting a
// session's own context window. Two pure helpers belong with them: the
// parser of token counts such as "100k" and the resolver of a typed model
// identifier that may begin with a profile name and "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// One catalog entry.
struct Model {
  std::string ID;
  std::string Label;
  std::string CapKey;  // the key of the model's cap and compaction settings
  std::string CyberStatus;
  std::string CyberDetail;
  std::string DefaultEffort;
  std::string DefaultEffortSource;
  std::vector<std::string> Efforts;  // effort identifiers
  std::vector<std::string> Input;    // input modalities
  int64_t Context = 0;               // default context tokens; 0 when unknown
  int64_t MaxContext = 0;
  int64_t Output = 0;
  bool Raised = false;
  int64_t CompactAt = 0;
};

struct SessionModelMetadata {
  std::string ProfileEffort;  // the effort saved in the profile; empty when none
  daemon::Model Model;
};

// A session's selection as the daemon returned it after a change.
struct ModelSelection {
  std::string Provider;  // the provider profile
  std::string Model;
  std::string Protocol;  // left empty by these calls
  std::string Effort;
  std::string ETag;         // the session configuration's new validator
  std::string DefaultETag;  // the providers group's new validator, when saved
  std::string CyberAccess;
};

struct EffortResult {
  std::string Effort;
  std::string Message;
  std::string ETag;
  std::string DefaultEffort;
  std::string DefaultEffortSource;
  std::vector<std::string> Available;
};

struct CompactAtResult {
  std::optional<int64_t> ContextWindow;
  std::string Message;
  std::string ETag;
};

struct ModelCapsRequest {
  std::string CapKey;
  std::string ETag;  // of the models settings group
  std::optional<bool> Raise;
  std::optional<int64_t> CompactAt;  // 0 removes the model's own point
};

struct ModelContextCapRequest {
  std::string CapKey;
  std::string ETag;
  bool Enabled = false;
};

// GET /models ("list models"), every page, with provider (always) and
// endpoint (when not empty).
Result<std::vector<Model>> ListModels(const Context& ctx, Connection* conn,
                                      std::string_view provider, std::string_view endpoint);
// The catalog of a provider profile: by its name when it has one, else as
// ListModels with its extension and base URL.
Result<std::vector<Model>> ListProfileModels(const Context& ctx, Connection* conn,
                                             const config::Settings& profile);
// The catalog of profile as session sees it. An empty session or profile
// fails before sending ("session model catalog scope").
Result<std::vector<Model>> ListSessionProfileModels(const Context& ctx, Connection* conn,
                                                    std::string_view sessionID,
                                                    std::string_view profile);
// The one entry of model in that catalog; "model %q has no metadata" when the
// catalog lacks it.
Result<Model> SessionProfileModel(const Context& ctx, Connection* conn, std::string_view sessionID,
                                  std::string_view profile, std::string_view model);
// The effort choices of the session's model, with its current effort.
Result<EffortResult> ReadEffort(const Context& ctx, Connection* conn, const Session& session);

// Changes the session's selection against etag ("edit session
// configuration"): each of model, profile and effort only when not empty,
// the cyber-access mode when given (null when empty), with
// Veltra-Attachment-Token when token is not empty. The selection is the
// configuration the daemon returned.
Result<ModelSelection> SelectModel(const Context& ctx, Connection* conn, std::string_view sessionID,
                                   const std::optional<std::string>& cyberAccess,
                                   std::string_view model, std::string_view profile,
                                   std::string_view effort, std::string_view etag,
                                   std::string_view token);

// What ChangeModel did: the selection, also when only saving the default
// failed ("switched session; saving the default model: <cause>").
struct ModelChange {
  ModelSelection Selection;
  Error Err;
};
// SelectModel without a token and, with saveDefault, the selection saved as
// its profile's default model and effort (an "inherit" effort is not saved)
// against providersETag, which must then be given ("provider settings
// validator").
ModelChange ChangeModel(const Context& ctx, Connection* conn, std::string_view sessionID,
                        const std::optional<std::string>& cyberAccess, std::string_view model,
                        std::string_view profile, std::string_view effort, std::string_view etag,
                        std::string_view providersETag, bool saveDefault);

// Sets the session's effort (an empty one is sent as null) against its ETag.
Result<EffortResult> SelectEffort(const Context& ctx, Connection* conn, std::string_view effort,
                                  const Session& session);

// Sets the session's own context window from typed text ("default",
// "reset" and "off" restore the model's), against its ETag.
Result<CompactAtResult> SelectCompactAt(const Context& ctx, Connection* conn, std::string_view text,
                                        const Session& session);
// GET /sessions/{id}/context-window ("read context window", capability
// context).
Result<CompactAtResult> ReadCompactAt(const Context& ctx, Connection* conn, const Session& session);

// Changes the models settings group for one cap key; the group's new
// validator. An empty cap key fails before sending ("model cap key").
Result<std::string> SetModelCaps(const Context& ctx, Connection* conn,
                                 const ModelCapsRequest& request);
Result<std::string> SetModelContextCap(const Context& ctx, Connection* conn,
                                       const ModelContextCapRequest& request);

// A positive token count of at most 100,000,000 such as "100k", "1.5m" or
// "250000"; otherwise "expected a positive token count such as 100k,
// 250000, or 1m, not <text>".
Result<int64_t> ParseTokenWindow(std::string_view text);

struct ResolvedModel {
  std::string Profile;
  std::string Model;
};
// A typed model identifier, perhaps prefixed by a configured profile's name
// and "/"; without a prefix the active profile's.
Result<ResolvedModel> ResolveSessionModel(const config::Profiles& profiles, std::string_view text);

// The model's entry in the chat client's session's catalog for profile, and
// the effort saved in that profile.
Result<SessionModelMetadata> ModelMetadata(const Context& ctx, const ChatClient& chat,
                                           std::string_view profile, std::string_view model);

}  // namespace veltra::daemon
