// The small session chooser that form fields embed (type to filter, up and
// down to choose), and the one-line label that names a session on forms
// and pages.
//
//   sessionChoice choice{.Current = open, .Chosen = open, .Sessions = list};
//   if (!choice.step(query, "down")) { /* edit the field */ choice.follow(query); }
//   std::vector<std::string> lines = choice.rows(query, "             ", width);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/session.hpp"

namespace veltra::sessions {

struct sessionChoice {
  std::string Current;  // the open session, labelled "this session"
  std::string Chosen;   // empty when none
  std::vector<daemon::Session> Sessions;

  // The sessions whose title, folder and id hold the trimmed query, any
  // case; every session for an empty query.
  std::vector<const daemon::Session*> matches(std::string_view query) const;
  // "up" and "down" move the choice, wrapping at both ends; other keys are
  // not handled.
  bool step(std::string_view query, std::string_view key);
  // Keeps the choice among the matches after the query changed.
  void follow(std::string_view query);
  int chosenIndex(const std::vector<const daemon::Session*>& found) const;
  // The lines under the focused field: at most five matches, the chosen
  // one third when the list allows, and how many are hidden.
  std::vector<std::string> rows(std::string_view query, std::string_view indent, int width) const;
};

// "this session" for the current one, the title cut to 32 cells and the
// folder, joined by " · "; "session " and the id's first 8 bytes for a
// session not in the list.
std::string sessionLabel(const std::vector<daemon::Session>& sessions, std::string_view id,
                         std::string_view current);

}  // namespace veltra::sessions
