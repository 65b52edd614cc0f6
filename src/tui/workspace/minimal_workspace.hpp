// The least workspace the terminal client runs with until the real root
// model exists: every route filled with a plain drawn screen that names the
// screen, says it is not built yet and ends in its footer. Tab and
// Shift+Tab step through the routes; esc returns to the sessions screen, and
// quits there; ctrl+c quits from anywhere.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/client/client.hpp"

namespace veltra::workspace {

// The screen names, by route.
std::string_view RouteName(terminalclient::Route route);

class MinimalWorkspace final : public terminalclient::Workspace {
 public:
  // Starts on the sessions screen, as a client with no session open does.
  MinimalWorkspace();
  MinimalWorkspace(const MinimalWorkspace&) = delete;
  MinimalWorkspace& operator=(const MinimalWorkspace&) = delete;

  // The event-loop model; lives as long as the workspace.
  terminalclient::Client& Client() { return *client_; }

  terminalclient::Client* Attached() const override { return nullptr; }
  std::vector<chrome::Hint> DialogHints() const override { return {}; }
  terminalclient::DialogKey DialogShortcut(int, int) const override { return {}; }
  std::string Overlay(std::string text) const override { return text; }
  bool PointerModal() const override { return false; }
  terminalclient::Received Receive(const terminalui::Msg& msg) override;
  terminalclient::Route Route() const override { return state_; }
  void Size(int width, int height) override;
  terminalui::Cmd Start() override { return {}; }
  std::string WindowTitle() const override { return "veltra"; }

 private:
  // The size each screen was last given.
  struct area {
    int width = 0;
    int height = 0;
  };

  terminalclient::Screen plainScreen(terminalclient::Route route);
  std::vector<chrome::Hint> hints() const;
  terminalui::Cmd input(const terminalui::Msg& msg);

  terminalclient::Route state_ = terminalclient::Route::Sessions;
  int width_ = 0;
  int height_ = 0;
  std::array<area, terminalclient::kRouteCount> areas_{};
  std::unique_ptr<terminalclient::Client> client_;
};

}  // namespace veltra::workspace
