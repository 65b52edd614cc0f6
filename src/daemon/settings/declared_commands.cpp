#include "daemon/settings/declared_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/submissions.hpp"
#include "daemon/sessions/compaction.hpp"
#include "daemon/settings/detail/declared_commands.hpp"
#include "daemon/settings/detail/page_actions.hpp"
#include "daemon/settings/detail/page_forms.hpp"
#include "daemon/settings/detail/pages.hpp"
#include "daemon/settings/page_forms.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kNamedArgumentsMessage =
    "this command accepts words in argument order or a JSON object with its declared argument "
    "names";
constexpr std::string_view kCompactionOperation = "putCompaction";
constexpr std::string_view kCompactionPath = "/sessions/{session_id}/compactions/{action_id}";

// The arguments as one JSON object, members in name order, values as given.
Result<std::string> argumentsObject(const FormMap& arguments) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [name, value] : arguments) {
    w.Key(name);
    w.Raw(value);
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

Result<CommandResult> submitInput(const Context& ctx, Connection* conn, const FormMap& arguments,
                                  const Session& session, const SessionCommand& command) {
  VELTRA_ASSIGN_OR_RETURN(std::string object, argumentsObject(arguments));
  InputSpec spec;
  spec.Kind = "command";
  spec.TargetID = command.CommandID;
  spec.Arguments = json::RawValue{std::move(object)};
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const OperationHandle> handle,
                          NewSubmission(session.ID, spec));
  VELTRA_RETURN_IF_ERROR(SubmitOperation(ctx, conn, handle).error());
  CommandResult out;
  out.Submitted = true;
  return out;
}

Result<CommandResult> compact(const Context& ctx, Connection* conn, const FormMap& arguments,
                              const Session& session, const SessionCommand& command) {
  const protocol::ActionOperation& op = command.Operation;
  if (command.Delivery != "mutation" || op.Method != "PUT" || op.PathTemplate != kCompactionPath) {
    return New("invalid compaction operation declaration");
  }
  std::string strategy;
  if (auto it = arguments.find("strategy"); it != arguments.end()) {
    VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(it->second));
    VELTRA_ASSIGN_OR_RETURN(strategy, doc.Root().GetString());
  }
  VELTRA_ASSIGN_OR_RETURN(CompactionResult result,
                          CompactSessionWithToken(ctx, conn, session.ID, strategy, ""));
  CommandResult out;
  out.Message = result.Message();
  VELTRA_ASSIGN_OR_RETURN(out.Body,
                          json::Encode(static_cast<const protocol::CompactionResult&>(result)));
  return out;
}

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

Result<CommandResult> InvokeDeclaredCommand(const Context& ctx, Connection* conn,
                                            const FormMap& arguments, const Session& session,
                                            const SessionCommand& command) {
  if (command.Delivery == "input") return submitInput(ctx, conn, arguments, session, command);
  if (command.Operation.OperationID == kCompactionOperation) {
    return compact(ctx, conn, arguments, session, command);
  }
  if (command.Operation.PathTemplate.empty()) {
    return New("the command has no declared HTTP operation");
  }
  VELTRA_ASSIGN_OR_RETURN(
      std::string reply,
      executeBoundOperation(ctx, conn, std::nullopt, arguments, &session, command.Operation));
  if (command.Delivery != "read") return extensionResult(reply);
  VELTRA_ASSIGN_OR_RETURN(PageDocument page,
                          readResultPage(reply, command.Name, command.Description));
  page.Session = std::make_shared<const Session>(session);
  // Refreshing runs the command again with the same arguments.
  page.read = std::make_shared<const pageRead>(
      pageRead{command.Name, command.Description, command.Operation, std::nullopt, arguments});
  CommandResult out;
  out.Page = std::move(page);
  out.Body = std::move(reply);
  return out;
}

}  // namespace veltra::daemon
