// The conversions from the daemon's wire forms of tool progress and usage to
// the client's values of tool_trace.hpp, with the checks that decide whether
// a progress payload is accepted. Pure functions; the stream, the sessions
// collection and the family snapshot call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "daemon/stream/tool_trace.hpp"
#include "platform/error.hpp"
#include "platform/json/reader.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// The number of characters in s: Unicode code points, each byte that does
// not begin a valid UTF-8 sequence counting as one.
size_t characterCount(std::string_view s);

// A progress payload is refused above this many bytes.
inline constexpr size_t kMaxToolProgressBytes = 8192;

// One progress payload: nothing (and no error) for exactly "null"; "tool
// progress exceeds 8 KiB" above 8192 bytes; otherwise strict decoding of the
// wire record (its errors unchanged), then validateToolProgress.
Result<std::optional<ToolProgress>> decodeToolProgress(std::string_view raw);
// The same over a value already parsed: its bytes are measured, and it is
// decoded without being parsed again.
Result<std::optional<ToolProgress>> decodeToolProgress(json::Value value);

// The checks of a decoded progress record, each a field error: "tool
// progress" (call id, name of 1 to 100 bytes, phase "generating" or
// "running"), "tool progress title" (at most 160 characters and 400 bytes),
// "tool progress preview" (offset not negative, text of at most 512
// characters and 2048 bytes); then progressValue.
Result<ToolProgress> validateToolProgress(const protocol::ToolProgress& wire);

// Whether a progress value without a preview, made from a wire record's
// members as progressValue makes it, passes validateToolProgress's checks.
bool progressWithinLimits(const ToolProgress& p);
// The same over a progress's members as texts; an empty title for none.
bool progressWithinLimits(std::string_view callID, std::string_view name, std::string_view phase,
                          std::string_view title);

// The conversion alone; the intent is dropped, a preview becomes Code only
// when it has text or an offset above 0.
ToolProgress progressValue(const protocol::ToolProgress& wire);

// The client's usage of a wire usage record. Never fails: an unreadable
// observation time or size is left absent, cache-fade steps whose time does
// not parse are skipped.
Usage usageValue(const protocol::Usage& wire);

}  // namespace veltra::daemon
