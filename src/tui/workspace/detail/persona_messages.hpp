// The persona picker's messages: the list of a folder's personas, the row
// the user chose, and the answer of a session's persona change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::workspace {

struct personasLoadedMsg {
  Error Err;
  std::vector<protocol::PersonaMetadata> Personas;
  int64_t Gen = 0;
  bool ForSession = false;
};

struct personaSelectedMsg {
  std::string ID;  // empty for no persona
  int64_t Gen = 0;
  bool ForSession = false;
};

struct sessionPersonaUpdatedMsg {
  daemon::Session Session;
  Error Err;
  int64_t Gen = 0;
  std::string SessionID;
};

}  // namespace veltra::workspace
