// Applying one stream event to the chat: an event either updates an entry
// the history already holds, or goes through the transcript state, whose new
// entries are recorded in the history; live entries that the daemon has
// replaced with canonical ones are retired in the same pass, so an answer
// shows exactly once. Then the event's type changes the chat's own fields:
// status, turn flags, tool progress and the action labels, usage, glances,
// pending prompts and notices.
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <utility>

#include "platform/json/writer.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/view.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/tools.hpp"

namespace veltra::chat {

using transcript::HistoryEntry;

namespace {

// Runs a function when the scope ends, on every way out.
template <typename F>
struct atExit {
  F f;
  // Locals are destroyed in reverse order of declaration, so of two guards in one scope the later
  // one runs first. handleStreamEvent depends on this.
  ~atExit() { f(); }
};
template <typename F>
atExit(F) -> atExit<F>;

// These events end an attempt whose partial output has no further use, so retireLiveForEvent drops
// all live entries for them. A turn completed with another outcome is not among them.
bool terminalEvent(const daemon::StreamEvent& e) {
  return e.Type == daemon::EventRetry || e.Type == daemon::EventError ||
         (e.Type == daemon::EventTurnCompleted &&
          (e.Outcome == daemon::OutcomeInterrupted || e.Outcome == daemon::OutcomeFailed));
}

// The first live entry, oldest first, among ids (any live entry when all).
int firstLiveIndex(const transcript::BoundedHistory& h, const std::vector<std::string>& ids,
                   bool all) {
  // Entries without a MessageID are passed over even when all is set. The index returned is the
  // topmost affected entry, from which the scroll anchor is taken.
  if (h.LiveEntries() == 0) return -1;  // no walk through a history of settled entries
  const auto& entries = h.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& m = entries[i].MessageID;
    if (m.empty()) continue;
    if (all || std::find(ids.begin(), ids.end(), m) != ids.end()) return static_cast<int>(i);
  }
  return -1;
}

// Each argument as the exact JSON text of its value.
std::optional<std::map<std::string, json::RawValue>> rawToolArgs(
    const std::optional<std::map<std::string, daemon::DynamicValue>>& args) {
  // Absent arguments stay absent rather than becoming an empty map, so the two cases remain
  // distinct in the entry.
  if (!args) return std::nullopt;
  std::map<std::string, json::RawValue> out;
  for (const auto& [key, value] : *args) {
    std::string text;
    json::Writer w(text);
    daemon::JsonEncode(w, value);
    // A value that cannot be encoded becomes null under its own key, so one failure does not lose
    // the other arguments.
    out[key] = json::RawValue{w.ok() ? std::move(text) : std::string("null")};
  }
  return out;
}

// Seeded once, on first use, and shared by all chats in the process.
std::mt19937_64& moodSource() {
  static std::mt19937_64 source{std::random_device{}()};
  return source;
}

}  // namespace

// An event leaves by one of three ways: it updates a known entry, it updates a shell command or
// side question, or it passes through transcript.apply and then the effects. The closing guard is
// declared first so that it runs last on each of them.
void chatRecord::handleStreamEvent(const daemon::StreamEvent& event) {
  // The closing steps: the replayed event's position stamps the trailing
  // entries, and the mood seed follows what is now in flight.
  atExit closing{[this, &event] {
    if (event.Replayed && event.Position >= 1 && History) History->Stamp(event.Position);
    reseedMood();
  }};
  if (!History) return;

  // An event whose entry is already held only refreshes that entry. Returning here keeps a
  // repeated delivery from adding a second entry or repeating effects such as clearing notices.
  if (!event.EntryID.empty()) {
    if (const int64_t i = History->Find(event.EntryID); i >= 0) {
      updateExistingHistoryEntry(i, event);
      return;
    }
  }

  // Retirement comes before transcript.apply, so that a terminal event drops the transcript's live
  // text before the event itself is applied.
  auto [retired, anchor] = retireLiveForEvent(event);

  if (event.Type == daemon::EventShellCommand || event.Type == daemon::EventSideQuestion) {
    // Rows of retired entries go first; the record then updates its shell
    // entry or the side-question panel.
    if (retired) rebuildSettledLinesWith(anchor);
    if (event.Type == daemon::EventShellCommand && event.ShellCommand) {
      upsertShellCommand(*event.ShellCommand);
    } else if (event.Type == daemon::EventSideQuestion && event.SideQuestion) {
      resetSideQuestion(&*event.SideQuestion);
    }
    return;
  }

  // A replayed event never changes the status: it is written back before
  // the closing steps.
  std::optional<daemon::AgentStatus> kept;
  // Saved before the effects write to Status. The restore guard is declared after the closing
  // guard and so runs before it, which lets reseedMood see the restored status instead of the
  // replayed one.
  if (event.Replayed) kept = Status;
  atExit restore{[this, &kept] {
    if (kept) Status = std::move(*kept);
  }};

  // Read before apply, which may end the thinking stretch; afterwards the effects could not tell
  // that this event ended it.
  const bool wasThinking = transcript.thinkingSince != 0;
  std::vector<HistoryEntry> entries = transcript.apply(AgentName, event);
  // Entries from closing the turn go after the event's own entries, keeping transcript order.
  if (event.EndsIdleHistory) {
    for (HistoryEntry& e : transcript.closeTurn(false)) entries.push_back(std::move(e));
  }
  // The entries are passed by copy, since the effects still read them for tool labels and thinking
  // summaries. Recording comes first so that effects such as stamping a committed position cover
  // the new entries too.
  recordStreamEntries(entries, retired, anchor);
  applyStreamEventEffects(event, entries, wasThinking);
}

// Works on a copy and hands it to appendSettledEntry. Only the fields that the event type carries
// are overwritten; the entry keeps its ID and the rest.
void chatRecord::updateExistingHistoryEntry(int64_t index, const daemon::StreamEvent& event) {
  HistoryEntry e = History->Entries()[static_cast<size_t>(index)];
  const std::string& t = event.Type;
  if (t == daemon::EventTool) {
    e.ToolArgs = rawToolArgs(event.ToolArgs);
    e.ToolResult = event.ToolResult;
    e.ToolTrace =
        event.ToolTrace ? std::make_shared<const daemon::ToolTrace>(*event.ToolTrace) : nullptr;
    e.ToolStatus = event.ToolStatus;
  } else if (t == daemon::EventUser) {
    e.Speaker = transcript::inputSpeaker(event);
    e.Source = event.Source;
    e.MailKind = event.MailKind;
    e.SenderSessionID = event.SenderSessionID;
    e.Text = event.Text;
  } else if (t == daemon::EventNote) {
    e.Text = event.Text;
    e.NoteOrigin = event.Origin;
  } else if (t == daemon::EventMessage) {
    e.Text = event.Text;
    // An event without a speaker keeps the name already recorded.
    if (!event.Speaker.empty()) e.Speaker = event.Speaker;
    e.ElapsedMs = event.ElapsedMs;
  } else if (t == daemon::EventThinking) {
    e.Text = event.Text;
    e.ElapsedMs = event.ElapsedMs;
  } else if (t == daemon::EventCompacted) {
    e.Text = event.Summary;
  }
  if (event.Timestamp) e.Timestamp = *event.Timestamp;
  e.Seq = event.Position;
  // The facts were derived from the old contents, so they must not outlive the change.
  e.facts.reset();
  appendSettledEntry(std::move(e));
}

// Returns whether entries were removed and where the view should be anchored. The flag decides
// between plain appending and one rebuild in recordStreamEntries.
std::pair<bool, scrollAnchor> chatRecord::retireLiveForEvent(const daemon::StreamEvent& event) {
  const bool terminal = terminalEvent(event);
  if (event.ReplacesLiveIDs.empty() && !terminal && !event.ReplacesAllLive) return {false, {}};
  const bool all = terminal || event.ReplacesAllLive;
  bool removed = false;
  scrollAnchor anchor;
  // The anchor is taken while the live entries are still there; after retireLive the index would
  // point at something else.
  if (const int first = firstLiveIndex(*History, event.ReplacesLiveIDs, all); first >= 0) {
    anchor = anchorForRetire(first);
    removed = History->retireLive(event.ReplacesLiveIDs, all);
  }
  // Done even when the history held no live entry, because the transcript keeps live text of its
  // own.
  if (terminal) transcript.dropLive();
  return {removed, anchor};
}

void chatRecord::recordStreamEntries(std::vector<HistoryEntry> entries, bool retired,
                                     const scrollAnchor& anchor) {
  if (!retired) {
    for (HistoryEntry& e : entries) appendSettledEntry(std::move(e));
    return;
  }
  // The retired live rows and the canonical entries that replace them are
  // rebuilt together, once, at the anchor.
  replaceHistory(
      [this, &entries](transcript::BoundedHistory& h) {
        for (HistoryEntry& e : entries) {
          // Facts are filled in here because this path writes straight to the history and does not
          // go through appendSettledEntry.
          if (burstMember(e) && !e.facts) {
            e.facts = std::make_shared<const transcript::EntryFacts>(transcript::factsOf(e));
          }
          // Replace is tried first so that an entry already held is not doubled. The entry is
          // moved only into Append, after Replace has declined it.
          if (!h.Replace(e)) h.Append(std::move(e));
        }
      },
      anchor);
}

// Runs after the entries are recorded. Each event type touches only its own fields, and a type not
// named here changes nothing further.
void chatRecord::applyStreamEventEffects(const daemon::StreamEvent& event,
                                         const std::vector<HistoryEntry>& entries,
                                         bool wasThinking) {
  const std::string& t = event.Type;
  if (t == daemon::EventReset) {
    applyStreamReset(event);
  } else if (t == daemon::EventStatus) {
    applyStreamStatus(event);
  } else if (t == daemon::EventInput || t == daemon::EventTurnMembership) {
    // Its receipt settles its pending prompt in applyStreamInput (turns.cpp).
  } else if (t == daemon::EventText || t == daemon::EventThinking) {
    applyStreamTextOrThinking(event, entries, wasThinking);
  } else if (t == daemon::EventMessage) {
    clearAction();
  } else if (t == daemon::EventUser) {
    applyStreamUser(event);
  } else if (t == daemon::EventToolProgress) {
    applyStreamToolProgress(event);
  } else if (t == daemon::EventTool) {
    applyStreamTool(event, entries);
  } else if (t == daemon::EventUsage) {
    applyStreamUsage(event, entries, wasThinking);
  } else if (t == daemon::EventKernel) {
    if (event.Kernel) Status.ApplyKernel(*event.Kernel);
  } else if (t == daemon::EventGlances) {
    applyStreamGlances(event.Glances);
  } else if (t == daemon::EventCommitted) {
    History->Stamp(event.Seq);
  } else if (t == daemon::EventTurnCompleted) {
    // The turn is over, so a stop request is no longer pending. The outcome then leaves a lasting
    // mark: interrupted sets Stopped, failed sets TurnFailed, and both stay until a later event
    // such as user input clears them.
    clearAction();
    Stopping = false;
    if (event.Outcome == daemon::OutcomeInterrupted) Stopped = true;
    if (event.Outcome == daemon::OutcomeFailed) TurnFailed = true;
  } else if (t == daemon::EventRetry) {
    clearAction();
  } else if (t == daemon::EventError) {
    TurnFailed = true;
    clearAction();
    // An error puts the agent to rest, whereas a retry only clears the action and leaves the
    // running state alone.
    resting();
  }
}

// Rebuilds the chat from the snapshot in a fixed order: status and glances, then the emptied
// history with its shell commands, then the row caches and flags, and last the rows. Without a
// snapshot, the status, glances and side question stay as they are.
void chatRecord::applyStreamReset(const daemon::StreamEvent& event) {
  openingPreview.clear();
  if (event.Snapshot) {
    Status = event.Snapshot->Status;
    applyStreamGlances(event.Snapshot->Glances);
  }
  History->Clear();
  if (event.Snapshot) {
    // A snapshot names the session's side question, or none.
    const protocol::SideQuestion* side = event.SideQuestion ? &*event.SideQuestion : nullptr;
    if (!side && event.Snapshot->SideQuestion) side = &*event.Snapshot->SideQuestion;
    resetSideQuestion(side);
  }
  for (const protocol::ShellCommand& sc : event.ShellCommands) {
    HistoryEntry e;
    e.ID = sc.ID;
    e.Kind = std::string(transcript::KindShellCommand);
    e.ShellCommand = std::make_shared<const protocol::ShellCommand>(sc);
    // A command without a history position gets 0.
    e.Seq = sc.HistorySeq.value_or(0);
    History->Append(std::move(e));
  }
  ++burstEpoch;
  // The cached rows, spans and counters describe entries that have just been cleared, so they are
  // emptied together; leaving one behind would put rows and history out of step.
  settledLines.clear();
  settledSpans.clear();
  userRows.clear();
  droppedSettledLines = 0;
  droppedTailLines = 0;
  settledLinesBytes = 0;
  clearAction();
  Usage.reset();
  // The initial reset keeps notices that were raised before the stream began.
  if (event.Reset != daemon::ResetInitial) ClearNotices();
  Follow = true;
  TurnFailed = Stopping = Stopped = false;
  scrollOffset = 0;
  // Paging restarts from the event's cursor. An older page still loading belongs to the previous
  // history, so its flag is dropped as well.
  olderBefore = event.Before;
  olderMore = event.More;
  loadingOlder = false;
  olderFailed = false;  // a new cursor: the page that failed is not the one to ask for
  // The shell entries need their rows, or the rows would no longer match
  // the entries one span each.
  if (History->Len() > 0) rebuildSettledLinesWith({});
}

// Copies the run fields one by one, so the kernel state held in Status survives a status event.
void chatRecord::applyStreamStatus(const daemon::StreamEvent& event) {
  if (!event.Status) return;
  const daemon::AgentStatus& s = *event.Status;
  Status.Phase = s.Phase;
  Status.Running = s.Running;
  Status.Idle = s.Idle;
  Status.RunID = s.RunID;
  // A changed blocking reason can alter the space around the viewport, so the height is synced
  // only then.
  if (s.BlockingReason != Status.BlockingReason) {
    Status.BlockingReason = s.BlockingReason;
    syncViewportHeight();
  }
  reconcileStopped();
}

void chatRecord::applyStreamGlances(std::vector<daemon::PageGlance> glances) {
  Glances = std::move(glances);
  // New glances may make the sidebar appear or vanish. If its width still matches the laid-out
  // one, syncing the height is enough; otherwise the whole layout is computed again.
  if (sidebarWidth() == layoutSidebar) {
    syncViewportHeight();
  } else {
    SetSize(Width, Height);
  }
}

// New input starts afresh, so marks left by the previous turn go. A replayed input keeps the
// notices, since nobody has just sent it.
void chatRecord::applyStreamUser(const daemon::StreamEvent& event) {
  Stopped = TurnFailed = false;
  clearAction();
  if (!event.Replayed) ClearNotices();
  // An event without an operation ID settles no pending prompt. With an ID, the first match is
  // removed.
  if (!event.OperationID.empty()) {
    auto it = std::find_if(pendingUsers.begin(), pendingUsers.end(), [&](const PendingUserTurn& p) {
      return p.OperationID == event.OperationID;
    });
    if (it != pendingUsers.end()) pendingUsers.erase(it);
  }
}

// With several thinking entries the last one wins. Text that yields no line still shows as
// "thinking", so the label does not go blank.
void chatRecord::summariseThinking(const std::vector<HistoryEntry>& entries) {
  for (const HistoryEntry& e : entries) {
    if (e.Kind != transcript::KindThinking) continue;
    const std::string line = transcript::thinkingLine(e.Text);
    ThoughtProgressText = line.empty() ? "thinking" : line;
  }
}

// Old labels are cleared before the summary is made, or the new summary would be wiped. It is made
// only for a thinking event that leaves no active text after thinking was under way; empty text
// changes nothing at all.
void chatRecord::applyStreamTextOrThinking(const daemon::StreamEvent& event,
                                           const std::vector<HistoryEntry>& entries,
                                           bool wasThinking) {
  if (event.Text.empty()) return;
  settledToolLabel.clear();
  ThoughtProgressText.clear();
  working();
  Status.Phase = "reasoning";
  if (event.Type == daemon::EventThinking && transcript.activeText.empty() && wasThinking) {
    summariseThinking(entries);
  }
}

void chatRecord::applyStreamToolProgress(const daemon::StreamEvent& event) {
  if (event.Replayed) return;
  // A progress event without progress means that no call is under way, so every remembered call is
  // dropped with the labels.
  if (!event.Progress) {
    clearAction();
    return;
  }
  ThoughtProgressText.clear();
  working();
  Status.Phase = "tool";
  rememberProgress(*event.Progress);
}

void chatRecord::applyStreamTool(const daemon::StreamEvent& event,
                                 const std::vector<HistoryEntry>& entries) {
  ThoughtProgressText.clear();
  working();
  // Replayed tools do not become the current action. The running state set just above is undone by
  // the guard in handleStreamEvent.
  if (event.Replayed) return;
  // The call's progress is taken out of the map before the label is built, so the finished call no
  // longer counts as the latest one. Walking backwards picks the newest tool entry if the event
  // produced several.
  const std::optional<daemon::ToolProgress> progress = forgetProgress(event.ProgressCallID);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->Kind == transcript::KindTool) {
      settledToolLabel = actionLabel(progress ? &*progress : nullptr, &*it);
      break;
    }
  }
}

void chatRecord::applyStreamUsage(const daemon::StreamEvent& event,
                                  const std::vector<HistoryEntry>& entries, bool wasThinking) {
  Usage = event.Usage ? std::make_shared<const daemon::Usage>(*event.Usage) : nullptr;
  // A usage event can also end a thinking stretch, so the entries closed by it are summarised
  // here.
  if (wasThinking) summariseThinking(entries);
}

void chatRecord::working() {
  Status.Running = true;
  Status.Idle = false;
}

void chatRecord::resting() {
  Status.Running = false;
  Status.Idle = true;
  Status.Phase = "resting";
}

// ---- progress bookkeeping ----

void chatRecord::rememberProgress(const daemon::ToolProgress& progress) {
  // A repeated update moves its call to the end, keeping each ID once in the order. With calls a
  // and b, an update for a gives b, a, and latestProgress then returns a.
  if (progressByCallID.count(progress.CallID) > 0) std::erase(progressOrder, progress.CallID);
  progressByCallID[progress.CallID] = progress;
  progressOrder.push_back(progress.CallID);
  settledToolLabel.clear();
}

// Returns a copy that outlives the erased map entry, or nothing for an unknown call. Both
// containers change together, so latestProgress falls back to the call updated before this one.
std::optional<daemon::ToolProgress> chatRecord::forgetProgress(const std::string& callID) {
  auto it = progressByCallID.find(callID);
  if (it == progressByCallID.end()) return std::nullopt;
  daemon::ToolProgress p = std::move(it->second);
  progressByCallID.erase(it);
  std::erase(progressOrder, callID);
  return p;
}

// The pointer leads into progressByCallID, so it must not be kept past forgetProgress or
// clearAction.
const daemon::ToolProgress* chatRecord::latestProgress() const {
  if (progressOrder.empty()) return nullptr;
  auto it = progressByCallID.find(progressOrder.back());
  return it == progressByCallID.end() ? nullptr : &it->second;
}

void chatRecord::clearAction() {
  settledToolLabel.clear();
  ThoughtProgressText.clear();
  progressByCallID.clear();
  progressOrder.clear();
}

// Draws a new seed only when the mood or the latest call changes, so repeated events within one
// stretch keep the same seed.
void chatRecord::reseedMood() {
  const std::string mood = phaseMood();
  const daemon::ToolProgress* p = latestProgress();
  const std::string call = p ? p->CallID : std::string();
  if (stretch.mood == mood && stretch.call == call) return;
  stretch = {mood, call};
  // The shift drops one of the 64 random bits, so the value fits a signed 64-bit integer without
  // turning negative.
  moodSeed = static_cast<int64_t>(moodSource()() >> 1);
}

// ---- action labels and job commands ----

std::string chatRecord::toolLabel() const {
  // Streaming text or a thought summary takes precedence, and the empty result leaves room for it.
  // After those come the latest running call and then the last finished tool.
  if (!transcript.activeKind.empty() || !ThoughtProgressText.empty()) return {};
  if (const daemon::ToolProgress* p = latestProgress()) return liveActionLabel(*p);
  return settledToolLabel;
}

// A running python call is described by the jobs it has started, when there are some: one job
// gives "running make", two give "running 2 jobs: make, ctest". Without jobs the general label is
// used.
std::string chatRecord::liveActionLabel(const daemon::ToolProgress& progress) const {
  if (progress.Name == "python" && progress.Phase == "running") {
    const std::vector<std::string> jobs = runningJobCommands();
    if (jobs.size() == 1) return "running " + jobs.front();
    if (jobs.size() > 1) {
      return fmt::format("running {} jobs: {}", jobs.size(), fmt::join(jobs, ", "));
    }
  }
  return actionLabel(&progress, nullptr);
}

std::vector<std::string> chatRecord::runningJobCommands() const {
  std::vector<std::string> out;
  for (const protocol::KernelJob& job : startOrder(Status.Kernel().RunningJobs)) {
    // Cells are left out because the label is meant for the commands started, not the python cell
    // itself. Commands that reduce to an empty line are skipped too, so they do not count towards
    // the number of jobs.
    if (job.Kind == "cell") continue;
    std::string line = transcript::oneLine(job.Command);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> chatRecord::agedJobCommands() const {
  const std::vector<protocol::KernelJob> aged = agedJobs();
  std::vector<std::string> out;
  for (const protocol::KernelJob& job : aged) {
    // Top level is judged within the aged jobs, as in jobRows, not within all running jobs.
    if (!isTopLevelJob(job, aged)) continue;
    std::string line = transcript::oneLine(job.Command);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace veltra::chat
