// The quota page: readings, their rows, the lazy history, the chart, the
// pace and the footer.
#include "tui/accounts/quota.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/provider_views.hpp"
#include "platform/context.hpp"
#include "platform/rfc3339.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/report.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

namespace {

// Loads quota readings, lists them by provider and account, and draws usage history for the
// highlighted one. load() starts a read whose message inner() hands to setReadings, and after each
// message that is not a cancel, Update lets fetchTrail ask for a history not yet held. Replies
// carry the generation they were asked under, so late ones can be dropped. The page measures ages
// and resets from the moment of the last load, not from the running clock. Rows copy their data,
// so a change to readings or trails shows after rebuild().
constexpr auto kStaleAfter = 30min;
// Readings older than this do not count towards the pace.
constexpr auto kPaceWindow = 90min;
// The readings used for a pace must cover at least this long, so two samples close together do not
// yield a wild rate.
constexpr auto kPaceSpan = 20min;

void append(std::vector<std::string>& to, std::vector<std::string> rows) {
  for (std::string& r : rows) to.push_back(std::move(r));
}

// Rounded half away from zero, raised to 1 for any share above 0, held
// within 0 and most.
int filled(double percent, int cells, int most) {
  int n = static_cast<int>(std::round(percent / 100.0 * cells));
  // A small share must stay visible: 3 % of 10 cells is 0.3, which rounds to 0 and is raised to 1.
  // The clamp then turns a negative share into 0.
  if (percent > 0 && n == 0) n = 1;
  return std::clamp(n, 0, most);
}

std::tm localTime(quotaTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's own buffer, whereas localtime shares one between calls.
  localtime_r(&secs, &tm);
  return tm;
}

std::string clockText(quotaTime t) {
  const std::tm tm = localTime(t);
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

std::string weekdayClock(quotaTime t) {
  // tm_wday counts from Sunday as 0, so the array has to start there.
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::tm tm = localTime(t);
  return fmt::format("{} {:02d}:{:02d}", kDays[tm.tm_wday % 7], tm.tm_hour, tm.tm_min);
}

std::string percentText(double p) { return fmt::format("{:.0f}%", p); }

// The detail pane of one reading, from the trail held for it (none: not
// read yet) at the page's moment.
std::vector<std::string> quotaDetails(int width, const protocol::QuotaObservation& r,
                                      const quotaTrail* trail, quotaTime at) {
  std::string subtitle = chrome::Safe(r.Provider) + " · " + chrome::Safe(r.AccountID);
  if (r.Plan) subtitle += " · " + chrome::Safe(*r.Plan);
  std::vector<std::string> rows = terminalclient::paneTitle(quotaName(r), subtitle, width);
  const quotaStanding standing = standingOf(r, at);
  // fetchTrail does not ask for a history in these two standings, so a history block here would
  // wait forever.
  if (standing != quotaStanding::failed && standing != quotaStanding::unmeasured) {
    const terminalui::Style& hint = chrome::FaintStyle();
    // Not asked for yet and on its way read the same, which is why fetchTrail can mark a trail
    // pending without rebuilding the rows.
    if (!trail || trail->pending) {
      rows.push_back(hint.Render("reading history…"));
    } else if (trail->failed) {
      rows.push_back(hint.Render("history unavailable"));
    } else if (trail->points.size() < 2) {
      rows.push_back(hint.Render("not enough readings yet"));
    } else {
      const quotaTime since = at - quotaTrailSpan(r);
      // The chart, its heading and its axis share this start, so a history shorter than the span
      // is stretched over the full width and labelled with its true length.
      const quotaTime from = quotaTrailFrom(trail->points, since);
      const std::string pace = quotaPace(trail->points, at, r);
      if (!pace.empty()) append(rows, terminalclient::factRows("pace", pace, width));
      const std::string reach = quotaReach(duration_cast<nanoseconds>(at - from));
      rows.push_back(chrome::TextStyle().Render("last " + reach));
      append(rows, quotaSpark(trail->points, from, at, std::max(width, 1)));
      rows.push_back(quotaAxis(reach + " ago", "now", width));
    }
    rows.emplace_back();
  }
  if (r.UsedPercent) {
    std::string used = percentText(*r.UsedPercent);
    const std::string window = quotaWindow(r);
    // quotaWindow has already cut a trailing " window", so a label of "5h window" gives "42% of
    // the 5h window" without repeating the word.
    if (!window.empty()) used += " of the " + window + " window";
    append(rows, terminalclient::factRows("used", used, width));
  }
  if (std::optional<quotaTime> reset = resetOf(r)) {
    std::string text = "already reset";
    if (*reset > at) {
      text = "in " + quotaSpan(duration_cast<nanoseconds>(*reset - at)) + " · " +
             (*reset - at < 24h ? clockText(*reset) : weekdayClock(*reset));
    }
    append(rows, terminalclient::factRows("resets", text, width));
  }
  append(rows,
         terminalclient::factRows(
             "seen", quotaSpan(duration_cast<nanoseconds>(at - parseStamp(r.ObservedAt))) + " ago",
             width));
  if (r.Scope) append(rows, terminalclient::factRows("scope", chrome::Safe(*r.Scope), width));
  if (r.Error)
    append(rows, terminalclient::factRows("error", chrome::Safe(r.Error->Detail), width));
  return rows;
}

}  // namespace

// ---- values of a reading ----

std::string quotaKey(const protocol::QuotaObservation& r) {
  // This string identifies a reading everywhere on the page: as row key, as key of the trails and
  // in the lookup of the highlighted reading. All three have to build it here.
  return r.Provider + "/" + r.AccountID + "/" + r.LimitID;
}

std::string quotaSection(const protocol::QuotaObservation& r) {
  // When the account ID merely repeats the provider, the heading shows it once.
  if (r.AccountID == r.Provider) return chrome::Safe(r.Provider);
  return chrome::Safe(r.Provider) + " · " + chrome::Safe(r.AccountID);
}

std::string quotaName(const protocol::QuotaObservation& r) {
  if (!r.Label.empty()) return chrome::Safe(r.Label);
  // A failed check without a label is named by its failure, ahead of any limit ID.
  if (r.Error) return "last check failed";
  if (!r.LimitID.empty()) return chrome::Safe(r.LimitID);
  return "no limits reported";
}

std::string quotaDesc(const protocol::QuotaObservation& r) {
  if (r.WindowLabel && *r.WindowLabel != r.Label) return chrome::Safe(*r.WindowLabel);
  return {};
}

std::string quotaWindow(const protocol::QuotaObservation& r) {
  if (!r.WindowLabel) return {};
  std::string_view w = *r.WindowLabel;
  if (w.ends_with(" window")) w.remove_suffix(7);
  // Blanks left around the text are cut too, and a label of nothing but blanks counts as no
  // window.
  const size_t b = w.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = w.find_last_not_of(" \t");
  return chrome::Safe(w.substr(b, e - b + 1));
}

quotaTime parseStamp(std::string_view text) {
  Result<quotaTime> t = ParseRFC3339Time(text);
  // An unreadable stamp becomes the clock's epoch. standingOf then sees a huge age and counts the
  // reading as stale, not current.
  return t.ok() ? *t : quotaTime{};
}

std::optional<quotaTime> resetOf(const protocol::QuotaObservation& r) {
  // A missing and an unreadable reset time are treated alike, so callers test one thing.
  if (!r.ResetsAt) return std::nullopt;
  Result<quotaTime> t = ParseRFC3339Time(*r.ResetsAt);
  if (!t.ok()) return std::nullopt;
  return *t;
}

// The order decides: an error outranks a percentage that came with it, and a missing percentage is
// settled before age matters. Callers rely on this and read UsedPercent without a check once
// failed and unmeasured are ruled out.
quotaStanding standingOf(const protocol::QuotaObservation& r, quotaTime now) {
  if (r.Error) return quotaStanding::failed;
  if (!r.UsedPercent) return quotaStanding::unmeasured;
  if (now - parseStamp(r.ObservedAt) > kStaleAfter) return quotaStanding::stale;
  // Once the reset time has passed, the percentage describes a window that is over, however recent
  // the reading.
  if (std::optional<quotaTime> reset = resetOf(r); reset && *reset <= now) {
    return quotaStanding::stale;
  }
  return quotaStanding::current;
}

// ---- texts ----

std::string quotaSpan(nanoseconds d) {
  // A negative span, as from clocks that disagree, is shown as "<1m". At most two units appear: 90
  // minutes give "1h30m", and 26 hours 40 minutes give "1d2h" with the minutes dropped.
  if (d < 0ns) d = 0ns;
  const int64_t minutes = duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 1) return "<1m";
  if (minutes < 60) return fmt::format("{}m", minutes);
  const int64_t hours = minutes / 60;
  if (hours < 24) {
    return minutes % 60 == 0 ? fmt::format("{}h", hours)
                             : fmt::format("{}h{}m", hours, minutes % 60);
  }
  const int64_t days = hours / 24;
  return hours % 24 == 0 ? fmt::format("{}d", days) : fmt::format("{}d{}h", days, hours % 24);
}

// The position matters below 80 % alone; from there on one warning or failure style covers every
// cell.
terminalui::Style quotaInk(double percent, double position) {
  if (percent >= 95) return chrome::FailureStyle();
  if (percent >= 80) return chrome::WarningStyle();
  return chrome::BrandInk(position);
}

std::string quotaBar(bool current, double percent) {
  const int n = filled(percent, 10, 10);
  std::string bar;
  for (int i = 0; i < 10; ++i) {
    if (i >= n) {
      bar += chrome::RuleStyle().Render("▱");
    } else if (current) {
      // Dividing by 9 makes the ten cells run from position 0 to exactly 1.
      bar += quotaInk(percent, i / 9.0).Render("▰");
    } else {
      bar += chrome::FaintStyle().Render("▰");
    }
  }
  return bar;
}

std::string quotaTag(const protocol::QuotaObservation& r, quotaTime now) {
  const quotaStanding standing = standingOf(r, now);
  if (standing == quotaStanding::failed) return chrome::FailureStyle().Render("no reading");
  if (standing == quotaStanding::unmeasured) return chrome::FaintStyle().Render("no percentage");
  const bool current = standing == quotaStanding::current;
  // The two returns above have ruled out a missing percentage, so the dereference holds.
  const double p = *r.UsedPercent;
  // The number is padded to three places, so 7 % and 100 % take the same width and the rows line
  // up.
  std::string pct = fmt::format("{:3.0f}%", p);
  if (!current) pct = chrome::FaintStyle().Render(pct);
  std::string note;
  if (!current) {
    // A reading that is not current tells its age here instead of a time to reset.
    note = "seen " + quotaSpan(duration_cast<nanoseconds>(now - parseStamp(r.ObservedAt)));
  } else if (std::optional<quotaTime> reset = resetOf(r)) {
    note = "in " + quotaSpan(duration_cast<nanoseconds>(*reset - now));
  }
  return quotaBar(current, p) + " " + pct + "  " +
         chrome::FaintStyle().Render(chrome::Cell(note, 9, true));
}

// ---- history ----

std::chrono::seconds quotaTrailSpan(const protocol::QuotaObservation& r) {
  constexpr std::chrono::seconds kDay = 24h;
  const std::chrono::seconds window =
      r.WindowSeconds ? std::chrono::seconds(*r.WindowSeconds) : kDay;
  // Short windows still get a day of history and long ones at most a week: a 5-hour window asks
  // for 24 hours, a 30-day window for 7 days. Without a window length it is 24 hours.
  return std::clamp(window, kDay, 7 * kDay);
}

std::vector<quotaPoint> quotaPoints(const std::vector<protocol::QuotaObservation>& observations) {
  std::vector<quotaPoint> points;
  points.reserve(observations.size());
  for (const protocol::QuotaObservation& o : observations) {
    // Observations without a percentage or a readable time cannot be placed on the chart and are
    // left out, so the result may be shorter than the input.
    if (!o.UsedPercent) continue;
    Result<quotaTime> t = ParseRFC3339Time(o.ObservedAt);
    if (!t.ok()) continue;
    points.push_back({*t, *o.UsedPercent});
  }
  // The chart and the pace walk the points oldest first; the trail read
  // hands them over newest first.
  std::stable_sort(points.begin(), points.end(),
                   [](const quotaPoint& a, const quotaPoint& b) { return a.At < b.At; });
  return points;
}

quotaTime quotaTrailFrom(const std::vector<quotaPoint>& points, quotaTime since) {
  // A first point up to 30 minutes after the wanted start still counts as full coverage. If a
  // 24-hour span has its first point 6 hours ago, the chart starts at that point instead of
  // showing 18 empty hours.
  if (points.empty() || points.front().At - since <= kStaleAfter) return since;
  return points.front().At;
}

std::string quotaReach(nanoseconds d) {
  // Up to 48 hours the text stays in whole hours, cut down: a full day reads "24h", not "1d", and
  // 6 hours 40 minutes read "6h". Longer spans go to quotaSpan, where a week is "7d".
  if (d > 48h) return quotaSpan(d);
  return fmt::format("{}h", std::max<int64_t>(duration_cast<std::chrono::hours>(d).count(), 0));
}

// Draws usage as two text rows stacked into one chart of 16 levels, eight per row. Each column
// shows the newest reading at or before its right edge, carried on for up to 30 minutes; after
// that the column is blank, so gaps in the readings stay visible. The points must be ordered
// oldest first.
std::vector<std::string> quotaSpark(const std::vector<quotaPoint>& points, quotaTime start,
                                    quotaTime end, int width) {
  static constexpr std::string_view kEighths[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  // This guards the division just below against a width of zero.
  width = std::max(width, 1);
  const nanoseconds step = duration_cast<nanoseconds>(end - start) / width;
  std::string upper;
  std::string lower;
  size_t next = 0;
  const quotaPoint* reading = nullptr;
  for (int i = 0; i < width; ++i) {
    // Columns and points both move forward, so one pass over the points is enough. When several
    // fall into a column, the last one wins. The edge is computed from start each time; over 24
    // hours and 48 columns each step is 30 minutes.
    const quotaTime columnEnd = start + step * (i + 1);
    while (next < points.size() && points[next].At <= columnEnd) reading = &points[next++];
    if (!reading || columnEnd - reading->At > kStaleAfter) {
      upper += ' ';
      lower += ' ';
      continue;
    }
    // Levels past the glyphs (a share above 100 % or below 0) are held at
    // the ends of the scale.
    const int level = filled(reading->Percent, 16, 16);
    // A reading of zero gets a thin base line, which sets it apart from a column without a
    // reading.
    if (level == 0) {
      upper += ' ';
      lower += chrome::RuleStyle().Render(kEighths[0]);
      continue;
    }
    const terminalui::Style ink = quotaInk(reading->Percent, reading->Percent / 100.0);
    // Levels 1 to 8 fill the lower row alone; from 9 on the lower cell is full and the rest goes
    // above. At 70 % the level is 11, so the upper row takes the third glyph.
    if (level <= 8) {
      upper += ' ';
      lower += ink.Render(kEighths[level - 1]);
    } else {
      upper += ink.Render(kEighths[level - 9]);
      lower += ink.Render(kEighths[7]);
    }
  }
  return {upper, lower};
}

std::string quotaAxis(std::string_view left, std::string_view right, int width) {
  // At least one blank separates the two labels, even if the line then exceeds the width.
  const int gap = std::max(width - terminalui::Width(left) - terminalui::Width(right), 1);
  return chrome::FaintStyle().Render(
      std::string(left) + std::string(static_cast<size_t>(gap), ' ') + std::string(right));
}

// Estimates from the recent readings where usage is heading; an empty text means too little to go
// on. Going from 40 % to 50 % in 30 minutes is a rate of 20 % an hour, which leaves 2.5 hours
// until full. With a reset in 5 hours the text is "full in ~2h30m", with one in an hour "ends near
// 70%", and without a known reset "~20% an hour". The points must be ordered oldest first.
std::string quotaPace(const std::vector<quotaPoint>& points, quotaTime now,
                      const protocol::QuotaObservation& r) {
  std::vector<quotaPoint> run;
  for (const quotaPoint& p : points) {
    if (now - p.At > kPaceWindow) continue;
    // A drop means the quota was reset in between. Starting over keeps the fall from being
    // averaged into the rate.
    if (!run.empty() && p.Percent < run.back().Percent) run.clear();
    run.push_back(p);
  }
  if (run.size() < 2 || run.back().At - run.front().At < kPaceSpan) return {};
  const double hours =
      std::chrono::duration<double, std::ratio<3600>>(run.back().At - run.front().At).count();
  const double rate = (run.back().Percent - run.front().Percent) / hours;
  // Besides naming a flat trend, this return keeps the division by rate further down away from
  // zero.
  if (rate < 0.5) return "holding steady";
  const double last = run.back().Percent;
  if (std::optional<quotaTime> reset = resetOf(r)) {
    const auto left = *reset - now;
    const auto fill = duration_cast<nanoseconds>(
        std::chrono::duration<double, std::ratio<3600>>((100 - last) / rate));
    if (fill < left) return "full in ~" + quotaSpan(fill);
    const double leftHours = std::chrono::duration<double, std::ratio<3600>>(left).count();
    return fmt::format("ends near {:.0f}%", rate * leftHours + last);
  }
  return fmt::format("~{:.0f}% an hour", rate);
}

// ---- the page ----

QuotaModel NewQuotaModel(std::shared_ptr<daemon::Connection> conn) {
  QuotaModel q;
  // Assigns just the base part of the model, leaving the quota members as they were constructed.
  static_cast<chrome::PageStatus&>(q) = chrome::newPageStatus();
  q.Conn = std::move(conn);
  q.listView.input = terminalclient::newFilter("find an account or limit");
  return q;
}

void QuotaModel::SetSize(int width, int height) {
  chrome::PageStatus::SetSize(width, height);
  listView.setSize(width, height);
}

terminalui::Cmd QuotaModel::load() {
  Loading = true;
  Error.clear();
  // The new number has to be set before loadCmd copies it into the command; otherwise the reply
  // would look like one from an earlier load. The old readings stay on the page meanwhile.
  Generation = chrome::nextPageGeneration();
  return loadCmd();
}

terminalui::Cmd QuotaModel::loadCmd() const {
  // The command captures copies and not the model, and its share of the connection keeps that
  // alive until the read is done. Its result, a missing connection included, travels back in the
  // message alone.
  return [conn = Conn, gen = Generation]() -> terminalui::Msg {
    quotaLoadedMsg m;
    m.Gen = gen;
    if (!conn) {
      m.Err = detail::noConnection();
      return m;
    }
    auto got = daemon::GetLatestQuota(Context::Background(), conn.get());
    // Taken after the read returns, so the time spent waiting counts towards the readings' ages.
    m.At = std::chrono::system_clock::now();
    if (got.ok()) {
      m.Readings = std::move(got).value();
    } else {
      m.Err = got.error();
    }
    return m;
  };
}

void QuotaModel::setReadings(std::vector<protocol::QuotaObservation> list, quotaTime when) {
  // Sorting puts the rows of one section next to each other; being stable, it keeps the received
  // order within a section.
  std::stable_sort(list.begin(), list.end(),
                   [](const protocol::QuotaObservation& a, const protocol::QuotaObservation& b) {
                     return quotaSection(a) < quotaSection(b);
                   });
  readings = std::move(list);
  // The moment must be set before rebuild(), since the rows compute their tags and detail panes
  // from it.
  at = when;
  rebuild();
}

terminalclient::ListEntry QuotaModel::entry(const protocol::QuotaObservation& r) const {
  terminalclient::ListEntry e;
  e.key = quotaKey(r);
  e.section = quotaSection(r);
  e.name = quotaName(r);
  e.desc = quotaDesc(r);
  e.tag = quotaTag(r, at);
  // These let the filter find a row by its limit ID even when the row shows a label instead.
  e.search = {chrome::Safe(r.Provider), chrome::Safe(r.AccountID), chrome::Safe(r.LimitID)};
  std::optional<quotaTrail> trail;
  if (auto it = trails.find(e.key); it != trails.end()) trail = it->second;
  // The closure owns copies of the reading, its trail and the moment. A history that arrives later
  // is therefore invisible in this row until it is built again.
  e.detail = [r, trail = std::move(trail), at = at](int width) {
    return quotaDetails(width, r, trail ? &*trail : nullptr, at);
  };
  return e;
}

void QuotaModel::rebuild() {
  std::vector<terminalclient::ListEntry> rows;
  rows.reserve(readings.size());
  for (const protocol::QuotaObservation& r : readings) rows.push_back(entry(r));
  listView.setRows(std::move(rows));
}

// Finds the reading behind the highlighted row by key. The pointer goes into readings and must not
// be kept past the next setReadings.
const protocol::QuotaObservation* QuotaModel::current() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  if (!row) return nullptr;
  for (const protocol::QuotaObservation& r : readings) {
    if (quotaKey(r) == row->key) return &r;
  }
  return nullptr;
}

// Asks for the highlighted reading's history, once. Nothing is asked during a load, whose new
// generation would make the answer useless, nor for a reading without a percentage.
terminalui::Cmd QuotaModel::fetchTrail() {
  const protocol::QuotaObservation* r = current();
  if (!r || Loading || r->Error || !r->UsedPercent) return {};
  const std::string key = quotaKey(*r);
  if (trails.contains(key)) return {};
  // The pending entry goes in before the command is returned, so the next message does not ask
  // again. A failed trail stays in the map too, and is asked for again after a successful load
  // clears it.
  trails[key] = quotaTrail{{}, false, true};
  return trailCmd(*r);
}

terminalui::Cmd QuotaModel::trailCmd(const protocol::QuotaObservation& r) const {
  return [conn = Conn, gen = Generation, key = quotaKey(r), r,
          since = at - quotaTrailSpan(r)]() -> terminalui::Msg {
    quotaHistoryMsg m;
    m.Gen = gen;
    m.Key = key;
    if (!conn) {
      m.Err = detail::noConnection();
      return m;
    }
    daemon::QuotaTrailQuery q;
    q.Provider = r.Provider;
    q.Account = r.AccountID;
    q.Limit = r.LimitID;
    q.Since = since;
    auto got = daemon::GetQuotaTrail(Context::Background(), conn.get(), q);
    if (got.ok()) {
      m.Points = quotaPoints(*got);
    } else {
      m.Err = got.error();
    }
    return m;
  };
}

std::vector<std::string> QuotaModel::details(int width,
                                             const protocol::QuotaObservation& reading) const {
  auto it = trails.find(quotaKey(reading));
  return quotaDetails(width, reading, it == trails.end() ? nullptr : &it->second, at);
}

terminalui::Cmd QuotaModel::Update(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    // Cancel is caught before the list sees the key, so it leaves the page even while a filter is
    // typed.
    const std::string name = key->String();
    if (name == "esc" || name == "ctrl+c") {
      return [] { return terminalui::Msg(QuotaCancelMsg{}); };
    }
  }
  // The message is handled first because it may move the highlight or replace the readings;
  // fetchTrail then looks at the row that is highlighted now.
  terminalui::Cmd first = inner(msg);
  terminalui::Cmd second = fetchTrail();
  if (first && second) return terminalui::Batch({std::move(first), std::move(second)});
  return first ? first : second;
}

terminalui::Cmd QuotaModel::inner(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>(); key && key->String() == "ctrl+r") {
    // A refresh during a load is ignored, so repeated presses do not stack up reads.
    if (Loading) return {};
    return load();
  }
  if (const auto* m = msg.As<quotaLoadedMsg>()) {
    if (!settle(m->Gen, m->Err, Loading)) {
      // A history read that was on its way died with the generation it was
      // asked under: forget it, so the reading is asked for again instead of
      // reading "history…" until the next successful load.
      if (m->Gen == Generation) {
        std::erase_if(trails, [](const auto& kv) { return kv.second.pending; });
        rebuild();
      }
      return {};
    }
    // The old histories end at the previous moment, so they go. They must go before setReadings,
    // whose rebuild would copy them into the new rows; Update then asks afresh for the highlighted
    // one.
    trails.clear();
    setReadings(m->Readings, m->At);
    return {};
  }
  if (const auto* m = msg.As<quotaHistoryMsg>()) {
    // An answer from before the latest load could otherwise overwrite a trail fetched for the new
    // readings.
    if (m->Gen != Generation) return {};
    // A failure is stored as well, no longer pending, so the pane can say the history is
    // unavailable.
    trails[m->Key] = quotaTrail{m->Points, static_cast<bool>(m->Err), false};
    rebuild();
    return {};
  }
  return listView.update(msg);
}

std::string QuotaModel::summary() const {
  const protocol::QuotaObservation* r = current();
  if (!r) return {};
  std::string text;
  switch (standingOf(*r, at)) {
    case quotaStanding::failed:
      text = "last check failed";
      break;
    case quotaStanding::unmeasured:
      text = "no percentage reported";
      break;
    // This covers current and stale readings, both of which have a percentage. A reset that has
    // passed is not mentioned.
    default:
      text = fmt::format("{:.0f}% used", *r->UsedPercent);
      if (std::optional<quotaTime> reset = resetOf(*r); reset && *reset > at) {
        text += " · resets in " + quotaSpan(duration_cast<nanoseconds>(*reset - at));
      }
  }
  return chrome::FaintStyle().Render(text);
}

std::string QuotaModel::polled() const {
  std::optional<quotaTime> latest;
  for (const protocol::QuotaObservation& r : readings) {
    Result<quotaTime> t = ParseRFC3339Time(r.ObservedAt);
    // The newest readable stamp counts, so one old account does not make the whole page look
    // unchecked.
    if (t.ok() && (!latest || *t > *latest)) latest = *t;
  }
  if (!latest) return {};
  // Below one minute the text is "checked just now", so the "<1m" of quotaSpan does not appear
  // here.
  if (at - *latest >= 60s) {
    return "checked " + quotaSpan(duration_cast<nanoseconds>(at - *latest)) + " ago";
  }
  return "checked just now";
}

std::string QuotaModel::footer(const chrome::FooterRenderer& render, int width) const {
  return detail::reportFooter(render, width, Loading, Error,
                              readings.empty() ? std::string() : polled());
}

chrome::Page QuotaModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  // The list's text for having no rows: loading comes before a failure, and a failure before the
  // plain hint that there are no readings yet.
  std::string empty = Loading          ? "loading quota…"
                      : !Error.empty() ? "could not read quota from the daemon"
                                       : "No quota readings yet. Check back in a few minutes.";
  const std::string title = chrome::Brand("veltra") + " " + chrome::TextStyle().Render("/quota");
  chrome::Page page =
      listView.frameWith(std::move(empty), title, chrome::FaintStyle().Render("provider limits"),
                         footer(render, Width));
  // Without a highlighted reading the page's Summary is left untouched instead of being set to an
  // empty text.
  if (current()) page.Summary = summary();
  return page;
}

chrome::Page QuotaModel::Page() const { return PageWithFooter(chrome::FooterLine); }

std::string QuotaModel::Keys(int width, const chrome::FooterRenderer& render) const {
  return footer(render, width);
}

}  // namespace veltra::accounts
