#include "entrypoint/main.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/service.hpp"
#include "cli/executor.hpp"
#include "component/launch.hpp"
#include "config/browser.hpp"
#include "config/paths.hpp"
#include "daemon/core/errors.hpp"
#include "entrypoint/detail/run.hpp"
#include "gateway/replace.hpp"
#include "localdaemon/command.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/web_gateway.hpp"
#include "platform/context.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/stream.hpp"
#include "storage/service.hpp"
#include "terminal/safe_text.hpp"
#include "terminal/service.hpp"

namespace veltra::entrypoint {

namespace {

// The failure's text as standard error gets it: an error may carry daemon or
// server text (a problem detail, a failed turn's error), which must not
// drive the user's terminal; a pipe or file gets the text unchanged.
std::string failureText(const Error& err, int fd) {
  if (fd >= 0 && ::isatty(fd) == 1) return terminal::SafeText(err.Message()) + "\n";
  return err.Message() + "\n";
}

bool browsingOff() {
  const char* off = std::getenv("VELTRA_NO_BROWSER");
  return off != nullptr && *off != '\0';
}

}  // namespace

Error detail::run(const cli::RootConstructor& newRoot, std::string_view installRoot, bool acpMode,
                  const std::vector<std::string>& args) {
  SignalContext signals = NotifyContext(Context::Background());
  struct releaseSignals {
    SignalContext& s;
    ~releaseSignals() { s.stop(); }
  } release{signals};
  const Context& ctx = signals.ctx;

  sys::Reader& in = sys::Stdin();
  sys::Writer& out = sys::Stdout();
  sys::Writer& err = sys::Stderr();

  const std::string home = config::HomeDir();
  terminal::Service term;
  term.In = &in;
  term.Out = &out;
  term.Err = &err;
  term.Home = home;
  term.Capable = terminal::IsTTY(&in, &out);
  if (!browsingOff()) term.OpenBrowser = [](std::string_view url) { config::OpenBrowser(url); };

  const std::string projectRoot = config::ProjectRoot(installRoot);
  localdaemon::LocalOptions options;
  options.HomeDir = home;
  options.ProjectRoot = projectRoot;
  options.UseServer = true;
  // A confirmed restart onto this build also replaces an older web gateway.
  localdaemon::InstallWebReplacer(gateway::ReplaceStaleWeb);
  localdaemon::Connector lifecycle(options, &term, acpMode);

  app::Service application;
  application.Connect = [&lifecycle](const Context& c) { return lifecycle.Connect(c); };
  application.Existing = [&lifecycle](const Context& c) { return lifecycle.Existing(c); };

  storage::Service storage;
  storage.Command = [home, projectRoot](const Context& c, const std::vector<std::string>& a) {
    return localdaemon::LocalCommand(c, home, projectRoot, true, a);
  };
  storage.Home = home;
  storage.Now = [] { return std::chrono::system_clock::now(); };
  // A ready daemon that this client cannot use still runs: it holds the
  // home, which is what the storage commands ask about.
  storage.Running = [ctx, home]() -> std::pair<bool, Error> {
    localdaemon::Discovery found;
    Error err = localdaemon::Discover(ctx, home, found);
    const bool ready = found.State == localdaemon::DiscoveryReady;
    if (ready && As<daemon::CompatibilityError>(err) != nullptr) return {true, Error()};
    return {ready, err};
  };
  // The storage commands borrow two operations of the application service.
  storage.DeleteSessions = [&application](const Context& c, const std::vector<std::string>& ids) {
    return application.DeleteSessions(c, ids);
  };
  storage.OnlineReport = [&application](const Context& c) { return application.StorageReport(c); };

  auto cwd = sys::CurrentDir();
  cli::Dependencies deps;
  deps.Lifecycle = &lifecycle;
  deps.Application = &application;
  deps.Storage = &storage;
  deps.Terminal = &term;
  deps.Workspace = cwd.ok() ? *cwd : std::string(".");
  deps.ProjectRoot = projectRoot;

  return cli::ExecuteComponent(ctx, newRoot, args, deps, cli::Streams{&in, &out, &err});
}

void Main(const cli::RootConstructor& newRoot, std::string_view installRoot, bool acpMode, int argc,
          char** argv) {
  // First of all: the resume token leaves the environment before any other
  // code runs or any child starts.
  (void)component::ResumeToken();
  // Every program raises its soft open-file limit to the hard one; what it
  // starts inherits the raised limit.
  sys::RaiseFileLimit();
  // A write to a closed pipe fails with EPIPE, which the checked output
  // streams report, instead of killing the program.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Error err = detail::run(newRoot, installRoot, acpMode, args);
  if (!err) return;
  // Nothing is left to report a failed write of the failure to.
  sys::Writer& out = sys::Stderr();
  IgnoreError(sys::WriteString(out, failureText(err, out.Fd())));
  const auto* launch = As<component::LaunchError>(err);
  std::exit(launch != nullptr ? launch->code : 1);
}

}  // namespace veltra::entrypoint
