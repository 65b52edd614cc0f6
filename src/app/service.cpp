#include "app/service.hpp"

namespace veltra::app {

Error Service::DeleteSessions(const Context&, const std::vector<std::string>&) const {
  return New("deleting sessions is not built yet");
}

Result<std::optional<daemon::StorageReport>> Service::StorageReport(const Context&) const {
  return New("the online storage report is not built yet");
}

}  // namespace veltra::app
