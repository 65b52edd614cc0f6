#include "gateway/command.hpp"

#include <cstdlib>

#include "gateway/detail/control.hpp"
#include "gateway/serve.hpp"
#include "platform/sys/files.hpp"

namespace veltra::gateway {

namespace {

constexpr std::string_view kLong =
    "Serve the browser client and open it. The daemon is found or started as for\n"
    "the terminal client. Open the printed link in your browser. A loopback-only\n"
    "listener needs no sign-in. Shared and published listeners require sign-in by\n"
    "default. Keep sign-in links private. The web server keeps running\n"
    "after this command exits.\n"
    "Use --stop to stop it, --new-link to sign browsers out, or --foreground to\n"
    "serve in this terminal until Ctrl-C.\n"
    "\n"
    "Use install to run at login, status to inspect the gateway and service, and\n"
    "uninstall to remove the CLI-installed service.\n"
    "\n"
    "In a terminal it also draws a QR code of the link another device can reach (the\n"
    "tailnet name, else the first network address) so a phone can scan it.\n"
    "\n"
    "On a machine signed in to Tailscale it also serves your tailnet (100.64.0.0/10)\n"
    "and answers to the machine's tailnet name, printing a link for it; other\n"
    "devices on the tailnet open that link. --local serves this machine only.\n"
    "\n"
    "--allow opens it to devices on a network as well, instead of the tailnet: it\n"
    "listens on this machine's addresses inside that network and prints a link for\n"
    "each, and only devices on an allowed network may connect. A network is CIDR\n"
    "(10.0.0.0/8) or an address whose trailing zeros stand for any (10.0.0.0).\n"
    "A bare 0.0.0.0 or :: is refused; give 0.0.0.0/0 or ::/0 to allow every client.\n"
    "Repeat --allow for several networks.\n"
    "\n"
    "Use --save with --allow to save networks and install or update the login service.\n"
    "Use --save without --allow to clear saved networks and remove the CLI-installed\n"
    "login service if present.\n"
    "\n"
    "--bind-url selects the HTTP listener, for example http://127.0.0.1:4317\n"
    "or http://0.0.0.0:4317. A port in the URL takes precedence over --port.\n"
    "--no-auth disables browser sign-in. Anyone who can reach the gateway and\n"
    "passes any configured network filter can control the daemon.\n"
    "\n"
    "--public-url names the origin a proxy in front serves this through\n"
    "(https://veltra.example.com); the printed link and QR code carry it.\n"
    "--tailnet-https points tailscale serve at this listener instead, which gives\n"
    "the page an https origin on the machine's MagicDNS name, so notifications and\n"
    "clipboard work. It needs HTTPS certificates turned on for the tailnet, refuses\n"
    "a serve config that publishes anything else or uses Funnel, and removes its\n"
    "handler when the server stops.\n"
    "\n"
    "The client is read from web/dist in the veltra checkout, or from VELTRA_WEB_DIST.";

bool validPort(int64_t p) { return p >= 0 && p <= 65535; }

struct flagValues {
  webRunOptions run;
  std::string bindURL;
  bool noAuth = false;
};

}  // namespace

Error runWeb(const Context& ctx, cmdline::Command& cmd, const cli::Dependencies& deps,
             const webRunOptions& run) {
  std::string dist;
  if (const char* env = std::getenv("VELTRA_WEB_DIST"); env != nullptr && *env != '\0') {
    dist = env;
  } else {
    dist = sys::JoinPath({deps.ProjectRoot, "web/dist"});
  }
  if (!validPort(run.port) || !validPort(run.replacePort)) {
    return veltra::New("port must be between 0 and 65535");
  }
  webui::Options options;
  options.Port = run.port;
  options.Allow = run.allow;
  options.Local = run.local;
  options.TailnetHTTPS = run.tailnetHTTPS;
  if (!run.publicURL.empty()) {
    auto origin = webui::ParseOrigin(run.publicURL);
    if (!origin.ok()) return origin.error();
    options.Public = origin->String();
  }
  if (run.foreground || run.serve) {
    serveRequest request;
    request.Dist = dist;
    request.ReplacePort = run.replacePort;
    request.NoOpen = run.noOpen;
    request.Serve = run.serve;
    request.Service = run.service;
    request.Options = std::move(options);
    return serveWebForeground(ctx, cmd, deps, std::move(request));
  }
  backgroundSwitches sw;
  sw.Save = run.save;
  sw.Stop = run.stop;
  sw.NewLink = run.newLink;
  sw.NoOpen = run.noOpen;
  return backgroundWeb(ctx, cmd, sw, deps, std::move(options));
}

std::unique_ptr<cmdline::Command> newWeb(const cli::Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  auto values = std::make_shared<flagValues>();
  cmd->Use = "web";
  cmd->Short = "serve the browser client";
  cmd->Long = std::string(kLong);
  cmd->Args = cmdline::NoArgs;
  webRunOptions& r = values->run;
  addWebGatewayFlags(*cmd, &values->bindURL, &values->noAuth);
  auto& f = cmd->Flags();
  f.IntVar(&r.port, "port", "", 4317, "port to serve on; 0 picks a free one");
  f.BoolVar(&r.noOpen, "no-open", "", false, "print the link without opening a browser");
  f.StringArrayVar(&r.allow, "allow", "", {},
                   "serve devices on this network instead of the tailnet (CIDR, or 10.0.0.0 for "
                   "10.0.0.0/8); repeatable");
  f.BoolVar(&r.local, "local", "", false, "serve this machine only, even on a tailnet");
  f.BoolVar(&r.save, "save", "", false,
            "with --allow, save networks and install or update the login service. Without "
            "--allow, clear saved networks and remove the CLI-installed service.");
  f.BoolVar(&r.service, "service", "", false, "supervised web server");
  f.BoolVar(&r.foreground, "foreground", "", false, "serve in this terminal until interrupted");
  f.BoolVar(&r.serve, "serve", "", false, "background web server");
  f.IntVar(&r.replacePort, "replace-port", "", 0,
           "port a replacement takes for a bind URL's port 0");
  f.BoolVar(&r.stop, "stop", "", false, "stop the background web server");
  f.BoolVar(&r.newLink, "new-link", "", false, "replace the sign-in link and sign browsers out");
  f.StringVar(&r.publicURL, "public-url", "", "",
              "origin a proxy in front serves this through (https://host), for links and requests");
  f.BoolVar(&r.tailnetHTTPS, "tailnet-https", "", false,
            "serve https on your tailnet through tailscale serve, printing its https link");
  for (const char* hidden : {"service", "serve", "replace-port"}) IgnoreError(f.MarkHidden(hidden));
  cmd->MarkFlagsMutuallyExclusive({"local", "allow"});
  cmd->MarkFlagsMutuallyExclusive({"public-url", "tailnet-https"});
  cmd->MarkFlagsMutuallyExclusive({"local", "tailnet-https"});
  cmd->MarkFlagsMutuallyExclusive({"foreground", "serve", "stop"});
  cmd->MarkFlagsMutuallyExclusive({"stop", "new-link"});
  cmd->MarkFlagsMutuallyExclusive({"foreground", "new-link"});
  cmd->MarkFlagsMutuallyExclusive({"save", "foreground", "serve", "stop"});
  cmd->Run = [deps, values](const Context& ctx, cmdline::Command& c,
                            const std::vector<std::string>&) {
    return runWeb(ctx, c, deps, values->run);
  };
  cmd->AddCommand(webInstall(deps));
  cmd->AddCommand(webUninstall(deps));
  cmd->AddCommand(webStatus(deps));
  return cmd;
}

cli::RootConstructor WebRoot() {
  return [](localdaemon::DaemonLifecycle* lifecycle, app::Service* application,
            storage::Service* storage, terminal::Service* term, std::string workspace,
            std::string projectRoot) {
    cli::Dependencies deps{lifecycle, application,          storage,
                           term,      std::move(workspace), std::move(projectRoot)};
    auto cmd = newWeb(deps);
    cmd->Use = "veltra-web";
    return cmd;
  };
}

}  // namespace veltra::gateway
