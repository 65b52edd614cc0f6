// The checkpoint picker: the open session's checkpoints, 50 to a page, to
// rewind the session to before one of its messages (optionally with a
// summary of what is left behind) or to branch a new session at one. It
// calls the daemon itself and hands a success to the workspace.
//
//   TreePickerModel picker = NewTreePickerModel(conn, sessionID);
//   picker.ForkOnly = forkCommand;
//   picker.SetSize(width, height);
//   terminalui::Cmd load = picker.Init();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/session_tree.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::sessions {

inline constexpr int64_t treePageSize = 50;

struct treeLoadedMsg {
  Error Err;
  std::optional<int64_t> NextCursor;
  std::vector<daemon::TreeCheckpoint> Items;
  int64_t Gen = 0;
  bool HasMore = false;
};
struct treeRewoundMsg {
  Error Err;
  daemon::RewindOutcome Outcome;
  int64_t Gen = 0;
};
struct treeForkedMsg {
  Error Err;
  daemon::Session Session;
  int64_t Gen = 0;
};

// ---- what the picker hands the workspace ----
struct TreeCancelMsg {};
struct TreeRewindSuccessMsg {
  daemon::RewindOutcome Outcome;
  int64_t Generation = 0;
};
struct TreeForkSuccessMsg {
  daemon::Session Session;
  int64_t Generation = 0;
};

struct TreePickerModel : terminalclient::ListView, chrome::PageStatus {
  std::optional<int64_t> NextCursor;
  std::shared_ptr<daemon::Connection> Conn;
  std::string SessionID;
  std::string ForkError;  // the failed rewind or fork, under the prompt
  // What an operation of unknown outcome asks the user to check; shown in
  // the footer until the next confirmation.
  std::string Uncertain;
  chrome::Confirm confirm;
  std::vector<int64_t> Cursors{0};
  std::vector<daemon::TreeCheckpoint> Checkpoints;
  int64_t PageIndex = 0;
  bool HasMore = false;
  bool Forking = false;
  bool Rewinding = false;
  bool Summarizing = false;
  bool ForkOnly = false;

  void SetSize(int width, int height);
  bool Confirming() const { return confirm.Asking(); }
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer);
  chrome::Page Page();

  // The checkpoint under the list cursor, or null.
  const daemon::TreeCheckpoint* current() const;
  void setCheckpoints(std::vector<daemon::TreeCheckpoint> items);
  std::string footer(const chrome::FooterRenderer& renderer, int width) const;

 private:
  terminalui::Cmd key(const cellvane::KeyPressEvent& key);
  terminalui::Cmd confirmKey(const cellvane::KeyPressEvent& key);
  void askCheckpointAction(std::string_view name);
  terminalui::Cmd reload(int64_t cursor);
  terminalui::Cmd loadTreeCmd(int64_t cursor) const;
  terminalui::Cmd fork();
  terminalui::Cmd rewind(bool summarize);
};

TreePickerModel NewTreePickerModel(std::shared_ptr<daemon::Connection> conn, std::string sessionID);

// A checkpoint's message on one line: runs of controls, format characters
// and separators become one blank; "(empty)" for nothing.
std::string previewText(std::string_view preview);

}  // namespace veltra::sessions
