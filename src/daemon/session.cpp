#include "daemon/session.hpp"

#include <utility>

#include "daemon/detail/active_output.hpp"
#include "daemon/detail/decode.hpp"
#include "daemon/detail/errors.hpp"
#include "daemon/detail/operation.hpp"
#include "daemon/detail/page_values.hpp"
#include "daemon/detail/run_status.hpp"
#include "daemon/detail/session.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

const protocol::Session& Session::Wire() const {
  static const protocol::Session kNone;
  return wire ? *wire : kNone;
}

Error validateSession(const protocol::Session& s) {
  // The history's items and the active output must be lists; strict
  // decoding has already refused a reply where either is missing or null.
  if (s.ID.empty() || s.RootID.empty() || !s.Cursor || !validGeneration(s.Cursor->Generation) ||
      s.Cursor->Sequence < 0 || s.ConfigurationResource.ETag.empty()) {
    return newResponseFieldError("session");
  }
  VELTRA_RETURN_IF_ERROR(validateActiveOutput(s.ID, s.ActiveOutput));
  if (s.SideQuestion) VELTRA_RETURN_IF_ERROR(validSideQuestion(*s.SideQuestion));
  if (!KnownWirePhase(s.Status.Phase)) return newResponseFieldError("status.phase");
  return {};
}

namespace {

// Fills out, a fresh Session, from a wire record already shared as the
// Session's own.
void sessionInto(Session& out, std::shared_ptr<const protocol::Session> wire) {
  const protocol::Session& s = *wire;
  out.ID = s.ID;
  out.Title = s.Name;
  out.AutomaticTitle = s.AutomaticName;
  if (s.ActivityAt) {
    out.LastAssistantAt = timestampSeconds(*s.ActivityAt);
    out.ActivityAt = timestampMilliseconds(*s.ActivityAt);
  }
  if (s.CreatedAt) out.CreatedAt = timestampMilliseconds(*s.CreatedAt);
  out.TranscriptCount = s.Preview.TranscriptCount;
  out.Workspace = s.Workspace;
  out.Location =
      daemon::Location{s.Location.Host, s.Location.User, s.Location.Path, s.Location.Label};
  out.Cursor = s.Cursor;
  out.Model = s.Model.value_or("");
  out.AssistantName = s.AssistantName.value_or("");
  out.Prompts = s.Prompts;
  out.CyberAccess = s.CyberAccess.value_or("");
  out.Effort = s.Effort.value_or("");
  out.Fast = s.Fast;
  out.ContextWindow = s.ConfigurationResource.Value.ContextWindow;
  out.Provider = s.ProviderProfile.value_or("");
  out.ETag = s.ConfigurationResource.ETag;
  out.FamilyRevision = s.FamilyRevision;
  out.ParentID = s.ParentID;
  out.RootID = s.RootID;
  out.Depth = s.Depth;
  out.Closed = s.Closed;
  out.Pinned = s.Preferences.Pinned;
  out.Archived = s.Preferences.Archived;
  out.Opens = s.Preferences.Opens;
  out.Status = statusValue(s.Status, s.Kernel);
  out.Status.InputOrder = s.InputOrder;
  out.Glances = glancesValue(s.Glances);
  out.Moved = movedValue(s.Moved);
  if (s.MovePending)
    out.MovePending = SessionMovePending{s.MovePending->TransferID, s.MovePending->Host};
  out.SideQuestion = s.SideQuestion;
  out.wire = std::move(wire);
}

Session sessionOf(std::shared_ptr<const protocol::Session> wire) {
  Session out;
  sessionInto(out, std::move(wire));
  return out;
}

}  // namespace

Session sessionValue(protocol::Session s) {
  return sessionOf(std::make_shared<const protocol::Session>(std::move(s)));
}

void summaryInto(Session& out, protocol::SessionSummary&& row) {
  auto wire = std::make_shared<protocol::Session>();
  protocol::Session& s = *wire;
  s.ID = std::move(row.ID);
  s.Name = std::move(row.Name);
  s.AutomaticName = std::move(row.AutomaticName);
  s.Workspace = std::move(row.Workspace);
  s.Location = std::move(row.Location);
  s.ParentID = std::move(row.ParentID);
  s.RootID = std::move(row.RootID);
  s.Address = std::move(row.Address);
  s.Depth = row.Depth;
  s.Closed = row.Closed;
  s.CreatedAt = std::move(row.CreatedAt);
  s.ActivityAt = std::move(row.ActivityAt);
  s.ProviderProfile = std::move(row.ProviderProfile);
  s.Model = std::move(row.Model);
  s.CyberAccess = std::move(row.CyberAccess);
  s.Effort = std::move(row.Effort);
  s.Status = std::move(row.Status);
  s.Preview = std::move(row.Preview);
  s.Preferences = std::move(row.Preferences);
  s.CurrentProgress = std::move(row.CurrentProgress);
  s.Activity = std::move(row.Activity);
  s.Cursor = std::move(row.Cursor);
  s.Moved = std::move(row.Moved);
  s.MovePending = std::move(row.MovePending);
  s.Prompts = std::move(row.Prompts);
  s.AssistantName = std::move(row.AssistantName);
  sessionInto(out, std::move(wire));
  out.ETag = std::move(row.ConfigurationEtag).value_or("");
}

Session summaryValue(protocol::SessionSummary&& row) {
  Session out;
  summaryInto(out, std::move(row));
  return out;
}

Session summaryValue(const protocol::SessionSummary& row) {
  return summaryValue(protocol::SessionSummary(row));
}

Result<Session> decodeSession(std::string_view body) {
  protocol::Session wire;
  VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
  VELTRA_RETURN_IF_ERROR(validateSession(wire));
  return sessionValue(std::move(wire));
}

Result<Session> GetSession(const Context& ctx, Connection* conn, std::string_view sessionID) {
  operation op;
  op.Name = "read session";
  op.Endpoint = &protocol::kGetSession;
  op.BuildRequest = [id = std::string(sessionID)](std::string_view base, std::string) {
    return protocol::NewGetSessionRequest(base, id, nullptr);
  };
  op.Policy = retryIdempotent;
  std::optional<Session> session;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        VELTRA_ASSIGN_OR_RETURN(session, decodeSession(body));
        if (session->ID != sessionID) return newResponseFieldError("session ID");
        return {};
      },
      op);
  if (err) return err;
  return std::move(*session);
}

}  // namespace veltra::daemon
