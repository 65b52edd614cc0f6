// The graph's life cycle and message dispatch: two generations make stale
// results harmless (Gen names the stream, viewGen one opening of the view),
// a 120 ms frame tick runs only while something moves, and the mouse selects
// agents or scrolls the side pane.
#include <chrono>
#include <string>

#include "daemon/core/errors.hpp"
#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/operation_error.hpp"

namespace veltra::agents {

namespace {

constexpr auto kFrame = std::chrono::milliseconds(120);
constexpr auto kPoll = std::chrono::milliseconds(300);

// The result of Focus is dropped because no command can be returned from here; Init focuses the
// field again and passes that command on.
terminalui::TextInput messageLine() {
  terminalui::TextInput in = chrome::NewTextInput();
  in.Prompt.clear();
  in.CharLimit = 4000;
  (void)in.Focus();
  return in;
}

// The stream generation a message carries, when it is one of the graph's
// generation-stamped messages.
std::optional<int64_t> genOf(const terminalui::Msg& msg) {
  // A message type that carries the stream's Gen must be listed here, or update would accept it
  // after a restart. agentsOperationPollMsg is left out on purpose: its Gen holds a viewGen, which
  // update compares separately.
  if (const auto* m = msg.As<agentsEventsMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsStreamClosedMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsReconnectMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsSnapshotMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsSnapshotRetryMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsSeedMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsSeedErrMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsFrameMsg>()) return m->Gen;
  if (const auto* m = msg.As<agentsSettleMsg>()) return m->Gen;
  return std::nullopt;
}

}  // namespace

Model::Model() : Model(nullptr, "") {}

// The graph starts with an engaged but empty node map and the session itself selected, so the
// first snapshot can move the map out without a check. No stream runs until Init.
Model::Model(std::shared_ptr<daemon::Connection> conn, std::string sessionID, Clocks c)
    : Conn(std::move(conn)), SessionID(std::move(sessionID)), clocks(std::move(c)) {
  selected = SessionID;
  nodes.emplace();
  input = messageLine();
  last = clocks.Now();
}

// Cancelling comes first so that the stream thread is already on its way out when dropping the
// task joins it.
Model::~Model() {
  if (cancel) cancel();
  task.reset();
}

Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

int64_t Model::unixMillis() const {
  if (clocks.UnixMillis) return clocks.UnixMillis();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Replaces the whole model in place, so references to it, such as those held by Bind, stay valid.
// Both counters are carried over because restarting them at zero could make an old message match
// again. Pending operations and the half-typed text survive; selection, nodes and size go back to
// their defaults. The new stream starts only with Init.
void Model::Reopen(std::shared_ptr<daemon::Connection> conn, std::string sessionID) {
  ++viewGen;
  // The old stream has to end before the assignment below, since the defaulted move does not run
  // the destructor's cancel.
  stopStream();
  Model fresh(std::move(conn), std::move(sessionID), clocks);
  fresh.Gen = Gen;
  fresh.viewGen = viewGen;
  fresh.pendingOperations = std::move(pendingOperations);
  fresh.input.SetValue(input.Value());
  *this = std::move(fresh);
}

void Model::SetSize(int width, int height) {
  Width = width;
  Height = height;
  layout();
  refreshTail();
}

// Both counters rise before any command is built, because startStream, frameCmd and
// agentOperationTick copy them into their messages. Polls scheduled by an earlier opening are
// dropped by the viewGen check, so operations that are still open get a new one here.
terminalui::Cmd Model::Init() {
  ++viewGen;
  ++Gen;
  // Set by hand because frameCmd is queued below; otherwise Update could start a second chain of
  // ticks beside it.
  ticking = true;
  std::vector<terminalui::Cmd> cmds;
  cmds.push_back(startStream(Gen));
  cmds.push_back(frameCmd());
  cmds.push_back(input.Focus());
  for (const auto& [id, entry] : pendingOperations) {
    if (!entry.Expired && !entry.InFlight) cmds.push_back(agentOperationTick(id, viewGen));
  }
  return terminalui::Batch(std::move(cmds));
}

void Model::Close() {
  ++viewGen;
  stopStream();
}

// The message copies Gen now, not when the tick fires, so a tick scheduled before a restart
// arrives stale and its chain ends there.
terminalui::Cmd Model::frameCmd() const {
  agentsFrameMsg msg{Gen};
  return terminalui::Tick(kFrame, [msg](auto) -> terminalui::Msg { return msg; });
}

// Takes the view generation rather than Gen, so a poll outlives a stream reconnect but not a Close
// or Reopen.
terminalui::Cmd Model::agentOperationTick(const std::string& id, int64_t gen) const {
  agentsOperationPollMsg msg{id, gen};
  return terminalui::Tick(kPoll, [msg](auto) -> terminalui::Msg { return msg; });
}

// The time is counted down by step, which makes moving() true and so keeps the ticks going until
// the notice has run out, about 25 frames of 120 ms.
void Model::say(std::string text) {
  notice = std::move(text);
  noticeT = 3.0;
}

// Decides whether another frame is worth drawing. A node's decaying rate is not looked at, so it
// alone does not keep the ticks alive.
bool Model::moving() const {
  if (!packets.empty() || !heat.empty() || !floats.empty() || noticeT > 0) return true;
  if (!nodes) return false;
  for (const auto& [id, n] : *nodes) {
    if (n.running || n.flash > 0) return true;
  }
  return false;
}

// Wraps update with what must follow any message: a changed selection goes back to the newest
// output, the tail cache is brought up to date, and the frame ticks resume if something began to
// move.
terminalui::Cmd Model::Update(const terminalui::Msg& msg) {
  const std::string before = selected;
  terminalui::Cmd cmd = update(msg);
  if (selected != before) tailOffset = 0;
  refreshTail();
  if (!ticking && moving()) {
    ticking = true;
    // Without this the first step would count the idle time as elapsed and jump by its full cap.
    last = clocks.Now();
    cmd = terminalui::Batch({cmd, frameCmd()});
  }
  return cmd;
}

terminalui::Cmd Model::update(const terminalui::Msg& msg) {
  // Messages without a generation, such as keys and mouse events, pass through.
  if (auto gen = genOf(msg); gen && *gen != Gen) return {};
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) return key(*k);
  if (const auto* m = msg.As<agentsSeedMsg>()) {
    handleSeed(*m);
    return {};
  }
  if (const auto* m = msg.As<agentsSnapshotMsg>()) return handleSnapshot(*m);
  if (const auto* m = msg.As<agentsSeedErrMsg>()) {
    handleSeedErr(*m);
    return {};
  }
  if (const auto* m = msg.As<cellvane::MouseWheelEvent>()) return handleMouseWheel(*m);
  if (msg.Is<agentsFrameMsg>()) {
    step();
    // When nothing moves any more the flag falls and no tick is queued; Update raises it again
    // later.
    ticking = moving();
    return ticking ? frameCmd() : terminalui::Cmd();
  }
  if (const auto* m = msg.As<cellvane::MouseClickEvent>()) return handleMouseClick(*m);
  if (const auto* m = msg.As<agentsEventsMsg>()) return handleEvents(*m);
  if (msg.Is<agentsSnapshotRetryMsg>()) {
    // An invalidation may have started a new read during the retry delay, and two reads must not
    // overlap.
    if (streamReady && !snapshotInFlight) {
      snapshotInFlight = true;
      return snapshotCmd();
    }
    return {};
  }
  if (const auto* m = msg.As<agentsSettleMsg>()) {
    // Only the message for the current deadline releases the hold; if holdUntil has moved since,
    // the earlier message does nothing.
    if (m->Until == holdUntil) {
      holdUntil = {};
      layout();
    }
    return {};
  }
  if (msg.Is<agentsReconnectMsg>()) return restartStream();
  if (const auto* m = msg.As<tuishared::SessionRenamedMsg>()) {
    handleSessionRenamed(*m);
    return {};
  }
  if (const auto* m = msg.As<agentsOperationPollMsg>()) {
    auto it = pendingOperations.find(m->ID);
    if (it != pendingOperations.end() && !it->second.Expired && m->Gen == viewGen) {
      return resolveAgentOperation(it->second, viewGen);
    }
    return {};
  }
  if (const auto* m = msg.As<agentsStreamClosedMsg>()) return handleStreamClosed(*m);
  if (const auto* m = msg.As<OperationResultMsg>()) return handleOperationResult(*m);
  return input.Update(msg);
}

terminalui::Cmd Model::handleMouseClick(const cellvane::Mouse& m) {
  if (m.Button != cellvane::MouseLeft) return {};
  if (confirm.Asking() || rename.Active() || find.open) return {};
  // A target covers the columns from x up to but not including end on one row, and the first match
  // wins.
  for (const nodeTarget& t : nodeTargets) {
    if (t.y == m.Y && t.x <= m.X && m.X < t.end) {
      selected = t.id;
      terminalui::Cmd h = hold();
      // seedCmd gives an empty command when this agent's messages were already requested since the
      // last snapshot, so repeated clicks cost no extra reads.
      return terminalui::Batch({h, seedCmd()});
    }
  }
  return {};
}

terminalui::Cmd Model::handleMouseWheel(const cellvane::Mouse& m) {
  if (confirm.Asking() || rename.Active()) return {};
  if (m.Button != cellvane::MouseWheelUp && m.Button != cellvane::MouseWheelDown) return {};
  const auto [graph, side] = chrome::GraphColumns(Width);
  // Outside the side pane's rows, or when there is no side pane, the wheel acts as the up and down
  // keys and so follows the same path as the keyboard.
  if (side == 0 || m.X <= graph + 1 || m.Y < 1 || m.Y > graphHeight) {
    cellvane::KeyPressEvent k;
    k.Code = m.Button == cellvane::MouseWheelUp ? cellvane::KeyUp : cellvane::KeyDown;
    return key(k);
  }
  tailOffset += m.Button == cellvane::MouseWheelUp ? 3 : -3;
  const int headerRows = static_cast<int>(paneHeader().size());
  const int rows = static_cast<int>(tailCache.rows.size());
  // The furthest scroll still fills the visible area: with 40 cached rows, a height of 30 and 10
  // header rows, 20 rows show and the offset stops at 20. Wheel up raises the offset, towards
  // older output.
  const int most = std::max(0, rows - std::max(0, graphHeight - headerRows));
  tailOffset = std::clamp(tailOffset, 0, most);
  return {};
}

void Model::handleSessionRenamed(const tuishared::SessionRenamedMsg& m) {
  if (m.Err) {
    say(tuishared::OperationError(m.Err, "Could not rename the session. Try again: ",
                                  "The session name may have changed. Refresh before trying "
                                  "again."));
    return;
  }
  say(m.Name.empty() ? "name cleared" : "renamed to " + detail::safeLine(m.Name));
}

// The callbacks hold a reference to the model, so it must outlive the screen and stay at the same
// address.
terminalclient::Screen Bind(Model& model) {
  terminalclient::Screen s;
  s.Keys = [&model](int width, const chrome::FooterRenderer& footer) {
    return model.Keys(width, footer);
  };
  s.Draw = [&model](const chrome::FooterRenderer& footer) { return model.ViewWithFooter(footer); };
  s.Input = [&model](const terminalui::Msg& msg) { return model.Update(msg); };
  s.Resize = [&model](int width, int height) { model.SetSize(width, height); };
  return s;
}

}  // namespace veltra::agents
