// The text that reports the result of a persona reload, which the session
// reload message and the personas reload command show word for word.
#pragma once

#include <string>

#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// "Personas: N imported, N unchanged, N conflicts, N errors." and one line
// per conflict ("<workspace or global>/<id>: <message>") and per error
// ("<path>: <message>"), joined by line feeds, without a final one.
std::string PersonaReloadMessage(const protocol::PersonaReloadResult& result);

}  // namespace veltra::daemon
