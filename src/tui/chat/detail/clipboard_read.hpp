// A picture read from the terminal's clipboard over OSC 5522: the record of
// the one read a chat may have in flight, and the reading of the terminal's
// replies (metadata, base64 chunks, the limits on both), apart from the chat
// so that it can be checked on its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace veltra::chat {

// One base64 chunk of at most limit decoded bytes.
Result<std::string> decodeClipboardChunk(std::string_view text, size_t limit);

// The one terminal clipboard read a chat may have in flight; all empty when
// none.
struct terminalClipboardRead {
  std::string id;  // the request in flight, probe or read
  bool probing = false;
  std::string mime;  // the first accepted chunk's type
  std::string data;
  int64_t received = 0;  // dropped chunks counted too
  bool started = false;  // the terminal said "OK"

  bool empty() const { return id.empty(); }
  void clear() { *this = {}; }
  // One reply: whether the read is over, and why it failed.
  std::pair<bool, Error> accept(const std::map<std::string, std::string>& metadata,
                                std::string_view payload);
  // One OSC sequence from the terminal, introducer and terminator included:
  // nullopt when it is no OSC 5522 reply; otherwise whether the read is over
  // and why it failed (a reply to no read in flight, to another read or
  // with oversized metadata changes nothing).
  std::optional<std::pair<bool, Error>> reply(std::string_view raw);
};

}  // namespace veltra::chat
