#include "tui/shared/operation_error.hpp"

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"

namespace veltra::tuishared {

std::string OperationError(const Error& err, std::string_view prefix, std::string_view uncertain) {
  if (As<daemon::UncertainOutcomeError>(err) != nullptr) return std::string(uncertain);
  return std::string(prefix) + cellvane::SafeText(err.Message());
}

}  // namespace veltra::tuishared
