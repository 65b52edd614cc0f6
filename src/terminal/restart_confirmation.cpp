#include "terminal/detail/restart_confirmation.hpp"

namespace veltra::terminal::detail {

programCommand restartConfirmation::Init() { return programCommand::none; }

programCommand restartConfirmation::Update(const cellvane::Event&) { return programCommand::none; }

std::string restartConfirmation::View() const { return "Restart Veltra? [y/N] " + input; }

}  // namespace veltra::terminal::detail
