// The background form of the web command: one gateway per home directory
// runs detached (or under a login service), and the command starts, keeps,
// renews, upgrades, restores or stops it.
#include <fmt/format.h>
#include <unistd.h>

#include "background/recorded.hpp"
#include "background/server_lock.hpp"
#include "config/paths.hpp"
#include "gateway/detail/control.hpp"
#include "gateway/serve.hpp"
#include "platform/sys/stream.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::gateway {

namespace {

// Stops the live gateway through its proof; one that had to be killed is
// stopped all the same, and the error only said.
Error stopLiveGateway(const Context& ctx, cmdline::Command& cmd, const webui::Manifest& m) {
  Error killed;
  if (Error err = stopRecordedWeb(ctx, m, &killed)) return err;
  if (killed) noteError(cmd, killed);
  return {};
}

bool checkDetachedUpgrade(cmdline::Command& cmd, const std::string& projectRoot,
                          const webui::Manifest& m) {
  std::string dist;
  if (m.Mode == "detached") {
    auto selected = selectWebDist(&m, projectRoot);
    if (selected.ok()) dist = selected.value();
  }
  if (staleGateway(dist, m)) {
    Error err = detachedReplaceable(m);
    if (!err) return true;
    noteError(cmd, err);
    return false;
  }
  if (stuckGateway(dist, m)) noteError(cmd, replaceByHand(m));
  return false;
}

Result<gatewayLaunch> prepareDetachedLaunch(const recordedState& rec,
                                            const std::string& projectRoot, bool newLink,
                                            bool upgrade, bool restore,
                                            const webui::Options& options) {
  const webui::Manifest* m = rec.ok() && (newLink || upgrade || restore) ? &rec.m() : nullptr;
  auto launch = prepareGateway(m, projectRoot, options);
  if (!launch.ok() && upgrade) {
    return Wrap(launch.error(), "veltra web is still running the older build");
  }
  return launch;
}

Result<webui::Manifest> launchDetachedWeb(const Context& ctx, const gatewayLaunch& launch,
                                          const recordedState& rec, bool stopLive) {
  if (stopLive) return startReplacement(ctx, launch, rec.m());
  if (Error err = startWebReplacement(ctx, launch)) return err;
  return webui::ReadManifest(webui::ManifestPath());
}

Error detachedBackgroundWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                            const cli::Dependencies& deps, webui::Options options) {
  const recordedState rec = readRecorded(ctx);
  if (sw.Stop) return stopDetachedWeb(ctx, cmd, rec);
  auto plan = planDetachedWeb(ctx, cmd, deps.ProjectRoot, rec, sw.NewLink, std::move(options));
  if (!plan.ok()) return plan.error();
  auto running = applyDetachedWeb(ctx, cmd, rec, sw.NewLink, plan.value());
  if (!running.ok()) return running.error();
  return printRunningWebLinks(cmd, sw.NoOpen, deps, running.value());
}

}  // namespace

recordedState readRecorded(const Context& ctx) {
  recordedState rec;
  rec.Read = webui::ReadManifest(webui::ManifestPath());
  rec.Alive = rec.ok() && webui::ManifestAliveContext(ctx, rec.m());
  return rec;
}

Error backgroundWeb(const Context& ctx, cmdline::Command& cmd, const backgroundSwitches& sw,
                    const cli::Dependencies& deps, webui::Options options) {
  auto lock = background::serverLock("web-control");
  if (!lock.ok()) return lock.error();
  auto unit = background::FindWebForControl(ctx, config::HomeDir());
  if (!unit.ok()) {
    if (!noServicePlatform(unit.error()) || sw.Save) return unit.error();
    return detachedBackgroundWeb(ctx, cmd, sw, deps, std::move(options));
  }
  if (unit->Declared) {
    if (sw.Save || webListenerFlagsChanged(cmd)) return externalWebServiceError(unit.value());
    return declaredWeb(ctx, cmd, sw, deps, unit.value());
  }
  if (unit->Args || sw.Save)
    return managedWeb(ctx, cmd, sw, deps, unit.value(), std::move(options));
  return detachedBackgroundWeb(ctx, cmd, sw, deps, std::move(options));
}

Error stopDetachedWeb(const Context& ctx, cmdline::Command& cmd, const recordedState& rec) {
  if (rec.ok() && !rec.Alive && rec.m().Restore) {
    const std::string path = webui::ManifestPath();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return sys::ErrnoError(errno, "remove", path);
    }
  }
  if (rec.Alive) {
    if (Error err = stopLiveGateway(ctx, cmd, rec.m())) return err;
  }
  if (rec.ok() && rec.m().TailnetHTTPS) releaseTailnet(cmd, rec.m().Port);
  return sys::WriteString(cmd.OutOrStdout(),
                          rec.Alive ? "Veltra web stopped.\n" : "Veltra web is not running.\n");
}

bool webOptionsConflict(cmdline::Command& cmd, const gatewaySelection& selected,
                        const webui::Options& requested, const webui::Options& recorded) {
  if (cmd.Changed("port")) {
    auto bind = splitBindURL(requested.BindURL);
    if ((!bind || bind->Port < 0) && requested.Port != recorded.Port) return true;
  }
  if (cmd.Changed("local") && requested.Local != recorded.Local) return true;
  if (cmd.Changed("public-url") && requested.Public != recorded.Public) return true;
  if (cmd.Changed("tailnet-https") && requested.TailnetHTTPS != recorded.TailnetHTTPS) return true;
  if (cmd.Changed("allow") && !requested.SameAllow(recorded)) return true;
  if (selected.BindURL && *selected.BindURL != recorded.BindURL) return true;
  if (selected.NoAuth && recorded.NoAuthOverride != selected.NoAuth) return true;
  return false;
}

webui::Options relaunchOptions(cmdline::Command& cmd, const gatewaySelection& selected,
                               const webui::Manifest& m, const webui::Options& options) {
  const webui::Options& recorded = m;
  webui::Options out = recorded;
  if (cmd.Changed("port")) out.Port = options.Port;
  if (cmd.Changed("allow")) {
    out.Allow = options.Allow;
    out.Local = false;
  }
  if (cmd.Changed("local")) {
    out.Local = options.Local;
    if (out.Local) {
      out.Allow.clear();
      out.TailnetHTTPS = false;
    }
  }
  if (cmd.Changed("public-url")) {
    out.Public = options.Public;
    out.TailnetHTTPS = false;
  }
  if (cmd.Changed("tailnet-https") && options.TailnetHTTPS != out.TailnetHTTPS) {
    out.TailnetHTTPS = options.TailnetHTTPS;
    out.Public.clear();
    if (out.TailnetHTTPS) out.Local = false;
  }
  // The public origin of a tailnet gateway was the claimed tailnet name.
  if (m.TailnetHTTPS && !out.TailnetHTTPS && !cmd.Changed("public-url")) out.Public.clear();
  if (selected.BindURL) out.BindURL = *selected.BindURL;
  if (selected.NoAuth) out.NoAuthOverride = selected.NoAuth;
  limitInheritedNoAuth(out, selected.BindURL, selected.NoAuth, recorded);
  limitRecordedNoAuth(out, selected.NoAuth, m);
  return out;
}

Result<detachedPlan> planDetachedWeb(const Context&, cmdline::Command& cmd,
                                     const std::string& projectRoot, const recordedState& rec,
                                     bool newLink, webui::Options options) {
  auto selected = webGatewaySelection(cmd, true);
  if (!selected.ok()) return selected.error();
  if (selected->BindURL) options.BindURL = *selected->BindURL;
  if (selected->NoAuth) options.NoAuthOverride = selected->NoAuth;
  if (rec.Alive && webOptionsConflict(cmd, selected.value(), options, rec.m())) {
    return New("veltra web is already serving with different options; run veltra web --stop first");
  }
  detachedPlan plan;
  plan.Upgrade = rec.Alive && checkDetachedUpgrade(cmd, projectRoot, rec.m());
  plan.Restore = !rec.Alive && rec.ok() && rec.m().Restore;
  if ((newLink || plan.Upgrade || plan.Restore) && rec.ok()) {
    options = relaunchOptions(cmd, selected.value(), rec.m(), options);
  }
  if (newLink && rec.Alive) {
    if (Error err = background::provenKeyless(rec.m())) return err;
  }
  plan.StopLive = rec.Alive && (plan.Upgrade || (newLink && !rec.m().NoAuth));
  plan.Options = options;
  if (rec.Alive && !plan.StopLive) return plan;
  auto launch =
      prepareDetachedLaunch(rec, projectRoot, newLink, plan.Upgrade, plan.Restore, plan.Options);
  if (!launch.ok()) return launch.error();
  plan.Launch = std::move(launch).value();
  return plan;
}

Result<webui::Manifest> applyDetachedWeb(const Context& ctx, cmdline::Command& cmd,
                                         const recordedState& rec, bool newLink,
                                         const detachedPlan& plan) {
  bool alive = rec.Alive;
  if (plan.StopLive) {
    if (Error err = stopLiveGateway(ctx, cmd, rec.m())) return err;
    alive = false;
  }
  if ((newLink || plan.Upgrade || plan.Restore) && rec.ok() && !alive) {
    const webui::Manifest& m = rec.m();
    if (m.TailnetHTTPS && (!plan.Options.TailnetHTTPS || plan.Options.Port != m.Port)) {
      releaseTailnet(cmd, m.Port);
    }
  }
  if (newLink) {
    if (Error err = removeStoredWebKey()) return err;
  }
  if (alive) return rec.m();
  return launchDetachedWeb(ctx, plan.Launch, rec, plan.StopLive);
}

}  // namespace veltra::gateway
