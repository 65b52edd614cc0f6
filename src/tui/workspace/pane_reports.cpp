/*
 * Reports the workspace's activity to a herdr pane and builds the text of the window title. Each
 * Update runs the wrapped model first and then publishes the resulting activity into a single slot
 * guarded by mu. A reporter thread empties the slot and runs the herdr commands, so a slow command
 * does not hold up the event loop. Closing lets the thread finish what waits, release the pane and
 * end.
 */
#include "tui/workspace/pane_reports.hpp"
#include "tui/chrome/safe.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::workspace {
namespace {

// One herdr command: output discarded, one second at most; true when it
// exited 0.
bool runHerdr(const std::string& program, std::vector<std::string> args) {
  loginservice::BoundedRunOptions options;
  options.Program = program;
  options.Args = std::move(args);
  options.Limit = std::chrono::seconds(1);
  return !loginservice::BoundedRun(Context::Background(), options).Err;
}

constexpr std::string_view kSource = "custom:veltra";

}  // namespace

herdrModel::herdrModel(terminalui::Model& model, const Workspace& workspace, std::string program,
                       std::string paneID)
    : Model(model), workspace(workspace) {
  // Started in the body, once the members it waits on are constructed. The thread holds this, so
  // the object must not move while it runs.
  reporter = std::thread([this, program = std::move(program), paneID = std::move(paneID)] {
    report(program, paneID);
  });
  publish();
}

herdrModel::~herdrModel() { close(); }

terminalui::Cmd herdrModel::Update(const terminalui::Msg& msg) {
  terminalui::Cmd cmd = Model.Update(msg);
  publish();
  return cmd;
}

void herdrModel::publish() {
  PaneActivity now = workspace.PaneActivity();
  // Only a change is reported. The reporter thread never reads last, so it needs no lock as long
  // as publish stays on one thread.
  if (last && *last == now) return;
  last = now;
  {
    std::scoped_lock lock(mu);
    // Whatever still waits is stale: the queue keeps only the latest.
    changes = std::move(now);
  }
  changed.notify_one();
}

// Safe to repeat, since a joined thread is no longer joinable. The join can last several commands:
// a report under way and one waiting take up to two each, then comes the release, so about five
// seconds at the limit.
void herdrModel::close() {
  {
    std::scoped_lock lock(mu);
    closed = true;
  }
  changed.notify_one();
  if (reporter.joinable()) reporter.join();
}

void herdrModel::report(const std::string& program, const std::string& paneID) {
  // The reports and the release run whatever happens to the run's context:
  // the pane must be released while the client shuts down.
  for (;;) {
    PaneActivity activity;
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [this] { return changes.has_value() || closed; });
      // Tests the slot rather than closed, so an activity published just before closing is still
      // reported.
      if (!changes) break;
      activity = std::move(*changes);
      // A moved-from optional still holds a value; without the reset the loop would report it
      // again.
      changes.reset();
    }
    std::vector<std::string> args = {
        "pane",    "report-agent", paneID,    "--source",    std::string(kSource),
        "--agent", "veltra",       "--state", activity.State};
    // Tries first with the session and the command that resumes it. If that fails or times out,
    // the plain arguments, kept intact by the copy, are sent instead.
    if (!activity.SessionID.empty()) {
      std::vector<std::string> withSession = args;
      for (std::string a :
           {std::string("--agent-session-id"), activity.SessionID, std::string("--"),
            std::string("veltra"), std::string("resume"), activity.SessionID}) {
        withSession.push_back(std::move(a));
      }
      if (runHerdr(program, std::move(withSession))) continue;
    }
    runHerdr(program, std::move(args));
  }
  runHerdr(program, {"pane", "release-agent", paneID, "--source", std::string(kSource), "--agent",
                     "veltra"});
}

// Null when the pane variable is unset or empty, or when herdr cannot be found.
std::unique_ptr<herdrModel> herdrPane(const Context&, terminalui::Model& model,
                                      const Workspace& workspace) {
  const char* pane = std::getenv("HERDR_PANE_ID");
  if (pane == nullptr || *pane == '\0') return nullptr;
  auto program = loginservice::LookPath("herdr");
  if (!program.ok()) return nullptr;
  return std::make_unique<herdrModel>(model, workspace, *program, pane);
}

int windowTitleMode() {
  const char* value = std::getenv("VELTRA_WINDOW_TITLE");
  std::string mode(TrimSpace(value ? value : ""));
  for (char& c : mode) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (mode == "1" || mode == "on" || mode == "yes" || mode == "name" || mode == "true") return 1;
  if (mode == "id") return 2;
  return 0;
}

// The limit counts kept characters, not bytes, and 0 means no limit: "é1x" with limit 2 gives
// "é1", three bytes.
std::string titleText(std::string_view text, size_t limit) {
  // The one sanitiser removes escape sequences and controls; what is left
  // is narrowed to printable characters.
  const std::string plain = chrome::Safe(text);
  std::string out;
  size_t kept = 0;
  std::string_view rest = plain;
  while (!rest.empty() && (limit == 0 || kept < limit)) {
    const DecodedRune r = DecodeRune(rest);
    // At least one byte is consumed each round, so the loop ends. Width 1 tells an undecodable
    // byte, which is dropped, from an encoded replacement character.
    const size_t n = r.width == 0 ? 1 : r.width;
    const bool invalid = r.rune == kRuneError && n == 1;
    if (!invalid && IsPrint(r.rune)) {
      out.append(rest.substr(0, n));
      ++kept;
    }
    rest.remove_prefix(n);
  }
  return std::string(TrimSpace(out));
}

// With title "Fix build" and ID "s1", mode 1 gives "Fix build — veltra" and mode 2 appends "
// [s1]".
std::string windowTitle(int mode, const daemon::Session* active) {
  if (mode == 0) return {};
  if (active == nullptr) return "veltra";
  const std::string name = titleText(active->Title, 120);
  std::string title = name.empty() ? std::string("veltra") : name + " \u2014 veltra";
  if (mode == 2) {
    const std::string id = titleText(active->ID, 0);
    if (!id.empty()) title += " [" + id + "]";
  }
  return title;
}

terminalui::Cmd useTick(const TickFunc& tick, terminalui::Clock::duration d,
                        std::function<terminalui::Msg(terminalui::Clock::time_point)> fn) {
  if (tick) return tick(d, std::move(fn));
  return terminalui::Tick(d, std::move(fn));
}

}  // namespace veltra::workspace
