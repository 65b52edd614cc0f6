/*
 * Turns flags, environment variables and web.toml into one listener choice, and that choice into
 * access rules and open sockets. ReadWebGateway gathers the raw values and webGatewaySelection
 * normalises the bind URL, which splitBindURL later takes apart for the code that needs a host or
 * port. webGatewayArgs and installedWebOptions are a pair: one writes the arguments a login
 * service is registered with, the other reads them back. configureWebAccess must run before
 * listenWeb, which binds the addresses in its plan.
 */
#include "gateway/options.hpp"

// Must come before the include. With exceptions off, toml::parse returns a result that has to be
// tested, as readSettingsFile does; with them on it would throw instead.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <fmt/format.h>

#include <cstdlib>

#include "config/paths.hpp"
#include "platform/net/ip.hpp"
#include "platform/net/network.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::gateway {

namespace {

// 1 MiB (1,048,576 bytes), the read limit for web.toml.
constexpr size_t kMaxSettingsFile = 1 << 20;

std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset, so the web.toml value still gets its turn.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A TOML value read as text, the way a string setting sees it.
std::optional<std::string> tomlText(const toml::node& node) {
  // Lets no_auth be written as true, "true" or 1, since all three become text that parseBool
  // accepts. Arrays, tables and dates give nullopt, as if the key were absent.
  if (auto s = node.as_string()) return s->get();
  if (auto b = node.as_boolean()) return std::string(b->get() ? "true" : "false");
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto f = node.as_floating_point()) return fmt::format("{}", f->get());
  return std::nullopt;
}

// TOML keys are case-sensitive, so Web and web can both exist; the first match in the table's
// order wins. The pointer leads into the table and is valid no longer than it.
const toml::node* findFold(const toml::table& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (EqualFoldASCII(k.str(), key)) return &v;
  }
  return nullptr;
}

struct fileSettings {
  std::optional<std::string> bindURL;
  // Kept as text so that it goes through the same parseBool as the flag and the variable.
  std::optional<std::string> noAuth;
};

// web.toml's two keys; a missing file holds none.
Result<fileSettings> readSettingsFile() {
  const std::string path = sys::JoinPath({config::HomeDir(), "web.toml"});
  auto text = sys::ReadFileLimited(path, kMaxSettingsFile);
  if (!text.ok()) {
    // Just a missing file counts as empty. One that is unreadable or too large is an error, so a
    // setting in it is not silently passed over.
    if (sys::IsNotExist(text.error())) return fileSettings{};
    return Wrap(text.error(), "read web gateway configuration");
  }
  toml::parse_result parsed = toml::parse(text.value(), path);
  if (!parsed) {
    const auto& e = parsed.error();
    return Errorf("read web gateway configuration: {} (line {}, column {})", e.description(),
                  e.source().begin.line, e.source().begin.column);
  }
  fileSettings out;
  const toml::node* web = findFold(parsed.table(), "web");
  if (web == nullptr || !web->is_table()) return out;
  const toml::table& t = *web->as_table();
  if (const toml::node* n = findFold(t, "bind_url")) out.bindURL = tomlText(*n);
  if (const toml::node* n = findFold(t, "no_auth")) out.noAuth = tomlText(*n);
  return out;
}

// Accepts exactly these spellings. "yes", "on" or "tRUE" give nullopt, which ReadWebGateway turns
// into an error instead of a guess.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

bool isLoopbackHost(std::string_view host) { return net::IsLoopbackIP(host); }

}  // namespace

// ReadWebGateway finds these flags by name, so a renamed flag must change there too. Parsing
// writes through the two pointers, which must stay valid until then.
void addWebGatewayFlags(cmdline::Command& cmd, std::string* bindURL, bool* noAuth) {
  cmd.Flags().StringVar(
      bindURL, "bind-url", "", "",
      "HTTP listener URL (http://IPv4-address[:port] or http://localhost[:port])");
  cmd.Flags().BoolVar(noAuth, "no-auth", "", false, "allow access without a browser sign-in key");
}

// Bind URL and no-auth are resolved separately, so one may come from a flag and the other from
// web.toml. A flag given with an empty value still counts as given: --bind-url= yields an empty
// string and hides the variable and the file.
Result<gatewaySelection> ReadWebGateway(cmdline::Command& cmd, bool readSettings) {
  const bool bindGiven = cmd.Changed("bind-url");
  const bool authGiven = cmd.Changed("no-auth");
  std::optional<std::string> bind, auth;
  if (bindGiven) bind = cmd.LookupFlag("bind-url")->Value->String();
  if (authGiven) auth = cmd.LookupFlag("no-auth")->Value->String();
  if (readSettings) {
    if (!bind) bind = envValue("VELTRA_WEB_BIND_URL");
    if (!auth) auth = envValue("VELTRA_WEB_NO_AUTH");
    // Variables do not skip the file: with both set and no flags, a malformed web.toml still fails
    // the command.
    if (!(bindGiven && authGiven)) {
      auto file = readSettingsFile();
      if (!file.ok()) return file.error();
      if (!bind) bind = file.value().bindURL;
      if (!auth) auth = file.value().noAuth;
    }
  }
  gatewaySelection out;
  out.BindURL = bind;
  if (auth) {
    auto v = parseBool(*auth);
    if (!v) return veltra::New("web.no_auth must be true or false");
    out.NoAuth = *v;
  }
  return out;
}

Result<gatewaySelection> webGatewaySelection(cmdline::Command& cmd, bool readSettings) {
  auto read = ReadWebGateway(cmd, readSettings);
  if (!read.ok()) return read.error();
  gatewaySelection out = std::move(read).value();
  // An empty URL is passed on as it is; splitBindURL reads it as no bind URL, which leaves the
  // default listener.
  if (out.BindURL && !out.BindURL->empty()) {
    auto parsed = background::ParseBindURL(*out.BindURL);
    if (!parsed.ok()) return parsed.error();
    out.BindURL = std::move(parsed).value();
  }
  return out;
}

std::optional<bindParts> splitBindURL(std::string_view bindURL) {
  if (bindURL.empty()) return std::nullopt;
  auto parsed = background::ParseBindURL(bindURL);
  if (!parsed.ok()) return std::nullopt;
  std::string_view rest = parsed.value();
  rest.remove_prefix(std::string_view("http://").size());
  bindParts out;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    out.Host = std::string(rest.substr(0, colon));
    out.Port = ParseInt(rest.substr(colon + 1)).value_or(-1);
  } else {
    out.Host = std::string(rest);
  }
  return out;
}

// The no-auth choice is written out even when false and left out when there is none, so the
// started gateway can tell a refusal from no choice. Port 4317 with no-auth false gives --no-open
// --port 4317 --no-auth=false. Networks, --local and the public origin are added by serveArgs, not
// here.
std::vector<std::string> webGatewayArgs(const webui::Options& options) {
  std::vector<std::string> args = {"--no-open", "--port", std::to_string(options.Port)};
  if (!options.BindURL.empty()) args.push_back("--bind-url=" + options.BindURL);
  if (options.NoAuthOverride) {
    args.push_back(std::string("--no-auth=") + (*options.NoAuthOverride ? "true" : "false"));
  }
  return args;
}

std::vector<std::string> serveArgs(const webui::Options& options) {
  std::vector<std::string> args = {"--serve"};
  for (auto& a : webGatewayArgs(options)) args.push_back(std::move(a));
  for (const auto& network : options.Allow) {
    args.push_back("--allow");
    args.push_back(network);
  }
  if (options.Local) args.push_back("--local");
  if (options.TailnetHTTPS) {
    args.push_back("--tailnet-https");
  } else if (auto origin = options.PublicOrigin()) {
    args.push_back("--public-url");
    args.push_back(origin->String());
  }
  return args;
}

// Runs the registered arguments through a parser of its own, so quoting and defaults follow the
// command line's rules. A flag added to webGatewayArgs must be declared here too, or reading an
// installed service would fail on it.
Result<webui::Options> installedWebOptions(const background::WebUnit& unit) {
  cmdline::Command parser;
  parser.Use = "installed web gateway";
  parser.SilenceErrors = true;
  parser.SilenceUsage = true;
  parser.DisableCompletionCommand = true;
  parser.Args = cmdline::ArbitraryArgs;
  // Takes the parser's output, so that reading a unit prints nothing to the user's terminal.
  sys::StringWriter discard;
  parser.SetOut(&discard);
  parser.SetErr(&discard);
  webui::Options out;
  bool noOpen = false;
  bool noAuth = false;
  auto& f = parser.Flags();
  f.BoolVar(&noOpen, "no-open", "", false, "");
  f.IntVar(&out.Port, "port", "", 4317, "");
  // Local by default when the unit has no registered arguments and is not declared; a registered
  // --local sets it in either case.
  f.BoolVar(&out.Local, "local", "", !unit.Args && !unit.Declared, "");
  f.StringArrayVar(&out.Allow, "allow", "", {}, "");
  f.StringVar(&out.BindURL, "bind-url", "", "", "");
  f.BoolVar(&noAuth, "no-auth", "", false, "");
  parser.Run = [](const Context&, cmdline::Command&, const std::vector<std::string>&) {
    return Error();
  };
  const std::vector<std::string> args = unit.Args.value_or(std::vector<std::string>{});
  if (Error err = parser.Execute(Context::Background(), args)) {
    return Wrap(err, "read installed web gateway options");
  }
  // noAuth alone cannot tell --no-auth=false from no flag, so the override is set just when the
  // flag was there.
  if (parser.Changed("no-auth")) out.NoAuthOverride = noAuth;
  return out;
}

bool webListenerFlagsChanged(cmdline::Command& cmd) {
  for (const char* name :
       {"local", "port", "allow", "public-url", "tailnet-https", "bind-url", "no-auth"}) {
    if (cmd.Changed(name)) return true;
  }
  return false;
}

bool webWithoutAuth(std::string_view listenerHost, const webui::Options& options) {
  if (options.NoAuthOverride) return *options.NoAuthOverride;
  return isLoopbackHost(listenerHost) && options.Public.empty() && !options.TailnetHTTPS;
}

bool loopbackOnly(const webui::Options& options) {
  if (!options.Public.empty() || options.TailnetHTTPS) return false;
  auto bind = splitBindURL(options.BindURL);
  // Without a bind URL, loopback has to be asked for with Local, because configureWebAccess may
  // otherwise add tailnet addresses. With a loopback bind URL it returns before applying the
  // networks, so Allow plays no part on the next line.
  if (!bind) return options.Allow.empty() && options.Local;
  return isLoopbackHost(bind->Host);
}

// Compares what decides who can reach the gateway. The separate Port field and the no-auth choice
// are left out, so a change of either alone is no change of exposure.
bool sameExposure(const webui::Options& a, const webui::Options& b) {
  return a.BindURL == b.BindURL && a.Local == b.Local && a.SameAllow(b) && a.Public == b.Public &&
         a.TailnetHTTPS == b.TailnetHTTPS;
}

void limitInheritedNoAuth(webui::Options& next, const std::optional<std::string>& bindURL,
                          const std::optional<bool>& noAuth, const webui::Options& previous) {
  static_cast<void>(bindURL);
  if (noAuth || !next.NoAuthOverride || !*next.NoAuthOverride || loopbackOnly(next)) return;
  if (!sameExposure(next, previous)) next.NoAuthOverride.reset();
}

int64_t listenPort(const webui::Options& options) {
  auto bind = splitBindURL(options.BindURL);
  // Port 0 in the URL is returned as 0; just a URL without a port (-1) falls back to options.Port.
  if (bind && bind->Port >= 0) return bind->Port;
  return options.Port;
}

Error validateWebListener(const webui::Options& options) {
  auto bind = splitBindURL(options.BindURL);
  if (!bind) return {};
  if (options.Local && !isLoopbackHost(bind->Host)) {
    return veltra::New("--local requires a loopback web bind URL");
  }
  if (options.TailnetHTTPS && bind->Host != "0.0.0.0" && bind->Host != "127.0.0.1") {
    return veltra::New("--tailnet-https requires a listener on 127.0.0.1 or 0.0.0.0");
  }
  return {};
}

// Works out the served addresses first, then the names, and replaces access last, since the names
// depend on the addresses. With no bind URL, no networks and no tailnet, the plan is plain
// 127.0.0.1.
Result<listenerPlan> configureWebAccess(const Context& ctx, background::Access& access,
                                        const webui::Options& options, const machineView& machine) {
  std::vector<net::Network> networks;
  for (const auto& text : options.Allow) {
    auto n = net::ParseNetwork(text);
    if (!n.ok()) return n.error();
    networks.push_back(n.value());
  }
  auto bind = splitBindURL(options.BindURL);
  listenerPlan plan;
  plan.Host = bind ? bind->Host : "127.0.0.1";
  const bool loopback = bind && isLoopbackHost(plan.Host);
  bool running = false;
  // The tailnet is not queried for --local or for a loopback bind without tailnet HTTPS; running
  // then stays false and no tailnet names are added.
  if (!options.Local && (!loopback || options.TailnetHTTPS)) {
    auto [tailnet, up] = machine.Tailnet(ctx);
    plan.Tailnet = std::move(tailnet);
    running = up;
  }
  // Access keeps its host names private; the record is rebuilt with the
  // names worked out here (it arrives holding 127.0.0.1 and localhost).
  std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
  if (loopback) {
    hosts.push_back(plan.Host);
    access = background::Access(hosts);
    return plan;
  }
  // With no bind URL and no --allow, a running tailnet is shared by default. The range joins
  // networks here so that the steps below treat it like an allowed network.
  const bool tailnetDefault = !bind && networks.empty() && running;
  if (tailnetDefault) networks.push_back(net::ParseNetwork(background::kTailnetRange).value());

  std::vector<std::string> candidates;
  if (plan.Host == "0.0.0.0" || (!bind && !networks.empty())) {
    auto addresses = machine.Addresses();
    if (!addresses.ok()) {
      return Wrap(addresses.error(), "cannot list this machine's network addresses");
    }
    candidates = std::move(addresses).value();
  } else if (bind) {
    candidates.push_back(plan.Host);
  }

  if (!networks.empty()) {
    // A temporary Access picks the addresses, because the real one cannot be built until the host
    // names are known.
    plan.Addresses = background::Access().Share(networks, candidates);
    // No match for networks the user named is an error. For the tailnet default it is not, and the
    // gateway stays on 127.0.0.1.
    if (plan.Addresses.empty() && !tailnetDefault) {
      std::string joined;
      for (const auto& a : options.Allow) joined += (joined.empty() ? "" : ", ") + a;
      return Errorf("the web listener has no address in {}", joined);
    }
  } else {
    // With no networks every candidate is served, and clients may then use these addresses as host
    // names.
    plan.Addresses = candidates;
    hosts.insert(hosts.end(), candidates.begin(), candidates.end());
  }
  if (!bind && !plan.Addresses.empty()) plan.Host = "0.0.0.0";

  if (running) {
    for (const auto& a : plan.Addresses) {
      std::array<uint8_t, 16> addr{};
      bool is4 = false;
      // 100.64.0.0/10, IPv4 in the mapped form's last four bytes.
      if (net::ParseIP(a, addr, is4) && is4 && addr[12] == 100 && (addr[13] & 0xC0) == 64) {
        plan.Names = plan.Tailnet.Names;
        break;
      }
    }
    hosts.insert(hosts.end(), plan.Names.begin(), plan.Names.end());
  }
  access = background::Access(hosts);
  // The temporary Access is gone, so the networks are applied again to the final one. The returned
  // addresses are the same as in plan.Addresses and can be dropped.
  if (!networks.empty()) static_cast<void>(access.Share(networks, candidates));
  plan.Filtered = !networks.empty();
  return plan;
}

namespace {

Result<std::unique_ptr<http::Server>> bindOne(
    const std::string& host, int64_t port, const http::ServerOptions& base,
    const std::function<http::ServerResponse(http::ServerRequest&)>& handler,
    const http::RouteOptions& route) {
  http::ServerOptions options = base;
  options.host = host;
  options.port = static_cast<uint16_t>(port);
  auto server = std::make_unique<http::Server>(options);
  http::RouteOptions streamed = route;
  streamed.stream_body = true;
  // The handler is registered before Start, so no request arrives without one.
  server->Fallback(handler, streamed);
  if (Error err = server->Start()) return err;
  return server;
}

}  // namespace

Result<webListener> listenWeb(
    const listenerPlan& plan, int64_t replacePort, const webui::Options& options,
    const http::ServerOptions& base,
    const std::function<http::ServerResponse(http::ServerRequest&)>& handler,
    const http::RouteOptions& route) {
  int64_t port = listenPort(options);
  // A bind URL with port 0 takes replacePort; if that is 0 too, the system picks the port.
  if (port == 0 && !options.BindURL.empty()) port = replacePort;
  // The wildcard is never bound: loopback first (so that another gateway on
  // the loopback port is found), then every served address on the same port.
  std::vector<std::string> hosts;
  if (plan.Host == "0.0.0.0") {
    hosts.push_back("127.0.0.1");
    for (const auto& a : plan.Addresses) {
      if (a != "127.0.0.1") hosts.push_back(a);
    }
  } else {
    hosts.push_back(plan.Host);
  }
  webListener out;
  for (size_t i = 0; i < hosts.size(); ++i) {
    auto server = bindOne(hosts[i], port, base, handler, route);
    if (!server.ok()) {
      // The hint about another gateway is given just for the loopback bind. Either failure returns
      // at once, and the servers opened before it are destroyed with out.
      if (plan.Host == "0.0.0.0" && i == 0) {
        return WrapMessage(server.error(),
                           fmt::format("cannot listen on 127.0.0.1:{}, is another veltra web "
                                       "running? (use --port or --bind-url to pick another): {}",
                                       port, server.error().Message()));
      }
      return WrapMessage(server.error(), fmt::format("cannot listen on {}:{}: {}", hosts[i], port,
                                                     server.error().Message()));
    }
    // If the system gives the first server 50123, the remaining hosts bind 50123 too, and one of
    // them having it in use fails the whole call.
    if (port == 0) port = server.value()->Port();
    out.Servers.push_back(std::move(server).value());
  }
  out.Port = port;
  return out;
}

}  // namespace veltra::gateway
