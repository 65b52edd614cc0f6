// Copying text to the clipboards: the terminal's (OSC 52, which travels with
// the screen output and so works over SSH and inside tmux) and the system
// clipboard of this machine. Used by the chat and by the pages that copy an
// invitation or a key.
#pragma once

#include <string>

#include "terminalui/command.hpp"

namespace veltra::chat {

// Writes text to both clipboards at once. The system write fails silently
// and yields no message.
terminalui::Cmd CopyText(std::string text);

}  // namespace veltra::chat
