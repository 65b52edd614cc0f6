// The chat's reasoning-effort selector: the levels of the session's model
// listed in place of the composer, the default and unsupported ones marked,
// the highlighted choice described, and the choice it sends back.
#include <algorithm>
#include <string>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/effort.hpp"

namespace veltra::chat {

namespace {

// Compares the exact string, case included. An empty list matches nothing, so a selector opened
// without levels treats each named level as unlisted.
bool listed(const std::vector<std::string>& levels, std::string_view level) {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

}  // namespace

// Resolves the level that effortDefaultChoice stands for, not the level in force, so a highlighted
// row can be compared with it. The result may be empty, and rebuildEffortOptions then falls back
// to "inherit".
std::string chatRecord::resolvedEffortDefault() const {
  return tuishared::reasoningEffort(effortDefaultChoice, effortDefault, effortProfile);
}

// The levels and effortDefaultChoice must be set before the options are rebuilt, because
// resolvedEffortDefault and levelChoices read them there. An explicit Effort such as "high" makes
// "inherit" the default choice; only "default" keeps itself.
void chatRecord::openEffortSelector(std::vector<std::string> levels) {
  effortLevels = std::move(levels);
  effortDefaultChoice = Effort == "default" ? "default" : "inherit";
  rebuildEffortOptions(tuishared::reasoningEffort(Effort, effortDefault, effortProfile));
  TextArea.Reset();
  if (History) syncLayout();
}

// Highlights the row equal to current, or to the default when current is empty. If no row matches,
// the highlight stays on row 0. With rows low, medium, high and current "high", effortSelected
// becomes 2.
void chatRecord::rebuildEffortOptions(std::string_view current) {
  const std::string fallback = resolvedEffortDefault();
  effortOptions = tuishared::levelChoices(effortLevels, fallback);
  std::string want(current);
  if (want.empty()) want = fallback.empty() ? "inherit" : fallback;
  effortSelected = 0;
  for (size_t i = 0; i < effortOptions.size(); ++i) {
    if (effortOptions[i] == want) {
      effortSelected = static_cast<int>(i);
      break;
    }
  }
}

// Turns the highlighted row back into the value to store. The default's row gives
// effortDefaultChoice rather than its level name, so the session goes on following the default:
// with "medium" as the inherited default, choosing "medium" returns "inherit" and choosing "high"
// returns "high".
std::string chatRecord::selectedEffort() const {
  if (effortOptions.empty()) return Effort;
  const std::string& option = effortOptions[static_cast<size_t>(
      std::clamp(effortSelected, 0, static_cast<int>(effortOptions.size()) - 1))];
  if (option == "inherit" || option == resolvedEffortDefault()) return effortDefaultChoice;
  return option;
}

// The highlighted choice has to resolve to the fallback itself: "default" does so directly,
// "inherit" only when the profile sets no concrete effort that would come first.
bool chatRecord::usesAdapterEffortDefault() const {
  if (effortDefaultSource != "veltra") return false;
  const std::string choice = selectedEffort();
  return choice == "default" || (choice == "inherit" && !tuishared::concreteEffort(effortProfile));
}

// Ten rows of the height are held back for the rest of the screen, but at least one option shows:
// height 24 with 20 options gives 14, height 8 gives 1.
int chatRecord::effortVisibleRows() const {
  if (effortOptions.empty()) return 0;
  return std::min(std::max(Height - 10, 1), static_cast<int>(effortOptions.size()));
}

// Centres the highlight, then clips the window to the list. With 20 options and 14 visible,
// selection 10 starts at 3, selection 18 at 6 instead of 11, and selection 2 at 0.
int chatRecord::effortWindowStart() const {
  const int visible = effortVisibleRows();
  const int start = effortSelected - visible / 2;
  return std::max(std::min(start, static_cast<int>(effortOptions.size()) - visible), 0);
}

std::string chatRecord::effortSelectorView() const {
  const int width = std::max(Width, 1);
  const std::string fallback = resolvedEffortDefault();
  const int start = effortWindowStart();
  const int visible = effortVisibleRows();
  std::string out;
  for (int i = start; i < start + visible; ++i) {
    const std::string& option = effortOptions[static_cast<size_t>(i)];
    std::string text;
    if (option == "inherit") {
      text = "Provider default · level not reported";
    } else {
      text = tuishared::reasoningName(option);
      bool unsupported = !listed(effortLevels, option);
      // A default the daemon supplied as its own fallback is not unsupported
      // when the highlighted choice resolves to it.
      if (unsupported && option == fallback) unsupported = !usesAdapterEffortDefault();
      // Unsupported takes precedence over Default, so a default the model does not list is not
      // offered as a normal one.
      if (unsupported) {
        text += " · Unsupported";
      } else if (option == fallback) {
        text += " · Default";
      }
    }
    const bool selected = i == effortSelected;
    // Both prefixes have the same width, so rows do not shift as the highlight moves. The cut is
    // made before styling, which keeps the escape sequences whole.
    const std::string line =
        terminalui::Truncate((selected ? "● " : "  ") + chrome::Safe(text), width, "…");
    if (!out.empty()) out += "\n";
    out += selected ? chrome::SelectedStyle().Bold(true).Render(line)
                    : chrome::TextStyle().Render(line);
  }
  return out;
}

// Checks the resolved level, not the stored choice, since "inherit" and "default" are not level
// names. An empty level skips the warning and goes straight to its source.
std::string chatRecord::effortSelectorDescription() const {
  const std::string choice = selectedEffort();
  const std::string level = tuishared::reasoningEffort(choice, effortDefault, effortProfile);
  if (!level.empty() && !listed(effortLevels, level) && !usesAdapterEffortDefault()) {
    return "Unsupported by this model; choose another level or use ctrl+t for the model default";
  }
  return tuishared::reasoningSource(choice, effortDefault, effortDefaultSource, Provider,
                                    effortProfile);
}

std::string chatRecord::effortSelectorHint() const {
  std::string hint = "↑↓ choose · enter · esc";
  if (selectedEffort() != "inherit") hint += " · ctrl+x reset";
  if (tuishared::concreteEffort(effortProfile)) {
    hint += " · ctrl+t ";
    // Names where ctrl+t leads, which is the opposite of the present default choice.
    hint += effortDefaultChoice == "default" ? "profile default" : "model default";
  }
  return hint;
}

std::vector<std::string> chatRecord::effortSelectorLines() const {
  const int width = std::max(Width, 1);
  std::vector<std::string> lines;
  lines.emplace_back();
  // The first line names the highlighted choice, so it follows the arrows.
  const std::string value =
      tuishared::reasoningValue(selectedEffort(), effortDefault, effortProfile);
  lines.push_back(chrome::BoldStyle().Render(
      terminalui::Truncate("reasoning · " + chrome::Safe(value), width, "")));
  lines.push_back(chrome::FaintStyle().Render(
      terminalui::Truncate(chrome::Safe(effortSelectorDescription()), width, "…")));
  const std::string options = effortSelectorView();
  for (std::string_view l : terminalui::SplitLines(options)) lines.emplace_back(l);
  lines.push_back(
      chrome::FaintStyle().Render(terminalui::Truncate(effortSelectorHint(), width, "")));
  return lines;
}

}  // namespace veltra::chat
