#include "integrations/proxy/command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "app/service.hpp"
#include "background/access.hpp"
#include "background/identity.hpp"
#include "background/server_lock.hpp"
#include "background/upstream.hpp"
#include "config/paths.hpp"
#include "daemon/proxy_models.hpp"
#include "daemon/settings.hpp"
#include "integrations/common/command.hpp"
#include "integrations/proxy/key.hpp"
#include "integrations/proxy/server.hpp"
#include "platform/json/writer.hpp"
#include "platform/net/network.hpp"
#include "platform/rfc3339.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "webui/manifest.hpp"
#include "webui/origin.hpp"

namespace veltra::integrations {
namespace {

struct proxyRunOptions {
  int64_t port = 4318;
  std::vector<std::string> allow;
  std::string publicURL;
  bool quiet = false;
  bool newKey = false;
  bool tailnetHTTPS = false;
  bool foreground = false;
  bool serve = false;
  bool stopServer = false;
  bool save = false;
  bool service = false;
};

// The record a serving proxy leaves in proxy.json: the gateway record's
// members, then the proxy's own.
struct proxyManifest {
  webui::Manifest Base;
  std::string Started;
  bool Quiet = false;
  std::vector<ProxyProvider> Providers;
  std::vector<std::string> Unavailable;
};

std::string proxyManifestPath() {
  return (std::filesystem::path(config::HomeDir()) / "proxy.json").string();
}

Result<std::string> encodeProxyManifest(const proxyManifest& m) {
  VELTRA_ASSIGN_OR_RETURN(std::string base, webui::EncodeManifest(m.Base));
  if (base.size() < 2 || base.back() != '}') return New("unexpected manifest encoding");
  base.pop_back();
  std::string own;
  json::Writer w(own);
  w.BeginObject();
  w.Key("started");
  w.String(m.Started);
  if (m.Quiet) {
    w.Key("quiet");
    w.Bool(true);
  }
  w.Key("providers");
  if (m.Providers.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const ProxyProvider& p : m.Providers) {
      w.BeginObject();
      w.Key("Name");
      w.String(p.Name);
      w.Key("Models");
      w.BeginArray();
      for (const std::string& id : p.Models) w.String(id);
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
  }
  if (!m.Unavailable.empty()) {
    w.Key("unavailable");
    w.BeginArray();
    for (const std::string& u : m.Unavailable) w.String(u);
    w.EndArray();
  }
  w.EndObject();
  // Both objects are non-empty ("port" and "started" are always written).
  return base + "," + own.substr(1);
}

void removeOwnProxyManifest() {
  auto recorded = webui::ReadManifest(proxyManifestPath());
  if (recorded.ok() && recorded->PID == ::getpid()) {
    std::error_code ec;
    std::filesystem::remove(proxyManifestPath(), ec);
  }
}

Result<std::string> newSecret() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::RandomBytes(26));
  std::string out;
  for (unsigned char b : bytes) out.push_back(kAlphabet[b & 31]);
  return out;
}

std::string urlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void printProxySummary(sys::Writer& out, std::string_view key, const proxyManifest& m) {
  std::string text = fmt::format("Base URL: {}/v1\n", m.Base.URL);
  std::vector<std::string> hosts = m.Base.Names;
  hosts.insert(hosts.end(), m.Base.Addresses.begin(), m.Base.Addresses.end());
  for (const std::string& h : hosts) {
    text += fmt::format("          http://{}:{}/v1\n", urlHost(h), m.Base.Port);
  }
  if (!m.Base.Public.empty()) text += fmt::format("          {}/v1\n", m.Base.Public);
  text += fmt::format("API key:  {}\n", key);
  (void)sys::WriteString(out, text);
}

Result<std::vector<net::Network>> proxyNetworks(const std::vector<std::string>& allow) {
  std::vector<net::Network> out;
  for (const std::string& text : allow) {
    VELTRA_ASSIGN_OR_RETURN(net::Network n, net::ParseNetwork(text));
    out.push_back(n);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

Error serveProxyForeground(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
                           const proxyRunOptions& opts, std::vector<net::Network> networks,
                           std::string publicOrigin) {
  // Before any thread starts (the daemon client's, the server's), so that
  // every thread inherits the blocked signals and ctrl-c reaches the clean-up.
  SignalContext signals = NotifyContext(ctx);
  struct signalGuard {
    SignalContext& s;
    ~signalGuard() { s.stop(); }
  } stopSignals{signals};
  VELTRA_ASSIGN_OR_RETURN(sys::FileLock lock, background::serverLock("proxy"));
  if (auto recorded = webui::ReadManifest(proxyManifestPath());
      recorded.ok() && webui::ManifestAliveContext(signals.ctx, *recorded)) {
    return New("veltra proxy is already running; run veltra proxy --stop first");
  }
  VELTRA_ASSIGN_OR_RETURN(PreparedProxy prepared, PrepareProxy(signals.ctx, deps.Application));
  if (!prepared.Enabled) {
    return sys::WriteString(cmd.OutOrStdout(),
                            "The proxy extension is off. Open /extensions in the terminal client "
                            "and enable the proxy extension, then run veltra proxy again.\n");
  }
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings,
                          daemon::GetSettings(signals.ctx, prepared.Connection.get()));
  std::vector<std::string> allow = opts.allow;
  if (allow.empty()) {
    allow = settings.UI.ProxyAllow;
    VELTRA_ASSIGN_OR_RETURN(networks, proxyNetworks(allow));
  }
  VELTRA_ASSIGN_OR_RETURN(std::string key, LoadKey(opts.newKey));

  std::unique_ptr<RequestLog> file;
  sys::Writer* log = nullptr;
  if (!opts.quiet) {
    if (opts.serve || opts.service) {
      VELTRA_ASSIGN_OR_RETURN(file, OpenLog());
      log = file.get();
    } else {
      log = &cmd.ErrOrStderr();
    }
  }
  Server server(background::FromConnection(prepared.Connection), log);

  std::string host = "127.0.0.1";
  std::vector<std::string> shared;
  if (!networks.empty()) {
    VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> addresses, background::NetworkAddresses());
    shared = server.Access.Share(networks, addresses);
    if (shared.empty()) return Errorf("this machine has no address in {}", joined(allow));
    host = "0.0.0.0";
  }
  if (!publicOrigin.empty()) {
    VELTRA_ASSIGN_OR_RETURN(webui::Origin origin, webui::ParseOrigin(publicOrigin));
    server.Access.Publish(origin);
  }

  auto [serving, cancelServing] = WithCancel(signals.ctx);
  background::Identity identity;
  VELTRA_ASSIGN_OR_RETURN(identity.Secret, newSecret());
  identity.PID = ::getpid();
  identity.Stop = cancelServing;

  http::ServerOptions options;
  options.host = host;
  options.port = static_cast<uint16_t>(opts.port);
  options.read_timeout = std::chrono::seconds(10);
  options.write_timeout = std::chrono::hours(24);
  options.idle_timeout = std::chrono::seconds(60);
  http::Server listener(options);
  http::RouteOptions identityRoute;
  identityRoute.anonymous = true;
  listener.Route(
      "GET", "/.veltra/gateway",
      [&identity](http::ServerRequest& r) { return identity.ServeHTTP(r); }, identityRoute);
  listener.Route(
      "POST", "/.veltra/gateway",
      [&identity](http::ServerRequest& r) { return identity.ServeHTTP(r); }, identityRoute);
  http::RouteOptions streamed;
  streamed.stream_body = true;
  listener.Fallback([&server](http::ServerRequest& r) { return server.ServeHTTP(r); }, streamed);
  if (Error err = listener.Start()) {
    cancelServing();
    return Errorf("cannot listen on {}:{} (use --port to pick another): {}", host, opts.port,
                  err.Message());
  }
  const int port = listener.Port();

  proxyManifest m;
  m.Base.Public = publicOrigin;
  m.Base.Allow = allow;
  m.Base.Port = port;
  m.Base.TailnetHTTPS = opts.tailnetHTTPS;
  m.Base.Addresses = shared;
  m.Base.URL = background::HTTPOrigin("127.0.0.1", port);
  m.Base.PID = ::getpid();
  m.Base.Secret = identity.Secret;
  m.Started = FormatRFC3339Nano(std::chrono::system_clock::now());
  m.Quiet = opts.quiet;
  m.Providers = prepared.Providers;
  m.Unavailable = prepared.Unavailable;
  auto encoded = encodeProxyManifest(m);
  Error written =
      encoded.ok() ? sys::WritePrivateFile(proxyManifestPath(), *encoded) : encoded.error();
  if (written) {
    listener.Shutdown();
    cancelServing();
    return written;
  }

  if (!opts.serve && !opts.service) {
    printProxySummary(cmd.OutOrStdout(), key, m);
    (void)sys::WriteString(cmd.OutOrStdout(), "\nserving until ctrl-c\n");
  }

  std::mutex mu;
  std::condition_variable done;
  bool ended = false;
  DoneRegistration registration = serving.OnDone([&] {
    std::scoped_lock l(mu);
    ended = true;
    done.notify_all();
  });
  {
    std::unique_lock l(mu);
    done.wait(l, [&] { return ended; });
  }
  registration.Release();
  removeOwnProxyManifest();
  cancelServing();
  listener.Shutdown();
  Error failed = listener.Err();
  file.reset();
  return failed;
}

Error runProxy(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
               const proxyRunOptions& opts) {
  if (opts.port < 0 || opts.port > 65535) return New("port must be between 0 and 65535");
  VELTRA_ASSIGN_OR_RETURN(std::vector<net::Network> networks, proxyNetworks(opts.allow));
  std::string origin;
  if (!opts.publicURL.empty()) {
    VELTRA_ASSIGN_OR_RETURN(webui::Origin parsed, webui::ParseOrigin(opts.publicURL));
    origin = parsed.String();
  }
  if (opts.foreground || opts.serve) {
    return serveProxyForeground(ctx, cmd, deps, opts, std::move(networks), std::move(origin));
  }
  return New("only the foreground proxy is available: run veltra proxy --foreground");
}

}  // namespace

Result<PreparedProxy> PrepareProxy(const Context& ctx, const app::Service* application) {
  PreparedProxy out;
  VELTRA_ASSIGN_OR_RETURN(out.Connection, connectDaemon(ctx, application));
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings,
                          daemon::GetSettings(ctx, out.Connection.get()));
  auto on = settings.Extensions.find("proxy");
  out.Enabled = on != settings.Extensions.end() && on->second;
  if (!out.Enabled) return out;
  VELTRA_ASSIGN_OR_RETURN(daemon::ProxyCatalog catalog,
                          daemon::ListProxyModels(ctx, out.Connection.get()));
  std::map<std::string, std::vector<std::string>> byProvider;
  for (const daemon::ProxyModel& m : catalog.Data) byProvider[m.OwnedBy].push_back(m.ID);
  for (auto& [name, models] : byProvider) {
    std::sort(models.begin(), models.end());
    models.erase(std::unique(models.begin(), models.end()), models.end());
    out.Providers.push_back({name, std::move(models)});
  }
  for (const daemon::ProxyModelError& e : catalog.Errors) out.Unavailable.push_back(e.Profile);
  std::sort(out.Unavailable.begin(), out.Unavailable.end());
  return out;
}

std::unique_ptr<cmdline::Command> newProxy(ProxyDeps deps) {
  auto cmd = newLeaf("proxy", "serve your model providers through an OpenAI-compatible endpoint",
                     cmdline::NoArgs);
  cmd->Long =
      "Serve the enabled proxy extension in the background; --stop stops it.\n"
      "Use --foreground to serve in this terminal until Ctrl-C.\n"
      "The daemon is found or started as for the terminal client. Keep the printed API key "
      "private.\n"
      "Anyone with the key can list models and request chat completions through the proxy.\n"
      "\n"
      "It serves this machine only unless --allow opens a network (same syntax as\n"
      "veltra web). --allow 100.64.0.0/10 shares your tailnet; --tailnet-https also\n"
      "publishes it through tailscale serve. --public-url names an existing reverse\n"
      "proxy's origin.\n"
      "\n"
      "Use --save with --allow to save networks and install or update the login service.\n"
      "Use --save without --allow to clear saved networks and remove the CLI-installed\n"
      "login service if present.";
  auto opts = std::make_shared<proxyRunOptions>();
  cmdline::FlagSet& f = cmd->Flags();
  f.BoolVar(&opts->service, "service", "", false, "supervised proxy server");
  f.BoolVar(&opts->foreground, "foreground", "", false, "serve in this terminal until interrupted");
  f.BoolVar(&opts->serve, "serve", "", false, "background proxy server");
  f.BoolVar(&opts->stopServer, "stop", "", false, "stop the background proxy server");
  f.IntVar(&opts->port, "port", "", 4318, "port to serve on; 0 picks a free one");
  f.StringArrayVar(&opts->allow, "allow", "", {},
                   "serve devices on this network (CIDR, or 10.0.0.0 for 10.0.0.0/8); repeatable");
  f.BoolVar(&opts->save, "save", "", false,
            "with --allow, save networks and install or update the login service. Without "
            "--allow, clear saved networks and remove the CLI-installed service.");
  f.StringVar(&opts->publicURL, "public-url", "", "",
              "origin a proxy in front serves this through (https://host), for links and requests");
  f.BoolVar(&opts->tailnetHTTPS, "tailnet-https", "", false,
            "serve https on your tailnet through tailscale serve, printing its https link");
  f.BoolVar(&opts->quiet, "quiet", "", false, "omit per-request logs");
  f.BoolVar(&opts->newKey, "new-key", "", false,
            "replace the proxy API key, revoking the previous key");
  (void)f.MarkHidden("service");
  (void)f.MarkHidden("serve");
  cmd->MarkFlagsMutuallyExclusive({"foreground", "serve", "stop"});
  cmd->MarkFlagsMutuallyExclusive({"public-url", "tailnet-https"});
  cmd->MarkFlagsMutuallyExclusive({"stop", "new-key"});
  cmd->MarkFlagsMutuallyExclusive({"save", "foreground", "serve", "stop"});
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self,
                          const std::vector<std::string>&) {
    return runProxy(ctx, self, deps, *opts);
  };
  return cmd;
}

}  // namespace veltra::integrations
