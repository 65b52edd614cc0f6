// The family snapshot: a session's whole family read page by page, refused
// when the family changes between pages so that the agents graph never mixes
// two states of it.
#include <memory>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/stream/agents.hpp"
#include "daemon/stream/detail/tool_trace.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

namespace {

constexpr int64_t kFamilyPageLimit = 200;

Result<fetchedPage<protocol::SessionPage>> readFamilyPage(const Context& ctx, Connection* conn,
                                                          const std::string& rootID,
                                                          const pageCursor& cursor) {
  protocol::ListSessionsParams params;
  params.Scope = "all";
  params.FamilyID = rootID;
  params.Limit = kFamilyPageLimit;
  params.Next = cursor;
  operation op;
  op.Name = "read session family";
  op.Endpoint = &protocol::kListSessions;
  // The lambda holds its own copy of params, so building the request again from op repeats the
  // same family, limit and cursor.
  op.BuildRequest = [params](std::string_view base, std::string) {
    return protocol::NewListSessionsRequest(base, &params);
  };
  op.Policy = retryIdempotent;
  fetchedPage<protocol::SessionPage> out;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, out.page, {"family"}));
        // A family query always names its family.
        if (!out.page.Family) return newResponseFieldError("family");
        return {};
      },
      op);
  if (err) return err;
  out.next = out.page.Next;
  return out;
}

Result<AgentNode> agentNode(const protocol::SessionSummary& row, const std::string& revision) {
  AgentNode node;
  node.CurrentProgress.reserve(row.CurrentProgress.size());
  for (const protocol::ToolProgress& wire : row.CurrentProgress) {
    Result<ToolProgress> progress = validateToolProgress(wire);
    // The checker's own error is replaced by one name for the row. Through GetAgents a single bad
    // entry refuses the whole snapshot, not just this node.
    if (!progress.ok()) return newResponseFieldError("family progress");
    node.CurrentProgress.push_back(std::move(*progress));
  }
  node.Session = summaryValue(row);
  // The summary conversion above assigns the whole Session, so the revision has to be written
  // after it. The Name, Depth, Running and Closed lines below read from node.Session and depend on
  // the same order.
  node.Session.FamilyRevision = revision;
  node.Parent = row.ParentID;
  node.Address = row.Address;
  node.Name = node.Session.Title;
  node.Depth = node.Session.Depth;
  node.Running = node.Session.Status.Running;
  node.Closed = node.Session.Closed;
  node.Cursor = row.Cursor;
  node.Activity = row.Activity;
  return node;
}

}  // namespace

Result<AgentFamily> GetAgents(const Context& ctx, Connection* conn, std::string_view sessionID) {
  // The family is queried by its root, which only the session record gives. Asking for a child
  // session therefore yields the whole tree from the root, not the part under that child.
  VELTRA_ASSIGN_OR_RETURN(Session session, GetSession(ctx, conn, sessionID));
  AgentFamily family;
  family.RootID = session.RootID;
  std::string revision;
  Error err = walkPages<protocol::SessionPage>(
      [&](const pageCursor& cursor) { return readFamilyPage(ctx, conn, family.RootID, cursor); },
      [&](protocol::SessionPage& page) -> Error {
        const std::string& pageRevision = page.Family->Revision;
        // The revision is empty before the first page, so that page sets the reference and later
        // ones are compared with it. With pages at "r1", "r1" and "r2", the third is refused
        // before any of its rows are added, and the nodes already gathered are dropped with the
        // local family.
        if (!revision.empty() && pageRevision != revision) {
          return MakeError<APIError>(409, "family_changed",
                                     "family changed while paging; refresh it");
        }
        revision = pageRevision;
        for (const protocol::SessionSummary& row : page.Items) {
          // Each row is stamped with the revision just accepted, which is why revision is assigned
          // before this loop.
          VELTRA_ASSIGN_OR_RETURN(AgentNode node, agentNode(row, revision));
          family.Nodes.push_back(std::move(node));
        }
        return {};
      },
      "family cursor");
  if (err) return err;
  family.Revision = std::move(revision);
  return family;
}

}  // namespace veltra::daemon
