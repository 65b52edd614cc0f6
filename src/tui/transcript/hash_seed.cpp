/*
 * Draws one 64-bit seed from std::random_device on the first call and returns the same value
 * afterwards.
 */
#include <cstdint>
#include <random>

#include "tui/transcript/renderer.hpp"

namespace veltra::transcript {

uint64_t hashSeed() {
  static const uint64_t value = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  return value;
}

}  // namespace veltra::transcript
