/*
 * Sends a reload, a kernel upgrade or a kernel restart to one session and turns the reply into a
 * result, with a line of text for the user in the first two cases. Each call builds its operation
 * through actionOperation and hands it to executeMutation with 200 as the accepted status and a
 * callback that decodes into a local result. That result is returned only if no error came back,
 * so a failed decode or check never yields a half-filled one. No state is kept between calls.
 */
#include "daemon/sessions/session_actions.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/sessions/persona_reload.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

constexpr std::chrono::seconds kActionTimeout{200};
constexpr std::array<int, 1> kSessionActionsOK = {200};
constexpr std::string_view kPersonasTarget = "personas";

using bodyBuilder = Result<http::Request> (*)(std::string_view, std::string_view, std::string_view,
                                              std::string);

// A session action: POST to the session with body, sent once.
operation actionOperation(std::string name, const protocol::Endpoint& endpoint, bodyBuilder build,
                          std::string_view sessionID, std::string body) {
  // The three actions differ only in name, endpoint, builder function and body. The session ID is
  // copied into the lambda so that the operation does not depend on the caller's view.
  operation op = endpointOperation(
      std::move(name), retryNone, endpoint,
      [build, session = std::string(sessionID)](std::string_view base, std::string encoded) {
        return build(base, session, "application/json", std::move(encoded));
      });
  op.Body = operationBody::Raw(std::move(body));
  op.Timeout = kActionTimeout;
  return op;
}

// An absent outcome passes; a present one must have a state and failure that agree. "refreshed"
// with a failure, "failed" without one and any other state are all refused. Message relies on this
// when it looks at Failure alone and ignores State.
Error checkCachePolicy(const std::optional<protocol::CachePolicyReloadOutcome>& outcome) {
  if (!outcome) return {};
  const bool valid = (outcome->State == "refreshed" && !outcome->Failure) ||
                     (outcome->State == "failed" && outcome->Failure);
  if (!valid) return newResponseFieldError("cache policy reload outcome");
  return {};
}

}  // namespace

std::string SessionReloadResult::Message() const {
  if (Personas) return PersonaReloadMessage(*Personas);
  std::string out;
  // A reply without a session outcome also reads as completed.
  if (!Session || Session->State == "applied") {
    out = "Reload completed.";
  } else {
    out = fmt::format("Session reload {}.", Session->State);
  }
  if (Session) {
    if (Session->RestartRequired) out += " Kernel restart required.";
    // This assigns where the other lines append, so it wipes the opening sentence and any restart
    // notice. The warnings must come after it to survive: with failure detail "A." and one warning
    // "B.", the text is "A. B.".
    if (Session->Failure) out = Session->Failure->Detail;
    for (const protocol::SafeReason& w : Session->Warnings) out += " " + w.Detail;
  }
  for (const protocol::ModelReloadOutcome& m : Models) {
    if (m.Failure) out += " " + m.Failure->Detail;
  }
  if (CachePolicy && CachePolicy->Failure) {
    out += " Cache policy reload failed: " + CachePolicy->Failure->Detail;
  }
  return out;
}

std::string KernelUpgradeResult::Message() const {
  std::string out =
      fmt::format("Kernel {}; {} background jobs stopped.", State, StoppedJobs.size());
  for (const protocol::SafeReason& w : Warnings) out += " " + w.Detail;
  if (Failure) out += " " + Failure->Detail;
  return out;
}

Result<SessionReloadResult> ReloadSession(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view target) {
  protocol::ReloadRequest request;
  if (!target.empty()) request.Target = std::string(target);
  // An encoding failure returns here, before anything is sent.
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));
  const operation op =
      actionOperation("reload session", protocol::kReloadSession,
                      &protocol::NewReloadSessionRequestWithBody, sessionID, std::move(body));
  // The comparison is exact, and it decides which of two reply records is decoded. Only the
  // persona branch sets Personas, which Message tests first.
  const bool personas = target == kPersonasTarget;
  SessionReloadResult result;
  Error err = executeMutation(
      ctx, conn, kSessionActionsOK,
      [&](std::string_view reply, int) -> Error {
        if (personas) {
          protocol::PersonaReloadResult decoded;
          VELTRA_RETURN_IF_ERROR(decodeRequired(reply, decoded));
          result.Personas = std::move(decoded);
          return {};
        }
        protocol::ReloadResult decoded;
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, decoded));
        // The check runs before the outcomes are moved into result, while decoded is still whole.
        VELTRA_RETURN_IF_ERROR(checkCachePolicy(decoded.CachePolicy));
        result.CachePolicy = std::move(decoded.CachePolicy);
        result.Models = std::move(decoded.Models);
        result.Session = std::move(decoded.Session);
        return {};
      },
      op);
  if (err) return err;
  return result;
}

Result<KernelUpgradeResult> UpgradeKernel(const Context& ctx, Connection* conn,
                                          std::string_view sessionID) {
  const operation op = actionOperation("upgrade kernel", protocol::kUpgradeKernel,
                                       &protocol::NewUpgradeKernelRequestWithBody, sessionID, "{}");
  KernelUpgradeResult result;
  Error err = executeMutation(
      ctx, conn, kSessionActionsOK,
      [&](std::string_view reply, int) -> Error {
        // Decodes straight into the inherited protocol part, which works because the derived type
        // adds Message and no data of its own.
        return decodeRequired(reply, static_cast<protocol::KernelUpgradeResult&>(result));
      },
      op);
  if (err) return err;
  return result;
}

Result<KernelRestartResult> RestartKernel(const Context& ctx, Connection* conn,
                                          std::string_view sessionID) {
  const operation op = actionOperation("restart kernel", protocol::kRestartKernel,
                                       &protocol::NewRestartKernelRequestWithBody, sessionID, "{}");
  KernelRestartResult result;
  Error err = executeMutation(
      ctx, conn, kSessionActionsOK,
      [&](std::string_view reply, int) -> Error { return decodeRequired(reply, result); }, op);
  if (err) return err;
  return result;
}

}  // namespace veltra::daemon
