// The test daemon's shell commands, in memory: PUT under the client's
// command identifier (the same command line again returns the command, another
// one is a 409), reads, stop, and the captured output read page by page
// (offset and limit in bytes, next_offset null at the end). A command
// completes at once with exit code 0 unless a test says it keeps running; its
// output is "<command>\n" unless a test sets another. Two controls serve
// tests that run the daemon as a process: POST /testdaemon/shell-output
// ({"command","output"}) sets the output of the next command with that line,
// and GET /testdaemon/shell-commands lists every command's session,
// identifier and line.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

class ShellCommands {
 public:
  explicit ShellCommands(const Sessions& sessions) : sessions_(sessions) {}

  std::vector<FamilyRoute> Routes();

  // Commands started from now on keep running until stopped.
  void SetKeepRunning(bool on);
  // The whole captured output of a command (started or not yet started).
  void SetOutput(const std::string& session, const std::string& command_id, std::string output);
  // How many commands exist.
  size_t Count() const;

  struct Command {
    std::string command;
    std::string status;
    std::string output;
    int64_t history_seq = 0;
  };

 private:
  using Key = std::pair<std::string, std::string>;

  http::ServerResponse put(http::ServerRequest& request);
  http::ServerResponse get(http::ServerRequest& request);
  http::ServerResponse stop(http::ServerRequest& request);
  http::ServerResponse output(http::ServerRequest& request);
  http::ServerResponse setNextOutput(http::ServerRequest& request);
  http::ServerResponse list(http::ServerRequest& request);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  bool keep_running_ = false;
  int64_t next_seq_ = 1;
  std::map<Key, Command> commands_;
  std::map<Key, std::string> outputs_;              // set before the command started
  std::map<std::string, std::string> nextOutputs_;  // by command line
};

}  // namespace veltra::testdaemon
