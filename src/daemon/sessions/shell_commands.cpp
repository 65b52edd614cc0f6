/*
 * Builds one operation per call, runs writes through executeMutation and reads through
 * executeRead, and lets a decode callback fill a local result that is returned only when the call
 * reports no error. The three calls that yield a command record share shellOperation and
 * decodeShellCommand, so a reply about another command is refused the same way in each. Reading
 * output has its own decoder, which checks the page against the offset and limit asked for. The
 * ChatClient overloads only supply the connection and session ID, then forward.
 */
#include "daemon/sessions/shell_commands.hpp"

#include <array>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/utf8.hpp"
#include "protocol/paths.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

namespace {

// The statuses that the run and stop calls accept; the reads go through executeRead, which takes
// no such list.
constexpr std::array<int, 1> kShellCommandsOK = {200};

// A command reply: the record, sound, and about the command asked for (and
// the command line sent, when one was).
Error decodeShellCommand(std::string_view body, std::string_view commandID,
                         const std::string* command, protocol::ShellCommand& out) {
  protocol::ShellCommandResponse reply;
  VELTRA_RETURN_IF_ERROR(decodeRequired(body, reply, {"shell_command"}));
  // The record is moved into out before it is checked, so out may hold a rejected record when an
  // error is returned. Callers must test the error before using it.
  out = std::move(reply.ShellCommand);
  VELTRA_RETURN_IF_ERROR(validShellCommand(out));
  // command is null for read and stop, which know only the identifier, and it is tested before it
  // is dereferenced. If "ls" was sent under an identifier and the reply shows "pwd" under the same
  // one, the call fails here instead of passing off another command as the one started.
  if (out.ID != commandID || (command && out.Command != *command)) {
    return newResponseFieldError("shell command identity");
  }
  return {};
}

// Leaves Body unset; PutShellCommand is the one caller that adds a body afterwards.
operation shellOperation(std::string name, std::string method, std::string path,
                         retryPolicy policy) {
  operation op;
  op.Name = std::move(name);
  op.Method = std::move(method);
  op.Path = std::move(path);
  op.Policy = policy;
  return op;
}

}  // namespace

Result<std::string> NewShellCommandID() { return operationID(); }

Result<protocol::ShellCommand> PutShellCommand(const Context& ctx, Connection* conn,
                                               std::string_view sessionID,
                                               std::string_view commandID,
                                               std::string_view command) {
  // When no path can be made from the two identifiers, the call ends here with that error and
  // nothing is sent.
  VELTRA_ASSIGN_OR_RETURN(std::string path, protocol::ShellCommandPath(sessionID, commandID));
  operation op = shellOperation("run shell command", "PUT", std::move(path), retryNone);
  // One owned copy serves both the request body and the comparison with the reply. The callback
  // takes its address, so it must live until executeMutation returns.
  const std::string line(command);
  op.Body = operationBody::JSON(protocol::ShellCommandRequest{line});
  protocol::ShellCommand out;
  Error err = executeMutation(
      ctx, conn, kShellCommandsOK,
      [&](std::string_view body, int) { return decodeShellCommand(body, commandID, &line, out); },
      op);
  if (err) return err;
  return out;
}

Result<protocol::ShellCommand> GetShellCommand(const Context& ctx, Connection* conn,
                                               std::string_view sessionID,
                                               std::string_view commandID) {
  VELTRA_ASSIGN_OR_RETURN(std::string path, protocol::ShellCommandPath(sessionID, commandID));
  // Reading changes nothing, so it is marked idempotent, unlike the start and the stop.
  operation op = shellOperation("read shell command", "GET", std::move(path), retryIdempotent);
  protocol::ShellCommand out;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) { return decodeShellCommand(body, commandID, nullptr, out); }, op);
  if (err) return err;
  return out;
}

Result<protocol::ShellCommand> StopShellCommand(const Context& ctx, Connection* conn,
                                                std::string_view sessionID,
                                                std::string_view commandID) {
  VELTRA_ASSIGN_OR_RETURN(std::string path, protocol::StopShellCommandPath(sessionID, commandID));
  operation op = shellOperation("stop shell command", "POST", std::move(path), retryNone);
  protocol::ShellCommand out;
  Error err = executeMutation(
      ctx, conn, kShellCommandsOK,
      [&](std::string_view body, int) { return decodeShellCommand(body, commandID, nullptr, out); },
      op);
  if (err) return err;
  return out;
}

Result<ShellOutputPage> GetShellCommandOutput(const Context& ctx, Connection* conn,
                                              std::string_view sessionID,
                                              std::string_view commandID, int64_t offset,
                                              int64_t limit) {
  // Both ends are inclusive: offset 16777216 (16 << 20) passes and 16777217 fails. The smallest
  // limit, 4 bytes, still holds the longest UTF-8 character. A refused argument gives the same
  // error text as a bad page below.
  if (offset < 0 || offset > kMaxShellOutputOffset || limit < kMinShellOutputLimit ||
      limit > kMaxShellOutputLimit) {
    return newResponseFieldError("shell output page");
  }
  VELTRA_ASSIGN_OR_RETURN(std::string path,
                          protocol::ShellCommandOutputPath(sessionID, commandID, offset, limit));
  operation op = shellOperation("read shell output", "GET", std::move(path), retryIdempotent);
  ShellOutputPage out;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::ShellCommandOutput page;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, page, {"text", "next_offset"}));
        // Bytes, not characters, the unit that offset and limit use as well.
        const auto size = static_cast<int64_t>(page.Text.size());
        // With offset 100 and 50 bytes of text, next_offset must be 150 or absent: 149 would read
        // a byte twice and 151 would skip one. The bounds on offset and size keep the sum far from
        // overflow.
        if (!ValidUTF8(page.Text) || size > limit ||
            (page.NextOffset && *page.NextOffset != offset + size)) {
          return newResponseFieldError("shell output page");
        }
        // out is written only once the page has passed, so a refused page leaves it empty.
        out.NextOffset = page.NextOffset;
        out.Text = std::move(page.Text);
        return {};
      },
      op);
  if (err) return err;
  return out;
}

// ---- on the chat client's own session ----------------------------------------------------------

Result<protocol::ShellCommand> PutShellCommand(const Context& ctx, const ChatClient& chat,
                                               std::string_view commandID,
                                               std::string_view command) {
  // The argument types select the Connection overload, so this does not call itself.
  return daemon::PutShellCommand(ctx, chat.Conn(), chat.SessionID(), commandID, command);
}

Result<protocol::ShellCommand> GetShellCommand(const Context& ctx, const ChatClient& chat,
                                               std::string_view commandID) {
  return daemon::GetShellCommand(ctx, chat.Conn(), chat.SessionID(), commandID);
}

Result<protocol::ShellCommand> StopShellCommand(const Context& ctx, const ChatClient& chat,
                                                std::string_view commandID) {
  return daemon::StopShellCommand(ctx, chat.Conn(), chat.SessionID(), commandID);
}

Result<ShellOutputPage> GetShellCommandOutput(const Context& ctx, const ChatClient& chat,
                                              std::string_view commandID, int64_t offset,
                                              int64_t limit) {
  return daemon::GetShellCommandOutput(ctx, chat.Conn(), chat.SessionID(), commandID, offset,
                                       limit);
}

}  // namespace veltra::daemon
