// A session's capability catalog: what discovery found in its workspace, the
// slash commands the session offers and the pages extensions declare. The
// daemon serves it in pages whose two lists (discovered candidates, loaded
// commands) continue independently; a read walks every page into one
// consistent catalog or fails as a whole, never returning part of one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/settings.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// One capability that discovery found.
struct CatalogCandidate {
  std::optional<std::string> Description;  // always set
  std::optional<std::string> ResolvedSource;
  std::optional<std::string> PreferenceKey;
  std::optional<std::string> Diagnostic;  // the diagnostic's detail
  std::optional<std::string> ShadowedBy;
  std::optional<bool> GlobalPreference;
  std::optional<bool> SessionOverride;
  std::string ID;
  // The wire kind with "skill", "extension" and "instruction" made plural;
  // any other kind as sent.
  std::string Kind;
  std::string Title;
  std::string Source;
  bool Valid = false;
  bool EffectiveEnabled = false;
  bool Eligible = false;
  bool Quarantined = false;
  std::vector<std::string> Dependencies;
  std::optional<protocol::ExtensionMetadata> Extension;
};

// One visible argument of a slash command. It keeps the wire form field it
// came from, for defaults, bounds and choice values.
class CommandArgument {
 public:
  CommandArgument() = default;
  explicit CommandArgument(protocol::FormField wire);

  std::string Name;
  std::string Description;
  std::string Type;
  std::vector<std::string> Choices;  // the choices' labels, in order
  bool Required = false;

  const protocol::FormField& Field() const { return wire_; }

 private:
  protocol::FormField wire_;
};

// One slash command of a session.
struct SessionCommand {
  // A read command shown as a page; always set after conversion.
  std::optional<bool> Page;
  std::string Name;  // the slash name, "/" first
  std::string Description;
  // "PUT" for commands submitted as session input, else the operation's
  // method.
  std::string Method;
  std::string ID;
  std::string Delivery;   // "input", "read" or "mutation"
  std::string CommandID;  // input commands: the id sent with the input
  std::string SkillName;  // input commands: the skill that runs it, or empty
  std::vector<CommandArgument> Arguments;
  bool UserTurn = false;  // submitted as a session input
  // Read and mutation commands: the declared HTTP operation; empty for input
  // commands.
  protocol::ActionOperation Operation;
};

// The result of one complete catalog read. Without discovery, Workspace,
// Revision, Extensions, Diagnostics and Candidates stay empty.
struct CapabilityCatalog {
  std::string Workspace;                   // where discovery ran
  std::string Revision;                    // the discovery revision, the same on every page
  std::map<std::string, bool> Extensions;  // discovered extensions: enabled
  std::vector<std::string> Diagnostics;    // every diagnostic's detail, in page order
  std::vector<CatalogCandidate> Candidates;
  std::vector<SessionCommand> Commands;  // one per command id, the first one seen
  std::vector<PageDocument> Pages;       // in page order
};

// The daemon reported that discovery failed; the message is the detail.
class CatalogDiscoveryError : public ErrorNode {
 public:
  CatalogDiscoveryError(std::string code, std::string detail)
      : Code(std::move(code)), Detail(std::move(detail)) {}

  std::string Message() const override { return Detail; }

  std::string Code;
  std::string Detail;
};

// The daemon's problem code and message when the discovery revision changes
// between the pages of one read (an APIError with status 409).
inline constexpr std::string_view CodeCatalogChanged = "catalog_changed";
inline constexpr std::string_view CatalogChangedMessage =
    "the catalog changed during paging; refresh it";

// The session's slash commands (a catalog read without discovery). Needs the
// daemon's "catalog" capability.
Result<std::vector<SessionCommand>> ListSessionCommands(const Context& ctx, Connection* conn,
                                                        std::string_view sessionID);

}  // namespace veltra::daemon
