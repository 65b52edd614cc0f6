/*
 * Defines the proxy command, checks its flags and hands over to the foreground or background mode.
 * newProxy builds the flags and runs runProxy, which turns networks and origin into checked values
 * before choosing the mode. PrepareProxy supplies what the background mode prints: the daemon
 * connection, whether the extension is on, and the models by provider. Processes find each other
 * through proxy.json, one flat JSON object that is encoded by joining two parts and read back by
 * decoding the same bytes twice.
 */
#include "integrations/proxy/command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <utility>

#include "app/service.hpp"
#include "background/tailscale.hpp"
#include "config/paths.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/integrations/proxy_models.hpp"
#include "integrations/common/command.hpp"
#include "integrations/proxy/detail/command.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/files.hpp"
#include "webui/origin.hpp"

namespace veltra::integrations {

// The members proxy.json holds beyond the gateway record's.
struct proxyRecordTail {
  std::string Started;
  bool Quiet = false;
  std::vector<ProxyProvider> Providers;
  std::vector<std::string> Unavailable;
};

// The member names are capitalised and must stay equal to the keys encodeProxyManifest writes by
// hand. The pointer argument only selects the overload.
constexpr auto JsonFields(const ProxyProvider*) {
  using namespace json;
  return Fields("integrations.ProxyProvider", Field(&ProxyProvider::Name, "Name", MayBeAbsent),
                Field(&ProxyProvider::Models, "Models", MayBeAbsent | MayBeNull));
}

// The fields may be absent because the writer leaves some out: "quiet" when false and
// "unavailable" when empty. "providers" may be null because an empty list is written so.
constexpr auto JsonFields(const proxyRecordTail*) {
  using namespace json;
  using R = proxyRecordTail;
  return Fields("integrations.proxyRecordTail", Field(&R::Started, "started", MayBeAbsent),
                Field(&R::Quiet, "quiet", MayBeAbsent),
                Field(&R::Providers, "providers", MayBeAbsent | MayBeNull),
                Field(&R::Unavailable, "unavailable", MayBeAbsent | MayBeNull));
}

std::string proxyManifestPath() {
  return (std::filesystem::path(config::HomeDir()) / "proxy.json").string();
}

// Joins two objects into one by dropping the first's closing brace and the second's opening one. A
// base of {"port":4318} and an own part of {"started":"x","providers":null} give
// {"port":4318,"started":"x","providers":null}.
Result<std::string> encodeProxyManifest(const proxyManifest& m) {
  VELTRA_ASSIGN_OR_RETURN(std::string base, webui::EncodeManifest(m.Base));
  // The join relies on the brace being the very last byte; even a trailing newline after it would
  // give broken JSON, so that is refused.
  if (base.size() < 2 || base.back() != '}') return New("unexpected manifest encoding");
  base.pop_back();
  std::string own;
  json::Writer w(own);
  w.BeginObject();
  w.Key("started");
  w.String(m.Started);
  // Left out when false; the reader's default restores it.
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

// Encoding comes first, so a record that cannot be encoded leaves the existing file as it was.
Error writeProxyManifest(const proxyManifest& m) {
  VELTRA_ASSIGN_OR_RETURN(std::string encoded, encodeProxyManifest(m));
  return sys::WritePrivateFile(proxyManifestPath(), encoded);
}

// Reads at most 1 << 20 bytes, that is 1,048,576. If either decoding fails, the caller gets the
// error alone, without the half that did decode.
Result<proxyManifest> readProxyManifest() {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::ReadFileLimited(proxyManifestPath(), 1 << 20));
  // Each of the two passes meets the members of the other, so the decoding mode must put up with
  // names it does not know.
  json::DecodeOptions lenient;
  lenient.mode = json::DecodeMode::Plain;
  proxyManifest m;
  VELTRA_RETURN_IF_ERROR(json::Decode(bytes, m.Base, lenient));
  proxyRecordTail tail;
  VELTRA_RETURN_IF_ERROR(json::Decode(bytes, tail, lenient));
  m.Started = std::move(tail.Started);
  m.Quiet = tail.Quiet;
  m.Providers = std::move(tail.Providers);
  m.Unavailable = std::move(tail.Unavailable);
  return m;
}

// The PID check keeps a proxy that ends late from deleting the record of one that has since taken
// its place. Only the gateway part is needed for it, so the proxy's own members are not decoded.
void removeOwnProxyManifest() {
  auto recorded = webui::ReadManifest(proxyManifestPath());
  if (recorded.ok() && recorded->PID == ::getpid()) {
    // With an error code, remove does not throw; a failure is ignored, since the process is on its
    // way out of the record anyway.
    std::error_code ec;
    std::filesystem::remove(proxyManifestPath(), ec);
  }
}

namespace {

std::string urlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

// Builds the whole text first and writes it once. The text contains the API key in full, so out
// must be a place meant for the user.
void printProxySummary(sys::Writer& out, std::string_view key, const proxyManifest& m) {
  std::string text = fmt::format("Base URL: {}/v1\n", m.Base.URL);
  std::vector<std::string> hosts = m.Base.Names;
  hosts.insert(hosts.end(), m.Base.Addresses.begin(), m.Base.Addresses.end());
  for (const std::string& h : hosts) {
    text += fmt::format("          http://{}:{}/v1\n", urlHost(h), m.Base.Port);
  }
  if (!m.Base.Public.empty()) text += fmt::format("          {}/v1\n", m.Base.Public);
  text += fmt::format("API key:  {}\n\nProviders:\n", key);
  for (const ProxyProvider& p : m.Providers) {
    const size_t n = p.Models.size();
    // Only the printed name changes; the record keeps "openai".
    text += fmt::format("  {}: {} {}\n", p.Name == "openai" ? "openai-compatible" : p.Name, n,
                        n == 1 ? "model" : "models");
    if (n == 0) continue;
    std::string examples;
    // Shows at most three models. With three the line lists them all without a label; with four it
    // reads "Examples: " and the first three, so the label tells that more exist.
    for (size_t i = 0; i < n && i < 3; ++i) examples += (i == 0 ? "" : ", ") + p.Models[i];
    text += fmt::format("    {}{}\n", n >= 4 ? "Examples: " : "", examples);
  }
  if (m.Providers.empty()) text += "  none configured; run veltra login to add one\n";
  for (const std::string& u : m.Unavailable) {
    text += fmt::format("  {}: unavailable (check its provider settings)\n", u);
  }
  // Model and provider names come from the daemon's providers: the summary
  // goes through the same path as any outside text.
  (void)writeOutside(out, text);
}

// Keeps the order given and fails at the first text that does not parse; an empty list gives an
// empty result.
Result<std::vector<net::Network>> proxyNetworks(const std::vector<std::string>& allow) {
  std::vector<net::Network> out;
  for (const std::string& text : allow) {
    VELTRA_ASSIGN_OR_RETURN(net::Network n, net::ParseNetwork(text));
    out.push_back(n);
  }
  return out;
}

// Leaves out what the reader can tell from today's date: "2:05 pm" for the same day, "3 mar at
// 2:05 pm" for the same year, "3 mar 2024 at 2:05 pm" otherwise.
std::string proxyStarted(std::chrono::system_clock::time_point started,
                         std::chrono::system_clock::time_point now) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::time_t s = std::chrono::system_clock::to_time_t(started);
  const std::time_t n = std::chrono::system_clock::to_time_t(now);
  std::tm at{}, today{};
  ::localtime_r(&s, &at);
  ::localtime_r(&n, &today);
  // Hours 0 and 12 both leave 0 and are shown as 12, so 0:05 is "12:05 am" and 12:05 is "12:05
  // pm"; 14 becomes 2.
  const int hour = at.tm_hour % 12 == 0 ? 12 : at.tm_hour % 12;
  const std::string clock =
      fmt::format("{}:{:02d} {}", hour, at.tm_min, at.tm_hour < 12 ? "am" : "pm");
  // tm_yday repeats every year, so the year has to match too.
  if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) return clock;
  if (at.tm_year == today.tm_year) {
    return fmt::format("{} {} at {}", at.tm_mday, kMonths[at.tm_mon], clock);
  }
  // tm_year counts from 1900 and tm_mon from 0, hence the sum here and the direct index into
  // kMonths.
  return fmt::format("{} {} {} at {}", at.tm_mday, kMonths[at.tm_mon], at.tm_year + 1900, clock);
}

void releaseTailnet(cmdline::Command& cmd, int64_t port) {
  // Uses a background context, so the handler is removed even when the command itself has been
  // cancelled.
  if (Error err = background::NewServe(port).Release(Context::Background())) {
    (void)sys::WriteString(
        cmd.ErrOrStderr(),
        fmt::format("could not remove the tailscale serve handler: {}\n", err.Message()));
  }
}

namespace {

// All checks come before the mode is chosen, so a bad port, network or origin is reported in this
// terminal and not by a detached child. Port 0 is allowed and asks for a free one.
Error runProxy(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
               const proxyRunOptions& opts) {
  if (opts.port < 0 || opts.port > 65535) return New("port must be between 0 and 65535");
  // The background mode takes opts.allow as text and passes it on, so for it this parse is only a
  // check; the foreground mode gets the parsed networks.
  VELTRA_ASSIGN_OR_RETURN(std::vector<net::Network> networks, proxyNetworks(opts.allow));
  std::string origin;
  if (!opts.publicURL.empty()) {
    VELTRA_ASSIGN_OR_RETURN(webui::Origin parsed, webui::ParseOrigin(opts.publicURL));
    // The origin is kept in its parsed form, so that one origin compares equal to the recorded
    // one. It stays empty without --public-url.
    origin = parsed.String();
  }
  // --serve is how startBackgroundProxy's child arrives here; sending it to backgroundProxy would
  // make it start another child.
  if (opts.foreground || opts.serve) {
    return serveProxyForeground(ctx, cmd, deps, opts, std::move(networks), std::move(origin));
  }
  return backgroundProxy(ctx, cmd, deps, opts, origin);
}

}  // namespace

// An extension that is off is a success with Enabled false and empty lists, so callers have to
// test Enabled before they use the providers. Connection is set in both cases, and
// saveProxyServiceConfig works on it.
Result<PreparedProxy> PrepareProxy(const Context& ctx, const app::Service* application) {
  PreparedProxy out;
  VELTRA_ASSIGN_OR_RETURN(out.Connection, connectDaemon(ctx, application));
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings,
                          daemon::GetSettings(ctx, out.Connection.get()));
  auto on = settings.Extensions.find("proxy");
  // An extension the daemon does not list counts as off.
  out.Enabled = on != settings.Extensions.end() && on->second;
  if (!out.Enabled) return out;
  VELTRA_ASSIGN_OR_RETURN(daemon::ProxyCatalog catalog,
                          daemon::ListProxyModels(ctx, out.Connection.get()));
  // The map's order is what sorts Providers by name.
  std::map<std::string, std::vector<std::string>> byProvider;
  for (const daemon::ProxyModel& m : catalog.Data) byProvider[m.OwnedBy].push_back(m.ID);
  for (auto& [name, models] : byProvider) {
    std::sort(models.begin(), models.end());
    // unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b.
    models.erase(std::unique(models.begin(), models.end()), models.end());
    // The models are moved out, so byProvider must not be read after this loop.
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
  // Shared because the flags write into it and Run reads it after newProxy has returned; the
  // lambda's copy keeps it alive.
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
  // Other code leans on these groups: managedProxy takes --stop to mean an installed service, and
  // startBackgroundProxy passes on at most one of --tailnet-https and --public-url.
  cmd->MarkFlagsMutuallyExclusive({"foreground", "serve", "stop"});
  cmd->MarkFlagsMutuallyExclusive({"public-url", "tailnet-https"});
  // The stop paths return before LoadKey, so a new key asked for with --stop would never be made.
  cmd->MarkFlagsMutuallyExclusive({"stop", "new-key"});
  cmd->MarkFlagsMutuallyExclusive({"save", "foreground", "serve", "stop"});
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self,
                          const std::vector<std::string>&) {
    return runProxy(ctx, self, deps, *opts);
  };
  return cmd;
}

}  // namespace veltra::integrations
