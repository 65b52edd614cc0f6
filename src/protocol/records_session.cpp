// Encoders and decoders of the session record itself, its status read and its
// change, compiled once here.
#include "protocol/records_session.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(WorkspaceChange)
VELTRA_JSON_DEFINE(Session)
VELTRA_JSON_DEFINE(SessionStatusRead)
VELTRA_JSON_DEFINE(SessionChange)
VELTRA_JSON_DEFINE(ShellCommandResponse)
VELTRA_JSON_DEFINE(SideQuestionEnvelope)

}  // namespace veltra::protocol
