// Running the full-screen terminal client once the command line has what to
// open: server notices the user has not seen are shown and dismissed first,
// the theme adapts to the terminal's colours, the workspace is built from
// the settings as they are after that, one event loop runs with the
// workspace's Client, and everything closes down in a fixed order. After a
// normal end with a session open, Open tells the user how to reopen it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/service.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminal/service.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

// Opens the interface on prepared; on a normal end with a session open it
// writes "To reopen this session, run veltra resume <full id>" to Out.
Error Open(const terminal::Service& term, const Context& ctx, app::PreparedOpen prepared);

// The same on what prepare gives; the server's notices are those of the
// record the attach has just verified, taken through its BesideReads as
// soon as the root sessions are read.
using OpenPreparer = std::function<Result<app::PreparedOpen>(const app::BesideReads&)>;
Error PrepareAndOpen(const terminal::Service& term, const Context& ctx,
                     const OpenPreparer& prepare);

// The accounts page alone, on the setup named (empty for none); prints
// nothing at the end.
Error Login(const terminal::Service& term, const Context& ctx, app::PreparedOpen prepared,
            std::string workdir, std::string setup);

// Builds the workspace from the settings as they stand when the interface
// starts. Prepare, when set, makes the daemon reads Build needs; it is
// called once, after the notices (and any prompt) with the terminal
// preferences as they are then, while the terminal answers the colour
// query.
struct WorkspaceBuilder {
  std::function<void()> Prepare;
  std::function<std::unique_ptr<Workspace>(const daemon::Settings&)> Build;
};

struct AppRun {
  std::unique_ptr<Workspace> Ran;  // null when the interface did not start
  Error Err;
};

// The run: notices, colours, the workspace, the loop until a quit or the
// context's end, then the workspace closed. The context's error when it was
// cancelled, else the loop's.
AppRun runApp(const terminal::Service& term, const Context& ctx, const WorkspaceBuilder& build,
              const app::PreparedOpen& prepared);

// Shows the server's notices that are not dismissed yet (each identifier
// once, the text through the sanitiser), asks for Enter, stores them as
// dismissed under the "ui" group's ETag and reads the settings again. With
// nothing to show, the settings are returned unchanged and nothing is
// asked or sent.
Result<daemon::Settings> announceMigration(const terminal::Service& term, const Context& ctx,
                                           daemon::Connection* conn,
                                           const daemon::Settings& settings);

// The same, telling through shown whether anything was shown (and so the
// user asked).
Result<daemon::Settings> announceMigration(const terminal::Service& term, const Context& ctx,
                                           daemon::Connection* conn,
                                           const daemon::Settings& settings, bool& shown);

// The same on a description of the server read before (server, the result
// of its read), so that only the dismissal and the settings read after it
// are left to ask.
Result<daemon::Settings> announceMigration(const terminal::Service& term, const Context& ctx,
                                           daemon::Connection* conn,
                                           const daemon::Settings& settings,
                                           const Result<daemon::ServerInfo>& server, bool& shown);

}  // namespace veltra::workspace
