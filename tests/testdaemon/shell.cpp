/*
 * Keeps shell commands in a map keyed by session and command identifier, and answers the HTTP
 * routes from it without running anything. A PUT fixes a command's status and output on the spot,
 * taking the output from what a test left for that identifier, then for that command line, then
 * from a default. Reads and stop look the entry up again, and stop is the one step that moves a
 * command on from "running". The handlers and the test controls share the maps, the sequence
 * counter and the keep-running flag under one mutex.
 */
#include "testdaemon/shell.hpp"

#include <algorithm>
#include <charconv>

#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
// ShellCommands keeps a reference to the Sessions family it gets here, so Sessions has to outlive
// it.
const RegisterFamily<ShellCommands> kShellRegistered("shell_commands", [](Families& f) {
  return std::make_unique<ShellCommands>(f.Get<Sessions>());
});
}  // namespace

namespace {

// Takes no lock itself. The handlers call it with mu_ held, since c refers to an entry inside
// commands_.
std::string commandReply(std::string_view id, const ShellCommands::Command& c) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("shell_command");
  w.BeginObject();
  w.Key("command");
  w.String(c.command);
  w.Key("delivery");
  w.String("context");
  w.Key("error");
  w.Null();
  // While a command runs, exit_code and history_seq are null rather than 0, so a client can't
  // mistake it for one that ended well.
  const bool running = c.status == "running";
  w.Key("exit_code");
  if (running) {
    w.Null();
  } else {
    // Any ended status other than "completed" reports 130; here that is "cancelled", set by stop.
    w.Int(c.status == "completed" ? 0 : 130);
  }
  w.Key("history_seq");
  if (running) {
    w.Null();
  } else {
    w.Int(c.history_seq);
  }
  w.Key("id");
  w.String(id);
  w.Key("model_text_bytes");
  w.Int(static_cast<int64_t>(c.output.size()));
  w.Key("output");
  w.String(c.output);
  w.Key("output_bytes");
  w.Int(static_cast<int64_t>(c.output.size()));
  w.Key("status");
  w.String(c.status);
  w.Key("truncated");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
  return out;
}

}  // namespace

void ShellCommands::SetKeepRunning(bool on) {
  std::scoped_lock lock(mu_);
  keep_running_ = on;
}

// For a command that exists, the new text replaces the whole output and shows in the next read.
// Otherwise it waits in outputs_ until put starts a command under exactly this session and
// identifier.
void ShellCommands::SetOutput(const std::string& session, const std::string& command_id,
                              std::string output) {
  std::scoped_lock lock(mu_);
  Key key{session, command_id};
  if (auto it = commands_.find(key); it != commands_.end()) {
    it->second.output = std::move(output);
  } else {
    outputs_[key] = std::move(output);
  }
}

size_t ShellCommands::Count() const {
  std::scoped_lock lock(mu_);
  return commands_.size();
}

ServerResponse ShellCommands::put(ServerRequest& request) {
  const std::string session(request.Param("session_id"));
  if (!sessions_.Exists(session)) {
    return ServerResponse::Problem(404, "session_not_found", "no such session");
  }
  const std::optional<std::string> line = StringMember(request.body, "command");
  if (!line || line->empty()) {
    return ServerResponse::Problem(400, "invalid_request", "command is required");
  }
  const std::string id(request.Param("command_id"));
  // Held from the lookup to the reply, so two PUTs with the same identifier can't both find it
  // free and start it twice.
  std::scoped_lock lock(mu_);
  Key key{session, id};
  auto it = commands_.find(key);
  // A repeated PUT returns the command as it stands now, and uses up neither a prepared output nor
  // a sequence number. A client can therefore resend after a lost reply.
  if (it != commands_.end()) {
    if (it->second.command != *line) {
      return ServerResponse::Problem(409, "shell_command_conflict",
                                     "the command ID belongs to another command");
    }
    return ServerResponse::Json(200, commandReply(id, it->second));
  }
  Command c;
  c.command = *line;
  c.status = keep_running_ ? "running" : "completed";
  // The output set for this identifier wins over the one set for the line, and each is erased once
  // used. If both are set for "ls", this command takes the first, and the other stays for the next
  // "ls" that has no output of its own.
  if (auto o = outputs_.find(key); o != outputs_.end()) {
    c.output = std::move(o->second);
    outputs_.erase(o);
  } else if (auto n = nextOutputs_.find(*line); n != nextOutputs_.end()) {
    c.output = std::move(n->second);
    nextOutputs_.erase(n);
  } else {
    c.output = *line + "\n";
  }
  // Numbers are given when a command ends, not when it starts. If A is left running and B then
  // completes at once, B gets 1, and A gets 2 when it is stopped.
  if (!keep_running_) c.history_seq = next_seq_++;
  it = commands_.emplace(key, std::move(c)).first;
  // The reply is built from the stored entry because c has been moved from.
  return ServerResponse::Json(200, commandReply(id, it->second));
}

ServerResponse ShellCommands::get(ServerRequest& request) {
  const std::string id(request.Param("command_id"));
  std::scoped_lock lock(mu_);
  auto it = commands_.find(Key{std::string(request.Param("session_id")), id});
  if (it == commands_.end()) {
    return ServerResponse::Problem(404, "shell_command_not_found", "no such shell command");
  }
  return ServerResponse::Json(200, commandReply(id, it->second));
}

ServerResponse ShellCommands::stop(ServerRequest& request) {
  const std::string id(request.Param("command_id"));
  std::scoped_lock lock(mu_);
  auto it = commands_.find(Key{std::string(request.Param("session_id")), id});
  if (it == commands_.end()) {
    return ServerResponse::Problem(404, "shell_command_not_found", "no such shell command");
  }
  // Stopping a command that has already ended changes nothing and returns it as it is, so its
  // status and sequence number stay fixed.
  if (it->second.status == "running") {
    it->second.status = "cancelled";
    it->second.history_seq = next_seq_++;
  }
  return ServerResponse::Json(200, commandReply(id, it->second));
}

ServerResponse ShellCommands::output(ServerRequest& request) {
  const auto offset = IntQuery(request, "offset");
  const auto limit = IntQuery(request, "limit");
  // Negative values are refused before the casts to size_t below, which would turn them into huge
  // ones. A limit of 0 would give back the same next_offset again and again, and a reader would
  // never reach the end.
  if (!offset || !limit || *offset < 0 || *limit <= 0) {
    return ServerResponse::Problem(400, "invalid_request", "offset and limit are required");
  }
  std::scoped_lock lock(mu_);
  auto it = commands_.find(
      Key{std::string(request.Param("session_id")), std::string(request.Param("command_id"))});
  if (it == commands_.end()) {
    return ServerResponse::Problem(404, "shell_command_not_found", "no such shell command");
  }
  const std::string& all = it->second.output;
  // Clamping the offset first keeps the subtraction on the next line from wrapping, so an offset
  // past the end yields empty text and a null next_offset. For the 6 bytes of "hello\n", offset 0
  // with limit 4 gives "hell" and next_offset 4; offset 4 with limit 4 gives the last 2 bytes and
  // null.
  const size_t from = std::min(all.size(), static_cast<size_t>(*offset));
  const size_t n = std::min(all.size() - from, static_cast<size_t>(*limit));
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("next_offset");
  if (from + n < all.size()) {
    w.Int(static_cast<int64_t>(from + n));
  } else {
    w.Null();
  }
  w.Key("text");
  w.String(std::string_view(all).substr(from, n));
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

ServerResponse ShellCommands::setNextOutput(ServerRequest& request) {
  const std::optional<std::string> line = StringMember(request.body, "command");
  const std::optional<std::string> text = StringMember(request.body, "output");
  // Only a missing member is refused, so an empty output can be set.
  if (!line || !text) {
    return ServerResponse::Problem(400, "invalid_request", "command and output are required");
  }
  std::scoped_lock lock(mu_);
  // One output waits per line, for whichever session starts it first; setting it again before then
  // replaces it.
  nextOutputs_[*line] = *text;
  return ServerResponse::Json(200, "{}");
}

ServerResponse ShellCommands::list(ServerRequest&) {
  std::string out;
  json::Writer w(out);
  std::scoped_lock lock(mu_);
  w.BeginObject();
  w.Key("shell_commands");
  w.BeginArray();
  // The map's order applies: by session, then by identifier, not by when the commands were
  // started.
  for (const auto& [key, c] : commands_) {
    w.BeginObject();
    w.Key("session_id");
    w.String(key.first);
    w.Key("id");
    w.String(key.second);
    w.Key("command");
    w.String(c.command);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return ServerResponse::Json(200, std::move(out));
}

std::vector<FamilyRoute> ShellCommands::Routes() {
  // Adapts a member function to the route handler's signature and drops the fault plan, which
  // these handlers don't use. The handlers capture this, so the object must outlive the routes.
  auto plain = [this](ServerResponse (ShellCommands::*fn)(ServerRequest&)) {
    return [this, fn](ServerRequest& r, const FaultPlan&) { return (this->*fn)(r); };
  };
  return {
      {"PUT", "/sessions/{session_id}/shell-commands/{command_id}", plain(&ShellCommands::put),
       65536},
      {"GET", "/sessions/{session_id}/shell-commands/{command_id}", plain(&ShellCommands::get), 0},
      {"POST", "/sessions/{session_id}/shell-commands/{command_id}/stop",
       plain(&ShellCommands::stop), 1024},
      {"GET", "/sessions/{session_id}/shell-commands/{command_id}/output",
       plain(&ShellCommands::output), 0},
      {"POST", "/testdaemon/shell-output", plain(&ShellCommands::setNextOutput), 65536},
      {"GET", "/testdaemon/shell-commands", plain(&ShellCommands::list), 0},
  };
}

}  // namespace veltra::testdaemon
