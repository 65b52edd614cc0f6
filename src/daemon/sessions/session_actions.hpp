// Session actions that change how a running session is configured: reloading
// it (its configuration, model catalogs and cache policy, or its personas)
// and upgrading or restarting its kernel. Each is sent once; a lost reply is
// an uncertain outcome. Compaction, the careful one, is in compaction.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_actions.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// What a reload did: the three outcomes of a reload of the session, or, for
// the target "personas", the persona reload alone.
struct SessionReloadResult {
  std::optional<protocol::CachePolicyReloadOutcome> CachePolicy;
  std::vector<protocol::ModelReloadOutcome> Models;
  std::optional<protocol::SessionReloadOutcome> Session;
  std::optional<protocol::PersonaReloadResult> Personas;

  // The line for the user: the persona reload's report, or "Reload
  // completed." (or "Session reload <state>.", " Kernel restart required."
  // when it is; a session failure's detail instead of both), followed by the
  // session's warnings, the models' failures and a cache-policy failure.
  std::string Message() const;
};

// The reply of a kernel upgrade, unchanged.
struct KernelUpgradeResult : protocol::KernelUpgradeResult {
  // "Kernel <state>; <n> background jobs stopped.", then each warning's and
  // the failure's detail.
  std::string Message() const;
};

using KernelRestartResult = protocol::KernelRestartResult;

// POST /sessions/{id}/reload ("reload session", 200 s) with target (left out
// when empty; "personas" reloads the personas). A cache-policy outcome must
// be "refreshed" without a failure or "failed" with one ("cache policy
// reload outcome").
Result<SessionReloadResult> ReloadSession(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view target);

// POST /sessions/{id}/kernel/upgrade ("upgrade kernel", 200 s).
Result<KernelUpgradeResult> UpgradeKernel(const Context& ctx, Connection* conn,
                                          std::string_view sessionID);

// POST /sessions/{id}/kernel/restart ("restart kernel", 200 s).
Result<KernelRestartResult> RestartKernel(const Context& ctx, Connection* conn,
                                          std::string_view sessionID);

}  // namespace veltra::daemon
