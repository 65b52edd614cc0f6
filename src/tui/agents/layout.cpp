// The layered layout: "you" at the top left, parentless agents on the first
// level (peers at its end), each agent's children on the next level, ranked
// so that busy subtrees come first; two or more finished childless children
// of one parent fold into one item. Ranks freeze for 3 s while the user
// works with the order, so nothing jumps under the cursor.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::agents {

namespace {

using childrenMap = std::map<std::string, std::vector<agentNode*>>;

// A zero byte first, so that it can never equal an agent id.
constexpr std::string_view kPeersKey{"\0peers", 6};

// The columns each item takes in a row, used both to count the items that fit and to place them.
constexpr int kSlot = 16;
constexpr auto kHold = std::chrono::seconds(3);

// Negative when a comes before b.
int compare(const agentRank& a, const agentRank& b) {
  if (a.state != b.state) return a.state < b.state ? -1 : 1;
  if (a.activity != b.activity) return a.activity > b.activity ? -1 : 1;
  return 0;
}

// The id breaks ties between equal creation times, so the order does not depend on how the list
// was filled.
bool oldestFirst(const agentNode* a, const agentNode* b) {
  if (a->createdAt != b->createdAt) return a->createdAt < b->createdAt;
  return a->id < b->id;
}

// Sorts every list oldest first, then stably by the best rank in each
// agent's subtree. A parent cycle is cut where the walk meets an agent it is
// still inside of.
void rankChildren(childrenMap& children, const std::map<std::string, agentRank>& ranks) {
  // Sorting by age first matters because the later sort is stable: siblings of equal rank stay
  // oldest first.
  for (auto& [key, list] : children) std::sort(list.begin(), list.end(), oldestFirst);
  std::map<std::string, agentRank> memo;
  std::set<std::string> inside;
  std::function<agentRank(const agentNode*)> effective = [&](const agentNode* n) -> agentRank {
    if (auto it = memo.find(n->id); it != memo.end()) return it->second;
    agentRank best = ranks.at(n->id);
    inside.insert(n->id);
    if (auto kids = children.find(n->id); kids != children.end()) {
      for (const agentNode* child : kids->second) {
        if (inside.contains(child->id)) continue;
        agentRank r = effective(child);
        // A subtree counts as its best member. An idle parent (1) with a running child (0) ranks
        // as running and moves ahead of idle siblings.
        if (compare(r, best) < 0) best = r;
      }
    }
    inside.erase(n->id);
    memo.emplace(n->id, best);
    return best;
  };
  for (auto& [key, list] : children) {
    std::vector<std::pair<agentRank, agentNode*>> keyed;
    keyed.reserve(list.size());
    // The ranks are worked out once before sorting, so the comparison needs no walk through the
    // tree.
    for (agentNode* n : list) keyed.emplace_back(effective(n), n);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
    for (size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
  }
}

bool closedLeaf(const agentNode* n, const childrenMap& children) {
  if (!n->closed) return false;
  auto it = children.find(n->id);
  return it == children.end() || it->second.empty();
}

}  // namespace

bool Model::holding() const { return find.open || clocks.Now() < holdUntil; }

// Gives every node a rank. During a hold the snapshot answers for the nodes it contains, and a
// node that appeared later gets its current rank. Once the hold is over the snapshot is dropped
// here.
std::map<std::string, agentRank> Model::ranks() {
  if (!holding()) held.reset();
  std::map<std::string, agentRank> out;
  if (!nodes) return out;
  for (const auto& [id, n] : *nodes) {
    if (held) {
      if (auto it = held->find(id); it != held->end()) {
        out.emplace(id, it->second);
        continue;
      }
    }
    agentRank r;
    // Closed outweighs running: a node with both flags set sorts last.
    r.state = n.closed ? 2 : (n.running ? 0 : 1);
    r.activity = n.activityAt != 0 ? n.activityAt : n.createdAt;
    out.emplace(id, r);
  }
  return out;
}

// Extends a running hold without taking a new snapshot. Calls at 0 s and 2 s keep the ranks of 0 s
// until 5 s. Only when no hold is in force are fresh ranks taken.
terminalui::Cmd Model::hold() {
  if (!held || !holding()) {
    held.reset();
    held = ranks();
  }
  holdUntil = clocks.Now() + kHold;
  agentsSettleMsg msg{holdUntil, Gen};
  return terminalui::Tick(kHold, [msg](auto) -> terminalui::Msg { return msg; });
}

// Rebuilds the folds, the order and the positions from nodes, then repairs the selection. It must
// run after nodes, the expanded folds or the find text change, because the key handlers and the
// drawing positions rely on its results.
void Model::layout() {
  if (!nodes) return;
  agentNode& you = node(std::string(detail::kYou), detail::kYou);
  you.x = 2;
  you.y = 2;

  childrenMap children;
  for (auto& [id, n] : *nodes) {
    if (id == detail::kYou) continue;
    n.fold.clear();
    if (n.peer) {
      // The peer flag is tested first, so a peer goes to the end of the first level even if it
      // names a known parent.
      children[std::string(kPeersKey)].push_back(&n);
    } else if (n.parent.empty() || !nodes->contains(n.parent)) {
      // An agent whose parent is not in the graph is treated as parentless, so that it still gets
      // a place.
      children[""].push_back(&n);
    } else {
      children[n.parent].push_back(&n);
    }
  }
  rankChildren(children, ranks());

  // Copied before folds is cleared. If the selected fold does not come back, its members and
  // parent are needed below to choose a successor.
  std::optional<agentFold> was;
  if (auto it = folds.find(selected); it != folds.end()) was = it->second;

  // Levels.
  const auto found = matches();
  folds.clear();
  std::vector<std::vector<std::string>> levels;
  std::vector<std::string> level;
  for (const agentNode* n : children[""]) level.push_back(n->id);
  for (const agentNode* n : children[std::string(kPeersKey)]) level.push_back(n->id);
  while (!level.empty()) {
    std::vector<std::string> next;
    for (const std::string& id : level) {
      // A fold stands in its level like an agent. Its members go one level further down when it is
      // open and get no place of their own when it is closed.
      if (auto f = folds.find(id); f != folds.end()) {
        if (f->second.open)
          next.insert(next.end(), f->second.members.begin(), f->second.members.end());
        continue;
      }
      auto kids = children.find(id);
      if (kids == children.end()) continue;
      std::vector<std::string> others;
      std::vector<std::string> leaves;
      for (const agentNode* c : kids->second) {
        (closedLeaf(c, children) ? leaves : others).push_back(c->id);
      }
      // A single finished leaf is shown as itself, after its siblings. With a running child a and
      // closed leaves b and c under p, the next level gets a and then "fold:p".
      if (leaves.size() == 1) {
        others.push_back(leaves.front());
        leaves.clear();
      }
      next.insert(next.end(), others.begin(), others.end());
      if (leaves.size() >= 2) {
        agentFold f;
        f.id = std::string(detail::kFoldPrefix) + id;
        f.parent = id;
        f.members = leaves;
        // A selected member opens its fold for good. While the find line is open this is skipped,
        // so that stepping through matches does not leave folds expanded.
        if (!find.open && std::find(leaves.begin(), leaves.end(), selected) != leaves.end()) {
          expanded[id] = true;
        }
        auto e = expanded.find(id);
        f.open = e != expanded.end() && e->second;
        // A match opens the fold for this layout only; expanded is not written, so the fold closes
        // again once the query no longer needs it.
        if (!f.open && found) {
          f.open = std::any_of(leaves.begin(), leaves.end(),
                               [&](const std::string& m) { return found->contains(m); });
        }
        next.push_back(f.id);
        folds.emplace(f.id, std::move(f));
      }
    }
    levels.push_back(std::move(level));
    level = std::move(next);
  }

  // Places.
  int usable = chrome::GraphColumns(Width).first - 4;
  // Guarantees at least one slot. With zero slots the loop over a level would never advance.
  if (usable <= kSlot) usable = kSlot;
  const size_t slots = static_cast<size_t>(usable / kSlot);
  order.clear();
  int row = 5;
  for (const auto& lv : levels) {
    for (size_t from = 0; from < lv.size(); from += slots) {
      const size_t n = std::min(slots, lv.size() - from);
      // Centres a row that is not full. With 70 usable columns there are 4 slots; two items leave
      // a lead of (70 - 32) / 2 = 19 and start at columns 21 and 37.
      const int lead = std::max(0, (usable - kSlot * static_cast<int>(n)) / 2);
      for (size_t i = 0; i < n; ++i) {
        const std::string& id = lv[from + i];
        const int x = lead + kSlot * static_cast<int>(i) + 2;
        if (auto f = folds.find(id); f != folds.end()) {
          f->second.x = x;
          f->second.y = row;
        } else if (auto a = nodes->find(id); a != nodes->end()) {
          a->second.x = x;
          a->second.y = row;
        }
        order.push_back(id);
      }
      row += 3;
    }
    row += 2;
  }
  // Runs after the folds have their places. Members of a closed fold take its position, so
  // whatever is aimed at them ends at the visible item.
  for (const auto& [fid, f] : folds) {
    for (const std::string& m : f.members) {
      agentNode& member = nodes->at(m);
      member.fold = fid;
      if (!f.open) {
        member.x = f.x;
        member.y = f.y;
      }
    }
  }

  // The selection.
  if (nodes->contains(selected) || folds.contains(selected)) return;
  // The selected fold is gone, perhaps because a member became active again. The first surviving
  // member is selected, or the parent if none is left.
  if (was && nodes->contains(was->parent)) {
    selected = was->parent;
    for (const std::string& m : was->members) {
      if (nodes->contains(m)) {
        selected = m;
        break;
      }
    }
    return;
  }
  if (!order.empty()) selected = order.front();
}

std::vector<cell> Model::route(cell a, cell b) const {
  std::vector<cell> out;
  // An upward route is the downward one reversed, so traffic in both directions runs over the same
  // cells.
  if (b.y < a.y) {
    out = route(b, a);
    std::reverse(out.begin(), out.end());
    return out;
  }
  const int dx = b.x < a.x ? -1 : 1;
  // Items in one row are joined along the line above them, including the columns of both ends.
  if (a.y == b.y) {
    for (int x = a.x;; x += dx) {
      out.push_back(cell{x, a.y - 1});
      if (x == b.x) break;
    }
    return out;
  }
  // Goes straight down and turns on the line above the target. From 5,5 to 8,10 it covers 5,6 to
  // 5,9 and then 6,9 to 8,9; neither end is part of the path.
  for (int y = a.y + 1; y <= b.y - 1; ++y) out.push_back(cell{a.x, y});
  for (int x = a.x; x != b.x;) {
    x += dx;
    out.push_back(cell{x, b.y - 1});
  }
  return out;
}

// Returns the first line to show, so that the selected item and its children fit where possible.
int Model::graphOffset(int rows) const {
  int row = 0;
  if (const agentFold* f = selectedFold()) {
    row = f->y;
  } else if (const agentNode* n = selectedNode()) {
    row = n->y;
  } else {
    return 0;
  }
  int bottom = row + 3;
  for (const auto& [id, n] : *nodes) {
    if (n.parent == selected) bottom = std::max(bottom, n.y + 2);
  }
  return std::max(0, std::min(row - 1, bottom - rows));
}

// The pointer refers into folds and is valid only until the next layout, which clears them.
const agentFold* Model::selectedFold() const {
  auto it = folds.find(selected);
  return it == folds.end() ? nullptr : &it->second;
}

// Null when a fold is selected, because fold ids are not in nodes; callers use this to tell the
// two apart.
agentNode* Model::selectedNode() {
  if (!nodes) return nullptr;
  auto it = nodes->find(selected);
  return it == nodes->end() ? nullptr : &it->second;
}

const agentNode* Model::selectedNode() const {
  if (!nodes) return nullptr;
  auto it = nodes->find(selected);
  return it == nodes->end() ? nullptr : &it->second;
}

}  // namespace veltra::agents
