// The three things an editor shows about a session beside the conversation,
// each a resource of the daemon's: the title, the commands the user can type
// (the built-in "compact" and the daemon's skill commands) and the plan (the
// daemon's checklist). They are read in the background and an update goes
// to the editor only when one changed. The session keeps the record under
// its lock; these functions change it and say what to send or start.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {
class ChatClient;
}

namespace veltra::acp::detail {

// resourceMask bits.
inline constexpr uint8_t kResourceTitle = 1;
inline constexpr uint8_t kResourceCommands = 2;
inline constexpr uint8_t kResourcePlan = 4;
inline constexpr uint8_t kAllResources = kResourceTitle | kResourceCommands | kResourcePlan;
inline constexpr std::chrono::seconds kResourceReadLimit{10};

// The word a diagnostic uses for one bit: "title", "skill commands",
// "checklist".
std::string_view resourceName(uint8_t bit);

struct availableCommand {
  std::string name;
  std::string description;
  bool input = false;  // takes unstructured input, hint "instructions"
  friend bool operator==(const availableCommand&, const availableCommand&) = default;
};

struct planEntry {
  std::string content;
  std::string priority;
  std::string status;
  friend bool operator==(const planEntry&, const planEntry&) = default;
};

// What the editor was last sent, what is to be read, and whether a reading
// task runs.
struct sessionResources {
  std::string title;
  std::vector<availableCommand> commands;
  std::vector<planEntry> plan;
  uint8_t pending = 0;
  uint8_t sent = 0;  // only grows
  bool reading = false;
};

// Adds mask to what is to be read. True when the session is to start its
// reading task now (reading is then set): mayRead says that the session has
// a daemon client and is neither buffering nor uncertain.
bool refreshResources(sessionResources& r, uint8_t mask, bool mayRead);

// An "invalidate" event: the title for "/sessions/{id}" with the session
// flag, the commands for ".../catalog" with the catalog flag, the plan for
// ".../acp-plan" with the extension flag (first match only; anything else
// reads nothing). Returns as refreshResources does.
bool invalidateResources(sessionResources& r, std::string_view sessionID,
                         const daemon::ResourceInvalidation& inv, bool mayRead);

// The reading task's turn under the lock: the bits to read now (pending is
// emptied), or 0 when the task is to end (reading is then cleared).
// mayContinue: pending reads may run (not buffering, not uncertain, the
// session's context alive).
uint8_t takePending(sessionResources& r, bool mayContinue);

// One resource as read: the title, the daemon's commands, or the plan items.
using resourceValue = std::variant<std::string, std::vector<daemon::SessionCommand>,
                                   std::vector<protocol::ACPPlanItemsItem>>;

// Reads one resource (without the lock) within kResourceReadLimit of ctx.
Result<resourceValue> readResource(const Context& ctx, const daemon::ChatClient& client,
                                   uint8_t bit);

// What the session found when the read came back, under the lock.
enum class resourceGate {
  drop,     // uncertain, or its context ended: the result is dropped
  requeue,  // buffering: the bit goes back to pending, to be read again later
  publish,
};

// The end of one read: the update to send, if any, and the diagnostic line
// to write (without the adapter's "acp: " prefix), if any. A failed read of
// commands never sent yet sends the built-in command alone.
struct resourceOutcome {
  std::optional<std::string> update;
  std::string diagnostic;
};
resourceOutcome finishRead(sessionResources& r, uint8_t bit, resourceGate gate,
                           const Result<resourceValue>& value, std::string_view sessionID,
                           bool planUpdates);

// Compare with what was last sent and give the update when it changed.
// advertiseCommands gives the version 1 form; the session's update rewrites
// it for version 2.
std::optional<std::string> publishTitle(sessionResources& r, std::string_view title);
std::optional<std::string> advertiseCommands(sessionResources& r,
                                             const std::vector<daemon::SessionCommand>& commands);
std::optional<std::string> publishPlan(sessionResources& r,
                                       const std::vector<protocol::ACPPlanItemsItem>& items,
                                       bool planUpdates);

}  // namespace veltra::acp::detail
