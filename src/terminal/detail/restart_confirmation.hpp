// The model of the restart prompt: what has been typed or pasted so far, and
// the cancellation when the person backs out.
#pragma once

#include <string>

#include "terminal/detail/program.hpp"

namespace veltra::terminal::detail {

class restartConfirmation final : public programModel {
 public:
  std::string input;
  // ContextCanceled() once Esc, Ctrl+C or Ctrl+D was pressed.
  Error err;

  programCommand Init() override;
  programCommand Update(const cellvane::Event& ev) override;
  std::string View() const override;
};

}  // namespace veltra::terminal::detail
