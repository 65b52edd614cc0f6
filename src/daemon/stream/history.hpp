// A session's older history as the clients read it: pages of entries turned
// into the same StreamEvent records that the live stream delivers, with the
// content that the daemon sends only by reference fetched and put back
// first. History and HistoryWindow read them for a chat client's session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// One page of history as events.
struct HistoryPage {
  std::string Older;                // the cursor of the next older page; empty when none
  std::vector<StreamEvent> Events;  // every one Replayed
  int64_t Before = 0;               // position of the page's first entry; 0 when empty
  bool More = false;                // an older page exists
};

// The content of one entry as field name to its text, fetched from GET
// /sessions/{sessionID}/history/content ("read history content") and checked
// piece by piece; empty when the daemon sent nothing for the entry.
Result<std::map<std::string, std::string>> ReadEntryContent(const Context& ctx, Connection* conn,
                                                            std::string_view sessionID,
                                                            std::string_view entryID);

// The page before transcript position before (sent only when above 0) of
// chat's session, its referenced content fetched first; limit is clamped to
// 1..200.
Result<HistoryPage> History(const Context& ctx, const ChatClient& chat, int64_t before, int limit);
// The page of a named view (sent only when not empty); limit as History's.
Result<HistoryPage> HistoryWindow(const Context& ctx, const ChatClient& chat, std::string_view view,
                                  int limit);

}  // namespace veltra::daemon
