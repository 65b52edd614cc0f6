#include "storage/cleanup.hpp"

#include "storage/service.hpp"

namespace veltra::storage {

Result<CleanupPlan> Service::PlanCleanup(const Context&, const CleanupOptions&) const {
  return New("storage cleanup is not built yet");
}

Result<CleanupResult> Service::ApplyCleanup(const Context&, const CleanupPlan&) const {
  return New("storage cleanup is not built yet");
}

}  // namespace veltra::storage
