// The client's record of one daemon session, built from the daemon's wire
// session record (or the shorter row of a session list), and the read of one
// session. Every front-end that shows or acts on a session works from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/run_status.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/heap_optional.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

class listedPage;  // rpc/session.hpp

// Where a session runs; present in every Session, also when all is empty.
// The host, user and label are seldom set (a local session has none), so
// they are kept on the heap: each costs a pointer while absent.
struct Location {
  HeapOptional<std::string> Host;
  HeapOptional<std::string> User;
  std::string Path;
  HeapOptional<std::string> Label;
};

// A move of the session to another daemon that is under way.
struct SessionMovePending {
  std::string TransferID;
  std::string Host;
};

// The first step of destroying a list of Sessions (see Session::ahead).
struct sessionsAhead {
  sessionsAhead() = default;
  sessionsAhead(const sessionsAhead&) = default;
  sessionsAhead& operator=(const sessionsAhead&) = default;
  ~sessionsAhead();
};

struct Session {
  // A listing holds thousands side by side, each destroyed whole: every one
  // of its cache lines read and its texts freed. This member, empty, at the
  // Session's start and destroyed last, asks for the lines of the Session
  // two places on, so that they arrive while the next one is destroyed
  // rather than each being waited for. Asking for memory past a list's end
  // is harmless.
  [[no_unique_address]] sessionsAhead ahead;
  std::string ID;
  std::string Title;           // the session's name
  std::string AutomaticTitle;  // the name the daemon gave it
  // activity_at in whole seconds (the fraction dropped) and both times in
  // milliseconds since the Unix epoch; absent when null or unreadable.
  std::optional<int64_t> LastAssistantAt;
  std::optional<int64_t> CreatedAt;
  std::optional<int64_t> ActivityAt;
  int64_t TranscriptCount = 0;
  std::string Workspace;
  daemon::Location Location;
  // Where the session event stream resumes.
  std::optional<protocol::Cursor> Cursor;
  std::string Model;          // empty when null
  std::string AssistantName;  // empty when null or absent
  // Absent from most rows.
  HeapOptional<protocol::PromptMetadata> Prompts;
  std::string CyberAccess;  // empty when null or absent
  std::string Effort;       // empty when null
  std::optional<int64_t> ContextWindow;
  std::string Protocol;  // filled by the callers that know it
  std::string Provider;  // the provider profile; empty when null
  // The validator of the session's configuration resource, sent as If-Match
  // by configuration changes.
  std::string ETag;
  std::string FamilyRevision;
  HeapOptional<std::string> ParentID;  // none for a root, as most are
  std::string RootID;
  int64_t Depth = 0;
  int64_t Opens = 0;
  // Together, as one word holds them all.
  bool Fast = false;
  bool Closed = false;
  bool Pinned = false;
  bool Archived = false;
  // For a list row without wire: the row's place in its page (beside the
  // bools, in room they leave).
  uint32_t rowIndex = 0;
  AgentStatus Status;               // InputOrder is the session's input order
  std::vector<PageGlance> Glances;  // sorted by title
  // Seldom set, so kept on the heap: a listing holds thousands of Sessions,
  // and each is built, moved and destroyed whole.
  HeapOptional<SessionMoved> Moved;
  HeapOptional<SessionMovePending> MovePending;
  HeapOptional<protocol::SideQuestion> SideQuestion;

  // The wire record exactly as it was decoded (for a list row, the record
  // built from the row). Later reads of the session's last usage, prompt
  // sources and output boundaries use it rather than fetching it again.
  const protocol::Session& Wire() const;
  std::shared_ptr<const protocol::Session> wire;
  // For a list row without wire: the page that keeps the row, from which
  // Wire() builds the record the first time it is asked for.
  std::shared_ptr<const listedPage> page;
};
// Defined here, where a Session's size is known, and in line: it is a few
// prefetches, and every program that holds Sessions destroys them.
inline sessionsAhead::~sessionsAhead() {
  // At the Session's start, taking no room of its own.
  const char* ahead = reinterpret_cast<const char*>(this) + 2 * sizeof(Session);
  for (size_t at = 0; at < sizeof(Session); at += 64) __builtin_prefetch(ahead + at);
}

// The form the command line prints session lists in.
template <typename R = Session>
constexpr auto JsonFields(const Session*) {
  using namespace json;
  return Fields("daemon.Session", Field(&R::ID, "id", Required), Field(&R::Title, "name", Required),
                Field(&R::LastAssistantAt, "activity_at", MayBeNull),
                Field(&R::Workspace, "workspace", Required), Field(&R::Model, "model", Required),
                Field(&R::AssistantName, "assistant_name", MayBeAbsent | OmitEmpty),
                Field(&R::Prompts, "prompts", AbsentOrNull | OmitEmpty),
                Field(&R::CyberAccess, "cyber_access", MayBeAbsent | OmitEmpty),
                Field(&R::Effort, "effort", Required), Field(&R::Fast, "fast", Required),
                Field(&R::ContextWindow, "context_window", AbsentOrNull | OmitEmpty),
                Field(&R::Provider, "provider_profile", Required),
                Field(&R::FamilyRevision, "family_revision", Required),
                Field(&R::ParentID, "parent_id", MayBeNull), Field(&R::RootID, "root_id", Required),
                Field(&R::Depth, "depth", Required), Field(&R::Closed, "closed", Required),
                Field(&R::Pinned, "Pinned", Required), Field(&R::Archived, "Archived", Required),
                Field(&R::Opens, "Opens", Required), Field(&R::Status, "Status", Required));
}

// GET /sessions/{sessionID} ("read session"), decoded strictly, checked, and
// required to be the session asked for (field "session ID").
Result<Session> GetSession(const Context& ctx, Connection* conn, std::string_view sessionID);

}  // namespace veltra::daemon
