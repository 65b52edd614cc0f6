// The calls that exist for the editor adapter: seeding a client's stream
// cursor, the live output the session holds, and reading history rows up to
// a cutoff to learn which inputs the session accepted.
#include <set>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/detail/acp.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/history.hpp"

namespace veltra::daemon {

namespace {

constexpr int64_t kACPHistoryPageLimit = 100;

}  // namespace

std::vector<protocol::ACPOutputBoundary> OutputBoundaries(const Session& session) {
  std::vector<protocol::ACPOutputBoundary> out;
  const auto& outputs = session.Wire().ActiveOutput;
  out.reserve(outputs.size());
  for (const protocol::ActiveOutput& o : outputs) {
    out.push_back(protocol::ACPOutputBoundary{o.MessageID, o.Bytes});
  }
  return out;
}

void SeedCursor(ChatClient& chat, std::string_view generation, int64_t sequence) {
  ChatStreamState& state = chat.StreamState();
  std::scoped_lock lock(state.Mu);
  state.AfterGeneration = std::string(generation);
  state.AfterSeq = sequence;
}

Result<acpHistoryStep> acpWalkHistoryPage(const protocol::HistoryPage& page, std::string_view token,
                                          int64_t position, int64_t cutoff) {
  acpHistoryStep step;
  int64_t last = position;
  bool cut = false;
  std::set<std::string, std::less<>> seen;
  for (const protocol::HistoryEntry& row : page.Items) {
    if (row.Position <= 0 || row.Position < last || seen.contains(row.ID)) {
      return newResponseFieldError("ascending history position");
    }
    if (row.Position > cutoff) {
      cut = true;
      break;
    }
    seen.insert(row.ID);
    step.rows.push_back(row);
    last = row.Position;
  }
  bool done = false;
  if (page.Newer) {
    done = cut;
  } else {
    if (page.HighWater < cutoff) return newResponseFieldError("history cutoff unavailable");
    done = true;
  }
  const std::string newer = page.Newer.value_or("");
  if (!done && (newer.empty() || newer == token)) {
    return newResponseFieldError("history pagination");
  }
  step.cursor = ACPHistoryCursor{newer, last, done};
  return step;
}

protocol::GetHistoryParams acpHistoryQuery(const ACPHistoryCursor& at) {
  protocol::GetHistoryParams query;
  query.Limit = kACPHistoryPageLimit;
  if (at.Token.empty()) {
    query.After = 0;
  } else {
    query.Next = at.Token;
  }
  return query;
}

Result<acpHistoryStep> acpHistoryRows(const Context& ctx, Connection* conn,
                                      std::string_view sessionID, const ACPHistoryCursor& at,
                                      int64_t cutoff) {
  VELTRA_ASSIGN_OR_RETURN(protocol::HistoryPage page,
                          readHistory(ctx, conn, sessionID, acpHistoryQuery(at)));
  return acpWalkHistoryPage(page, at.Token, at.Position, cutoff);
}

Result<std::vector<std::string>> acpInputIDs(int64_t cutoff, acpHistoryReader next) {
  std::vector<std::string> ids;
  if (cutoff == 0) return ids;
  ACPHistoryCursor at;
  do {
    VELTRA_ASSIGN_OR_RETURN(acpHistoryStep step, next(at));
    for (const protocol::HistoryEntry& row : step.rows) {
      if (row.Kind == "user" && row.InputID) ids.push_back(*row.InputID);
    }
    at = std::move(step.cursor);
  } while (!at.Done);
  return ids;
}

Result<std::vector<std::string>> ACPInputIDs(const Context& ctx, const ChatClient& chat,
                                             int64_t cutoff) {
  return acpInputIDs(cutoff, [&](const ACPHistoryCursor& at) {
    return acpHistoryRows(ctx, chat.Conn(), chat.SessionID(), at, cutoff);
  });
}

}  // namespace veltra::daemon
