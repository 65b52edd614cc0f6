// The webhooks extension's client calls: a session's incoming webhooks (each
// with a delivery address, a shared secret the sender signs with, and the
// signature header and prefix), and the per-session permission that lets the
// session's agent manage its hooks. Every change of an existing hook or
// permission carries If-Match with the ETag it was read with and is refused
// before sending without one. A hook secret comes back only in the result of
// a creation or a rotation, which hands it to the caller and keeps no copy; a
// creation is a plain POST that is never sent twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

struct Webhook {
  std::string ID;
  std::string Session;  // the owning session
  std::string Name;
  std::string URL;      // the delivery address
  std::string Address;  // the same address
  std::string Header;   // the signature header's name
  std::string Prefix;   // the signature value's prefix
  std::string Revision;
  std::string ETag;  // of the hook's configuration
  bool Enabled = false;
};

// One listed hook.
struct WebhookEntry {
  std::optional<std::string> Deferred;  // why deliveries are held back
  Webhook Hook;
  int64_t Queued = 0;  // pending deliveries
};

struct WebhookPermission {
  std::string SessionID;
  std::string ETag;
  bool AgentManagement = false;
};

// The outcome of a change, to show to the user. The calls here fill Hook,
// Secret, Message, PermissionETag, DeletedID and AgentManagement; Session and
// Hooks are the caller's.
struct WebhookResult {
  std::optional<Webhook> Hook;
  std::string Session;
  std::string Secret;  // the one-time secret of a creation or rotation
  std::string Message;
  std::string PermissionETag;
  std::string DeletedID;
  std::vector<WebhookEntry> Hooks;
  bool AgentManagement = false;
};

// What the webhooks page asks for; it maps each action onto a call below.
using WebhookAction = std::string;
struct WebhookRequest {
  WebhookAction Action;
  std::string HookID;
  std::string SessionID;
  std::string Name;
  std::string Secret;
  std::string Header;
  std::string Prefix;
  std::string ETag;
};

// Every hook (of sessionID, or of all sessions when it is empty), all pages
// ("list webhooks").
Result<std::vector<WebhookEntry>> ListWebhooks(const Context& ctx, Connection* conn,
                                               std::string_view sessionID);

// The members of a new hook; the optional ones are left to the daemon when
// absent.
struct WebhookCreation {
  std::optional<bool> Enabled;
  std::string Name;  // 1 to 64 letters, digits, "_" or "-"
  std::optional<std::string> Secret;
  std::string SessionID;
  std::optional<std::string> SignatureHeader;
  std::optional<std::string> SignaturePrefix;
};

// POST /extensions/webhooks/hooks ("create webhook"): never re-sent; the
// result carries the hook's secret. Refused before sending ("webhook creation
// requires a session and a valid name") without a session or with a bad name.
Result<WebhookResult> CreateWebhook(const Context& ctx, Connection* conn,
                                    const WebhookCreation& creation);

// PATCH of the set members under If-Match etag ("edit webhook").
Result<WebhookResult> EditWebhook(const Context& ctx, Connection* conn, std::string_view hookID,
                                  std::string_view etag, const protocol::HookPatch& patch);

// A new secret, the given one or (when empty) one the daemon chooses
// ("rotate webhook secret"); the result carries it.
Result<WebhookResult> RotateWebhookSecret(const Context& ctx, Connection* conn,
                                          std::string_view hookID, std::string_view etag,
                                          std::string_view secret);

// DELETE under If-Match etag ("delete webhook").
Result<WebhookResult> DeleteWebhook(const Context& ctx, Connection* conn, std::string_view hookID,
                                    std::string_view etag);

// "read webhook agent permission".
Result<WebhookPermission> GetWebhookPermission(const Context& ctx, Connection* conn,
                                               std::string_view sessionID);

// "edit webhook agent permission", under If-Match etag.
Result<WebhookResult> SetWebhookPermission(const Context& ctx, Connection* conn,
                                           std::string_view sessionID, std::string_view etag,
                                           bool allowed);

}  // namespace veltra::daemon
