// Submitted inputs from their send until the daemon has settled them. A
// prompt, continuation or command input is one idempotent write under a
// client-made identifier; its outcome arrives by the reply to the write, by
// receipts read back every receiptPoll while it stays open, and by input
// events on the stream. The chat never writes an uncertain input again: the
// client library settles what it can inside SubmitOperation, and whatever
// stays open is read back, never re-sent. The stop request, restoring
// cancelled prompts and the resend after a folder change live here too.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "daemon/core/errors.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat {

namespace {

template <typename M>
bool turnsOurs(const chatRecord& c, const M& m) {
  return m.SessionID == c.SessionID && m.Generation == c.Generation;
}

std::string_view turnsTrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool turnsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

bool folderCode(const Error& err) {
  const auto* api = As<daemon::APIError>(err);
  return api && (api->Code == "workspace_invalid" || api->Code == "workspace_unavailable");
}

}  // namespace

chatRecord::handled chatRecord::handleOperationResults(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatInterruptMsg>()) return {handleInterruptMsg(*m), true};
  if (const auto* m = msg.As<ChatTurnSentMsg>()) return {handleTurnSentMsg(*m), true};
  if (const auto* m = msg.As<ChatOperationPollMsg>()) {
    if (!turnsOurs(*this, *m) || !m->Handle || !operationRecoverable(*m->Handle)) return {{}, true};
    return {queryOperationCmd(m->Handle), true};
  }
  if (const auto* m = msg.As<ChatOperationResolvedMsg>()) {
    return {handleOperationResolvedMsg(*m), true};
  }
  return {};
}

terminalui::Cmd chatRecord::sendCmd(std::shared_ptr<const daemon::OperationHandle> handle,
                                    std::string text, std::vector<daemon::ImageAttachment> images,
                                    std::vector<std::string> pastes, bool continueTurn) const {
  if (!client || !handle) return {};
  // No deadline of the chat's own: the client applies its operation
  // budgets, and a write already under way is not cut short by the screen.
  return [c = client, h = std::move(handle), text = std::move(text), images = std::move(images),
          pastes = std::move(pastes), continueTurn, id = SessionID,
          gen = Generation]() -> terminalui::Msg {
    ChatTurnSentMsg m;
    m.Handle = h;
    m.OperationID = h->ID();
    m.SessionID = id;
    m.Generation = gen;
    m.Prompt = text;
    m.Images = images;
    m.Pastes = pastes;
    m.Continue = continueTurn;
    Result<daemon::SendResult> sent = c->SubmitOperation(Context::Background(), h);
    if (!sent.ok()) {
      m.Err = sent.error();
      return m;
    }
    m.OK = sent->OK;
    m.Queued = sent->Queued;
    m.AcceptanceOrder = sent->AcceptanceOrder;
    return m;
  };
}

terminalui::Cmd chatRecord::resolveOperationCmd(
    std::shared_ptr<const daemon::OperationHandle> handle) const {
  if (!handle) return {};
  return terminalui::Tick(receiptPoll,
                          [h = std::move(handle), id = SessionID,
                           gen = Generation](Clock::time_point) -> terminalui::Msg {
                            return ChatOperationPollMsg{h, id, gen};
                          });
}

terminalui::Cmd chatRecord::queryOperationCmd(
    std::shared_ptr<const daemon::OperationHandle> handle) const {
  if (!client || !handle) return {};
  return [c = client, ctx = streamCtx, h = std::move(handle), id = SessionID,
          gen = Generation]() -> terminalui::Msg {
    ChatOperationResolvedMsg m;
    m.Handle = h;
    m.SessionID = id;
    m.Generation = gen;
    Result<daemon::InputReceipt> r = c->ResolveOperation(ctx, *h);
    if (r.ok()) {
      m.Receipt = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

terminalui::Cmd chatRecord::interruptCmd() const {
  if (!client) return {};
  return [c = client, st = Status, id = SessionID, gen = Generation]() -> terminalui::Msg {
    ChatInterruptMsg m;
    m.SessionID = id;
    m.Generation = gen;
    Result<daemon::Interrupted> r = c->InterruptObserved(Context::Background(), st);
    if (!r.ok()) {
      m.Err = r.error();
      return m;
    }
    m.Interrupted = r->Requested;
    m.Cancelled = r->CancelledInputIDs;
    return m;
  };
}

bool chatRecord::operationRecoverable(const daemon::OperationHandle& handle) const {
  const std::string& id = handle.ID();
  for (const PendingUserTurn& p : pendingUsers) {
    if (p.OperationID == id) return !p.Expired;
  }
  const auto it = pendingContinuations.find(id);
  return it != pendingContinuations.end() && !it->second.Expired;
}

void chatRecord::raiseInputOrder(int64_t order) {
  Status.InputOrder = std::max(Status.InputOrder, order);
}

terminalui::Cmd chatRecord::handleTurnSentMsg(const ChatTurnSentMsg& msg) {
  if (!turnsOurs(*this, msg)) return {};
  isSending = false;
  if (msg.Err) return handleTurnSentError(msg);
  raiseInputOrder(msg.AcceptanceOrder);
  if (msg.Queued) {
    for (PendingUserTurn& p : pendingUsers) {
      if (p.OperationID == msg.OperationID && !p.Queued) {
        p.Queued = true;
        refreshViewportContent();
        break;
      }
    }
  }
  std::vector<terminalui::Cmd> cmds;
  const bool listed =
      std::any_of(pendingUsers.begin(), pendingUsers.end(),
                  [&](const PendingUserTurn& p) { return p.OperationID == msg.OperationID; });
  if (msg.Handle && (msg.Continue || listed)) cmds.push_back(resolveOperationCmd(msg.Handle));
  if (interruptDeferred) {
    interruptDeferred = false;
    Stopping = true;
    cmds.push_back(interruptCmd());
  } else {
    reconcileStopped();
  }
  return terminalui::Batch(std::move(cmds));
}

terminalui::Cmd chatRecord::handleTurnSentError(const ChatTurnSentMsg& msg) {
  interruptDeferred = false;
  const bool live = msg.Handle && operationRecoverable(*msg.Handle);
  if (As<daemon::UncertainOutcomeError>(msg.Err)) {
    if (live && daemon::IsOperationExpired(msg.Err)) {
      ChatOperationResolvedMsg r;
      r.Err = msg.Err;
      r.Handle = msg.Handle;
      r.SessionID = SessionID;
      r.Generation = Generation;
      return Update(terminalui::Msg(std::move(r)));
    }
    AddError(msg.Continue ? "Not sure whether the continuation was accepted. Checking…"
                          : "Not sure whether that message was accepted. Checking…");
    refreshViewportContent();
    return live ? resolveOperationCmd(msg.Handle) : terminalui::Cmd{};
  }
  // The input was not taken.
  pendingContinuations.erase(msg.OperationID);
  if (!msg.Continue) {
    const auto it =
        std::find_if(pendingUsers.begin(), pendingUsers.end(),
                     [&](const PendingUserTurn& p) { return p.OperationID == msg.OperationID; });
    if (it != pendingUsers.end()) {
      PendingUserTurn turn = std::move(*it);
      pendingUsers.erase(it);
      // The prompt comes back after whatever the user typed meanwhile, as a
      // stop restores cancelled prompts: a composer that holds text must not
      // lose the prompt, nor have its own text replaced.
      turn.Text = msg.Prompt;
      turn.Images = msg.Images;
      turn.Pastes = msg.Pastes;
      restorePrompts({std::move(turn)});
    }
  }
  terminalui::Cmd picker;
  if (folderCode(msg.Err) && !Workspace.empty()) {
    Status.Running = false;
    Status.Idle = true;
    WorkspaceRetry retry{Workspace, msg.Prompt, msg.Images, msg.Pastes, msg.Continue};
    picker = [retry = std::move(retry)] { return terminalui::Msg(ChatOpenFolderPickerMsg{retry}); };
  } else {
    AddError(fmt::format("Could not send the message: {}", msg.Err.Message()));
    transcript::HistoryEntry e;
    e.Kind = std::string(transcript::KindError);
    e.Text = msg.Err.Message();
    e.Timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    e.ComputeSize();
    appendSettledEntry(std::move(e));
  }
  refreshViewportContent();
  return picker;
}

terminalui::Cmd chatRecord::handleOperationResolvedMsg(const ChatOperationResolvedMsg& msg) {
  if (!turnsOurs(*this, msg) || !msg.Handle || !operationRecoverable(*msg.Handle)) return {};
  const std::string& id = msg.Handle->ID();
  auto turn = std::find_if(pendingUsers.begin(), pendingUsers.end(),
                           [&](const PendingUserTurn& p) { return p.OperationID == id; });
  const bool prompt = turn != pendingUsers.end();
  if (msg.Err && daemon::IsOperationExpired(msg.Err)) {
    if (prompt) {
      turn->Expired = true;
    } else {
      pendingContinuations[id] = pendingOperation{msg.Handle, true};
    }
    refreshViewportContent();
    reconcileStopped();
    return {};
  }
  const bool rejected = msg.Receipt.Admission == "rejected";
  if (!msg.Err && (rejected || msg.Receipt.Settled())) {
    pendingContinuations.erase(id);
    dropSignIn();
    if (rejected) {
      ClearNotices();
      AddError(msg.Receipt.Rejection().Message());
    }
    if (prompt) {
      PendingUserTurn gone = std::move(*turn);
      pendingUsers.erase(turn);
      // A refused prompt comes back into the composer rather than vanish
      // with what the user wrote.
      if (rejected) restorePrompts({std::move(gone)});
    }
    refreshViewportContent();
    reconcileStopped();
    return {};
  }
  std::string detail;
  if (!msg.Err) {
    raiseInputOrder(msg.Receipt.InputOrder());
    detail = msg.Receipt.BlockingDetail();
    if (prompt) {
      turn->Queued = true;
      turn->BlockingReason = detail;
      refreshViewportContent();
    }
  }
  return terminalui::Batch({resolveOperationCmd(msg.Handle), hostAuthCmd(detail)});
}

terminalui::Cmd chatRecord::handleInterruptMsg(const ChatInterruptMsg& msg) {
  if (!turnsOurs(*this, msg)) return {};
  if (msg.Err || !msg.Interrupted) Stopping = false;
  if (msg.Err) {
    transcript::HistoryEntry e;
    e.Kind = std::string(transcript::KindError);
    e.Text = "Could not stop the current reply: " + msg.Err.Message();
    e.Timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    e.ComputeSize();
    appendSettledEntry(std::move(e));
  }
  restoreCancelled(msg.Cancelled);
  reconcileStopped();
  refreshViewportContent();
  return {};
}

void chatRecord::applyInputReceipt(const daemon::InputReceipt& receipt) {
  raiseInputOrder(receipt.InputOrder());
  const auto turn =
      std::find_if(pendingUsers.begin(), pendingUsers.end(),
                   [&](const PendingUserTurn& p) { return p.OperationID == receipt.ID; });
  if (turn != pendingUsers.end()) {
    turn->Queued = receipt.Pending();
    if (receipt.Settled()) pendingUsers.erase(turn);
  } else if (receipt.Settled()) {
    pendingContinuations.erase(receipt.ID);
  }
  reconcileStopped();
}

// The input side of a stream event (called for every event, beside
// handleStreamEvent): a receipt carried by an event is applied, and the user
// message the daemon publishes under an input's identifier takes the place
// of its pending turn.
void chatRecord::applyStreamInput(const daemon::StreamEvent& event) {
  if ((event.Type == daemon::EventInput || event.Type == daemon::EventTurnMembership) &&
      event.Receipt) {
    applyInputReceipt(*event.Receipt);
    refreshViewportContent();
    return;
  }
  if (event.Type == daemon::EventUser && !event.OperationID.empty()) {
    const auto turn =
        std::find_if(pendingUsers.begin(), pendingUsers.end(),
                     [&](const PendingUserTurn& p) { return p.OperationID == event.OperationID; });
    if (turn != pendingUsers.end()) {
      pendingUsers.erase(turn);
      refreshViewportContent();
    }
  }
}

std::vector<terminalui::Cmd> chatRecord::requeryLiveOperations() const {
  std::vector<terminalui::Cmd> cmds;
  for (const PendingUserTurn& p : pendingUsers) {
    if (p.Operation && !p.Expired) cmds.push_back(queryOperationCmd(p.Operation));
  }
  for (const auto& [id, op] : pendingContinuations) {
    if (op.Operation && !op.Expired) cmds.push_back(queryOperationCmd(op.Operation));
  }
  return cmds;
}

void chatRecord::restoreCancelled(const std::vector<std::string>& ids) {
  std::vector<PendingUserTurn> gone;
  std::vector<PendingUserTurn> kept;
  for (PendingUserTurn& p : pendingUsers) {
    if (std::find(ids.begin(), ids.end(), p.OperationID) != ids.end()) {
      gone.push_back(std::move(p));
    } else {
      kept.push_back(std::move(p));
    }
  }
  // Every turn was moved out of pendingUsers: the kept ones go back even
  // when the stop cancelled none, or a turn the daemon still holds would
  // be left without its text and its identity.
  pendingUsers = std::move(kept);
  restorePrompts(std::move(gone));
}

void chatRecord::restorePrompts(std::vector<PendingUserTurn> turns) {
  if (turns.empty()) return;
  std::vector<std::string> parts;
  const std::string current(turnsTrimRight(TextArea.Value()));
  if (!turnsBlank(current)) parts.push_back(current);
  for (PendingUserTurn& t : turns) {
    // Each prompt's markers are renumbered after the attachments already
    // in the composer.
    parts.push_back(adoptMessage(t.Text, t.Images, t.Pastes));
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += parts[i];
  }
  putBackComposer(text);
  refreshViewportContent();
}

void chatRecord::reconcileStopped() {
  if (!Stopping || isSending || interruptDeferred || pendingSendCount() > 0) return;
  if (Status.Running && !Status.Idle) return;
  Stopping = false;
  Stopped = true;
  clearAction();
}

terminalui::Cmd chatRecord::Moved(std::optional<WorkspaceRetry> retry,
                                  const daemon::Session& session) {
  dropSignIn();
  ++moves;
  movedRetry = retry.has_value();
  const std::string before = Workspace;
  Workspace = session.Workspace;
  hostHome.clear();
  direnvAsk.clear();
  // The move hint and the host of the new folder join here with the
  // moved-session notices.
  rebuildSettledLines();
  refreshViewportContent();
  (void)before;
  terminalui::Cmd check = direnvCmd();
  return terminalui::Batch({resend(std::move(retry)), std::move(check)});
}

terminalui::Cmd chatRecord::resend(std::optional<WorkspaceRetry> retry) {
  if (!retry) return {};
  // The prompt was sent resolved: its markers number its lists 1 … k, which
  // an emptied set takes back under the same numbers.
  Images.clear();
  Pastes.clear();
  const std::string prompt = adoptMessage(retry->Prompt, retry->Images, retry->Pastes);
  TextArea.Reset();
  syncLayout();
  std::vector<terminalui::Cmd> cmds;
  submitInput(retry->Continue ? std::string_view(".") : std::string_view(prompt), cmds);
  return terminalui::Batch(std::move(cmds));
}

}  // namespace veltra::chat
