// The one write path of every change to a session's configuration: a
// SessionPatch sent as a merge-patch with If-Match ("edit session
// configuration", sent again only after an authentication failure that
// rediscovery answers with new credentials), its reply checked to describe
// the same session under a new validator. The session services' model,
// effort, persona and capability changes all go through it.
#pragma once

#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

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
