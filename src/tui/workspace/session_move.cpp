// The move of a session to another folder or another machine's daemon:
// "/cd" routing, the dialog's preflight, the transfer started under a
// client-made identifier and polled 500 ms after each answer, the
// checklist and its finish, the attach to the target daemon with a nested
// workspace over it, the detach, and the markers on the session.
#include <fmt/format.h>
#include <chrono>

#include "cellvane/styled_string.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/sessions/transfers.hpp"
#include "platform/strings.hpp"
#include "platform/sys/uuid.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/place.hpp"
#include "tui/workspace/detail/move_messages.hpp"
#include "tui/workspace/pane_reports.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using namespace std::chrono_literals;
using terminalclient::Received;

namespace {

// Even without a command the message counts as handled, which is how late answers are swallowed.
Received claimedWith(terminalui::Cmd cmd = {}) { return {true, std::move(cmd)}; }

// Gives a single tick. handleActiveCD asks for the next one while the dialog still waits for
// something, and the generation lets it drop a tick that belongs to an earlier dialog.
terminalui::Cmd tickCmd(const TickFunc& tick, int64_t gen) {
  return useTick(tick, 500ms, [gen](auto) -> terminalui::Msg { return cdTickMsg{gen}; });
}

// The preflight: a place that is not yet host ":" absolute path is listed on
// its host first, so that the daemon is asked about the folder itself.
terminalui::Cmd preflightCmd(std::shared_ptr<daemon::Connection> conn, std::string sessionID,
                             std::string target, int64_t gen) {
  // Everything is captured by value, because the dialog may have been closed or replaced by the
  // time this runs; Gen is what ties the answer to its dialog.
  return [conn = std::move(conn), sessionID = std::move(sessionID), target = std::move(target),
          gen]() -> terminalui::Msg {
    // The 30 seconds cover the listing and the preflight together, not each of them.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    cdPreflightMsg out;
    out.Gen = gen;
    out.Target = target;
    const daemon::SplitLocationResult split = daemon::SplitLocation(target);
    std::string resolved = target;
    // "build:/srv/app" goes straight to the preflight; "/srv/app" lacks a host and "build:~/app"
    // an absolute path, so both are listed first.
    if (split.Host.empty() || !split.Path.starts_with('/')) {
      auto list = daemon::ListFolders(ctx, conn.get(), target);
      if (!list.ok()) {
        cancel();
        out.Err = list.error();
        return out;
      }
      // A listing may answer with a bare path. The host is then taken from what was asked:
      // "/home/u/app" listed for "build:~/app" becomes "build:/home/u/app".
      resolved = daemon::SplitLocation(list->Path).Host.empty()
                     ? tuishared::splitHost(target).Host + ":" + list->Path
                     : list->Path;
    }
    // Set before the preflight is asked, so the dialog takes over the resolved place even when the
    // preflight fails. After a failed listing Target is still the place as it was passed in.
    out.Target = resolved;
    auto preflight = daemon::PreflightTransfer(ctx, conn.get(), sessionID, resolved);
    cancel();
    if (!preflight.ok()) {
      out.Err = preflight.error();
      return out;
    }
    out.Preflight = std::move(*preflight);
    return out;
  };
}

// Reaches the target daemon and reads what a nested workspace needs: the
// session, the session list and the settings.
terminalui::Cmd attachCmd(std::string home, std::string transferID,
                          std::shared_ptr<daemon::Connection> local, std::string sessionID,
                          std::string host, std::string draft, Workspace::AttachOpener open) {
  // Mutable because the session's identifier and the home may be replaced by what the transfer's
  // record says.
  return [home = std::move(home), transferID = std::move(transferID), local = std::move(local),
          sessionID = std::move(sessionID), host = std::move(host), draft = std::move(draft),
          open = std::move(open)]() mutable -> terminalui::Msg {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
    // Needed when the caller knows only the transfer, as attachMoved does; movedAway already holds
    // the daemon's answer and passes no identifier. A failed read does not end the attach: it goes
    // on with the session identifier given and an empty home.
    if (home.empty() && !transferID.empty()) {
      daemon::MoveOutcome read = daemon::GetTransfer(ctx, local.get(), transferID);
      if (!read.Err) {
        if (!read.Move.TargetSessionID.empty()) sessionID = read.Move.TargetSessionID;
        home = read.Move.TargetHome;
      }
    }
    attachedMsg out;
    out.Host = host;
    out.Home = home;
    out.Draft = draft;
    auto opened = open(ctx, host, home);
    if (!opened.ok()) {
      cancel();
      out.Err = opened.error();
      return out;
    }
    std::shared_ptr<remote::Attachment> attachment = std::move(*opened);
    daemon::Connection* remoteConn = attachment->Conn.get();
    // From here on the attachment is open, so each failed read has to go through this, which
    // closes it. The wrapping tells the user that the host was reached and that a later step
    // failed.
    auto fail = [&](const Error& err) -> terminalui::Msg {
      attachment->Close();
      cancel();
      out.Err = Wrap(err, fmt::format("the daemon on {} answered, but", host));
      return out;
    };
    auto session = daemon::GetSession(ctx, remoteConn, sessionID);
    if (!session.ok()) return fail(session.error());
    auto sessions = daemon::ListSessions(ctx, remoteConn);
    if (!sessions.ok()) return fail(sessions.error());
    auto settings = daemon::GetSettings(ctx, remoteConn);
    if (!settings.ok()) return fail(settings.error());
    cancel();
    out.Session = std::move(*session);
    out.Sessions = std::move(*sessions);
    out.Settings = std::move(*settings);
    // The message gets the attachment only once all three reads have succeeded; attached then
    // either keeps it or closes it.
    out.Attachment = std::move(attachment);
    return out;
  };
}

}  // namespace

// Resolves what was typed against the current folder first and looks for a named host in the
// result. Host decides in invokeCDCommand between the dialog and a plain move to a folder.
CDTarget cdTarget(std::string_view current, std::string_view typed) {
  CDTarget t;
  t.Place = folders::folderRequest(current, typed);
  t.Host = tuishared::splitHost(t.Place).Named;
  return t;
}

// An opener set on the workspace wins over remote::Open. It is returned by value, so the attach
// command can keep it while it runs off the loop.
Workspace::AttachOpener Workspace::attachOpener() const {
  if (openAttachment) return openAttachment;
  return [](const Context& ctx, std::string_view host,
            std::string_view home) -> Result<std::unique_ptr<remote::Attachment>> {
    return remote::Open(ctx, host, home);
  };
}

// ---- /cd ----

terminalui::Cmd Workspace::invokeCDCommand(std::string_view text) {
  // A pending move comes before whatever was typed: its checklist has to be dealt with first, so
  // "/cd" with any argument leads back to it.
  if (sessionActive() && ActiveSession->MovePending) return reopenChecklist(ActiveSession->ID);
  // The chat passes what follows the first blank; blanks around a folder
  // are not part of it.
  const std::string typed(TrimSpace(text));
  // Without a folder, or without a session to move, there is nothing to route, and the picker asks
  // instead.
  if (typed.empty() || !sessionActive()) return openFolderPicker(std::nullopt);
  CDTarget target = cdTarget(ActiveSession->Workspace, typed);
  if (target.Host) return askCD(std::move(target.Place), std::nullopt);
  // The session's validators are read now, on the loop (the source is
  // pinned by moveCmd): the move runs beside it and never reads the
  // workspace.
  return folders::moveCmd(ActiveSession->Workspace, typed, folderSource(true), ActiveSession->ID,
                          std::nullopt);
}

// Replaces any dialog already open. The fresh generation makes answers still on their way to the
// old one count as stale. The preflight and the tick start together, so the dialog is animated
// while it waits.
terminalui::Cmd Workspace::askCD(std::string target, std::optional<WorkspaceRetry> retry) {
  if (!sessionActive()) return {};
  cd = std::make_unique<folders::cdQuestion>();
  cd->sessionID = ActiveSession->ID;
  cd->target = std::move(target);
  cd->retry = std::move(retry);
  cd->gen = NextGeneration();
  cd->phase = folders::cdAsk;
  return terminalui::Batch(
      {preflightCmd(Conn, cd->sessionID, cd->target, cd->gen), tickCmd(Tick, cd->gen)});
}

// Rebuilds the dialog from the session's pending marker, which holds just the host and the
// transfer's identifier; the rest comes from reading the transfer again. Does nothing when the
// session is unknown or has no pending move.
terminalui::Cmd Workspace::reopenChecklist(std::string_view sessionID) {
  std::optional<daemon::Session> s = session(sessionID);
  if (!s || !s->MovePending) return {};
  cd = std::make_unique<folders::cdQuestion>();
  cd->sessionID = std::string(sessionID);
  daemon::TransferPreflight marker;
  marker.Host = s->MovePending->Host;
  cd->preflight = marker;
  cd->transferID = s->MovePending->TransferID;
  cd->gen = NextGeneration();
  // handleActiveCD accepts the answer to readMove only in this phase; moveProgressed then sets the
  // phase the transfer is really in.
  cd->phase = folders::cdMoving;
  // The transfer already exists on the daemon, so a retry after a failed read must read it again
  // and not start it: startMove decides that by this flag.
  cd->listed = true;
  return terminalui::Batch({readMove(), tickCmd(Tick, cd->gen)});
}

// ---- routing ----

Received Workspace::handleCD(const terminalui::Msg& msg) {
  // These four are handled whether or not a dialog is open, so they come before the check of cd.
  // An attach begun by attachMoved, for one, has no dialog when its attachedMsg arrives.
  if (const auto* m = msg.As<cdAskMsg>()) return claimedWith(askCD(m->Target, m->Retry));
  if (const auto* m = msg.As<attachedMsg>()) return claimedWith(attached(*m));
  if (const auto* m = msg.As<ChatAttachMsg>())
    return claimedWith(attachMoved(m->SessionID, m->Draft));
  if (const auto* m = msg.As<ChatChecklistMsg>()) return claimedWith(reopenChecklist(m->SessionID));
  if (!cd) return {};
  return handleActiveCD(msg);
}

// Needs cd to be set. Answers to the dialog's own commands are claimed even when stale, but act
// only if the generation matches and, for moves, polls and finishes, the phase still expects them.
// Input comes last and is taken only while the dialog is visible.
Received Workspace::handleActiveCD(const terminalui::Msg& msg) {
  folders::cdQuestion& q = *cd;
  if (const auto* m = msg.As<cdMoveMsg>()) {
    if (m->Gen == q.gen && q.phase == folders::cdMoving) return claimedWith(moveProgressed(*m));
    return claimedWith();
  }
  if (const auto* m = msg.As<cdPollMsg>()) {
    if (m->Gen == q.gen && q.phase == folders::cdMoving) return claimedWith(readMove());
    return claimedWith();
  }
  if (const auto* m = msg.As<cdFinishedMsg>()) {
    if (m->Gen == q.gen && q.phase == folders::cdFinishing) return claimedWith(finished(*m));
    return claimedWith();
  }
  if (const auto* m = msg.As<cdPreflightMsg>()) {
    if (m->Gen != q.gen) return claimedWith();
    Error err = m->Err;
    if (err) err = Wrap(err, fmt::format("could not check {}", q.host()));
    // From here the dialog holds the resolved place, and startMove sends that one to the daemon.
    if (!m->Target.empty()) q.target = m->Target;
    q.checked(err, m->Preflight);
    return claimedWith();
  }
  if (const auto* m = msg.As<cdTickMsg>()) {
    const bool running = q.phase == folders::cdMoving || q.phase == folders::cdFinishing ||
                         q.phase == folders::cdOpening;
    // The ticking ends by not asking for another tick: once there is a preflight or a failure and
    // no transfer is under way. While the first preflight is awaited neither is set, so it goes
    // on; in the checklist it stops, and finishMove starts it again.
    if (m->Gen != q.gen || ((q.preflight || !q.failure.empty()) && !running)) {
      return claimedWith();
    }
    ++q.frame;
    return claimedWith(tickCmd(Tick, q.gen));
  }
  // A hidden dialog keeps following its transfer through the cases above, while keys and mouse go
  // on to the screen beneath.
  if (q.hidden) return {};
  if (const auto* wheel = msg.As<cellvane::MouseWheelEvent>()) {
    if (wheel->Button != cellvane::MouseWheelUp && wheel->Button != cellvane::MouseWheelDown) {
      return claimedWith();
    }
    cellvane::Key k;
    // The wheel is turned into an up or down key, so scrolling follows the same path as the
    // keyboard.
    k.Code = wheel->Button == cellvane::MouseWheelUp ? cellvane::KeyUp : cellvane::KeyDown;
    return claimedWith(cdKey(q.key(k)));
  }
  if (const auto* key = msg.As<cellvane::KeyPressEvent>())
    return claimedWith(cdKey(q.key(key->Key())));
  // Claimed without effect, so that a paste or a click does not reach the screen behind the
  // visible dialog.
  if (msg.Is<cellvane::PasteEvent>() || msg.Is<cellvane::MouseClickEvent>() ||
      msg.Is<cellvane::MouseReleaseEvent>() || msg.Is<cellvane::MouseMotionEvent>()) {
    return claimedWith();
  }
  return {};
}

// ---- the dialog's actions ----

terminalui::Cmd Workspace::cdKey(folders::cdAction action) {
  // Carries out what the dialog's key handling decided. Starting, finishing and moving to a folder
  // return their own command; the other actions fall through to the status update at the end.
  terminalui::Cmd out;
  switch (action) {
    case folders::cdNone:
      break;
    case folders::cdClose:
    case folders::cdLater:
      // Only the dialog goes: nothing is sent to the daemon, and a pending marker on the session
      // still lets "/cd" reopen the checklist.
      cd.reset();
      break;
    case folders::cdHide:
      // The dialog stays alive so that polling goes on; moveProgressed shows it again on a
      // checklist or a failure.
      cd->hidden = true;
      if (State == terminalclient::Route::FolderPicker) {
        FolderPickerPage.Close();
        State = folderReturn;
      }
      break;
    case folders::cdStart:
      return startMove();
    case folders::cdFolder: {
      // Copied before the reset, since all three live in the dialog it destroys.
      const std::string target = cd->target;
      const std::string sessionID = cd->sessionID;
      std::optional<WorkspaceRetry> retry = cd->retry;
      cd.reset();
      if (State == terminalclient::Route::FolderPicker) FolderPickerPage.moving = true;
      const std::string current = sessionActive() ? ActiveSession->Workspace : "";
      return folders::moveCmd(current, target, folderSource(true), sessionID, std::move(retry));
    }
    case folders::cdFinish:
      return finishMove();
  }
  syncMoveStatus();
  return out;
}

// The chat shows the move's status only in place of a hidden dialog; with the dialog visible or
// gone, the empty text clears it.
void Workspace::syncMoveStatus() { Chat.SetMoveStatus((cd && cd->hidden) ? cd->statusText() : ""); }

// Starts the transfer, or only reads it again once its checklist has been seen and the daemon has
// not reported it failed.
terminalui::Cmd Workspace::startMove() {
  folders::cdQuestion& q = *cd;
  const bool failedBefore = q.move.State == "failed";
  if (!q.listed || failedBefore) {
    // A new identifier only for a first start or after the daemon said the
    // transfer failed: a retry after a lost reply sends the same one, so it
    // cannot start a second transfer.
    if (q.transferID.empty() || failedBefore) {
      q.transferID = sys::NewUUIDv7();
      // The old "failed" state has to go with the old identifier. If it stayed, a lost reply to
      // the new start would look like another reported failure, and the next retry would make yet
      // another identifier.
      q.move = {};
    }
    q.phase = folders::cdMoving;
    q.failure.clear();
    terminalui::Cmd start = [conn = Conn, sessionID = q.sessionID, transferID = q.transferID,
                             target = q.target, profiles = q.profiles,
                             gen = q.gen]() -> terminalui::Msg {
      daemon::MoveOutcome r = daemon::MoveToDaemon(Context::Background(), conn.get(), sessionID,
                                                   transferID, target, profiles);
      return cdMoveMsg{r.Err, std::move(r.Move), gen};
    };
    return terminalui::Batch({std::move(start), tickCmd(Tick, q.gen)});
  }
  q.phase = folders::cdMoving;
  q.failure.clear();
  return terminalui::Batch({readMove(), tickCmd(Tick, q.gen)});
}

// Needs an open dialog when called. The identifier and generation are taken now, so the command
// itself does not touch cd.
terminalui::Cmd Workspace::readMove() const {
  return [conn = Conn, transferID = cd->transferID, gen = cd->gen]() -> terminalui::Msg {
    daemon::MoveOutcome r = daemon::GetTransfer(Context::Background(), conn.get(), transferID);
    return cdMoveMsg{r.Err, std::move(r.Move), gen};
  };
}

// Takes each answer about the transfer, whether from the start, a poll or the finish, and moves
// the dialog to the matching phase.
terminalui::Cmd Workspace::moveProgressed(const cdMoveMsg& msg) {
  folders::cdQuestion& q = *cd;
  terminalui::Cmd out;
  if (msg.Err) {
    // This is a failed request, not a failed transfer: q.move is left as it was, so startMove
    // retries with the same identifier.
    q.phase = folders::cdFailed;
    q.hidden = false;
    q.failure = q.listed ? "could not read the move to " + q.host() + ": " + msg.Err.Message()
                         : "could not move this session: " + msg.Err.Message();
    syncMoveStatus();
    return {};
  }
  if (!msg.Move.Target.empty()) q.target = msg.Move.Target;
  q.move = msg.Move;
  const std::string& state = msg.Move.State;
  if (state == "active") {
    q.phase = folders::cdOpening;
    out = movedAway(msg.Move);
  } else if (state == "failed") {
    q.phase = folders::cdFailed;
    q.hidden = false;
    // The daemon's text is preferred, then its code, then a fixed phrase, so the failure is not
    // left empty.
    q.failure = !msg.Move.Error.empty()       ? msg.Move.Error
                : !msg.Move.ErrorCode.empty() ? msg.Move.ErrorCode
                                              : "the move failed";
  } else if (state == "checklist") {
    q.phase = folders::cdChecklist;
    q.hidden = false;
    q.listed = true;
    // The marker on the session is what invokeCDCommand and reopenChecklist go by if the user
    // closes the dialog and comes back later. No poll is scheduled, as the next step is the
    // user's.
    markMove(q.sessionID, std::nullopt, daemon::SessionMovePending{q.transferID, q.host()});
  } else {
    // Any other state counts as still under way. After the wait cdPollMsg leads to readMove, whose
    // answer comes back here, so the next read is asked only after this one was answered.
    out = useTick(Tick, 500ms, [gen = q.gen](auto) -> terminalui::Msg { return cdPollMsg{gen}; });
  }
  syncMoveStatus();
  return out;
}

// Runs once the daemon reports the transfer active: marks the session as moved, gathers what the
// target needs and begins the attach.
terminalui::Cmd Workspace::movedAway(const daemon::Move& move) {
  folders::cdQuestion& q = *cd;
  // After a checklist reopen the dialog knows no target unless the move
  // names it; the host then comes from the pending marker.
  std::string host = daemon::SplitLocation(q.target).Host;
  if (host.empty()) host = q.host();
  daemon::SessionMoved marker;
  marker.At = std::chrono::system_clock::now();
  marker.Host = q.host().empty() ? host : q.host();
  marker.Workspace = q.target;
  marker.TransferID = q.transferID;
  markMove(q.sessionID, marker, std::nullopt);
  // The chat's draft is carried over only if the chat shows the moved session; otherwise another
  // session's text would go along. When it is empty, the prompt kept for a retry is used.
  std::string draft = Chat.SessionID() == q.sessionID ? Chat.Draft() : std::string();
  if (draft.empty() && q.retry) draft = q.retry->Prompt;
  std::string home = move.TargetHome;
  // The transfer's own answer comes first, then the preflight's. The session keeps its identifier
  // unless the target gave it a new one.
  if (home.empty() && q.preflight) home = q.preflight->Home;
  const std::string sessionID = move.TargetSessionID.empty() ? q.sessionID : move.TargetSessionID;
  return attachCmd(home, "", Conn, sessionID, host, draft, attachOpener());
}

// Opens a session that moved earlier. Does nothing unless the chat still shows that session and
// knows where it went. The home is not taken from the marker, so the transfer's identifier is
// passed for attachCmd to look it up.
terminalui::Cmd Workspace::attachMoved(std::string_view sessionID, std::string draft) {
  if (Chat.MovedTo() == nullptr || Chat.SessionID() != sessionID) return {};
  const daemon::SessionMoved& m = *Chat.MovedTo();
  Chat.ShowMoveNote(chrome::Safe("opening it on " + m.Host + "…"), false);
  // A marker whose folder is "build:/srv/app" gives "build"; its Host is used when the folder
  // names none.
  std::string host = daemon::SplitLocation(m.Workspace).Host;
  if (host.empty()) host = m.Host;
  return attachCmd("", m.TransferID, Conn, std::string(sessionID), host, std::move(draft),
                   attachOpener());
}

terminalui::Cmd Workspace::attached(const attachedMsg& msg) {
  std::vector<std::string> lost;
  // Taken before the reset, as the list of what was not restored exists only in the dialog's last
  // answer.
  if (cd) lost = cd->move.Lost;
  cd.reset();
  Chat.SetMoveStatus("");
  // An attach that comes when another workspace is already attached is closed and dropped without
  // a note; the one in use stays.
  if (msg.Err || attachedTo != nullptr) {
    if (msg.Attachment) msg.Attachment->Close();
    if (msg.Err) {
      std::string note = "could not open it on " + msg.Host;
      if (!msg.Home.empty()) note += " (veltra home " + msg.Home + ")";
      // The host, the home and ssh's own words come from outside.
      Chat.ShowMoveNote(chrome::Safe(note + ": " + msg.Err.Message()), true);
    }
    if (State == terminalclient::Route::FolderPicker) {
      FolderPickerPage.Close();
      State = folderReturn;
    }
    return {};
  }
  FolderPickerPage.Close();
  Chat.ShowMoveNote("", false);
  Chat.Close();
  State = terminalclient::Route::Sessions;
  // The session, list and settings that attachCmd has read are passed in as the starting record.
  std::unique_ptr<Workspace> inner =
      NewWorkspace(msg.Attachment->Conn, msg.Session, msg.Session.Workspace, false, openBrowser,
                   StartRecord{msg.Sessions, msg.Settings});
  inner->nested = true;
  inner->Tick = Tick;
  inner->Graphemes = Graphemes;
  // An empty draft is not set, and the list of lost items, joined as "a, b", becomes a notice in
  // the nested workspace.
  if (!msg.Draft.empty()) inner->Chat.SetDraft(msg.Draft);
  if (!lost.empty()) {
    std::string items;
    for (const std::string& l : lost) items += (items.empty() ? "" : ", ") + l;
    inner->AddNotice(chrome::Safe("moved here; not restored: " + items));
  }
  // attachedOwner keeps the nested workspace and its connection together; attachedTo is a plain
  // pointer into it and must be cleared when the owner gives it up, as detach does.
  attachedOwner.app = std::move(inner);
  attachedOwner.attachment = msg.Attachment;
  attachedTo = attachedOwner.app.get();
  // The nested client has not seen the terminal's size, so the current one is dispatched to it
  // before Start is called.
  terminalui::Cmd size =
      attachedTo->ClientModel->Dispatch(terminalui::WindowSizeMsg{Width, Height});
  return terminalui::Batch({std::move(size), attachedTo->Start()});
}

// Gives up the nested workspace and returns to this one's sessions. Ownership moves into shared
// pointers held by the closing commands, so both objects outlive this call until their closing has
// run.
terminalui::Cmd Workspace::detach() {
  std::shared_ptr<Workspace> inner(std::move(attachedOwner.app));
  std::shared_ptr<remote::Attachment> attachment = std::move(attachedOwner.attachment);
  attachedTo = nullptr;
  // Close is called here and returns the remaining work, which may be empty; that part runs in the
  // command, with inner captured to keep the workspace alive meanwhile.
  std::function<void()> innerClose = inner ? inner->Close() : std::function<void()>();
  terminalui::Cmd closeInner = [inner, innerClose]() -> terminalui::Msg {
    if (innerClose) innerClose();
    return {};
  };
  terminalui::Cmd closeAttachment = [attachment]() -> terminalui::Msg {
    if (attachment) attachment->Close();
    return {};
  };
  terminalui::Cmd size = ClientModel->Dispatch(terminalui::WindowSizeMsg{Width, Height});
  return terminalui::Batch(
      {std::move(closeInner), std::move(closeAttachment), std::move(size), openSessions()});
}

// ---- finishing ----

terminalui::Cmd Workspace::finishMove() {
  folders::cdQuestion& q = *cd;
  q.phase = folders::cdFinishing;
  q.failure.clear();
  terminalui::Cmd finish = [conn = Conn, transferID = q.transferID,
                            gen = q.gen]() -> terminalui::Msg {
    daemon::MoveOutcome r = daemon::FinishTransfer(Context::Background(), conn.get(), transferID);
    return cdFinishedMsg{r.Err, std::move(r.Move), gen};
  };
  return terminalui::Batch({std::move(finish), tickCmd(Tick, q.gen)});
}

terminalui::Cmd Workspace::finished(const cdFinishedMsg& msg) {
  folders::cdQuestion& q = *cd;
  if (msg.Err) {
    // Back to the checklist with the reason shown, so the user can try to finish again under the
    // same transfer.
    q.phase = folders::cdChecklist;
    q.hidden = false;
    q.failure = "could not finish the move: " + msg.Err.Message();
    syncMoveStatus();
    return {};
  }
  // The finish may answer with a transfer still under way. moveProgressed then schedules a poll,
  // and polls are accepted only in this phase.
  q.phase = folders::cdMoving;
  return moveProgressed(cdMoveMsg{{}, msg.Move, q.gen});
}

// Both markers are written each time, so an empty one clears what was there: a checklist sets the
// pending marker and drops the moved one, and movedAway does the reverse.
void Workspace::markMove(std::string_view sessionID, std::optional<daemon::SessionMoved> moved,
                         std::optional<daemon::SessionMovePending> pending) {
  // session returns a copy, so the change takes effect only through updateSession, which stores it
  // in the list and in the active session.
  if (std::optional<daemon::Session> s = session(sessionID)) {
    s->Moved = moved;
    s->MovePending = pending;
    updateSession(*s);
  }
  // The chat is told separately, and also when the session is not among those the workspace knows.
  if (Chat.SessionID() == sessionID) Chat.SetMove(moved, pending);
}

}  // namespace veltra::workspace
