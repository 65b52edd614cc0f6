// ChatModel, the owner's view of a chat: each call handed on to the record.
#include <utility>

#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat {

// Forwards each of the owner's calls to the one chatRecord behind rec_, so code that includes only
// chat.hpp never needs that type's definition. Most calls are one read, one assignment or one
// forwarded call; those that change the move banner also lay the screen out again. No method tests
// rec_: a default chat works because it still owns an empty record. Work that must run later comes
// back as a Cmd, which the caller has to run.
ChatModel::ChatModel() : rec_(std::make_unique<chatRecord>()) {}
// The record goes to the heap once and keeps its address from then on, however often the ChatModel
// itself is moved.
ChatModel::ChatModel(chatRecord rec) : rec_(std::make_unique<chatRecord>(std::move(rec))) {}
// Defaulted here and not in the header, because unique_ptr can delete a chatRecord only where the
// type is complete.
ChatModel::~ChatModel() = default;
// Only the pointer changes hands, so references obtained earlier through SessionID, Status or
// PendingTurns stay valid after the move.
ChatModel::ChatModel(ChatModel&& other) noexcept = default;
// Destroys the record this chat held before, and with it whatever its accessors returned by
// reference.
ChatModel& ChatModel::operator=(ChatModel&& other) noexcept = default;

terminalui::Cmd ChatModel::Init() { return rec_->Init(); }
terminalui::Cmd ChatModel::Update(const terminalui::Msg& msg) { return rec_->Update(msg); }
// const protects only the pointer here: the record stays mutable through rec_, so the compiler
// will not catch a const method that changes it.
std::string ChatModel::View() const { return rec_->View(); }
std::string ChatModel::ViewWithFooter(const chrome::FooterRenderer& footer) const {
  return rec_->ViewWithFooter(footer);
}
std::string ChatModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  return rec_->Keys(width, footer);
}
void ChatModel::SetSize(int width, int height) { rec_->SetSize(width, height); }
terminalui::Cmd ChatModel::Focus(bool focused) { return rec_->focus(focused); }
void ChatModel::Close() { rec_->Close(); }

bool ChatModel::Built() const { return rec_->History != nullptr; }
const std::string& ChatModel::SessionID() const { return rec_->SessionID; }
int64_t ChatModel::Generation() const { return rec_->Generation; }
const daemon::AgentStatus& ChatModel::Status() const { return rec_->Status; }
std::string ChatModel::Activity() const { return rec_->activity(); }
bool ChatModel::ModalOpen() const { return rec_->terms || rec_->BtwOpen(); }
const std::string& ChatModel::Model() const { return rec_->Model; }
const std::string& ChatModel::Provider() const { return rec_->Provider; }
const transcript::DisplayFlags& ChatModel::Flags() const { return rec_->Flags; }
std::string ChatModel::Draft() const { return rec_->TextArea.Value(); }
const std::vector<PendingUserTurn>& ChatModel::PendingTurns() const { return rec_->pendingUsers; }
const std::map<std::string, pendingOperation>& ChatModel::PendingContinuations() const {
  return rec_->pendingContinuations;
}
// A borrowed pointer: SetMove replaces the marker and may free the old one, so don't keep it
// across that call.
const daemon::SessionMoved* ChatModel::MovedTo() const { return rec_->moved.get(); }

void ChatModel::AddNotice(std::string_view text) { rec_->AddNotice(text); }
void ChatModel::AddError(std::string_view text) { rec_->AddError(text); }
void ChatModel::ClearNotices() { rec_->ClearNotices(); }
// Replaces the notices rather than adding to them; any the chat already holds are lost.
void ChatModel::AdoptNotices(chrome::Notices notices) { rec_->Notices = std::move(notices); }
// Both collections are replaced, not merged, so inputs this chat already tracks would be
// forgotten. No command is returned either.
void ChatModel::AdoptPending(std::vector<PendingUserTurn> turns,
                             std::map<std::string, pendingOperation> continuations) {
  rec_->pendingUsers = std::move(turns);
  rec_->pendingContinuations = std::move(continuations);
}
void ChatModel::SetDraft(std::string_view text) { rec_->TextArea.SetValue(text); }
void ChatModel::SetFlags(const transcript::DisplayFlags& flags) { rec_->Flags = flags; }
// Four strings in a row: swapped arguments still compile. The fast flag, the window and the
// display name stay as they were; SetFast, SetWindow and ModelNameCmd deal with those.
void ChatModel::SetModel(std::string model, std::string provider, std::string effort,
                         std::string cyberAccess) {
  rec_->Model = std::move(model);
  rec_->Provider = std::move(provider);
  rec_->Effort = std::move(effort);
  rec_->CyberAccess = std::move(cyberAccess);
}
void ChatModel::SetEffort(std::string effort) { rec_->Effort = std::move(effort); }
void ChatModel::SetFast(bool fast) { rec_->Fast = fast; }
// Both values are stored even when empty, so passing none wipes an earlier reading.
void ChatModel::SetWindow(std::optional<int64_t> tokens, std::optional<std::string> model) {
  rec_->window = tokens;
  rec_->windowModel = std::move(model);
}
terminalui::Cmd ChatModel::ModelNameCmd() const { return rec_->modelNameCmd(); }
void ChatModel::OpenEffortSelector(std::vector<std::string> levels, std::string defaultEffort,
                                   std::string defaultSource, std::string profileEffort) {
  // Stored before the selector opens, so that it never opens over the defaults of an earlier
  // model.
  rec_->effortDefault = std::move(defaultEffort);
  rec_->effortDefaultSource = std::move(defaultSource);
  rec_->effortProfile = std::move(profileEffort);
  rec_->openEffortSelector(std::move(levels));
}
void ChatModel::SetMove(const std::optional<daemon::SessionMoved>& moved,
                        const std::optional<daemon::SessionMovePending>& pending) {
  // A new marker is allocated instead of changing the old one in place, so another holder of the
  // old pointer keeps a consistent value. None becomes null, which MovedTo passes on.
  rec_->moved = moved ? std::make_shared<const daemon::SessionMoved>(*moved) : nullptr;
  rec_->movePending =
      pending ? std::make_shared<const daemon::SessionMovePending>(*pending) : nullptr;
  // Once, after both markers are set, so the layout never sees a new marker beside an old one.
  rec_->syncLayout();
}
void ChatModel::ShowMoveNote(std::string note, bool failed) {
  rec_->movedNote = std::move(note);
  rec_->movedFailed = failed;
  rec_->syncLayout();
}
void ChatModel::SetMoveStatus(std::string text) { rec_->moveStatus = std::move(text); }
void ChatModel::SetOpeningPreview(std::vector<transcript::HistoryEntry> entries) {
  rec_->openingPreview = std::move(entries);
}
void ChatModel::SetCommands(std::vector<daemon::SessionCommand> catalog) {
  rec_->CommandMenu.Catalog = std::move(catalog);
}
void ChatModel::SetGraphemes(bool on) { rec_->graphemes = on; }
void ChatModel::SetArtifactAccess(std::shared_ptr<daemon::Connection> conn,
                                  std::function<void(const std::string&)> openBrowser) {
  // An empty opener is stored as it is; calling an empty std::function throws, so code that uses
  // the field must test it first.
  rec_->artifactConn = std::move(conn);
  rec_->openBrowser = std::move(openBrowser);
}
void ChatModel::SetTermsSource(
    std::function<std::optional<daemon::Terms>(std::string_view profile)> terms) {
  rec_->termsFor = std::move(terms);
}
terminalui::Cmd ChatModel::RunInputCommand(std::string_view text, std::string_view args,
                                           const daemon::SessionCommand& command) {
  std::vector<terminalui::Cmd> cmds;
  // The commands come back through cmds, so the batch can be built only after this call.
  rec_->submitInputCommand(text, text, args, cmds, command);
  return terminalui::Batch(std::move(cmds));
}
terminalui::Cmd ChatModel::Moved(std::optional<WorkspaceRetry> retry,
                                 const daemon::Session& session) {
  return rec_->Moved(std::move(retry), session);
}

}  // namespace veltra::chat
