// The text functions of the chat screen that need no chat record: tool
// action labels, usage and token counts, the kernel jobs' order and age,
// and joining the history rows with the sidebar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/page_values.hpp"
#include "daemon/stream/tool_trace.hpp"
#include "protocol/records_session.hpp"
#include "tui/transcript/history.hpp"

namespace veltra::chat {

// The label of a tool action: for a history entry its tool row summary and
// suffix; for a progress record "generating NAME", "running TITLE" (python)
// or "running NAME". Both absent: empty.
std::string actionLabel(const daemon::ToolProgress* progress,
                        const transcript::HistoryEntry* entry);
// The first non-empty line of the call's code preview.
std::string pythonSourceLine(const daemon::ToolProgress& progress);

// "—", or "N tokens" and " · %.1f tok/s" when the rate is known.
std::string formatUsage(const daemon::Usage* usage);
std::string formatRate(const daemon::Usage& usage);
// 999, 1.0k, 1.0m.
std::string formatTokens(int64_t n);

// A job is shown once it has run 3 s (or when its start is not known).
bool isAgedJob(const protocol::KernelJob& job, int64_t nowMillis);
// By start time, then id; stable.
std::vector<protocol::KernelJob> startOrder(std::vector<protocol::KernelJob> jobs);
// No parent id, or no job of jobs has that id.
bool isTopLevelJob(const protocol::KernelJob& job, const std::vector<protocol::KernelJob>& jobs);
// The job's command on one line, or "job ID".
std::string jobLabel(const protocol::KernelJob& job);

// Each history row padded to width, then two blanks and the sidebar row.
std::vector<std::string> joinBody(std::vector<std::string> rows,
                                  const std::vector<std::string>& sidebar, int width,
                                  int sidebarWidth);
// The copy of the glances a sidebar key keeps: titles and the rows' ID,
// Text and Tone.
std::vector<daemon::PageGlance> glanceKey(const std::vector<daemon::PageGlance>& glances);
bool sameGlances(const std::vector<daemon::PageGlance>& a,
                 const std::vector<daemon::PageGlance>& b);
bool samePageRows(const std::vector<daemon::PageRow>& a, const std::vector<daemon::PageRow>& b);

// The cached prompt tokens at now (Unix milliseconds): the record's count,
// then each fade step that has begun.
std::optional<int64_t> cachedNow(const daemon::Usage& usage, int64_t nowMillis);
// Total tokens, else prompt plus completion tokens; none when unknown.
std::optional<int64_t> contextTokens(const daemon::Usage& usage);
// The context-size part of the statistic: wide and narrow.
std::pair<std::string, std::string> sizeStat(const daemon::Size& size);
// 999, 1.5k, 2k, 11k, 999k, 1m, 1.5m.
std::string shortCount(int64_t n);

}  // namespace veltra::chat
