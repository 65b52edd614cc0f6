// How a paged read reports a walk that its pages' cursors broke: the field
// error that walkPages returns for a repeated cursor is, like every field
// error of a reply, an invalid response of the operation.
#pragma once

#include <string>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// err unchanged, unless it is a bare field error: then the "invalid_response"
// ProtocolError of operationName that names its field.
inline Error pagedReadFailure(std::string operationName, Error err) {
  if (!err || As<ProtocolError>(err) != nullptr) return err;
  const auto* field = As<responseFieldError>(err);
  if (field == nullptr) return err;
  std::string name = field->field;
  return MakeError<ProtocolError>(std::move(err), CodeInvalidResponse, std::move(operationName),
                                  std::move(name));
}

}  // namespace veltra::daemon
