// The small framed box that shows a provider's terms before they apply:
// before the first prompt to a session on that provider (the chat), and
// before a sign-in with it (the accounts page). The owner holds the box
// while it is open and closes it on every key the box handles.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/settings/accounts.hpp"

namespace veltra::tuishared {

struct termsBox {
  std::string title;    // in the frame's top edge
  std::string back;     // the action word of the "esc" hint
  std::string proceed;  // the action word of the "enter" hint
  daemon::Terms terms;  // a copy of the terms shown
  bool once = false;    // add the line saying the box shows once per provider

  // (proceed, handled): "enter" proceeds; "esc" and "ctrl+c" go back; any
  // other key is not the box's.
  std::pair<bool, bool> key(const cellvane::KeyPressEvent& k) const;
  // The framed box for a terminal of this size: 60 columns wide from 64
  // columns up, else the width less 2 but at least 20; compact when the
  // full content does not fit the height.
  std::vector<std::string> view(int width, int height) const;
  // The lines inside the frame at the inner width; compact drops every
  // empty line.
  std::vector<std::string> draw(int width, bool compact) const;
};

// The chat's box: shown once per provider, before the first message.
termsBox chatTermsBox(daemon::Terms terms);
// The accounts page's box: shown before every such sign-in.
termsBox accountsTermsBox(daemon::Terms terms);

}  // namespace veltra::tuishared
