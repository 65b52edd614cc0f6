// Private row marks: application-program-command strings inside rendered
// transcript rows that take no columns and that terminals do not show. They
// tell the chat which rows are interface chrome, which continue the row
// above after wrapping, and which action a click on a row triggers. Only our
// renderers write them; outside text is sanitised before it is styled, so it
// can never carry one. Also the plain text of a row and the columns of a
// selection, which the chat's copy and selection read.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/stream/tool_trace.hpp"
#include "tui/transcript/history.hpp"

namespace veltra::transcript {

inline constexpr std::string_view MarkPrefix = "\x1b_veltra:";
inline constexpr std::string_view MarkEnd = "\x1b\\";
inline constexpr std::string_view ChromeMark = "\x1b_veltra:chrome\x1b\\";
inline constexpr std::string_view WrapMark = "\x1b_veltra:wrap\x1b\\";
inline constexpr std::string_view SplitMark = "\x1b_veltra:split\x1b\\";

// The action names.
inline constexpr std::string_view ActionCopy = "copy";
inline constexpr std::string_view ActionMore = "more";
inline constexpr std::string_view ActionOpen = "open";
inline constexpr std::string_view ActionCancel = "cancel";
inline constexpr std::string_view ActionArtifact = "artifact";

// Whether id is one or more of A-Z, a-z, 0-9, ".", "_", ":" and "-".
bool validMarkID(std::string_view id);

// The action mark for id, or empty when the id is not valid (a row then
// gets no action).
std::string actionMark(std::string_view action, std::string_view id);

// The action and id of a row's leftmost well-formed action mark; empty
// strings when it has none.
std::pair<std::string, std::string> rowAction(std::string_view row);

// The stable key of an entry: its time and a hash of its content in
// lower-case hexadecimal, "%x-%x". Equal time and content give equal keys.
std::string entryKey(const HistoryEntry& entry);

// Marks the pieces that wrapping line produced: each piece after the first
// gets the chrome mark (when line is chrome) and a wrap mark (break on
// white space) or a split mark (break inside a word).
std::vector<std::string>& markChunks(std::string_view line, std::vector<std::string>& chunks);

// Marks the continuation rows of a text the markdown renderer wrapped, given
// the same text rendered without wrapping.
std::string markWraps(std::string_view rendered, std::string_view source);

// The text with every private mark removed, so that none reaches the
// terminal; a prefix that does not close as a mark stays as text.
std::string stripPrivateMarks(std::string_view text);

// The plain text of a row: escape sequences and marks removed, block-quote
// bars removed from rows that are not plain ASCII, trailing spaces trimmed.
std::string rowText(std::string_view row);

// The plain text of row split at the display columns [from, to): before,
// inside (columns in skip left out) and after.
std::tuple<std::string, std::string, std::string> selectedRange(std::string_view row, int from,
                                                                int to, const std::set<int>& skip);

// The columns taken by block-quote bars in a rendered row.
std::set<int> quoteColumns(std::string_view row);

// The styled block-quote bar as the markdown renderer writes it.
std::string quoteBar();

// The text and a right-hand suffix in one row of at most width cells: the
// suffix stays whole unless fewer than 12 cells would remain for the text.
std::string fit(std::string_view text, std::string_view suffix, int width);

// The "open artifact" row of a tool activity, or empty without an artifact
// (or with an id that cannot be carried in a mark: then the text without a
// mark).
std::string artifactRow(int width, const daemon::ToolActivity& activity);

}  // namespace veltra::transcript
