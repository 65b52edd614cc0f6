// The editor adapter's history reading: pages of raw history rows up to a
// cutoff position, each page checked to advance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/stream/acp.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "protocol/params.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

// One reading step: the rows in history order and where the reading stands
// afterwards.
struct acpHistoryStep {
  std::vector<protocol::HistoryEntry> rows;
  ACPHistoryCursor cursor;
};

// The query of the page after at: limit 100 and "after" 0 for an empty
// token, else "next" = the token; never a view or "before".
protocol::GetHistoryParams acpHistoryQuery(const ACPHistoryCursor& at);

// Reads the page after at (acpHistoryQuery) and walks it with
// acpWalkHistoryPage. A read failure comes back as it came, with no rows.
Result<acpHistoryStep> acpHistoryRows(const Context& ctx, Connection* conn,
                                      std::string_view sessionID, const ACPHistoryCursor& at,
                                      int64_t cutoff);

// The walk over one page read with token, from position: rows at or below
// the cutoff, ascending (equal positions allowed, identifiers distinct, no
// position below 1), else the field error "ascending history position"; a
// last page whose high water is below the cutoff is "history cutoff
// unavailable"; a reading that is not done needs a new non-empty newer
// token, else "history pagination".
Result<acpHistoryStep> acpWalkHistoryPage(const protocol::HistoryPage& page, std::string_view token,
                                          int64_t position, int64_t cutoff);

// The input identifiers of the user rows up to cutoff, in history order,
// read step by step through next until a step is done; nothing is read for
// cutoff 0. The first failure is returned, with no identifiers.
using acpHistoryReader = FunctionRef<Result<acpHistoryStep>(const ACPHistoryCursor& at)>;
Result<std::vector<std::string>> acpInputIDs(int64_t cutoff, acpHistoryReader next);

}  // namespace veltra::daemon
