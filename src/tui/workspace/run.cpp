#include "tui/workspace/run.hpp"
#include "tui/chrome/safe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "component/launch.hpp"
#include "daemon/core/server_extensions.hpp"
#include "platform/sys/stream.hpp"
#include "terminalui/program.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/shared/terminal_prefs.hpp"
#include "tui/workspace/pane_reports.hpp"
#include "tui/workspace/resume_record.hpp"

namespace veltra::workspace {

namespace {

// How long the way out waits for the commands still running: loopback
// reads take milliseconds; a command stuck on a slow host does not hold
// the quit for longer than this.
constexpr auto kCommandsAtExit = std::chrono::seconds(2);

// Reads up to and including a line break; the end of the input counts as
// one.
Error readLine(sys::Reader& in) {
  std::array<char, 4096> buf{};
  while (true) {
    auto n = in.Read(std::span<char>(buf));
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    if (std::find(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n), '\n') !=
        buf.begin() + static_cast<std::ptrdiff_t>(*n)) {
      return {};
    }
  }
}

// The user's home directory; empty when it cannot be determined.
std::string userHome() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

bool hasDescriptor(const sys::Reader* in, const sys::Writer* out) {
  return in != nullptr && out != nullptr && in->Fd() >= 0 && out->Fd() >= 0;
}

}  // namespace

Result<daemon::Settings> announceMigration(const terminal::Service& term, const Context& ctx,
                                           daemon::Connection* conn,
                                           const daemon::Settings& settings) {
  bool shown = false;
  return announceMigration(term, ctx, conn, settings, shown);
}

Result<daemon::Settings> announceMigration(const terminal::Service& term, const Context& ctx,
                                           daemon::Connection* conn,
                                           const daemon::Settings& settings, bool& shown) {
  return announceMigration(term, ctx, conn, settings, daemon::ProbeServer(ctx, conn), shown);
}

Result<daemon::Settings> announceMigration(const terminal::Service& term, const Context& ctx,
                                           daemon::Connection* conn,
                                           const daemon::Settings& settings,
                                           const Result<daemon::ServerInfo>& server, bool& shown) {
  shown = false;
  if (!server.ok()) return server.error();
  std::vector<std::string> seen = settings.UI.DismissedNotices;
  for (const daemon::ServerNotice& notice : server->Notices) {
    if (std::find(seen.begin(), seen.end(), notice.ID) != seen.end()) continue;
    // The notice is the daemon's text.
    if (Error err = sys::WriteString(*term.Out, chrome::Safe(notice.Message) + "\n")) {
      return err;
    }
    seen.push_back(notice.ID);
    shown = true;
  }
  if (!shown) return settings;
  if (Error err = sys::WriteString(*term.Out, "Press Enter to continue. ")) return err;
  if (term.In != nullptr) {
    if (Error err = readLine(*term.In)) return err;
  }
  if (Error err = daemon::DismissServerNotices(ctx, conn, settings.UI.ETag, std::move(seen))) {
    return err;
  }
  return daemon::GetSettings(ctx, conn);
}

AppRun runApp(const terminal::Service& term, const Context& ctx, const WorkspaceBuilder& build,
              const app::PreparedOpen& prepared) {
  AppRun run;
  // The preferences come first: the builder's reads follow the saved filter.
  tuishared::LoadPrefs();
  bool shown = false;
  daemon::Connection* conn = prepared.Connection.get();
  auto settings = prepared.Server ? announceMigration(term, ctx, conn, prepared.Settings,
                                                      *prepared.Server, shown)
                                  : announceMigration(term, ctx, conn, prepared.Settings, shown);
  if (!settings.ok()) {
    run.Err = settings.error();
    return run;
  }
  // The prompt may have waited long: the preferences as they are now.
  if (shown) tuishared::LoadPrefs();
  // The builder's daemon reads go out while the terminal answers the colour
  // query, on this thread and the connection the open read on.
  if (Error err = chrome::DetectInk(build.Prepare)) {
    run.Err = err;
    return run;
  }
  run.Ran = build.Build(*settings);
  terminalui::ProgramOptions options;
  if (hasDescriptor(term.In, term.Out)) {
    options.Input = term.In;
    options.Output = term.Out;
  }
  // The wrappers, innermost first: herdr's reports around the client, the
  // resume record around that.
  terminalui::Model* model = &run.Ran->EventModel();
  std::unique_ptr<herdrModel> herdr = herdrPane(ctx, *model, *run.Ran);
  if (herdr) model = herdr.get();
  std::unique_ptr<resumeModel> resume =
      newResumeModel(*model, *run.Ran, term, component::ResumeToken(), userHome());
  if (resume) {
    model = resume.get();
    options.Filter = [r = resume.get()](terminalui::Model&, terminalui::Msg msg) {
      return r->filter(std::move(msg));
    };
  }
  terminalui::Program program(*model, std::move(options));
  std::function<void()> stopWatching = resume ? watchContinue(program) : std::function<void()>();
  // An interrupt or terminate signal ends the loop through its queue, so
  // the terminal is put back before the error returns.
  DoneRegistration quitOnDone = ctx.OnDone([&program] { program.Quit(); });
  Error loopErr = program.Run();
  if (stopWatching) stopWatching();
  if (std::function<void()> cleanUp = run.Ran->Close()) cleanUp();
  quitOnDone.Release();
  if (herdr) herdr->close();
  // A command still on its way (a preview's read, say) may use the
  // workspace or what the process tears down as it exits, the crypto
  // library's tables among them: the closed pages' commands end first.
  (void)program.WaitForCommands(kCommandsAtExit);
  run.Err = ctx.Err() ? ctx.Err() : loopErr;
  // The terminal must not re-open a session the user left by quitting.
  if (resume && !resume->Last().empty() && run.Ran->UserQuit && !run.Err) {
    if (Error err = sys::WriteString(*term.Out, resume->clearRecord())) run.Err = err;
  }
  return run;
}

namespace {

// Open on prepared.
Error openOn(const terminal::Service& term, const Context& ctx, app::PreparedOpen prepared) {
  const BrowserOpener opener = term.OpenBrowser;
  // With nothing selected the sessions screen opens under the saved filter.
  std::optional<std::vector<daemon::Session>> listed;
  WorkspaceBuilder build;
  build.Prepare = [&] {
    if (prepared.Selected) return;
    listed = SessionsUnderFilter(ctx, prepared.Connection.get(),
                                 tuishared::CurrentTerminalPrefs().SavedSessionFilter(),
                                 prepared.Sessions);
  };
  build.Build = [&](const daemon::Settings& settings) {
    StartRecord start{listed ? std::move(*listed) : prepared.Sessions, settings};
    return Workspace::NewWorkspace(prepared.Connection, prepared.Selected, prepared.Workspace,
                                   prepared.LoginRequired, opener, std::move(start));
  };
  AppRun run = runApp(term, ctx, build, prepared);
  if (run.Err || !run.Ran || !run.Ran->ActiveSession) return run.Err;
  return sys::WriteString(*term.Out, fmt::format("To reopen this session, run veltra resume {}\n",
                                                 run.Ran->ActiveSession->ID));
}

}  // namespace

Error Open(const terminal::Service& term, const Context& ctx, app::PreparedOpen prepared) {
  return openOn(term, ctx, std::move(prepared));
}

Error PrepareAndOpen(const terminal::Service& term, const Context& ctx,
                     const OpenPreparer& prepare) {
  std::optional<Result<daemon::ServerInfo>> server;
  auto prepared = prepare(
      [&](const std::shared_ptr<daemon::Connection>& conn, const std::vector<daemon::Session>&) {
        // The connection was attached a moment ago with the server record, and
        // only the root sessions were read since: its notices are the ones to
        // show.
        if (std::optional<daemon::ServerInfo> attached = conn->TakeAttachedServer()) {
          server.emplace(std::move(*attached));
        } else {
          server.emplace(daemon::ProbeServer(ctx, conn.get()));
        }
      });
  if (!prepared.ok()) return prepared.error();
  if (server) prepared->Server = std::move(server);
  return openOn(term, ctx, std::move(*prepared));
}

Error Login(const terminal::Service& term, const Context& ctx, app::PreparedOpen prepared,
            std::string workdir, std::string setup) {
  const BrowserOpener opener = term.OpenBrowser;
  WorkspaceBuilder build;
  build.Build = [&](const daemon::Settings& settings) {
    return Workspace::NewLoginWorkspace(prepared.Connection, workdir, setup, opener, settings);
  };
  return runApp(term, ctx, build, prepared).Err;
}

}  // namespace veltra::workspace
