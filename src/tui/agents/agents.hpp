// The agents graph: the live layered picture of one session's family of
// agents, fed by the daemon's sessions collection stream, on which the user
// finds, messages, spawns, renames and deletes agents. The workspace owns one
// Model for the whole run: Reopen, SetSize and Init when it opens the graph,
// Update for every message while the graph is shown (and for an
// OperationResultMsg with a handle at any time), Close when it leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/stream/agents.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/agents/detail/records.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/client/client.hpp"
#include "tui/shared/rename.hpp"

namespace veltra::agents {

// ---- what the graph asks of the workspace ----
// Open this agent's session in the chat.
struct AttachMsg {
  daemon::Session Session;
};
// Leave the graph.
struct DoneMsg {};
// The end of a send, spawn, delete or read-back.
struct OperationResultMsg {
  Error Err;
  std::shared_ptr<const daemon::OperationHandle> Handle;
  std::string Draft;
  std::string Action;
  std::string Notice;
  int64_t Gen = 0;  // view generation
  bool Recovery = false;
};

// ---- the graph's own messages; all but the poll carry the stream generation ----
struct agentsEventsMsg {
  std::vector<daemon::AgentEvent> Events;
  int64_t Gen = 0;
};
struct agentsStreamClosedMsg {
  Error Err;
  int64_t Gen = 0;
};
struct agentsReconnectMsg {
  int64_t Gen = 0;
};
struct agentsSnapshotMsg {
  Error Err;
  std::string Root;
  std::vector<daemon::AgentNode> Nodes;
  int64_t Gen = 0;
};
struct agentsSnapshotRetryMsg {
  int64_t Gen = 0;
};
struct agentsSeedMsg {
  std::optional<daemon::Session> Session;
  std::string ID;
  std::vector<daemon::PreviewItem> Items;
  int64_t Snapshot = 0;
  int64_t Gen = 0;
};
struct agentsSeedErrMsg {
  Error Err;
  std::string ID;
  int64_t Snapshot = 0;
  int64_t Gen = 0;
};
struct agentsFrameMsg {
  int64_t Gen = 0;
};
struct agentsSettleMsg {
  std::chrono::steady_clock::time_point Until;
  int64_t Gen = 0;
};
struct agentsOperationPollMsg {
  std::string ID;
  int64_t Gen = 0;  // view generation
};

// Where the graph reads time: the steady clock for holds and animation, the
// wall clock (Unix milliseconds) for activity stamps. Tests set both.
struct Clocks {
  std::function<std::chrono::steady_clock::time_point()> Now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<int64_t()> UnixMillis;  // empty: the system clock
};

namespace detail {
class eventQueue;
class streamTask;
}  // namespace detail

// The graph. Its fields are the graph's state, read by the drawing and by
// tests; only the loop changes them.
struct Model {
  using TimePoint = std::chrono::steady_clock::time_point;

  Model();  // a model of no connection and no session
  Model(std::shared_ptr<daemon::Connection> conn, std::string sessionID, Clocks clocks = {});
  ~Model();
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;

  // ---- life cycle ----
  void Reopen(std::shared_ptr<daemon::Connection> conn, std::string sessionID);
  void SetSize(int width, int height);
  terminalui::Cmd Init();
  terminalui::Cmd Update(const terminalui::Msg& msg);
  void Close();

  // ---- view ----
  std::string View();
  std::string ViewWithFooter(const chrome::FooterRenderer& footer);
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  std::vector<chrome::Hint> hints() const;

  // ---- state ----
  TimePoint last{};
  TimePoint holdUntil{};
  Error err;
  Context streamCtx;
  std::map<std::string, agentPendingOperation> pendingOperations;
  std::optional<std::map<std::string, daemon::AgentEvent>> bufferedActivity;
  std::map<std::string, double> heat;
  std::shared_ptr<detail::eventQueue> events;
  std::function<void()> cancel;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<std::map<std::string, agentNode>> nodes;
  std::map<std::string, agentFold> folds;
  std::map<std::string, bool> expanded;
  std::optional<std::map<std::string, agentRank>> held;
  std::string SessionID;
  std::string root;
  std::string selected;
  std::string notice;
  chrome::Confirm confirm;
  std::vector<std::string> seenMail;
  std::vector<agentPacket> packets;
  std::vector<agentFloat> floats;
  std::vector<std::string> order;
  std::vector<nodeTarget> nodeTargets;
  terminalui::TextInput input;
  tuishared::RenameField rename;
  agentFind find;
  agentTailCache tailCache;
  int graphHeight = 0;
  int tailOffset = 0;
  int64_t snapshotRevision = 0;
  int Width = 0;
  double clock = 0;
  int Height = 0;
  int64_t Gen = 0;
  int64_t viewGen = 0;
  double noticeT = 0;
  bool streamReady = false;
  bool snapshotInFlight = false;
  bool snapshotDirty = false;
  bool ticking = false;
  Clocks clocks;
  std::shared_ptr<detail::streamTask> task;  // the running stream's task

  // ---- internals shared by the graph's parts ----
  terminalui::Cmd update(const terminalui::Msg& msg);
  void say(std::string text);
  bool moving() const;
  int64_t unixMillis() const;
  terminalui::Cmd frameCmd() const;

  // events onto nodes
  agentNode& node(const std::string& id, std::string_view name);
  std::string label(const std::string& id, std::string_view fallback) const;
  bool apply(const daemon::AgentEvent& e);
  void applyMail(const daemon::AgentEvent& e);
  bool applyActivity(const daemon::AgentEvent& e, const std::optional<protocol::Cursor>& cursor);

  // layout
  void layout();
  std::map<std::string, agentRank> ranks();
  bool holding() const;
  terminalui::Cmd hold();
  std::vector<cell> route(cell from, cell to) const;
  int graphOffset(int rows) const;
  const agentFold* selectedFold() const;
  agentNode* selectedNode();
  const agentNode* selectedNode() const;

  // drawing
  std::vector<std::string> drawGraph(int columns, int rows);

  // animation
  void send(const std::string& from, const std::string& to, int64_t bytes);
  void step();

  // stream
  terminalui::Cmd startStream(int64_t gen);
  void stopStream();
  terminalui::Cmd restartStream();
  terminalui::Cmd handleEvents(const agentsEventsMsg& m);
  terminalui::Cmd snapshotCmd() const;
  terminalui::Cmd handleSnapshot(const agentsSnapshotMsg& m);
  terminalui::Cmd seedCmd();
  void handleSeed(const agentsSeedMsg& m);
  void handleSeedErr(const agentsSeedErrMsg& m);
  terminalui::Cmd handleStreamClosed(const agentsStreamClosedMsg& m);

  // pane
  void refreshTail();
  std::vector<std::string> paneHeader() const;
  std::vector<std::string> pane(int rows) const;

  // find
  terminalui::Cmd openFind();
  std::optional<std::set<std::string>> matches() const;
  std::string best() const;
  void cycleMatches(int step);
  terminalui::Cmd findKey(const cellvane::KeyPressEvent& key);
  std::string findLine() const;

  // keys and operations
  terminalui::Cmd key(const cellvane::KeyPressEvent& key);
  void cycle(int step);
  int below(const std::string& id) const;
  terminalui::Cmd handleOperationResult(const OperationResultMsg& m);
  terminalui::Cmd handleMouseClick(const cellvane::Mouse& m);
  terminalui::Cmd handleMouseWheel(const cellvane::Mouse& m);
  void handleSessionRenamed(const tuishared::SessionRenamedMsg& m);

 private:
  terminalui::Cmd dispatchKey(const cellvane::KeyPressEvent& key, bool empty);
  terminalui::Cmd confirmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd submitKey();
  void openSelectedRename();
  void requestSelectedDelete();
  void askDelete(const std::string& id);
  terminalui::Cmd sendCmd(const std::string& id, const std::string& text);
  terminalui::Cmd spawnCmd(const std::string& parent, const std::string& name,
                           const std::string& task);
  terminalui::Cmd deleteCmd(const std::string& id);
  terminalui::Cmd handleOperationError(const OperationResultMsg& m);
  terminalui::Cmd resolveAgentOperation(const agentPendingOperation& entry, int64_t gen) const;
  terminalui::Cmd agentOperationTick(const std::string& id, int64_t gen) const;
};

// The screen of the graph: it draws itself (Draw set, Page unset).
terminalclient::Screen Bind(Model& model);

// Short sizes: "999B", "1.0kB", "1.0MB"; counts: "999", "1.5k".
std::string compactBytes(int64_t n);
std::string compactCount(int64_t n);

}  // namespace veltra::agents
