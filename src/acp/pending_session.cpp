// Stand-ins for the display and option builders that are built beside the
// session: the smallest values the editor accepts.
#include "acp/detail/pending_session.hpp"

#include "platform/json/writer.hpp"

namespace veltra::acp::detail {

std::string finalToolUpdate(const daemon::StreamEvent& event) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String("tool_call_update");
  w.SafeKey("toolCallId");
  w.String(event.ProgressCallID);
  w.SafeKey("status");
  w.String(event.ToolStatus);
  w.EndObject();
  return out;
}

std::string_view boundedText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string configOptionsJSON(const ACPSettings&, bool) { return "[]"; }

void publishTitle(session&, const std::string&) {}

void observeSessionEvent(session&, const daemon::StreamEvent&) {}

}  // namespace veltra::acp::detail
