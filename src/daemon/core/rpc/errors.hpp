// The daemon packages' own error helpers: the field error that reply decoders
// return (the executors turn it into a ProtocolError's Field) and the lenient
// reader of problem replies.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "daemon/core/errors.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Names the reply field that a decoder found missing or invalid: "<field>:
// <cause>". Its cause is not exposed for unwrapping; the executors turn it
// into a ProtocolError whose Field is this field.
class responseFieldError : public ErrorNode {
 public:
  responseFieldError(Error cause_, std::string field_)
      : cause(std::move(cause_)), field(std::move(field_)) {}

  std::string Message() const override;

  Error cause;
  std::string field;
};

// A responseFieldError with the cause "required field is missing or invalid".
Error newResponseFieldError(std::string field);

// Reads a problem reply ({"code", "detail", "title", "decision"}) leniently:
// a body that is not such an object leaves code, message and decision empty.
// Never fails; the result always holds an APIError with the given status.
Error decodeAPIError(int status, std::string_view body);
// The same, as the record.
APIError parseAPIError(int status, std::string_view body);

}  // namespace veltra::daemon
