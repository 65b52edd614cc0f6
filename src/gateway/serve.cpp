/*
 * Runs the web gateway in this process until its context ends, and turns a gateway's record into
 * links that carry the sign-in key only to URLs that proved to be that gateway. serveWebForeground
 * opens the listener first, because the gateway, the record and the links need the port it
 * reports. It then builds the handler, fills in its access rules and identity, starts answering,
 * writes web.json and prints the links. Each resource it takes adds a release step, so an early
 * error undoes just what was done so far. Links pass through three stages, webDestinations,
 * proveDestinations and planWebLinks, before printWebLinks writes anything; printRunningWebLinks
 * enters the same path with a manifest passed in by its caller.
 */
#include "gateway/serve.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>

#include "background/access.hpp"
#include "background/identity.hpp"
#include "background/qr.hpp"
#include "background/recorded.hpp"
#include "background/server_lock.hpp"
#include "background/upstream.hpp"
#include "daemon/core/settings.hpp"
#include "gateway/server.hpp"
#include "platform/net/ip.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::gateway {

namespace {

constexpr std::string_view kNoProvenLink =
    "veltra web cannot prove that the listener in web.json is its gateway, so it printed no "
    "sign-in link";

// Runs the release steps in reverse order when the serving operation returns.
class releases {
 public:
  // Later steps depend on earlier ones, hence the reverse order. Steps may hold references to
  // locals, so the object must be declared after those locals: it is then destroyed, and the steps
  // run, while they still exist.
  ~releases() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

// Makes the path independent of the working directory, since readers of web.json may run
// elsewhere: "web/dist" started from /srv/app becomes /srv/app/web/dist. If the current directory
// cannot be read, the path is returned as given.
std::string serveAbsolute(const std::string& dir) {
  if (!dir.empty() && dir.front() == '/') return sys::CleanPath(dir);
  auto cwd = sys::CurrentDir();
  if (!cwd.ok()) return dir;
  return sys::CleanPath(sys::JoinPath({cwd.value(), dir}));
}

bool inTailnetRange(std::string_view address) {
  std::array<uint8_t, 16> addr{};
  bool is4 = false;
  return net::ParseIP(address, addr, is4) && is4 && addr[12] == 100 && (addr[13] & 0xC0) == 64;
}

webui::Manifest buildWebManifest(const listenerPlan& plan, bool noAuth,
                                 const webui::Options& options, const std::string& secret,
                                 const serveRequest& request) {
  webui::Manifest m;
  // Assigns the whole Options part of the manifest at once, so options must already hold the final
  // port and public origin when this runs.
  static_cast<webui::Options&>(m) = options;
  m.Names = plan.Names;
  m.Addresses = plan.Addresses;
  const std::string host = plan.Host == "0.0.0.0" ? "127.0.0.1" : plan.Host;
  m.URL = background::HTTPOrigin(host, static_cast<int>(options.Port));
  m.PID = ::getpid();
  m.NoAuth = noAuth;
  m.Build = webui::CurrentBuild();
  m.Listen = plan.Host;
  m.Secret = secret;
  // Service wins when both flags are set.
  m.Mode = request.Service ? "service" : request.Serve ? "detached" : "foreground";
  m.WebDist = serveAbsolute(request.Dist);
  return m;
}

// The writer that tells whether output is a terminal: the terminal service
// keeps the real file, the command's own stream is a checking wrapper.
const sys::Writer& terminalWriter(cmdline::Command& cmd, const cli::Dependencies& deps) {
  if (deps.Terminal != nullptr && deps.Terminal->Out != nullptr) return *deps.Terminal->Out;
  return cmd.OutOrStdout();
}

}  // namespace

Error printRunningWebLinks(cmdline::Command& cmd, bool noOpen, const cli::Dependencies& deps,
                           const webui::Manifest& manifest) {
  // Without sign-in there is no key to give away, so the links are printed with no proof.
  if (manifest.NoAuth) return printWebLinks(cmd, "", noOpen, deps, manifest);
  // The proof comes before web-key is read, so a listener that merely took over the recorded port
  // never gets a link with the key.
  if (!webui::ProveGatewayContext(Context::Background(), manifest)) {
    return background::handStop(veltra::New(std::string(kNoProvenLink)), manifest);
  }
  // The key is the file's whole content, as the gateway compares it.
  auto key = sys::ReadFileLimited(KeyPath(), 4096);
  if (!key.ok()) return key.error();
  return printWebLinks(cmd, key.value(), noOpen, deps, manifest);
}

Error removeStoredWebKey() {
  if (::unlink(KeyPath().c_str()) == 0) return {};
  // errno is saved at once, because a later call may overwrite it.
  int e = errno;
  if (e == ENOENT) return {};
  return sys::ErrnoError(e, "remove", KeyPath());
}

// Returns nothing because it also runs as a release step, where no caller could act on an error.
void releaseTailnet(cmdline::Command& cmd, int64_t port) {
  if (Error err = background::NewServe(port).Release(Context::Background())) {
    IgnoreError(sys::WriteString(
        cmd.ErrOrStderr(),
        fmt::format("could not remove the tailscale serve handler: {}\n", err.Message())));
  }
}

Result<std::string> newSecret() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  // 17 bytes give 136 bits, the fewest whole bytes that cover 26 symbols of 5 bits; the last 6
  // bits go unused.
  auto bytes = sys::RandomBytes(17);
  if (!bytes.ok()) return bytes.error();
  // 26 symbols of 5 bits each from the first 130 random bits.
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes.value()) {
    // Old bits shifted out at the top were already used: at most 4 wait here before 8 more arrive.
    // A first byte of 0xFF yields 31, the symbol '7', and leaves 3 bits for the next round.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5 && out.size() < 26) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  return out;
}

Result<std::function<void()>> publishWebManifest(const Context& ctx,
                                                 const webui::Manifest& manifest) {
  const std::string path = webui::ManifestPath();
  // A record that proves its identity belongs to a gateway that still
  // serves; one that merely looks live (a reused pid, a URL that is this
  // gateway's own socket) is stale and is replaced.
  if (auto old = webui::ReadManifest(path);
      old.ok() && old->PID != manifest.PID && webui::ProveGatewayContext(ctx, old.value())) {
    // The running gateway keeps its record, and the caller gets a step that does nothing, so it
    // can add the release without asking which case occurred.
    return std::function<void()>([] {});
  }
  if (Error err = webui::WriteManifest(path, manifest)) {
    return Wrap(err, "cannot write web.json");
  }
  const int64_t pid = manifest.PID;
  // The path and pid are captured by value, so the step does not depend on the manifest still
  // existing. The record is read again because another gateway may have replaced it since.
  return std::function<void()>([path, pid] {
    auto now = webui::ReadManifest(path);
    if (now.ok() && now->PID == pid) ::unlink(path.c_str());
  });
}

Result<std::pair<webui::Origin, std::vector<webDestination>>> webDestinations(
    const webui::Manifest& manifest) {
  auto main = webui::ParseOrigin(manifest.URL);
  if (!main.ok()) return main.error();
  std::vector<webDestination> out;
  auto pub = manifest.PublicOrigin();
  // The "main" destination is always first, which planWebLinks relies on. A public origin takes
  // that place, while the first half of the returned pair stays the direct URL.
  if (pub) {
    out.push_back({*pub, "main", true});
  } else {
    out.push_back({main.value(), "main", false});
  }
  // True when the public origin's host is one of the manifest's names. The plain HTTP link to the
  // tailnet name and those to tailnet addresses are then left out, as the HTTPS link already
  // covers them.
  bool httpsTailnet = false;
  if (pub) {
    const std::string host = webui::HostKey(background::HostPart(pub->Host));
    for (const auto& name : manifest.Names) {
      if (webui::HostKey(name) == host) httpsTailnet = true;
    }
  }
  if (!httpsTailnet && !manifest.Names.empty()) {
    auto o = webui::ParseOrigin(
        background::HTTPOrigin(manifest.Names.front(), static_cast<int>(manifest.Port)));
    // A name or address that gives no valid origin is skipped; only a bad main URL fails the whole
    // call.
    if (o.ok()) out.push_back({o.value(), "tailnet", true});
  }
  for (const auto& a : manifest.Addresses) {
    if (httpsTailnet && inTailnetRange(a)) continue;
    auto o = webui::ParseOrigin(background::HTTPOrigin(a, static_cast<int>(manifest.Port)));
    if (o.ok()) out.push_back({o.value(), "network", true});
  }
  return std::make_pair(main.value(), std::move(out));
}

std::map<std::string, bool> proveDestinations(const std::vector<std::string>& urls,
                                              const webui::Manifest& manifest) {
  std::map<std::string, std::future<bool>> running;
  for (const auto& url : urls) {
    // The main URL is often also the first destination, so a repeated URL is proved only once.
    if (running.count(url) != 0) continue;
    // Capturing manifest by reference is sound because the tasks cannot outlive this call: get()
    // waits for each, and the destructor of a future from std::async waits too.
    running.emplace(url, std::async(std::launch::async, [url, &manifest] {
                      return webui::ProveAt(url, manifest).Proven;
                    }));
  }
  std::map<std::string, bool> out;
  for (auto& [url, f] : running) out[url] = f.get();
  return out;
}

// An unproven destination is still listed, but without the key. With a key, a proven main and an
// unproven tailnet name, Lines holds main with the key and tailnet without it, and Fallback is
// main with the key. An empty key needs no proofs, so every link is plain and Fallback stays
// empty.
Result<webLinkPlan> planWebLinks(std::string_view key, const webui::Origin& main,
                                 const std::vector<webDestination>& destinations,
                                 const std::map<std::string, bool>& proven) {
  auto provedAt = [&](const webui::Origin& o) {
    auto it = proven.find(o.String());
    return it != proven.end() && it->second;
  };
  // Fallback and Open may both put the key on the main URL, so without proof of that URL there is
  // no plan at all.
  if (!key.empty() && !provedAt(main)) return veltra::New(std::string(kNoProvenLink));
  webLinkPlan plan;
  bool unproven = false;
  bool firstUnproven = false;
  for (size_t i = 0; i < destinations.size(); ++i) {
    const auto& d = destinations[i];
    if (key.empty() || provedAt(d.Origin)) {
      std::string link = background::LaunchLink(d.Origin, key);
      // The QR code is for another device, so it takes the first reachable destination that passed
      // the check above, and stays empty if there is none.
      if (d.Reachable && plan.QR.empty()) plan.QR = link;
      plan.Lines.push_back({d.Kind, std::move(link)});
    } else {
      plan.Lines.push_back({d.Kind, background::LaunchLink(d.Origin, "")});
      unproven = true;
      if (i == 0) firstUnproven = true;
    }
  }
  if (unproven) plan.Fallback = background::LaunchLink(main, key);
  if (!plan.Lines.empty()) plan.Open = plan.Lines.front().Link;
  // The first line carries no key here, as with a public origin that did not answer, so the
  // browser opens the direct URL, where sign-in works.
  if (!key.empty() && firstUnproven) plan.Open = background::LaunchLink(main, key);
  return plan;
}

Error printWebLinks(cmdline::Command& cmd, std::string_view key, bool noOpen,
                    const cli::Dependencies& deps, const webui::Manifest& manifest) {
  auto found = webDestinations(manifest);
  if (!found.ok()) return found.error();
  const auto& [main, destinations] = found.value();
  std::map<std::string, bool> proven;
  if (!key.empty()) {
    std::vector<std::string> urls = {main.String()};
    for (const auto& d : destinations) urls.push_back(d.Origin.String());
    proven = proveDestinations(urls, manifest);
  }
  // Planning ends before the first write, so a refusal prints no links.
  auto plan = planWebLinks(key, main, destinations, proven);
  if (!plan.ok()) return plan.error();
  sys::Writer& out = cmd.OutOrStdout();
  for (const auto& line : plan->Lines) {
    if (line.Kind == "main") {
      // Only a failure to write the main line is returned; the remaining lines are extras whose
      // write errors are ignored.
      if (Error err =
              sys::WriteString(out, fmt::format("Veltra web is serving at {}\n", line.Link))) {
        return err;
      }
    } else if (line.Kind == "tailnet") {
      IgnoreError(sys::WriteString(out, fmt::format("  on your tailnet: {}\n", line.Link)));
    } else {
      IgnoreError(sys::WriteString(out, fmt::format("  on the network: {}\n", line.Link)));
    }
  }
  if (!plan->Fallback.empty()) {
    IgnoreError(sys::WriteString(
        out, fmt::format("Links without a key could not be checked as this gateway. Sign in from "
                         "the direct link: {}\n",
                         plan->Fallback)));
  }
  if (!plan->QR.empty()) {
    std::string drawing = background::terminalQR(terminalWriter(cmd, deps), plan->QR);
    if (!drawing.empty()) IgnoreError(sys::WriteString(out, "\n" + drawing));
  }
  if (!noOpen && deps.Terminal != nullptr && deps.Terminal->OpenBrowser) {
    deps.Terminal->OpenBrowser(plan->Open);
  }
  return {};
}

Error serveWebForeground(const Context& ctx, cmdline::Command& cmd, const cli::Dependencies& deps,
                         serveRequest request) {
  webui::Options& options = request.Options;
  // True only for a run in the foreground; it also decides below whether links are printed and a
  // browser may open.
  const bool readSettings = !request.Serve && !request.Service;
  auto selected = webGatewaySelection(cmd, readSettings);
  if (!selected.ok()) return selected.error();
  if (selected->BindURL) options.BindURL = *selected->BindURL;
  if (selected->NoAuth) options.NoAuthOverride = selected->NoAuth;
  if (Error err = validateWebListener(options)) return err;

  // Declared first, so that the listeners (declared after) close before the
  // handler they call goes away, and the lock is released last.
  auto lock = background::serverLock("web");
  if (!lock.ok()) return lock.error();
  std::unique_ptr<Server> gateway;
  // The handler needs something to look at before the gateway exists. While this pointer is null,
  // requests get a 503; storing the gateway switches them over atomically.
  auto current = std::make_shared<std::atomic<Server*>>(nullptr);

  if (deps.Application == nullptr || !deps.Application->Connect) {
    return veltra::New("no daemon connector");
  }
  // Connecting and reading the settings come before listening, so a daemon that cannot be reached
  // ends the start before a port is taken.
  auto conn = deps.Application->Connect(ctx);
  if (!conn.ok()) return conn.error();
  auto settings = daemon::GetSettings(ctx, conn.value().get());
  if (!settings.ok()) return settings.error();
  // The stored networks apply only if none were given for this run and it is not limited to local
  // use.
  if (options.Allow.empty() && !options.Local) options.Allow = settings->UI.WebAllow;

  background::Access access({"127.0.0.1", "localhost"});
  auto plan = configureWebAccess(ctx, access, options, request.Machine);
  if (!plan.ok()) return plan.error();

  auto handler = [current](http::ServerRequest& r) {
    if (Server* s = current->load()) return s->ServeHTTP(r);
    return plainError(503, "veltra web is starting");
  };
  auto listener = listenWeb(plan.value(), request.ReplacePort, options, ListenerOptions(), handler,
                            ListenerRoute());
  if (!listener.ok()) return listener.error();
  releases release;
  release.add([&listener] {
    for (auto& s : listener->Servers) s->Shutdown();
  });
  // The port actually bound replaces the requested one; the warning, the tailnet handler and the
  // manifest below all read it from options.
  options.Port = listener->Port;

  const bool noAuth = webWithoutAuth(plan->Host, options);
  if (noAuth && !net::IsLoopbackIP(plan->Host) && !plan->Filtered) {
    // Said wherever the choice came from (flag, environment, web.toml).
    IgnoreError(sys::WriteString(
        cmd.ErrOrStderr(),
        fmt::format("warning: browser sign-in is off and no network filter is set, so anyone "
                    "who can reach port {} on this machine can control the daemon\n",
                    options.Port)));
  }
  auto built = New(request.Dist, background::FromConnection(conn.value()), noAuth);
  if (!built.ok()) return built.error();
  gateway = std::move(built).value();
  *gateway->Access = access;

  if (options.TailnetHTTPS) {
    auto target = background::ServeHTTPS(plan->Tailnet, options.Port);
    if (!target.ok()) return target.error();
    auto origin = target->Claim(ctx);
    if (!origin.ok()) return origin.error();
    options.Public = origin->String();
    // Added only after the claim succeeded, so a failed claim never triggers the removal of a
    // handler.
    release.add([&cmd, port = options.Port] { releaseTailnet(cmd, port); });
  }
  if (auto origin = options.PublicOrigin()) gateway->Access->Publish(*origin);

  // serving ends with ctx or through cancel, which the identity holds as its Stop, so a stop
  // request and an interrupt leave by the same loop.
  auto [serving, cancel] = WithCancel(ctx);
  release.add(cancel);
  auto secret = newSecret();
  if (!secret.ok()) return secret.error();
  auto identity = std::make_shared<background::Identity>();
  identity->Stop = cancel;
  identity->Secret = secret.value();
  identity->PID = ::getpid();
  // Identity and the access rules are set before the pointer is stored below, since handler
  // threads read them without a lock from then on.
  gateway->Identity = identity;

  // Serving starts before web.json names this gateway: whoever reads the
  // record may ask for a proof at once, and a gateway still answering
  // "starting" would fail it.
  current->store(gateway.get());
  release.add([current] { current->store(nullptr); });

  webui::Manifest manifest =
      buildWebManifest(plan.value(), noAuth, options, secret.value(), request);
  auto published = publishWebManifest(ctx, manifest);
  if (!published.ok()) return published.error();
  release.add(published.value());

  // Must follow the store above: with a key, printWebLinks proves the URLs over the network
  // against this same gateway, and a 503 would fail the proof.
  if (readSettings) {
    if (Error err =
            printWebLinks(cmd, noAuth ? "" : gateway->Key(), request.NoOpen, deps, manifest)) {
      return err;
    }
  }

  // Serve until the context ends; a listener that fails on its own ends
  // serving with its error.
  while (!serving.Done()) {
    for (auto& s : listener->Servers) {
      if (Error err = s->Err()) return err;
    }
    IgnoreError(serving.SleepFor(std::chrono::milliseconds(200)));
  }
  // Requests that still arrive now get a 503. The release steps then take back web.json first and
  // shut the listeners down last.
  current->store(nullptr);
  return {};
}

}  // namespace veltra::gateway
