/*
 * Builds a page's footer from one set of key hints and one status text, with loading shown ahead
 * of an error and an error ahead of the idle text, then hands both to the caller's renderer.
 */
#include <algorithm>
#include <vector>

#include "tui/accounts/detail/report.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts::detail {

std::string reportFooter(const chrome::FooterRenderer& render, int width, bool loading,
                         std::string_view error, std::string_view idle) {
  std::vector<chrome::Hint> hints = {{"up down", "select"}, {"ctrl+r", "refresh"}, {"esc", "back"}};
  if (!error.empty()) hints = {{"ctrl+r", "retry"}, {"esc", "back"}};
  std::string status;
  if (loading) {
    status = chrome::FaintStyle().Render("loading…");
  } else if (!error.empty()) {
    status = chrome::FailureStyle().Render(error);
  } else if (!idle.empty()) {
    status = chrome::FaintStyle().Render(idle);
  }
  // An error kept during a reload is not flagged.
  return render(std::max(width, 1), hints, status, !loading && !error.empty());
}

}  // namespace veltra::accounts::detail
