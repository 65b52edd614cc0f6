// What the session calls of the builders beside it: the tool display and
// the configuration options.
#include "acp/detail/pending_session.hpp"

#include "acp/detail/config_options.hpp"
#include "acp/detail/tool_display.hpp"

namespace veltra::acp::detail {

std::string finalToolUpdate(const daemon::StreamEvent& event) { return toolUpdate(event); }

std::string configOptionsJSON(const ACPSettings& settings) {
  return encodeOptions(configOptions(settings));
}

}  // namespace veltra::acp::detail
