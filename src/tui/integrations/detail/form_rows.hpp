// The rows of an open form in place of a page's list: scrolled so that the
// focused field stays in view, each led by a blank, with the page's row map
// following the scrolled rows.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tui/chrome/layout.hpp"

namespace veltra::tuiintegrations::detail {

// Form has Focus and view(width, RowPick*); the form is copied, so the rows
// draw what it was when the page was built.
template <typename Form>
chrome::Rows scrolledFormRows(Form form, std::shared_ptr<chrome::RowPick> pick) {
  return [form = std::move(form), pick = std::move(pick)](int width, int height) {
    const int first = std::max(form.Focus - height + 2, 0);
    chrome::RowPick local;
    std::vector<std::string> rows = form.view(std::max(width - 1, 1), pick ? &local : nullptr);
    if (pick) {
      for (const auto& [row, item] : local.rows) {
        if (row >= first) pick->rows[row - first] = item;
      }
    }
    std::vector<std::string> shown;
    for (int i = first;
         i < static_cast<int>(rows.size()) && static_cast<int>(shown.size()) < height; ++i) {
      shown.push_back(" " + rows[static_cast<size_t>(i)]);
    }
    return shown;
  };
}

}  // namespace veltra::tuiintegrations::detail
