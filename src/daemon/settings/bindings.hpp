// Where one request value of a declared page action comes from: a literal,
// the form the user filled, the row shown on the page or the page's session,
// and for the documents which part of them, by a JSON pointer. Declared
// operations carry one binding per path placeholder, query parameter, header
// and body member; the resolution lives in detail/bindings.hpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/declare.hpp"

namespace veltra::daemon {

struct ActionBinding {
  std::string Source;  // "literal", "form", "row" or "session"
  // The value of a literal binding; empty when absent ("null" is a value).
  json::RawValue Value;
  // JSON pointer into the source document; empty names the whole document.
  std::string Pointer;
};
template <typename R = ActionBinding>
constexpr auto JsonFields(const ActionBinding*) {
  using namespace json;
  return Fields("daemon.ActionBinding", Field(&R::Source, "source", MayBeAbsent | OmitEmpty),
                Field(&R::Value, "value", MayBeAbsent | OmitEmpty),
                Field(&R::Pointer, "pointer", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(ActionBinding)

// The binding as the JSON object a declared operation carries; fails when a
// literal's value is not exactly one JSON value.
Result<json::RawValue> EncodeActionBinding(const ActionBinding& binding);
// A literal binding of one JSON value ({"source":"literal","value":...}).
Result<json::RawValue> LiteralBinding(std::string_view valueJSON);

}  // namespace veltra::daemon
