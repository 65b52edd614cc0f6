// The daemon's view of all sessions at once, as the agents graph draws it:
// the sessions collection stream (mail between sessions, each session's live
// activity, invalidation notices) and the snapshot of one session family,
// on which the graph lays out its tree before it applies the live events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/run_status.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "protocol/records_common.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// ---- the sessions collection stream ------------------------------------------------------------

// The type of an AgentEvent.
using AgentEventType = std::string;
inline constexpr std::string_view AgentReady = "ready";
inline constexpr std::string_view AgentReset = "reset";
inline constexpr std::string_view AgentMail = "mail";
inline constexpr std::string_view AgentActivity = "activity";
inline constexpr std::string_view AgentOverflow = "overflow";
inline constexpr std::string_view AgentInvalidate = "invalidate";

// One delivered event of the sessions collection. "ready", "reset" and
// "overflow" carry only their type.
struct AgentEvent {
  AgentEventType Type;

  // "mail": one message passed between sessions.
  std::string MailID;
  std::string From;      // the sending session; empty when the daemon sent none
  std::string To;        // the receiving session
  std::string FromName;  // the sender's label; empty when none
  std::string Kind;
  int64_t Bytes = 0;

  // "activity": what one session is doing now.
  std::string Session;
  protocol::Cursor Cursor;  // the session's event stream position
  AgentStatus Status;       // from the wire status alone (no kernel data)
  bool Running = false;     // Status.Running
  std::vector<ToolProgress> CurrentProgress;
  protocol::Activity Activity;

  // "invalidate": sessions whose picture is stale.
  std::vector<std::string> SessionIDs;
  bool ScopeDirty = false;  // the set of sessions itself changed
};

// Receives the delivered events of one batch (possibly none, when every
// event had a type this client does not know); its error ends the stream.
using AgentBatchConsumer = FunctionRef<Error(std::vector<AgentEvent> events)>;

// Follows the sessions collection (GET /sessions as an event stream, "watch
// sessions") until it ends, calling consume once per batch on this thread.
// The stream has no cursor: every connection begins with a batch of exactly
// "ready" and "reset", and a consumer must rebuild its picture from a fresh
// family snapshot then and after a lone "overflow", which is delivered and
// then ends the stream. Returns nothing when the daemon closes the stream
// between frames, else a StreamError: StreamMalformed for a batch that
// breaks the rules or a "failure" event (whose cause holds a StreamRejected
// with the daemon's APIError), StreamRejected for a consumer error,
// StreamTransient for a lone overflow ("collection stream overflow; capture
// a fresh snapshot") and the end of the context; refusals and transport
// failures as every event stream classifies them.
Error StreamAgents(const Context& ctx, Connection* conn, AgentBatchConsumer consume);

// ---- the family snapshot --------------------------------------------------------------------

// One session of a family.
struct AgentNode {
  std::optional<std::string> Parent;   // absent for a session without a parent
  std::optional<std::string> Address;  // absent when the daemon has none
  // The session as a list row gives it, with FamilyRevision set to the
  // revision of the page that carried it.
  daemon::Session Session;
  std::string Name;  // Session.Title
  int64_t Depth = 0;
  bool Running = false;
  bool Closed = false;
  std::optional<protocol::Cursor> Cursor;
  protocol::Activity Activity;
  std::vector<ToolProgress> CurrentProgress;  // present and empty when none
};

// The whole family of a session, read in one consistent pass.
struct AgentFamily {
  std::string RootID;            // the session's root_id, whether or not a node names it
  std::string Revision;          // the family revision of the last page
  std::vector<AgentNode> Nodes;  // in the daemon's order
};

// Reads the session, then every page of its family (GET /sessions with
// scope "all", family_id and limit 200, "read session family"). A family
// whose revision changes between pages is refused with a client-made
// APIError 409 "family_changed" ("family changed while paging; refresh
// it"); a repeated cursor is the field error "family cursor", a progress
// entry that fails its check "family progress". Any failure leaves no
// snapshot.
Result<AgentFamily> GetAgents(const Context& ctx, Connection* conn, std::string_view sessionID);

}  // namespace veltra::daemon
