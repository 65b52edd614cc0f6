// The quota page without a daemon: the texts of a reading (names, spans,
// tags, standing), the chart and the pace, the lazy history with its
// generations, and a reload that fails while a history read is pending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "platform/rfc3339.hpp"
#include "support/env_guard.hpp"
#include "support/widget_script.hpp"
#include "tui/accounts/quota.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::accounts {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The readings and the page's clock are set relative to this moment, so the ages and countdowns
// below do not depend on when the tests run. The parse result is dereferenced unchecked, so the
// literal must stay a valid time.
const quotaTime kAt = *ParseRFC3339Time("2026-03-10T12:00:00Z");

std::string stamp(quotaTime t) { return FormatRFC3339(t); }

// Unless a test says otherwise, the reading was observed at kAt and is therefore fresh, and it has
// no reset time.
protocol::QuotaObservation reading(std::string provider, std::string account, std::string limit,
                                   std::optional<double> percent, quotaTime observed = kAt) {
  protocol::QuotaObservation r;
  r.Provider = std::move(provider);
  r.AccountID = std::move(account);
  r.LimitID = std::move(limit);
  r.Label = "Five hours";
  r.UsedPercent = percent;
  r.ObservedAt = stamp(observed);
  return r;
}

std::string plain(std::string_view s) { return cellvane::StripEscapes(s); }

TEST(QuotaTexts, SpansNamesAndSections) {
  // A span shows at most its two largest units and cuts off the rest without rounding: 25h59m
  // becomes "1d1h". A second unit of zero is left out, and a negative span reads like one under a
  // minute.
  const std::pair<nanoseconds, std::string> spans[] = {
      {59s, "<1m"}, {60s, "1m"},           {59min + 59s, "59m"},   {1h, "1h"},     {90min, "1h30m"},
      {24h, "1d"},  {25h + 59min, "1d1h"}, {7 * 24h + 3h, "7d3h"}, {-5min, "<1m"},
  };
  for (const auto& [d, want] : spans) EXPECT_EQ(quotaSpan(d), want) << d.count();

  protocol::QuotaObservation r = reading("openai", "openai", "5h", 42);
  EXPECT_EQ(quotaSection(r), "openai") << "an account named like its provider";
  r.AccountID = "work";
  EXPECT_EQ(quotaSection(r), "openai · work");
  // Provider, account and limit together make the key; the page tests below find a row's history
  // under it.
  EXPECT_EQ(quotaKey(r), "openai/work/5h");

  r.Label.clear();
  // The name falls back step by step: the label, then the limit's id, then a text that depends on
  // whether the last check failed.
  EXPECT_EQ(quotaName(r), "5h");
  r.LimitID.clear();
  EXPECT_EQ(quotaName(r), "no limits reported");
  r.Error = protocol::SafeReason{"x", "boom"};
  EXPECT_EQ(quotaName(r), "last check failed");

  r = reading("p", "a", "l", 42);
  r.WindowLabel = "Five hours";
  EXPECT_EQ(quotaDesc(r), "") << "a window label equal to the label";
  r.WindowLabel = " 5h window";
  EXPECT_EQ(quotaDesc(r), " 5h window");
  // The same label yields "5h" here, without the leading space and the word "window", while the
  // description above keeps it unchanged.
  EXPECT_EQ(quotaWindow(r), "5h");
}

TEST(QuotaTexts, StandingAndTag) {
  // An age of exactly 30 minutes still counts as current; the next reading, one minute older, is
  // stale.
  protocol::QuotaObservation fresh = reading("p", "a", "l", 42, kAt - 30min);
  fresh.ResetsAt = stamp(kAt + 2h);
  EXPECT_EQ(standingOf(fresh, kAt), quotaStanding::current);
  // 42 % fills four of the ten cells, since the part of a fifth cell is not drawn. The columns are
  // padded, so the spaces belong to the expected text.
  EXPECT_EQ(plain(quotaTag(fresh, kAt)), "▰▰▰▰▱▱▱▱▱▱  42%      in 2h");

  protocol::QuotaObservation old = reading("p", "a", "l", 42, kAt - 31min);
  EXPECT_EQ(standingOf(old, kAt), quotaStanding::stale);
  EXPECT_EQ(plain(quotaTag(old, kAt)), "▰▰▰▰▱▱▱▱▱▱  42%   seen 31m");
  // This looks at the styled text, because the faint colour that marks a stale percentage is lost
  // once the escapes are stripped.
  EXPECT_NE(quotaTag(old, kAt).find(chrome::FaintStyle().Render(" 42%")), std::string::npos);

  protocol::QuotaObservation reset = fresh;
  // The reading is still young enough, but its window has started over since, so the old
  // percentage says nothing about the present.
  reset.ResetsAt = stamp(kAt - 1min);
  EXPECT_EQ(standingOf(reset, kAt), quotaStanding::stale) << "a reset already past";

  EXPECT_EQ(plain(quotaTag(reading("p", "a", "l", std::nullopt), kAt)), "no percentage");
  protocol::QuotaObservation failed = fresh;
  // The percentage of 42 is still set, so this shows that the error takes precedence over it.
  failed.Error = protocol::SafeReason{"x", "boom"};
  EXPECT_EQ(plain(quotaTag(failed, kAt)), "no reading");
  // A text that cannot be parsed gives the zero time and does not throw.
  EXPECT_EQ(parseStamp("not a time"), quotaTime{});

  // 0 % fills nothing, 0.3 % one cell, 100 % all ten.
  EXPECT_EQ(plain(quotaBar(true, 0)), "▱▱▱▱▱▱▱▱▱▱");
  // A share above zero fills at least one cell, so a limit barely touched differs from an unused
  // one.
  EXPECT_EQ(plain(quotaBar(true, 0.3)), "▰▱▱▱▱▱▱▱▱▱");
  EXPECT_EQ(plain(quotaBar(true, 100)), "▰▰▰▰▰▰▰▰▰▰");
}

TEST(QuotaChart, ColumnsLevelsAndGaps) {
  // Four columns of an hour each; a point at each column's end but the
  // third, whose reading is then more than 30 minutes old.
  const quotaTime start = kAt - 4h;
  const std::vector<quotaPoint> points = {{start + 1h, 0}, {start + 2h, 0.3}, {start + 4h, 100}};
  // The chart is two rows high, with the top half of the scale in the first row. 100 % fills both
  // rows, while 0 % and 0.3 % each draw the lowest mark in the second.
  const std::vector<std::string> rows = quotaSpark(points, start, kAt, 4);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(plain(rows[0]), "   █");
  EXPECT_EQ(plain(rows[1]), "▁▁ █");
  EXPECT_NE(rows[1].find(chrome::RuleStyle().Render("▁")), std::string::npos)
      << "level 0 is drawn in the decoration colour";

  // A share past 100 % is held at the top of the scale.
  EXPECT_EQ(plain(quotaSpark({{kAt, 140}}, kAt - 1h, kAt, 1)[0]), "█");
  // 50 % fills the lower row exactly and leaves the upper one blank.
  EXPECT_EQ(plain(quotaSpark({{kAt, 50}}, kAt - 1h, kAt, 1)[1]), "█");
  EXPECT_EQ(plain(quotaSpark({{kAt, 50}}, kAt - 1h, kAt, 1)[0]), " ");

  // The chart starts at the history start unless the first point is more
  // than 30 minutes later.
  EXPECT_EQ(quotaTrailFrom({{start + 30min, 1}}, start), start);
  EXPECT_EQ(quotaTrailFrom({{start + 31min, 1}}, start), start + 31min);
  // The reach is cut to whole hours. It keeps "24h" where quotaSpan would say "1d", and turns to
  // days for longer spans.
  EXPECT_EQ(quotaReach(59min), "0h");
  EXPECT_EQ(quotaReach(24h), "24h");
  EXPECT_EQ(quotaReach(49h), "2d1h");
  // The two labels take 6 and 3 of the 12 columns, so 3 spaces push "now" to the right edge.
  EXPECT_EQ(plain(quotaAxis("3h ago", "now", 12)), "3h ago   now");
}

TEST(QuotaChart, Pace) {
  // The pace is worked out from the points and not from this 50: in the case that fills early, the
  // last point is 60, which leaves 40 to go.
  protocol::QuotaObservation r = reading("p", "a", "l", 50);
  struct Case {
    const char* name;
    std::vector<quotaPoint> points;
    // The reset decides the wording. A rise from 50 to 60 in an hour leaves 40 for 4 hours, before
    // a reset in 5, so it reads "full in ~4h". With 2h40m left, about 26.7 more gives 86.7, so it
    // "ends near 87%". Without a reset the rate is shown, or "holding steady" when it is as small
    // as 0.4 an hour.
    std::optional<std::string> reset;
    std::string want;
  };
  // A fall means the window was reset, so the run counts from the point after it; in the second
  // case that leaves 10 minutes, too short for a pace. In the last case the point 91 minutes back
  // must be ignored, or the flat half hour would look like a rise.
  const Case cases[] = {
      {"too short a run", {{kAt - 19min, 10}, {kAt, 20}}, std::nullopt, ""},
      {"a fall starts a new run",
       {{kAt - 60min, 10}, {kAt - 50min, 40}, {kAt - 10min, 5}, {kAt, 6}},
       std::nullopt,
       ""},
      {"slow", {{kAt - 60min, 10}, {kAt, 10.4}}, std::nullopt, "holding steady"},
      {"per hour", {{kAt - 60min, 10}, {kAt, 13.2}}, std::nullopt, "~3% an hour"},
      {"fills before the reset", {{kAt - 60min, 50}, {kAt, 60}}, stamp(kAt + 5h), "full in ~4h"},
      {"ends below full", {{kAt - 60min, 50}, {kAt, 60}}, stamp(kAt + 2h + 40min), "ends near 87%"},
      {"old points are left out",
       {{kAt - 91min, 0}, {kAt - 30min, 10}, {kAt, 10}},
       std::nullopt,
       "holding steady"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.ResetsAt = c.reset;
    EXPECT_EQ(quotaPace(c.points, kAt, r), c.want);
  }
}

// A page that loaded readings at kAt.
QuotaModel loaded(std::vector<protocol::QuotaObservation> readings) {
  QuotaModel q = NewQuotaModel(nullptr);
  q.SetSize(100, 30);
  // The command is not run here, so the first reading's history stays pending until a test sends
  // the reply itself.
  terminalui::Cmd cmd = q.Update(quotaLoadedMsg{{}, std::move(readings), kAt, q.Generation});
  EXPECT_TRUE(cmd) << "the highlighted reading's history is asked for";
  return q;
}

TEST(QuotaPage, SectionsSortAndHistoryIsReadOnce) {
  QuotaModel q = loaded({reading("zeta", "zeta", "a", 10), reading("alpha", "x", "2", 20),
                         reading("alpha", "x", "1", 30)});
  std::vector<std::string> keys;
  // The list shows its rows through an index, so the order on screen has to be read from shown and
  // not from rows.
  for (const auto& s : q.listView.shown) {
    keys.push_back(q.listView.rows[static_cast<size_t>(s.row)].key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha/x/2", "alpha/x/1", "zeta/zeta/a"}))
      << "sorted by section, the daemon's order kept within one";
  ASSERT_TRUE(q.trails.contains("alpha/x/2"));
  EXPECT_TRUE(q.trails.at("alpha/x/2").pending);
  // The key leaves the highlight where it is. Without the pending mark, each key press could send
  // the same request again.
  EXPECT_FALSE(q.Update(testsupport::Press("left"))) << "a pending trail is not asked again";

  // A history reply of another generation changes nothing; its own is kept.
  (void)q.Update(quotaHistoryMsg{{}, "alpha/x/2", {{kAt - 1h, 1}}, q.Generation - 1});
  EXPECT_TRUE(q.trails.at("alpha/x/2").pending);
  (void)q.Update(quotaHistoryMsg{{}, "alpha/x/2", {{kAt - 1h, 1}}, q.Generation});
  EXPECT_FALSE(q.trails.at("alpha/x/2").pending);
  EXPECT_EQ(q.trails.at("alpha/x/2").points.size(), 1u);

  // Moving on asks for the next reading's history.
  terminalui::Cmd next = q.Update(testsupport::Press("down"));
  ASSERT_TRUE(next);
  EXPECT_TRUE(q.trails.at("alpha/x/1").pending);
  // Even without a connection the command answers with a history message, so the page gets a reply
  // to its request.
  EXPECT_EQ(next().As<quotaHistoryMsg>()->Err.Message(), "daemon connection unavailable");
}

TEST(QuotaPage, AFailedReloadDropsPendingHistory) {
  QuotaModel q = loaded({reading("p", "a", "l", 10)});
  ASSERT_TRUE(q.trails.at("p/a/l").pending);
  (void)q.Update(testsupport::Press("ctrl+r"));
  EXPECT_TRUE(q.Loading);
  EXPECT_FALSE(q.Update(testsupport::Press("ctrl+r"))) << "ctrl+r during a load does nothing";
  // The generation is read after ctrl+r, so this failure belongs to the running reload and is not
  // dropped as stale.
  terminalui::Cmd again = q.Update(quotaLoadedMsg{New("daemon went away"), {}, {}, q.Generation});
  EXPECT_EQ(q.Error, "daemon went away");
  EXPECT_EQ(q.readings.size(), 1u) << "the previous rows stay";
  // The history of the dead generation would never arrive: it is asked for
  // again under the current one instead of reading "history…" for good.
  ASSERT_TRUE(again);
  ASSERT_TRUE(q.trails.contains("p/a/l"));
  const terminalui::Msg reply = again();
  // The new request carries the present number; with an older one its reply would be ignored and
  // the trail would stay pending.
  EXPECT_EQ(reply.As<quotaHistoryMsg>()->Gen, q.Generation);
  EXPECT_NE(plain(q.Keys(100, chrome::FooterLine)).find("retry"), std::string::npos);
}

TEST(QuotaPage, DetailsFactsAndSummary) {
  testsupport::EnvGuard env;
  // The reset is printed as a clock time in the local zone, so the zone is fixed: 12:00 plus 2h5m
  // gives "14:05". The tzset call makes the C library read the changed variable.
  env.Set("TZ", "UTC");
  tzset();
  protocol::QuotaObservation r = reading("p", "a", "l", 42, kAt - 2min);
  r.WindowLabel = "5h window";
  r.ResetsAt = stamp(kAt + 2h + 5min);
  r.Plan = "pro";
  r.Scope = "org";
  QuotaModel q = loaded({r});
  (void)q.Update(
      quotaHistoryMsg{{}, "p/a/l", {{kAt - 3h, 10}, {kAt - 1h, 20}, {kAt, 42}}, q.Generation});
  std::string text;
  for (const std::string& line : q.details(60, q.readings[0])) text += plain(line) + "\n";
  // The first point lies hours after the day's history start: the chart
  // starts at it.
  for (const char* want : {"p · a · pro", "last 3h", "3h ago", "now", "42% of the 5h window",
                           "in 2h5m · 14:05", "2m ago", "org"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  }
  EXPECT_EQ(plain(q.summary()), "42% used · resets in 2h5m");
  // The age is counted from the time the readings were loaded, kAt, and not from the real clock,
  // so the text is stable.
  EXPECT_EQ(q.polled(), "checked 2m ago");

  // Below a minute the text changes to "just now", which replaces the "<1m" of the plain spans.
  q.readings[0].ObservedAt = stamp(kAt - 59s);
  EXPECT_EQ(q.polled(), "checked just now");
}

TEST(QuotaPage, EscLeavesEvenWithAFilter) {
  QuotaModel q = loaded({reading("p", "a", "l", 10)});
  // The typed letters go to the list's filter. Esc then leaves the page with one press and does
  // not stop to clear the filter first.
  for (const auto& k : testsupport::Typed("zz")) (void)q.Update(k);
  terminalui::Cmd leave = q.Update(testsupport::Press("esc"));
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<QuotaCancelMsg>());
  EXPECT_EQ(plain(q.Page().Title), "✦ veltra /quota");
}

}  // namespace
}  // namespace veltra::accounts
