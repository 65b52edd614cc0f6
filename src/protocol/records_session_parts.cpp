// Encoders and decoders of the parts of a session record (creation, tool
// progress, kernel, location, pending input, selection, usage, ...),
// compiled once here.
#include "protocol/records_session.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(Creation)
VELTRA_JSON_DEFINE(ToolProgress)
VELTRA_JSON_DEFINE(KernelJob)
VELTRA_JSON_DEFINE(Kernel)
VELTRA_JSON_DEFINE(SessionLocation)
VELTRA_JSON_DEFINE(SessionMovePending)
VELTRA_JSON_DEFINE(SessionMoved)
VELTRA_JSON_DEFINE(PendingInput)
VELTRA_JSON_DEFINE(SessionPreferences)
VELTRA_JSON_DEFINE(SessionSelection)
VELTRA_JSON_DEFINE(ShellCommand)
VELTRA_JSON_DEFINE(SideQuestion)
VELTRA_JSON_DEFINE(SessionStatus)
VELTRA_JSON_DEFINE(Usage)

}  // namespace veltra::protocol
