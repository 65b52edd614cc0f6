/*
 * Keeps one mutable timing object, shared by the whole process.
 */
#include "localdaemon/detail/timing.hpp"

namespace veltra::localdaemon {

timing& Timing() {
  static timing current;
  return current;
}

}  // namespace veltra::localdaemon
