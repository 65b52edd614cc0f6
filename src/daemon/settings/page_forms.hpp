// Form fields of page actions, slash commands and sign-in flows: the JSON
// value of what the user typed for a field, the choice a picker preselects,
// and a field's displayed default taken from the shown row or session.
// Values travel as raw JSON texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/page_values.hpp"
#include "platform/error.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

struct Session;

// The raw JSON value of a field from the text the user typed: a "hidden"
// field takes its checked default whatever was typed, non-empty text is
// converted by the field's type, empty text takes the field's empty value.
// No value (nullopt) means the field is left out of the form map. Messages
// name the field by its label: "invalid %s value", "%s is outside its
// permitted range", "choose one of the values for %s", "%s is required",
// "invalid displayed default for %s". Public despite its lower-case name:
// the front-ends' forms call it for every answered field.
Result<std::optional<std::string>> actionFieldValue(std::string_view typed,
                                                    const protocol::FormField& field);

// The 0-based index of the entry a "choice" or "boolean" picker preselects:
// for "boolean" 1 when the default is true, else 0; otherwise the first
// choice whose value equals the default (numbers by their exact text), else
// 0. A default that is not JSON gives 0.
size_t FormChoiceDefault(const protocol::FormField& field);

// The field with its default replaced by the value its default_binding names
// in the row's or the session's wire record (row and session may be null:
// not shown). A field without default_binding comes back unchanged. Fails
// with "invalid displayed default source for %s" for a source other than
// "row" and "session", with the binding's failures ("action requires its
// displayed row or session", a missing member) and with "invalid displayed
// default for %s"; on failure the caller keeps its field as it was.
Result<protocol::FormField> ResolveFormField(const PageRow* row, const Session* session,
                                             const protocol::FormField& field);

}  // namespace veltra::daemon
