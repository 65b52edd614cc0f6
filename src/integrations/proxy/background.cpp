// The proxy without --foreground and --serve: it makes sure a proxy serves
// in the background, detached or through its login service, and says
// where; or it stops it.
#include <fmt/format.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "app/service.hpp"
#include "background/detached.hpp"
#include "background/recorded.hpp"
#include "config/paths.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "integrations/common/command.hpp"
#include "integrations/proxy/detail/command.hpp"
#include "integrations/proxy/key.hpp"
#include "loginservice/login_service.hpp"
#include "platform/rfc3339.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "webui/gateway_proof.hpp"
#include "webui/origin.hpp"

namespace veltra::integrations {
namespace {

constexpr std::string_view kDifferentOptions =
    "veltra proxy is already serving with different options; run veltra proxy --stop first";

// Read starts as an error, so a fresh object reports ok() false. m() dereferences Read and may be
// called only when ok() or Alive is true; Alive is set only for a record that was read.
struct recordedProxy {
  Result<proxyManifest> Read = New("no proxy record read");
  bool Alive = false;
  bool ok() const { return Read.ok(); }
  const proxyManifest& m() const { return *Read; }
};

// The && keeps m() from being reached when the read failed. The answer is a snapshot: the proxy
// may start or end right after it, so callers that must act on a change read again.
recordedProxy readRecordedProxy(const Context& ctx) {
  recordedProxy rec;
  rec.Read = readProxyManifest();
  rec.Alive = rec.ok() && webui::ManifestAliveContext(ctx, rec.m().Base);
  return rec;
}

background::recordedServer recordedProxyServer() {
  background::recordedServer proxy;
  proxy.Name = "veltra proxy";
  // The proof runs on a background context, so cancelling the command's own context does not make
  // a running proxy look like a stranger's process.
  proxy.Owns = [](const webui::Manifest& m) {
    return webui::ProveGatewayContext(Context::Background(), m);
  };
  proxy.Refusal = [](const webui::Manifest&) {
    return New(
        "veltra proxy cannot prove that the process in proxy.json is its server, so it was not "
        "stopped; stop it from its terminal or service manager");
  };
  return proxy;
}

std::string home() { return config::HomeDir(); }
std::string proxyLogPath() { return sys::JoinPath({home(), "proxy.log"}); }

// A live record goes through the ownership proof before its process is stopped. Having nothing to
// stop is a success too: a missing record and a dead one both end with "is not running".
Error stopBackgroundProxy(const Context& ctx, cmdline::Command& cmd, const recordedProxy& rec) {
  if (rec.Alive) {
    auto outcome = recordedProxyServer().stop(ctx, rec.m().Base);
    // Stopped decides the result, not Err. An error that comes with Stopped true is only passed on
    // to standard error, and the command still succeeds.
    if (!outcome.Stopped) return outcome.Err;
    if (outcome.Err) {
      (void)sys::WriteString(cmd.ErrOrStderr(), outcome.Err.Message() + "\n");
    }
    return sys::WriteString(cmd.OutOrStdout(),
                            fmt::format("Stopped Veltra proxy on {}/v1.\n", rec.m().Base.URL));
  }
  // The recorded process is no longer there to withdraw its tailscale handler, so this command
  // does it, for the port in the record and not the one from the flags.
  if (rec.ok() && rec.m().Base.TailnetHTTPS) releaseTailnet(cmd, rec.m().Base.Port);
  return sys::WriteString(cmd.OutOrStdout(), "Veltra proxy is not running.\n");
}

// Compares only flags given on the command line. With a proxy recorded on port 5000, plain "veltra
// proxy" matches although opts.port holds the default 4318, while an explicit "--port 4318"
// differs.
bool proxyFlagsDiffer(cmdline::Command& cmd, const proxyRunOptions& opts,
                      const std::string& publicOrigin, const proxyManifest& m) {
  if (cmd.Changed("port") && opts.port != m.Base.Port) return true;
  if (cmd.Changed("allow")) {
    webui::Options requested;
    requested.Allow = opts.allow;
    if (!requested.SameAllow(m.Base)) return true;
  }
  // publicOrigin is the parsed form that runProxy makes, not the flag's raw text.
  if (cmd.Changed("public-url") && publicOrigin != m.Base.Public) return true;
  if (cmd.Changed("tailnet-https") && opts.tailnetHTTPS != m.Base.TailnetHTTPS) return true;
  if (cmd.Changed("quiet") && opts.quiet != m.Quiet) return true;
  return false;
}

// Runs this same executable again with the hidden --serve flag and waits until that child has
// written a live record. The child parses its flags afresh, so an option it needs has to be put on
// its command line here.
Result<proxyManifest> startBackgroundProxy(const Context& ctx, const proxyRunOptions& opts,
                                           const std::string& publicOrigin) {
  std::vector<std::string> args = {"proxy", "--serve", "--port", std::to_string(opts.port)};
  for (const std::string& a : opts.allow) {
    args.push_back("--allow");
    args.push_back(a);
  }
  if (opts.quiet) args.push_back("--quiet");
  // Never both flags: newProxy declares them mutually exclusive, and the child would refuse its
  // own command line.
  if (opts.tailnetHTTPS) {
    args.push_back("--tailnet-https");
  } else if (!publicOrigin.empty()) {
    args.push_back("--public-url");
    args.push_back(publicOrigin);
  }
  VELTRA_ASSIGN_OR_RETURN(std::string exe, sys::ExecutablePath());
  // Holds an error until the callback has read a record, then whatever the latest call read. The
  // callback takes it by reference, so it must outlive startExecutable.
  Result<proxyManifest> last = New("the proxy wrote no record");
  Error started =
      background::startExecutable(ctx, exe, args, proxyLogPath(), {}, [&last](pid_t pid) {
        last = readProxyManifest();
        // The PID check keeps a record left by another proxy from passing for the child's. The
        // order matters: PID and Base exist only once the read succeeded.
        return last.ok() && last->Base.PID == pid &&
               webui::ManifestAliveContext(Context::Background(), last->Base);
      });
  if (started) return started;
  return last;
}

// m is taken by value because its provider lists are replaced with those just fetched from the
// daemon; the recorded ones date from when the proxy wrote them. The headline has to end with its
// own newline.
Error printRunning(cmdline::Command& cmd, std::string_view key, proxyManifest m,
                   std::string_view headline, const PreparedProxy& prepared) {
  VELTRA_RETURN_IF_ERROR(sys::WriteString(
      cmd.OutOrStdout(), fmt::format("{}To stop it, run veltra proxy --stop.\n\n", headline)));
  m.Providers = prepared.Providers;
  m.Unavailable = prepared.Unavailable;
  printProxySummary(cmd.OutOrStdout(), key, m);
  return {};
}

// --- login-service mode ---

Error validateManagedProxyFlags(cmdline::Command& cmd, const proxyRunOptions& opts, bool installed,
                                const std::string& publicOrigin) {
  // Changed looks at whether a flag was given, not at its value, so "--port 4318" is refused as
  // well although it is the default. --new-key is not listed and still works with an installed
  // service.
  if (installed && !opts.save) {
    for (const char* flag : {"allow", "port", "quiet", "public-url", "tailnet-https"}) {
      if (cmd.Changed(flag)) {
        return New(
            "veltra proxy has a login service; use --save to change its networks or port, or "
            "veltra proxy --save to forget it");
      }
    }
  }
  // managedProxy registers the service with --port and --quiet alone, so these two settings would
  // be lost at its next start.
  if (opts.save && (!publicOrigin.empty() || opts.tailnetHTTPS)) {
    return New("the proxy login service does not save --public-url or --tailnet-https");
  }
  return {};
}

// The networks are saved first: if that fails, the installed service or the detached proxy has not
// been touched. The patch carries the ETag of the settings read just before it.
Error saveProxyServiceConfig(const Context& ctx, daemon::Connection* conn,
                             const std::vector<std::string>& allow, const recordedProxy& rec,
                             bool installed, const loginservice::Service& service) {
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings, daemon::GetSettings(ctx, conn));
  if (Error err = daemon::PatchProxyAllow(ctx, conn, settings.UI.ETag, allow)) {
    return Wrap(err, "cannot save the allowed networks");
  }
  if (installed) return service.Remove(ctx);
  // A detached proxy has to be gone before the service starts. Left running, its live record would
  // satisfy waitForProxyManifest in place of the service's own.
  if (rec.Alive) {
    auto outcome = recordedProxyServer().stop(ctx, rec.m().Base);
    if (!outcome.Stopped) return outcome.Err;
  }
  return {};
}

// Handles --stop, then --save, then a plain start of the installed service. The last two meet
// again at the wait for a live record and the printed summary.
Error managedProxy(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
                   const proxyRunOptions& opts, const std::string& publicOrigin, bool installed,
                   const loginservice::Service& service) {
  // Comes before the flag checks and PrepareProxy, so stopping needs neither the daemon nor an
  // enabled extension. --save excludes --stop, so the service is installed here.
  if (opts.stopServer) {
    auto out = service.manager(ctx, {"stop", service.Label});
    if (out.Err) return out.Err;
    return sys::WriteString(cmd.OutOrStdout(),
                            "Stopped Veltra proxy. Its login service can start it again. To "
                            "remove the service and clear saved networks, run veltra proxy --save "
                            "without --allow.\n");
  }
  VELTRA_RETURN_IF_ERROR(validateManagedProxyFlags(cmd, opts, installed, publicOrigin));
  const recordedProxy rec = readRecordedProxy(ctx);
  VELTRA_ASSIGN_OR_RETURN(PreparedProxy prepared, PrepareProxy(ctx, deps.Application));
  // --save without --allow means clear, whatever else is given: "--save --port 5000" clears too.
  // It is let through with the extension off, so that saved networks and the service can still be
  // removed.
  const bool clearing = opts.save && opts.allow.empty();
  if (!prepared.Enabled && !clearing) return sys::WriteString(cmd.OutOrStdout(), kExtensionOff);
  if (opts.save) {
    VELTRA_RETURN_IF_ERROR(saveProxyServiceConfig(ctx, prepared.Connection.get(), opts.allow, rec,
                                                  installed, service));
    // Returns before LoadKey and writeRegistration: clearing makes no key and leaves no new
    // registration.
    if (clearing) return sys::WriteString(cmd.OutOrStdout(), "Cleared the saved proxy networks.\n");
  }
  // Loaded before the service is registered or started, so an invalid key file ends the command
  // first.
  VELTRA_ASSIGN_OR_RETURN(std::string key, LoadKey(opts.newKey));
  if (opts.save) {
    // The port is written even when it is the default. The networks are not among the arguments
    // because they were saved in the daemon's settings above.
    std::vector<std::string> extra = {"--port", std::to_string(opts.port)};
    if (opts.quiet) extra.push_back("--quiet");
    VELTRA_RETURN_IF_ERROR(service.writeRegistration(ctx, true, {}, extra));
  } else if (auto out = service.manager(ctx, {"start", service.Label}); out.Err) {
    return out.Err;
  }
  VELTRA_ASSIGN_OR_RETURN(proxyManifest m, waitForProxyManifest(ctx));
  return printRunning(cmd, key, std::move(m),
                      "Veltra proxy is running through its login service.\n", prepared);
}

}  // namespace

// The record is looked at before the limit, so there is at least one look, and a proxy that comes
// alive during the last sleep is still accepted.
Result<proxyManifest> waitForProxyManifest(const Context& ctx, const WaitClock& clock) {
  const WaitLimit limit(ctx, clock, std::chrono::seconds(30));
  const Context& limited = limit.Ctx();
  for (;;) {
    auto rec = readRecordedProxy(limited);
    if (rec.Alive) return rec.m();
    if (limit.Expired()) {
      // The limit can run out on clock while the context is not done and so has no error to give;
      // DeadlineExceeded stands in for it.
      const Error reason = limited.Done() ? limited.Err() : DeadlineExceeded();
      return Errorf("proxy login service did not start (check {}): {}", proxyLogPath(),
                    reason.Message());
    }
    (void)clock.sleep(limited, std::chrono::milliseconds(25));
  }
}

Error backgroundProxy(const Context& ctx, cmdline::Command& cmd, const ProxyDeps& deps,
                      const proxyRunOptions& opts, const std::string& publicOrigin) {
  // The record and the log both live in this directory, so it must exist before a child or a
  // service is started.
  VELTRA_RETURN_IF_ERROR(sys::EnsurePrivateDir(home()));

  // The login service is in charge when it is registered, or with --save.
  auto service = loginservice::For("proxy", home());
  // Without a usable login service only --save fails; other calls go on with the detached proxy.
  if (!service.ok()) {
    if (opts.save) return service.error();
  } else {
    // A failed lookup ends the command, so a detached proxy is not started beside a service that
    // may be registered.
    VELTRA_ASSIGN_OR_RETURN(bool installed, service->Installed());
    if (opts.save || installed) {
      return managedProxy(ctx, cmd, deps, opts, publicOrigin, installed, *service);
    }
  }

  const recordedProxy rec = readRecordedProxy(ctx);
  // As with the login service, stopping comes before the daemon is asked for anything.
  if (opts.stopServer) return stopBackgroundProxy(ctx, cmd, rec);
  // A running proxy is not reconfigured in place. The command refuses before the key is loaded, so
  // --new-key with differing options replaces nothing.
  if (rec.Alive && proxyFlagsDiffer(cmd, opts, publicOrigin, rec.m())) {
    return New(std::string(kDifferentOptions));
  }
  VELTRA_ASSIGN_OR_RETURN(PreparedProxy prepared, PrepareProxy(ctx, deps.Application));
  if (!prepared.Enabled) return sys::WriteString(cmd.OutOrStdout(), kExtensionOff);
  VELTRA_ASSIGN_OR_RETURN(std::string key, LoadKey(opts.newKey));
  if (rec.Alive) {
    // If the recorded time does not parse, its raw text is shown, so a damaged time does not hide
    // a proxy that runs.
    std::string since = rec.m().Started;
    if (auto t = ParseRFC3339Time(rec.m().Started); t.ok()) {
      since = proxyStarted(*t, std::chrono::system_clock::now());
    }
    return printRunning(
        cmd, key, rec.m(),
        fmt::format("Veltra proxy has been running since {} on {}/v1.\n", since, rec.m().Base.URL),
        prepared);
  }
  VELTRA_ASSIGN_OR_RETURN(proxyManifest m, startBackgroundProxy(ctx, opts, publicOrigin));
  const std::string headline =
      fmt::format("Veltra proxy is running in the background on {}/v1.\n", m.Base.URL);
  return printRunning(cmd, key, std::move(m), headline, prepared);
}

}  // namespace veltra::integrations
