// The steps behind page_forms.hpp: typed text by the field's type, the value
// of a field left empty, and the check of a value that came from the daemon
// (defaults, displayed defaults, named slash-command arguments).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// Non-empty typed text as the field's raw JSON value: "text" and "secret" a
// JSON string; "boolean" exactly true or false; "integer" a signed 64-bit
// integer literal kept as typed, within minimum and maximum; "choice" a
// choice's label or its value's exact JSON text (choices in order, label
// before value); "hidden" the default as it stands. Any other type fails
// with "invalid %s value".
Result<std::string> parseActionFieldByType(std::string_view typed,
                                           const protocol::FormField& field);

// The value of a field the user left empty: nullopt leaves it out of the
// form. "text"/"secret": "%s is required" when required, else the empty
// string when it has a default (which is not used) and nothing otherwise;
// other types: the checked default, else "%s is required" or nothing.
Result<std::optional<std::string>> emptyActionFieldValue(const protocol::FormField& field);

// Whether a value from the daemon fits the field's type; the only failure is
// "invalid displayed default for %s".
Error validateFormValue(std::string_view value, const protocol::FormField& field);

// Two JSON texts hold the same value: structurally, object members in any
// order, numbers by their exact decimal text (1 and 1.0 differ). False when
// either is not exactly one JSON value.
bool sameJSONValue(std::string_view a, std::string_view b);

}  // namespace veltra::daemon
