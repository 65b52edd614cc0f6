// Reading the rows a click lands on: a row's action mark, the artifact
// row's trailing copy icon, how far a row's neighbour moved between two
// renderings, and the entries a block is rendered against.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::chat {

// The action and argument of a row's first action mark, and whether it has
// one.
std::tuple<std::string, std::string, bool> actionOf(std::string_view row);

// Whether col falls on the copy icon " · ⧉" that ends an artifact row.
bool copyIconAt(std::string_view row, int col);

// How far a unique neighbour of old[f] moved from old to rows: 0 when
// neither neighbour is unique in old and found in rows.
int anchorShift(const std::vector<std::string>& old, const std::vector<std::string>& rows, int f);

// The entries before index end that rendering an entry at end can see, in
// their order (viewport.cpp): rendering against them draws what rendering
// against the whole history before end draws. Without withRun the trailing
// run of burst members is left out but for its last entry, for blocks that
// do not draw the burst (a live or pending entry's, a fold's).
std::vector<transcript::HistoryEntry> contextBefore(const transcript::BoundedHistory& history,
                                                    size_t end,
                                                    const transcript::DisplayFlags& flags,
                                                    bool withRun = true);

}  // namespace veltra::chat
