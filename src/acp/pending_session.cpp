// What the session calls of the builders beside it: the tool display and
// the configuration options, and stand-ins (the smallest values) for the
// title and the session-wide events.
#include "acp/detail/pending_session.hpp"

#include "acp/detail/config_options.hpp"
#include "acp/detail/tool_display.hpp"

namespace veltra::acp::detail {

std::string finalToolUpdate(const daemon::StreamEvent& event) { return toolUpdate(event); }

std::string configOptionsJSON(const ACPSettings& settings, bool) {
  return encodeOptions(configOptions(settings));
}

void publishTitle(session&, const std::string&) {}

void observeSessionEvent(session&, const daemon::StreamEvent&) {}

}  // namespace veltra::acp::detail
