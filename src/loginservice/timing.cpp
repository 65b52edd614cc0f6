/*
 * Gives every caller the same table, built on the first call.
 */
#include "loginservice/detail/timing.hpp"

namespace veltra::loginservice {

loginTiming& timing() {
  static loginTiming table;
  return table;
}

}  // namespace veltra::loginservice
