// What the workspace reads of the chat before the chat's own keys are
// built: esc goes back to the sessions screen and ctrl+c quits.
#include <string>

#include "cellvane/events.hpp"
#include "tui/chat/chat.hpp"

namespace veltra::chat {

terminalui::Cmd ChatModel::standInKeys(const terminalui::Msg& msg) const {
  const auto* k = msg.As<cellvane::KeyPressEvent>();
  if (k == nullptr) return {};
  const std::string key = k->Keystroke();
  if (key == "esc") return [] { return terminalui::Msg(ChatBackToSessionsMsg{}); };
  if (key == "ctrl+c") return [] { return terminalui::Msg(ChatQuitMsg{}); };
  return {};
}

std::vector<terminalui::Cmd> ChatModel::handleSubmittedCommand(std::string text) {
  submittedCommands.push_back(std::move(text));
  return {};
}

terminalui::Cmd ChatModel::Moved(bool retry, const daemon::Session&) {
  ++moves;
  movedRetry = retry;
  return {};
}

}  // namespace veltra::chat
