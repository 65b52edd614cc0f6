// The discovery record's decoding, apart from the connection so that it
// builds with the JSON codec alone (the discovery-record fuzz target compiles
// this file by itself).
#include "daemon/core/connection.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

Result<ConnectionSnapshot> DecodeConnectionSnapshot(std::string_view bytes) {
  return json::Decode<ConnectionSnapshot>(bytes,
                                          json::DecodeOptions{.mode = json::DecodeMode::Plain});
}

}  // namespace veltra::daemon
