// The wording of a failed daemon operation in a notice, which every screen
// that calls the daemon shows the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::tuishared {

// The notice text of a failed daemon operation: uncertain unchanged when the
// outcome of the operation is unknown (err is or wraps an uncertain-outcome
// error), else prefix followed by the error's text (made safe to show). The
// prefix carries its own separator, such as ": ".
std::string OperationError(const Error& err, std::string_view prefix, std::string_view uncertain);

}  // namespace veltra::tuishared
