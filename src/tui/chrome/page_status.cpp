/*
 * Numbers page requests and lets only the reply to the current one change a page's status.
 */
#include "tui/chrome/page_status.hpp"

#include <atomic>

#include "cellvane/styled_string.hpp"
#include "tui/chrome/safe.hpp"

namespace veltra::chrome {

int64_t nextPageGeneration() {
  static std::atomic<int64_t> counter{0};
  // fetch_add returns the old value, so numbering starts at 1 and a default Generation of 0
  // matches no issued number.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void PageStatus::SetSize(int width, int height) {
  Width = width;
  Height = height;
}

bool PageStatus::settle(int64_t generation, const veltra::Error& err, bool& busy) {
  if (generation != Generation) return false;
  // Cleared before the error test, so failure ends the wait too.
  busy = false;
  if (err) {
    Error = chrome::Safe(err.Message());
    return false;
  }
  return true;
}

PageStatus newPageStatus() {
  PageStatus status;
  status.Loading = true;
  status.Generation = nextPageGeneration();
  return status;
}

}  // namespace veltra::chrome
