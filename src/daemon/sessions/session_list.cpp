#include "daemon/sessions/session_list.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/sessions/detail/session_list.hpp"
#include "daemon/stream/detail/history.hpp"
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

// Decodes pages and turns their rows into the listing's Sessions, one page
// at a time, on a thread of its own while the caller reads the next page.
// A page's outcome (its error or its next cursor) is handed back as soon as
// the page is decoded and checked; its rows then go into the listing while
// the caller asks for the next page. The rows are built where the listing
// keeps them: a Session is large, and moving the blocks of every page into
// one list at the end cost as much as building them. Once the listing
// proves to have more than one page, its room is made for as many rows as
// the last long listing had (see lastLength); when the room runs out it
// doubles, and the Sessions built so far move to the new room a share at a
// time, so that a page handed over meanwhile is decoded first: its outcome
// is what the caller waits for. Waits for the page under way when it goes.
class pageDecoder {
 public:
  // One page as decoded: its error (decodeRequired's or a row's), else its
  // next cursor.
  struct outcome {
    Error err;
    pageCursor next;
  };

  pageDecoder() = default;
  ~pageDecoder() {
    {
      std::scoped_lock lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  pageDecoder(const pageDecoder&) = delete;
  pageDecoder& operator=(const pageDecoder&) = delete;

  // Hands over a page's body, for Wait; precondition: the outcome of the
  // page before has been waited for.
  void Submit(std::string body) {
    if (!worker_.joinable()) {
      // The first page handed over has a next one: the listing has more
      // than one, and its room is made here, for as many rows as the last
      // long listing had, before the thread starts. Made on the caller's
      // thread, the room comes from the caller's own heap, where the caller
      // frees it with its Sessions, and the first page's rows need no move.
      const size_t last = lastLength.load(std::memory_order_relaxed);
      if (last > 0) {
        listing_.reserve(last + last / 8);
        sized_ = true;
      }
    }
    {
      std::scoped_lock lock(mu_);
      body_ = std::move(body);
      queued_ = true;
    }
    if (!worker_.joinable()) worker_ = std::jthread([this] { run(); });
    changed_.notify_all();
  }
  // Waits for the outcome of the page handed over last.
  outcome Wait() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return done_.has_value(); });
    outcome out = std::move(*done_);
    done_.reset();
    return out;
  }
  // A page with no next one to read meanwhile: decoded on the thread if it
  // runs already, else here (a thread would only cost its start).
  outcome Decode(std::string body) {
    if (worker_.joinable()) {
      Submit(std::move(body));
      return Wait();
    }
    decoded page = decode(std::move(body));
    outcome out = std::move(page.out);
    if (!out.err) pending_.push_back(std::move(page));
    return out;
  }
  // The rows of every page whose outcome had no error, in order, once the
  // last of them is in; precondition: no page handed over since the last
  // Wait.
  std::vector<Session> Take() {
    if (!worker_.joinable()) {
      while (hasWork()) step();
      finish();
      return std::move(listing_);
    }
    std::unique_lock lock(mu_);
    finishing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return finished_; });
    return std::move(listing_);
  }

 private:
  struct decoded {
    outcome out;
    std::vector<protocol::SessionSummary> rows;
    std::shared_ptr<const listedPage> kept;
  };

  // Sessions moved to the listing's new room in one step.
  static constexpr size_t kMoveShare = 256;

  // The length of the last listing of more than one page: the next one
  // (the sessions page lists again at every change) most likely has about
  // as many rows, so once a listing proves to have more than one page its
  // room is made for that many and an eighth more at once, rather than
  // doubled page after page, which moves every Session built so far at each
  // step (a quarter of the decoder's work for 10,000 sessions). A listing
  // left with far more room than rows gives the rest back (finish).
  static inline std::atomic<size_t> lastLength{0};

  // The page decoded and its rows checked. The rows' Sessions keep the
  // page's bytes (one block for them all) for the wire records that some
  // callers ask for.
  decoded decode(std::string body) {
    decoded out;
    protocol::SessionPage page;
    // Into the room the last page's rows left, still warm, rather than a
    // block of 200 rows (about 370 KB) asked for and given back per page.
    page.Items = std::move(spareRows_);
    out.out.err = decodeRequired(body, page);
    if (!out.out.err) {
      for (const protocol::SessionSummary& row : page.Items) {
        if ((out.out.err = validSessionRow(row))) return out;
      }
    }
    if (out.out.err) return out;
    out.kept = std::make_shared<const listedPage>(std::move(body), page.Items.size());
    out.rows = std::move(page.Items);
    out.out.next = std::move(page.Next);
    return out;
  }

  // The listing's work left: Sessions to move to its new room, or decoded
  // pages whose rows are not in yet. Touched only by whoever decodes.
  bool hasWork() const { return moved_ < old_.size() || !pending_.empty(); }

  // One share of that work: a share of the Sessions still in the old room;
  // else, when the first pending page does not fit, the new room (twice
  // the old, as a list's own growth would make it); else that page's rows,
  // built in place with their texts moved in.
  void step() {
    if (moved_ < old_.size()) {
      const size_t end = std::min(old_.size(), moved_ + kMoveShare);
      for (; moved_ < end; ++moved_) listing_.push_back(std::move(old_[moved_]));
      if (moved_ == old_.size()) {
        std::vector<Session>().swap(old_);
        moved_ = 0;
      }
      return;
    }
    decoded& page = pending_.front();
    const size_t n = page.rows.size();
    if (listing_.capacity() < listing_.size() + n) {
      size_t room = std::max(listing_.size() + n, 2 * listing_.capacity());
      if (!listing_.empty() && !sized_) {
        // The second page: the listing has more than one.
        sized_ = true;
        const size_t last = lastLength.load(std::memory_order_relaxed);
        room = std::max(room, last + last / 8);
      }
      old_ = std::move(listing_);
      listing_ = std::vector<Session>();
      listing_.reserve(room);
      moved_ = 0;
      if (old_.empty()) std::vector<Session>().swap(old_);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      listing_.emplace_back(summaryMaker{page.rows[i], page.kept, i});
    }
    // The rows, their texts moved out, are kept for the next page, which
    // is decoded into them: the texts they still hold (the times read into
    // the Sessions' numbers) keep their room, and no row is made or
    // destroyed per page.
    spareRows_ = std::move(page.rows);
    pending_.pop_front();
  }

  // Once every row is in: the length noted for the next listing, and room
  // that a longer last listing made and this one left mostly empty given
  // back (which moves its Sessions, as few as they are).
  void finish() {
    // The rows kept for a next page are freed here, off the caller's thread
    // when the decoder has one.
    std::vector<protocol::SessionSummary>().swap(spareRows_);
    if (!sized_) return;
    lastLength.store(listing_.size(), std::memory_order_relaxed);
    if (listing_.capacity() > 2 * listing_.size() + kMoveShare) listing_.shrink_to_fit();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || queued_ || finishing_ || hasWork(); });
      if (stopping_) return;
      if (queued_) {
        queued_ = false;
        std::string body = std::move(body_);
        lock.unlock();
        decoded page = decode(std::move(body));
        outcome out = std::move(page.out);
        const bool good = !out.err;
        if (good) pending_.push_back(std::move(page));
        lock.lock();
        done_.emplace(std::move(out));
        changed_.notify_all();
      } else if (hasWork()) {
        lock.unlock();
        step();
        lock.lock();
      } else {
        lock.unlock();
        finish();
        lock.lock();
        finishing_ = false;
        finished_ = true;
        changed_.notify_all();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool queued_ = false;
  bool finishing_ = false;  // Take waits for the work left
  bool finished_ = false;
  std::string body_;
  std::optional<outcome> done_;
  // The decoder's own, as hasWork says.
  std::deque<decoded> pending_;
  std::vector<protocol::SessionSummary> spareRows_;  // the last page's rows, for the next
  std::vector<Session> old_;  // the room the listing is leaving, moved_ of its Sessions gone
  size_t moved_ = 0;
  bool sized_ = false;  // the listing has had its room for more than one page
  std::vector<Session> listing_;
  std::jthread worker_;  // last: joined before the members it uses go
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
  // Each page that has a next one is decoded and its rows made Sessions on
  // the decoder's thread while the next page is read here. A failure
  // anywhere discards them all.
  //
  // Every cursor handed out so far: one given twice would loop for ever.
  std::set<std::string, std::less<>> seen;
  pageDecoder decoder;
  operation read = pageRead(std::nullopt);
  Result<std::string> body = readReply(ctx, conn, read);
  for (;;) {
    if (!body.ok()) return body.error();
    const operation current = std::move(read);
    // The next page is asked for as soon as its cursor can be read, before
    // this page is decoded; a page that then fails still fails the listing
    // first, and a decoded cursor that is another is read anew.
    const std::string_view trimmed = TrimSpace(*body);
    pageCursor guess;
    if (!trimmed.empty() && trimmed.front() == '{') guess = tailCursor(trimmed);
    // A page with no next one to read meanwhile (the last, or a single
    // one) is decoded without a read alongside (see pageDecoder::Decode).
    const bool readEarly = guess && !seen.contains(*guess) && !ctx.Err();
    pageDecoder::outcome page;
    if (readEarly) {
      decoder.Submit(std::move(*body));
      read = pageRead(guess);
      body = readReply(ctx, conn, read);
      page = decoder.Wait();
    } else {
      page = decoder.Decode(std::move(*body));
    }
    if (page.err) return readDecodeFailure(current, std::move(page.err));
    if (!page.next) break;
    if (!seen.insert(*page.next).second) return newResponseFieldError("repeated session page");
    if (!readEarly || guess != page.next) {
      read = pageRead(page.next);
      body = readReply(ctx, conn, read);
    }
  }
  return decoder.Take();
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
