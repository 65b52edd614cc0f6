// The environment that decides how the chat reaches clipboards, editors and
// IDEs, cleared for one test so that the machine running the tests (a
// terminal inside tmux, an IDE, an SSH login) cannot change what it sees.
#pragma once

#include "support/env_guard.hpp"

namespace veltra::chat {

inline void clearOutsideEnv(testsupport::EnvGuard& env) {
  for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "MOSH_CONNECTION", "TMUX",
                           "KITTY_WINDOW_ID", "TERM_PROGRAM", "VSCODE_PID", "CURSOR_TRACE_ID",
                           "CURSOR_VERSION", "WINDSURF_VERSION", "ZED_TERM", "EDITOR", "VISUAL"}) {
    env.Unset(name);
  }
}

}  // namespace veltra::chat
