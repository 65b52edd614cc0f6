// The "/quota" page: the latest reading of every usage limit of the
// provider accounts the daemon watches, each with a bar, its age and its
// reset, and for the highlighted reading a two-row chart of its recent
// history (read lazily, once per reading between two loads) and a pace
// estimate. Every time shown is measured against `at`, the moment the last
// successful load arrived, so the page stands still until it is refreshed.
//
//   accounts::QuotaModel q = accounts::NewQuotaModel(conn);
//   q.SetSize(width, height);
//   terminalui::Cmd load = q.Init();
//
// The page leaves with QuotaCancelMsg; the workspace closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/error.hpp"
#include "protocol/records_common.hpp"
#include "terminalui/command.hpp"
#include "terminalui/style.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::accounts {

using quotaTime = std::chrono::system_clock::time_point;

struct quotaPoint {
  quotaTime At{};
  double Percent = 0;
};

struct quotaTrail {
  std::vector<quotaPoint> points;  // oldest first
  bool failed = false;
  bool pending = false;
};

struct quotaLoadedMsg {
  Error Err;
  std::vector<protocol::QuotaObservation> Readings;
  quotaTime At{};
  int64_t Gen = 0;
};
struct quotaHistoryMsg {
  Error Err;
  std::string Key;
  std::vector<quotaPoint> Points;
  int64_t Gen = 0;
};
// Esc or ctrl+c: the workspace closes the page.
struct QuotaCancelMsg {};

enum class quotaStanding { failed, unmeasured, stale, current };

struct QuotaModel : chrome::PageStatus {
  terminalclient::ListView listView;
  std::shared_ptr<daemon::Connection> Conn;
  std::vector<protocol::QuotaObservation> readings;
  std::map<std::string, quotaTrail> trails;
  quotaTime at{};

  void SetSize(int width, int height);
  terminalui::Cmd Init() const { return loadCmd(); }
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  terminalui::Cmd load();
  terminalui::Cmd loadCmd() const;
  void setReadings(std::vector<protocol::QuotaObservation> list, quotaTime when);
  void rebuild();
  // The highlighted reading; null when no row is shown.
  const protocol::QuotaObservation* current() const;
  terminalui::Cmd fetchTrail();
  terminalui::Cmd trailCmd(const protocol::QuotaObservation& reading) const;
  std::vector<std::string> details(int width, const protocol::QuotaObservation& reading) const;
  std::string summary() const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  std::string polled() const;

 private:
  terminalui::Cmd inner(const terminalui::Msg& msg);
  terminalclient::ListEntry entry(const protocol::QuotaObservation& reading) const;
};

QuotaModel NewQuotaModel(std::shared_ptr<daemon::Connection> conn);

// The values of one reading.
std::string quotaKey(const protocol::QuotaObservation& r);
std::string quotaSection(const protocol::QuotaObservation& r);
std::string quotaName(const protocol::QuotaObservation& r);
std::string quotaDesc(const protocol::QuotaObservation& r);
std::string quotaWindow(const protocol::QuotaObservation& r);
// The time of an RFC 3339 text; the zero time when it does not parse.
quotaTime parseStamp(std::string_view text);
std::optional<quotaTime> resetOf(const protocol::QuotaObservation& r);
quotaStanding standingOf(const protocol::QuotaObservation& r, quotaTime now);

// "<1m", "5m", "1h30m", "7d3h".
std::string quotaSpan(std::chrono::nanoseconds d);
terminalui::Style quotaInk(double percent, double position);
std::string quotaBar(bool current, double percent);
std::string quotaTag(const protocol::QuotaObservation& r, quotaTime now);
// The history window: WindowSeconds (a day when absent) held within a day
// and a week.
std::chrono::seconds quotaTrailSpan(const protocol::QuotaObservation& r);
std::vector<quotaPoint> quotaPoints(const std::vector<protocol::QuotaObservation>& observations);
quotaTime quotaTrailFrom(const std::vector<quotaPoint>& points, quotaTime since);
std::string quotaReach(std::chrono::nanoseconds d);
// The two chart rows, upper then lower.
std::vector<std::string> quotaSpark(const std::vector<quotaPoint>& points, quotaTime start,
                                    quotaTime end, int width);
std::string quotaAxis(std::string_view left, std::string_view right, int width);
// Empty when the history gives no pace.
std::string quotaPace(const std::vector<quotaPoint>& points, quotaTime now,
                      const protocol::QuotaObservation& r);

}  // namespace veltra::accounts
