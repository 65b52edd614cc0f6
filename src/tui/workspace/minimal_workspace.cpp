/*
 * Builds one placeholder screen per route and hands the whole table to the client, which calls
 * back into this object through the screens' closures. A resize stores the size in the route's
 * slot of areas_, a draw reads that slot, and a key press goes through input, which moves state_.
 * The closures capture this, so the object must stay at one address for as long as the client
 * holds them.
 */
#include "tui/workspace/minimal_workspace.hpp"

#include <memory>
#include <utility>

#include "terminalui/text.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::workspace {

using namespace terminalclient;

namespace {

// Indexed by the numeric value of Route, so the order must follow the enum. A missing entry still
// compiles and leaves that route with an empty name.
constexpr std::string_view kRouteNames[kRouteCount] = {
    "Chat",     "Sessions",     "Models",   "Extensions", "Session tree",  "Context", "Page",
    "Accounts", "Capabilities", "Webhooks", "Discord",    "Configuration", "Agents",  "Folders",
    "Quota",    "Usage",        "Settings", "Personas",   "Persona pages",
};

}  // namespace

std::string_view RouteName(Route route) { return kRouteNames[static_cast<int>(route)]; }

MinimalWorkspace::MinimalWorkspace() {
  ScreenTable screens;
  for (int r = 0; r < kRouteCount; ++r)
    screens[static_cast<size_t>(r)] = plainScreen(static_cast<terminalclient::Route>(r));
  client_ = std::make_unique<terminalclient::Client>(*this, std::move(screens), chrome::pageTheme);
}

// Claims ctrl+c whatever the route, which is why input has no case for it; other messages go back
// unclaimed.
Received MinimalWorkspace::Receive(const terminalui::Msg& msg) {
  if (const auto* k = msg.As<cellvane::KeyPressEvent>(); k && k->Keystroke() == "ctrl+c") {
    return {true, terminalui::Quit()};
  }
  return {};
}

void MinimalWorkspace::Size(int width, int height) {
  width_ = width;
  height_ = height;
}

std::vector<chrome::Hint> MinimalWorkspace::hints() const {
  return {
      {.Key = "tab", .Does = "next"},
      {.Key = "shift+tab", .Does = "previous"},
      {.Key = "ctrl+c", .Does = "quit"},
      {.Key = "esc", .Does = state_ == terminalclient::Route::Sessions ? "quit" : "sessions"},
  };
}

terminalui::Cmd MinimalWorkspace::input(const terminalui::Msg& msg) {
  const auto* k = msg.As<cellvane::KeyPressEvent>();
  if (k == nullptr) return {};
  const int r = static_cast<int>(state_);
  const std::string key = k->Keystroke();
  if (key == "tab") {
    state_ = static_cast<terminalclient::Route>((r + 1) % kRouteCount);
  } else if (key == "shift+tab") {
    // Adding kRouteCount first keeps the remainder from going negative: route 0 steps to
    // kRouteCount - 1, where r - 1 alone would give -1.
    state_ = static_cast<terminalclient::Route>((r + kRouteCount - 1) % kRouteCount);
  } else if (key == "esc") {
    if (state_ == terminalclient::Route::Sessions) return terminalui::Quit();
    state_ = terminalclient::Route::Sessions;
  }
  return {};
}

Screen MinimalWorkspace::plainScreen(terminalclient::Route route) {
  const size_t index = static_cast<size_t>(route);
  Screen s;
  s.Keys = [this](int width, const chrome::FooterRenderer& footer) {
    return footer(width, hints(), "", false);
  };
  s.Draw = [this, route, index](const chrome::FooterRenderer& footer) {
    const area& a = areas_[index];
    // Before the first resize the height is 0 and counts as one row, which the footer takes.
    const int height = a.height > 0 ? a.height : 1;
    std::string foot = footer(a.width, hints(), "", false);
    std::vector<std::string> lines;
    if (height > 1)
      lines.push_back(chrome::TitleRule(a.width, chrome::Brand(RouteName(route)), ""));
    // The text needs four rows: title, blank, text, footer. At height 3 the padding gives title,
    // blank, footer; at height 2 only title and footer remain.
    if (height > 3) {
      lines.emplace_back();
      lines.push_back(chrome::FaintStyle().Render(
          terminalui::Truncate(" This screen is not built yet.", a.width)));
    }
    while (static_cast<int>(lines.size()) < height - 1) lines.emplace_back();
    lines.push_back(std::move(foot));
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n";
      out += lines[i];
    }
    return out;
  };
  s.Input = [this](const terminalui::Msg& msg) { return input(msg); };
  s.Resize = [this, index](int width, int height) { areas_[index] = {width, height}; };
  return s;
}

}  // namespace veltra::workspace
