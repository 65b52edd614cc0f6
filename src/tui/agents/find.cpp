// Finding an agent by part of its name, address or model: the best-ranked
// match is selected as the query changes, the arrows and tab step through
// the matches, enter keeps the selection and esc goes back.
#include <string>

#include "pickersearch/match.hpp"
#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::agents {

// Keeps the current selection in was, so that esc can bring it back. open is set before hold()
// runs because holding() reads it: ranks then stay frozen for as long as the find line is open.
terminalui::Cmd Model::openFind() {
  find = agentFind{};
  find.was = selected;
  find.input = chrome::NewTextInput();
  find.input.Prompt.clear();
  find.input.Placeholder = "an agent's name or model";
  find.open = true;
  terminalui::Cmd focus = find.input.Focus();
  return terminalui::Batch({focus, hold()});
}

// No value means that nothing is being filtered, while an empty set means that words were typed
// and no agent fits. cycleMatches and layout treat the two cases differently.
std::optional<std::set<std::string>> Model::matches() const {
  if (!find.open || !nodes) return std::nullopt;
  const std::vector<std::string> words = pickersearch::Words(find.input.Value());
  if (words.empty()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& [id, n] : *nodes) {
    if (id == detail::kYou) continue;
    if (pickersearch::Match(words, {n.name, n.address, n.model}).matched) out.insert(id);
  }
  return out;
}

std::string Model::best() const {
  if (!nodes) return {};
  const std::vector<std::string> words = pickersearch::Words(find.input.Value());
  std::string found;
  pickersearch::Rank rank;
  for (const std::string& id : order) {
    auto it = nodes->find(id);
    if (it == nodes->end() || id == detail::kYou) continue;
    const agentNode& n = it->second;
    auto r = pickersearch::Match(words, {n.name, n.address, n.model});
    if (!r.matched) continue;
    // Only a strictly better rank replaces the match found so far, so of equals the one placed
    // first in the graph wins.
    if (found.empty() || r.rank.Compare(rank) > 0) {
      found = id;
      rank = r.rank;
    }
  }
  return found;
}

void Model::cycleMatches(int step) {
  const auto set = matches();
  if (!set) {
    cycle(step);
    return;
  }
  std::vector<std::string> ids;
  for (const std::string& id : order) {
    if (set->contains(id)) ids.push_back(id);
  }
  if (ids.empty()) return;
  const int count = static_cast<int>(ids.size());
  // These starts serve a selection that is not among the matches. With three matches, +1 goes from
  // -1 to index 0, and -1 goes from 0 to index 2.
  int i = step < 0 ? 0 : -1;
  for (int k = 0; k < count; ++k) {
    if (ids[static_cast<size_t>(k)] == selected) i = k;
  }
  selected = ids[static_cast<size_t>(((i + step) % count + count) % count)];
}

terminalui::Cmd Model::findKey(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  if (name == "up" || name == "ctrl+p" || name == "shift+tab") {
    cycleMatches(-1);
    return seedCmd();
  }
  if (name == "down" || name == "tab" || name == "ctrl+n") {
    cycleMatches(+1);
    return seedCmd();
  }
  if (name == "enter") {
    // The find line closes before layout runs. Layout then marks the fold holding the selected
    // agent as expanded, so a fold that only the query had opened stays open around it.
    find = agentFind{};
    layout();
    return seedCmd();
  }
  if (name == "esc" || name == "ctrl+c") {
    selected = find.was;
    find = agentFind{};
    layout();
    return seedCmd();
  }
  const std::string before = find.input.Value();
  terminalui::Cmd cmd = find.input.Update(key);
  // A key that left the text as it was, such as a cursor movement, must not move the selection
  // back to the best match.
  if (find.input.Value() == before) return cmd;
  // Layout comes first because best() walks order, and members of a closed fold are not in it
  // until the new query opens that fold. With no match the selection stays where it is.
  layout();
  if (std::string b = best(); !b.empty()) selected = b;
  return terminalui::Batch({cmd, seedCmd()});
}

std::string Model::findLine() const {
  std::string line = chrome::AccentStyle().Render("find ") + find.input.View();
  if (!find.input.Value().empty()) {
    const auto set = matches();
    if (!set || set->empty()) line += chrome::FaintStyle().Render("  no agent matches");
  }
  return line;
}

}  // namespace veltra::agents
