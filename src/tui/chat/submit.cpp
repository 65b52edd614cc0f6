// Submitting the composer: Enter routes the text to a side question, a
// shell command, a slash command, the terms box or a prompt. A prompt is
// prepared as an idempotent daemon input, shown at once as a pending turn
// and sent by a command off the loop (turns.cpp follows it from there).
// Text that is refused before anything is sent goes back into the composer
// exactly as typed, so nothing the user wrote is lost.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "daemon/settings/declared_commands.hpp"
#include "platform/json/writer.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/view.hpp"

namespace veltra::chat {

namespace {

// Compared with pendingSendCount(), so expired turns do not count. With ten turns still waiting,
// an eleventh prompt or input command is refused and its text goes back into the composer.
constexpr int kMaxWaiting = 10;
// 20 MiB, or 20971520 bytes, for the pictures of one prompt taken together. A total of exactly
// this size still passes.
constexpr int64_t kMaxAttachmentBytes = 20LL << 20;

// The result is a view into the caller's storage and lives no longer than that storage. Text made
// up of these four characters alone comes back empty.
std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// With no whitespace in the text, end is npos and substr returns the whole of it.
std::string_view firstWord(std::string_view s) {
  const size_t end = s.find_first_of(" \t\n\r");
  return s.substr(0, end);
}

// Wall-clock time, for stamps on turns and notes. It can jump when the system clock is set, so it
// is unfit for measuring waits; those use chatRecord::now().
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The chat's built-in command names, recognised whatever follows them.
constexpr std::string_view kBuiltIn[] = {
    "/a",        "/q",          "/t",          "/v",           "/cd",       "/btw",
    "/mcp",      "/new",        "/exit",       "/fork",        "/quit",     "/tree",
    "/work",     "/login",      "/model",      "/mouse",       "/quota",    "/usage",
    "/agents",   "/config",     "/effort",     "/kernel",      "/reload",   "/skills",
    "/status",   "/compact",    "/context",    "/discord",     "/persona",  "/plugins",
    "/verbose",  "/accounts",   "/personas",   "/sessions",    "/settings", "/thinking",
    "/webhooks", "/extensions", "/paperclips", "/instructions"};

// The lambda is not mutable, so it returns a copy of the message and the command may be run more
// than once.
template <typename M>
terminalui::Cmd yield(M m) {
  return [m = std::move(m)] { return terminalui::Msg(m); };
}

// The message of a fixed page or picker command typed alone, if it is one.
std::optional<terminalui::Cmd> staticSlashCommandMsg(std::string_view text) {
  // The comparisons here take the whole text, so an argument makes them miss: "/model" opens the
  // picker, while "/model x" gives nullopt and ends up in dispatchFallbackSlashCommand.
  if (text == "/a" || text == "/sessions") return yield(ChatBackToSessionsMsg{});
  if (text == "/new") return yield(ChatNewSessionMsg{});
  if (text == "/mcp" || text == "/skills" || text == "/instructions") {
    // The page name travels without its slash: "/mcp" becomes "mcp". The page message below keeps
    // the slash.
    return yield(ChatOpenCapabilityPageMsg{std::string(text.substr(1))});
  }
  if (text == "/ttl" || text == "/requests") return yield(ChatOpenPageMsg{std::string(text)});
  if (text == "/fork") return yield(ChatOpenForkPickerMsg{});
  if (text == "/tree") return yield(ChatOpenTreePickerMsg{});
  if (text == "/model") return yield(ChatOpenModelPickerMsg{});
  if (text == "/quota") return yield(ChatOpenQuotaMsg{});
  if (text == "/usage") return yield(ChatOpenUsageMsg{});
  if (text == "/agents") return yield(ChatOpenAgentsMsg{});
  if (text == "/config") return yield(ChatOpenConfigPageMsg{});
  if (text == "/plugins" || text == "/extensions") return yield(ChatOpenExtensionPickerMsg{});
  if (text == "/context") return yield(ChatOpenContextInspectorMsg{});
  if (text == "/discord") return yield(ChatOpenDiscordPageMsg{});
  if (text == "/settings") return yield(openSettingsMsg{});
  if (text == "/webhooks") return yield(ChatOpenWebhooksPageMsg{});
  if (text == "/persona" || text == "/personas") {
    return yield(ChatExecuteCommandMsg{std::string(text), {}});
  }
  return std::nullopt;
}

}  // namespace

// Counts pending turns that have not expired. Continuations are kept in pendingContinuations and
// so add nothing here.
int chatRecord::pendingSendCount() const {
  return static_cast<int>(std::count_if(pendingUsers.begin(), pendingUsers.end(),
                                        [](const PendingUserTurn& p) { return !p.Expired; }));
}

void chatRecord::putBackComposer(std::string_view text) {
  replaceComposer(text, static_cast<int>(text.size()));
  syncLayout();
}

// Routes Enter. An open queue edit takes the key first; otherwise the trimmed text is taken out of
// the composer and handed to submitInput, which collects the commands to run.
terminalui::Cmd chatRecord::handleEnterKey() {
  if (editing) return submitQueueEdit();
  // An owned copy, because the composer is reset before the text is used.
  const std::string text(trim(TextArea.Value()));
  // No phase, not running and not idle means that no status is known yet. Until then recognised
  // commands alone get through; anything else returns before the reset and stays in the composer.
  const bool connecting = !Status.Phase && !Status.Running && !Status.Idle;
  if (connecting && (text.empty() || !isRecognizedCommand(text))) return {};
  if (text == "/questions") return openQuestions();
  if (text.empty()) return {};
  TextArea.Reset();
  syncLayout();
  std::vector<terminalui::Cmd> cmds;
  submitInput(text, cmds);
  return terminalui::Batch(std::move(cmds));
}

// A built-in name counts whatever follows it. A catalog command that declares no arguments counts
// only when typed alone, so with extra words it is not recognised and submitInput treats the line
// as a prompt.
bool chatRecord::isRecognizedCommand(std::string_view text) const {
  text = trim(text);
  if (text.empty() || text.front() != '/') return false;
  const std::string_view name = firstWord(text);
  if (std::find(std::begin(kBuiltIn), std::end(kBuiltIn), name) != std::end(kBuiltIn)) return true;
  const bool alone = name.size() == text.size();
  return std::any_of(CommandMenu.Catalog.begin(), CommandMenu.Catalog.end(),
                     [&](const daemon::SessionCommand& c) {
                       return c.Name == name && (alone || !c.Arguments.empty());
                     });
}

// The order of the tests decides the route: side question, then "!" for the shell, then a
// recognised slash command. Text such as "/etc/hosts looks odd" matches none of them, unless the
// catalog names its first word, and goes on as a prompt.
void chatRecord::submitInput(std::string_view text, std::vector<terminalui::Cmd>& cmds) {
  if (const std::optional<std::string> question = parseBtwInput(text)) {
    startSideQuestion(*question, text, cmds);
    return;
  }
  if (!text.empty() && text.front() == '!') {
    startShellCommand(text, cmds);
    return;
  }
  if (!text.empty() && text.front() == '/' && isRecognizedCommand(text)) {
    handleSubmittedCommand(text, cmds);
    return;
  }
  // The box holds back new prompts, not the continuation ".". While it is open the text waits in
  // termsHeld, since the composer has already been cleared, and termsKey later sends it or puts it
  // back.
  if (text != "." && termsFor) {
    if (std::optional<daemon::Terms> t = termsFor(Provider)) {
      terms = tuishared::chatTermsBox(*t);
      termsHeld = std::string(text);
      return;
    }
  }
  submitPrompt(text, cmds);
}

// Must be called only while terms is set, as it is dereferenced at once. A key that does not
// answer the box changes nothing else here.
terminalui::Cmd chatRecord::termsKey(const cellvane::KeyPressEvent& k) {
  const auto [proceed, answered] = terms->key(k);
  if (!answered) return {};
  // The id and the held text are taken out before the reset, which destroys the box they belong
  // to.
  const std::string id = terms->terms.ID;
  std::string held = std::move(termsHeld);
  terms.reset();
  termsHeld.clear();
  if (!proceed) {
    putBackComposer(held);
    return {};
  }
  // Goes straight to submitPrompt rather than through submitInput, which would ask termsFor again
  // and could reopen the box.
  std::vector<terminalui::Cmd> cmds{yield(termsSeenMsg{id})};
  submitPrompt(held, cmds);
  return terminalui::Batch(std::move(cmds));
}

bool chatRecord::fitsOneMessage(const std::vector<daemon::ImageAttachment>& images) {
  int64_t total = 0;
  for (const daemon::ImageAttachment& i : images) total += i.Bytes;
  if (total <= kMaxAttachmentBytes) return true;
  // Rounded up, so that the message never names the limit itself as too much: 20 MiB plus one byte
  // is reported as 21 MiB, where plain division would say 20.
  const int64_t mib = (total + (1LL << 20) - 1) >> 20;
  AddError(
      fmt::format("Attachments are {} MiB together. One prompt sends at most {} MiB; remove some.",
                  mib, kMaxAttachmentBytes >> 20));
  return false;
}

void chatRecord::submitPrompt(std::string_view text, std::vector<terminalui::Cmd>& cmds) {
  // Every refusal below puts the text back as typed: the picture and paste
  // lists are unchanged, so its markers still name the same items.
  if (pendingSendCount() >= kMaxWaiting) {
    AddError(
        "Too many messages are waiting. Wait for the current reply to finish before sending "
        "another message.");
    putBackComposer(text);
    refreshViewportContent();
    return;
  }
  // Old notices go before the later checks, so an error added by one of those stays visible.
  ClearNotices();
  TurnFailed = false;
  Stopped = false;
  // A lone "." is sent as it is: its markers are not resolved, it carries no pictures or pastes,
  // and it leaves those lists alone.
  const bool continuation = text == ".";
  // The markers the text holds decide what travels with it: the pictures
  // first, then the pastes of the renumbered text. The sets stay as they are
  // until the prompt has gone, so a refusal puts back the text as typed.
  std::vector<daemon::ImageAttachment> images;
  std::vector<std::string> pastes;
  std::string sent(text);
  if (!continuation) {
    resolvedDraft r = resolveComposer(text);
    sent = std::move(r.text);
    images = std::move(r.images);
    pastes = std::move(r.pastes);
  }
  if (!continuation && !fitsOneMessage(images)) {
    putBackComposer(text);
    return;
  }
  if (!client) {
    putBackComposer(text);
    return;
  }
  // Preparing can fail before anything is sent, so the text can still be put back. The handle's ID
  // then identifies the operation in the pending records.
  auto handle = client->PrepareTurn(sent, images, pastes, continuation);
  if (!handle.ok()) {
    AddError(handle.error().Message());
    putBackComposer(text);
    return;
  }
  std::shared_ptr<const daemon::OperationHandle> h = *handle;
  // Built here but queued last, once the pending record is in place.
  terminalui::Cmd send = sendCmd(h, sent, images, pastes, continuation);
  if (continuation) {
    // Tracked by operation ID and not added to pendingUsers, so a continuation does not appear
    // there as a user turn.
    pendingContinuations[h->ID()] = pendingOperation{h, false};
  } else {
    // No refusal can follow from here on, so the lists may be emptied; the turn keeps its own
    // copies.
    Images.clear();
    Pastes.clear();
    PendingUserTurn turn;
    turn.Operation = h;
    turn.OperationID = h->ID();
    turn.Text = sent;
    turn.Images = images;
    turn.Pastes = pastes;
    turn.At = nowMillis();
    pendingUsers.push_back(std::move(turn));
  }
  // Must be set before startAnimation, which returns an empty command unless animating() finds
  // something under way.
  isSending = true;
  sentHere = true;
  Follow = true;
  refreshViewportContent();
  cmds.push_back(std::move(send));
  cmds.push_back(startAnimation());
}

// Tries the most specific meaning first: side question, catalog command delivered as input, fixed
// page, quit, display toggles, status, then the fallback.
void chatRecord::handleSubmittedCommand(std::string_view submitted,
                                        std::vector<terminalui::Cmd>& cmds) {
  TextArea.Reset();
  syncLayout();
  const std::string_view text = trim(submitted);
  if (const std::optional<std::string> question = parseBtwInput(text)) {
    startSideQuestion(*question, text, cmds);
    return;
  }
  const size_t space = text.find(' ');
  const std::string_view name = text.substr(0, space);
  // Split at the first space only, so later spaces stay in the arguments: "/x a b" gives "a b".
  const std::string_view args = space == std::string_view::npos ? "" : text.substr(space + 1);
  for (const daemon::SessionCommand& c : CommandMenu.Catalog) {
    // Checked before the fixed commands, so a catalog entry with input delivery wins over a
    // built-in of the same name.
    if (c.Name == name && c.Delivery == "input") {
      submitInputCommand(submitted, text, args, cmds, c);
      return;
    }
  }
  if (auto m = staticSlashCommandMsg(text)) {
    cmds.push_back(std::move(*m));
    return;
  }
  if (text == "/q" || text == "/exit" || text == "/quit") {
    cmds.push_back(quit());
    return;
  }
  if (text == "/t" || text == "/thinking" || text == "/v" || text == "/verbose") {
    // A reference, so the flip below changes the flag itself. The settled lines are rebuilt before
    // the viewport is refreshed from them.
    bool& flag = (text == "/t" || text == "/thinking") ? Flags.Thinking : Flags.Tools;
    flag = !flag;
    rebuildSettledLines();
    refreshViewportContent();
    return;
  }
  if (text == "/status") {
    appendStatusNote();
    return;
  }
  dispatchFallbackSlashCommand(text, cmds);
}

// Takes both forms of the text: submitted goes back into the composer on a refusal, trimmed is
// shown as the pending turn and sent. The picture and paste lists are not touched.
void chatRecord::submitInputCommand(std::string_view submitted, std::string_view trimmed,
                                    std::string_view args, std::vector<terminalui::Cmd>& cmds,
                                    const daemon::SessionCommand& command) {
  if (pendingSendCount() >= kMaxWaiting) {
    AddError("Too many messages are waiting.");
    putBackComposer(submitted);
    return;
  }
  auto values = daemon::ParseCommandArguments(args, command);
  if (!values.ok()) {
    putBackComposer(submitted);
    AddError(values.error().Message());
    return;
  }
  // Values are encoded as JSON strings whatever they look like, so an argument 5 travels as "5"
  // and not as a number.
  std::map<std::string, json::RawValue> raw;
  for (const auto& [k, v] : *values) {
    json::RawValue r;
    json::AppendQuotedString(r.text, v);
    raw.emplace(k, std::move(r));
  }
  if (!client) {
    putBackComposer(submitted);
    return;
  }
  Result<std::shared_ptr<const daemon::OperationHandle>> handle =
      client->PrepareCommand(command.CommandID, raw);
  if (!handle.ok()) {
    putBackComposer(submitted);
    AddError(handle.error().Message());
    return;
  }
  std::shared_ptr<const daemon::OperationHandle> h = *handle;
  PendingUserTurn turn;
  turn.Operation = h;
  turn.OperationID = h->ID();
  turn.Text = std::string(trimmed);
  turn.At = nowMillis();
  pendingUsers.push_back(std::move(turn));
  // As in submitPrompt, this has to precede startAnimation.
  isSending = true;
  sentHere = true;
  Follow = true;
  TurnFailed = false;
  Stopped = false;
  cmds.push_back(sendCmd(h, std::string(trimmed), {}, {}, false));
  cmds.push_back(startAnimation());
  refreshViewportContent();
}

// Builds the note from what the chat already holds and adds it to the settled transcript, without
// asking the daemon. Effort, tokens and spending are left out when they are not known.
void chatRecord::appendStatusNote() {
  std::string text =
      fmt::format("session: {}\nworkspace: {}\nmodel: {}", SessionID, Workspace, Model);
  if (!Effort.empty()) text += "\neffort: " + Effort;
  if (Usage) text += "\ntokens: " + formatUsage(Usage.get());
  if (Usage && Usage->Spent) {
    text += "\nspent: " + daemon::FormatCharge(Usage->Spent->Usd);
    if (!Usage->Spent->Basis.empty()) text += " (" + Usage->Spent->Basis + ")";
    text += " this session";
  }
  transcript::HistoryEntry e;
  e.Kind = std::string(transcript::KindNote);
  e.Text = std::move(text);
  e.Timestamp = nowMillis();
  // Called once the text is in place, so that the size covers it.
  e.ComputeSize();
  appendSettledEntry(std::move(e));
  refreshViewportContent();
}

void chatRecord::dispatchFallbackSlashCommand(std::string_view text,
                                              std::vector<terminalui::Cmd>& cmds) {
  // The trailing space is part of the match; a bare "/model" has already opened the picker.
  if (text.substr(0, 7) == "/model ") {
    cmds.push_back(yield(ChatExecuteCommandMsg{"/model", std::string(trim(text.substr(7)))}));
    return;
  }
  // The name must end the text or be followed by a space, so "/loginx" does not match. "/login
  // work" passes on "work", and the name alone passes an empty string.
  for (std::string_view word : {std::string_view("/login"), std::string_view("/accounts")}) {
    if (text == word || (text.size() > word.size() && text.substr(0, word.size()) == word &&
                         text[word.size()] == ' ')) {
      cmds.push_back(yield(ChatOpenLoginMsg{std::string(trim(text.substr(word.size())))}));
      return;
    }
  }
  for (const daemon::SessionCommand& c : CommandMenu.Catalog) {
    // The whole text must equal the name, and Page must be both present and true.
    if (c.Name == text && c.Page && *c.Page) {
      cmds.push_back(yield(ChatOpenPageMsg{std::string(text)}));
      return;
    }
  }
  // Whatever is left goes out as name and arguments: "/cd ../x" becomes "/cd" and "../x". Without
  // a space the name is the whole text and the arguments are empty.
  const size_t space = text.find(' ');
  cmds.push_back(yield(ChatExecuteCommandMsg{
      std::string(text.substr(0, space)),
      space == std::string_view::npos ? std::string() : std::string(text.substr(space + 1))}));
}

}  // namespace veltra::chat
