// What the two report pages ("/quota" and "/usage") share: their footer.
#pragma once

#include <string>
#include <string_view>

#include "tui/chrome/hints.hpp"

namespace veltra::accounts::detail {

// The report footer: "up down" select, "ctrl+r" refresh and "esc" back
// ("ctrl+r" retry and "esc" back after a failure); its status "loading…"
// while loading, the error (kept in view) after a failure, else idle, all
// but the error in the hint style.
std::string reportFooter(const chrome::FooterRenderer& render, int width, bool loading,
                         std::string_view error, std::string_view idle);

}  // namespace veltra::accounts::detail
