// What the terminal client opens with: the connection, the settings, the
// session to show (found, created or none) and the session list around it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/detail/service.hpp"
#include "app/service.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/sys/process.hpp"

namespace veltra::app {
namespace detail {

namespace {

// The path with "." and empty elements dropped and each ".." taking back the
// element before it (none above the root); no trailing "/".
std::string cleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string absoluteWorkspace(std::string_view workspace) {
  if (!daemon::SplitLocation(workspace).Host.empty()) {
    return std::string(workspace);
  }
  if (workspace.starts_with('/')) {
    return cleanAbsolute(workspace);
  }
  auto cwd = sys::CurrentDir();
  if (!cwd) {
    return std::string(workspace);
  }
  return cleanAbsolute(*cwd + "/" + std::string(workspace));
}

}  // namespace detail

Result<PreparedOpen> Service::PrepareOpen(const Context& ctx, const CyberAccess& access,
                                          std::string_view session, std::string_view workspace,
                                          bool fresh, bool interactive,
                                          const BesideReads& beside) const {
  PreparedOpen out;
  out.Workspace = detail::absoluteWorkspace(workspace);

  auto conn = Connect(ctx);
  if (!conn) {
    return conn.error();
  }
  // The reads go one after another on the connection just attached: on
  // loopback a read of its own on a thread (and a connection) of its own
  // costs the start more than it saves.
  auto roots = daemon::ListSessions(ctx, conn->get());
  if (!roots) {
    return roots.error();
  }
  std::string resolved;
  if (!session.empty()) {
    auto id = detail::resolveSessionID(session, *roots);
    if (!id) {
      return id.error();
    }
    resolved = std::move(*id);
  }
  // With no session to read or create, the caller learns the roots now.
  if (beside && resolved.empty() && !fresh && !roots->empty()) beside(*conn, *roots);

  auto settings = daemon::GetSettings(ctx, conn->get());
  if (!settings) {
    return settings.error();
  }
  const bool configured = !settings->Profiles.Active.empty();
  if (!configured && (!interactive || access == "harbor_slate")) {
    return New("no model provider is configured; run veltra login in a terminal to set one up");
  }

  if (!resolved.empty()) {
    auto selected = daemon::GetSession(ctx, conn->get(), resolved);
    if (!selected) {
      return detail::sessionLookupError(session, selected.error());
    }
    out.Selected = std::move(*selected);
  } else if (configured && (fresh || roots->empty())) {
    daemon::CreateSessionRequest request;
    request.Kind = "new";
    request.Workspace = out.Workspace;
    request.CyberAccess = access.value_or("");
    auto created = daemon::CreateSession(ctx, conn->get(), request);
    if (!created) {
      return created.error();
    }
    out.Selected = std::move(*created);
  }

  out.Sessions = std::move(*roots);
  if (out.Selected) {
    auto same = std::find_if(out.Sessions.begin(), out.Sessions.end(),
                             [&](const daemon::Session& s) { return s.ID == out.Selected->ID; });
    if (same != out.Sessions.end()) {
      *same = *out.Selected;
    } else {
      out.Sessions.insert(out.Sessions.begin(), *out.Selected);
    }
  }
  out.Connection = std::move(*conn);
  out.Settings = std::move(*settings);
  out.LoginRequired = !configured;
  return out;
}

Error Service::PrepareLogin(const Context& ctx, PreparedOpen& out) const {
  out = PreparedOpen{};
  auto conn = Connect(ctx);
  if (!conn) {
    return conn.error();
  }
  out.Connection = std::move(*conn);
  auto settings = daemon::GetSettings(ctx, out.Connection.get());
  if (!settings) {
    return settings.error();
  }
  out.Settings = std::move(*settings);
  return {};
}

}  // namespace veltra::app
