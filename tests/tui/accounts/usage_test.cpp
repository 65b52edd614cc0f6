// The usage page without a daemon: unit texts, provider names, who a line
// names, the day rows and their names, the meta line after a failed
// refresh, and the failure texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "platform/context.hpp"
#include "platform/http/client.hpp"
#include "platform/rfc3339.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/accounts/usage.hpp"

namespace veltra::accounts {
namespace {

using namespace std::chrono_literals;

// Checks the usage page's text helpers directly, then drives a UsageModel built with nullptr. The
// page tests feed it usageLoadedMsg values through Update, each carrying the model's current
// Generation, and read back the rows, the period line, the summary and the key hints. Styling is
// stripped before comparison, so the expectations pin the visible text and not the colours.
std::string plain(std::string_view s) { return cellvane::StripEscapes(s); }

daemon::UsageDay day(std::string_view start, int64_t calls, int64_t in = 0, int64_t out = 0) {
  daemon::UsageDay d;
  // The parse result is dereferenced without a check, so start must be a valid RFC 3339 time.
  d.Start = *ParseRFC3339Time(start);
  d.Calls = calls;
  d.InputTokens = in;
  d.OutputTokens = out;
  return d;
}

// The fixed 3 calls, 1500 in and 20 out match the day built in the idle-day test, so the lines and
// the day total there agree.
daemon::UsageLine line(std::string profile, std::string account, std::string model,
                       std::string provider = "openai") {
  daemon::UsageLine l;
  l.Profile = std::move(profile);
  l.Account = std::move(account);
  l.Model = std::move(model);
  l.Provider = std::move(provider);
  l.Calls = 3;
  l.InputTokens = 1500;
  l.OutputTokens = 20;
  return l;
}

TEST(UsageTexts, UnitsCountsAndShares) {
  // Thousands are rounded to whole units, larger ones keep one decimal. The unit changes where
  // rounding would reach 1000: 999'499 is still 999k, but 999'500 becomes 1.0m instead of 1000k.
  const std::pair<int64_t, std::string> units[] = {
      {0, "0"},
      {999, "999"},
      {1'000, "1k"},
      {1'499, "1k"},
      {1'500, "2k"},
      {999'499, "999k"},
      {999'500, "1.0m"},
      {12'340'000, "12.3m"},
      {999'500'000, "1.0b"},
      {999'500'000'000, "1.0t"},
  };
  for (const auto& [n, want] : units) EXPECT_EQ(usageUnits(n), want) << n;
  // The width covers number, space and word together: "2k in" takes 5 columns, so 4 spaces go in
  // front to make 9.
  EXPECT_EQ(usageCount(1500, "in", 9), "    2k in");
  EXPECT_EQ(terminalui::Width(usageCount(12'340'000, "out", 10)), 10);

  // A zero part gives an empty text, separator included, so the result can be appended to a line
  // without leaving a stray dot.
  EXPECT_EQ(usageShare(0, 10, "cached"), "");
  EXPECT_EQ(usageShare(10, 10, "cached"), " · 10 cached (100%)");
  EXPECT_EQ(usageShare(20, 10, "cached"), " · 20 cached") << "more than the whole: no share";

  // A whole of zero must give an empty bar and no division. One in 1000 is far less than one of
  // the 8 cells, yet a cell is filled so that small use stays visible.
  EXPECT_EQ(plain(usageBar(0, 0)), "▱▱▱▱▱▱▱▱");
  EXPECT_EQ(plain(usageBar(1, 1000)), "▰▱▱▱▱▱▱▱");
  EXPECT_EQ(plain(usageBar(1000, 1000)), "▰▰▰▰▰▰▰▰");
}

TEST(UsageTexts, ProviderNamesAndAccounts) {
  // The name comes from the URL after the first colon. Known hosts get a product name, other hosts
  // are shown as written, with port and letter case. An id with nothing before the colon, or
  // without a URL after it, is returned whole.
  const std::pair<std::string, std::string> names[] = {
      {"plain", "plain"},
      {"work:https://api.openai.com/v1", "OpenAI"},
      {"v:https://us-central1-aiplatform.googleapis.com", "Vertex AI"},
      {"v:https://aiplatform.googleapis.com", "Vertex AI"},
      {"b:https://bedrock-runtime.us-east-1.amazonaws.com", "Bedrock"},
      {"a:https://dashscope.aliyuncs.com", "Alibaba"},
      {"x:http://LocalHost:8080/v1", "LocalHost:8080"},
      {":https://api.openai.com", ":https://api.openai.com"},
      {"x:not a url", "x:not a url"},
  };
  for (const auto& [id, want] : names) EXPECT_EQ(usageProviderName(id), want) << id;
  EXPECT_EQ(usageProviderName("b:https://bedrock-runtime.amazonaws.com"),
            "bedrock-runtime.amazonaws.com")
      << "the Bedrock domain needs a region between";

  // Eight or more hex digits, dashes allowed, count as an opaque id. The flag then decides between
  // its first six characters and nothing at all, while a readable name such as "alice" is kept
  // even when the flag is false.
  EXPECT_EQ(usageAccountText("", true), "");
  EXPECT_EQ(usageAccountText("alice", false), "alice");
  EXPECT_EQ(usageAccountText("0123abcd-ef01", true), "0123ab");
  EXPECT_EQ(usageAccountText("0123ABCD", false), "");
  EXPECT_EQ(usageAccountText("0123abc", false), "0123abc") << "too short to be opaque";

  // The account matters where it tells lines apart. "work" occurs twice, so its opaque id is
  // shortened and its empty account is spelled out. "solo" occurs once and drops the opaque id,
  // but "home" keeps "alice" because that name is readable.
  UsageModel u = NewUsageModel(nullptr);
  u.today.Lines = {line("work", "0123abcd0123", "m1"), line("work", "", "m2"),
                   line("solo", "0123abcd0123", "m3"), line("home", "alice", "m4")};
  EXPECT_EQ(u.who(u.today.Lines[0]), "work · 0123ab");
  EXPECT_EQ(u.who(u.today.Lines[1]), "work · no account");
  EXPECT_EQ(u.who(u.today.Lines[2]), "solo");
  EXPECT_EQ(u.who(u.today.Lines[3]), "home · alice");
}

// A page that loaded these summaries.
UsageModel loaded(daemon::UsageSummary today, daemon::UsageSummary week) {
  UsageModel u = NewUsageModel(nullptr);
  u.SetSize(100, 30);
  (void)u.Update(usageLoadedMsg{{}, std::move(today), std::move(week), u.Generation});
  return u;
}

TEST(UsagePage, DaysNewestFirstNamedInTheDaemonsZone) {
  daemon::UsageSummary week;
  // With an offset of 60 minutes, 08:05 UTC is 09:05 for the daemon, the time expected in the meta
  // line after the failed refresh.
  week.UTCOffsetMinutes = 60;
  week.GeneratedAt = *ParseRFC3339Time("2026-01-07T08:05:00Z");
  // Jan 1 to Jan 7 at +01:00; Jan 3 has no calls.
  const auto first = *ParseRFC3339Time("2025-12-31T23:00:00Z");
  for (int d = 0; d < 7; ++d) {
    // Six days carry 100 input tokens and the third none, which makes the 600 in the period line.
    // The start given here is only a placeholder, replaced on the next line.
    daemon::UsageDay one = day("2025-12-31T23:00:00Z", d == 2 ? 0 : d + 1, d == 2 ? 0 : 100);
    one.Start = first + std::chrono::hours(24 * d);
    week.Days.push_back(one);
  }
  // The last day of the week (Jan 6, 23:00 UTC) is Jan 7 at +01:00.
  daemon::UsageSummary today;
  UsageModel u = loaded(today, week);
  ASSERT_EQ(u.days().size(), 7u);
  std::vector<std::string> names;
  for (const auto& e : u.listView.rows) names.push_back(e.name);
  // The fixture's dates are fixed, so "today" has to be worked out from the summary and not from
  // the clock of the machine running the test.
  EXPECT_EQ(names, (std::vector<std::string>{"today", "yesterday", "Mon 5 Jan", "Sun 4 Jan",
                                             "Sat 3 Jan", "Fri 2 Jan", "Thu 1 Jan"}));
  // Newest first puts Jan 7 at row 0, so Jan 3 is row 4.
  EXPECT_TRUE(u.listView.rows[4].faint) << "a day without calls";
  EXPECT_EQ(plain(u.listView.rows[4].tag), "no use");
  // The key holds local midnight with the daemon's offset: the last start, Jan 6 23:00 UTC, is Jan
  // 7 00:00 at +01:00.
  EXPECT_EQ(u.listView.rows[0].key, "day:2026-01-07T00:00:00+01:00");
  EXPECT_EQ(plain(u.period()), "last 7 days · 600 in · 0 out");

  // A failed refresh keeps the rows and says when they were read.
  (void)u.Update(testsupport::Press("ctrl+r"));
  (void)u.Update(usageLoadedMsg{New("down"), {}, {}, u.Generation});
  // The failure message brings two empty summaries. If they replaced the loaded ones, all seven
  // rows would be gone.
  EXPECT_EQ(u.listView.rows.size(), 7u);
  EXPECT_EQ(plain(u.period()), "last 7 days · 600 in · 0 out · as of 09:05");
  EXPECT_NE(plain(u.Keys(100, chrome::FooterLine)).find("retry"), std::string::npos);
}

TEST(UsagePage, NoDaysNoRowsAndAnIdleDayHasNothingUsed) {
  daemon::UsageSummary today;
  today.Lines = {line("work", "", "m1")};
  UsageModel u = loaded(today, {});
  EXPECT_TRUE(u.listView.rows.empty()) << "lines without days give no rows";
  EXPECT_EQ(plain(u.Keys(100, chrome::FooterLine)).find("limits"), std::string::npos);

  today.Days = {day("2026-01-07T00:00:00Z", 3, 1500, 20)};
  today.GeneratedAt = *ParseRFC3339Time("2026-01-07T10:00:00Z");
  u = loaded(today, {});
  // One row comes from the line, under "today", and one from the day, under "by day".
  ASSERT_EQ(u.listView.rows.size(), 2u);
  EXPECT_EQ(u.listView.rows[0].section, "today");
  EXPECT_EQ(u.listView.rows[0].desc, "work");
  EXPECT_EQ(u.listView.rows[1].section, "by day");
  // With an empty week the period falls back to today's figures and is named accordingly; 1500
  // rounds up to 2k.
  EXPECT_EQ(plain(u.period()), "today · 2k in · 20 out");
  EXPECT_EQ(plain(u.summary()), "3 calls · 2k in · 20 out");
  EXPECT_NE(plain(u.Keys(100, chrome::FooterLine)).find("limits are in /quota"), std::string::npos);

  daemon::UsageTotals idle;
  std::vector<std::string> rows = usageDetails("today", "", 40, idle);
  EXPECT_EQ(plain(rows.back()), "nothing used");
}

TEST(UsagePage, FailureTexts) {
  // The cause is wrapped on purpose: the text must be chosen by looking through the wrapping, not
  // by the outermost message.
  const Error timeout = Wrap(DeadlineExceeded(), "read usage");
  const Error refused = MakeError<http::TransportError>(http::TransportFailure::kConnectionRefused,
                                                        "refused", false, false, 0);
  const Error broken =
      MakeError<daemon::ProtocolError>(New("bad"), "invalid_response", "read usage");
  EXPECT_EQ(usageFailure(timeout), "the daemon didn't answer in time");
  EXPECT_EQ(usageFailure(Wrap(refused, "read usage")), "daemon connection unavailable");
  EXPECT_EQ(usageFailure(broken), "couldn't read what the daemon answered");
  // An error of no known kind is shown with its own message.
  EXPECT_EQ(usageFailure(New("other")), "other");

  UsageModel u = NewUsageModel(nullptr);
  // Init only returns a command; the second call runs it here. Without a daemon the command must
  // still produce a message that carries the error.
  const terminalui::Msg m = u.Init()();
  EXPECT_EQ(m.As<usageLoadedMsg>()->Err.Message(), "daemon connection unavailable");
  terminalui::Cmd leave = u.Update(testsupport::Press("esc"));
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<UsageCancelMsg>());
}

}  // namespace
}  // namespace veltra::accounts
