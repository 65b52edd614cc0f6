#include "cellvane/decoder.hpp"

#include <string>

namespace veltra::cellvane {

DecodeResult EventDecoder::Decode(std::string_view buf) {
  if (buf.empty()) return {};
  return {1, UnknownEvent{std::string(buf.substr(0, 1))}};
}

}  // namespace veltra::cellvane
