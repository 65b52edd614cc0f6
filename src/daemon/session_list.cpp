#include "daemon/session_list.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "daemon/detail/decode.hpp"
#include "daemon/detail/errors.hpp"
#include "daemon/detail/history.hpp"
#include "daemon/detail/operation.hpp"
#include "daemon/detail/pagination.hpp"
#include "daemon/detail/session.hpp"
#include "daemon/detail/session_list.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

Error validSessionRow(const protocol::SessionSummary& row) {
  if (row.ID.empty() || row.RootID.empty()) return newResponseFieldError("session ID");
  if (row.Cursor && (!validGeneration(row.Cursor->Generation) || row.Cursor->Sequence < 0)) {
    return newResponseFieldError("session ID");
  }
  return {};
}

Result<std::vector<Session>> listSessions(const Context& ctx, Connection* conn,
                                          protocol::ListSessionsParams query) {
  query.Limit = kSessionPageLimit;
  // The rows are kept as they come and turned into Sessions once the last
  // page is in, in a result made to size: a result growing page by page would
  // move every Session it held at each step. A failure anywhere discards them
  // all.
  std::vector<std::shared_ptr<const listedRow>> rows;
  struct noPage {};
  Error err = walkPages<noPage>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<noPage>> {
        query.Next = cursor;
        operation op;
        op.Name = "list sessions";
        op.Endpoint = &protocol::kListSessions;
        op.BuildRequest = [&query](std::string_view base, std::string) {
          return protocol::NewListSessionsRequest(base, &query);
        };
        op.Policy = retryIdempotent;
        fetchedPage<noPage> fetched;
        Error readErr = executeRead(
            ctx, conn,
            [&](std::string_view body) -> Error {
              protocol::SessionPage page;
              VELTRA_RETURN_IF_ERROR(decodeRequired(body, page));
              for (const protocol::SessionSummary& row : page.Items) {
                VELTRA_RETURN_IF_ERROR(validSessionRow(row));
              }
              for (protocol::SessionSummary& row : page.Items) {
                rows.push_back(std::make_shared<const listedRow>(std::move(row)));
              }
              fetched.next = std::move(page.Next);
              return {};
            },
            op);
        if (readErr) return readErr;
        return fetched;
      },
      [](noPage&) -> Error { return {}; }, "repeated session page");
  if (err) return err;
  std::vector<Session> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) summaryInto(out[i], std::move(rows[i]));
  return out;
}

Result<std::vector<Session>> ListSessions(const Context& ctx, Connection* conn) {
  protocol::ListSessionsParams query;
  query.Scope = "roots";
  return listSessions(ctx, conn, std::move(query));
}

Result<std::vector<Session>> ListAllSessions(const Context& ctx, Connection* conn) {
  protocol::ListSessionsParams query;
  query.Scope = "all";
  return listSessions(ctx, conn, std::move(query));
}

Result<std::vector<Session>> ListSessionsUnder(const Context& ctx, Connection* conn,
                                               const SessionFilter& filter, bool keepPinned) {
  protocol::ListSessionsParams query;
  query.Scope = filter.Children == true ? "all" : "roots";
  query.Archived = filter.Archived;
  query.Worktree = filter.Worktree;
  query.Pinned = filter.Pinned;
  query.Children = filter.Children;
  query.Empty = filter.Empty;
  Result<std::vector<Session>> listed = listSessions(ctx, conn, std::move(query));
  if (!listed.ok() || !keepPinned || !filter.KeepsPins()) return listed;

  // The filter only hides: the pinned roots it hid come back after it.
  protocol::ListSessionsParams pinned;
  pinned.Scope = "roots";
  pinned.Pinned = true;
  pinned.Archived = filter.Archived;
  pinned.Children = filter.Children;
  VELTRA_ASSIGN_OR_RETURN(std::vector<Session> pins, listSessions(ctx, conn, std::move(pinned)));
  std::vector<Session> out = std::move(listed).value();
  std::set<std::string, std::less<>> seen;
  for (const Session& s : out) seen.insert(s.ID);
  for (Session& s : pins) {
    if (seen.insert(s.ID).second) out.push_back(std::move(s));
  }
  return out;
}

PreviewItem previewItem(const StreamEvent& event) {
  if (event.Type == EventTool) {
    return PreviewItem{event.Type, event.ToolName + ": " + event.ToolResult};
  }
  return PreviewItem{event.Type, event.Text};
}

Result<std::vector<PreviewItem>> previewItems(const Context& ctx, Connection* conn,
                                              std::string_view sessionID,
                                              std::vector<protocol::HistoryEntry> entries) {
  VELTRA_ASSIGN_OR_RETURN(std::vector<historyEntry> decoded,
                          decodeHistoryEntries(std::move(entries)));
  VELTRA_ASSIGN_OR_RETURN(decoded, hydrateHistory(ctx, conn, sessionID, decoded));
  VELTRA_ASSIGN_OR_RETURN(std::vector<StreamEvent> events, historyEvents(decoded));
  std::vector<PreviewItem> items;
  items.reserve(events.size());
  for (const StreamEvent& event : events) items.push_back(previewItem(event));
  return items;
}

Result<SessionPreview> GetSessionPreview(const Context& ctx, Connection* conn,
                                         std::string_view sessionID, int entries) {
  protocol::GetSessionParams query;
  query.Tail = std::clamp<int64_t>(entries, 0, kMaxPreviewEntries);
  operation op;
  op.Name = "read session preview";
  op.Endpoint = &protocol::kGetSession;
  op.BuildRequest = [id = std::string(sessionID), query](std::string_view base, std::string) {
    return protocol::NewGetSessionRequest(base, id, &query);
  };
  op.Policy = retryIdempotent;
  std::optional<Session> session;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        VELTRA_ASSIGN_OR_RETURN(session, decodeSession(body));
        return {};
      },
      op);
  if (err) return err;
  // The wire record keeps its history; the conversion works on a copy.
  VELTRA_ASSIGN_OR_RETURN(std::vector<PreviewItem> items,
                          previewItems(ctx, conn, sessionID, session->Wire().History.Items));
  return SessionPreview{std::move(items), std::move(*session)};
}

}  // namespace veltra::daemon
