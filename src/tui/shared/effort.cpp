/*
 * Resolves a stored reasoning choice to a level and words the result for the screen.
 * reasoningValue chains the two steps: reasoningEffort settles "default" and "inherit", then
 * reasoningName names the level. reasoningSource repeats the same case split to explain the
 * result, so a change to how choices resolve has to be made in both. The naming functions read the
 * current names style on each call and keep nothing themselves.
 */
#include "tui/shared/effort.hpp"

#include <algorithm>
#include <string>

#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "tui/shared/detail/lower.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::tuishared {

bool concreteEffort(std::string_view effort) {
  return !effort.empty() && effort != "inherit" && effort != "default";
}

std::string reasoningEffort(std::string_view choice, std::string_view modelDefault,
                            std::string_view profileEffort) {
  if (choice == "default") return std::string(modelDefault);
  if (choice == "inherit") {
    // With a model default of "medium", a profile effort of "high" gives "high", while a profile
    // effort of "default" gives "medium".
    return std::string(concreteEffort(profileEffort) ? profileEffort : modelDefault);
  }
  return std::string(choice);
}

std::vector<std::string> levelChoices(const std::vector<std::string>& levels,
                                      std::string_view defaultLevel) {
  std::vector<std::string> out;
  // One spare place is enough: the two additions below exclude each other, as one needs an empty
  // defaultLevel and the other a non-empty one.
  out.reserve(levels.size() + 1);
  if (defaultLevel.empty()) out.emplace_back("inherit");
  out.insert(out.end(), levels.begin(), levels.end());
  // Levels "low" and "high" with the default "medium" give "low", "high", "medium", so the default
  // can be picked even when it is not listed.
  if (!defaultLevel.empty() &&
      std::find(levels.begin(), levels.end(), defaultLevel) == levels.end()) {
    out.emplace_back(defaultLevel);
  }
  return out;
}

std::vector<std::string> effortSteps(const std::vector<std::string>& levels) {
  std::vector<std::string> out;
  for (const std::string& l : levels) {
    if (l != "none" && l != "off") out.push_back(l);
  }
  return out;
}

std::string nameCase(std::string_view text) {
  // The identifiers style is lower-cased here too, so fixed words such as "Default" become
  // "default" under it.
  if (CurrentTerminalPrefs().Names == NameStyle::Names) return std::string(text);
  return detail::lowerRunes(text);
}

std::string reasoningName(std::string_view level) {
  // Tested before the identifiers style, which would otherwise return an empty name.
  if (level.empty()) return nameCase("Provider default");
  if (CurrentTerminalPrefs().Names == NameStyle::IDs) return std::string(level);
  if (level == "xhigh") return nameCase("Extra high");
  std::string s(level);
  // Only an ASCII first letter is raised. nameCase lowers it again unless the names style is set:
  // "high" becomes "High" and then, under the lower-case style, "high".
  if (s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return nameCase(s);
}

std::string effortChoiceLabel(std::string_view choice) {
  if (choice.empty()) return nameCase("Previous setting");
  if (choice == "default" || choice == "inherit") return nameCase("Default");
  return reasoningName(choice);
}

std::string reasoningValue(std::string_view choice, std::string_view modelDefault,
                           std::string_view profileEffort) {
  if (choice.empty()) return "Previous setting";
  return reasoningName(reasoningEffort(choice, modelDefault, profileEffort));
}

std::string reasoningSource(std::string_view choice, std::string_view modelDefault,
                            std::string_view defaultSource, std::string_view profileName,
                            std::string_view profileEffort) {
  if (choice.empty()) return "Previous setting; choose Default to follow current defaults";
  if (choice != "default" && choice != "inherit") return "Override for this session";
  // Overrides have already returned, so what falls past this test is "default", or "inherit" with
  // a profile that names no level; both follow the model's default.
  if (choice == "inherit" && concreteEffort(profileEffort)) {
    return "From " + std::string(profileName) + " profile";
  }
  // Tested before modelDefault, so a default from this source is reported as the fallback even
  // when modelDefault holds a level.
  if (defaultSource == "veltra") return "Veltra fallback";
  if (!modelDefault.empty()) return "Model default";
  return "Chosen by the provider";
}

size_t utf16Length(std::string_view text) {
  size_t n = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const DecodedRune r = DecodeRune(rest);
    // A zero width still drops one byte, so the loop is sure to end.
    rest.remove_prefix(r.width == 0 ? 1 : r.width);
    n += r.rune > 0xFFFF ? 2 : 1;
  }
  return n;
}

Error validateModelID(std::string_view id) {
  const std::string_view trimmed = TrimSpace(id);
  // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would compare as
  // negative and count as controls. Only the verdict is returned, so a caller that wants the
  // trimmed id has to trim it itself.
  const bool control = std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  if (trimmed.empty() || control || utf16Length(trimmed) > 512) {
    return New("enter a model id of 1–512 characters");
  }
  return {};
}

}  // namespace veltra::tuishared
