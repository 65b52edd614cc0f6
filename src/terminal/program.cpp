#include "terminal/detail/program.hpp"

namespace veltra::terminal::detail {

programResult runProgram(const Context&, programModel&, sys::Reader&, sys::Writer&,
                         const programOptions&) {
  return {};
}

}  // namespace veltra::terminal::detail
