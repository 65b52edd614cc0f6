// How the capability pages and the extension picker draw a capability's two
// levels: its on/off lead, the dagger legend of a session's own choice and
// the "global" and "this session" fact rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::settings {

// "on" in the success style or "off" in the hint style.
std::string stateLead(bool on);
// "† session override", or empty when not shown.
std::string daggerLegend(bool show);
// The fact rows "global" and "this session" ("this session" first for the
// scopes "session" and "inherit").
std::vector<std::string> scopeRows(std::string_view global, std::string_view session,
                                   std::string_view scope, int width);
// "on" or "off".
std::string onOff(bool on);

}  // namespace veltra::settings
