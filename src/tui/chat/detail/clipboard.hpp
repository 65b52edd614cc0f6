// The clipboard's pieces that read no chat record: the terminal's escape
// writes, the system clipboard and the result
// message of a picture paste.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/submissions.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/clipboard_read.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat {

// Whether the session runs over SSH or mosh.
bool isRemote();
// Writes sequence to the terminal, wrapped for tmux passthrough inside tmux.
terminalui::Cmd terminalRaw(std::string sequence);
// The next request id, "veltra-N", from one process-wide counter.
std::string nextClipboardRequest();

// The system clipboard's pictures (none here: see clipboard.cpp).
bool ClipboardHasImage();
Result<daemon::ImageAttachment> ReadClipboardImage();
std::pair<ClipboardImagePastedMsg, bool> pasteClipboardFile(std::string sessionID,
                                                            int64_t generation);
terminalui::Cmd PasteClipboardImageCmd(std::string sessionID, int64_t generation);

// Pasted bytes as an attachment; no bytes: "clipboard contains no image
// data".
Result<daemon::ImageAttachment> clipboardImage(std::string_view bytes);
ClipboardImagePastedMsg clipboardImagePasted(std::string sessionID, int64_t generation,
                                             std::optional<daemon::ImageAttachment> image,
                                             Error err);

}  // namespace veltra::chat
