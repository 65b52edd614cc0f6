/*
 * Decides whether the running gateway is of another build and swaps it for the current one, by
 * stopping a detached process and starting a new one or by restarting its login service.
 * ReplaceStaleWeb takes the control lock, reads web.json and picks between the two. Both paths
 * share that manifest: it names the live process, carries the options to reuse and holds the mark
 * that keeps a failed upgrade from being tried again. A detached launch is prepared before the old
 * gateway is stopped, so a missing program or client build leaves the old one running. Once the
 * new gateway is live, checkUpgraded compares its build.
 */
#include "gateway/replace.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "background/access.hpp"
#include "background/detached.hpp"
#include "background/recorded.hpp"
#include "background/server_lock.hpp"
#include "component/launch.hpp"
#include "config/paths.hpp"
#include "gateway/detail/control.hpp"
#include "gateway/options.hpp"
#include "loginservice/launchd_runner.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/stream.hpp"
#include "platform/sys/sys_error.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::gateway {

namespace {

constexpr auto kManifestWait = std::chrono::seconds(30);
constexpr auto kManifestTick = std::chrono::milliseconds(25);

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Falls back to dir unchanged when the working directory cannot be read, so the result may still
// be relative.
std::string absolute(const std::string& dir) {
  if (!dir.empty() && dir.front() == '/') return sys::CleanPath(dir);
  auto cwd = sys::CurrentDir();
  if (!cwd.ok()) return dir;
  return sys::CleanPath(sys::JoinPath({cwd.value(), dir}));
}

// Follows links and accepts whatever exists and is not a directory.
bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> defaultWebExecutable() {
  auto self = sys::ExecutablePath();
  if (self.ok() && baseName(self.value()) == "veltra-web") return self.value();
  return component::Path("web");
}

// The static is filled once per process, so a program file exchanged on disk later does not change
// the answer. A failed lookup is kept as "" too, and with an empty build the tests below report
// neither outdated, stale nor stuck.
std::string defaultCurrentWebBuild() {
  static const std::string build = [] {
    auto exe = webExecutable();
    return exe.ok() ? webui::ExecutableBuild(exe.value()) : std::string();
  }();
  return build;
}

// Fills output before looking at the error, so a caller gets standard output from a failed run as
// well. The error names the full command line and both output streams.
Error launchctl(const Context& ctx, const std::vector<std::string>& args,
                std::string* output = nullptr) {
  auto runner = loginservice::InstalledLaunchdRunner();
  loginservice::LaunchdOutput out = (*runner)(ctx, args);
  if (output != nullptr) *output = out.Stdout;
  if (!out.Err) return {};
  std::string words = "launchctl";
  for (const auto& a : args) words += " " + a;
  return WrapMessage(out.Err, fmt::format("{}: {}: {}", words, out.Err.Message(),
                                          TrimSpace(out.Stdout + out.Stderr)));
}

std::string launchdTarget(const loginservice::Service& service) {
  return service.Domain + "/" + service.Label;
}

}  // namespace

std::function<Result<std::string>()> webExecutable = defaultWebExecutable;
std::function<std::string()> currentWebBuild = defaultCurrentWebBuild;

// The error is known by its text alone, so a change of that message in the lookup has to be made
// here too; otherwise ReplaceStaleWeb would return the error where it now goes on to the detached
// replacement.
bool noServicePlatform(const Error& err) {
  // The lookup's only platform failure, made afresh by each call.
  return err && err.Message() == "saved services require macOS or Linux";
}

void noteError(cmdline::Command& cmd, const Error& err) {
  IgnoreError(sys::WriteString(cmd.ErrOrStderr(), err.Message() + "\n"));
}

std::string webLogPath() { return sys::JoinPath({config::HomeDir(), "web.log"}); }

// Build "b2" with directory "/w" gives "b2", a newline, "/w"; without a directory the mark is the
// build alone. A new build or another directory therefore makes a new mark, and the upgrade is
// tried again.
std::string failedUpgradeMark(const std::string& build, const std::string& dist) {
  if (!build.empty() && !dist.empty()) return build + "\n" + dist;
  return build;
}

// An unknown build counts as current, so nothing is replaced on a guess. Directories are compared
// when both sides are known: build "b2" on both sides with dist "/new" against a recorded "/old"
// is outdated.
bool outdated(const std::string& build, const std::string& dist, const webui::Manifest& m) {
  if (build.empty()) return false;
  if (m.Build != build) return true;
  return !dist.empty() && !m.WebDist.empty() && dist != m.WebDist;
}

// An outdated gateway is either stale, and worth replacing, or stuck, when this same upgrade has
// failed before. Without the mark test, a gateway that comes back with its old build would be
// restarted at each call.
bool staleGateway(const std::string& build, const std::string& dist, const webui::Manifest& m) {
  return outdated(build, dist, m) && m.FailedUpgrade != failedUpgradeMark(build, dist);
}

bool stuckGateway(const std::string& build, const std::string& dist, const webui::Manifest& m) {
  return !build.empty() && m.FailedUpgrade == failedUpgradeMark(build, dist) &&
         outdated(build, dist, m);
}

bool outdated(const std::string& dist, const webui::Manifest& m) {
  return outdated(currentWebBuild(), dist, m);
}
bool staleGateway(const std::string& dist, const webui::Manifest& m) {
  return staleGateway(currentWebBuild(), dist, m);
}
bool stuckGateway(const std::string& dist, const webui::Manifest& m) {
  return stuckGateway(currentWebBuild(), dist, m);
}

// Takes the manifest by value: the mark is set in the copy, and the whole record is written back
// with its other settings unchanged. An unknown current build passes, as there is nothing to
// compare with.
Error checkUpgraded(const std::string& dist, const std::string& byHand, webui::Manifest m) {
  const std::string build = currentWebBuild();
  if (build.empty() || !outdated(build, dist, m)) return {};
  m.FailedUpgrade = failedUpgradeMark(build, dist);
  // Both outcomes are errors. When the write fails the mark is lost, so staleGateway will ask for
  // the same upgrade again, and the message says so.
  if (Error err = webui::WriteManifest(webui::ManifestPath(), m)) {
    return WrapMessage(err,
                       "veltra web restarted but still runs another build, and web.json "
                       "could not record it: " +
                           err.Message());
  }
  return Errorf("veltra web restarted but still runs another build; run {}", byHand);
}

// An empty VELTRA_WEB_DIST counts as unset, and m may be null when there is no record to take a
// directory from. The chosen directory is made absolute so that it means the same to a process
// with another working directory.
Result<std::string> selectWebDist(const webui::Manifest* m, const std::string& projectRoot) {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("VELTRA_WEB_DIST"); env != nullptr && *env != '\0') {
    candidates.emplace_back(env);
  }
  if (m != nullptr && !m->WebDist.empty()) candidates.push_back(m->WebDist);
  candidates.push_back(sys::JoinPath({projectRoot, "web/dist"}));
  for (const auto& dir : candidates) {
    if (regularFile(sys::JoinPath({dir, "index.html"}))) return absolute(dir);
  }
  std::string listed;
  for (const auto& dir : candidates) listed += (listed.empty() ? "" : ", ") + dir;
  return Errorf(
      "the web client is not built ({} has no index.html); set VELTRA_WEB_DIST or run npm ci && "
      "npm run build in web/",
      listed);
}

// An explicit choice in selected wins, and an override that is unset or false has nothing to
// limit. Example: no-auth was recorded while the gateway served loopback alone, and the options
// now name a wider listener; the override is reset, so the wider exposure does not inherit it.
void limitRecordedNoAuth(webui::Options& options, const std::optional<bool>& selected,
                         const webui::Manifest& m) {
  if (selected || !options.NoAuthOverride || !*options.NoAuthOverride) return;
  if (loopbackOnly(options)) return;
  if (!m.ServedBeyondLoopback()) options.NoAuthOverride.reset();
}

// Needs both the recorded mode and a live proof, since a record in web.json alone does not show
// that the process behind it is the gateway. The proof runs under the background context, so a
// caller's cancellation does not reach it.
Error detachedReplaceable(const webui::Manifest& m) {
  if (m.Mode == "detached" && webui::ProveGatewayContext(Context::Background(), m)) return {};
  return background::handStop(
      New("veltra web is running an older build that this command cannot replace"), m);
}

Error replaceByHand(const webui::Manifest& m) {
  if (Error err = detachedReplaceable(m)) return err;
  Error cause = New("veltra web is running an older build that this command cannot replace");
  return WrapMessage(cause, cause.Message() + "; run veltra web --stop, then veltra web");
}

// Returns 0 when there is no port to carry over. A bind address ending in ":0" lets the system
// pick the port, so a replacement would come up elsewhere; if the address is unchanged and the old
// gateway got 41873, that number is returned for "--replace-port". The colon in the test keeps
// ":8080" out.
int64_t replacementPort(const webui::Manifest& m, const webui::Options& options) {
  if (options.BindURL.empty()) return 0;
  auto parsed = background::ParseBindURL(options.BindURL);
  if (!parsed.ok() || !parsed->ends_with(":0")) return 0;
  if (options.BindURL != m.BindURL) return 0;
  return m.Port;
}

// Does its checks without touching the running gateway, so callers must run it before they stop
// the old one. m is null when there is no gateway to take a directory or port from.
Result<gatewayLaunch> prepareGateway(const webui::Manifest* m, const std::string& projectRoot,
                                     const webui::Options& options) {
  if (Error err = validateWebListener(options)) return err;
  auto exe = webExecutable();
  if (!exe.ok()) return Wrap(exe.error(), "cannot find veltra-web");
  // A lookup may give a path where no program exists; finding that out here is cheaper than after
  // the old gateway is gone.
  struct stat st {};
  if (::stat(exe->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return Errorf("cannot find veltra-web at {}", exe.value());
  }
  auto dist = selectWebDist(m, projectRoot);
  if (!dist.ok()) return dist.error();
  gatewayLaunch launch;
  launch.Executable = exe.value();
  launch.Dist = dist.value();
  launch.Args = serveArgs(options);
  if (m != nullptr) {
    if (int64_t port = replacementPort(*m, options); port != 0) {
      launch.Args.push_back("--replace-port");
      launch.Args.push_back(std::to_string(port));
    }
  }
  return launch;
}

Error startWebReplacement(const Context& ctx, const gatewayLaunch& launch) {
  std::vector<std::string> env;
  if (!launch.Dist.empty()) env.push_back("VELTRA_WEB_DIST=" + launch.Dist);
  const std::string path = webui::ManifestPath();
  // The start counts as done when web.json names the new pid and that gateway answers as alive.
  // Without the pid test, a record left by the predecessor could be taken for the new process.
  return background::startExecutable(
      ctx, launch.Executable, launch.Args, webLogPath(), env, [&ctx, &path](pid_t pid) {
        auto m = webui::ReadManifest(path);
        return m.ok() && m->PID == pid && webui::ManifestAliveContext(ctx, m.value());
      });
}

Result<webui::Manifest> startReplacement(const Context& ctx, const gatewayLaunch& launch,
                                         const webui::Manifest& old) {
  Error failed = startWebReplacement(ctx, launch);
  Result<webui::Manifest> next =
      failed ? Result<webui::Manifest>(failed) : webui::ReadManifest(webui::ManifestPath());
  if (!next.ok()) {
    Error cause = next.error();
    // The old gateway is already stopped here, so its record is written back with pid 0, naming no
    // process, and with Restore set. This is what lets a later start use the previous settings.
    webui::Manifest keep = old;
    keep.PID = 0;
    keep.Restore = true;
    // A failed write is joined to the first error, so the reason why the start failed is not lost.
    if (Error kept = webui::WriteManifest(webui::ManifestPath(), keep)) {
      cause = Join({cause, Wrap(kept, "could not keep its settings")});
    }
    return WrapMessage(cause,
                       fmt::format("veltra web is down: it was stopped to start another build, and "
                                   "the replacement did not start: {}. Run veltra web to start it "
                                   "again with its previous settings",
                                   cause.Message()));
  }
  // A gateway that came up with another build is left running; the caller still gets an error, and
  // the mark is recorded.
  if (Error err = checkUpgraded(launch.Dist, "veltra web --stop, then veltra web", next.value())) {
    return err;
  }
  return next;
}

// Stopped decides the result, not Err: a stop can succeed and still carry an error, which goes to
// killed or is dropped when killed is null. A stop that failed without an error gets one made
// here, so it cannot pass for success.
Error stopRecordedWeb(const Context& ctx, const webui::Manifest& m, Error* killed) {
  auto outcome = background::recordedWeb().stop(ctx, m);
  if (!outcome.Stopped) return outcome.Err ? outcome.Err : New("veltra web was not stopped");
  if (killed != nullptr) *killed = outcome.Err;
  return {};
}

// Returns on a failed stop, so no second gateway is started beside the old one.
Result<webui::Manifest> replaceDetached(const Context& ctx, const gatewayLaunch& launch,
                                        const webui::Manifest& old) {
  if (Error err = stopRecordedWeb(ctx, old)) return err;
  return startReplacement(ctx, launch, old);
}

// Networks a and b become "--allow a --allow b", two arguments for each network.
std::vector<std::string> serviceArgs(const webui::Options& options) {
  std::vector<std::string> args = webGatewayArgs(options);
  if (loopbackOnly(options)) args.emplace_back("--local");
  for (const auto& network : options.Allow) {
    args.emplace_back("--allow");
    args.push_back(network);
  }
  return args;
}

// Looks every 25 ms for up to 30 s, about 1200 times at most; the caller's context can end the
// wait sooner. A web.json that is missing or unreadable counts as not ready yet.
Result<webui::Manifest> waitWebManifest(const Context& ctx) {
  auto [limited, cancel] = WithTimeout(ctx, kManifestWait);
  // Runs cancel on both ways out of the loop, which releases the timeout.
  struct cancelOnReturn {
    std::function<void()>& fn;
    ~cancelOnReturn() { fn(); }
  } release{cancel};
  const std::string path = webui::ManifestPath();
  for (;;) {
    auto m = webui::ReadManifest(path);
    if (m.ok() && webui::ManifestAliveContext(limited, m.value())) return m;
    if (Error err = limited.SleepFor(kManifestTick)) {
      return WrapMessage(err, fmt::format("web login service did not start (check {}): {}",
                                          webLogPath(), err.Message()));
    }
  }
}

// The flag -k ends a running instance before the start. The daemon-reload makes systemd read a
// unit file that changed on disk, as after rewriteRegistration.
std::string serviceByHand(const background::WebUnit& unit) {
  if (loginservice::LaunchdMode()) {
    return fmt::format("launchctl kickstart -k gui/{}/{}", ::getuid(), unit.Service.Label);
  }
  return "systemctl --user daemon-reload && systemctl --user restart " + unit.Service.Label;
}

Error startUnit(const Context& ctx, const loginservice::Service& service) {
  if (loginservice::LaunchdMode()) {
    // Loading an agent that is loaded already fails; the kickstart that
    // follows is what tells whether it runs.
    IgnoreError(launchctl(ctx, {"bootstrap", service.Domain, service.Path}));
    // Without -k, a kickstart leaves an instance that already runs as it is, so starting twice
    // does no harm.
    return launchctl(ctx, {"kickstart", launchdTarget(service)});
  }
  return service.manager(ctx, {"start", service.Label}).Err;
}

// Under launchd, bootout unloads the agent as well as ending its process, which is why startUnit
// has to bootstrap it again.
Error stopUnit(const Context& ctx, const loginservice::Service& service) {
  if (loginservice::LaunchdMode()) return launchctl(ctx, {"bootout", launchdTarget(service)});
  return service.manager(ctx, {"stop", service.Label}).Err;
}

// Under launchd the agent is unloaded before its file is deleted, and a failed unload keeps the
// file. A file that is already gone counts as removed.
Error removeUnit(const Context& ctx, const loginservice::Service& service) {
  if (!loginservice::LaunchdMode()) return service.Remove(ctx);
  if (Error err = stopUnit(ctx, service)) return err;
  if (::unlink(service.Path.c_str()) != 0 && errno != ENOENT) {
    return sys::ErrnoError(errno, "remove", service.Path);
  }
  return {};
}

// Under launchd the state is read from the text of "launchctl print": the indented line "state =
// running" gives "running". The first such line wins, and output without one gives "" and no
// error.
std::pair<std::string, Error> unitState(const Context& ctx, const loginservice::Service& service) {
  if (!loginservice::LaunchdMode()) return background::State(ctx, service);
  std::string output;
  if (Error err = launchctl(ctx, {"print", launchdTarget(service)}, &output)) return {"", err};
  std::string_view rest = output;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = TrimSpace(rest.substr(0, end));
    // The last line may lack a newline; end is then the full size, and the clamp keeps end + 1
    // from reaching past the view.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.rfind("state = ", 0) == 0) return {std::string(line.substr(8)), {}};
  }
  return {"", {}};
}

Error rewriteRegistration(const Context& ctx, const background::WebUnit& unit, bool start,
                          const std::vector<std::string>& args) {
  if (Error err = unit.Service.writeRegistration(ctx, false, unit.Env, args)) return err;
  if (start) return startUnit(ctx, unit.Service);
  return {};
}

// The stop must come first because waitWebManifest accepts whatever live record it finds: with the
// old process still up, its own record would pass for the new one.
Result<webui::Manifest> restartService(const Context& ctx, const background::WebUnit& unit) {
  if (Error err = stopUnit(ctx, unit.Service)) return err;
  if (Error err = startUnit(ctx, unit.Service)) return err;
  return waitWebManifest(ctx);
}

// Rewrites the registration only when limitRecordedNoAuth changed the override. It passes start as
// false because the restart that follows in restartStaleService starts the unit.
Error prepareServiceRestart(const Context& ctx, const background::WebUnit& unit,
                            const webui::Manifest& m) {
  auto installed = installedWebOptions(unit);
  if (!installed.ok()) return installed.error();
  webui::Options narrowed = installed.value();
  limitRecordedNoAuth(narrowed, std::nullopt, m);
  if (narrowed.NoAuthOverride == installed->NoAuthOverride) return {};
  return rewriteRegistration(ctx, unit, false, serviceArgs(narrowed));
}

Error restartStaleService(const Context& ctx, const background::WebUnit& unit,
                          const webui::Manifest& m) {
  if (Error err = prepareServiceRestart(ctx, unit, m)) return err;
  auto restarted = restartService(ctx, unit);
  if (!restarted.ok()) return restarted.error();
  // The empty directory limits the check to the build. A failure then leaves the build alone as
  // the mark, the same mark ReplaceStaleWeb computes for a gateway that is not detached, so the
  // next call sees the failed attempt.
  return checkUpgraded("", serviceByHand(unit), restarted.value());
}

// The lock is held until return, so the record read here and the replacement belong to one control
// operation. True means that the new gateway is live and passed checkUpgraded.
Result<bool> ReplaceStaleWeb(const Context& ctx, const std::string& projectRoot) {
  // A busy lock means another control operation is at work on the gateway.
  auto lock = background::serverLock("web-control");
  if (!lock.ok()) return false;
  auto m = webui::ReadManifest(webui::ManifestPath());
  if (!m.ok() || !webui::ManifestAliveContext(ctx, m.value())) return false;
  // Stays empty for a gateway that is not detached, or when no client directory is found; then the
  // build alone decides.
  std::string dist;
  if (m->Mode == "detached") {
    auto selected = selectWebDist(&m.value(), projectRoot);
    if (selected.ok()) dist = selected.value();
  }
  if (!staleGateway(dist, m.value())) return false;

  auto unit = background::FindWebForControl(ctx, config::HomeDir());
  // A platform without saved services is no failure here, as a detached gateway can run there too;
  // other lookup errors stop the replacement.
  if (!unit.ok() && !noServicePlatform(unit.error())) return unit.error();
  if (unit.ok() && unit->Declared) return false;
  // With no unit, or one without recorded arguments, the gateway can be replaced only as a
  // detached process, from the options in its own record.
  if (!unit.ok() || !unit->Args) {
    if (Error err = detachedReplaceable(m.value())) return err;
    webui::Options options = m.value();
    limitRecordedNoAuth(options, std::nullopt, m.value());
    auto launch = prepareGateway(&m.value(), projectRoot, options);
    if (!launch.ok()) return Wrap(launch.error(), "veltra web is still running the older build");
    auto replaced = replaceDetached(ctx, launch.value(), m.value());
    if (!replaced.ok()) return replaced.error();
    return true;
  }
  // Restarting the unit helps only if it starts this installation and the live gateway is its own:
  // one in detached or foreground mode would keep running beside it. In those cases the result is
  // false and nothing is touched.
  if (unit->StartsThisInstallation() && m->Mode != "detached" && m->Mode != "foreground") {
    if (Error err = restartStaleService(ctx, unit.value(), m.value())) return err;
    return true;
  }
  return false;
}

}  // namespace veltra::gateway
