// The chat's two clipboards. Copying writes OSC 52 to the terminal and the
// text to this machine's clipboard. Pasting a picture first asks the
// terminal whether it knows the OSC 5522 clipboard protocol (500 ms); a
// terminal that does, or any remote session, is asked for the picture in
// base64 chunks (30 s), otherwise the system clipboard is asked. Every paste
// ends in one ClipboardImagePastedMsg.
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "loginservice/bounded_run.hpp"
#include "platform/base64.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/clipboard.hpp"
#include "tui/chat/detail/clipboard.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {

namespace {

// Pasting is a small state machine kept in the record's terminalClipboard: an empty id means idle,
// an id with probing set means the terminal's answer is awaited, an id without it means picture
// data is awaited. pasteImage starts the probe, handleTerminalClipboard sorts mode reports, timers
// and OSC replies, and the two finish methods clear the state before going on. Decoding runs
// inside commands that hold the session ID and generation by value; handleClipboardImagePastedMsg
// then puts the picture into the composer. The counter gives each request its own id, by which
// stale timers are recognised.
std::atomic<uint64_t> clipboardRequests{0};

// A variable that is set but empty counts as unset, so an empty SSH_CLIENT does not make a session
// remote.
bool setNonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The system clipboard writer: wl-copy, else xclip, when one is on the
// path; the text goes in on standard input.
void writeSystemClipboard(const std::string& text) {
  sys::SpawnOptions options;
  if (auto p = loginservice::LookPath("wl-copy"); p.ok()) {
    options.path = *p;
    options.argv = {"wl-copy"};
  } else if (auto x = loginservice::LookPath("xclip"); x.ok()) {
    options.path = *x;
    options.argv = {"xclip", "-selection", "clipboard"};
  } else {
    // With neither tool installed, the OSC 52 sequence from CopyText is the only copy made.
    return;
  }
  int fds[2];
  // Close-on-exec keeps the write end out of the child; holding it, the child would never see the
  // end of its own input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  sys::UniqueFd read(fds[0]), write(fds[1]);
  options.in = sys::Stdio::Fd(read.get());
  auto child = sys::Spawn(options);
  // The parent drops its read end, so that once the child is gone no reader is left and a write
  // cannot block forever on a full pipe.
  read.reset();
  if (!child.ok()) return;
  // A pipe may take only part of the text: if 65536 of 100000 bytes are accepted, the next round
  // offers the other 34464.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(write.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Must come before Wait: the child reads until end of file, so with the pipe still open both
  // sides would wait for each other.
  write.reset();
  auto status = child->Wait();  // a failed write is silent
  (void)status;
}

std::string osName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "this system";
  std::string name = u.sysname;
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

terminalui::Cmd CopyText(std::string text) {
  // Captures its own copy, because text is moved into SetClipboard below.
  terminalui::Cmd system = [text]() -> terminalui::Msg {
    writeSystemClipboard(text);
    return {};
  };
  return terminalui::Batch({terminalui::SetClipboard(std::move(text)), std::move(system)});
}

// On a remote session this machine's clipboard is not the one at the user's keyboard, so
// finishClipboardProbe then asks the terminal whatever the probe said.
bool isRemote() {
  return setNonEmpty("SSH_CONNECTION") || setNonEmpty("SSH_CLIENT") ||
         setNonEmpty("MOSH_CONNECTION");
}

terminalui::Cmd terminalRaw(std::string sequence) {
  // tmux passes on only what is wrapped for it, with every inner ESC doubled. The 9-byte mode
  // query becomes 19 bytes: 7 of prefix, 10 of payload, 2 of terminator.
  if (setNonEmpty("TMUX")) {
    std::string wrapped = "\x1bPtmux;";
    for (char c : sequence) {
      if (c == '\x1b') wrapped += '\x1b';
      wrapped += c;
    }
    wrapped += "\x1b\\";
    sequence = std::move(wrapped);
  }
  return terminalui::Raw(std::move(sequence));
}

std::string nextClipboardRequest() {
  // fetch_add returns the old value, so the first id is veltra-1. Ids are never empty, which
  // matters because an empty id means idle.
  return "veltra-" + std::to_string(clipboardRequests.fetch_add(1) + 1);
}

// On this platform the system clipboard offers no pictures: the points to
// fill for one that does are these three.
bool ClipboardHasImage() { return false; }

Result<daemon::ImageAttachment> ReadClipboardImage() {
  if (isRemote()) return New("remote clipboard image unsupported");
  return Errorf("clipboard images are not supported on {}", osName());
}

// The bool says whether a file was found. It is false here, so both callers ignore the message and
// go on.
std::pair<ClipboardImagePastedMsg, bool> pasteClipboardFile(std::string sessionID,
                                                            int64_t generation) {
  ClipboardImagePastedMsg msg;
  msg.SessionID = std::move(sessionID);
  msg.Generation = generation;
  return {std::move(msg), false};
}

terminalui::Cmd PasteClipboardImageCmd(std::string sessionID, int64_t generation) {
  return [sessionID = std::move(sessionID), generation]() -> terminalui::Msg {
    if (auto [msg, found] = pasteClipboardFile(sessionID, generation); found) return msg;
    if (ClipboardHasImage()) {
      auto image = ReadClipboardImage();
      if (!image.ok()) return clipboardImagePasted(sessionID, generation, {}, image.error());
      return clipboardImagePasted(sessionID, generation, std::move(*image), {});
    }
    // With neither Err nor Image set, the handler stays silent, while the terminal route reports
    // an error when no data came.
    ClipboardImagePastedMsg empty;
    empty.SessionID = sessionID;
    empty.Generation = generation;
    return empty;
  };
}

Result<daemon::ImageAttachment> clipboardImage(std::string_view bytes) {
  if (bytes.empty()) return New("clipboard contains no image data");
  auto image = attachPicture(bytes);
  if (!image.ok()) return WrapMessage(image.error(), "clipboard image " + image.error().Message());
  return std::move(*image);
}

ClipboardImagePastedMsg clipboardImagePasted(std::string sessionID, int64_t generation,
                                             std::optional<daemon::ImageAttachment> image,
                                             Error err) {
  ClipboardImagePastedMsg msg;
  msg.Err = std::move(err);
  msg.Image = std::move(image);
  msg.SessionID = std::move(sessionID);
  msg.Generation = generation;
  // The thumbnail is prepared here, while the message is built, so the handler only has to send
  // finished bytes. A failed paste has no Image and skips this.
  if (msg.Image && msg.Image->Width > 0) {
    const graphics& g = processGraphics();
    msg.hint = g.hint;
    if (std::optional<transmitted> t = transmitThumbnail(g.supported, g.wrapped, *msg.Image)) {
      msg.thumb = t->thumb;
      msg.transmit = std::move(t->transmit);
    }
  }
  return msg;
}

terminalui::Cmd chatRecord::pasteImage() {
  // A paste is already under way; a second one would replace the id that its timer and replies are
  // matched by.
  if (!terminalClipboard.id.empty()) return {};
  terminalClipboard.clear();
  terminalClipboard.id = nextClipboardRequest();
  terminalClipboard.probing = true;
  // Asks for the state of private mode 5522. A terminal may not answer at all, so the timer
  // settles the probe in that case.
  return terminalui::Batch(
      {terminalRaw("\x1b[?5522$p"),
       terminalui::Tick(std::chrono::milliseconds(500),
                        [sessionID = SessionID, id = terminalClipboard.id,
                         generation = Generation](Clock::time_point) -> terminalui::Msg {
                          return terminalClipboardProbeTimeoutMsg{sessionID, id, generation};
                        })});
}

terminalui::Cmd chatRecord::finishClipboardProbe(bool supported) {
  // Clearing comes first: readTerminalClipboard refuses to start while an id is set, and the
  // probe's timer no longer matches afterwards.
  terminalClipboard.clear();
  if (supported || isRemote()) return readTerminalClipboard();
  return PasteClipboardImageCmd(SessionID, Generation);
}

terminalui::Cmd chatRecord::readTerminalClipboard() {
  if (!terminalClipboard.id.empty()) return {};
  terminalClipboard.clear();
  terminalClipboard.id = nextClipboardRequest();
  // The accepted types travel as one base64 string. The 30 seconds run from the request; arriving
  // chunks do not extend them.
  return terminalui::Batch(
      {terminalRaw("\x1b]5522;type=read:id=" + terminalClipboard.id + ";" +
                   Base64Encode("image/png image/jpeg") + "\x1b\\"),
       terminalui::Tick(std::chrono::seconds(30),
                        [sessionID = SessionID, id = terminalClipboard.id,
                         generation = Generation](Clock::time_point) -> terminalui::Msg {
                          return terminalClipboardTimeoutMsg{sessionID, id, generation};
                        })});
}

chatRecord::handled chatRecord::handleTerminalClipboard(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<cellvane::ModeReportEvent>()) {
    // An empty result leaves the message to other handlers, which reports of other modes need;
    // true as the second value marks it as consumed.
    if (m->Mode != cellvane::DECMode(5522)) return {};
    // An answer that comes after the probe was settled is swallowed, so it cannot start a second
    // read.
    if (!terminalClipboard.probing) return {{}, true};
    const int value = static_cast<int>(m->Value);
    // In a mode report 1 is set, 2 reset and 3 permanently set, so the mode is usable; 0 (unknown)
    // and 4 (permanently reset) count as unsupported.
    return {finishClipboardProbe(value >= 1 && value <= 3), true};
  }
  if (const auto* m = msg.As<terminalClipboardProbeTimeoutMsg>()) {
    // Timers are not cancelled, so each checks on arrival that its chat, its id and its phase are
    // still current. The read timer below wants probing off.
    if (m->SessionID != SessionID || m->Generation != Generation || m->ID != terminalClipboard.id ||
        !terminalClipboard.probing) {
      return {{}, true};
    }
    return {finishClipboardProbe(false), true};
  }
  if (const auto* m = msg.As<terminalClipboardTimeoutMsg>()) {
    if (m->SessionID != SessionID || m->Generation != Generation || m->ID != terminalClipboard.id ||
        terminalClipboard.probing) {
      return {{}, true};
    }
    return {finishTerminalClipboard(
                New("image paste timed out; use a terminal with OSC 5522 support (such as kitty) "
                    "and allow clipboard reads; in tmux, set -g allow-passthrough on")),
            true};
  }
  if (const auto* m = msg.As<cellvane::UnknownOscEvent>())
    return handleTerminalClipboardOSC(m->Raw);
  return {};
}

chatRecord::handled chatRecord::handleTerminalClipboardOSC(std::string_view raw) {
  // No value means the sequence is not part of this paste and stays available to others; done is
  // false while more chunks are expected.
  auto replied = terminalClipboard.reply(raw);
  if (!replied) return {};
  auto [done, err] = std::move(*replied);
  if (!done) return {{}, true};
  return {finishTerminalClipboard(std::move(err)), true};
}

terminalui::Cmd chatRecord::finishTerminalClipboard(Error err) {
  // Taken out before clear, which resets the state so that a new paste can start while this one is
  // still being decoded.
  std::string data = std::move(terminalClipboard.data);
  terminalClipboard.clear();
  return [err = std::move(err), data = std::move(data), sessionID = SessionID,
          generation = Generation]() -> terminalui::Msg {
    // Tested before the data, so chunks received before a timeout or failure are dropped rather
    // than decoded as a partial picture.
    if (err) return clipboardImagePasted(sessionID, generation, {}, err);
    if (!data.empty()) {
      auto image = clipboardImage(data);
      if (!image.ok()) return clipboardImagePasted(sessionID, generation, {}, image.error());
      return clipboardImagePasted(sessionID, generation, std::move(*image), {});
    }
    if (auto [msg, found] = pasteClipboardFile(sessionID, generation); found) return msg;
    return clipboardImagePasted(sessionID, generation, {},
                                New("the local clipboard has no PNG or JPEG image"));
  };
}

terminalui::Cmd chatRecord::handleClipboardImagePastedMsg(const ClipboardImagePastedMsg& msg) {
  if (msg.SessionID != SessionID || msg.Generation != Generation) return {};
  if (msg.Err) {
    AddError("Could not paste: " + msg.Err.Message());
    return {};
  }
  if (!msg.Image) return {};  // no picture found: nothing to say
  const std::string text = TextArea.Value();
  // Counts only pictures the composer's text still refers to, so deleting a reference makes room
  // for another.
  if (Images.referenced(text).size() >= kMostAttachments) {
    AddError(fmt::format("A prompt can attach at most {} images and clips.", kMostAttachments));
    return {};
  }
  // add keeps the picture and returns the text that stands for it in the composer; the layout
  // follows because the text has changed.
  TextArea.InsertString(Images.add(pastedImage{*msg.Image, msg.thumb}));
  CopyStatus = msg.hint;
  syncLayout();
  if (msg.transmit.empty()) return {};
  return terminalui::Raw(msg.transmit);
}

}  // namespace veltra::chat
