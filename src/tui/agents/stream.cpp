// The sessions collection stream: one task per stream generation hands its
// batches to the loop through a queue of capacity 1, so the loop's pace
// throttles the reading. The family snapshot is read when the stream starts
// and whenever the daemon says the collection changed; activity that comes
// during the read is applied at once and again after it. The selected
// agent's recent messages are loaded once per snapshot.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_config.hpp"
#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::agents {

namespace detail {

// A queue of one message between the stream task and the loop.
class eventQueue {
 public:
  // Waits while full; false when ctx ended first (nothing put).
  bool put(terminalui::Msg msg, const Context& ctx) {
    // The callback takes the mutex before notifying, so a cancellation cannot fall between the
    // waiter's test and its sleep and go unnoticed. It is registered before the lock below and, as
    // locals are destroyed in reverse, released after that lock.
    auto wake = ctx.OnDone([this] {
      std::scoped_lock lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !item_ || closed_ || ctx.Done(); });
    // Checked even when the slot is free, so a cancelled stream adds nothing more.
    if (ctx.Done() || closed_) return false;
    item_ = std::move(msg);
    cv_.notify_all();
    return true;
  }
  // The next message; none once closed and empty.
  std::optional<terminalui::Msg> take() {
    std::unique_lock lock(mu_);
    // Takes no context: only a message or close() ends this wait, so the producer has to close the
    // queue on its way out. A message stored before the close is still handed over.
    cv_.wait(lock, [&] { return item_ || closed_; });
    if (!item_) return std::nullopt;
    std::optional<terminalui::Msg> out = std::move(item_);
    // Moving out of an optional leaves it engaged, so the slot must be emptied explicitly or put
    // would wait for ever.
    item_.reset();
    cv_.notify_all();
    return out;
  }
  void close() {
    std::scoped_lock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<terminalui::Msg> item_;
  bool closed_ = false;
};

// The stream's task; destroying it cancels the stream and joins the task.
class streamTask {
 public:
  streamTask(std::shared_ptr<daemon::Connection> conn, std::shared_ptr<eventQueue> queue,
             Context ctx, std::function<void()> cancel, int64_t gen)
      : cancel_(std::move(cancel)) {
    // The thread owns copies of the connection, queue and context and does not touch the model;
    // everything reaches the loop as messages.
    thread_ = std::jthread([conn = std::move(conn), queue, ctx, gen] {
      Error err = daemon::StreamAgents(
          ctx, conn.get(), [&](std::vector<daemon::AgentEvent> batch) -> Error {
            // Blocks until the loop has taken the previous batch. A refused batch returns the
            // context's error to StreamAgents.
            if (!queue->put(agentsEventsMsg{std::move(batch), gen}, ctx)) return ctx.Err();
            return {};
          });
      // A cancelled stream reports no closing message. The queue is closed either way, which
      // releases a command still waiting in take().
      if (!ctx.Done()) queue->put(agentsStreamClosedMsg{err, gen}, ctx);
      queue->close();
    });
  }
  ~streamTask() {
    // The thread may be waiting in put for a free slot; the cancellation wakes it, and the join
    // would hang without it.
    cancel_();
    if (thread_.joinable()) thread_.join();
  }
  streamTask(const streamTask&) = delete;
  streamTask& operator=(const streamTask&) = delete;

 private:
  std::function<void()> cancel_;
  std::jthread thread_;
};

}  // namespace detail

namespace {

constexpr auto kRetry = std::chrono::seconds(1);

// Each command delivers a single message, so handleEvents must queue the next one to keep the
// stream flowing. It holds its own reference to the queue, which lets an old command finish after
// startStream has made a new queue. A closed queue becomes a closing message with its generation,
// which update drops if the stream was stopped.
terminalui::Cmd waitAgents(std::shared_ptr<detail::eventQueue> queue, int64_t gen) {
  if (!queue) return {};  // no stream runs
  return [queue = std::move(queue), gen]() -> terminalui::Msg {
    if (auto m = queue->take()) return std::move(*m);
    return agentsStreamClosedMsg{Error(), gen};
  };
}

template <typename M>
terminalui::Cmd after(std::chrono::steady_clock::duration d, M msg) {
  return terminalui::Tick(d, [msg](auto) -> terminalui::Msg { return msg; });
}

}  // namespace

// Expects gen to equal the model's current Gen, or all messages of the new stream would be dropped
// as stale. Without a connection it returns an empty command and leaves the state untouched.
terminalui::Cmd Model::startStream(int64_t gen) {
  if (!Conn) return {};
  task.reset();
  if (cancel) cancel();
  auto [ctx, stop] = WithCancel(Context::Background());
  // Snapshot and preview reads use this same context, so cancelling the stream cancels them too.
  streamCtx = ctx;
  cancel = stop;
  streamReady = false;
  snapshotInFlight = false;
  snapshotDirty = false;
  events = std::make_shared<detail::eventQueue>();
  task = std::make_shared<detail::streamTask>(Conn, events, ctx, stop, gen);
  return waitAgents(events, gen);
}

// Waits for the stream thread to finish, so it blocks the caller until the thread has seen the
// cancellation. Raising Gen afterwards makes messages that are already queued stale.
void Model::stopStream() {
  if (cancel) {
    cancel();
    cancel = nullptr;
  }
  task.reset();
  ++Gen;
  seenMail.clear();
  streamReady = false;
  snapshotInFlight = false;
  snapshotDirty = false;
}

// Keeps the nodes so the graph stays on screen until the next snapshot, but clears their output
// and marks them unseeded so it is loaded again. The raised revisions make refreshTail discard its
// cached rows.
terminalui::Cmd Model::restartStream() {
  stopStream();
  ++snapshotRevision;
  if (nodes) {
    for (auto& [id, n] : *nodes) {
      n.tail.reset();
      n.preview.reset();
      n.lineKind = tailPlain;
      n.seeded = false;
      ++n.revision;
    }
  }
  packets.clear();
  floats.clear();
  // The tick still under way carries the old Gen and will be dropped; with the flag left up,
  // Update would not start a new chain and the animation would stand still.
  ticking = false;
  return startStream(Gen);
}

terminalui::Cmd Model::handleEvents(const agentsEventsMsg& m) {
  // The overflow event replaces the stream, so the old queue is not waited on again.
  if (m.Events.size() == 1 && m.Events.front().Type == daemon::AgentOverflow) {
    return restartStream();
  }
  terminalui::Cmd snapshot;
  // The first batch shows that the stream is delivering, and only then is the family read, so
  // changes made during the read arrive as events.
  if (!streamReady) {
    streamReady = true;
    snapshotInFlight = true;
    snapshot = snapshotCmd();
  }
  bool relayout = false;
  for (const daemon::AgentEvent& e : m.Events) {
    // Further invalidations during a read only set the flag, so several of them lead to one more
    // read, not one each.
    if (snapshotInFlight && e.Type == daemon::AgentInvalidate) {
      snapshotDirty = true;
    } else if (e.Type == daemon::AgentInvalidate) {
      snapshotInFlight = true;
      snapshot = snapshotCmd();
    }
    if (e.Type == daemon::AgentActivity && snapshotInFlight) {
      // One entry is kept per session, and a later activity overwrites the earlier one.
      if (!bufferedActivity) bufferedActivity.emplace();
      (*bufferedActivity)[e.Session] = e;
    }
    if (apply(e)) relayout = true;
  }
  if (relayout) layout();
  // Asking for the next message only after this batch was applied is what lets the full queue hold
  // back the stream thread.
  return terminalui::Batch({snapshot, waitAgents(events, Gen)});
}

// The command captures copies and not the model, because it runs later, when the model may have
// been moved or reopened.
terminalui::Cmd Model::snapshotCmd() const {
  const int64_t gen = Gen;
  if (!Conn) {
    // The missing connection is reported as an ordinary failed snapshot, so handleSnapshot shows
    // the notice and schedules the retry.
    return [gen]() -> terminalui::Msg {
      return agentsSnapshotMsg{New("daemon connection unavailable"), "", {}, gen};
    };
  }
  return [conn = Conn, ctx = streamCtx, id = SessionID, gen]() -> terminalui::Msg {
    Result<daemon::AgentFamily> got = daemon::GetAgents(ctx, conn.get(), id);
    if (!got.ok()) return agentsSnapshotMsg{got.error(), "", {}, gen};
    return agentsSnapshotMsg{Error(), got->RootID, std::move(got->Nodes), gen};
  };
}

terminalui::Cmd Model::handleSnapshot(const agentsSnapshotMsg& m) {
  snapshotInFlight = false;
  if (m.Err) {
    // The retry reads the whole family anyway, so a pending reread is no longer needed. The old
    // graph stays in place meanwhile.
    snapshotDirty = false;
    err = m.Err;
    say("Could not refresh agents; retrying: " + m.Err.Message());
    return after(kRetry, agentsSnapshotRetryMsg{Gen});
  }
  // Something changed during the read, so this result is dropped and read again; buffered activity
  // is kept for the later snapshot.
  if (snapshotDirty) {
    snapshotInFlight = true;
    snapshotDirty = false;
    return snapshotCmd();
  }
  err = Error();
  root = m.Root;
  ++snapshotRevision;
  // Agents that are still listed move over with their tail, position and other local state; those
  // left in the old map disappear with it.
  std::map<std::string, agentNode> old = std::move(*nodes);
  nodes.emplace();
  for (const daemon::AgentNode& s : m.Nodes) {
    const std::string id = s.Session.ID;
    if (auto it = old.find(id); it != old.end()) {
      nodes->emplace(id, std::move(it->second));
      old.erase(it);
    }
    agentNode& n = node(id, s.Name);
    n.name = s.Name;
    n.parent.clear();
    n.address.clear();
    n.seeded = false;
    n.session = s.Session;
    n.cursor.reset();
    daemon::AgentEvent synthetic;
    synthetic.Type = std::string(daemon::AgentActivity);
    synthetic.Session = id;
    synthetic.Activity = s.Activity;
    synthetic.CurrentProgress = s.CurrentProgress;
    synthetic.Running = s.Running;
    applyActivity(synthetic, s.Cursor);
    agentNode& k = nodes->at(id);
    // These fields are set after applyActivity so that the snapshot's own values are the ones that
    // remain.
    k.model = s.Session.Model;
    k.createdAt = s.Session.CreatedAt.value_or(0);
    k.activityAt = s.Session.ActivityAt.value_or(0);
    k.depth = s.Depth;
    k.running = s.Running;
    k.closed = s.Closed;
    k.peer = false;
    if (s.Address) k.address = *s.Address;
    if (s.Parent) k.parent = *s.Parent;
  }
  // A fold id is not a node either: a selected fold falls back to the root.
  if (!nodes->contains(selected)) selected = root;
  // A question or rename aimed at an agent that is gone must not stay open, as its target no
  // longer exists.
  if (confirm.Asking() && !nodes->contains(confirm.Target)) confirm.Dismiss();
  if (rename.Active() && !nodes->contains(rename.ID)) rename = tuishared::RenameField{};
  // The snapshot may have been taken before these activities arrived, so they are applied again on
  // top of it, before the layout.
  if (bufferedActivity) {
    for (const auto& [id, e] : *bufferedActivity) apply(e);
    bufferedActivity.reset();
  }
  layout();
  return seedCmd();
}

// Asks for the selected agent's last ten items, unless the graph is not yet settled by a good
// snapshot or they were already requested.
terminalui::Cmd Model::seedCmd() {
  if (!streamReady || snapshotInFlight || err || !Conn) return {};
  agentNode* n = selectedNode();
  if (!n || n->seeded || n->id == detail::kYou) return {};
  // Marked at the request and not at the reply, so selecting the agent again meanwhile does not
  // send a second one; handleSeedErr takes the mark back.
  n->seeded = true;
  return [conn = Conn, ctx = streamCtx, id = n->id, rev = snapshotRevision,
          gen = Gen]() -> terminalui::Msg {
    Result<daemon::SessionPreview> got = daemon::GetSessionPreview(ctx, conn.get(), id, 10);
    if (!got.ok()) return agentsSeedErrMsg{got.error(), id, rev, gen};
    return agentsSeedMsg{std::move(got->Session), id, std::move(got->Items), rev, gen};
  };
}

void Model::handleSeed(const agentsSeedMsg& m) {
  // A newer snapshot has cleared the seeded marks and asks again by itself, so an answer to the
  // earlier request is ignored.
  if (m.Snapshot != snapshotRevision) return;
  auto it = nodes->find(m.ID);
  if (it == nodes->end()) return;
  agentNode& n = it->second;
  agentTail fresh;
  for (const daemon::PreviewItem& item : m.Items) {
    if (item.Type == "tool") {
      fresh.push("▸ " + chrome::FirstLine(item.Preview), tailNote);
    } else if (item.Type == "user") {
      fresh.push("← " + chrome::FirstLine(item.Preview), tailNote);
    } else {
      // Other text is split at each line break and keeps its blank lines: "a\n" adds "a" and an
      // empty line. Tool and user items show their first line only.
      std::string_view rest = item.Preview;
      for (;;) {
        const size_t brk = rest.find('\n');
        fresh.push(rest.substr(0, brk), tailPlain);
        if (brk == std::string_view::npos) break;
        rest.remove_prefix(brk + 1);
      }
    }
  }
  const std::optional<protocol::Cursor>& seedCursor =
      m.Session ? m.Session->Cursor : std::optional<protocol::Cursor>();
  // Protects live output from an older preview. With the node at sequence 12 of the same
  // generation, a preview at 9 is ignored and one at 12 replaces the tail; a different generation
  // is ignored too. If either cursor is missing there is nothing to compare, and the preview is
  // used.
  const bool newer = !m.Session || !seedCursor || !n.cursor ||
                     (seedCursor->Generation == n.cursor->Generation &&
                      seedCursor->Sequence >= n.cursor->Sequence);
  if (newer) {
    n.tail = std::move(fresh);
    if (m.Session) {
      n.session = *m.Session;
      n.cursor = m.Session->Cursor;
      n.usage = daemon::LastUsage(*m.Session);
      if (n.usage && !n.usage->PromptTokens && !n.usage->CompletionTokens) n.usage.reset();
    }
  }
  ++n.revision;
}

void Model::handleSeedErr(const agentsSeedErrMsg& m) {
  if (m.Snapshot != snapshotRevision) return;
  auto it = nodes->find(m.ID);
  if (it == nodes->end()) return;
  // Lets the next selection of this agent send the request again.
  it->second.seeded = false;
  const std::string who = m.ID == detail::kYou ? "you" : it->second.name;
  say("Could not load recent messages for " + detail::safeLine(who) +
      ". Select it again to retry: " + m.Err.Message());
}

// Reconnects after a second, both when the stream simply ended and when it failed. Only a
// StreamError of a kind other than transient stops it for good, until the user restarts it.
terminalui::Cmd Model::handleStreamClosed(const agentsStreamClosedMsg& m) {
  if (m.Err) {
    err = m.Err;
    say("Agent stream failed; ctrl+l retries: " + m.Err.Message());
    const auto* s = As<daemon::StreamError>(m.Err);
    if (s && s->Kind != daemon::StreamTransient) {
      stopStream();
      // stopStream has made the pending tick stale, so Update must be free to start a new chain,
      // which the notice needs to run out.
      ticking = false;
      return {};
    }
  }
  // Carries the current Gen, so a restart within that second makes this reconnect stale and no
  // second one follows.
  return after(kRetry, agentsReconnectMsg{Gen});
}

}  // namespace veltra::agents
