/*
 * Switches a terminal to raw mode; the returned object carries the restore.
 */
#include "terminal/detail/raw_mode.hpp"

namespace veltra::terminal::detail {

Result<rawMode> rawMode::Enter(int fd) {
  rawMode m;
  if (Error err = m.mode_.MakeRaw(fd)) return err;
  return m;
}

}  // namespace veltra::terminal::detail
