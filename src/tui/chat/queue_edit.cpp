// Editing a queued message: a prompt the daemon accepted but has not yet
// delivered can be taken back into the composer, changed and saved, or
// removed by sending it empty, while it keeps its place in the queue. While
// it is open the chat holds it on the daemon under a lease, renewed at a
// third of the lease, so that the agent does not read it half-edited. The
// composer's own draft is put aside when the edit starts and comes back
// when it ends; when the agent read the message meanwhile, the draft and
// the edited text are joined so that nothing typed is lost.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/questions.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {

namespace {

template <typename M>
bool queueEditOurs(const chatRecord& c, const M& m) {
  return m.SessionID == c.SessionID && m.Generation == c.Generation;
}

bool apiCode(const Error& err, std::string_view code) {
  const auto* api = As<daemon::APIError>(err);
  return api != nullptr && api->Code == code;
}

bool queueEditBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

editDraft joinDrafts(editDraft first, editDraft second) {
  // The second draft's markers are renumbered after the first's attachments,
  // so both texts keep naming their own items.
  editDraft out = std::move(first);
  if (second.text.empty()) return out;
  auto [text, images] = second.images.resolve(second.text);
  auto [joined, pastes] = second.pastes.resolve(text);
  joined = out.images.adopt(joined, images);
  joined = out.pastes.adopt(joined, pastes);
  if (!out.text.empty()) out.text += "\n\n";
  out.text += joined;
  return out;
}

chatRecord::handled chatRecord::handleQueueEdit(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatQueueRenewMsg>()) {
    if (!queueEditOurs(*this, *m) || !editing || editing->id != m->ID) return {{}, true};
    // No hold request while a save is in flight; the next renewal follows
    // the stored lease.
    if (editing->saving) return {renewLater(m->ID, editing->lease), true};
    return {holdQueued(m->ID, true), true};
  }
  if (const auto* m = msg.As<ChatQueueEditedMsg>()) return {queueEdited(*m), true};
  if (const auto* m = msg.As<ChatQueueDroppedMsg>()) return {queueDropped(*m), true};
  if (const auto* m = msg.As<ChatQueueHeldMsg>()) return {queueHeld(*m), true};
  return {};
}

terminalui::Cmd chatRecord::startQueueEdit(std::string_view id) {
  auto from = pendingUsers.rbegin();
  if (!id.empty()) {
    from = std::find_if(pendingUsers.rbegin(), pendingUsers.rend(),
                        [&](const PendingUserTurn& p) { return p.OperationID == id; });
    if (from == pendingUsers.rend()) return {};
    ++from;  // the next older one
  }
  if (queueHold || (editing && editing->saving)) return {};
  const auto chosen = std::find_if(from, pendingUsers.rend(), [](const PendingUserTurn& p) {
    return p.Queued && !p.Expired && !p.OperationID.empty();
  });
  if (chosen == pendingUsers.rend()) return {};
  queueHold = true;
  return holdQueued(chosen->OperationID, false);
}

terminalui::Cmd chatRecord::holdQueued(std::string id, bool renew) const {
  if (!client) return {};
  return [c = client, id = std::move(id), renew, sid = SessionID,
          gen = Generation]() -> terminalui::Msg {
    ChatQueueHeldMsg m;
    m.SessionID = sid;
    m.Generation = gen;
    m.ID = id;
    m.Renew = renew;
    Result<int64_t> lease = daemon::HoldQueuedInput(Context::Background(), *c, id);
    if (lease.ok()) {
      m.LeaseMs = *lease;
    } else {
      m.Err = lease.error();
    }
    return m;
  };
}

terminalui::Cmd chatRecord::releaseQueued(std::string id) const {
  if (!client) return {};
  return [c = client, id = std::move(id)]() -> terminalui::Msg {
    IgnoreError(
        daemon::ReleaseQueuedInput(Context::Background(), *c, id));  // the lease runs out anyway
    return {};
  };
}

terminalui::Cmd chatRecord::dropQueued(std::string id) const {
  if (!client) return {};
  return [c = client, id = std::move(id), sid = SessionID, gen = Generation]() -> terminalui::Msg {
    ChatQueueDroppedMsg m;
    m.SessionID = sid;
    m.Generation = gen;
    m.ID = id;
    m.Err = daemon::CancelQueuedInput(Context::Background(), *c, id);
    return m;
  };
}

terminalui::Cmd chatRecord::renewLater(std::string id, Clock::duration lease) const {
  const Clock::duration wait = std::max<Clock::duration>(lease / 3, minRenewal);
  return terminalui::Tick(wait,
                          [id = std::move(id), sid = SessionID,
                           gen = Generation](Clock::time_point) -> terminalui::Msg {
                            return ChatQueueRenewMsg{sid, id, gen};
                          });
}

terminalui::Cmd chatRecord::queueHeld(const ChatQueueHeldMsg& msg) {
  if (!queueEditOurs(*this, msg)) return {};
  if (!msg.Renew) queueHold = false;
  const Clock::duration lease = std::chrono::milliseconds(msg.LeaseMs);
  if (msg.Renew) {
    if (!editing || editing->id != msg.ID) return {};
    if (!msg.Err) {
      editing->lease = lease;
      return renewLater(msg.ID, lease);
    }
    if (apiCode(msg.Err, "input_not_waiting")) {
      readUnderEdit();
      return {};
    }
    AddError("Could not keep the queued message on hold: " + msg.Err.Message());
    return renewLater(msg.ID, editing->lease);
  }
  if (msg.Err) {
    if (apiCode(msg.Err, "input_not_waiting")) {
      AddNotice("The agent already read that message, so it goes as it was sent.");
    } else {
      AddError("Could not edit the queued message: " + msg.Err.Message());
    }
    return {};
  }
  const auto turn = std::find_if(pendingUsers.begin(), pendingUsers.end(),
                                 [&](const PendingUserTurn& p) { return p.OperationID == msg.ID; });
  if (turn == pendingUsers.end()) return releaseQueued(msg.ID);
  terminalui::Cmd release;
  if (editing) {
    release = releaseQueued(editing->id);  // moved on to an older message; the stash stays
  } else {
    editing = queuedEdit{};
    editing->stash = currentDraft();
  }
  editing->id = msg.ID;
  editing->lease = lease;
  loadEditing(*turn);
  refreshViewportContent();
  return terminalui::Batch({std::move(release), renewLater(msg.ID, lease)});
}

void chatRecord::loadEditing(const PendingUserTurn& turn) {
  Images.clear();
  Pastes.clear();
  const std::string text = adoptMessage(turn.Text, turn.Images, turn.Pastes);
  replaceComposer(text, static_cast<int>(text.size()));
  editing->loaded = TextArea.Value();
  syncLayout();
}

editDraft chatRecord::currentDraft() const { return {TextArea.Value(), Images, Pastes}; }

terminalui::Cmd chatRecord::submitQueueEdit() {
  if (!editing || editing->saving || queueHold) return {};
  editing->saving = true;
  if (queueEditBlank(TextArea.Value())) return dropQueued(editing->id);
  // The edited text goes with the attachments its markers name, renumbered
  // as a prompt would be.
  resolvedDraft r = resolveComposer(TextArea.Value());
  if (!fitsOneMessage(r.images)) {
    editing->saving = false;
    return {};
  }
  if (!client) return {};
  return [c = client, id = editing->id, text = std::move(r.text), images = std::move(r.images),
          pastes = std::move(r.pastes), sid = SessionID, gen = Generation]() -> terminalui::Msg {
    ChatQueueEditedMsg m;
    m.SessionID = sid;
    m.Generation = gen;
    m.ID = id;
    m.Text = text;
    m.Images = images;
    m.Pastes = pastes;
    m.Err = daemon::EditQueuedInput(Context::Background(), *c, id, text, images, pastes);
    return m;
  };
}

terminalui::Cmd chatRecord::queueEdited(const ChatQueueEditedMsg& msg) {
  if (!queueEditOurs(*this, msg) || !editing || editing->id != msg.ID) return {};
  editing->saving = false;
  if (msg.Err) {
    if (apiCode(msg.Err, "input_not_waiting")) {
      readUnderEdit();
    } else {
      AddError("Could not save the edit: " + msg.Err.Message());
    }
    return {};
  }
  for (PendingUserTurn& p : pendingUsers) {
    if (p.OperationID != msg.ID) continue;
    p.Text = msg.Text;
    p.Images = msg.Images;
    p.Pastes = msg.Pastes;
    break;
  }
  leaveEdit(std::move(editing->stash));
  return {};
}

terminalui::Cmd chatRecord::queueDropped(const ChatQueueDroppedMsg& msg) {
  if (!queueEditOurs(*this, msg) || !editing || editing->id != msg.ID) return {};
  editing->saving = false;
  if (msg.Err && !apiCode(msg.Err, "queue_item_not_found")) {
    AddError("Could not cancel the queued message: " + msg.Err.Message());
    return {};
  }
  if (msg.Err) AddNotice("The agent already read that message.");
  std::erase_if(pendingUsers, [&](const PendingUserTurn& p) { return p.OperationID == msg.ID; });
  leaveEdit(std::move(editing->stash));
  reconcileStopped();
  return {};
}

terminalui::Cmd chatRecord::cancelEdit() {
  if (!editing) return {};
  terminalui::Cmd release = releaseQueued(editing->id);
  leaveEdit(std::move(editing->stash));
  return release;
}

void chatRecord::readUnderEdit() {
  AddNotice("The agent already read that message; what you typed stays in the composer.");
  leaveEdit(joinDrafts(std::move(editing->stash), currentDraft()));
}

void chatRecord::leaveEdit(editDraft draft) {
  editing.reset();
  Images = std::move(draft.images);
  Pastes = std::move(draft.pastes);
  replaceComposer(draft.text, static_cast<int>(draft.text.size()));
  syncLayout();
  refreshViewportContent();
}

std::vector<std::string> chatRecord::editBanner(int width) const {
  if (!editing) return {};
  const std::string text = editing->saving
                               ? "saving the edit…"
                               : "editing a queued message · send it empty to remove it";
  return {chrome::WarningStyle().Render(terminalui::Truncate(text, width))};
}

}  // namespace veltra::chat
