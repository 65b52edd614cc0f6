// Personas: named prompt packages that the daemon's personas extension keeps
// per workspace (instructions, an optional compaction policy, and defaults
// for model and effort). These calls list, read and write them, turn one into
// a session's prompt settings and its defaults into a creation request's, and
// switch or clear the persona of a running session. An update carries
// If-Match with the ETag the persona was read with, a creation If-None-Match
// "*", so two writers never overwrite each other unnoticed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// The personas of a workspace, in the daemon's order ("list personas"). A
// daemon without the extension answers 404 (an APIError).
Result<std::vector<protocol::PersonaMetadata>> ListPersonas(const Context& ctx, Connection* conn,
                                                            std::string_view workspace);

// One persona with the ETag it was read with ("read persona"). A reply
// without an ETag fails with the bare field error "persona ETag".
struct PersonaRead {
  protocol::PersonaDefinition Persona;
  std::string ETag;
};
Result<PersonaRead> GetPersona(const Context& ctx, Connection* conn, std::string_view workspace,
                               std::string_view personaID);

// Writes a persona ("save persona", never re-sent): with an ETag an update
// of the version read, without one a creation that must not overwrite. The
// workspace travels in the body. The new ETag is returned exactly as the
// daemon sent it.
Result<PersonaRead> SavePersona(const Context& ctx, Connection* conn, std::string_view workspace,
                                std::string_view personaID, std::string_view etag,
                                protocol::PersonaWrite write);

// The prompt settings that make a session speak as persona: its instructions
// as the system prompt (none when only white space), the persona as the one
// prompt source, and its compaction policy.
protocol::PromptSet PersonaPrompts(const protocol::PersonaDefinition& persona);

// The persona's defaults: its model, split at the first "/" into provider
// profile and model when it has one, and its effort.
struct PersonaDefaults {
  std::string Provider;  // the provider profile; empty for none
  std::string Model;
  std::string Effort;
};
Result<PersonaDefaults> PersonaDefaultsFor(const protocol::PersonaDefinition& persona);

// Applies the persona's defaults to a creation request: its model and
// provider profile unless keepModel (the user chose a model), and its
// effort. A failure leaves the request unchanged. Prompts and the assistant
// name are the caller's.
Error ApplyPersonaDefaults(CreateSessionRequest* request, bool keepModel,
                           const protocol::PersonaDefinition& persona);

// Switches the session to the persona personaID of its workspace (prompts and
// assistant name, and with applyDefaults its model and effort), or with an
// empty identifier clears the persona, in one change of the session's
// configuration under session.ETag. Returns the session with the new
// configuration and ETag; an empty Session with any failure.
Result<Session> SelectSessionPersona(const Context& ctx, Connection* conn,
                                     std::string_view personaID, bool applyDefaults,
                                     const Session& session);

}  // namespace veltra::daemon
