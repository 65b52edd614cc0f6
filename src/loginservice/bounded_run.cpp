#include "loginservice/bounded_run.hpp"

#include "platform/exit_status.hpp"

namespace veltra::loginservice {

std::string ProgramExitError::Message() const { return ExitStatusText(Status.raw); }

BoundedRunResult BoundedRun(const Context&, const BoundedRunOptions&) {
  return {{}, {}, New("not implemented")};
}

Result<std::string> LookPath(const std::string&) { return New("not implemented"); }

}  // namespace veltra::loginservice
