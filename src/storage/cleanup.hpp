// What a cleanup asks for, the checked plan that is shown and confirmed,
// and what a file cleanup did.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/sessions/usage.hpp"
#include "platform/json/fields.hpp"
#include "storage/detail/file_identity.hpp"

namespace veltra::storage {

struct CleanupOptions {
  std::vector<std::string> Sessions;  // full session identifiers to delete
  bool All = false;                   // after normalisation: the three file options
  bool OldKernels = false;
  bool Backups = false;
  bool Vacuum = false;
};

// The outcome of a file cleanup, also the storage tool's answer record.
struct CleanupResult {
  bool VacuumSkipped = false;
  bool Vacuumed = false;
  int64_t Before = 0;
  int64_t After = 0;
};
template <typename R = CleanupResult>
constexpr auto JsonFields(const CleanupResult*) {
  using namespace json;
  return Fields("storage.CleanupResult", Field(&R::VacuumSkipped, "VacuumSkipped", Required),
                Field(&R::Vacuumed, "Vacuumed", Required), Field(&R::Before, "Before", Required),
                Field(&R::After, "After", Required));
}

struct Service;

// Made by PlanCleanup; not changed afterwards.
class CleanupPlan {
 public:
  daemon::StorageReport Preview() const { return preview_; }
  CleanupOptions Options() const { return options_; }

 private:
  friend struct Service;
  CleanupOptions options_;
  std::string home_;
  daemon::StorageReport preview_;
  // Every path of the preview's OldKernels and OldBackups; empty for a
  // session deletion. A zero plan has none.
  std::map<std::string, detail::fileIdentity> snapshot_;
  bool hasSnapshot_ = false;
};

}  // namespace veltra::storage
