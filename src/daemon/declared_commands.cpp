#include "daemon/declared_commands.hpp"

#include <utility>

#include "daemon/detail/declared_commands.hpp"
#include "daemon/detail/operation.hpp"
#include "daemon/detail/page_forms.hpp"
#include "daemon/page_forms.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kNamedArgumentsMessage =
    "this command accepts words in argument order or a JSON object with its declared argument "
    "names";

}  // namespace

std::pair<std::string_view, std::string_view> cutWord(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    DecodedRune r = DecodeRune(text.substr(at));
    if (IsSpaceRune(r.rune)) {
      return {text.substr(0, at), TrimSpace(text.substr(at + r.width))};
    }
    at += r.width;
  }
  return {text, {}};
}

Result<FormMap> namedCommandArguments(std::string_view text, const SessionCommand& command) {
  auto members = object(text);
  if (!members.ok()) return New(std::string(kNamedArgumentsMessage));
  for (const CommandArgument& argument : command.Arguments) {
    auto it = members->find(argument.Name);
    if (it != members->end()) {
      VELTRA_RETURN_IF_ERROR(validateFormValue(it->second.text, argument.Field()));
    } else if (argument.Required) {
      return New("missing command argument: " + argument.Name);
    }
  }
  FormMap out;
  for (auto& [name, value] : *members) {
    bool declared = false;
    for (const CommandArgument& argument : command.Arguments) declared |= argument.Name == name;
    if (!declared) return New("unknown command argument: " + name);
    out.emplace(name, std::move(value.text));
  }
  return out;
}

Result<FormMap> ParseCommandArguments(std::string_view text, const SessionCommand& command) {
  text = TrimSpace(text);
  const std::vector<CommandArgument>& arguments = command.Arguments;
  if (arguments.size() > 1 && text.starts_with('{')) return namedCommandArguments(text, command);
  if (arguments.empty()) {
    if (!text.empty()) return New(command.Name + " takes no arguments");
    return FormMap{};
  }
  FormMap out;
  std::string_view rest = text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view piece = rest;
    if (i + 1 < arguments.size()) std::tie(piece, rest) = cutWord(rest);
    if (piece.empty() && !arguments[i].Required) continue;
    VELTRA_ASSIGN_OR_RETURN(std::optional<std::string> value,
                            actionFieldValue(piece, arguments[i].Field()));
    if (value) out.insert_or_assign(arguments[i].Name, std::move(*value));
  }
  return out;
}

}  // namespace veltra::daemon
