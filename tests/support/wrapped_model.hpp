// What the tests of the program's model wrappers share: a model that
// counts what reaches it, and a workspace on a connection never used, with
// a session open or none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "terminalui/program.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace::testing {

struct innerModel final : terminalui::Model {
  int inits = 0;
  int updates = 0;
  terminalui::Cmd Init() override {
    ++inits;
    return nullptr;
  }
  terminalui::Cmd Update(const terminalui::Msg&) override {
    ++updates;
    return nullptr;
  }
  terminalui::View View() const override { return {}; }
};

inline std::unique_ptr<Workspace> workspaceWith(std::optional<std::string> open) {
  std::optional<daemon::Session> selected;
  if (open) {
    daemon::Session s;
    s.ID = *open;
    selected = s;
  }
  auto conn = daemon::NewConnection(nullptr, daemon::ConnectionSnapshot{});
  return Workspace::NewWorkspace(conn, selected, "/w", false, nullptr, {});
}

}  // namespace veltra::workspace::testing
