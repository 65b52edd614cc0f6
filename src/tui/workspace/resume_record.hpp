// The resume record: a private escape sequence (OSC 7577) that tells a
// hosting terminal which command re-opens the session a pane shows, so the
// terminal can restore its panes after a restart. Each record names this
// process and the time, and is authenticated with the token the terminal
// handed over in the environment; the token itself is never written out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/service.hpp"
#include "terminalui/command.hpp"
#include "terminalui/program.hpp"

namespace veltra::workspace {

class Workspace;

// Asks for a record to be written; the wrapper's filter turns it into the
// record's raw bytes.
struct resumeWakeup {};

// The record, byte for byte: "argv=" with the base64 of "veltra", "resume"
// and the session when the identifier is a lower-case version-7 UUID, else
// "clear=1"; the mac is SHA-256 of the record text, ":" and the token.
std::string resumeRecord(std::string_view token, std::string_view sessionID, int64_t pid,
                         int64_t unixSeconds);

// A command that answers resumeWakeup.
terminalui::Cmd wakeResume();

// Wraps the program's model and writes a record at start, whenever the
// session the workspace publishes changes, and after an editor or a
// suspend, since the terminal may have lost the record meanwhile.
class resumeModel final : public terminalui::Model {
 public:
  using UnixClock = std::function<int64_t()>;
  resumeModel(terminalui::Model& model, const Workspace& workspace, std::string token,
              UnixClock now = {}, pid_t pid = 0);

  terminalui::Cmd Init() override;
  terminalui::Cmd Update(const terminalui::Msg& msg) override;
  terminalui::View View() const override { return Model.View(); }

  // Installed as the program's message filter: a resumeWakeup becomes the
  // record of the session published at this moment; every other message
  // passes unchanged.
  terminalui::Msg filter(terminalui::Msg msg);

  // The record that clears what the terminal holds, stamped now.
  std::string clearRecord() const;

  // The session of the last record written; empty for a clear record.
  const std::string& Last() const { return last; }

 private:
  std::string published() const;

  terminalui::Model& Model;
  const Workspace& workspace;
  std::string token;
  UnixClock now;
  pid_t pid;
  std::string last;
  bool pending = false;
};

// The wrapper, or none: none without a token, when standard input and
// output are not both terminals, when the user's home directory is unknown,
// or when the home in use is not that directory's ".veltra" (a client run
// against another home writes no records).
std::unique_ptr<resumeModel> newResumeModel(terminalui::Model& wrapped, const Workspace& workspace,
                                            const terminal::Service& term, std::string_view token,
                                            std::string_view userHome);

// Sends a resumeWakeup into the program after every continue signal
// (SIGCONT), for as long as the returned stop function has not been called.
std::function<void()> watchContinue(terminalui::Program& program);

}  // namespace veltra::workspace
