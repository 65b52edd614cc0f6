// Creating a daemon session, reading its configuration resource with the
// validator it was read under, and changing that configuration through
// merge-patches guarded by the validator; plus the small readings of a
// Session that front-ends make (its last usage, whether a persona's prompt is
// among its prompt sources) and the splitter of a remote location.
//
// A creation is made under a client-made identifier, so sending it again
// can never make a second session; a change carries the ETag its caller last
// saw, so two writers never overwrite each other unnoticed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_extension.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// Whether the running session has taken up a changed configuration.
struct ConfigurationApplication {
  std::string DesiredRevision;
  std::optional<std::string> LoadedRevision;
  bool NeedsReload = false;  // the session still has to load the change
};

// The client's copy of a session's configuration resource.
struct SessionConfiguration {
  protocol::SessionConfiguration Value;
  // The validator the reply carried; never empty in a successful result.
  // Callers keep it for their next change of the same session.
  std::string ETag;
  // Present only in the result of a change.
  std::optional<ConfigurationApplication> Application;
};

// Creates the session that request describes under a new identifier
// ("create session"): PUT /sessions/{id} with If-None-Match "*", accepting
// 201, the reply required to be that session ("session ID"). An unknown
// outcome, or a 412 because the identifier is taken, is settled by reading
// the session back (ResolveCreation); when the session is not there the same
// request is sent once more, and after that the outcome stays uncertain
// (UncertainOutcomeError naming the identifier). At most 20 s in all. An
// unknown kind fails before anything is sent.
Result<Session> CreateSession(const Context& ctx, Connection* conn,
                              const CreateSessionRequest& request);

// The same for a handle made earlier by NewCreation, so that a caller can
// show the pending session under its identifier at once and send (or send
// again) later; sending one handle twice never makes two sessions.
Result<Session> CreateSessionOperation(const Context& ctx, Connection* conn,
                                       const std::shared_ptr<const OperationHandle>& handle);

// GET /sessions/{id}/configuration ("read session configuration"). The
// reply's ETag is the validator; a reply without one, or about another
// session, fails on the field "configuration validator". Application is
// absent.
Result<SessionConfiguration> GetSessionConfiguration(const Context& ctx, Connection* conn,
                                                     std::string_view sessionID);

// Renames the session: a change whose only member is the name (an empty name
// is sent as "", not as null), against etag.
Result<SessionConfiguration> RenameSession(const Context& ctx, Connection* conn,
                                           std::string_view sessionID, std::string_view name,
                                           std::string_view etag);

// Sets the session's own context window to tokens, or with none returns it
// to the model's default (sent as null). With an empty etag the
// configuration is read first (one read) and its validator used.
Result<SessionConfiguration> SetContextWindow(const Context& ctx, Connection* conn,
                                              std::string_view sessionID, std::string_view etag,
                                              std::optional<int64_t> tokens);

// A location written as host ":" absolute path, split. Host is empty for a
// local location, whose Path is then the location unchanged.
struct SplitLocationResult {
  std::string Host;
  std::string Path;
};
// "" gives two empty parts; a location beginning with "/" or "~" is local;
// otherwise the host is the text before the first ":/" when that text is
// not empty and holds no "/", and the path is the rest from that "/" on;
// anything else is local.
SplitLocationResult SplitLocation(std::string_view location);

// Whether session's prompt metadata lists persona as a source: same id,
// same revision (a source without one never matches) and same workspace (a
// missing one counts as empty). False without prompt metadata.
bool HasPromptSource(const Session& session, const protocol::PersonaMetadata& persona);

// The usage of the session's last request, from the record it was read
// with; absent when that usage has neither a prompt nor a completion count.
std::optional<Usage> LastUsage(const Session& session);

// The one write path of every change to a session's configuration: a
// SessionPatch sent as a merge-patch with If-Match ("edit session
// configuration", sent again only after an authentication failure that
// rediscovery answers with new credentials), its reply checked to describe
// the same session under a new validator. The changes above and the settings
// services' session choices (persona defaults, capability selections) all go
// through it.
//
// Sends patch against etag, with Content-Type "application/merge-patch+json".
// An empty etag fails before sending with "this change requires the
// resource's observed ETag; refresh it first".
Result<SessionConfiguration> patchSession(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view etag,
                                          const protocol::SessionPatch& patch);

// Sends patch with exactly these headers (If-Match, and Content-Type,
// Veltra-Attachment-Token or others as the caller sets them); the If-Match
// value is taken from them. Accepts 200 and decodes the reply strictly: a
// resource without an ETag, or one about another session, fails on the
// field "configuration change", and since the change may have been applied
// every bad reply is an uncertain outcome.
Result<SessionConfiguration> patchSessionWithHeaders(const Context& ctx, Connection* conn,
                                                     std::string_view sessionID,
                                                     const http::Headers& headers,
                                                     const protocol::SessionPatch& patch);

}  // namespace veltra::daemon
