#include "daemon/session_list.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "daemon/detail/decode.hpp"
#include "daemon/detail/errors.hpp"
#include "daemon/detail/history.hpp"
#include "daemon/detail/operation.hpp"
#include "daemon/detail/pagination.hpp"
#include "daemon/detail/read_ahead.hpp"
#include "daemon/detail/session.hpp"
#include "daemon/detail/session_list.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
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

namespace {

// A page's "next" cursor as its strict decoding will most likely find it,
// read before that decoding so that the next page's request can start at
// once; absent when there is no guess. The decoded page has the last word: a
// guess that differs from it is dropped with its read.
//
// The daemon writes the cursor last, so the usual page ends with it:
// '"next":"<cursor>"}', the cursor without escapes. That is read from the
// bytes as they came, before they are parsed; in a valid object it can only
// be the last member, which is the one decoding keeps.
pageCursor tailCursor(std::string_view body) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = body.size();  // one past the byte looked at
  auto skipSpace = [&] {
    while (i > 0 && isSpace(body[i - 1])) --i;
  };
  auto take = [&](char c) {
    skipSpace();
    if (i == 0 || body[i - 1] != c) return false;
    --i;
    return true;
  };
  if (!take('}') || !take('"')) return std::nullopt;
  const size_t close = i;
  const size_t open = body.rfind('"', close == 0 ? 0 : close - 1);
  if (open == std::string_view::npos || open == close) return std::nullopt;
  const std::string_view cursor = body.substr(open + 1, close - open - 1);
  if (cursor.find('\\') != std::string_view::npos) return std::nullopt;
  i = open;
  if (!take(':')) return std::nullopt;
  skipSpace();
  constexpr std::string_view kKey = "\"next\"";
  if (i < kKey.size() || body.substr(i - kKey.size(), kKey.size()) != kKey) return std::nullopt;
  i -= kKey.size();
  skipSpace();
  if (i == 0 || (body[i - 1] != ',' && body[i - 1] != '{')) return std::nullopt;
  return std::string(cursor);
}

// The same from a parsed page, for a cursor written elsewhere: the value of
// the last member named "next", when it is a string.
pageCursor parsedCursor(json::Value root) {
  std::optional<json::Value> next = root.Find("next");
  if (!next || !next->IsString()) return std::nullopt;
  std::string cursor;
  next->AppendString(cursor);
  return cursor;
}

// Turns pages of rows into Sessions on a thread of its own, in the order
// they are handed over, each into the buffer of its block (which stays where
// it is when the list of blocks grows). Waits for all of them when it goes.
class rowConverter {
 public:
  rowConverter() = default;
  ~rowConverter() { Finish(); }
  rowConverter(const rowConverter&) = delete;
  rowConverter& operator=(const rowConverter&) = delete;

  void Add(Session* first, std::vector<protocol::SessionSummary> rows) {
    {
      std::scoped_lock lock(mu_);
      jobs_.push_back({first, std::move(rows)});
    }
    if (!worker_.joinable()) worker_ = std::jthread([this] { run(); });
    changed_.notify_all();
  }
  // Waits until every page handed over is converted.
  void Finish() {
    {
      std::scoped_lock lock(mu_);
      done_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct job {
    Session* first;
    std::vector<protocol::SessionSummary> rows;
  };
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return done_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job next = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      for (size_t i = 0; i < next.rows.size(); ++i) {
        summaryInto(next.first[i], std::make_shared<const listedRow>(std::move(next.rows[i])));
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<job> jobs_;
  bool done_ = false;
  std::jthread worker_;
};

}  // namespace

Result<std::vector<Session>> listSessions(const Context& ctx, Connection* conn,
                                          protocol::ListSessionsParams query) {
  query.Limit = kSessionPageLimit;
  auto pageRead = [&query](pageCursor cursor) {
    protocol::ListSessionsParams params = query;
    params.Next = std::move(cursor);
    operation op;
    op.Name = "list sessions";
    op.Endpoint = &protocol::kListSessions;
    op.BuildRequest = [params = std::move(params)](std::string_view base, std::string) {
      return protocol::NewListSessionsRequest(base, &params);
    };
    op.Policy = retryIdempotent;
    return op;
  };
  // Each page's rows become Sessions on the converter's thread while the
  // next page is on its way, in a block of their own; the blocks are moved
  // into a result made to size once the last page is in. A failure anywhere
  // discards them all.
  std::vector<std::vector<Session>> pages;
  size_t total = 0;
  // Every cursor handed out so far: one given twice would loop for ever.
  std::set<std::string, std::less<>> seen;
  pageCursor cursor;
  // The next page's read, started as soon as the current page's cursor is
  // known, while the page is decoded; it is cancelled and waited for when
  // the page fails or its decoded cursor is another.
  readAhead reads(ctx, conn);
  // Declared after the blocks it fills, so that it is done with them first.
  rowConverter converter;
  pageCursor aheadFor;
  json::Document doc;
  for (;;) {
    const bool readAlready = reads.Started();
    const operation read = readAlready ? reads.Operation() : pageRead(cursor);
    Result<std::string> body = readAlready ? reads.Take() : readReply(ctx, conn, read);
    if (!body.ok()) return body.error();

    auto readAheadOf = [&](pageCursor next) {
      if (!next || seen.contains(*next) || ctx.Err()) return;
      aheadFor = next;
      reads.Start(pageRead(std::move(next)));
    };
    protocol::SessionPage page;
    Error err;
    const std::string_view trimmed = TrimSpace(*body);
    if (!trimmed.empty() && trimmed.front() == '{') readAheadOf(tailCursor(trimmed));
    if (!trimmed.empty() && trimmed.front() == '{' && !json::ParseInto(doc, trimmed)) {
      if (!reads.Started()) readAheadOf(parsedCursor(doc.Root()));
      err = decodeRequiredValue(doc.Root(), page);
    } else {
      // Whatever is wrong with the body, decodeRequired says it.
      err = decodeRequired(*body, page);
    }
    if (!err) {
      for (const protocol::SessionSummary& row : page.Items) {
        if ((err = validSessionRow(row))) break;
      }
    }
    if (err) return readDecodeFailure(read, std::move(err));
    std::vector<Session>& block = pages.emplace_back(page.Items.size());
    total += block.size();
    converter.Add(block.data(), std::move(page.Items));
    if (!page.Next) break;
    if (!seen.insert(*page.Next).second) return newResponseFieldError("repeated session page");
    if (reads.Started() && aheadFor != page.Next) reads.Drop();
    cursor = std::move(page.Next);
  }
  converter.Finish();
  std::vector<Session> out;
  out.reserve(total);
  for (std::vector<Session>& block : pages) {
    out.insert(out.end(), std::make_move_iterator(block.begin()),
               std::make_move_iterator(block.end()));
  }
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
