// A chat bound as a screen of the terminal client, for the page driver.
#pragma once

#include "tui/chat/detail/probe.hpp"
#include "tui/client/client.hpp"

namespace veltra::chat {

inline terminalclient::Screen screenOf(chatRecord& c) {
  terminalclient::Screen s;
  s.Keys = [&c](int width, const chrome::FooterRenderer& f) { return c.Keys(width, f); };
  s.Draw = [&c](const chrome::FooterRenderer& f) { return c.ViewWithFooter(f); };
  s.Input = [&c](const terminalui::Msg& m) { return c.Update(m); };
  s.Resize = [&c](int w, int h) { c.SetSize(w, h); };
  return s;
}

}  // namespace veltra::chat
