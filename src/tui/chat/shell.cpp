// "!" shell commands: a composer line run by the daemon in the session's
// folder. A command goes out under an identifier the chat made for its
// text, so that a submission whose reply was lost is confirmed by reading
// the command back, and sending the same text again after a failure reuses
// the identifier and cannot start a second run. The command's transcript
// entry follows the submission reply, the stop reply and the stream; its
// whole output is loaded page by page when it is expanded, one command's at
// a time.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "daemon/sessions/shell_commands.hpp"
#include "platform/strings.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/shell.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::chat {

using transcript::HistoryEntry;

namespace detail {

// No value means the line is not a shell line, and an empty string means "!" with nothing after
// it, which startShellCommand refuses. The mark must be the very first character: "! ls " gives
// "ls", but " !ls" is not a shell line.
std::optional<std::string> parseShellInput(std::string_view text) {
  if (text.empty() || text.front() != '!') return std::nullopt;
  return std::string(TrimSpace(text.substr(1)));
}

// Reads pages until size bytes are in hand, and succeeds only if they add up to exactly size. For
// size 100, a page of 60 bytes with next offset 60 and then one of 40 without a next offset end at
// 100 and pass. A size of zero returns an empty text without reading.
Result<std::string> loadShellOutput(int64_t size, const shellPageReader& read) {
  const Error incomplete = New("could not load the full shell output");
  std::string text;
  int64_t offset = 0;
  while (offset < size) {
    auto page = read(offset, kShellOutputPage);
    if (!page.ok()) return page.error();
    text += page->Text;
    const int64_t reached = offset + static_cast<int64_t>(page->Text.size());
    // A next offset that is missing or does not advance ends the loop, which could otherwise ask
    // for the same page forever. The bytes of this page still count towards the check after the
    // loop.
    if (!page->NextOffset || *page->NextOffset <= offset) {
      offset = reached;
      break;
    }
    // The daemon's next offset must match the bytes received, since a gap or an overlap would
    // corrupt the joined text.
    if (*page->NextOffset != reached) return incomplete;
    offset = reached;
  }
  if (offset != size) return incomplete;
  return text;
}

}  // namespace detail

namespace {

constexpr std::string_view kRunning = "running";

// Replies arrive after the chat may have moved on, so both the session and the generation captured
// when the command was made must still match.
template <typename M>
bool shellOurs(const chatRecord& c, const M& m) {
  return m.SessionID == c.SessionID && m.Generation == c.Generation;
}

// The entry gets its own immutable copy of the record. Its expanded output is not filled in, so a
// caller replacing an existing entry must carry that over, as upsertShellCommand does.
HistoryEntry shellEntry(const protocol::ShellCommand& record) {
  HistoryEntry e;
  e.ID = record.ID;
  e.Kind = std::string(transcript::KindShellCommand);
  e.ShellCommand = std::make_shared<const protocol::ShellCommand>(record);
  e.Seq = record.HistorySeq.value_or(0);
  return e;
}

}  // namespace

// Searches from the newest entry back and returns an empty string when nothing is running.
std::string chatRecord::latestRunningShell() const {
  if (!History) return {};
  const auto& entries = History->Entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->Kind == transcript::KindShellCommand && it->ShellCommand &&
        it->ShellCommand->Status == kRunning) {
      return it->ID;
    }
  }
  return {};
}

void chatRecord::startShellCommand(std::string_view line, std::vector<terminalui::Cmd>& cmds) {
  const std::optional<std::string> command = detail::parseShellInput(line);
  if (!command) return;
  // Each refusal returns the typed line to the composer, so the user loses nothing.
  const auto refuse = [&](std::string_view why) {
    putBackComposer(line);
    AddError(why);
  };
  if (shellSubmitting) return refuse("A shell command is still starting.");
  if (command->empty()) return refuse("Type a shell command after !.");
  if (!Host.empty()) {
    return refuse(
        "! shell commands are unavailable for remote workspaces. No local command was run.");
  }
  if (!latestRunningShell().empty()) {
    return refuse("A shell command is already running. Cancel it or wait for it to finish.");
  }
  if (!client) {
    putBackComposer(line);
    return;
  }
  std::string id;
  // The identifier is stored before the command is sent and erased only once a submission is
  // confirmed. If "!make" fails and is sent again, the lookup finds the first identifier and the
  // daemon sees the same command.
  if (auto it = shellIDsByCommand.find(*command); it != shellIDsByCommand.end()) {
    id = it->second;
  } else {
    auto made = daemon::NewShellCommandID();
    if (!made.ok()) return refuse(made.error().Message());
    id = *made;
    shellIDsByCommand[*command] = id;
  }
  // Old notices go first; clearing after AddNotice would remove the starting notice as well.
  ClearNotices();
  // Blocks a second submission until handleShellResult receives this one's reply. The history
  // check above cannot do that, because the entry appears only with the reply.
  shellSubmitting = true;
  cmds.push_back(shellSubmitCmd(id, *command, std::string(line)));
  AddNotice("starting shell command…");
  syncLayout();
}

// The returned function captures copies and not the record itself, so it does not depend on the
// chat's state when it runs. The original line travels along so that a failure can put it back.
terminalui::Cmd chatRecord::shellSubmitCmd(std::string id, std::string command,
                                           std::string line) const {
  return [c = client, ctx = streamCtx, id = std::move(id), command = std::move(command),
          line = std::move(line), session = SessionID, gen = Generation] {
    ChatShellSubmitMsg m;
    m.SessionID = session;
    m.OriginalInput = line;
    m.Generation = gen;
    auto put = daemon::PutShellCommand(ctx, *c, id, command);
    if (put.ok()) {
      m.Command = std::move(*put);
    } else if (auto back = daemon::GetShellCommand(ctx, *c, id);
               back.ok() && back->Command == command) {
      // The write went through although its reply was lost.
      m.Command = std::move(*back);
    } else {
      // When reading back fails too, or finds a different command under the identifier, the user
      // sees the error of the submission and not that of the lookup.
      m.Err = put.error();
    }
    return terminalui::Msg(std::move(m));
  };
}

void chatRecord::replaceShellEntry(HistoryEntry entry) {
  if (!History) return;
  // The anchor is an argument, so it is captured before the history changes underneath it.
  replaceHistory(
      [&entry](transcript::BoundedHistory& h) {
        if (!h.Replace(entry)) h.Append(std::move(entry));
      },
      captureAnchor());
  refreshViewportContent();
}

// Reports about one command can come from several places and out of order, so the new record is
// merged into the stored one instead of simply replacing it.
void chatRecord::upsertShellCommand(const protocol::ShellCommand& record) {
  if (!History) return;
  HistoryEntry entry = shellEntry(record);
  const int64_t i = record.ID.empty() ? -1 : History->Find(record.ID);
  if (i >= 0) {
    const HistoryEntry& stored = History->Entries()[static_cast<size_t>(i)];
    if (stored.ShellCommand) {
      const protocol::ShellCommand& old = *stored.ShellCommand;
      protocol::ShellCommand merged = record;
      // A late "running" report never overwrites a finished command.
      if (old.Status != kRunning && record.Status == kRunning) {
        // These fields move together: the finished status, exit code and output describe one
        // state, and mixing them with those of the late report would show a command that never
        // existed.
        merged.Error = old.Error;
        merged.ExitCode = old.ExitCode;
        merged.Output = old.Output;
        merged.OutputBytes = old.OutputBytes;
        merged.Status = old.Status;
        merged.Truncated = old.Truncated;
      }
      // Delivery only moves forward: once delivered, an older report cannot take it back.
      if (old.Delivery == "delivered") merged.Delivery = "delivered";
      entry = shellEntry(merged);
    }
    // The held whole output stays unless the command has more by now.
    if (entry.ShellCommand && static_cast<int64_t>(stored.ShellExpandedOutput.size()) >=
                                  entry.ShellCommand->OutputBytes) {
      // With 4096 bytes held, a record of 4096 keeps them, while one of 5000 drops them and the
      // entry counts as not loaded.
      entry.ShellOutputLoaded = stored.ShellOutputLoaded;
      entry.ShellExpandedOutput = stored.ShellExpandedOutput;
    }
  }
  replaceShellEntry(std::move(entry));
}

// Gives an empty command unless the entry is a shell command still marked running. The entry
// itself is not touched here; it changes when the stop reply reaches handleShellResult.
terminalui::Cmd chatRecord::cancelShellCommand(std::string_view id) const {
  if (!History || !client) return {};
  const int64_t i = History->Find(id);
  if (i < 0) return {};
  const HistoryEntry& e = History->Entries()[static_cast<size_t>(i)];
  if (e.Kind != transcript::KindShellCommand || !e.ShellCommand ||
      e.ShellCommand->Status != kRunning) {
    return {};
  }
  return
      [c = client, ctx = streamCtx, id = std::string(id), session = SessionID, gen = Generation] {
        ChatShellCancelMsg m;
        m.SessionID = session;
        m.Generation = gen;
        if (auto stopped = daemon::StopShellCommand(ctx, *c, id); stopped.ok()) {
          m.Command = std::move(*stopped);
        } else {
          m.Err = stopped.error();
        }
        return terminalui::Msg(std::move(m));
      };
}

terminalui::Cmd chatRecord::shellOutputCmd(std::string_view id) {
  if (!History || !client) return {};
  // A load already under way for this command is not started twice. handleShellResult removes the
  // mark when the reply comes in.
  if (auto it = shellOutputLoading.find(std::string(id));
      it != shellOutputLoading.end() && it->second) {
    return {};
  }
  int64_t size = 0;
  bool found = false;
  for (const HistoryEntry& e : History->Entries()) {
    if (e.ID == id && e.ShellCommand) {
      size = e.ShellCommand->OutputBytes;
      found = true;
      break;
    }
  }
  if (!found || size <= 0) return {};
  // At most one whole output is held at a time.
  std::vector<HistoryEntry> folded;
  // The entries are copied out first, because replacing them while walking the history would
  // change the container being iterated.
  for (const HistoryEntry& e : History->Entries()) {
    if (e.ID != id && e.ShellOutputLoaded) folded.push_back(e);
  }
  for (HistoryEntry& e : folded) {
    (*Renderer.Open)[transcript::entryKey(e)] = false;
    e.ShellOutputLoaded = false;
    e.ShellExpandedOutput.clear();
    History->Replace(std::move(e));
  }
  if (!folded.empty()) {
    ++burstEpoch;
    rebuildSettledLines();
    refreshViewportContent();
  }
  shellOutputLoading[std::string(id)] = true;
  // The size is fixed at this moment. If the command prints more during the load,
  // handleShellResult notices the shortfall and asks again.
  return [c = client, ctx = streamCtx, id = std::string(id), size, session = SessionID,
          gen = Generation] {
    ChatShellOutputMsg m;
    m.ID = id;
    m.SessionID = session;
    m.Generation = gen;
    auto text = detail::loadShellOutput(size, [&](int64_t offset, int64_t limit) {
      return daemon::GetShellCommandOutput(ctx, *c, id, offset, limit);
    });
    if (text.ok()) {
      m.Text = std::move(*text);
    } else {
      m.Err = text.error();
    }
    return terminalui::Msg(std::move(m));
  };
}

terminalui::Cmd chatRecord::expandShellEntry(const HistoryEntry& entry) {
  if (!entry.ShellCommand || entry.ShellOutputLoaded) return {};
  // The record may carry only part of the output: with 2000 bytes in the record out of 9000 the
  // rest must be fetched, while a complete one is expanded on the spot without asking the daemon.
  if (static_cast<int64_t>(entry.ShellCommand->Output.size()) < entry.ShellCommand->OutputBytes) {
    return shellOutputCmd(entry.ID);
  }
  HistoryEntry e = entry;
  e.ShellExpandedOutput = entry.ShellCommand->Output;
  e.ShellOutputLoaded = true;
  replaceShellEntry(std::move(e));
  return {};
}

void chatRecord::collapseShellEntry(const HistoryEntry& entry) {
  HistoryEntry e = entry;
  e.ShellOutputLoaded = false;
  e.ShellExpandedOutput.clear();
  replaceShellEntry(std::move(e));
}

terminalui::Cmd chatRecord::toggleLatestShell() {
  if (!History) return {};
  const auto& entries = History->Entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->Kind != transcript::KindShellCommand || !it->ShellCommand) continue;
    // The map of open entries is created on first use.
    if (!Renderer.Open) Renderer.Open = std::make_shared<std::map<std::string, bool>>();
    const std::string key = transcript::entryKey(*it);
    const bool open = !Renderer.isOpen(key);
    (*Renderer.Open)[key] = open;
    // A copy, because expanding or collapsing replaces the entry in the history and a reference
    // into it might not survive.
    const HistoryEntry entry = *it;
    if (open) return expandShellEntry(entry);
    collapseShellEntry(entry);
    return {};
  }
  return {};
}

chatRecord::handled chatRecord::handleShellResult(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatShellSubmitMsg>()) {
    // A stale reply is still reported as handled, so nobody else tries it, but it must not clear
    // the shellSubmitting flag of a newer submission.
    if (!shellOurs(*this, *m)) return {{}, true};
    shellSubmitting = false;
    if (m->Err) {
      // The identifier stays: the same text sent again is the same command.
      putBackComposer(m->OriginalInput);
      AddError(fmt::format("shell command was not confirmed: {}", m->Err.Message()));
      return {{}, true};
    }
    // The next submission of the same text is a new run.
    if (auto typed = detail::parseShellInput(m->OriginalInput)) shellIDsByCommand.erase(*typed);
    upsertShellCommand(m->Command);
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatShellCancelMsg>()) {
    if (!shellOurs(*this, *m)) return {{}, true};
    if (m->Err) {
      AddError(m->Err.Message());
    } else {
      upsertShellCommand(m->Command);
    }
    return {{}, true};
  }
  if (const auto* m = msg.As<ChatShellOutputMsg>()) {
    if (!shellOurs(*this, *m)) return {{}, true};
    // The mark must go before the possible reload below, since shellOutputCmd returns nothing
    // while it is set.
    shellOutputLoading.erase(m->ID);
    if (m->Err) {
      AddError(m->Err.Message());
      return {{}, true};
    }
    if (!History) return {{}, true};
    const int64_t i = History->Find(m->ID);
    if (i < 0) return {{}, true};
    HistoryEntry e = History->Entries()[static_cast<size_t>(i)];
    if (!e.ShellCommand) return {{}, true};
    // A load asked for at 500 bytes falls short if the record has since grown to 800, so the whole
    // output is requested again at the new size.
    if (static_cast<int64_t>(m->Text.size()) < e.ShellCommand->OutputBytes) {
      return {shellOutputCmd(m->ID), true};  // the output grew meanwhile
    }
    e.ShellExpandedOutput = m->Text;
    e.ShellOutputLoaded = true;
    replaceShellEntry(std::move(e));
    return {{}, true};
  }
  return {};
}

}  // namespace veltra::chat
