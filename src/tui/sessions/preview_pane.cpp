// The preview pane of the sessions page.
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {

std::vector<std::string> SessionViewer::previewPane(int width, int height) {
  return std::vector<std::string>(static_cast<size_t>(std::max(height, 0)),
                                  std::string(static_cast<size_t>(std::max(width, 0)), ' '));
}

}  // namespace veltra::sessions
