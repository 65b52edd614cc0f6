// The two one-line banners above the composer: where a moved session went
// (Enter opens it there) or that a move is being prepared, and the question
// whether to allow a folder's blocked .envrc through direnv ("y" allows, "n"
// or esc dismisses). The direnv check and the allow run the direnv program
// off the loop, from an argument vector, and come back as ChatDirenvMsg.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/session_config.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/fields.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {

namespace {

struct direnvRC {
  std::string path;
  // Stays 0 when the field is absent, which differs from kBlocked, so such a file raises no
  // question.
  int64_t allowed = 0;
};
template <typename R = direnvRC>
constexpr auto JsonFields(const direnvRC*) {
  using namespace json;
  return Fields("chat.direnvRC", Field(&R::path, "path", MayBeAbsent),
                Field(&R::allowed, "allowed", MayBeAbsent));
}
struct direnvState {
  // Empty when the field is absent or null; blockedEnvrc then reports no blocked file.
  std::optional<direnvRC> foundRC;
};
template <typename R = direnvState>
constexpr auto JsonFields(const direnvState*) {
  using namespace json;
  return Fields("chat.direnvState", Field(&R::foundRC, "foundRC", MayBeAbsent | MayBeNull));
}
struct direnvStatus {
  direnvState state;
};
template <typename R = direnvStatus>
constexpr auto JsonFields(const direnvStatus*) {
  using namespace json;
  // Required, so output without a state fails to decode and reaches the caller as an error, not as
  // "nothing blocked".
  return Fields("chat.direnvStatus", Field(&R::state, "state", Required));
}

// The allow state direnv gives a file it blocks.
constexpr int64_t kBlocked = 1;

std::string trimSpace(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A banner: one row of text, three spaces and hints when they fit, else two
// rows, each cut to the width.
std::vector<std::string> bannerRows(std::string_view text, const terminalui::Style& style,
                                    std::string_view hints, int width) {
  const int w = std::max(width, 1);
  // The 3 stands for the spaces between the parts. A text of 30 columns with hints of 20 fits on
  // one row from width 53 and takes two rows at 52.
  if (w < terminalui::Width(text) + terminalui::Width(hints) + 3) {
    // The text is cut before it is styled, so the cut never falls inside the style's own
    // sequences.
    return {style.Render(terminalui::Truncate(text, w)),
            std::string(terminalui::Truncate(hints, w))};
  }
  return {style.Render(std::string(text)) + "   " + std::string(hints)};
}

}  // namespace

// The .envrc that direnv blocks for folder, or empty (also when direnv is
// not installed).
Result<std::string> blockedEnvrc(const std::string& folder) {
  // A missing direnv is an ordinary case and gives an empty path; a run that fails or output that
  // does not decode gives an error.
  if (!loginservice::LookPath("direnv").ok()) return std::string();
  loginservice::BoundedRunOptions options;
  options.Program = "direnv";
  options.Args = {"status", "--json"};
  // direnv reports on the directory it runs in, so the folder is passed as the working directory.
  options.Dir = folder;
  options.Limit = std::chrono::seconds(5);
  auto run = loginservice::BoundedRun(Context::Background(), options);
  if (run.Err) return run.Err;
  auto status = json::Decode<direnvStatus>(run.Stdout);
  if (!status.ok()) return status.error();
  if (status->state.foundRC && status->state.foundRC->allowed == kBlocked) {
    return status->state.foundRC->path;
  }
  return std::string();
}

// bannerCounts turns the number of rows returned here into layout height, so anything that changes
// that number must also be part of its key.
std::vector<std::string> chatRecord::movedRows(int width) const {
  std::string text, hints;
  if (moved) {
    text = "moved to " + chrome::Safe(moved->Host);
    if (!moved->Workspace.empty()) text += " · " + chrome::Safe(moved->Workspace);
    // A note without a failure takes the place of the Enter hint, matching answerMoved, which then
    // swallows Enter. After a failure the hint stays, since Enter works again, and the note
    // follows in rows of its own.
    hints = !movedNote.empty() && !movedFailed
                ? chrome::FaintStyle().Render(chrome::Safe(movedNote))
                : chrome::KeyHints({{.Key = "enter", .Does = "open it there"}});
  } else if (movePending) {
    text = "moving to " + chrome::Safe(movePending->Host) + " · checklist pending";
    hints = chrome::KeyHints({{.Key = "enter", .Does = "open the checklist"}});
  } else {
    return {};
  }
  std::vector<std::string> rows = bannerRows(text, chrome::TextStyle(), hints, width);
  if (movedFailed) {
    // The failure note is wrapped and not cut, so a long reason can be read in full at the cost of
    // transcript rows.
    const std::string wrapped =
        terminalui::WordWrap(chrome::Safe(movedNote), std::max(width, 1), "");
    for (std::string_view line : terminalui::SplitLines(wrapped)) {
      rows.push_back(chrome::FailureStyle().Render(std::string(line)));
    }
  }
  return rows;
}

// It does not test for a move banner itself, so that is up to the caller. An empty result means
// the key was not used and is free for other handling.
chatRecord::handled chatRecord::answerMoved(const cellvane::KeyPressEvent& k) {
  if (k.String() != "enter") return {};
  const std::string draft = TextArea.Value();
  // A draft that starts with "/" keeps its Enter for itself, even with the banner showing.
  if (draft.starts_with("/")) return {};
  // Enter counts as handled but does nothing, so pressing it again does not send a second
  // ChatAttachMsg.
  if (!movedNote.empty() && !movedFailed) return {{}, true};
  return {[sessionID = SessionID, draft]() -> terminalui::Msg {
            return ChatAttachMsg{sessionID, draft};
          },
          true};
}

std::vector<std::string> chatRecord::direnvRows(int width) const {
  if (direnvAsk.empty()) return {};
  return bannerRows(
      "this folder's .envrc is blocked · direnv allow it for run() jobs?", chrome::WarningStyle(),
      chrome::KeyHints({{.Key = "y", .Does = "allow"}, {.Key = "n", .Does = "not now"}}), width);
}

// While the question stands, typed text never reaches the composer: y and n answer, and other
// characters are swallowed. Keys without text, such as arrows, are passed on, except esc, which
// dismisses.
chatRecord::handled chatRecord::answerDirenv(const cellvane::KeyPressEvent& k) {
  const std::string text = k.Text;
  if (text == "y" || text == "Y") return {allowEnvrc(), true};
  if (text == "n" || text == "N" || (text.empty() && k.String() == "esc")) {
    direnvAsk.clear();
    syncLayout();
    return {{}, true};
  }
  if (!text.empty()) return {{}, true};  // typing waits until the question is answered
  return {};
}

terminalui::Cmd chatRecord::direnvCmd() const {
  if (!client) return {};
  const auto location = daemon::SplitLocation(Workspace);
  // A client without a connection (a chat under test) reaches no daemon.
  if (!location.Host.empty() || !client->Conn() || !daemon::LocalDaemon(*client)) return {};
  // The values are captured by copy because the command runs off the loop, where the record may
  // change meanwhile. They return in the message so that direnvAnswered can tell whether the
  // answer still fits.
  return [folder = location.Path, workspace = Workspace, sessionID = SessionID,
          generation = Generation]() -> terminalui::Msg {
    auto found = blockedEnvrc(folder);
    ChatDirenvMsg msg;
    msg.SessionID = sessionID;
    msg.Workspace = workspace;
    msg.Generation = generation;
    if (found.ok()) {
      msg.Envrc = std::move(*found);
    } else {
      msg.Err = found.error();
    }
    return msg;
  };
}

terminalui::Cmd chatRecord::allowEnvrc() {
  // Taking the path empties the question at once, so a second "y" finds no question to answer; the
  // layout then gives the banner's rows back.
  std::string path = std::exchange(direnvAsk, {});
  syncLayout();
  return [path = std::move(path), workspace = Workspace, sessionID = SessionID,
          generation = Generation]() -> terminalui::Msg {
    loginservice::BoundedRunOptions options;
    options.Program = "direnv";
    // The path is an argument of its own and passes through no shell, so spaces or quotes in it
    // need no escaping.
    options.Args = {"allow", path};
    options.Limit = std::chrono::seconds(10);
    options.Combined = true;
    options.KeepOutput = true;
    auto run = loginservice::BoundedRun(Context::Background(), options);
    ChatDirenvMsg msg;
    msg.SessionID = sessionID;
    msg.Workspace = workspace;
    msg.Envrc = path;
    msg.Allow = true;
    msg.Generation = generation;
    if (run.Err) {
      const std::string said = trimSpace(run.Stdout);
      // What direnv printed explains a failure better than an exit status, so it is added to the
      // error; if it printed nothing, the run's error stands alone.
      msg.Err = said.empty() ? run.Err : WrapMessage(run.Err, said);
    }
    return msg;
  };
}

terminalui::Cmd chatRecord::direnvAnswered(const ChatDirenvMsg& msg) {
  // Drops an answer that belongs to another session, an earlier generation or a workspace the chat
  // has since left. Without this, a late check could ask about the wrong folder.
  if (msg.SessionID != SessionID || msg.Generation != Generation || msg.Workspace != Workspace) {
    return {};
  }
  if (!msg.Allow) {
    // An empty path clears an earlier question. A failed check shows no error and leaves the
    // question as it was.
    if (!msg.Err) direnvAsk = msg.Envrc;
    syncLayout();
    return {};
  }
  if (!msg.Err) {
    CopyStatus = "allowed " + chrome::Safe(msg.Envrc) + " · jobs load it from the next run()";
    ++copyStatusRevision;
    return clearCopyStatusCmd();
  }
  // allowEnvrc has already cleared the question, so after a failure only this error remains; the
  // banner returns when a later check finds the file blocked.
  AddError("direnv allow " + chrome::Safe(msg.Envrc) +
           " failed: " + chrome::Safe(msg.Err.Message()));
  syncLayout();
  return {};
}

}  // namespace veltra::chat
