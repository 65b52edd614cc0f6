// The Discord page's rows: bot descriptions, channel grouping under guilds
// and categories, DM rows, and the "ago" texts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "terminalui/text.hpp"
#include "tui/integrations/detail/discord.hpp"

namespace veltra::tuiintegrations {
namespace {

// Builds a channel whose name equals its id, so expected texts can use the id. An empty parent
// puts it at the top level.
daemon::DiscordChannel channel(std::string id, std::string parent, int64_t type, int64_t position,
                               std::string delivery = "off", bool mentions = false) {
  daemon::DiscordChannel c;
  c.ID = id;
  c.Name = id;
  c.ParentID = std::move(parent);
  c.Type = type;
  c.Position = position;
  c.Delivery = std::move(delivery);
  c.MentionsOnly = mentions;
  return c;
}

TEST(DiscordView, BotDescriptions) {
  daemon::DiscordBot bot;
  bot.ID = "b1";
  bot.Name = "helper";
  bot.Channels = 1;
  bot.Allowed = 1;
  bot.Username = "helperbot";
  // One channel takes the singular, and one allowed person counts beside the owner as "you + 1".
  EXPECT_EQ(discordBotEntry(bot, "this session").desc, "@helperbot · 1 channel · you + 1 can DM");
  // Without a username the description starts at the channel count, with no stray separator in
  // front.
  bot.Username.clear();
  bot.Channels = 2;
  bot.Allowed = 0;
  bot.Requests = 3;
  const auto e = discordBotEntry(bot, "this session");
  EXPECT_EQ(e.desc, "2 channels · only you can DM");
  // The tag carries terminal styling, so Strip removes it before the texts are compared.
  EXPECT_EQ(terminalui::Strip(e.tag), "3 DM requests");
}

TEST(DiscordView, ChannelsByGuildAndCategory) {
  daemon::DiscordGuild g;
  g.ID = "g";
  g.Name = "Guild";
  // Listed out of order on purpose. The top level comes first, by position: first (1), orphan (4),
  // later (5). Then comes inside, although its position 3 is below 4, because it sits under cat.
  // The entry cat has type 4 and gives a section heading instead of a row.
  g.Channels = {channel("later", "", 0, 5), channel("cat", "", 4, 2),
                channel("inside", "cat", 0, 3, "turn", true),
                channel("orphan", "gone", 0, 4, "off", true), channel("first", "", 2, 1)};
  const auto rows = discordChannelEntries({g});
  std::vector<std::string> keys, sections;
  for (const auto& r : rows) {
    keys.push_back(r.key);
    sections.push_back(r.section);
  }
  // Categories are no rows; a channel whose category is missing stays at the top level.
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "orphan", "later", "inside"}));
  // The section of a channel in a category joins the guild's name and the category's.
  EXPECT_EQ(sections.back(), "Guild › cat");
  // This row is the channel first, whose type is 2; the others that get rows have type 0.
  EXPECT_EQ(rows[0].desc, "voice chat");
  // This row is inside, which has delivery turn as well as the mention limit, so the limit shows
  // as a tag.
  EXPECT_EQ(terminalui::Strip(rows[3].tag), "@mentions only");
  EXPECT_EQ(rows[1].tag, "");  // mentions-only but off: no tag
  // The detail pane is made on demand for a given width. Its lines are joined so that one search
  // covers them; orphan's pane still tells of the mention limit that its row leaves out.
  const std::string pane = [&] {
    std::string out;
    for (const auto& l : rows[1].detail(60)) out += terminalui::Strip(l) + "\n";
    return out;
  }();
  EXPECT_NE(pane.find("only messages that @mention the bot"), std::string::npos) << pane;
}

TEST(DiscordView, DMRowsAndAgo) {
  using namespace std::chrono;
  // A fixed clock about 115 days after the epoch, so the times below, at most 50 hours earlier,
  // stay positive and can't collide with 0, which stands for an unknown time.
  const auto now = system_clock::time_point(milliseconds(10'000'000'000));
  auto ms = [&](seconds before) {
    return duration_cast<milliseconds>((now - before).time_since_epoch()).count();
  };
  EXPECT_EQ(discordAgo(now, 0), "a while ago");
  // Under a minute there is no number of seconds. Above that the two largest units are shown and a
  // zero one is dropped: 5 minutes gives 5m, 2 hours and 3 minutes give 2h3m, and 50 hours give
  // 2d2h.
  EXPECT_EQ(discordAgo(now, ms(30s)), "<1m ago");
  EXPECT_EQ(discordAgo(now, ms(5min)), "5m ago");
  EXPECT_EQ(discordAgo(now, ms(2h + 3min)), "2h3m ago");
  EXPECT_EQ(discordAgo(now, ms(hours(50))), "2d2h ago");

  daemon::DiscordDMs dms;
  dms.Owner.UserID = "1";
  // A person without a name, whose row must fall back to the user id.
  dms.Allowed = {daemon::DiscordPerson{.UserID = "2", .Name = "", .AddedAt = ms(5min)}};
  dms.Requests = {daemon::DiscordRequest{
      .UserID = "3", .Username = "eve", .Preview = "hi\x1b[2J", .LastAt = 0, .Count = 1}};
  // The clock is passed in as a function, which keeps the ages in the tags fixed. Rows come as
  // owner, allowed people, then requests, and the key's prefix tells the groups apart.
  const auto rows = discordDMEntries(dms, [now] { return now; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "owner:1");
  EXPECT_EQ(rows[0].name, "you");
  EXPECT_EQ(rows[1].key, "allowed:2");
  EXPECT_EQ(rows[1].name, "2");
  EXPECT_EQ(terminalui::Strip(rows[1].tag), "added 5m ago");
  EXPECT_EQ(rows[2].name, "@eve");
  // The preview holds an escape sequence that would clear the terminal. The row's text must not
  // carry the escape byte through.
  EXPECT_EQ(rows[2].desc.find('\x1b'), std::string::npos);
  EXPECT_EQ(terminalui::Strip(rows[2].tag), "1 message · a while ago");
}

}  // namespace
}  // namespace veltra::tuiintegrations

namespace veltra::tuiintegrations {
namespace {

// A bot with just the fields these tests need; its name equals its id, and the ETag includes its
// quotes as in HTTP.
daemon::DiscordBot named(std::string id, std::string session) {
  daemon::DiscordBot b;
  b.ID = std::move(id);
  b.SessionID = std::move(session);
  b.Name = b.ID;
  b.ETag = "\"1\"";
  return b;
}

// What a load does to the page: stale answers dropped, a refresh's error
// cleared only by the next good refresh, the open bot left when it vanished.
TEST(DiscordModel, ApplyingLoads) {
  // No connection is needed, since the test hands answers to loaded() itself and runs no command.
  DiscordPageModel page = NewDiscordPageModel(nullptr, "own");
  const int64_t gen = page.Generation;
  // This answer sets the mark at sequence 10. Later ones must carry a higher number to be taken.
  page.loaded(discordLoadedMsg{.Bots = std::vector{named("b1", "own")}, .Gen = gen, .Seq = 10});
  ASSERT_TRUE(page.Loaded);
  EXPECT_FALSE(page.Loading);

  // An older quiet answer and one of another generation change nothing.
  page.loaded(discordLoadedMsg{
      .Bots = std::vector<daemon::DiscordBot>{}, .Gen = gen, .Seq = 5, .Quiet = true});
  // Sequence 20 is newer than 10, yet the answer is dropped because its generation is not the
  // page's.
  page.loaded(
      discordLoadedMsg{.Bots = std::vector<daemon::DiscordBot>{}, .Gen = gen + 1000, .Seq = 20});
  EXPECT_EQ(page.Bots.size(), 1u);

  // A failed refresh shows; the next good one clears exactly that error.
  discordLoadedMsg failed{.Gen = gen, .Seq = 11, .Quiet = true};
  failed.Err = New("daemon busy");
  page.loaded(failed);
  EXPECT_EQ(page.Error, "daemon busy");
  page.loaded(discordLoadedMsg{
      .Bots = std::vector{named("b1", "own")}, .Gen = gen, .Seq = 12, .Quiet = true});
  EXPECT_EQ(page.Error, "");
  // This text did not come from a refresh, so the good refresh that follows must leave it
  // standing.
  page.Error = "a user action failed";
  page.loaded(discordLoadedMsg{
      .Bots = std::vector{named("b1", "own")}, .Gen = gen, .Seq = 13, .Quiet = true});
  EXPECT_EQ(page.Error, "a user action failed");

  // The open bot deleted elsewhere: back on the bot list.
  page.Open = "b1";
  page.loaded(discordLoadedMsg{
      .Bots = std::vector<daemon::DiscordBot>{}, .Gen = gen, .Seq = 14, .Quiet = true});
  EXPECT_TRUE(page.Open.empty());

  // The extension off daemon-wide: bots emptied.
  page.loaded(discordLoadedMsg{.Bots = std::vector{named("b1", "own")}, .Gen = gen, .Seq = 15});
  // Such an answer brings no bot list, yet the bot from the load before must not stay on the page.
  page.loaded(discordLoadedMsg{.Gen = gen, .Seq = 16, .Mounted = false});
  EXPECT_FALSE(page.Mounted);
  EXPECT_TRUE(page.Bots.empty());
}

TEST(DiscordModel, BotsSortBySessionAndFreeSessions) {
  DiscordPageModel page = NewDiscordPageModel(nullptr, "own");
  daemon::Session own, other, spare;
  own.ID = "own";
  other.ID = "other";
  spare.ID = "spare";
  page.Sessions = {own, other, spare};
  // Given in reverse of the expected order. Bots follow the order of Sessions, so own comes before
  // other, and a bot whose session is not in that list goes last.
  page.setBots({named("x", "unknown"), named("b2", "other"), named("b1", "own")});
  ASSERT_EQ(page.Bots.size(), 3u);
  EXPECT_EQ(page.Bots[0].ID, "b1");
  EXPECT_EQ(page.Bots[1].ID, "b2");
  EXPECT_EQ(page.Bots[2].ID, "x");
  // b1 and b2 take own and other, which leaves spare. The bot of the unknown session uses up none
  // of the three.
  const auto free = page.freeSessions();
  EXPECT_EQ(free.first, "spare");
  ASSERT_EQ(free.sessions.size(), 1u);
}

}  // namespace
}  // namespace veltra::tuiintegrations
