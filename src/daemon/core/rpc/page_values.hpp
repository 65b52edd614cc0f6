// The conversions and checks behind page_values.hpp: pure functions of parts
// of daemon replies. Every refusal is a responseFieldError naming what was
// refused; the callers decide how to wrap it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/page_values.hpp"
#include "platform/error.hpp"
#include "platform/json/reader.hpp"
#include "protocol/records_account.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// One wire glance; never fails.
PageGlance glanceValue(const protocol::Glance& wire);
// The glances of a session or of a glances event, sorted by title (byte
// order); never fails.
std::vector<PageGlance> glancesValue(const std::vector<protocol::Glance>& wire);
// A declared page: "page descriptor" without a title, "page action" for an
// action without id or path template, "page action binding" for a binding
// value that is not an object with a text source.
Result<PageDocument> pageValue(const protocol::PageDescriptor& wire);
// Exactly one JSON value ("JSON value" otherwise) as a generic value.
Result<DynamicValue> dynamicValue(std::string_view bytes);
// A value already parsed as a generic value.
Result<DynamicValue> dynamicValue(json::Value value);
// The members of an object, already parsed, added to out as generic values
// (a repeated name keeps its last value): the object's dynamicValue, read
// straight into the map that keeps it.
void dynamicMembersInto(json::Value object, std::map<std::string, DynamicValue>& out);
// Makes out the generic value of a value already parsed: a scalar written
// over a scalar keeps the room of out's text.
void dynamicAssign(json::Value value, DynamicValue& out);
// A generic value written as JSON: object members in key order, numbers as
// their text, the writer's escapes in strings; indent spaces per level (0:
// compact). Fails for a number text that is not a JSON number.
Result<std::string> encodeDynamicValue(const DynamicValue& value, int indent = 0);
// "shell command", "shell command status" or "shell command history
// sequence" when the record breaks its rules.
Error validShellCommand(const protocol::ShellCommand& wire);
// "side question", "side question continuation" or "side question status"
// when the record breaks its rules.
Error validSideQuestion(const protocol::SideQuestion& wire);
// No marker when the wire has none; never fails.
std::optional<SessionMoved> movedValue(const std::optional<protocol::SessionMoved>& wire);
// "size source" or "size correction" for a source or state outside the
// known ones.
Result<Size> sizeOf(const protocol::Size& wire);

}  // namespace veltra::daemon
