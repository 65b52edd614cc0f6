// The /cd move dialog: the framed question whether to carry a session with
// its memory to another machine's daemon, its choices (yes, alternative
// provider profiles for sessions that cannot run there as they are, no),
// the progress and failure of the move, and the checklist of what still
// acts on this machine before the move finishes. A record and functions on
// it; the workspace makes the requests and carries out the actions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/key.hpp"
#include "daemon/sessions/transfers.hpp"
#include "platform/error.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::folders {

enum cdPhase : int {
  cdAsk = 0,
  cdMoving = 1,
  cdChecklist = 2,
  cdFinishing = 3,
  cdOpening = 4,
  cdFailed = 5,
};

// What a key of the dialog asks the workspace to do.
enum cdAction : int {
  cdNone = 0,
  cdClose = 1,
  cdHide = 2,
  cdStart = 3,
  cdFolder = 4,
  cdFinish = 5,
  cdLater = 6,
};

struct cdOption {
  std::string session;
  std::string profile;
};

struct cdQuestion {
  std::vector<chrome::Hint> mouseHints;
  std::optional<chat::WorkspaceRetry> retry;
  std::optional<daemon::TransferPreflight> preflight;
  std::map<std::string, std::string> profiles;
  std::string sessionID;
  std::string target;
  std::string transferID;
  std::string failure;
  daemon::Move move;
  int64_t gen = 0;
  int64_t frame = 0;
  cdPhase phase = cdAsk;
  int option = 0;
  bool yes = false;
  bool touched = false;
  bool hidden = false;
  bool later = false;
  bool listed = false;

  std::string host() const;
  void checked(const Error& err, const daemon::TransferPreflight& answer);
  void step(int direction);
  cdAction key(const cellvane::Key& key);
  std::vector<std::string> view(int width, int height);
  std::vector<std::string> draw(int width, int height, int level);
  std::vector<std::string> choices(int width, int level) const;
  std::vector<std::string> pickRows(int width, bool compact) const;
  std::vector<cdOption> options() const;
  std::string facts() const;
  std::pair<std::string, std::string> unavailable() const;
  std::pair<std::string, std::string> failed() const;
  std::string progress() const;
  std::string statusText() const;

  // ---- the checklist ----
  cdAction checklistKey(const cellvane::Key& key);
  std::vector<std::string> checklistView(int width, int height);
  bool settled() const;
  std::vector<daemon::MoveBinding> listedBindings() const;
  std::vector<std::string> bindingRows(int width, bool compact,
                                       const daemon::MoveBinding& binding) const;
  std::vector<std::vector<std::string>> noteRows(std::string_view host, int width,
                                                 bool bindings) const;
  std::vector<chrome::Hint> checklistChoices(std::vector<std::string>& lines,
                                             std::string_view face) const;
};

// "%d B" below 1024, else one decimal of KiB, MiB, GiB or TiB.
std::string sizeText(int64_t bytes);

// The blocks taken whole while they fit in available lines, the rest
// replaced by one "  … and %d more" line.
std::vector<std::string> fitBindings(const std::vector<std::vector<std::string>>& blocks,
                                     int available);

}  // namespace veltra::folders
