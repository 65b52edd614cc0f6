// The folder source over the daemon, the commands through which the picker
// reads, the move to another folder on the same daemon, warming remote
// hosts while the picker shows them, and the ssh sign-in to a host that
// needs a person.
#include <chrono>

#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/sys/process.hpp"
#include "terminalui/command.hpp"
#include "tui/folders/detail/messages.hpp"
#include "tui/folders/detail/query.hpp"
#include "tui/folders/folders.hpp"
#include "tui/shared/place.hpp"

namespace veltra::folders {

using namespace std::chrono_literals;

// ---- daemonFolders ----

daemonFolders::daemonFolders(std::shared_ptr<daemon::Connection> conn, Condition condition)
    : conn(std::move(conn)), condition(std::move(condition)) {}

Result<daemon::HostStatus> daemonFolders::Host(const Context& ctx, std::string_view host) const {
  return daemon::GetHost(ctx, conn.get(), host);
}
Result<std::vector<daemon::KnownHost>> daemonFolders::Hosts(const Context& ctx) const {
  return daemon::ListHosts(ctx, conn.get());
}
Result<daemon::FolderList> daemonFolders::List(const Context& ctx, std::string_view place) const {
  return daemon::ListFolders(ctx, conn.get(), place);
}
bool daemonFolders::Local() const { return conn && conn->Local(); }
Result<daemon::Session> daemonFolders::Move(const Context& ctx, std::string_view sessionID,
                                            std::string_view place) const {
  daemon::SessionCondition c;
  if (condition) {
    if (auto got = condition()) c = *got;
  }
  return daemon::MoveSession(ctx, conn.get(), sessionID, place, c);
}
Result<daemon::FolderPreview> daemonFolders::Preview(const Context& ctx,
                                                     std::string_view place) const {
  return daemon::PreviewFolder(ctx, conn.get(), place);
}
Result<std::optional<daemon::Repo>> daemonFolders::Repo(const Context& ctx,
                                                        std::string_view place) const {
  auto preview = daemon::PreviewFolder(ctx, conn.get(), place);
  if (!preview.ok()) return preview.error();
  return std::optional<daemon::Repo>(preview->Repo);
}
Result<std::vector<daemon::Session>> daemonFolders::Sessions(const Context& ctx) const {
  return daemon::ListSessions(ctx, conn.get());
}
Result<daemon::HostStatus> daemonFolders::Warm(const Context& ctx, std::string_view host) const {
  return daemon::WarmHost(ctx, conn.get(), host);
}

std::shared_ptr<const folderSource> daemonFolders::pinned() const {
  std::optional<daemon::SessionCondition> now;
  if (condition) now = condition();
  return std::make_shared<daemonFolders>(conn, [now] { return now; });
}

// ---- the move on the same daemon ----

terminalui::Cmd moveCmd(std::string current, std::string target,
                        std::shared_ptr<const folderSource> src, std::string sessionID,
                        std::optional<WorkspaceRetry> retry) {
  if (auto fixed = src->pinned()) src = std::move(fixed);
  return [current = std::move(current), target = std::move(target), src = std::move(src),
          sessionID = std::move(sessionID), retry = std::move(retry)]() -> terminalui::Msg {
    const Context ctx = Context::Background();
    std::string place = folderRequest(current, target);
    FolderMovedMsg out;
    out.Retry = retry;
    out.SessionID = sessionID;
    if (!tuishared::splitHost(place).Named && !place.starts_with('/')) {
      auto list = src->List(ctx, place);
      if (!list.ok()) {
        out.Err = list.error();
        return out;
      }
      place = list->Path;
    }
    auto moved = src->Move(ctx, sessionID, place);
    if (!moved.ok()) {
      out.Err = moved.error();
      out.Workspace = place;
      return out;
    }
    out.Location = moved->Location;
    out.Workspace = moved->Workspace.empty() ? place : moved->Workspace;
    out.Session = std::move(*moved);
    return out;
  };
}

// ---- reads ----

terminalui::Cmd FolderPicker::loadSessionsCmd() const {
  return [src = src, ctx = readCtx, gen = sessionsGeneration]() -> terminalui::Msg {
    folderSessionsMsg out;
    out.Gen = gen;
    auto got = src->Sessions(ctx);
    if (got.ok()) {
      out.Sessions = std::move(*got);
    } else {
      out.Err = got.error();
    }
    return out;
  };
}

terminalui::Cmd FolderPicker::loadHostsCmd() const {
  return [src = src, ctx = readCtx, gen = sessionsGeneration]() -> terminalui::Msg {
    hostsMsg out;
    out.Gen = gen;
    auto got = src->Hosts(ctx);
    if (got.ok()) {
      out.Hosts = std::move(*got);
    } else {
      out.Err = got.error();
    }
    return out;
  };
}

terminalui::Cmd FolderPicker::fetch() {
  std::vector<terminalui::Cmd> cmds;
  if (!listed.empty() && asked.insert("list:" + listed).second) {
    cmds.push_back(
        [src = src, ctx = readCtx, gen = sessionsGeneration, place = listed]() -> terminalui::Msg {
          folderListMsg out;
          out.Gen = gen;
          out.Path = place;
          auto got = src->List(ctx, place);
          if (got.ok()) {
            out.List = std::move(*got);
          } else {
            out.Err = got.error();
          }
          return out;
        });
  }
  const auto [first, end] = visibleRows();
  for (int i = first; i < end && i < static_cast<int>(rows.size()); ++i) {
    const folderRow& row = rows[i];
    if (!row.repo || asked.contains("repo:" + row.path)) continue;
    if (!row.hostKey.empty() && probe(row.hostKey).State != "ready") continue;
    asked.insert("repo:" + row.path);
    cmds.push_back([src = src, ctx = readCtx, gen = sessionsGeneration,
                    place = row.path]() -> terminalui::Msg {
      folderRepoMsg out;
      out.Gen = gen;
      out.Path = place;
      auto got = src->Repo(ctx, place);
      if (got.ok()) out.Repo = std::move(*got);
      return out;
    });
  }
  return terminalui::Batch(std::move(cmds));
}

namespace {

terminalui::Cmd timer(const TickFunc& tick, terminalui::Clock::duration d,
                      std::function<terminalui::Msg(terminalui::Clock::time_point)> fn) {
  if (tick) return tick(d, std::move(fn));
  return terminalui::Tick(d, std::move(fn));
}

}  // namespace

terminalui::Cmd FolderPicker::previewCmd() {
  const folderRow* row = highlighted();
  if (row == nullptr || row->hostRow || previews.contains(row->path)) return {};
  if (!row->hostKey.empty() && probe(row->hostKey).State != "ready") return {};
  return timer(Tick, 120ms, [path = row->path, gen = sessionsGeneration](auto) -> terminalui::Msg {
    return folderPreviewTickMsg{path, gen};
  });
}

terminalui::Cmd FolderPicker::warmShown() {
  std::vector<terminalui::Cmd> cmds;
  if (const folderRow* row = highlighted()) cmds.push_back(warm(row->hostKey));
  if (const tuishared::SplitHost split = tuishared::splitHost(listed); split.Named) {
    cmds.push_back(warm(resolveHost(split.Host)));
  }
  return terminalui::Batch(std::move(cmds));
}

terminalui::Cmd FolderPicker::follow() {
  return terminalui::Batch({fetch(), previewCmd(), warmShown()});
}

// ---- hosts ----

terminalui::Cmd FolderPicker::warm(std::string_view hostView) {
  const std::string host(hostView);
  if (host.empty() || warmed.contains(host) || warmed.contains(resolveHost(host))) return {};
  warmed.insert(host);
  daemon::HostStatus warming;
  warming.Host = host;
  warming.State = "warming";
  probes[host] = warming;
  const int64_t gen = sessionsGeneration;
  terminalui::Cmd call = [src = src, ctx = readCtx, gen, host]() -> terminalui::Msg {
    hostStatusMsg out;
    out.Gen = gen;
    out.Host = host;
    out.Warmed = true;
    auto got = src->Warm(ctx, host);
    if (got.ok()) {
      out.Status = std::move(*got);
    } else {
      out.Err = got.error();
    }
    return out;
  };
  terminalui::Cmd poll = terminalui::Tick(750ms, [gen, host](auto) -> terminalui::Msg {
    return hostPollMsg{host, gen};
  });
  return terminalui::Batch({std::move(call), std::move(poll), tick()});
}

terminalui::Cmd FolderPicker::tick() {
  if (ticking) return {};
  bool any = false;
  for (const auto& [host, status] : probes) any = any || status.State == "warming";
  if (!any) return {};
  ticking = true;
  return terminalui::Tick(
      500ms, [gen = sessionsGeneration](auto) -> terminalui::Msg { return connectTickMsg{gen}; });
}

terminalui::Cmd FolderPicker::probed(const hostStatusMsg& msg) {
  auto it = probes.find(msg.Host);
  if (it == probes.end()) return {};
  if (it->second.State != "warming" && !msg.Warmed) return {};
  if (msg.Err) {
    if (msg.Warmed) probes.erase(it);
    return {};
  }
  if (msg.Status.State == "warming" || msg.Status.State == "probing") {
    daemon::HostStatus s = msg.Status;
    s.State = "warming";
    probes[msg.Host] = s;
    return terminalui::Tick(750ms,
                            [gen = sessionsGeneration, host = msg.Host](auto) -> terminalui::Msg {
                              return hostPollMsg{host, gen};
                            });
  }
  probes[msg.Host] = msg.Status;
  if (!msg.Status.Home.empty()) {
    homes[resolveHost(msg.Host)] = daemon::SplitLocation(msg.Status.Home).Path;
  }
  return follow();
}

terminalui::Cmd FolderPicker::signIn(std::string_view hostView) {
  const std::string host(hostView);
  const daemon::HostStatus status = probe(host);
  if (!src->Local() || status.ControlPath.empty()) {
    notice = "Run `ssh " + host + "` on the machine veltra runs on, then try again";
    return {};
  }
  // The host comes from the daemon or from what was typed: it may never
  // become an option of ssh.
  if (!tuishared::safeSSHHost(host)) {
    notice = "Signing in to " + hostLabel(host) + " failed: not a host name";
    return {};
  }
  auto path = loginservice::LookPath("ssh");
  if (!path.ok()) {
    notice = "Signing in to " + hostLabel(host) + " failed: " + path.error().Message();
    return {};
  }
  sys::SpawnOptions options;
  options.path = *path;
  options.argv = {
      "ssh", "-M", "-fN", "-o", "ControlPath=" + status.ControlPath, "-o", "ControlPersist=600",
      "--",  host};
  return terminalui::Exec(terminalui::ExecProcess(std::move(options)),
                          [gen = sessionsGeneration, host](Error err) -> terminalui::Msg {
                            return hostSignedInMsg{std::move(err), host, gen};
                          });
}

}  // namespace veltra::folders
