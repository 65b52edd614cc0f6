// The usage page: the two summaries, their rows, the unit texts, the
// provider names and the footer.
#include "tui/accounts/usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>
#include <set>
#include <utility>

#include <boost/url/parse.hpp>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "platform/context.hpp"
#include "platform/http/client.hpp"
#include "platform/rfc3339.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/detail/page.hpp"
#include "tui/accounts/detail/report.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {

namespace {

using sysTime = std::chrono::system_clock::time_point;

// The rows come in by value so their strings can be moved out; a caller passing a temporary, as
// usageDetails does, pays for no string copies.
void usageAppend(std::vector<std::string>& to, std::vector<std::string> rows) {
  for (std::string& r : rows) to.push_back(std::move(r));
}

// Cached and reasoning tokens are left out of the sum, because the page shows them as shares of
// input and output; adding them would count them twice in the bars.
int64_t usageSize(const daemon::UsageTotals& t) { return t.InputTokens + t.OutputTokens; }

// The calendar fields of t at a fixed offset from UTC.
std::tm inZone(sysTime t, int32_t offsetSeconds) {
  // The offset is added before the UTC conversion, so the fields read as local ones: 23:30 UTC
  // with an offset of 3600 gives 00:30 on the next day. The tm's own zone fields must not be
  // relied on.
  const std::time_t secs = std::chrono::system_clock::to_time_t(t) + offsetSeconds;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

// Year and day of the year together name one calendar date. Both sides have to come from inZone
// with the same offset, or equal dates could compare as different.
bool sameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives text such as "Tue 4 Mar". The remainders keep both indexes inside the name tables.
std::string dateText(const std::tm& tm) {
  return fmt::format("{} {} {}", kWeekdays[static_cast<size_t>(tm.tm_wday % 7)], tm.tm_mday,
                     kMonths[static_cast<size_t>(tm.tm_mon % 12)]);
}

std::string countedCalls(int64_t n) { return n == 1 ? "1 call" : fmt::format("{} calls", n); }

// An identifier the daemon made up: eight or more hexadecimal digits, then
// any number of "-" and four or more hexadecimal digits.
bool opaqueID(std::string_view s) {
  // Moves the caller's i past a run of hexadecimal digits and returns the run's length, which is 0
  // when none starts there.
  auto hexRun = [&](size_t& i) {
    const size_t start = i;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i - start;
  };
  size_t i = 0;
  if (hexRun(i) < 8) return false;
  // Each further group needs its dash and four digits: "deadbeef-cafe" passes, while "deadbeef-"
  // fails because the run after the dash has length 0. A plain word such as "work" already fails
  // at the first group.
  while (i < s.size()) {
    if (s[i] != '-') return false;
    ++i;
    if (hexRun(i) < 4) return false;
  }
  return true;
}

// The public API hosts of the services a provider identifier may name.
struct knownHost {
  std::string_view name;
  std::string_view host;
  std::string_view joiner;
  std::string_view prefix;
  bool alsoExact;
};
// Searched from the top, with the first match giving the name. Hosts are written in lower case
// because usageHostIs compares them byte by byte. The array size has to follow when a row is
// added.
constexpr std::array<knownHost, 13> kKnownHosts = {{
    {"ChatGPT", "chatgpt.com", "", "", false},
    {"OpenAI", "api.openai.com", "", "", false},
    {"Anthropic", "api.anthropic.com", "", "", false},
    {"Ollama", "ollama.com", "", "", false},
    {"Google", "generativelanguage.googleapis.com", "", "", false},
    {"Google", "cloudcode-pa.googleapis.com", "", "", false},
    {"Vertex AI", "aiplatform.googleapis.com", "-", "", true},
    {"Bedrock", "amazonaws.com", ".", "bedrock-runtime.", false},
    {"OpenCode", "opencode.ai", "", "", false},
    {"OpenRouter", "openrouter.ai", "", "", false},
    {"DeepSeek", "api.deepseek.com", "", "", false},
    {"Alibaba", "aliyuncs.com", ".", "", false},
    {"GitHub Copilot", "api.githubcopilot.com", "", "", false},
}};

// Expects a host already in lower case, as usageProviderName passes it.
bool usageHostIs(const knownHost& k, std::string_view host) {
  if (k.joiner.empty()) return k.prefix.empty() && host == k.host;
  if (k.alsoExact && host == k.host) return true;
  // For "us-central1-aiplatform.googleapis.com" the tail is "-aiplatform.googleapis.com" and
  // "us-central1" is left before it. For "bedrock-runtime.us-east-1.amazonaws.com" the prefix is
  // then removed too, leaving "us-east-1".
  const std::string tail = std::string(k.joiner) + std::string(k.host);
  if (!host.ends_with(tail)) return false;
  std::string_view before = host.substr(0, host.size() - tail.size());
  if (!before.starts_with(k.prefix)) return false;
  before.remove_prefix(k.prefix.size());
  // What is left must be a single non-empty label. A dot in it means a deeper subdomain, which is
  // not taken for the service.
  return !before.empty() && before.find('.') == std::string_view::npos;
}

// Takes just the totals out of a line or a day, so the copies kept in day rows and detail closures
// carry the counts without the rest of the record.
daemon::UsageTotals totalsOf(const daemon::UsageTotals& t) { return t; }

}  // namespace

// ---- texts ----

std::string usageUnits(int64_t count) {
  // Counts below a thousand, negative ones included, are printed in full.
  if (count < 1000) return std::to_string(count);
  // Thousands round half up in whole numbers: 1499 gives "1k" and 1500 gives "2k". The limit is
  // 999'500 because from there rounding would print "1000k"; that count becomes "1.0m" instead.
  // The later limits change unit at the same point.
  if (count < 999'500) return fmt::format("{}k", (count + 500) / 1000);
  const double c = static_cast<double>(count);
  if (count < 999'500'000) return fmt::format("{:.1f}m", c / 1e6);
  if (count < 999'500'000'000) return fmt::format("{:.1f}b", c / 1e9);
  return fmt::format("{:.1f}t", c / 1e12);
}

std::string usageCount(int64_t count, std::string_view unit, int width) {
  // The unit and one space are taken off first, so a tight cell shortens the number and keeps the
  // unit. Width 9 with "in" leaves 6 columns, enough for "999.5m". At least one column stays for
  // the number.
  const int room = std::max(width - static_cast<int>(unit.size()) - 1, 1);
  return chrome::Cell(terminalui::Truncate(usageUnits(count), room) + " " + std::string(unit),
                      width, true);
}

// Draws eight cells, filled in proportion to scale: 30 of 100 is 2.4 and fills two. A scale below
// 1 leaves the bar empty, which also avoids dividing by zero.
std::string usageBar(int64_t size, int64_t scale) {
  int n = 0;
  if (scale >= 1) {
    n = static_cast<int>(std::round(static_cast<double>(size) / static_cast<double>(scale) * 8));
    // Small use must not look like none, so a size that rounds to zero still fills one cell. A
    // size above scale needs no cap, since the loop below stops at eight.
    if (size > 0 && n == 0) n = 1;
  }
  std::string bar;
  for (int i = 0; i < 8; ++i) {
    bar += i < n ? chrome::BrandInk(i / 7.0).Render("▰") : chrome::RuleStyle().Render("▱");
  }
  return bar;
}

// The fixed count widths of 9 and 10 line the columns up across rows. A row without calls gets
// words in place of an empty bar.
std::string usageTag(const daemon::UsageTotals& t, int64_t scale) {
  if (t.Calls == 0) return chrome::FaintStyle().Render("no use");
  return usageBar(usageSize(t), scale) + " " + usageCount(t.InputTokens, "in", 9) + "  " +
         usageCount(t.OutputTokens, "out", 10);
}

std::string usageShare(int64_t part, int64_t whole, std::string_view word) {
  // A zero part adds nothing, separator included, so callers can append the result without a
  // check.
  if (part == 0) return {};
  std::string s = " · " + usageUnits(part) + " " + std::string(word);
  // The percentage is dropped when whole is zero or smaller than part, where it would be
  // meaningless. 250 of 1000 with "cached" gives " · 250 cached (25%)".
  if (whole > 0 && whole >= part) {
    s += fmt::format(" ({:.0f}%)", static_cast<double>(part) / static_cast<double>(whole) * 100.0);
  }
  return s;
}

std::string usageTotalsText(const daemon::UsageTotals& t) {
  if (t.Calls == 0) return {};
  return countedCalls(t.Calls) + " · " + usageUnits(t.InputTokens) + " in · " +
         usageUnits(t.OutputTokens) + " out";
}

std::vector<std::string> usageDetails(std::string_view title, std::string_view subtitle, int width,
                                      const daemon::UsageTotals& t) {
  std::vector<std::string> rows = terminalclient::paneTitle(title, "", width);
  // Without calls the pane ends after its title and one line; the fact rows would hold nothing but
  // zeros.
  if (t.Calls == 0) {
    rows.push_back(chrome::FaintStyle().Render("nothing used"));
    return rows;
  }
  std::string calls = countedCalls(t.Calls);
  if (t.Errors > 0) calls += fmt::format(" · {} failed", t.Errors);
  usageAppend(rows, terminalclient::factRows("calls", calls, width));
  std::string input =
      usageUnits(t.InputTokens) + usageShare(t.CachedInputTokens, t.InputTokens, "cached");
  // Tokens written to the cache get no percentage, unlike the cached ones, which usageShare
  // relates to the whole input.
  if (t.CacheCreationTokens > 0) input += " · " + usageUnits(t.CacheCreationTokens) + " written";
  usageAppend(rows, terminalclient::factRows("input", input, width));
  usageAppend(
      rows, terminalclient::factRows("output",
                                     usageUnits(t.OutputTokens) +
                                         usageShare(t.ReasoningTokens, t.OutputTokens, "reasoning"),
                                     width));
  rows.emplace_back();
  if (!subtitle.empty()) {
    for (const std::string& line : chrome::svWrap(subtitle, std::max(width, 1), 3)) {
      rows.push_back(chrome::TextStyle().Render(line));
    }
  }
  usageAppend(rows,
              terminalclient::paneNote("Cached input is part of input, not added to it.", width));
  return rows;
}

std::string usageProviderName(std::string_view provider) {
  const std::string_view id = TrimSpace(provider);
  const size_t colon = id.find(':');
  // An identifier with no colon, or with nothing before it, does not have the name:URL form and is
  // shown as it stands. The first colon is the separator; later ones belong to the URL.
  if (colon == std::string_view::npos || colon == 0) return chrome::Safe(provider);
  auto parsed = boost::urls::parse_uri(id.substr(colon + 1));
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return chrome::Safe(provider);
  std::string host = parsed->host();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const knownHost& k : kKnownHosts) {
    if (usageHostIs(k, host)) return std::string(k.name);
  }
  // An unknown host is shown with its port, so two local servers that differ only by port stay
  // distinguishable.
  return chrome::Safe(parsed->encoded_host_and_port());
}

std::string usageAccountText(std::string_view account, bool several) {
  if (account.empty()) return {};
  // A readable account name is shown whole. A made-up identifier says little to a reader, so it
  // appears only when several accounts need telling apart, cut to its first six digits; opaqueID
  // has made sure there are at least eight.
  if (!opaqueID(account)) return chrome::Safe(account);
  return several ? chrome::Safe(account.substr(0, 6)) : std::string();
}

// Known kinds of failure get fixed wording; anything else keeps its own message. loadCmd uses this
// text for both of its reads.
std::string usageFailure(const Error& err) {
  if (Is(err, DeadlineExceeded())) return "the daemon didn't answer in time";
  if (As<http::TransportError>(err)) return detail::noConnection().Message();
  if (As<daemon::ProtocolError>(err)) return "couldn't read what the daemon answered";
  return err.Message();
}

// ---- the page ----

UsageModel NewUsageModel(std::shared_ptr<daemon::Connection> conn) {
  UsageModel u;
  static_cast<chrome::PageStatus&>(u) = chrome::newPageStatus();
  u.Conn = std::move(conn);
  u.listView.input = terminalclient::newFilter("find a model or day");
  return u;
}

void UsageModel::SetSize(int width, int height) {
  chrome::PageStatus::SetSize(width, height);
  listView.setSize(width, height);
}

// The new generation has to be set before loadCmd copies it, because the answer is matched against
// it in Update. An answer to an earlier load then carries an older number.
terminalui::Cmd UsageModel::load() {
  Loading = true;
  Error.clear();
  Generation = chrome::nextPageGeneration();
  return loadCmd();
}

terminalui::Cmd UsageModel::loadCmd() const {
  // The closure holds its own connection pointer and generation and does not touch the model, so
  // it can run while the page goes on changing.
  return [conn = Conn, gen = Generation]() -> terminalui::Msg {
    usageLoadedMsg m;
    m.Gen = gen;
    if (!conn) {
      m.Err = detail::noConnection();
      return m;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    daemon::UsageQuery q;
    q.Days = 7;
    // Both queries share this offset so that their days begin at the same instants; days() depends
    // on that to recognise today in the week. The division turns seconds into minutes: 19800
    // becomes 330 for UTC+5:30.
    q.UTCOffsetMinutes = local.tm_gmtoff / 60;
    auto week = daemon::GetUsage(Context::Background(), conn.get(), q);
    if (!week.ok()) {
      m.Err = WrapMessage(week.error(), usageFailure(week.error()));
      return m;
    }
    q.Days = 1;
    auto today = daemon::GetUsage(Context::Background(), conn.get(), q);
    // A failed second read drops the week already fetched, so the page does not mix a new week
    // with an old today.
    if (!today.ok()) {
      m.Err = WrapMessage(today.error(), usageFailure(today.error()));
      return m;
    }
    m.Today = std::move(today).value();
    m.Week = std::move(week).value();
    return m;
  };
}

std::optional<usageDisplayDay> UsageModel::todayDay() const {
  const std::vector<daemon::UsageDay>& from = !today.Days.empty() ? today.Days : week.Days;
  if (from.empty()) return std::nullopt;
  return usageDisplayDay{from.back().Start, totalsOf(from.back())};
}

std::chrono::system_clock::time_point UsageModel::readAt() const {
  // A default time point means no answer has filled today's summary, and the week's time is used.
  return today.GeneratedAt != sysTime{} ? today.GeneratedAt : week.GeneratedAt;
}

int32_t UsageModel::zoneOffset() const {
  const daemon::UsageSummary& s = !today.Days.empty() ? today : week;
  return static_cast<int32_t>(s.UTCOffsetMinutes * 60);
}

std::vector<usageDisplayDay> UsageModel::days() const {
  std::vector<usageDisplayDay> out;
  std::optional<usageDisplayDay> first = todayDay();
  if (!first) return out;
  out.push_back(*first);
  // The week is walked from its end, which gives newest first as long as the daemon lists days
  // oldest first. Its own entry for today is skipped, since the one from todayDay is already in.
  // If midnight passes between the two reads, all seven week days lie before today, and the size
  // check drops the oldest.
  for (auto it = week.Days.rbegin(); it != week.Days.rend() && out.size() < 7; ++it) {
    if (it->Start < first->start) out.push_back({it->Start, totalsOf(*it)});
  }
  return out;
}

std::string UsageModel::dayName(sysTime start) const {
  const int32_t off = zoneOffset();
  const std::tm day = inZone(start, off);
  const std::tm read = inZone(readAt(), off);
  // Days are named relative to the time of the read, not the present clock, so figures left on
  // screen past midnight keep matching their labels.
  if (sameDate(day, read)) return "today";
  // The zone is a fixed offset, so a day back is always 24 hours back.
  if (sameDate(day, inZone(readAt() - std::chrono::hours(24), off))) return "yesterday";
  return dateText(day);
}

std::string UsageModel::who(const daemon::UsageLine& line) const {
  // An empty account goes into the set like any other, so a profile used both with and without an
  // account counts as two.
  std::set<std::string> accounts;
  for (const daemon::UsageLine& l : today.Lines) {
    if (l.Profile == line.Profile) accounts.insert(l.Account);
  }
  const size_t count = accounts.size();
  const std::string profile = chrome::Safe(line.Profile);
  const std::string account = usageAccountText(line.Account, count > 1);
  // With accounts "" and "deadbeef" under "work", the rows read "work · no account" and "work ·
  // deadbe". With just one of them, both checks lead to plain "work".
  if (!account.empty() && account != profile) return profile + " · " + account;
  if (count < 2 || !line.Account.empty()) return profile;
  return profile + " · no account";
}

std::vector<terminalclient::ListEntry> UsageModel::rows() const {
  std::vector<terminalclient::ListEntry> out;
  const std::vector<usageDisplayDay> ds = days();
  // Without a day there is no scale for the bars, so model lines are not listed either.
  if (ds.empty()) return out;
  int64_t scale = 0;
  // Model rows and day rows share the busiest day as their scale, so bars can be compared between
  // the two sections.
  for (const usageDisplayDay& d : ds) scale = std::max(scale, usageSize(d.totals));
  for (const daemon::UsageLine& line : today.Lines) {
    terminalclient::ListEntry e;
    // summary() rebuilds this key and the day key below to find the highlighted row. A change to
    // either format must be made in both places.
    e.key = "line:" + line.Profile + "|" + line.Provider + "|" + line.Account + "|" + line.Model;
    e.section = "today";
    e.name = chrome::Safe(line.Model);
    const std::string whoText = who(line);
    const std::string providerName = usageProviderName(line.Provider);
    e.desc = whoText;
    e.tag = usageTag(line, scale);
    e.search = {chrome::Safe(line.Model), chrome::Safe(line.Profile), chrome::Safe(line.Account),
                chrome::Safe(line.Provider), providerName};
    // The closure keeps copies of the title and totals, so the pane can still be drawn after a
    // later load replaces the summaries.
    e.detail = [title = e.name, subtitle = whoText + " · " + providerName, totals = totalsOf(line)](
                   int width) { return usageDetails(title, subtitle, width, totals); };
    out.push_back(std::move(e));
  }
  const int32_t off = zoneOffset();
  for (const usageDisplayDay& d : ds) {
    terminalclient::ListEntry e;
    e.key = "day:" + FormatRFC3339(Timestamp::FromTimePoint(d.start, off));
    e.section = "by day";
    e.name = dayName(d.start);
    e.tag = usageTag(d.totals, scale);
    e.faint = d.totals.Calls == 0;
    e.search = {e.name};
    e.detail = [title = e.name, totals = d.totals](int width) {
      return usageDetails(title, "", width, totals);
    };
    out.push_back(std::move(e));
  }
  return out;
}

std::string UsageModel::asOf() const {
  const sysTime at = readAt();
  if (at == sysTime{}) return {};
  const int32_t off = zoneOffset();
  const std::tm when = inZone(at, off);
  const std::string clock = fmt::format("{:02d}:{:02d}", when.tm_hour, when.tm_min);
  std::optional<usageDisplayDay> first = todayDay();
  // The clock time is enough when the read fell on the day shown as today; otherwise the date goes
  // in front, as in "Tue 4 Mar 09:05".
  if (first && sameDate(when, inZone(first->start, off))) return clock;
  return dateText(when) + " " + clock;
}

std::string UsageModel::period() const {
  const std::vector<usageDisplayDay> ds = days();
  if (ds.empty()) return {};
  int64_t in = 0;
  int64_t out = 0;
  // Sums the days on display, not the week summary, so today's figures come from the same place as
  // its row and count once.
  for (const usageDisplayDay& d : ds) {
    in += d.totals.InputTokens;
    out += d.totals.OutputTokens;
  }
  std::string text = ds.size() == 1 ? "today" : fmt::format("last {} days", ds.size());
  text += " · " + usageUnits(in) + " in · " + usageUnits(out) + " out";
  // After a failed reload the old figures stay up, and their read time is added so that they don't
  // pass for current.
  if (stale()) {
    if (const std::string when = asOf(); !when.empty()) text += " · as of " + when;
  }
  return chrome::FaintStyle().Render(text);
}

std::string UsageModel::summary() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  if (!row) return {};
  daemon::UsageTotals totals;
  bool found = false;
  for (const daemon::UsageLine& l : today.Lines) {
    if ("line:" + l.Profile + "|" + l.Provider + "|" + l.Account + "|" + l.Model == row->key) {
      totals = l;
      found = true;
      break;
    }
  }
  if (!found) {
    for (const usageDisplayDay& d : days()) {
      if ("day:" + FormatRFC3339(Timestamp::FromTimePoint(d.start, zoneOffset())) == row->key) {
        totals = d.totals;
        break;
      }
    }
  }
  return chrome::FaintStyle().Render(usageTotalsText(totals));
}

terminalui::Cmd UsageModel::Update(const terminalui::Msg& msg) {
  // The page's own keys are tested before the list sees them; otherwise the filter input would
  // receive them.
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) {
    const std::string name = key->String();
    if (name == "esc" || name == "ctrl+c") {
      return [] { return terminalui::Msg(UsageCancelMsg{}); };
    }
    // While a read is running the key is swallowed, so pressing it repeatedly does not pile up
    // requests.
    if (name == "ctrl+r") return Loading ? terminalui::Cmd() : load();
  }
  if (const auto* m = msg.As<usageLoadedMsg>()) {
    // When settle turns the answer down, the summaries and rows stay as they were.
    if (!settle(m->Gen, m->Err, Loading)) return {};
    today = m->Today;
    week = m->Week;
    // Rows are built after both summaries are in place, because days, scale and offset draw on the
    // two together.
    listView.setRows(rows());
    return {};
  }
  return listView.update(msg);
}

std::string UsageModel::footer(const chrome::FooterRenderer& render, int width) const {
  return detail::reportFooter(render, width, Loading, Error,
                              today.Days.empty() && week.Days.empty() ? ""
                              : today.LinesTruncated                  ? "busiest models only"
                                                                      : "limits are in /quota");
}

chrome::Page UsageModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  // Loading is tested first, so a retry after a failure shows progress and not the failure text.
  std::string empty = Loading          ? "loading usage…"
                      : !Error.empty() ? "could not read usage from the daemon"
                                       : "nothing used yet";
  const std::string title = chrome::Brand("veltra") + " " + chrome::TextStyle().Render("/usage");
  chrome::Page page = listView.frameWith(std::move(empty), title, period(), footer(render, Width));
  page.Summary = summary();
  return page;
}

chrome::Page UsageModel::Page() const { return PageWithFooter(chrome::FooterLine); }

std::string UsageModel::Keys(int width, const chrome::FooterRenderer& render) const {
  return footer(render, width);
}

}  // namespace veltra::accounts
