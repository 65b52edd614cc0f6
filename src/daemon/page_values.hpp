// Small client records read from parts of daemon replies: the rows and
// glances that extensions show beside a session, and the marker of a session
// that moved to another daemon.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "protocol/records_account.hpp"

namespace veltra::daemon {

// How a row wants to be shown ("ok", "warning", ...), as the daemon says it.
using PageTone = std::string;

// One row of a glance or page.
struct PageRow {
  std::string ID;
  std::string Text;
  std::string Badge;   // empty when the daemon sent null
  std::string Detail;  // empty when the daemon sent null
  PageTone Tone;
  // The row as the daemon sent it, its resource included, for the actions
  // that later work on it.
  protocol::PageRow wire;
};

// A compact view that an extension shows beside a session.
struct PageGlance {
  std::string Title;
  std::vector<PageRow> Rows;  // in the daemon's order
  std::string URL;
};

// The session was moved to another daemon.
struct SessionMoved {
  std::chrono::system_clock::time_point At{};  // the epoch when the daemon's time does not parse
  std::string Host;
  std::string Workspace;
  std::string TransferID;
};

}  // namespace veltra::daemon
