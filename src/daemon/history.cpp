// History entries and their conversion into stream events.
#include "daemon/detail/history.hpp"

#include "platform/json/codec.hpp"

namespace veltra::daemon {

namespace {
Error notImplemented() { return New("not implemented"); }
}  // namespace

Result<std::optional<std::vector<historyPart>>> decodeHistoryParts(
    const std::vector<json::RawValue>*) {
  return notImplemented();
}

// Takes the list by value, so decodeMessageEvent can move its single entry in without copying it.
Result<std::vector<historyEntry>> decodeHistoryEntries(std::vector<protocol::HistoryEntry>) {
  return notImplemented();
}

Result<std::vector<StreamEvent>> historyEvents(const std::vector<historyEntry>&) {
  return notImplemented();
}

// An empty Type in a successful result has a meaning to decodeMessageEvent: it drops the event as
// ignored. Errors are passed on unchanged.
Result<StreamEvent> historyEntryEvent(const historyEntry&) { return notImplemented(); }

// Failure is reported through the returned Error, so callers must check it before using the event
// or the string.
Error applyHistoryPart(StreamEvent&, std::string&, const historyPart&) { return notImplemented(); }

Error applyHistoryJSONPart(StreamEvent&, const historyPart&) { return notImplemented(); }

Result<bool> applyHistoryEntryKind(StreamEvent&, const protocol::HistoryEntry&) {
  return notImplemented();
}

}  // namespace veltra::daemon
