// The "/usage" page: the model calls and tokens the daemon used, one row
// per model used today (by profile, provider and account) and one per day
// of the last seven, each with a bar scaled to the busiest day and its input
// and output tokens; the highlighted row's detail breaks its totals down.
//
//   accounts::UsageModel u = accounts::NewUsageModel(conn);
//   u.SetSize(width, height);
//   terminalui::Cmd load = u.Init();
//
// The page leaves with UsageCancelMsg; the workspace closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/sessions/usage.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::accounts {

struct usageDisplayDay {
  std::chrono::system_clock::time_point start;
  daemon::UsageTotals totals;
};

struct usageLoadedMsg {
  Error Err;
  daemon::UsageSummary Today;
  daemon::UsageSummary Week;
  int64_t Gen = 0;
};
// Esc or ctrl+c: the workspace closes the page.
struct UsageCancelMsg {};

struct UsageModel : chrome::PageStatus {
  terminalclient::ListView listView;
  std::shared_ptr<daemon::Connection> Conn;
  daemon::UsageSummary today;
  daemon::UsageSummary week;

  void SetSize(int width, int height);
  terminalui::Cmd Init() const { return loadCmd(); }
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  terminalui::Cmd load();
  terminalui::Cmd loadCmd() const;
  // Today's day: the last of today's days, else the last of the week's.
  std::optional<usageDisplayDay> todayDay() const;
  std::chrono::system_clock::time_point readAt() const;
  // The offset of the summaries' days from UTC, in seconds.
  int32_t zoneOffset() const;
  // The day rows, newest first, seven at most.
  std::vector<usageDisplayDay> days() const;
  std::vector<terminalclient::ListEntry> rows() const;
  std::string who(const daemon::UsageLine& line) const;
  std::string dayName(std::chrono::system_clock::time_point start) const;
  std::string period() const;
  std::string asOf() const;
  std::string summary() const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  bool stale() const { return !Error.empty(); }
};

UsageModel NewUsageModel(std::shared_ptr<daemon::Connection> conn);

std::string usageUnits(int64_t count);
std::string usageCount(int64_t count, std::string_view unit, int width);
std::string usageBar(int64_t size, int64_t scale);
std::string usageTag(const daemon::UsageTotals& t, int64_t scale);
std::string usageShare(int64_t part, int64_t whole, std::string_view word);
std::string usageTotalsText(const daemon::UsageTotals& t);
std::vector<std::string> usageDetails(std::string_view title, std::string_view subtitle, int width,
                                      const daemon::UsageTotals& t);
// The display name of a provider identifier ("name:https://host/…").
std::string usageProviderName(std::string_view provider);
std::string usageAccountText(std::string_view account, bool several);
// The text of a failed usage read.
std::string usageFailure(const Error& err);

}  // namespace veltra::accounts
