// Three small services of the client's run: reports to the herdr pane
// manager (the agent state and the session a pane shows, so herdr can show
// the state and re-open the session later), the optional window title, and
// the timer hook that lets tests drive timers on their own clock.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

// Wraps the client's root model and tells herdr of every change of the
// workspace's activity. The event loop never waits for herdr: the queue
// between the loop and the reporter holds only the latest activity.
class herdrModel final : public terminalui::Model {
 public:
  // Starts the reporter with herdr at program, for the pane paneID.
  herdrModel(terminalui::Model& model, const Workspace& workspace, std::string program,
             std::string paneID);
  ~herdrModel() override;
  herdrModel(const herdrModel&) = delete;
  herdrModel& operator=(const herdrModel&) = delete;

  terminalui::Cmd Init() override { return Model.Init(); }
  terminalui::Cmd Update(const terminalui::Msg& msg) override;
  terminalui::View View() const override { return Model.View(); }

  // Queues the workspace's activity when it differs from the last queued.
  void publish();
  // Ends the reporter: the release is sent (within its time limit) before
  // this returns. Safe to call more than once.
  void close();

 private:
  void report(const std::string& program, const std::string& paneID);

  terminalui::Model& Model;
  const Workspace& workspace;
  std::optional<PaneActivity> last;

  // The queue of capacity one, and whether the loop's side closed it.
  std::mutex mu;
  std::condition_variable changed;
  std::optional<PaneActivity> changes;
  bool closed = false;
  std::thread reporter;
};

// The reporter when the client runs in a herdr pane (HERDR_PANE_ID set and
// "herdr" on the search path), else none.
std::unique_ptr<herdrModel> herdrPane(const Context& ctx, terminalui::Model& model,
                                      const Workspace& workspace);

// From VELTRA_WINDOW_TITLE, trimmed and lower-cased: "1", "on", "yes",
// "name", "true" → 1 (the title); "id" → 2 (the title and the session
// identifier); anything else → 0 (no title).
int windowTitleMode();

// The window title for mode and the active session.
std::string windowTitle(int mode, const daemon::Session* active);

// The printable part of text: escape sequences removed, only letters,
// marks, numbers, punctuation, symbols and the plain space kept, at most
// limit of them when limit > 0, surrounding white space removed.
std::string titleText(std::string_view text, size_t limit);

// The timer through tick when set, else the runtime's own timer.
terminalui::Cmd useTick(const TickFunc& tick, terminalui::Clock::duration d,
                        std::function<terminalui::Msg(terminalui::Clock::time_point)> fn);

}  // namespace veltra::workspace
