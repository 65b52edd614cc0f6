// The application service: the layer between the commands and the daemon
// client. Each operation finds the daemon (or attaches to a running one),
// resolves what the user typed (a session prefix, a model name) into the
// daemon's identifiers and calls the client. The command line, the storage
// commands and the terminal client's start use it; the editor adapter reads
// its model settings through ACPSettings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/usage.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::app {

// The access-mode choice of a prompt or a new session: absent (the option
// was not given: leave the session's mode alone), the explicit standard mode
// (an empty text) or "harbor_slate". The three stay distinct all the way to
// the daemon.
using CyberAccess = std::optional<std::string>;

// A session's newest turns as Read returns them.
struct SessionTurns {
  std::string Session;                      // the full identifier
  std::vector<daemon::StreamEvent> Events;  // oldest first
  bool Running = false;                     // the daemon reports the session as working
};
template <typename R = SessionTurns>
constexpr auto JsonFields(const SessionTurns*) {
  using namespace json;
  return Fields("app.SessionTurns", Field(&R::Session, "session", Required),
                Field(&R::Events, "events", Required), Field(&R::Running, "running", Required));
}

struct InterruptionResult {
  bool Interrupted = false;
};
template <typename R = InterruptionResult>
constexpr auto JsonFields(const InterruptionResult*) {
  using namespace json;
  return Fields("app.InterruptionResult", Field(&R::Interrupted, "interrupted", Required));
}

// What the terminal client opens with.
struct PreparedOpen {
  std::shared_ptr<daemon::Connection> Connection;
  daemon::Settings Settings;                // as read
  std::optional<daemon::Session> Selected;  // none: start without a session
  std::string Workspace;                    // absolute path or remote location
  std::vector<daemon::Session> Sessions;    // the root sessions, the selected one merged in
  bool LoginRequired = false;               // no provider profile is active
  // The server's description when the caller read it already (for the
  // notices the interactive client shows first); none: not read yet.
  std::optional<Result<daemon::ServerInfo>> Server;
};

// The model settings of one session as offered to an editor. The adapter
// fills it; the two level look-ups are here.
struct ACPSettings {
  std::vector<std::string> Models;                          // model keys of the catalog
  std::string Model;                                        // "provider/model"
  std::map<std::string, std::vector<std::string>> Efforts;  // model key -> effort names
  std::string Effort;
  std::map<std::string, std::vector<int64_t>> Windows;  // model key -> window sizes
  std::optional<int64_t> Window;                        // none: automatic
  std::vector<std::string> Strategies;
  std::string Strategy;
  std::vector<std::string> Notes;

  // The effort names of Model (levelsFor over Efforts); empty for none.
  std::vector<std::string> EffortLevels() const;
  // The window sizes of Model (levelsFor over Windows); empty for none.
  std::vector<int64_t> WindowLevels() const;
};

// What RunPrompt is asked to do.
struct PromptRequest {
  CyberAccess Access;
  std::string Prompt;     // sent as it is, also when empty
  std::string Session;    // a full identifier or a unique prefix; empty: a new session
  std::string Workspace;  // a path or a remote location: a new session's, and the persona scope
  std::string Model;      // empty: leave the model alone; else a model or "profile/model"
  std::string Persona;    // empty: none
  std::chrono::nanoseconds TimeLimit{0};  // 0 or negative: none
  int64_t Window = 0;                     // 0 or negative: leave the window alone
};

struct PromptReply {
  std::string Session;  // the session's full identifier
  std::string Reply;    // the assistant's reply
};

using ConnectFunc = std::function<Result<std::shared_ptr<daemon::Connection>>(const Context&)>;

// What the caller does with the connection and the root sessions as soon as
// they are read (before the settings), and only when no session is to be
// read or created after them.
using BesideReads = std::function<void(const std::shared_ptr<daemon::Connection>&,
                                       const std::vector<daemon::Session>&)>;

class Service {
 public:
  // Finds the local daemon or starts it, and verifies it.
  ConnectFunc Connect;
  // Attaches to a daemon that already runs; neither a connection (null) nor
  // an error when none runs.
  ConnectFunc Existing;

  // One prompt: find or start the daemon, choose or create the session,
  // apply model, access mode and window, follow the session's events, submit
  // and wait for the reply of the turn that took the input (prompt.cpp).
  Result<PromptReply> RunPrompt(const Context& ctx, const PromptRequest& request) const;
  // "profile/model" for every model of every configured profile, in order.
  Result<std::vector<std::string>> Models(const Context& ctx) const;
  // The newest turns of a session, at least one.
  Result<SessionTurns> Read(const Context& ctx, std::string_view session, int64_t turns) const;
  // All root sessions in the daemon's order.
  Result<std::vector<daemon::Session>> RootSessions(const Context& ctx) const;
  // Hands a message to a session without waiting for the reply.
  Result<daemon::SendResult> Send(const Context& ctx, std::string_view session,
                                  std::string_view prompt) const;
  // Interrupts a session's work: whether the daemon reports it as requested.
  Result<bool> Stop(const Context& ctx, std::string_view session) const;
  // Deletes each session alone, in order (full identifiers only). Connects
  // even for an empty list.
  Error DeleteSessions(const Context& ctx, const std::vector<std::string>& ids) const;
  // What the terminal client opens with; beside, when set, is told the
  // roots once they are read.
  Result<PreparedOpen> PrepareOpen(const Context& ctx, const CyberAccess& access,
                                   std::string_view session, std::string_view workspace, bool fresh,
                                   bool interactive, const BesideReads& beside = {}) const;
  // The terminal client's sign-in page: the connection and the settings,
  // nothing else. On a failed settings read out keeps the connection and the
  // error is returned; on a failed connection out stays empty.
  Error PrepareLogin(const Context& ctx, PreparedOpen& out) const;
  // Stops a running daemon (with its kernels when asked) and waits for its
  // process to exit; nothing happens when none runs. Never starts one.
  Error StopDaemon(const Context& ctx, bool stopKernels) const;
  // The running daemon's storage report; none when no daemon runs. Never
  // starts one.
  Result<std::optional<daemon::StorageReport>> StorageReport(const Context& ctx) const;
};

// The age of the last assistant reply: "time unknown", "just now", "%dm
// ago", "%dh ago" or "%dd ago". unixSeconds absent means unknown.
std::string AssistantAge(std::optional<int64_t> unixSeconds,
                         std::chrono::system_clock::time_point now);

// text with every control character (category Cc) and every bidirectional
// embedding, override and isolate (U+202A..U+202E, U+2066..U+2069) replaced
// by one space. The session listings clean titles and workspaces with it.
std::string BlankControls(std::string_view text);

}  // namespace veltra::app
