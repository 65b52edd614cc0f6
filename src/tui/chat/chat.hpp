// The chat screen of one daemon session as its owner sees it: ChatModel,
// the messages the chat and its owner exchange, and the few helpers other
// screens share. The record behind a chat (detail/record.hpp) follows the
// session's event stream through one background task, turns it into a
// bounded, scrollable transcript with a live block for the streaming reply,
// keeps the session's status, and lays out the screen around the composer.
// The workspace holds one ChatModel as a value, builds it with NewChatModel,
// starts it with Init, hands it every chat message through Update (which
// changes it in place) and ends it with Close. Commands never touch the
// record: they capture what they need by value and end in one message,
// which carries the chat's SessionID and Generation so that a late reply of
// an older chat changes nothing.
//
//   auto chat = chat::NewChatModel(session, client);
//   chat.SetSize(120, 40);
//   terminalui::Cmd start = chat.Init();
//   ...  chat.Update(msg) for every message of the chat ...
//   chat.Close();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/run_status.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/questions.hpp"
#include "daemon/settings/accounts.hpp"
#include "daemon/stream/history.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"
#include "tui/chat/side_question.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"
#include "tui/transcript/state.hpp"

namespace veltra::chat {

class chatRecord;
namespace probe {
struct recordAccess;
}  // namespace probe

using Clock = terminalui::Clock;

// A chat record's identity: the wall clock in nanoseconds since the Unix
// epoch, or one more than the last generation made in this process when
// that is larger. A coarse or stepped-back clock must not let two chats
// share a generation, or a late reply of one would pass the other's guard.
int64_t newGeneration();

// ---- messages made by the chat's commands ----
// Every record carries the chat's SessionID and Generation as they were when
// the command was made.
struct ChatStreamEventMsg {
  std::string SessionID;
  daemon::StreamEvent Event;
  int64_t Generation = 0;
  bool History = false;  // replayed from history, not live; the owner skips its reloads
};
struct ChatStreamResultMsg {
  Error Err;
  std::string SessionID;
  int64_t Generation = 0;
  bool Recovering = false;  // the stream will be read again from scratch
  bool Retrying = false;    // the session's history could not be read; tried again
};
struct ChatStreamClosedMsg {
  std::string SessionID;
  int64_t Generation = 0;
};
struct ChatStatusMsg {
  Error Err;
  std::shared_ptr<const daemon::AgentStatus> Status;
  std::string SessionID;
  std::vector<daemon::PageGlance> Glances;
  int64_t Generation = 0;
  uint64_t Revision = 0;
};
struct ChatStatusPollMsg {
  std::string SessionID;
  int64_t Generation = 0;
  uint64_t Poll = 0;
};
struct ChatHostMsg {
  Error Err;
  std::string SessionID;
  std::string Workspace;  // the location asked about
  daemon::HostStatus Status;
  int64_t Generation = 0;
};
struct ChatProgressTickMsg {
  Clock::time_point At;
  std::string SessionID;
  int64_t Generation = 0;
};
struct ChatLiveDrawMsg {
  std::string SessionID;
  int64_t Generation = 0;
};
struct ChatClearCopyStatusMsg {
  std::string SessionID;
  int64_t Generation = 0;
  uint64_t Revision = 0;
};
struct ChatCacheFadeMsg {
  std::shared_ptr<const daemon::Usage> Usage;  // the record the timer was set for
  std::string SessionID;
  int64_t Generation = 0;
};
struct ChatWindowMsg {
  Error Err;
  std::optional<int64_t> Tokens;
  std::string SessionID;
  std::string Model;  // the model the window was asked for
  int64_t Generation = 0;
};
struct chatModelNameMsg {
  Error Err;
  std::string SessionID;
  std::string Profile;
  std::string Model;
  std::string Label;
  std::string DefaultEffort;
  std::string DefaultEffortSource;
  std::string ProfileEffort;
  int64_t Generation = 0;
};
// The result of an older-history request (older.cpp).
struct ChatOlderLoadedMsg {
  Error Err;
  daemon::HistoryPage Page;
  std::string SessionID;
  int64_t Generation = 0;
};
// A file the chat asked the system to open could not be opened.
struct FileOpenTarget {
  std::string Path;
  int Line = 0;
  int Col = 0;
};
struct FileOpenResultMsg {
  Error Err;
  std::string SessionID;
  FileOpenTarget Target;
};
// The result of a direnv check (Allow false: Envrc is the blocked file, or
// empty) or of an allow (Allow true: Envrc is the file allowed).
struct ChatDirenvMsg {
  Error Err;
  std::string SessionID;
  std::string Workspace;  // the location the command was made for
  std::string Envrc;
  bool Allow = false;
  int64_t Generation = 0;
};
// ---- messages the chat sends its owner ----
// The owner (the workspace) answers these; the chat never reads them back.
// The chat's external editor has returned (its text, whether it changed,
// and why it failed).
struct ChatEditorFinishedMsg {
  std::string SessionID;
  int64_t Generation = 0;
  std::string Text;
  bool Edited = false;
  Error Err;
};
// Open the moved session on its new machine, carrying the draft over.
struct ChatAttachMsg {
  std::string SessionID;
  std::string Draft;  // the composer's text when Enter was pressed
};
struct ChatSideQuestionOpenMsg {
  daemon::Session Session;
  std::string SessionID;
  int64_t Generation = 0;
};

// ---- composer input, submission and submitted turns: messages ----
// Asks of the workspace, which acts on them.
struct ChatBackToSessionsMsg {};
struct ChatQuitMsg {};
struct ChatNewSessionMsg {};
struct ChatOpenAgentsMsg {};
// Enter on the pending-move banner: show the move's checklist again.
struct ChatChecklistMsg {
  std::string SessionID;
};
// A slash command the workspace runs (or hands back when its catalog
// delivers it as a session input).
struct ChatExecuteCommandMsg {
  std::string Name;
  std::string Args;
};
// The user went ahead from the terms box: its terms were seen.
struct termsSeenMsg {
  std::string ID;
};
struct ChatOpenModelPickerMsg {};
struct ChatOpenDiscordPageMsg {};
struct ChatOpenConfigPageMsg {};
struct ChatOpenWebhooksPageMsg {};
struct ChatOpenExtensionPickerMsg {};
struct ChatOpenTreePickerMsg {};
struct ChatOpenForkPickerMsg {};
struct ChatOpenContextInspectorMsg {};
struct ChatOpenUsageMsg {};
struct ChatOpenQuotaMsg {};
struct openSettingsMsg {};
struct ChatOpenCapabilityPageMsg {
  std::string Kind;
};
struct ChatOpenPageMsg {
  std::string Command;
};
struct ChatOpenLoginMsg {
  std::string Name;
};
// A send to repeat once the session's folder has changed.
struct WorkspaceRetry {
  std::string Missing;  // the folder the session had when the send failed
  std::string Prompt;
  std::vector<daemon::ImageAttachment> Images;
  std::vector<std::string> Pastes;
  bool Continue = false;
};
struct ChatOpenFolderPickerMsg {
  std::optional<WorkspaceRetry> Retry;  // none: the picker opened without a send to repeat
};
// The reply to one submitted input.
struct ChatTurnSentMsg {
  Error Err;
  std::shared_ptr<const daemon::OperationHandle> Handle;
  std::string OperationID;
  std::string SessionID;
  std::string Prompt;
  std::vector<daemon::ImageAttachment> Images;
  std::vector<std::string> Pastes;
  int64_t Generation = 0;
  int64_t AcceptanceOrder = 0;
  bool Continue = false;
  bool OK = false, Queued = false;
};
// Time to read an input's receipt again.
struct ChatOperationPollMsg {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  std::string SessionID;
  int64_t Generation = 0;
};
struct ChatOperationResolvedMsg {
  daemon::InputReceipt Receipt;
  Error Err;
  std::shared_ptr<const daemon::OperationHandle> Handle;
  std::string SessionID;
  int64_t Generation = 0;
};
struct ChatInterruptMsg {
  Error Err;
  std::string SessionID;
  std::vector<std::string> Cancelled;  // inputs the stop cancelled
  int64_t Generation = 0;
  bool Interrupted = false;  // the daemon took the stop
};

// ---- queued-message editing: messages ----
// The reply to a hold: the lease granted, or why not. Renew: the reply
// renews an existing hold rather than starting an edit.
struct ChatQueueHeldMsg {
  Error Err;
  std::string SessionID;
  std::string ID;
  int64_t LeaseMs = 0;
  int64_t Generation = 0;
  bool Renew = false;
};
// Time to renew the hold of the message being edited.
struct ChatQueueRenewMsg {
  std::string SessionID;
  std::string ID;
  int64_t Generation = 0;
};
// The result of saving an edit, with what was saved.
struct ChatQueueEditedMsg {
  Error Err;
  std::string SessionID;
  std::string ID;
  std::string Text;
  std::vector<daemon::ImageAttachment> Images;
  std::vector<std::string> Pastes;
  int64_t Generation = 0;
};
// The result of removing a queued message.
struct ChatQueueDroppedMsg {
  Error Err;
  std::string SessionID;
  std::string ID;
  int64_t Generation = 0;
};

// ---- shell commands, question sets and side questions: messages ----
// A "!" command submitted (and, when its reply was lost, read back): the
// confirmed record, or why it is not confirmed.
struct ChatShellSubmitMsg {
  Error Err;
  std::string SessionID;
  std::string OriginalInput;  // the composer line, "!" included
  protocol::ShellCommand Command;
  int64_t Generation = 0;
};
// The reply to stopping a command.
struct ChatShellCancelMsg {
  Error Err;
  std::string SessionID;
  protocol::ShellCommand Command;
  int64_t Generation = 0;
};
// A command's whole output, loaded page by page.
struct ChatShellOutputMsg {
  Error Err;
  std::string ID;
  std::string Text;
  std::string SessionID;
  int64_t Generation = 0;
};
// The session's open question sets; RequestGen orders the list requests.
struct ChatQuestionsLoadedMsg {
  std::vector<daemon::QuestionSet> Sets;
  Error Err;
  std::string SessionID;
  int64_t Generation = 0;
  int64_t RequestGen = 0;
  bool ForceOpen = false;
};
// The end of answering or dismissing a question set.
struct ChatQuestionsSettledMsg {
  Error Err;
  std::string SessionID;
  int64_t Generation = 0;
};
// The reply to asking a side question.
struct ChatSideQuestionAskedMsg {
  Error Err;
  protocol::SideQuestion Result;
  std::string QuestionID;
  std::string SessionID;
  std::string OriginalInput;  // the composer text that was submitted
  int64_t Generation = 0;
};
// The reply to cancelling a side question.
struct ChatSideQuestionCancelMsg {
  Error Err;
  protocol::SideQuestion Result;
  std::string SessionID;
  int64_t Generation = 0;
};
// A continuation of a side question that failed (success opens the session
// through ChatSideQuestionOpenMsg).
struct ChatSideQuestionContinuedMsg {
  Error Err;
  std::string SessionID;
  std::string QuestionID;
  int64_t Generation = 0;
};
// A prompt or command input submitted and not yet in the transcript.
struct PendingUserTurn {
  std::shared_ptr<const daemon::OperationHandle> Operation;
  std::string OperationID;
  std::string Text;
  std::vector<daemon::ImageAttachment> Images;
  std::vector<std::string> Pastes;
  std::string BlockingReason;
  int64_t At = 0;  // Unix milliseconds
  bool Queued = false;
  bool Expired = false;
};
// A continuation input still being resolved.
struct pendingOperation {
  std::shared_ptr<const daemon::OperationHandle> Operation;
  bool Expired = false;
};

// A position in the transcript: a frame row and a display column.
struct Point {
  int Row = 0;
  int Col = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where an anchored row lies in newly rendered rows: an index inside rows,
// 0 when there are none.
int placeWithin(const std::vector<std::string>& rows, int offset, int length, std::string_view text,
                bool valid);

// The chat of one session as its owner (the workspace) uses it: the screen
// (Init, Update, the views, SetSize, Close), the few facts the owner asks
// about, and what the owner hands over. Everything else stays in the record,
// which the model holds behind a pointer: the owner never compiles it.
class ChatModel {
 public:
  ChatModel();  // no session: Built is false and nothing is drawn
  ~ChatModel();
  // A chat owns its stream and history: it moves, it is never copied.
  ChatModel(const ChatModel&) = delete;
  ChatModel& operator=(const ChatModel&) = delete;
  ChatModel(ChatModel&& other) noexcept;
  ChatModel& operator=(ChatModel&& other) noexcept;

  // ---- the screen ----
  terminalui::Cmd Init();
  // The only entry for messages; changes the chat in place.
  terminalui::Cmd Update(const terminalui::Msg& msg);
  std::string View() const;
  std::string ViewWithFooter(const chrome::FooterRenderer& footer) const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  // Applies a new terminal size; nothing for a chat without a history store.
  void SetSize(int width, int height);
  // The terminal gained (true) or lost the focus.
  terminalui::Cmd Focus(bool focused);
  // Ends the chat's background work: forgets a terminal clipboard read and
  // cancels the stream and every waiting daemon command. Closing again does
  // nothing.
  void Close();

  // ---- what the owner asks ----
  // Made by NewChatModel for a session (a default chat has no history).
  bool Built() const;
  const std::string& SessionID() const;
  // The identity replies carry, so that an older chat's late reply is told
  // apart.
  int64_t Generation() const;
  const daemon::AgentStatus& Status() const;
  // What the session is doing as a pane shows it: "blocked" (a question
  // waits for the user), "unknown" (no stream or no status yet), "working"
  // or "idle".
  std::string Activity() const;
  // A box or panel that takes the pointer is open (the terms box, a side
  // question).
  bool ModalOpen() const;
  const std::string& Model() const;
  const std::string& Provider() const;
  const transcript::DisplayFlags& Flags() const;
  // The composer's text.
  std::string Draft() const;
  // The inputs sent and not yet settled, which the owner keeps for the
  // session's next chat.
  const std::vector<PendingUserTurn>& PendingTurns() const;
  const std::map<std::string, pendingOperation>& PendingContinuations() const;
  // The marker of the session's move to another machine, or null.
  const daemon::SessionMoved* MovedTo() const;

  // ---- what the owner hands over ----
  void AddNotice(std::string_view text);
  void AddError(std::string_view text);
  // Empties the notices unless the stream has stopped for good.
  void ClearNotices();
  // The owner's notices, shown from the start.
  void AdoptNotices(chrome::Notices notices);
  // The inputs an earlier chat of the session left unsettled.
  void AdoptPending(std::vector<PendingUserTurn> turns,
                    std::map<std::string, pendingOperation> continuations);
  void SetDraft(std::string_view text);
  void SetFlags(const transcript::DisplayFlags& flags);
  // The session's model settings as the owner read or chose them.
  void SetModel(std::string model, std::string provider, std::string effort,
                std::string cyberAccess);
  void SetEffort(std::string effort);
  void SetFast(bool fast);
  // The context window and the model it was read for; none: ask the daemon.
  void SetWindow(std::optional<int64_t> tokens, std::optional<std::string> model);
  // Reads the model's display name again (after the model changed).
  terminalui::Cmd ModelNameCmd() const;
  // Opens the reasoning-effort selector over the levels, with the model's
  // default, where that default comes from, and the profile's level.
  void OpenEffortSelector(std::vector<std::string> levels, std::string defaultEffort,
                          std::string defaultSource, std::string profileEffort);
  // The session's move markers (either may be none).
  void SetMove(const std::optional<daemon::SessionMoved>& moved,
               const std::optional<daemon::SessionMovePending>& pending);
  // The moved banner's note and whether it tells of a failure: a note that
  // is not a failure (an opening under way) stands in for the banner's key
  // hint and holds Enter back; a failure is shown under the banner; an empty
  // note leaves the banner as it was.
  void ShowMoveNote(std::string note, bool failed);
  // The status of a move in progress whose dialog is hidden; empty for none.
  void SetMoveStatus(std::string text);
  // The recent entries of the session list's preview, shown until the
  // history arrives.
  void SetOpeningPreview(std::vector<transcript::HistoryEntry> entries);
  // The session's command catalog, for the completion menu.
  void SetCommands(std::vector<daemon::SessionCommand> catalog);
  // The terminal reports grapheme clusters (mode 2027).
  void SetGraphemes(bool on);
  // The connection artifacts are read through, and the browser opener (may
  // be empty).
  void SetArtifactAccess(std::shared_ptr<daemon::Connection> conn,
                         std::function<void(const std::string&)> openBrowser);
  // The terms still due for a provider profile, or none.
  void SetTermsSource(std::function<std::optional<daemon::Terms>(std::string_view profile)> terms);
  // Sends text as the session input of a catalog command found by the owner.
  terminalui::Cmd RunInputCommand(std::string_view text, std::string_view args,
                                  const daemon::SessionCommand& command);
  // The session moved to another folder: repeats the send that failed, if
  // any.
  terminalui::Cmd Moved(std::optional<WorkspaceRetry> retry, const daemon::Session& session);

 private:
  friend ChatModel NewChatModel(const daemon::Session& session,
                                std::shared_ptr<daemon::ChatClient> client);
  friend struct probe::recordAccess;
  explicit ChatModel(chatRecord rec);

  // Never null, except in a chat moved from (which may only be assigned to
  // or destroyed).
  std::unique_ptr<chatRecord> rec_;
};
// The chat of a session on its client. A missing client is a programming
// error that stops the program ("tui.NewChatModel: nil client").
ChatModel NewChatModel(const daemon::Session& session, std::shared_ptr<daemon::ChatClient> client);

// The text to copy from rows between two points: what the user reads, with
// the rail (gutter columns), quote bars, fold arrows and box borders left
// out and wrapped rows joined back.
std::string SelectedText(const std::vector<std::string>& rows, Point anchor, Point head,
                         int gutter);
// A copy of rows with the selected cells in reverse video.
std::vector<std::string> HighlightSelection(const std::vector<std::string>& rows, Point anchor,
                                            Point head, int gutter);

}  // namespace veltra::chat
