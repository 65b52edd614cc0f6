/*
 * Checks for an uncertain outcome first, since a failure prefix would then claim too much; only
 * the error's own text passes through Safe.
 */
#include "tui/shared/operation_error.hpp"
#include "tui/chrome/safe.hpp"

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"

namespace veltra::tuishared {

std::string OperationError(const Error& err, std::string_view prefix, std::string_view uncertain) {
  if (As<daemon::UncertainOutcomeError>(err) != nullptr) return std::string(uncertain);
  return std::string(prefix) + chrome::Safe(err.Message());
}

}  // namespace veltra::tuishared
