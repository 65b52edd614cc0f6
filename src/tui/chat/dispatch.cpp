// Update and the handler chain of the chat: every message goes down the
// links in a fixed order and the first that claims it ends the chain. The
// handlers here take session events and replies, stream state, ticks and
// metadata; each drops a reply made for another session or another chat
// record (a different generation), and the replies that can be overtaken
// also carry a revision or request number.
#include <fmt/format.h>

#include <utility>

#include "daemon/sessions/session_config.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {

namespace {

// Both fields must match: the session id turns away replies for another session, and Generation
// turns away a reply asked for by a different record of the same session. It works on any message
// type that has the two members.
template <typename M>
bool ours(const chatRecord& c, const M& m) {
  return m.SessionID == c.SessionID && m.Generation == c.Generation;
}

// Trailing slashes are dropped first, so "src/main/" gives "main"; a path without a slash comes
// back whole.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

terminalui::Cmd chatRecord::Update(const terminalui::Msg& msg) {
  // Older history pages bypass the chain; after any other message a view
  // resting at the top asks for the next older page.
  if (const auto* m = msg.As<ChatOlderLoadedMsg>()) {
    showOlder(*m);
    return {};
  }
  // The update has to finish before loadOlder is called, so that loadOlder judges the scroll
  // position this message left behind.
  terminalui::Cmd cmd = update(msg);
  return terminalui::Batch({std::move(cmd), loadOlder()});
}

terminalui::Cmd chatRecord::update(const terminalui::Msg& msg) {
  using link = handled (chatRecord::*)(const terminalui::Msg&);
  // A message that two links could claim goes to the earlier one, so moving an entry can change
  // behaviour.
  static constexpr link chain[] = {
      &chatRecord::handleBtwResult,
      &chatRecord::handleShellResult,
      &chatRecord::handleOperationResults,
      &chatRecord::handleQueueEdit,
      &chatRecord::handleInput,
      &chatRecord::handleSessionEventMsg,
      &chatRecord::handleStreamStateMsg,
  };
  for (link l : chain) {
    // The flag, not the command, ends the chain: a link may claim a message and still return an
    // empty command, as it does for a stale reply.
    auto [cmd, mine] = (this->*l)(msg);
    if (mine) return cmd;
  }
  return updateComposer(msg);
}

// The links of side questions are side_questions.cpp's, shell commands
// shell.cpp's, submitted turns turns.cpp's, queued edits queue_edit.cpp's,
// terminal input composer_keys.cpp's.

chatRecord::handled chatRecord::handleSessionEventMsg(const terminalui::Msg& msg) {
  if (auto h = handleQuestionsMsg(msg); h.second) return h;
  if (const auto* m = msg.As<ChatStatusMsg>()) return {handleStatusMsg(*m), true};
  if (const auto* m = msg.As<ChatStreamEventMsg>()) return {handleStreamEventMsg(*m), true};
  if (const auto* m = msg.As<ChatStatusPollMsg>()) {
    // A tick whose Poll number is out of date is claimed but starts nothing, so its chain of polls
    // dies out. The current chain goes on through handleStatusMsg, which asks for the next poll.
    if (ours(*this, *m) && m->Poll == statusPoll && !streamStopped && client) {
      return {statusCmd(), true};
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<artifactOpenResult>()) {
    // An error wins over a copied text, and a copied text over a notice, so at most one of the
    // three is reported.
    if (m->Err) {
      AddError(m->Err.Message());
      return {{}, true};
    }
    if (!m->Copied.empty()) return {copied(m->Copied), true};
    if (!m->Notice.empty()) AddNotice(m->Notice);
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatDirenvMsg>()) return {direnvAnswered(*m), true};
  if (const auto* m = msg.As<ChatHostMsg>()) {
    // The workspace is compared as well, because it may differ by now from the one the request was
    // made for. A failed reply leaves the earlier hostHome in place.
    if (ours(*this, *m) && m->Workspace == Workspace && !m->Err) {
      hostHome = daemon::SplitLocation(m->Status.Home).Path;
    }
    return {{}, true};
  }
  return {};
}

chatRecord::handled chatRecord::handleStreamStateMsg(const terminalui::Msg& msg) {
  if (auto h = handleChatMetadataMsg(msg); h.second) return h;
  if (const auto* m = msg.As<chatSignedInMsg>()) {
    signedIn(m->SessionID, m->Err);
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatStreamResultMsg>()) return {handleStreamResultMsg(*m), true};
  if (const auto* m = msg.As<ChatProgressTickMsg>()) return {handleProgressTickMsg(*m), true};
  if (const auto* m = msg.As<ChatStreamClosedMsg>()) {
    if (ours(*this, *m)) {
      clearAction();
      refreshViewportContent();
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<chatHostAuthMsg>()) {
    offerSignIn(m->SessionID, m->Generation, m->Status);
    return {{}, true};
  }
  return {};
}

chatRecord::handled chatRecord::handleChatMetadataMsg(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatLiveDrawMsg>()) {
    if (ours(*this, *m)) {
      liveDue = false;
      refreshViewportContent();
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<chatModelNameMsg>()) {
    // The reply counts only while its model and profile are still the selected ones. Both are
    // stored beside the label, which records what the label belongs to.
    if (ours(*this, *m) && m->Model == Model && m->Profile == Provider && !m->Err) {
      modelName = m->Label;
      modelNameID = m->Model;
      modelNameProfile = m->Profile;
      effortDefault = m->DefaultEffort;
      effortDefaultSource = m->DefaultEffortSource;
      effortProfile = m->ProfileEffort;
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<FileOpenResultMsg>()) {
    if (m->SessionID == SessionID && m->Err) {
      AddError(fmt::format("could not open {}: {}", lastElement(m->Target.Path), m->Err.Message()));
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatCacheFadeMsg>()) {
    // The fade goes on only for the usage still held. A newer usage event starts its own fade in
    // handleStreamEventMsg, so the older timer ends here instead of running beside it.
    if (ours(*this, *m) && m->Usage && m->Usage == Usage) return {cacheFadeCmd(), true};
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatWindowMsg>()) {
    // The window size and its model change together, since handleStreamEventMsg compares
    // windowModel with the usage's model to decide whether to read again. After a failed read the
    // old pair stays.
    if (ours(*this, *m) && !m->Err) {
      window = m->Tokens;
      windowModel = m->Model;
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatClearCopyStatusMsg>()) {
    // The revision keeps the timer of an earlier copy from wiping the status of a later one.
    if (ours(*this, *m) && m->Revision == copyStatusRevision) CopyStatus.clear();
    return {{}, true};
  }
  return {};
}

terminalui::Cmd chatRecord::handleStatusMsg(const ChatStatusMsg& msg) {
  if (!ours(*this, msg) || streamStopped) return {};
  // Each live event raises statusRevision, so a status asked for at revision 7 is ignored once an
  // event has made it 8. The commands at the end are still returned, which keeps the polling alive
  // after a stale or failed reply.
  if (!msg.Err && msg.Status && msg.Revision == statusRevision) {
    // Measured before Status and Glances are replaced, to detect whether the new values change the
    // transcript's height.
    const int before = layout().transcript;
    Status = *msg.Status;
    Glances = msg.Glances;
    // A changed sidebar width needs the full SetSize; a change in transcript height alone only
    // needs the viewport adjusted.
    if (sidebarWidth() != layoutSidebar) {
      SetSize(Width, Height);
    } else if (layout().transcript != before) {
      syncViewportHeight();
    }
    // A session that reports Running together with Idle counts as not running.
    const bool notRunning = !Status.Running || Status.Idle;
    const bool currentProgress =
        !progressOrder.empty() && progressByCallID.count(progressOrder.back()) > 0;
    // Worked out before settleActiveStream runs, because settling may alter the state it is read
    // from.
    const bool turnOpen = transcript.turn && (transcript.turn->live || transcript.turn->tools > 0 ||
                                              transcript.turn->start < transcript.turn->last);
    const bool inProgress = currentProgress || !settledToolLabel.empty() ||
                            !ThoughtProgressText.empty() || !transcript.activeKind.empty() ||
                            turnOpen;
    // The status says the work is over while the chat still shows some in progress, so the
    // leftovers are settled here without waiting for a closing stream event.
    if (inProgress && notRunning) {
      settleActiveStream();
      clearAction();
      if (turnOpen) {
        for (transcript::HistoryEntry& e : transcript.closeTurn(false)) {
          appendSettledEntry(std::move(e));
        }
      }
      refreshViewportContent();
    }
    const bool waiting = std::any_of(pendingUsers.begin(), pendingUsers.end(),
                                     [](const PendingUserTurn& p) { return !p.Expired; });
    // Stopping turns into Stopped only when nothing is being sent, no interrupt is deferred and no
    // unexpired user turn is pending; otherwise a later status decides.
    if (Stopping && !isSending && !interruptDeferred && !waiting && notRunning) {
      Stopping = false;
      Stopped = true;
      clearAction();
    }
    reseedMood();
  }
  return terminalui::Batch({startAnimation(), statusPollCmd(), hostHomeCmd()});
}

terminalui::Cmd chatRecord::handleStreamEventMsg(const ChatStreamEventMsg& msg) {
  if (!ours(*this, msg) || streamStopped) return {};
  showUnreadableHistory({});  // the stream delivers again: the history was read
  const daemon::StreamEvent& event = msg.Event;
  // Replayed events retell the past and so do not outdate a status request already under way.
  if (!event.Replayed) ++statusRevision;
  if (event.Type == "invalidate") {
    // The workspace acts on the resource flags itself; a question-set
    // invalidation brings a fresh question list.
    if (event.Invalidation && event.Invalidation->URL.starts_with("/extensions/questions/")) {
      return terminalui::Batch({loadQuestionsCmd(false), waitForNextEvent()});
    }
    return waitForNextEvent();
  }
  // These copies and shellID are taken before handleStreamEvent changes the state; the comparison
  // below needs the old values.
  const size_t entriesBefore = History ? History->Entries().size() : 0;
  const std::string textBefore = transcript.activeText;
  const std::string kindBefore = transcript.activeKind;
  const std::string messageBefore = transcript.activeMessageID;
  const std::string shellID = shellIDToRefresh(event);
  handleStreamEvent(event);

  terminalui::Cmd liveCmd;
  // True when the event merely lengthened the active text, say from 40 to 55 bytes, with the same
  // kind, message and entry count. Only such an event may have its drawing put off; any other
  // change is drawn at once.
  const bool grewOnly = !textBefore.empty() && transcript.activeText.size() > textBefore.size() &&
                        transcript.activeKind == kindBefore &&
                        transcript.activeMessageID == messageBefore &&
                        (History ? History->Entries().size() : 0) == entriesBefore;
  if (grewOnly && now() - liveDrawn < liveInterval) {
    liveCmd = drawLiveLater();
  } else {
    refreshViewportContent();
  }
  terminalui::Cmd windowRead, fade;
  if (event.Type == "usage") {
    fade = cacheFadeCmd();
    if (Usage && (!windowModel || *windowModel != Usage->Model))
      windowRead = windowCmd(Usage->Model);
  }
  std::vector<terminalui::Cmd> cmds = streamReconcileCmds(event);
  // Each path past the guard asks for the next event again; without that the chat would stop
  // taking deliveries.
  cmds.push_back(waitForNextEvent());
  cmds.push_back(startAnimation());
  cmds.push_back(std::move(windowRead));
  cmds.push_back(std::move(fade));
  cmds.push_back(std::move(liveCmd));
  // An expanded command whose output grew is loaded again.
  if (!shellID.empty()) cmds.push_back(shellOutputCmd(shellID));
  return terminalui::Batch(std::move(cmds));
}

// Names an entry only if its output was loaded, it is open and the event reports more bytes than
// are held. With 4096 bytes loaded, a report of 4096 gives an empty id and one of 5000 gives the
// entry's id.
std::string chatRecord::shellIDToRefresh(const daemon::StreamEvent& event) const {
  if (event.Type != "shell_command" || !event.ShellCommand || event.ShellCommand->ID.empty() ||
      !History) {
    return {};
  }
  const int64_t i = History->Find(event.ShellCommand->ID);
  if (i < 0) return {};
  const transcript::HistoryEntry& e = History->Entries()[static_cast<size_t>(i)];
  if (!e.ShellOutputLoaded || !Renderer.isOpen(transcript::entryKey(e))) return {};
  if (static_cast<int64_t>(e.ShellExpandedOutput.size()) >= event.ShellCommand->OutputBytes) {
    return {};
  }
  return e.ID;
}

std::vector<terminalui::Cmd> chatRecord::streamReconcileCmds(const daemon::StreamEvent& event) {
  // A "reset", or a live "user" event while sets are shown, re-lists the
  // question sets; the pending inputs are brought in line in turns.cpp.
  applyStreamInput(event);
  if (event.Type == "reset") {
    std::vector<terminalui::Cmd> cmds{loadQuestionsCmd(false)};
    for (terminalui::Cmd& c : requeryLiveOperations()) cmds.push_back(std::move(c));
    return cmds;
  }
  if (event.Type == "user" && !event.Replayed && !questions.sets.empty()) {
    return {loadQuestionsCmd(false)};
  }
  return {};
}

terminalui::Cmd chatRecord::handleProgressTickMsg(const ChatProgressTickMsg& msg) {
  if (!ours(*this, msg) || streamStopped) return {};
  // Returning no command ends the tick chain, and clearing animationActive records that none is
  // running.
  if (!animating() || blurred) {
    animationActive = false;
    return {};
  }
  ++ProgressFrame;
  progressAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return progressTickCmd();
}

terminalui::Cmd chatRecord::handleStreamResultMsg(const ChatStreamResultMsg& msg) {
  if (!ours(*this, msg) || streamStopped) return {};
  clearAction();
  const std::string why = msg.Err ? msg.Err.Message() : std::string("stream ended");
  // Retrying and Recovering both leave the stream in use, so they keep waiting for deliveries. Any
  // other result is final.
  if (msg.Retrying) {
    // One notice for as long as the history cannot be read; what the chat
    // shows stays as it is.
    showUnreadableHistory(
        fmt::format("The session's history could not be read: {}. Retrying.", why));
    return waitForNextEvent();
  }
  if (msg.Recovering) {
    AddNotice(fmt::format("Stream data could not be read; refreshing history: {}", why));
    return waitForNextEvent();
  }
  // From here on the handlers for status, stream events, ticks and polls ignore what arrives, so
  // nothing more is requested through them.
  streamStopped = true;
  animationActive = false;
  AddError(fmt::format("Session stream stopped: {}. Reopen the session to reconnect.", why));
  refreshViewportContent();
  return {};
}

}  // namespace veltra::chat
