// Reasoning-effort choices and how they are named, shared by the model
// picker, the chat's effort selector and the chat's header, and the check of
// a typed model identifier, shared by the model picker and the login page.
//
// A choice is empty (keep the previous setting), "default" (the model's
// default level), "inherit" (the profile's level when it names one, else the
// model's default) or a level the daemon lists for the model. The names
// follow the user's model-name style (tui.json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::tuishared {

// Whether a profile's effort names a level: not empty, "inherit" or
// "default".
bool concreteEffort(std::string_view effort);
// The level a choice stands for: "default" the model's default, "inherit"
// the profile's effort when concrete (else the model's default), anything
// else itself. May be empty.
std::string reasoningEffort(std::string_view choice, std::string_view modelDefault,
                            std::string_view profileEffort);
// The choices offered for levels: the levels, then defaultLevel when it is
// not among them; "inherit" first instead when defaultLevel is empty.
std::vector<std::string> levelChoices(const std::vector<std::string>& levels,
                                      std::string_view defaultLevel);
// The levels a ladder draws: all but "none" and "off".
std::vector<std::string> effortSteps(const std::vector<std::string>& levels);
// The text as written under the names style, else lower-cased.
std::string nameCase(std::string_view text);
// The display name of a level: "Provider default" for none, the raw level
// under the identifiers style, "Extra high" for "xhigh", else the level with
// its first letter upper-cased (through nameCase).
std::string reasoningName(std::string_view level);
// The label of a choice: "Previous setting" for none, "Default" for
// "default" and "inherit", else reasoningName.
std::string effortChoiceLabel(std::string_view choice);
// What a choice resolves to, by name: "Previous setting" for none.
std::string reasoningValue(std::string_view choice, std::string_view modelDefault,
                           std::string_view profileEffort);
// Where a choice's level comes from ("Override for this session", "From
// work profile", "Model default", ...).
std::string reasoningSource(std::string_view choice, std::string_view modelDefault,
                            std::string_view defaultSource, std::string_view profileName,
                            std::string_view profileEffort);

// The length of text in UTF-16 code units: a character above U+FFFF counts
// 2, any other 1 (a byte that is not UTF-8 counts 1).
size_t utf16Length(std::string_view text);
// A model identifier the user typed: trimmed, 1 to 512 UTF-16 units and no
// control character (below U+0020 or U+007F); otherwise "enter a model id
// of 1–512 characters".
Error validateModelID(std::string_view id);

}  // namespace veltra::tuishared
