// Serving the proxy in this process: what `veltra proxy --foreground` runs,
// and what the detached background server (--serve) and the login service
// (--service) run too.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/service.hpp"
#include "background/access.hpp"
#include "background/identity.hpp"
#include "background/server_lock.hpp"
#include "background/tailscale.hpp"
#include "background/upstream.hpp"
#include "daemon/core/settings.hpp"
#include "integrations/proxy/detail/command.hpp"
#include "integrations/proxy/detail/identity_path.hpp"
#include "integrations/proxy/key.hpp"
#include "integrations/proxy/server.hpp"
#include "platform/net/ip.hpp"
#include "platform/rfc3339.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/fd.hpp"
#include "webui/origin.hpp"

namespace veltra::integrations {
namespace {

Result<std::string> newSecret() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::RandomBytes(26));
  std::string out;
  for (unsigned char b : bytes) out.push_back(kAlphabet[b & 31]);
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Whether 127.0.0.1:port can be bound right now: a port that another
// program holds on loopback only would otherwise be served beside it.
Error probeLoopback(int64_t port) {
  sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Errorf("socket: {}", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    return Errorf("listen tcp 127.0.0.1:{}: bind: {}", port, std::strerror(errno));
  }
  return {};
}

// Runs f when the scope ends: the serve's clean-ups, declared right after
// what they undo, so that they run in the reverse order on every path.
template <class F>
struct onExit {
  F f;
  ~onExit() { f(); }
};

}  // namespace

Result<boundNetworks> bindProxyNetworks(const Context& ctx, background::Access& access,
                                        const std::vector<std::string>& allow,
                                        const std::vector<net::Network>& networks,
                                        bool tailnetHTTPS, const machineAddresses& addressesOf) {
  boundNetworks out;
  bool running = false;
  if (!networks.empty() || tailnetHTTPS) {
    std::tie(out.tailnet, running) = background::CurrentTailnet(ctx);
  }
  if (networks.empty()) return out;
  VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> addresses, addressesOf());
  out.shared = access.Share(networks, addresses);
  if (out.shared.empty()) return Errorf("this machine has no address in {}", joined(allow));
  if (running) {
    for (const std::string& a : out.shared) {
      std::array<uint8_t, 16> addr{};
      bool is4 = false;
      // 100.64.0.0/10, IPv4 in the mapped form's last four bytes.
      if (net::ParseIP(a, addr, is4) && is4 && addr[12] == 100 && (addr[13] & 0xC0) == 64) {
        out.names = out.tailnet.Names;
        break;
      }
    }
  }
  if (!out.names.empty()) {
    // The tailnet names become served host names beside the shared
    // addresses.
    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    hosts.insert(hosts.end(), out.names.begin(), out.names.end());
    access = background::Access(hosts);
    (void)access.Share(networks, addresses);
  }
  out.host = "0.0.0.0";
  return out;
}

Error serveProxyForeground(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
                           const proxyRunOptions& opts, std::vector<net::Network> networks,
                           std::string publicOrigin) {
  // Before any thread starts (the daemon client's, the server's), so that
  // every thread inherits the blocked signals and an interrupt reaches the
  // clean-up.
  SignalContext signals = NotifyContext(ctx);
  onExit stopSignals{[&signals] { signals.stop(); }};
  VELTRA_ASSIGN_OR_RETURN(sys::FileLock lock, background::serverLock("proxy"));
  if (auto recorded = webui::ReadManifest(proxyManifestPath());
      recorded.ok() && webui::ManifestAliveContext(signals.ctx, *recorded)) {
    return New("veltra proxy is already running; run veltra proxy --stop first");
  }
  VELTRA_ASSIGN_OR_RETURN(PreparedProxy prepared, PrepareProxy(signals.ctx, deps.Application));
  if (!prepared.Enabled) return sys::WriteString(cmd.OutOrStdout(), kExtensionOff);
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
  VELTRA_ASSIGN_OR_RETURN(boundNetworks bound, bindProxyNetworks(signals.ctx, server.Access, allow,
                                                                 networks, opts.tailnetHTTPS));

  if (bound.host != "127.0.0.1" && opts.port != 0) {
    if (Error err = probeLoopback(opts.port)) {
      return Errorf("cannot listen on 127.0.0.1:{} (use --port to pick another): {}", opts.port,
                    err.Message());
    }
  }
  auto [serving, cancelServing] = WithCancel(signals.ctx);
  background::Identity identity;
  VELTRA_ASSIGN_OR_RETURN(identity.Secret, newSecret());
  identity.PID = ::getpid();
  identity.Stop = cancelServing;

  http::ServerOptions options;
  options.host = bound.host;
  options.port = static_cast<uint16_t>(opts.port);
  // Only a request's head and a logged body, read whole before it is
  // relayed (up to 32 MB, at half a megabyte a second at least), have a time
  // limit: streamed completions may run for as long as the model writes.
  options.read_timeout = std::chrono::seconds(60);
  options.idle_timeout = std::chrono::seconds(10);
  options.write_timeout = std::chrono::hours(24);
  options.shutdown_grace = std::chrono::seconds(5);
  auto listener = std::make_unique<http::Server>(options);
  // The identity path comes first, for every method and on every address
  // and name the proxy listens on: its proofs guard it.
  http::RouteOptions route = server.Route();
  auto serverQuick = std::move(route.quick);
  route.quick = [&identity, serverQuick = std::move(serverQuick)](http::ServerRequest& r) {
    if (auto answer = identityAnswer(identity, r)) return answer;
    return serverQuick(r);
  };
  listener->Fallback(
      [&identity, &server](http::ServerRequest& r) {
        if (auto answer = identityAnswer(identity, r)) return std::move(*answer);
        return server.ServeHTTP(r);
      },
      std::move(route));
  if (Error err = listener->Start()) {
    cancelServing();
    return Errorf("cannot listen on {}:{} (use --port to pick another): {}", bound.host, opts.port,
                  err.Message());
  }
  onExit closeListener{[&listener] { listener->Shutdown(); }};
  const int port = listener->Port();

  std::string published = publicOrigin;
  if (opts.tailnetHTTPS) {
    auto target = background::ServeHTTPS(bound.tailnet, port);
    if (!target.ok()) {
      cancelServing();
      return target.error();
    }
    auto claimed = target->Claim(signals.ctx);
    if (!claimed.ok()) {
      cancelServing();
      return claimed.error();
    }
    published = claimed->String();
  }
  onExit unpublish{[&cmd, &opts, port] {
    if (opts.tailnetHTTPS) releaseTailnet(cmd, port);
  }};
  if (!published.empty()) {
    auto origin = webui::ParseOrigin(published);
    if (!origin.ok()) {
      cancelServing();
      return origin.error();
    }
    server.Access.Publish(*origin);
  }
  onExit endServing{[&cancelServing] { cancelServing(); }};

  proxyManifest m;
  m.Base.Public = published;
  m.Base.Allow = allow;
  m.Base.Port = port;
  m.Base.TailnetHTTPS = opts.tailnetHTTPS;
  m.Base.Names = bound.names;
  m.Base.Addresses = bound.shared;
  m.Base.URL = background::HTTPOrigin("127.0.0.1", port);
  m.Base.PID = ::getpid();
  m.Base.Secret = identity.Secret;
  m.Started = FormatRFC3339Nano(std::chrono::system_clock::now());
  m.Quiet = opts.quiet;
  m.Providers = prepared.Providers;
  m.Unavailable = prepared.Unavailable;
  VELTRA_RETURN_IF_ERROR(writeProxyManifest(m));
  onExit unrecord{[] { removeOwnProxyManifest(); }};

  if (!opts.serve && !opts.service) {
    printProxySummary(cmd.OutOrStdout(), key, m);
    (void)sys::WriteString(cmd.OutOrStdout(), "\nserving until ctrl-c\n");
  }

  // Serving ends on an interrupt or terminate signal, or on a proven stop
  // request through the identity handler; either ends the serving context.
  std::mutex mu;
  std::condition_variable ended;
  bool over = false;
  DoneRegistration registration = serving.OnDone([&] {
    std::scoped_lock l(mu);
    over = true;
    ended.notify_all();
  });
  {
    std::unique_lock l(mu);
    ended.wait(l, [&] { return over; });
  }
  registration.Release();
  // Open requests get the server's grace to finish.
  listener->Shutdown();
  return listener->Err();
}

}  // namespace veltra::integrations
