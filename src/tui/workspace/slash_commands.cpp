// Slash commands the chat hands to the workspace. A command the session's
// catalog declares for delivery as input goes back to the chat, which
// submits it after all; a built-in command opens a screen or acts on the
// active session; any other goes to the daemon, which runs it as a session
// command or a command of the loaded catalog (and reports a name it does
// not offer).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/sessions/link_merge.hpp"
#include "platform/strings.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;

namespace {

terminalui::Cmd deliver(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

}  // namespace

Received Workspace::handleCommandInvocation(const terminalui::Msg& msg) {
  const auto* m = msg.As<ChatExecuteCommandMsg>();
  if (m == nullptr) return {};
  const auto input = std::find_if(
      CommandCatalog.begin(), CommandCatalog.end(),
      [&](const daemon::SessionCommand& c) { return c.Name == m->Name && c.Delivery == "input"; });
  if (input != CommandCatalog.end()) {
    // Sent by the chat as its input under the command the workspace found,
    // so that a chat whose own copy of the catalog is older cannot hand it
    // back again.
    const std::string text(TrimSpace(m->Name + " " + m->Args));
    const std::string_view args = TrimSpace(m->Args);
    return {true, Chat.RunInputCommand(text, args, *input)};
  }
  if (auto [cmd, builtIn] = handleBuiltInCommand(m->Name, m->Args); builtIn) {
    return {true, std::move(cmd)};
  }
  ++CommandGen;
  return {true, executeCommandCmd(m->Name, m->Args, CommandGen)};
}

std::pair<terminalui::Cmd, bool> Workspace::handleBuiltInCommand(std::string_view name,
                                                                 std::string_view args) {
  auto built = [](terminalui::Cmd cmd) { return std::pair{std::move(cmd), true}; };
  if (name == "/a" || name == "/sessions") return built(openSessions());
  if (name == "/cd") return built(invokeCDCommand(args));
  if (name == "/new") return built(openPersonaPickerForNewSession(WorkspaceDir));
  if (name == "/tree") return built(openTreePicker(false));
  if (name == "/fork") return built(openTreePicker(true));
  if (name == "/work" || name == "/paperclips") return built(invokeWorkPageCommand(name, args));
  if (name == "/link") return built(invokeLinkCommand(args));
  if (name == "/quota") return built(openQuota());
  if (name == "/usage") return built(openUsage());
  if (name == "/login" || name == "/accounts") return built(openLogin(std::string(args)));
  if (name == "/model") {
    if (TrimSpace(args).empty()) return built(openModelPicker());
    ++ModelGen;
    return built(changeModelAccessCmd(std::string(args), "", "", std::nullopt, false, ModelGen));
  }
  if (name == "/agents") return built(deliver(ChatOpenAgentsMsg{}));
  if (name == "/config") return built(openConfigPage());
  if (name == "/context") return built(openContextInspector());
  if (name == "/persona") return built(invokePersonaCommand());
  if (name == "/plugins" || name == "/extensions") return built(openExtensionPicker());
  if (name == "/settings") return built(openSettings());
  if (name == "/personas") return built(openPersonasPage());
  return {{}, false};
}

terminalui::Cmd Workspace::invokeWorkPageCommand(std::string_view name, std::string_view args) {
  if (!sessionActive()) return {};
  if (TrimSpace(args).empty()) return deliver(ChatOpenPageMsg{std::string(name)});
  showPageViewer(std::string(name));
  return PageView.shortcutCmd(std::string(args));
}

terminalui::Cmd Workspace::invokeLinkCommand(std::string_view args) {
  if (!sessionActive()) return {};
  const std::string_view text = TrimSpace(args);
  const size_t blank = text.find_first_of(" \t");
  const std::string_view word = text.substr(0, blank);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : TrimSpace(text.substr(blank));
  if (word != "add" || rest.empty()) return deliver(ChatOpenPageMsg{"/links"});
  showPageViewer("/links");
  // The command sees only what is copied now: the session and the viewer's
  // generation, so a later viewer drops its answer.
  return [conn = Conn, other = std::string(rest), session = *ActiveSession,
          gen = PageView.Generation]() -> terminalui::Msg {
    pageLoadedMsg m;
    m.Gen = gen;
    auto r = daemon::PrepareLinkMerge(Context::Background(), conn.get(), other, session);
    if (r.ok()) {
      m.Doc = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

}  // namespace veltra::workspace
