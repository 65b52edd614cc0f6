// The parts of the accounts view's rows that tests look at: the column
// widths, the section heading, an account's state and its pane.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/accounts.hpp"
#include "tui/accounts/services.hpp"

namespace veltra::accounts::detail {

struct columns {
  int name = 0;
  int plan = 0;
  int state = 0;
};
columns accountColumns(int width);

// " ─ title count note ───": spans width whenever it fits; a count below 0
// shows none.
std::string accountsRule(std::string_view title, int count, std::string_view note, int width);

struct accountStateInfo {
  std::string glyph;
  std::string state;      // the row's short state
  std::string longState;  // the pane's
};
accountStateInfo accountState(const daemon::Account& account);

// readyBesides: another service that can run now, named when every account
// of the group is limited.
std::vector<std::string> accountPane(int width, const daemon::Account& account,
                                     const serviceGroup* group, std::string_view consequence,
                                     std::string_view readyBesides = "");

// The label of the first other service group (in group order) with an
// account that neither is limited at `at` nor needs sign-in; empty when none.
std::string readyServiceBesides(const std::vector<serviceGroup>& groups, std::string_view provider,
                                std::chrono::system_clock::time_point at);

// What signing out a model account of group leads to: the others of the
// group keep the service running, else the service stops.
std::string groupSignOutConsequence(const daemon::Account& account, const serviceGroup& group);

}  // namespace veltra::accounts::detail
