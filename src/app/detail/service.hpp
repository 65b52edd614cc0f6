// The application service's own rules: session references, the choice of a
// model among the configured provider profiles, configuration changes of an
// existing session, turn boundaries and workspaces.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/service.hpp"
#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::app::detail {

// A lower-case version-7 UUID with the RFC 4122 variant.
bool isFullSessionID(std::string_view reference);

// The reference among sessions: a full identifier unchanged without looking;
// else an exact match, else the one session it is a prefix of.
Result<std::string> resolveSessionID(std::string_view reference,
                                     const std::vector<daemon::Session>& sessions);
// A full identifier is proved through its configuration (and its "id"
// returned); any other reference is resolved among the root sessions.
Result<std::string> resolveSession(const Context& ctx, daemon::Connection* conn,
                                   std::string_view reference);
// "no session matches %q; run veltra sessions to see the available sessions"
Error noSessionMatch(std::string_view reference);
// A 404 for a full identifier becomes noSessionMatch; anything else as it is.
Error sessionLookupError(std::string_view reference, const Error& err);

// One configured provider profile and the models it offers, in order.
struct providerModels {
  std::string provider;
  std::vector<std::string> models;
};
// Every profile (byte order, the active one first), each with its configured
// model and then those the daemon lists for it; a failed listing is not
// reported.
std::vector<providerModels> configuredModels(const Context& ctx, daemon::Connection* conn,
                                             const config::Profiles& profiles);
// The model text and the active profile as (provider, model), or the
// chooser's error.
Result<std::pair<std::string, std::string>> chooseModel(const std::vector<providerModels>& profiles,
                                                        std::string_view active,
                                                        std::string_view model);
// One configuration change of an existing session: provider and model (each
// only when not empty) and the access choice, under the configuration's
// current ETag.
Error switchModelAccess(const Context& ctx, daemon::Connection* conn, std::string_view sessionID,
                        std::string_view provider, std::string_view model,
                        std::string_view attachmentToken, const CyberAccess& access);

// The last n turns of events (oldest first): from the n-th user event
// counted from the end; all of them when there are fewer.
std::vector<daemon::StreamEvent> lastTurns(std::vector<daemon::StreamEvent> events, int64_t n);

// A remote location unchanged; any other text made absolute against the
// working directory (unchanged when that fails).
std::string absoluteWorkspace(std::string_view workspace);

// The result of levelsFor over any level type.
template <typename Level>
std::vector<Level> levelsFor(std::string_view model,
                             const std::map<std::string, std::vector<Level>>& levels);

}  // namespace veltra::app::detail
