/*
 * Answers the binding calls with one and the same error, whatever their arguments: no input is
 * read and the body map passed to setBodyPointer is left as it was. Callers therefore have to take
 * their failure path. Apart from that, it defines the JSON support of ActionBinding and words the
 * error for an omitted form field.
 */
#include "daemon/bindings.hpp"

#include "daemon/detail/bindings.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

VELTRA_JSON_DEFINE(ActionBinding)

namespace {
// Error converts to any Result, so this one helper serves both kinds of return type.
Error notYet() { return New("action bindings are not built yet"); }
}  // namespace

Result<json::RawValue> EncodeActionBinding(const ActionBinding&) { return notYet(); }
Result<json::RawValue> LiteralBinding(std::string_view) { return notYet(); }

std::string missingFormBindingError::Message() const {
  return "form field " + Field + " is omitted";
}

Result<ActionBinding> readBinding(std::string_view) { return notYet(); }
Result<std::string> resolveBinding(std::string_view, std::optional<std::string_view>,
                                   std::optional<std::string_view>,
                                   std::optional<std::string_view>) {
  return notYet();
}
Result<std::string> rowDocument(const PageRow&) { return notYet(); }
Result<std::string> sessionDocument(const Session&) { return notYet(); }
Result<std::string> formDocument(const FormMap&) { return notYet(); }
Result<std::string> bindingText(std::string_view) { return notYet(); }
Error validateBodyBindings(const std::map<std::string, json::RawValue>&) { return notYet(); }
Error setBodyPointer(std::map<std::string, DynamicValue>&, std::string_view, DynamicValue) {
  return notYet();
}

}  // namespace veltra::daemon
