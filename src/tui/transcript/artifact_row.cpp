// The in-band "open artifact" row of a tool activity.
#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::transcript {

// Builds the row that opens an artifact, or an empty string when the activity carries none.
// Versions below 2 read as made; later ones read as updated and show their number.
std::string artifactRow(int width, const daemon::ToolActivity& activity) {
  if (!activity.Artifact) return {};
  const auto& artifact = *activity.Artifact;
  const std::string target = chrome::Safe(activity.Target);
  const std::string text =
      artifact.Version < 2
          ? "↗ open artifact veltra made for you: " + target
          : fmt::format("↗ open artifact veltra updated: {} · v{}", target, artifact.Version);
  // The version is in the mark as well: ID a at version 3 gives "a.3", so each version's row names
  // its own target.
  const std::string mark =
      actionMark(ActionArtifact, fmt::format("{}.{}", artifact.ID, artifact.Version));
  const std::string tail = chrome::FaintStyle().Render(" · ") + chrome::TextStyle().Render("⧉");
  return mark + fit(chrome::BusyStyle().Render(text), tail, width);
}

}  // namespace veltra::transcript
