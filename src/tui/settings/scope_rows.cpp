/*
 * Stateless helpers that turn an on/off flag, or a capability's global and session values, into
 * display text and rows.
 */
#include "tui/settings/scope_rows.hpp"

#include <utility>

#include "tui/chrome/theme.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::settings {

std::string stateLead(bool on) {
  return on ? chrome::SuccessStyle().Render("on") : chrome::FaintStyle().Render("off");
}

std::string daggerLegend(bool show) {
  if (!show) return "";
  return chrome::TextStyle().Render("†") + chrome::FaintStyle().Render(" session override");
}

std::vector<std::string> scopeRows(std::string_view global, std::string_view session,
                                   std::string_view scope, int width) {
  std::vector<std::string> g = terminalclient::factRows("global", global, width);
  std::vector<std::string> s = terminalclient::factRows("this session", session, width);
  // g holds the group shown first, so the swap puts "this session" on top for these two scopes;
  // any other scope, an empty one included, leaves "global" first.
  if (scope == "session" || scope == "inherit") std::swap(g, s);
  g.insert(g.end(), s.begin(), s.end());
  return g;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

}  // namespace veltra::settings
