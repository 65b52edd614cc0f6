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

namespace {

constexpr size_t kGenerationLength = 22;

bool urlSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool validGeneration(std::string_view g) {
  if (g.size() != kGenerationLength) return false;
  for (char c : g) {
    if (!urlSafe(c)) return false;
  }
  return true;
}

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

Session sessionValue(protocol::Session s) {
  Session out;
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
  out.wire = std::make_shared<const protocol::Session>(std::move(s));
  return out;
}

Session summaryValue(const protocol::SessionSummary& row) {
  protocol::Session s;
  s.ID = row.ID;
  s.Name = row.Name;
  s.AutomaticName = row.AutomaticName;
  s.Workspace = row.Workspace;
  s.Location = row.Location;
  s.ParentID = row.ParentID;
  s.RootID = row.RootID;
  s.Address = row.Address;
  s.Depth = row.Depth;
  s.Closed = row.Closed;
  s.CreatedAt = row.CreatedAt;
  s.ActivityAt = row.ActivityAt;
  s.ProviderProfile = row.ProviderProfile;
  s.Model = row.Model;
  s.CyberAccess = row.CyberAccess;
  s.Effort = row.Effort;
  s.Status = row.Status;
  s.Preview = row.Preview;
  s.Preferences = row.Preferences;
  s.CurrentProgress = row.CurrentProgress;
  s.Activity = row.Activity;
  s.Cursor = row.Cursor;
  s.Moved = row.Moved;
  s.MovePending = row.MovePending;
  s.Prompts = row.Prompts;
  s.AssistantName = row.AssistantName;
  Session out = sessionValue(std::move(s));
  out.ETag = row.ConfigurationEtag.value_or("");
  return out;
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
