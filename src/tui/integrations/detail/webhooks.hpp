// What the webhooks page keeps to itself: its messages, the batch runner and
// the rows it draws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/settings/webhooks.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "tui/client/list_view.hpp"
#include "tui/integrations/webhooks_page.hpp"

namespace veltra::tuiintegrations {

struct webhooksLoadedMsg {
  std::string PermissionETag{};
  Error Err{};
  std::vector<daemon::Session> Sessions{};
  std::vector<webhookEntry> Hooks{};
  int64_t Gen = 0;
  bool Agent = false;
  bool Mounted = true;
};

struct webhooksSavedMsg {
  Error Err{};
  std::optional<webhookSecret> Reveal{};
  std::string Notice{};
  int64_t Gen = 0;
};

// The result of a batch: the steps run in order, each with the hook and ETag
// the one before returned; the first failure ends it.
webhooksSavedMsg runWebhookBatch(const Context& ctx, daemon::Connection* conn,
                                 std::vector<daemon::WebhookRequest> batch,
                                 const std::string& pageSession, std::string summary);

terminalclient::ListEntry webhookRow(const webhookEntry& hook, const std::string& label);
std::vector<std::string> webhookDetails(const webhookEntry& hook, const std::string& label,
                                        int width);

}  // namespace veltra::tuiintegrations
