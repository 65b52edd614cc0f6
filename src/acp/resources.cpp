/*
 * Keeps three resources of a session, its title, commands and plan, in step with the editor and
 * builds the JSON body of each update. Wanted reads collect as bits in a pending mask; one reader
 * at a time drains it with takePending, reads each resource and passes the value to finishRead,
 * which drops, requeues or publishes it. What was last published stays in sessionResources, so an
 * unchanged value yields no update. Nothing here locks: the caller guards sessionResources, while
 * readResource does not touch it and can run outside that lock.
 */
#include "acp/detail/resources.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "daemon/core/chat.hpp"
#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

namespace {

void writePlanEntries(json::Writer& w, const std::vector<planEntry>& entries) {
  w.BeginArray();
  for (const planEntry& e : entries) {
    w.BeginObject();
    w.SafeKey("content");
    w.String(e.content);
    w.SafeKey("priority");
    w.String(e.priority);
    w.SafeKey("status");
    w.String(e.status);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

std::string_view resourceName(uint8_t bit) {
  switch (bit) {
    case kResourceTitle:
      return "title";
    case kResourceCommands:
      return "skill commands";
    case kResourcePlan:
      return "checklist";
    default:
      return "resource";
  }
}

bool refreshResources(sessionResources& r, uint8_t mask, bool mayRead) {
  // The bits are recorded before any check, so a request made while reading is not allowed waits
  // for a later call. True means that the caller must now start a reader: the reading flag is
  // claimed here and stays set until takePending returns 0. With a reader already running, the new
  // bits wait for its next round.
  r.pending |= mask;
  if (!mayRead || r.reading || r.pending == 0) return false;
  r.reading = true;
  return true;
}

bool invalidateResources(sessionResources& r, std::string_view sessionID,
                         const daemon::ResourceInvalidation& inv, bool mayRead) {
  const std::string path = fmt::format("/sessions/{}", sessionID);
  // The flag and the exact URL must both match. For session "s1", "/sessions/s1/catalog" with
  // Catalog set selects the commands; the same URL with another flag leaves bit at 0 and pending
  // untouched.
  uint8_t bit = 0;
  if (inv.Session && inv.URL == path) {
    bit = kResourceTitle;
  } else if (inv.Catalog && inv.URL == path + "/catalog") {
    bit = kResourceCommands;
  } else if (inv.Extension && inv.URL == path + "/acp-plan") {
    bit = kResourcePlan;
  }
  if (bit == 0) return false;
  return refreshResources(r, bit, mayRead);
}

uint8_t takePending(sessionResources& r, bool mayContinue) {
  // Finding no work and giving up the reading flag must happen under one lock with
  // refreshResources. Otherwise a bit added between the two would have no reader. When mayContinue
  // is false the pending bits are kept for the next reader.
  if (r.pending == 0 || !mayContinue) {
    r.reading = false;
    return 0;
  }
  const uint8_t taken = r.pending;
  r.pending = 0;
  return taken;
}

Result<resourceValue> readResource(const Context& ctx, const daemon::ChatClient& client,
                                   uint8_t bit) {
  // The limit applies to this one read, so a slow resource does not use up the time of the next.
  auto [limited, cancel] = WithTimeout(ctx, kResourceReadLimit);
  switch (bit) {
    case kResourceTitle: {
      VELTRA_ASSIGN_OR_RETURN(daemon::Session session, client.SessionInfo(limited));
      return resourceValue(std::move(session.Title));
    }
    case kResourceCommands: {
      VELTRA_ASSIGN_OR_RETURN(auto commands, client.SessionCommands(limited));
      return resourceValue(std::move(commands));
    }
    case kResourcePlan: {
      VELTRA_ASSIGN_OR_RETURN(auto items, client.ACPPlan(limited));
      return resourceValue(std::move(items));
    }
    default:
      return Errorf("unknown resource {}", bit);
  }
}

resourceOutcome finishRead(sessionResources& r, uint8_t bit, resourceGate gate,
                           const Result<resourceValue>& value, std::string_view sessionID,
                           bool planUpdates) {
  resourceOutcome out;
  if (gate == resourceGate::drop) return out;
  if (gate == resourceGate::requeue) {
    // The value is thrown away and its bit goes back to pending. The reading flag is left alone,
    // so the same reader meets the bit again in takePending.
    r.pending |= bit;
    return out;
  }
  if (!value.ok()) {
    out.diagnostic = fmt::format("session {}: could not refresh {}: {}", sessionID,
                                 resourceName(bit), value.error().Message());
    // If the commands fail before any list went out, the built-in compact command is still
    // advertised. That sets the sent bit, so a later failure leaves the last good list standing.
    if (bit == kResourceCommands && (r.sent & kResourceCommands) == 0) {
      out.update = advertiseCommands(r, {});
    }
    return out;
  }
  if (const auto* title = std::get_if<std::string>(&*value)) {
    out.update = publishTitle(r, *title);
  } else if (const auto* commands = std::get_if<std::vector<daemon::SessionCommand>>(&*value)) {
    out.update = advertiseCommands(r, *commands);
  } else if (const auto* items = std::get_if<std::vector<protocol::ACPPlanItemsItem>>(&*value)) {
    out.update = publishPlan(r, *items, planUpdates);
  }
  return out;
}

std::optional<std::string> publishTitle(sessionResources& r, std::string_view title) {
  // The sent bit lets a first title go out even when it is empty and equals the stored one. After
  // that, equal titles are dropped.
  if ((r.sent & kResourceTitle) != 0 && title == r.title) return std::nullopt;
  r.title = std::string(title);
  r.sent |= kResourceTitle;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("session_info_update");
  w.SafeKey("title");
  if (title.empty()) {
    w.Null();
  } else {
    w.String(title);
  }
  w.EndObject();
  return out;
}

std::optional<std::string> advertiseCommands(sessionResources& r,
                                             const std::vector<daemon::SessionCommand>& commands) {
  // The compact command holds the first place in every list, which is why the sort below starts at
  // the second element.
  std::vector<availableCommand> list{
      {"compact", "Compact this session's context and keep a summary", false}};
  for (const daemon::SessionCommand& c : commands) {
    // Commands without a skill name are left out. A leading slash is cut once, so "/review" is
    // listed as "review".
    if (c.SkillName.empty()) continue;
    std::string_view name = c.Name;
    if (name.starts_with('/')) name.remove_prefix(1);
    list.push_back({std::string(name), c.Description, true});
  }
  std::stable_sort(
      list.begin() + 1, list.end(),
      [](const availableCommand& a, const availableCommand& b) { return a.name < b.name; });
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter r.commands. The input flag needs no comparison, as it follows from the position: false
  // for the first entry, true for the rest. An empty r.commands cannot match, so the first call
  // publishes.
  const bool same = list.size() == r.commands.size() &&
                    std::equal(list.begin(), list.end(), r.commands.begin(),
                               [](const availableCommand& a, const availableCommand& b) {
                                 return a.name == b.name && a.description == b.description;
                               });
  if (same) return std::nullopt;
  r.commands = std::move(list);
  r.sent |= kResourceCommands;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("available_commands_update");
  w.SafeKey("availableCommands");
  w.BeginArray();
  // This must walk r.commands, since list has been moved from.
  for (const availableCommand& c : r.commands) {
    w.BeginObject();
    w.SafeKey("name");
    w.String(c.name);
    w.SafeKey("description");
    w.String(c.description);
    if (c.input) {
      w.SafeKey("input");
      w.BeginObject();
      w.SafeKey("hint");
      w.String("instructions");
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

std::optional<std::string> publishPlan(sessionResources& r,
                                       const std::vector<protocol::ACPPlanItemsItem>& items,
                                       bool planUpdates) {
  std::vector<planEntry> entries;
  entries.reserve(items.size());
  for (const protocol::ACPPlanItemsItem& item : items) {
    entries.push_back({item.Text, "medium", item.Done ? "completed" : "pending"});
  }
  // The first plan is sent even when it has no entries; later ones are sent when an entry changed.
  // A change of planUpdates alone sends nothing.
  if ((r.sent & kResourcePlan) != 0 && entries == r.plan) return std::nullopt;
  r.plan = std::move(entries);
  r.sent |= kResourcePlan;
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  // With planUpdates the entries sit in a nested plan object that carries an id; otherwise they
  // stand directly in the update.
  if (planUpdates) {
    w.String("plan_update");
    w.SafeKey("plan");
    w.BeginObject();
    w.SafeKey("type");
    w.String("items");
    w.SafeKey("planId");
    w.String("checklist");
    w.SafeKey("entries");
    writePlanEntries(w, r.plan);
    w.EndObject();
  } else {
    w.String("plan");
    w.SafeKey("entries");
    writePlanEntries(w, r.plan);
  }
  w.EndObject();
  return out;
}

}  // namespace veltra::acp::detail
