// Referenced history content, tool content, and history pages.
#include "daemon/chat.hpp"
#include "daemon/detail/history.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

namespace {
Error notImplemented() { return New("not implemented"); }
}  // namespace

Result<entryContents> readEntryContents(const Context&, Connection*, std::string_view,
                                        const std::vector<std::string>&) {
  return notImplemented();
}

Result<std::map<std::string, std::string>> ReadEntryContent(const Context&, Connection*,
                                                            std::string_view, std::string_view) {
  return notImplemented();
}

// The entries come in by const reference and the result is a separate list, so decodeMessageEvent
// swaps in the new one only on success and hands an error to classifyStreamFailure.
Result<std::vector<historyEntry>> hydrateHistory(const Context&, Connection*, std::string_view,
                                                 const std::vector<historyEntry>&) {
  return notImplemented();
}

Result<historyPart> expandReference(const std::map<std::string, std::string>&, const historyPart&) {
  return notImplemented();
}

// Const on the reader but not on the record: decodeToolEvent passes its own payload record here
// and moves the fields out only afterwards. An error ends that decoding and goes through
// classifyStreamFailure.
Error eventContentReader::hydrateTool(toolEventData&) const { return notImplemented(); }

Result<protocol::HistoryPage> readHistory(const Context&, Connection*, std::string_view,
                                          const protocol::GetHistoryParams&) {
  return notImplemented();
}

Result<HistoryPage> historyPage(const Context&, Connection*, std::string_view,
                                protocol::GetHistoryParams, int64_t) {
  return notImplemented();
}

Result<HistoryPage> ChatClient::History(const Context&, int64_t, int) const {
  return notImplemented();
}

Result<HistoryPage> ChatClient::HistoryWindow(const Context&, std::string_view, int) const {
  return notImplemented();
}

}  // namespace veltra::daemon
