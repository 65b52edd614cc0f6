// Encoders and decoders of the artifact records, compiled once here.
#include "protocol/records_extension.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(ArtifactFile)
VELTRA_JSON_DEFINE(ArtifactVersion)
VELTRA_JSON_DEFINE(ArtifactDetail)

}  // namespace veltra::protocol
