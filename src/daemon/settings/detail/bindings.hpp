// Resolving action bindings (bindings.hpp) against their documents, the text
// of a resolved value for paths, queries and headers, and the checks and the
// writer that build a request body from pointer keys. Pure functions; every
// failure is a plain error with a fixed text, apart from the omitted form
// member, which has its own type.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/page_values.hpp"
#include "daemon/settings/bindings.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

struct Session;

// A form binding named a member that the form map does not hold: the field
// was left out. Query parameters and body members bound to it are then
// omitted rather than failing. Text "form field <Field> is omitted".
class missingFormBindingError : public ErrorNode {
 public:
  explicit missingFormBindingError(std::string field) : Field(std::move(field)) {}
  std::string Message() const override;

  std::string Field;  // the unescaped pointer token
};

// Reads a binding's JSON text: null reads as a binding with an empty source;
// anything but an object or null, or a member of the wrong JSON type, is the
// JSON reader's error.
Result<ActionBinding> readBinding(std::string_view binding);

// Resolves one binding to a raw JSON value. The documents are JSON texts, or
// nullopt when absent (the form document is always present during an
// action). Failures: "literal binding requires a value", "action requires
// its displayed row or session", "unknown binding source", "invalid JSON
// pointer", "binding array index is missing", "binding pointer does not name
// an object field", "binding field %q is missing", missingFormBindingError.
Result<std::string> resolveBinding(std::string_view binding, std::optional<std::string_view> row,
                                   std::optional<std::string_view> form,
                                   std::optional<std::string_view> session);

// The documents a binding reads: the row's wire record, the session's wire
// record and the form map as one JSON object ({} when empty), each written as
// JSON. Fails only when a record or a form value cannot be written.
Result<std::string> rowDocument(const PageRow& row);
Result<std::string> sessionDocument(const Session& session);
Result<std::string> formDocument(const FormMap& form);

// The text of a resolved value in a path, query or header: a string's
// contents (null gives ""), a boolean or number exactly as written. An object
// or array fails with "path, query, and header bindings require scalar
// values", anything not JSON with "invalid binding value".
Result<std::string> bindingText(std::string_view value);

// Checks the body binding keys before any is resolved: "body binding keys
// must be JSON pointers", "invalid JSON pointer escape in %q" (the key),
// "overlapping body bindings" when one key continues another at a "/".
Error validateBodyBindings(const std::map<std::string, json::RawValue>& bindings);

// Stores value in body at pointer, making the intermediate objects (numeric
// tokens make members, never arrays). "body binding keys must be JSON
// pointers" for a pointer without its leading "/", "overlapping body
// bindings" when a step meets a member that is not an object.
Error setBodyPointer(std::map<std::string, DynamicValue>& body, std::string_view pointer,
                     DynamicValue value);

}  // namespace veltra::daemon
