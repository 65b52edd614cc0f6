// Session references: a full identifier or a prefix of a root session's,
// the exact match winning. And the operations that read or write one session
// by such a reference.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/detail/prompt.hpp"
#include "app/detail/service.hpp"
#include "app/service.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/submissions.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/quote.hpp"
#include "platform/sys/uuid.hpp"

namespace veltra::app {
namespace detail {

// Judges the form alone: text that is a UUIDv7 counts as full whether or not such a session
// exists.
bool isFullSessionID(std::string_view reference) { return sys::IsUUIDv7(reference); }

Error noSessionMatch(std::string_view reference) {
  return Errorf("no session matches {}; run veltra sessions to see the available sessions",
                Quote(reference));
}

// Turns the daemon's 404 for a full identifier into the same message a failed prefix lookup gives.
// Every other error goes back unchanged, so a refused connection is not reported as a missing
// session.
Error sessionLookupError(std::string_view reference, const Error& err) {
  const auto* apiErr = As<daemon::APIError>(err);
  if (apiErr != nullptr && apiErr->StatusCode == 404 && isFullSessionID(reference)) {
    return noSessionMatch(reference);
  }
  return err;
}

// Picks the one session a reference means, without asking the daemon. A full identifier is
// returned as it stands, even when the list lacks it. An empty reference is a prefix of every ID,
// so it resolves with exactly one session listed and is ambiguous with more.
Result<std::string> resolveSessionID(std::string_view reference,
                                     const std::vector<daemon::Session>& sessions) {
  if (isFullSessionID(reference)) {
    return std::string(reference);
  }
  int matches = 0;
  const daemon::Session* last = nullptr;
  for (const auto& session : sessions) {
    // Leaves the loop at once, whatever was counted so far. With the IDs "ab12" and "ab1" the
    // reference "ab1" has already matched "ab12" as a prefix, yet still resolves to "ab1".
    if (session.ID == reference) {
      return session.ID;
    }
    if (session.ID.starts_with(reference)) {
      ++matches;
      // Points into the caller's vector, which stays unchanged for the whole call. It is read only
      // when there was exactly one match, so it is not null then.
      last = &session;
    }
  }
  if (matches == 0) {
    return noSessionMatch(reference);
  }
  if (matches > 1) {
    return Errorf(
        "more than one session ID starts with {}; use a longer ID or run veltra sessions to find "
        "it",
        Quote(reference));
  }
  return last->ID;
}

// Asks the daemon in one of two ways. A full identifier costs one configuration request, which
// also proves that the session exists; anything shorter needs the session list to be matched
// against.
Result<std::string> resolveSession(const Context& ctx, daemon::Connection* conn,
                                   std::string_view reference) {
  if (isFullSessionID(reference)) {
    auto config = daemon::GetSessionConfiguration(ctx, conn, reference);
    if (!config) {
      return sessionLookupError(reference, config.error());
    }
    // The identifier in the daemon's answer is handed on, not the text the user typed.
    return std::move(config->Value.ID);
  }
  auto roots = daemon::ListSessions(ctx, conn);
  if (!roots) {
    return roots.error();
  }
  return resolveSessionID(reference, *roots);
}

// Cuts the events down to the last n turns, a turn starting at a user event. For user, reply,
// user, reply, user, reply and n = 2, the backward walk counts index 4, then index 2, and erases
// the two events before it. With fewer than n user events, or n of zero or less, the count never
// equals n at a cut and everything is kept.
std::vector<daemon::StreamEvent> lastTurns(std::vector<daemon::StreamEvent> events, int64_t n) {
  int64_t seen = 0;
  // Compares before it decrements, so the unsigned index still visits 0 and then stops without
  // wrapping. An empty vector skips the loop.
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].Type == daemon::EventUser && ++seen == n) {
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return events;
}

}  // namespace detail

namespace {

// The daemon and the full identifier of the session the user named.
struct namedSession {
  std::shared_ptr<daemon::Connection> conn;
  std::string id;
};

// Does the steps shared by Read, Send and Stop: connect, then resolve the reference over that
// connection. The lookup only borrows the connection; ownership passes to the result once both
// steps have succeeded.
Result<namedSession> connectTo(const Service& service, const Context& ctx,
                               std::string_view session) {
  auto conn = service.Connect(ctx);
  if (!conn) {
    return conn.error();
  }
  auto id = detail::resolveSession(ctx, conn->get(), session);
  if (!id) {
    return id.error();
  }
  return namedSession{std::move(*conn), std::move(*id)};
}

}  // namespace

Result<SessionTurns> Service::Read(const Context& ctx, std::string_view session,
                                   int64_t turns) const {
  VELTRA_ASSIGN_OR_RETURN(namedSession named, connectTo(*this, ctx, session));
  auto chat = daemon::NewChatClient(named.conn, named.id);
  // Asked before the history is paged, so Running tells the state before the first page was read.
  auto status = chat->GetStatus(ctx);
  if (!status) {
    return status.error();
  }

  // Newest page first, until the pages hold enough user messages or the
  // history ends.
  std::vector<daemon::HistoryPage> pages;
  int64_t users = 0;
  int64_t before = 0;
  for (;;) {
    auto page = daemon::History(ctx, *chat, before, 200);
    if (!page) {
      return page.error();
    }
    // Counts whole pages, so the total may overshoot. With turns = 3 and pages holding 2 and 4
    // user events, paging stops at 6 and lastTurns trims the rest. For turns of zero or less the
    // first page is enough to stop.
    users +=
        std::count_if(page->Events.begin(), page->Events.end(),
                      [](const daemon::StreamEvent& e) { return e.Type == daemon::EventUser; });
    // Both values are taken out before the page is moved into the vector, because they are still
    // needed afterwards.
    const bool more = page->More;
    const int64_t next = page->Before;
    pages.push_back(std::move(*page));
    if (!more || users >= turns) {
      break;
    }
    // A page that claims older history but does not move back would be read
    // again for ever.
    if (next <= 0 || (before > 0 && next >= before)) {
      return Errorf("session history paging stalled at position {}", next);
    }
    before = next;
  }

  SessionTurns out;
  out.Session = std::move(named.id);
  out.Running = status->Running;
  std::vector<daemon::StreamEvent> events;
  // The pages were collected newest first. Walking them backwards puts the oldest page in front,
  // the order lastTurns relies on when it counts from the end.
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    std::move(page->Events.begin(), page->Events.end(), std::back_inserter(events));
  }
  out.Events = detail::lastTurns(std::move(events), turns);
  return out;
}

Result<std::vector<daemon::Session>> Service::RootSessions(const Context& ctx) const {
  auto conn = Connect(ctx);
  if (!conn) {
    return conn.error();
  }
  return daemon::ListSessions(ctx, conn->get());
}

Result<daemon::SendResult> Service::Send(const Context& ctx, std::string_view session,
                                         std::string_view prompt) const {
  VELTRA_ASSIGN_OR_RETURN(namedSession named, connectTo(*this, ctx, session));
  daemon::InputSpec input;
  input.Kind = "message";
  input.Text = std::string(prompt);
  return detail::Submit(ctx, named.conn.get(), named.id, input);
}

Result<bool> Service::Stop(const Context& ctx, std::string_view session) const {
  VELTRA_ASSIGN_OR_RETURN(namedSession named, connectTo(*this, ctx, session));
  return detail::InterruptSession(ctx, named.conn.get(), named.id);
}

// Passes the ids to the daemon as given, with no prefix lookup, unlike Send and Stop. An empty
// list still connects, so it can fail for that reason alone.
Error Service::DeleteSessions(const Context& ctx, const std::vector<std::string>& ids) const {
  auto conn = Connect(ctx);
  if (!conn) {
    return conn.error();
  }
  // One at a time and stopping at the first refusal: what was deleted before
  // stays deleted, and nothing after it is touched.
  for (const auto& id : ids) {
    // Read anew for each session, since the delete below carries this ETag as its condition.
    auto config = daemon::GetSessionConfiguration(ctx, conn->get(), id);
    if (!config) {
      return config.error();
    }
    auto deleted = daemon::DeleteSession(ctx, conn->get(), id, false,
                                         daemon::SessionCondition{config->ETag, ""});
    if (!deleted) {
      return deleted.error();
    }
    // A refusal can also arrive inside a successful answer; its message then becomes the error.
    if (!deleted->OK) {
      return New(deleted->Message);
    }
  }
  return {};
}

}  // namespace veltra::app
