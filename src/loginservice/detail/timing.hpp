// The time limits of the user-manager runs, in one table that tests swap.
#pragma once

#include <chrono>

namespace veltra::loginservice {

struct loginTiming {
  // One run of systemctl by Service::manager.
  std::chrono::steady_clock::duration managerLimit = std::chrono::seconds(15);
};

// The table in force.
loginTiming& timing();

// Replaces the table for a scope (tests) and restores it afterwards.
class ScopedLoginTiming {
 public:
  explicit ScopedLoginTiming(loginTiming replacement) : saved_(timing()) { timing() = replacement; }
  ~ScopedLoginTiming() { timing() = saved_; }
  ScopedLoginTiming(const ScopedLoginTiming&) = delete;
  ScopedLoginTiming& operator=(const ScopedLoginTiming&) = delete;

 private:
  loginTiming saved_;
};

}  // namespace veltra::loginservice
