#include "terminal/service.hpp"

namespace veltra::terminal {

bool IsTTY(const sys::Reader*, const sys::Writer*) { return false; }

bool Confirmed(std::string_view) { return false; }

Result<bool> Service::ConfirmCleanup(bool) const { return false; }

Result<bool> Service::ConfirmRestart(const Context&, std::string_view, std::string_view,
                                     const daemon::ConnectionSnapshot&) const {
  return false;
}

}  // namespace veltra::terminal
