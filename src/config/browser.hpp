// Opening a link in the desktop's browser.
#pragma once

#include <string_view>

namespace veltra::config {

// Starts "xdg-open" with url as its only argument and returns at once; a
// background thread reaps it. Only http and https URLs are handed over;
// anything else, and an opener that cannot be started, is silently dropped.
void OpenBrowser(std::string_view url);

}  // namespace veltra::config
