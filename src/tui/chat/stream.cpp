// Starting a chat and keeping it fed: the stream task and its queue of 16
// deliveries, the wait that turns one delivery into one message, the timers
// (progress ticks, the deferred live redraw, status polls, clearing a timed
// status text, cache-fade steps) and the small daemon reads that complete
// the header and footer.
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/context.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/stream/event_stream.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/stream_task.hpp"
#include "tui/shared/model_label.hpp"

namespace veltra::chat {

namespace detail {

bool deliveryQueue::put(const Context& ctx, streamDelivery d) {
  // Registered before the lock is taken: the callback takes it, and runs at
  // once when ctx has already ended. Released after the lock is let go.
  DoneRegistration wake = ctx.OnDone([this] {
    std::scoped_lock l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || ctx.Done() || items_.size() < capacity_; });
  if (closed_ || ctx.Done()) return false;
  items_.push_back(std::move(d));
  // Only a reader can be waiting, and only on an empty queue.
  if (items_.size() == 1) cv_.notify_all();
  return true;
}

std::optional<streamDelivery> deliveryQueue::take(const Context& ctx) {
  DoneRegistration wake = ctx.OnDone([this] {
    std::scoped_lock l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !items_.empty() || closed_ || ctx.Done(); });
  if (ctx.Done() || items_.empty()) return std::nullopt;
  streamDelivery d = std::move(items_.front());
  items_.pop_front();
  // Only the writer can be waiting, and only on a full queue.
  if (items_.size() + 1 == capacity_) cv_.notify_all();
  return d;
}

void deliveryQueue::close() {
  std::scoped_lock lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

size_t deliveryQueue::size() const {
  std::scoped_lock lock(mu_);
  return items_.size();
}

streamSource clientSource(std::shared_ptr<daemon::ChatClient> client) {
  streamSource s;
  s.subscribe = [client](const Context& ctx, int64_t tail,
                         FunctionRef<Error(daemon::StreamEvent&)> onEvent,
                         FunctionRef<void()> onBatch) {
    return daemon::StreamWithProgress(ctx, *client, tail, onEvent, onBatch);
  };
  s.reset = [client] { daemon::ResetStream(*client); };
  return s;
}

namespace {

// Waits d on the clock; false when ctx ended first.
bool sleepFor(const Context& ctx, const terminalui::TimeSource& time, Clock::duration d) {
  std::mutex mu;
  std::condition_variable cv;
  DoneRegistration wake = ctx.OnDone([&] {
    std::scoped_lock l(mu);
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    const Clock::time_point deadline = time.Now() + d;
    while (!ctx.Done() && time.Now() < deadline) time.WaitUntil(lock, cv, deadline);
  }
  wake.Release();
  return !ctx.Done();
}

}  // namespace

void runStream(const Context& ctx, const streamSource& source, deliveryQueue& queue,
               const terminalui::TimeSource& time) {
  Clock::duration delay = kFirstDelay;
  bool resetOnce = false;
  while (!ctx.Done()) {
    const Error err = source.subscribe(
        ctx, kStreamTail,
        [&](daemon::StreamEvent& event) -> Error {
          streamDelivery d;
          d.Event = std::make_shared<daemon::StreamEvent>(std::move(event));
          if (!queue.put(ctx, std::move(d))) return ctx.Err() ? ctx.Err() : ContextCanceled();
          return {};
        },
        [&] { delay = kFirstDelay; });
    if (ctx.Done()) break;
    const auto* se = As<daemon::StreamError>(err);
    if (se != nullptr && se->Kind == daemon::StreamRejected) {
      queue.put(ctx, streamDelivery{nullptr, err, false});
      break;
    }
    if (se != nullptr && daemon::FrameTooLarge(err)) {
      // Not a stream that cannot be trusted: the daemon sent more than one
      // frame may hold. Said for as long as it lasts, and tried again from a
      // fresh snapshot, which may carry the same content by reference; what
      // the chat shows stays until that snapshot is read.
      if (!queue.put(ctx, streamDelivery{nullptr, err, false, true})) break;
      source.reset();
    } else if (se != nullptr && se->Kind == daemon::StreamMalformed) {
      if (resetOnce) {
        queue.put(ctx, streamDelivery{nullptr, err, false});
        break;
      }
      if (!queue.put(ctx, streamDelivery{nullptr, err, true})) break;
      source.reset();
      resetOnce = true;
    } else if (err && As<daemon::HistoryReadError>(err)) {
      // Retried as any transient failure is, but not silently: a history
      // that can never be read would leave the chat empty with no word.
      if (!queue.put(ctx, streamDelivery{nullptr, err, false, true})) break;
    }
    if (!sleepFor(ctx, time, delay)) break;
    delay = std::min<Clock::duration>(delay * 2, kMaxDelay);
  }
  // Whatever the reason: the position first, so that a new chat on the same
  // client starts from scratch, then the queue.
  source.reset();
  queue.close();
}

streamTask::streamTask(Context ctx, std::function<void()> cancel, streamSource source,
                       std::shared_ptr<deliveryQueue> queue, const terminalui::TimeSource* time)
    : cancel_(std::move(cancel)) {
  // The clock by address: the task outlives this constructor's frame.
  const terminalui::TimeSource* clock = time != nullptr ? time : &terminalui::SteadyTime();
  thread_ =
      std::jthread([ctx = std::move(ctx), source = std::move(source), queue = std::move(queue),
                    clock] { runStream(ctx, source, *queue, *clock); });
}

streamTask::~streamTask() {
  if (cancel_) cancel_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace detail

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

template <typename M>
terminalui::Cmd deliver(M msg) {
  return [msg = std::move(msg)]() -> terminalui::Msg { return msg; };
}

}  // namespace

Clock::time_point chatRecord::now() const {
  return (clock != nullptr ? *clock : terminalui::SteadyTime()).Now();
}

terminalui::Cmd chatRecord::Init() {
  std::vector<terminalui::Cmd> cmds;
  cmds.push_back(startStreamSubscription());
  if (client) cmds.push_back(statusCmd());
  // Inputs carried over from an earlier chat of the session are read back.
  for (terminalui::Cmd& c : requeryLiveOperations()) cmds.push_back(std::move(c));
  cmds.push_back(direnvCmd());
  cmds.push_back(listQuestionsCmd(0, false));
  if (!Provider.empty() && !Model.empty()) cmds.push_back(modelNameCmd());
  return terminalui::Batch(std::move(cmds));
}

terminalui::Cmd chatRecord::startStreamSubscription() {
  if (!streamWorker && client && eventChan) {
    streamWorker = std::make_shared<detail::streamTask>(
        streamCtx, streamCancel, detail::clientSource(client), eventChan, clock);
  }
  return waitForNextEvent();
}

terminalui::Cmd chatRecord::waitForNextEvent() const {
  if (!eventChan) return {};
  return
      [queue = eventChan, ctx = streamCtx, id = SessionID, gen = Generation]() -> terminalui::Msg {
        std::optional<streamDelivery> d = queue->take(ctx);
        if (!d) return ChatStreamClosedMsg{id, gen};
        if (d->Event) return ChatStreamEventMsg{id, std::move(*d->Event), gen};
        return ChatStreamResultMsg{d->Err, id, gen, d->Recovering, d->Retrying};
      };
}

terminalui::Cmd chatRecord::statusCmd() const {
  if (!client) return {};
  return [c = client, ctx = streamCtx, id = SessionID, gen = Generation,
          rev = statusRevision]() -> terminalui::Msg {
    ChatStatusMsg m;
    m.SessionID = id;
    m.Generation = gen;
    m.Revision = rev;
    Result<daemon::StatusSnapshot> snap = c->GetSessionStatus(ctx);
    if (!snap.ok()) {
      m.Err = snap.error();
      m.Status = std::make_shared<const daemon::AgentStatus>();
      return m;
    }
    m.Status = std::make_shared<const daemon::AgentStatus>(snap->Status);
    m.Glances = snap->Glances;
    return m;
  };
}

terminalui::Cmd chatRecord::statusPollCmd() {
  ++statusPoll;
  return terminalui::Tick(
      seconds(60),
      [id = SessionID, gen = Generation, poll = statusPoll](Clock::time_point) -> terminalui::Msg {
        return ChatStatusPollMsg{id, gen, poll};
      });
}

terminalui::Cmd chatRecord::hostHomeCmd() {
  const daemon::SplitLocationResult where = daemon::SplitLocation(Workspace);
  if (where.Host.empty() || hostAsked == Workspace || Status.Kernel().Link != "attached" ||
      !client) {
    return {};
  }
  hostAsked = Workspace;
  return [c = client, ctx = streamCtx, host = where.Host, ws = Workspace, id = SessionID,
          gen = Generation]() -> terminalui::Msg {
    ChatHostMsg m;
    m.SessionID = id;
    m.Generation = gen;
    m.Workspace = ws;
    Result<daemon::HostStatus> st = daemon::Host(ctx, *c, host);
    if (st.ok()) {
      m.Status = *st;
    } else {
      m.Err = st.error();
    }
    return m;
  };
}

terminalui::Cmd chatRecord::windowCmd(std::string model) const {
  if (!client) return {};
  return [c = client, ctx = streamCtx, id = SessionID, gen = Generation,
          model = std::move(model)]() -> terminalui::Msg {
    ChatWindowMsg m;
    m.SessionID = id;
    m.Generation = gen;
    m.Model = model;
    Result<std::optional<int64_t>> w = daemon::ContextWindow(ctx, *c);
    if (w.ok()) {
      m.Tokens = *w;
    } else {
      m.Err = w.error();
    }
    return m;
  };
}

terminalui::Cmd chatRecord::modelNameCmd() const {
  if (!client) return {};
  return [c = client, ctx = streamCtx, profile = Provider, model = Model, id = SessionID,
          gen = Generation]() -> terminalui::Msg {
    chatModelNameMsg m;
    m.SessionID = id;
    m.Generation = gen;
    m.Profile = profile;
    m.Model = model;
    Result<daemon::SessionModelMetadata> md = daemon::ModelMetadata(ctx, *c, profile, model);
    if (!md.ok()) {
      m.Err = md.error();
      return m;
    }
    m.Label = md->Model.Label;
    m.DefaultEffort = md->Model.DefaultEffort;
    m.DefaultEffortSource = md->Model.DefaultEffortSource;
    m.ProfileEffort = md->ProfileEffort;
    return m;
  };
}

std::string chatRecord::displayModelName() const {
  if (modelNameID != Model || modelNameProfile != Provider) return Model;
  daemon::Model m;
  m.ID = Model;
  m.Label = modelName;
  return tuishared::modelLabel(m);
}

bool chatRecord::animating() const {
  if (isSending || Stopping) return true;
  for (const PendingUserTurn& p : pendingUsers) {
    if (!p.Expired) return true;
  }
  if (!progressOrder.empty() && progressByCallID.count(progressOrder.back()) > 0) return true;
  // Reaching a remote host animates once the screen's view says so.
  return Status.Running && !Status.Idle;
}

terminalui::Cmd chatRecord::startAnimation() {
  if (streamStopped || blurred || animationActive || !animating()) return {};
  animationActive = true;
  return progressTickCmd();
}

terminalui::Cmd chatRecord::progressTickCmd() const {
  return terminalui::Tick(
      milliseconds(500),
      [id = SessionID, gen = Generation](Clock::time_point at) -> terminalui::Msg {
        return ChatProgressTickMsg{at, id, gen};
      });
}

terminalui::Cmd chatRecord::drawLiveLater() {
  if (liveDue) return {};
  liveDue = true;
  ChatLiveDrawMsg msg{SessionID, Generation};
  const Clock::duration wait = liveDrawn + liveInterval - now();
  if (wait <= Clock::duration::zero()) return deliver(std::move(msg));
  return terminalui::Tick(
      wait, [msg = std::move(msg)](Clock::time_point) -> terminalui::Msg { return msg; });
}

terminalui::Cmd chatRecord::clearCopyStatusCmd() const {
  return terminalui::Tick(seconds(3),
                          [id = SessionID, gen = Generation,
                           rev = copyStatusRevision](Clock::time_point) -> terminalui::Msg {
                            return ChatClearCopyStatusMsg{id, gen, rev};
                          });
}

terminalui::Cmd chatRecord::cacheFadeCmd() const {
  if (!Usage) return {};
  const int64_t nowMs = transcript.clock ? transcript.clock() : transcript::nowMillis();
  for (const daemon::CacheStep& step : Usage->CacheFade) {
    if (step.At <= nowMs) continue;
    return terminalui::Tick(milliseconds(step.At - nowMs),
                            [u = Usage, id = SessionID, gen = Generation](Clock::time_point) {
                              return terminalui::Msg(ChatCacheFadeMsg{u, id, gen});
                            });
  }
  return {};
}

terminalui::Cmd chatRecord::focus(bool focused) {
  if (!focused) {
    blurred = true;
    return {};
  }
  blurred = false;
  return terminalui::Batch({startAnimation(), statusCmd()});
}

}  // namespace veltra::chat
