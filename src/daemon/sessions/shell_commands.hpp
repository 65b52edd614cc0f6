// Shell commands that the user runs in a session's workspace ("!" in the
// chat): starting one under a client-made identifier, reading it back,
// stopping it, and reading its captured output page by page. A start whose
// outcome is unknown is settled by reading the command back under its
// identifier and comparing the command text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// Bounds of one output page request.
inline constexpr int64_t kMaxShellOutputOffset = 16 << 20;
inline constexpr int64_t kMinShellOutputLimit = 4;
inline constexpr int64_t kMaxShellOutputLimit = 65536;

// One page of a command's captured output.
struct ShellOutputPage {
  std::optional<int64_t> NextOffset;  // where the next page starts; absent at the end
  std::string Text;
};

// A new client-made identifier for a shell command: a time-ordered UUID in
// its 36-character text; "create resource ID: <cause>" when none can be made.
Result<std::string> NewShellCommandID();

// PUT .../shell-commands/{commandID} ("run shell command", sent once). The
// reply must name this command and this command line ("shell command
// identity").
Result<protocol::ShellCommand> PutShellCommand(const Context& ctx, Connection* conn,
                                               std::string_view sessionID,
                                               std::string_view commandID,
                                               std::string_view command);
// GET .../shell-commands/{commandID} ("read shell command").
Result<protocol::ShellCommand> GetShellCommand(const Context& ctx, Connection* conn,
                                               std::string_view sessionID,
                                               std::string_view commandID);
// POST .../shell-commands/{commandID}/stop ("stop shell command", sent once).
Result<protocol::ShellCommand> StopShellCommand(const Context& ctx, Connection* conn,
                                                std::string_view sessionID,
                                                std::string_view commandID);
// GET .../output?offset=&limit= ("read shell output"). The offset must lie
// in [0, 16 MiB] and the limit in [4, 65536] ("shell output page", nothing
// sent); the page must be valid UTF-8 of at most limit bytes whose next
// offset, when present, follows its text exactly.
Result<ShellOutputPage> GetShellCommandOutput(const Context& ctx, Connection* conn,
                                              std::string_view sessionID,
                                              std::string_view commandID, int64_t offset,
                                              int64_t limit);

// The calls above on the chat client's session.
Result<protocol::ShellCommand> PutShellCommand(const Context& ctx, const ChatClient& chat,
                                               std::string_view commandID,
                                               std::string_view command);
Result<protocol::ShellCommand> GetShellCommand(const Context& ctx, const ChatClient& chat,
                                               std::string_view commandID);
Result<protocol::ShellCommand> StopShellCommand(const Context& ctx, const ChatClient& chat,
                                                std::string_view commandID);
Result<ShellOutputPage> GetShellCommandOutput(const Context& ctx, const ChatClient& chat,
                                              std::string_view commandID, int64_t offset,
                                              int64_t limit);

}  // namespace veltra::daemon
