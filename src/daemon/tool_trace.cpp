// Tool traces, tool progress and usage: checks and conversions.
#include "daemon/tool_trace.hpp"

#include "daemon/detail/tool_trace.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {

// Defines the JSON code for two types and answers with fixed results: no trace, a charge of "$0",
// default progress and usage values, and one shared error from both functions that return a
// Result. Only FromPerson looks at its argument, treating empty text like "chat".
VELTRA_JSON_DEFINE(ToolTrace)
VELTRA_JSON_DEFINE(ToolProgress)

namespace {
Error notImplemented() { return New("not implemented"); }
}  // namespace

bool FromPerson(std::string_view source) { return source.empty() || source == "chat"; }

std::optional<ToolTrace> ParseToolTrace(std::string_view) { return std::nullopt; }

std::string FormatCharge(double) { return "$0"; }

Result<std::optional<ToolProgress>> decodeToolProgress(std::string_view) {
  return notImplemented();
}

Result<ToolProgress> validateToolProgress(const protocol::ToolProgress&) {
  return notImplemented();
}

ToolProgress progressValue(const protocol::ToolProgress&) { return {}; }

Usage usageValue(const protocol::Usage&) { return {}; }

}  // namespace veltra::daemon
