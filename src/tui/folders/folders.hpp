// The folder picker: the full-screen page that chooses a local or remote
// folder to start a session in (browse mode) or to move the current session
// to (session mode), with the folder's preview, its sessions and the state
// of remote hosts. What it reads comes through a folderSource; what it asks
// of the workspace leaves as the messages below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/geometry.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/session_family.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::folders {

// The send the chat could not make because its folder was lost: carried
// through the picker to the move, and sent again after it.
using chat::WorkspaceRetry;

// The runtime's timer, which tests replace with one on their own clock.
using TickFunc = std::function<terminalui::Cmd(
    terminalui::Clock::duration, std::function<terminalui::Msg(terminalui::Clock::time_point)>)>;

// ---- what the picker asks of the workspace ----
struct FolderPickerCancelMsg {};
struct FolderNewSessionMsg {
  std::string Workspace;
};
struct FolderOpenSessionMsg {
  daemon::Session Session;
};
// A place on another host was chosen for the session: the workspace asks
// whether to move the session to that machine's daemon.
struct cdAskMsg {
  std::optional<WorkspaceRetry> Retry;
  std::string Target;
};
// The end of a move to another folder on the same daemon.
struct FolderMovedMsg {
  Error Err;
  std::optional<WorkspaceRetry> Retry;
  daemon::Location Location;
  std::optional<daemon::Session> Session;
  std::string SessionID;
  std::string Workspace;
};

// Where the picker reads from and what it may change. Every operation that
// takes a context runs in a command beside the event loop.
class folderSource {
 public:
  virtual ~folderSource() = default;
  virtual Result<daemon::HostStatus> Host(const Context& ctx, std::string_view host) const = 0;
  virtual Result<std::vector<daemon::KnownHost>> Hosts(const Context& ctx) const = 0;
  virtual Result<daemon::FolderList> List(const Context& ctx, std::string_view place) const = 0;
  virtual bool Local() const = 0;
  virtual Result<daemon::Session> Move(const Context& ctx, std::string_view sessionID,
                                       std::string_view place) const = 0;
  virtual Result<daemon::FolderPreview> Preview(const Context& ctx,
                                                std::string_view place) const = 0;
  virtual Result<std::optional<daemon::Repo>> Repo(const Context& ctx,
                                                   std::string_view place) const = 0;
  virtual Result<std::vector<daemon::Session>> Sessions(const Context& ctx) const = 0;
  virtual Result<daemon::HostStatus> Warm(const Context& ctx, std::string_view host) const = 0;
  // A copy whose session validators are the ones read now, on the event
  // loop, for a move that runs beside it; none when there is nothing to pin.
  virtual std::shared_ptr<const folderSource> pinned() const { return nullptr; }
};

// The folder source over the daemon. condition, when set, gives the moved
// session's ETag and family revision at the moment of the move.
class daemonFolders final : public folderSource {
 public:
  using Condition = std::function<std::optional<daemon::SessionCondition>()>;
  daemonFolders(std::shared_ptr<daemon::Connection> conn, Condition condition);

  Result<daemon::HostStatus> Host(const Context& ctx, std::string_view host) const override;
  Result<std::vector<daemon::KnownHost>> Hosts(const Context& ctx) const override;
  Result<daemon::FolderList> List(const Context& ctx, std::string_view place) const override;
  bool Local() const override;
  Result<daemon::Session> Move(const Context& ctx, std::string_view sessionID,
                               std::string_view place) const override;
  Result<daemon::FolderPreview> Preview(const Context& ctx, std::string_view place) const override;
  Result<std::optional<daemon::Repo>> Repo(const Context& ctx,
                                           std::string_view place) const override;
  Result<std::vector<daemon::Session>> Sessions(const Context& ctx) const override;
  Result<daemon::HostStatus> Warm(const Context& ctx, std::string_view host) const override;
  std::shared_ptr<const folderSource> pinned() const override;

 private:
  std::shared_ptr<daemon::Connection> conn;
  Condition condition;
};

// The place to list or go to for what was typed, against the current
// folder: a host's place as host ":" and an absolute path, "~" or a path
// under "~/"; a local absolute path, "~" or "~/..."; else a folder under
// the current one.
std::string folderRequest(std::string_view current, std::string_view typed);

// Moves the session from its current folder to target (as typed or chosen)
// on the same daemon; answers FolderMovedMsg. Called on the event loop, it
// takes the session's validators there; the command runs on a background
// context, so closing the picker does not stop it.
terminalui::Cmd moveCmd(std::string current, std::string target,
                        std::shared_ptr<const folderSource> src, std::string sessionID,
                        std::optional<WorkspaceRetry> retry);

// One row of the list: a folder (recent or listed) or a known host.
struct folderRow {
  std::optional<int64_t> age;  // Unix seconds
  std::string path;
  std::string name;
  std::string host;
  std::string hostKey;
  std::string source;
  std::vector<size_t> matched;  // byte offsets into name
  bool recent = false;
  bool repo = false;
  bool hostRow = false;
  friend bool operator==(const folderRow&, const folderRow&) = default;
};

// A folder preview as the picker caches it.
struct cachedFolderPreview {
  daemon::FolderPreview preview;
  bool loading = false;
  bool err = false;
};

// The reply of a listing, kept whole.
struct folderListing {
  Error Err;
  std::string Path;  // the place asked for
  daemon::FolderList List;
};

struct hostStatusMsg;  // detail/messages.hpp

// The picker. A value the screen keeps; every operation works on it in
// place. Fields are the picker's state, read by its drawing and its tests.
class FolderPicker {
 public:
  FolderPicker() = default;

  // ---- life cycle ----
  void SetSize(int width, int height);
  void Close();
  terminalui::Cmd Init();
  terminalui::Cmd Update(const terminalui::Msg& msg);
  void Refused(const Error& err);

  // ---- drawing ----
  chrome::Page Page();
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer);
  std::string Keys(int width, const chrome::FooterRenderer& footer);
  std::pair<int, int> visibleRows() const;

  // ---- state ----
  daemon::Session session;
  Context readCtx;
  std::function<void()> cancelReads;
  std::shared_ptr<const folderSource> src;
  TickFunc Tick;
  std::set<std::string, std::less<>> asked;
  std::optional<WorkspaceRetry> retry;
  std::map<std::string, cachedFolderPreview, std::less<>> previews;
  std::map<std::string, std::optional<daemon::Repo>, std::less<>> repos;
  std::map<std::string, folderListing, std::less<>> listings;
  std::map<std::string, std::string, std::less<>> homes;
  std::map<std::string, std::string, std::less<>> labels;
  std::map<std::string, std::string, std::less<>> aliases;
  std::map<std::string, daemon::HostStatus, std::less<>> probes;
  std::set<std::string, std::less<>> warmed;
  std::map<int, int> listHits;
  std::map<int, std::string> sessionHits;
  std::string sessionsError;
  std::string section;
  std::string listed;
  std::string notice;
  std::vector<daemon::KnownHost> hosts;
  std::vector<daemon::Session> sessions;
  std::vector<folderRow> rows;
  terminalui::TextInput input;
  cellvane::Rectangle listBounds;
  cellvane::Rectangle detailBounds;
  int64_t sessionsGeneration = 0;
  int Width = 0;
  int Height = 0;
  int cursor = 0;
  int sessionCursor = 0;
  int64_t frame = 0;
  bool browse = false;
  bool sessionsLoading = false;
  bool moving = false;
  bool inSessions = false;
  bool ticking = false;
  // The wall clock in Unix seconds; tests set their own.
  std::function<int64_t()> now;

  // ---- host names and query (query.cpp) ----
  std::string resolveHost(std::string_view name) const;
  std::string hostLabel(std::string_view name) const;
  std::vector<daemon::KnownHost> known() const;
  daemon::HostStatus probe(std::string_view name) const;
  std::string homed(std::string_view place) const;
  void rebuild();
  void learnHome(std::string_view asked, std::string_view path, std::string_view home);
  std::string parentQuery() const;
  std::string target() const;
  void setQuery(std::string_view text);
  std::string query() const;

  // ---- reading and hosts (source.cpp) ----
  terminalui::Cmd follow();
  terminalui::Cmd fetch();
  terminalui::Cmd previewCmd();
  terminalui::Cmd warmShown();
  terminalui::Cmd warm(std::string_view host);
  terminalui::Cmd tick();
  terminalui::Cmd signIn(std::string_view host);
  terminalui::Cmd loadSessionsCmd() const;
  terminalui::Cmd loadHostsCmd() const;

  // ---- the model (picker.cpp) ----
  const folderRow* highlighted() const;
  terminalui::Cmd move();
  std::vector<daemon::Session> sessionsIn(std::string_view path) const;
  std::vector<daemon::Session> sessionsFor(const folderRow& row) const;

  // ---- the preview pane (pane.cpp) ----
  std::vector<std::string> preview(int width, int height);
  std::vector<std::string> list(int width, int height);
  std::vector<std::string> hostPane(int width, int height, const folderRow& row);
  std::vector<std::string> sessionBlockOf(const std::vector<daemon::Session>& list, int width,
                                          int room, int firstLine);
  std::vector<std::string> sessionRowsOf(const std::vector<daemon::Session>& list, int width,
                                         int room, int firstLine);

 private:
  terminalui::Cmd handleKey(const cellvane::Key& key);
  std::pair<terminalui::Cmd, bool> sessionKey(const std::string& key);
  terminalui::Cmd handleMouseClick(const cellvane::Mouse& mouse);
  terminalui::Cmd handleMouseWheel(const cellvane::Mouse& mouse);
  terminalui::Cmd typed(const terminalui::Msg& msg);
  terminalui::Cmd handleAsyncMsg(const terminalui::Msg& msg, bool& handled);
  terminalui::Cmd probed(const hostStatusMsg& msg);
};

// A picker in session mode for session, over src, with the prompt to send
// again after the move (none for a plain move).
FolderPicker NewFolderPicker(std::shared_ptr<const folderSource> src,
                             std::optional<WorkspaceRetry> retry, daemon::Session session);
// A picker in browse mode starting in folder, with query typed.
FolderPicker NewFolderBrowser(std::shared_ptr<const folderSource> src, std::string folder,
                              std::string_view query);

}  // namespace veltra::folders
