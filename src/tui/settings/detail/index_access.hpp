// The one way into a settings index's list and panes from outside its own
// methods (the index names it its friend): newSettingsIndex sets the filter
// up through it, and the tests read and set through it the rows, panes,
// problem and load generation that a key or a reply leaves.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "tui/settings/index.hpp"

namespace veltra::settings::detail {

// Index: settingsIndex or const settingsIndex; the reference handed back is
// as const as the index.
template <typename Index>
concept anIndex = std::same_as<std::remove_const_t<Index>, settingsIndex>;

struct indexAccess {
  template <anIndex Index>
  static auto& listView(Index& index) {
    return index.listView;
  }
  template <anIndex Index>
  static auto& panes(Index& index) {
    return index.panes;
  }
  template <anIndex Index>
  static auto& problem(Index& index) {
    return index.problem;
  }
  template <anIndex Index>
  static auto& generation(Index& index) {
    return index.generation;
  }
  template <anIndex Index>
  static auto& inDirectory(Index& index) {
    return index.inDirectory;
  }
  static void setDestinations(settingsIndex& index, bool session) {
    index.setDestinations(session);
  }
};

}  // namespace veltra::settings::detail
