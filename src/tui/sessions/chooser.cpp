/*
 * Filters a list of sessions by a typed query, remembers the chosen one by its id, and draws a
 * short window of the matches under a form field. The steps, the follow-up and the drawing each
 * run the match afresh, so no result is kept between calls and the id is looked up again in every
 * new one. Drawing does not repair a choice that fell out of the matches, so follow has to run
 * after a query edit and before rows.
 */
#include "tui/sessions/chooser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A query of blanks alone becomes empty, which matches takes as no filter.
std::string trimmedQuery(std::string_view query) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  size_t begin = query.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return "";
  size_t end = query.find_last_not_of(blanks);
  return lowered(query.substr(begin, end - begin + 1));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

}  // namespace

// The pointers lead into Sessions, so they go stale once that vector changes. Title, folder and id
// are searched as one string with spaces between, so a query may span the end of one and the start
// of the next.
std::vector<const daemon::Session*> sessionChoice::matches(std::string_view query) const {
  std::string q = trimmedQuery(query);
  std::vector<const daemon::Session*> out;
  for (const daemon::Session& s : Sessions) {
    if (q.empty() ||
        lowered(sessionTitle(s) + " " + chrome::HomePath(s.Workspace) + " " + s.ID).find(q) !=
            std::string::npos)
      out.push_back(&s);
  }
  return out;
}

int sessionChoice::chosenIndex(const std::vector<const daemon::Session*>& found) const {
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i]->ID == Chosen) return static_cast<int>(i);
  return -1;
}

bool sessionChoice::step(std::string_view query, std::string_view key) {
  if (key != "up" && key != "down") return false;
  std::vector<const daemon::Session*> found = matches(query);
  // The key still counts as handled, so the caller does not treat it as an edit when nothing
  // matches.
  if (found.empty()) return true;
  int n = static_cast<int>(found.size());
  int i = chosenIndex(found);
  // A choice outside the matches goes to the first one for either key. Otherwise the index wraps:
  // with three matches, up from 0 gives (0 - 1 + 3) % 3 = 2.
  if (i < 0)
    i = 0;
  else
    i = key == "up" ? (i - 1 + n) % n : (i + 1) % n;
  Chosen = found[static_cast<size_t>(i)]->ID;
  return true;
}

void sessionChoice::follow(std::string_view query) {
  std::vector<const daemon::Session*> found = matches(query);
  if (found.empty()) {
    Chosen.clear();
  } else if (chosenIndex(found) < 0) {
    Chosen = found.front()->ID;
  }
}

std::vector<std::string> sessionChoice::rows(std::string_view query, std::string_view indent,
                                             int width) const {
  std::vector<const daemon::Session*> found = matches(query);
  std::string lead(indent);
  if (found.empty())
    return {lead + chrome::FaintStyle().Render("No sessions match. Try another search.")};
  int n = static_cast<int>(found.size());
  // Without a valid choice the window sits at the top and no row is drawn as selected.
  int c = std::max(chosenIndex(found), 0);
  // With 9 matches, index 4 shows 2 to 6 and index 8 shows 4 to 8; with 3 matches the start is
  // held at 0.
  int start = std::max(std::min(n - 5, c - 2), 0);
  int end = std::min(start + 5, n);
  int room = width - static_cast<int>(indent.size());
  std::vector<std::string> out;
  for (int i = start; i < end; ++i) {
    const daemon::Session& s = *found[static_cast<size_t>(i)];
    std::string label = sessionLabel(Sessions, s.ID, Current);
    if (s.ID == Chosen) {
      std::string row = chrome::SelectBar() + " " + label;
      out.push_back(lead +
                    chrome::SelectedLine(terminalui::Truncate(row, std::max(room, 0)), room));
    } else {
      out.push_back(lead + chrome::FaintStyle().Render(
                               terminalui::Truncate("  " + label, std::max(room, 0))));
    }
  }
  if (start > 0 || end < n) {
    std::vector<std::string> parts;
    if (start > 0) parts.push_back(fmt::format("{} above", start));
    if (end < n) parts.push_back(fmt::format("{} below", n - end));
    parts.push_back("type to filter");
    out.push_back(lead + chrome::FaintStyle().Render("  " + joined(parts)));
  }
  return out;
}

std::string sessionLabel(const std::vector<daemon::Session>& sessions, std::string_view id,
                         std::string_view current) {
  std::vector<std::string> parts;
  if (id == current) parts.push_back("this session");
  auto it = std::find_if(sessions.begin(), sessions.end(),
                         [id](const daemon::Session& s) { return s.ID == id; });
  if (it != sessions.end()) {
    parts.push_back(terminalui::Truncate(sessionTitle(*it), 32));
    if (!it->Workspace.empty()) parts.push_back(chrome::HomePath(sessionText(it->Workspace)));
  } else {
    parts.push_back("session " + std::string(id.substr(0, 8)));
  }
  return joined(parts);
}

}  // namespace veltra::sessions
