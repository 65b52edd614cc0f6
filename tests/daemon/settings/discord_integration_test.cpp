// Discord bots against the test daemon: a creation whose reply is lost is
// sent once and reported uncertain, conditional edits and deletions, the
// checks every reply must pass, and what travels in the channel and
// direct-message bodies.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/discord.hpp"
#include "platform/json/writer.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Drives the Discord client calls through conn and compares two views of each: the result or error
// the client returned, and the requests and bots the daemon recorded. Most tests begin with
// create(), whose bot supplies the ID and ETag for later calls. A faulty reply is arranged by
// sending the daemon a rule just before the call it is meant for. A bad reply to a creation,
// deletion or channel change is expected as an uncertain outcome with a protocol error inside,
// while a bad reply to a read is a protocol error alone.
constexpr std::string_view kBots = "/extensions/discord/bots";

class DiscordTest : public AttachedDaemonTest {
 protected:
  Context ctx() { return Context::Background(); }
  // Counts what reached the daemon, not what the client was asked to do, so 0 shows a refusal
  // before sending and 1 shows that nothing was repeated.
  size_t count(std::string_view method, std::string_view path) {
    return daemon().RequestCount(method, path);
  }
  // Sends a rule for one request. The body travels as a JSON string inside the rule, so it is
  // quoted and escaped first; method and path are inserted as they are and must not hold quotes or
  // backslashes. The doubled braces are fmt escapes for single ones.
  void replyWith(std::string_view method, std::string_view path, int status,
                 std::string_view body) {
    std::string quoted;
    json::AppendQuotedString(quoted, body);
    Control(fmt::format(R"({{"clear":true,"rules":[{{"kind":"body","method":"{}","path":"{}",)"
                        R"("status":{},"body":{},"count":1}}]}})",
                        method, path, status, quoted));
  }
  // Uses EXPECT because ASSERT needs a function that returns void. After a failure the test goes
  // on with an empty bot, so its ID and ETag are empty too.
  DiscordBot create() {
    auto bot = CreateDiscordBot(ctx(), conn.get(), "helper", "owner-1", "s1", "tok-secret");
    EXPECT_TRUE(bot.ok()) << bot.error().Message();
    return bot.ok() ? *bot : DiscordBot{};
  }
  // The rest must bring its own leading slash: "/dms/u1" gives kBots, a slash, the bot ID and then
  // /dms/u1.
  std::string botPath(const DiscordBot& b, std::string_view rest = "") {
    return fmt::format("{}/{}{}", kBots, b.ID, rest);
  }
};

// One bot record with one member replaced (raw JSON).
std::string botBody(std::string_view member, std::string_view value) {
  // Values are raw JSON, so strings carry their own quotes. The etag decodes to b1 with quotes
  // around it, the form an HTTP ETag has.
  std::string members[][2] = {
      {"allowed", "0"},         {"application_id", "null"}, {"channels", "0"},
      {"detail", "null"},       {"enabled", "true"},        {"etag", R"("\"b1\"")"},
      {"id", R"("bot-1")"},     {"invite_url", "null"},     {"name", R"("n")"},
      {"owner_id", R"("o")"},   {"requests", "0"},          {"session_id", R"("s1")"},
      {"state", R"("online")"}, {"user", "null"},
  };
  std::string out = "{";
  for (auto& [k, v] : members) {
    // Only the named member can be left out. A name that matches nothing, as in botBody("", ""),
    // returns the complete record.
    if (k == member && value.empty()) continue;  // left out
    // The comma depends on what has been written, not on the index, so leaving out the first
    // member does not produce a leading comma.
    if (out.size() > 1) out += ",";
    out += fmt::format(R"("{}":{})", k, k == member ? std::string(value) : v);
  }
  return out + "}";
}

TEST_F(DiscordTest, ACreatedBotIsListedAndItsTokenNeverShown) {
  DiscordBot bot = create();
  EXPECT_EQ(bot.SessionID, "s1");
  EXPECT_EQ(bot.State, DiscordBotConnecting);
  EXPECT_FALSE(bot.ETag.empty());
  EXPECT_EQ(bot.Invite, fmt::format("https://discord.example/invite/{}", bot.ID));
  EXPECT_EQ(daemon().discord().Token(bot.ID), "tok-secret");
  auto list = ListDiscordBots(ctx(), conn.get());
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, bot.ID);
  // No user is known for this bot, which shows as an empty string and does not fail the list.
  EXPECT_EQ((*list)[0].UserID, "");
}

// The daemon made the bot, but the reply never came: a POST cannot be told
// from a second bot, so it is not sent again and the caller learns that the
// bot may exist.
TEST_F(DiscordTest, ACreationWhoseReplyIsLostIsSentOnceAndUncertain) {
  // The count of 1 limits the rule to the first POST, so a silent second attempt would show in the
  // request count below.
  Control(R"({"rules":[{"kind":"drop_after","method":"POST","path":"/extensions/discord/bots",)"
          R"("count":1}]})");
  auto bot = CreateDiscordBot(ctx(), conn.get(), "helper", "owner-1", "s1", "tok-secret");
  ASSERT_FALSE(bot.ok());
  const auto* u = As<UncertainOutcomeError>(bot.error());
  ASSERT_NE(u, nullptr) << bot.error().Message();
  EXPECT_EQ(u->Operation, "create discord bot");
  EXPECT_EQ(bot.error().Message(),
            "create discord bot may have been accepted; check its result before trying again");
  EXPECT_EQ(count("POST", kBots), 1u);
  // The daemon does hold the bot, so the uncertainty is real: another POST could have added a
  // second one.
  EXPECT_EQ(daemon().discord().BotCount(), 1u);
}

TEST_F(DiscordTest, ACreationAnswered200IsUncertain) {
  Control(R"({"rules":[{"kind":"status","method":"POST","path":"/extensions/discord/bots",)"
          R"("status":200,"count":1}]})");
  auto bot = CreateDiscordBot(ctx(), conn.get(), "helper", "owner-1", "s1", "tok");
  // One error is searched for two types here: the uncertain outcome says what the caller may
  // assume, and the protocol error inside it says which part of the reply was wrong.
  ASSERT_NE(As<UncertainOutcomeError>(bot.error()), nullptr) << bot.error().Message();
  const auto* p = As<ProtocolError>(bot.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Field, "status");
  EXPECT_EQ(count("POST", kBots), 1u);
}

TEST_F(DiscordTest, OneBadBotFailsTheWholeListOnItems) {
  struct Case {
    std::string_view name;
    std::string_view member;
    std::string_view value;  // empty: left out
    std::string_view cause;
  };
  const Case cases[] = {
      {"unknown state", "state", R"("sleeping")", "discord bot"},
      {"empty etag", "etag", R"("")", "discord bot"},
      {"no etag", "etag", "", "etag"},
      {"empty session", "session_id", R"("")", "discord bot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first record is complete, so the failure can come only from the second, and one good bot
    // does not rescue the list.
    replyWith("GET", kBots, 200,
              fmt::format(R"({{"items":[{},{}]}})", botBody("", ""), botBody(c.member, c.value)));
    auto list = ListDiscordBots(ctx(), conn.get());
    ASSERT_FALSE(list.ok());
    const auto* p = As<ProtocolError>(list.error());
    ASSERT_NE(p, nullptr) << list.error().Message();
    EXPECT_EQ(p->Operation, "list discord bots");
    EXPECT_EQ(p->Field, "items");
    // Field is the same in each case, so the cause tells them apart: an absent etag is reported
    // under its own name, while an empty etag, which is present but unacceptable, is reported as
    // "discord bot".
    EXPECT_EQ(p->Cause.Message(), std::string(c.cause) + ": required field is missing or invalid");
  }
}

TEST_F(DiscordTest, EditsAndDeletionsNeedTheObservedETag) {
  DiscordBot bot = create();
  protocol::DiscordBotPatch patch;
  patch.Enabled = json::SetPatch(false);
  EXPECT_TRUE(
      Is(EditDiscordBot(ctx(), conn.get(), bot.ID, "", patch).error(), ErrObservedETagRequired()));
  EXPECT_TRUE(Is(DeleteDiscordBot(ctx(), conn.get(), bot.ID, ""), ErrObservedETagRequired()));
  // These counts have to be taken before the valid edit below, which sends a PATCH of its own.
  EXPECT_EQ(count("PATCH", botPath(bot)), 0u);
  EXPECT_EQ(count("DELETE", botPath(bot)), 0u);

  auto edited = EditDiscordBot(ctx(), conn.get(), bot.ID, bot.ETag, patch);
  ASSERT_TRUE(edited.ok()) << edited.error().Message();
  EXPECT_EQ(edited->State, DiscordBotDisabled);
  // The edit moves the ETag, which is what makes bot.ETag stale for the deletion that follows.
  EXPECT_NE(edited->ETag, bot.ETag);

  // The old ETag is stale: a definite refusal, and the bot stays.
  Error stale = DeleteDiscordBot(ctx(), conn.get(), bot.ID, bot.ETag);
  const auto* api = As<APIError>(stale);
  ASSERT_NE(api, nullptr) << stale.Message();
  EXPECT_EQ(api->StatusCode, 412);
  EXPECT_EQ(As<UncertainOutcomeError>(stale), nullptr);
  // An Error that tests false means success. The same deletion passes with the ETag from the edit,
  // so the ETag alone caused the refusal.
  ASSERT_FALSE(DeleteDiscordBot(ctx(), conn.get(), bot.ID, edited->ETag));
  EXPECT_EQ(daemon().discord().BotCount(), 0u);
}

TEST_F(DiscordTest, ADeletionReplyMustNameWhatWasRemoved) {
  DiscordBot bot = create();
  struct Case {
    std::string_view name;
    std::string_view path;
    // A plain function pointer accepts only lambdas without captures, so the connection and bot
    // are passed in and the context is built inside each lambda.
    Error (*call)(Connection*, const DiscordBot&);
  };
  // Case keeps only views of its paths, so these strings must be named and outlive the table.
  const std::string dm = botPath(bot, "/dms/u1");
  const std::string request = botPath(bot, "/requests/u1");
  const std::string self = botPath(bot);
  const Case cases[] = {
      {"bot", self,
       [](Connection* c, const DiscordBot& b) {
         return DeleteDiscordBot(Context::Background(), c, b.ID, b.ETag);
       }},
      {"allowed person", dm,
       [](Connection* c, const DiscordBot& b) {
         return RemoveDiscordDM(Context::Background(), c, b.ID, "u1");
       }},
      {"request", request,
       [](Connection* c, const DiscordBot& b) {
         return DismissDiscordRequest(Context::Background(), c, b.ID, "u1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replyWith("DELETE", c.path, 200, R"({"deleted":"someone-else"})");
    Error err = c.call(conn.get(), bot);
    // The 200 says that something was removed but names neither the bot nor u1, so the caller
    // cannot rely on either outcome.
    ASSERT_NE(As<UncertainOutcomeError>(err), nullptr) << err.Message();
    const auto* p = As<ProtocolError>(err);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Field, "deleted");
  }
}

TEST_F(DiscordTest, GuildChannelsAreCheckedForTheirDelivery) {
  DiscordBot bot = create();
  // The %s is a marker replaced by hand, not a printf format; this way the JSON braces need no fmt
  // escapes.
  const std::string channel =
      R"({"delivery":"%s","id":"c1","mentions_only":true,"name":"general","parent_id":null,)"
      R"("position":2,"type":0})";
  // Works on a copy of the channel text, so the marker is still there for the second call. The
  // second guild has no channels, to show that an empty list is valid.
  auto guilds = [&](std::string_view delivery) {
    std::string c = channel;
    c.replace(c.find("%s"), 2, delivery);
    return fmt::format(R"([{{"channels":[{}],"id":"g1","name":"Guild"}},)"
                       R"({{"channels":[],"id":"g2","name":"Empty"}}])",
                       c);
  };
  ASSERT_FALSE(daemon().discord().SetGuilds(bot.ID, guilds("turn")));
  auto list = ListDiscordGuilds(ctx(), conn.get(), bot.ID);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  ASSERT_EQ((*list)[0].Channels.size(), 1u);
  const DiscordChannel& c = (*list)[0].Channels[0];
  EXPECT_EQ(c.ParentID, "");
  EXPECT_EQ(c.Position, 2);
  EXPECT_TRUE(c.MentionsOnly);
  EXPECT_TRUE((*list)[1].Channels.empty());

  // Only the delivery value differs from the accepted reply above, so it alone causes the failure.
  ASSERT_FALSE(daemon().discord().SetGuilds(bot.ID, guilds("everything")));
  list = ListDiscordGuilds(ctx(), conn.get(), bot.ID);
  const auto* p = As<ProtocolError>(list.error());
  ASSERT_NE(p, nullptr) << list.error().Message();
  // The operation in the error speaks of channels although the call lists guilds.
  EXPECT_EQ(p->Operation, "list discord channels");
  EXPECT_EQ(p->Field, "delivery");
}

TEST_F(DiscordTest, AChannelChangeLeavesOutEmptyNamesAndMustBeEchoed) {
  DiscordBot bot = create();
  DiscordChannelChange change;
  change.ChannelID = "c1";
  change.ChannelName = "general";
  change.Delivery = "tool";
  auto set = SetDiscordChannel(ctx(), conn.get(), bot.ID, change);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->ID, "c1");
  EXPECT_EQ(set->Name, "general");
  EXPECT_EQ(set->Delivery, "tool");
  // Comparing the whole text shows that no empty name is stored as a member, while mentions_only
  // is present although the change never set it.
  EXPECT_EQ(daemon().discord().ChannelSetting(bot.ID, "c1"),
            R"({"channel_name":"general","delivery":"tool","mentions_only":false})");

  // The reply is well formed but answers for c2 when c1 was changed, so it does not confirm this
  // change.
  replyWith("PUT", botPath(bot, "/channels/c1"), 200,
            R"({"channel_id":"c2","delivery":"tool","mentions_only":false})");
  set = SetDiscordChannel(ctx(), conn.get(), bot.ID, change);
  ASSERT_NE(As<UncertainOutcomeError>(set.error()), nullptr) << set.error().Message();
  EXPECT_EQ(As<ProtocolError>(set.error())->Field, "channel");
}

TEST_F(DiscordTest, DirectMessageAccessFollowsTheAllowList) {
  DiscordBot bot = create();
  // The request is placed in the daemon directly, and u2 is not put on the allow list.
  ASSERT_FALSE(daemon().discord().AddRequest(bot.ID, "u2", "someone", "hello"));
  auto allowed = AllowDiscordDM(ctx(), conn.get(), bot.ID, "u1", "");
  ASSERT_TRUE(allowed.ok()) << allowed.error().Message();
  EXPECT_EQ(allowed->UserID, "u1");
  EXPECT_EQ(allowed->Name, "");  // sent as null, echoed as null
  auto named = AllowDiscordDM(ctx(), conn.get(), bot.ID, "u3", "Ann");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->Name, "Ann");

  auto dms = GetDiscordDMs(ctx(), conn.get(), bot.ID);
  ASSERT_TRUE(dms.ok()) << dms.error().Message();
  EXPECT_EQ(dms->Owner.UserID, "owner-1");
  EXPECT_EQ(dms->Owner.Name, "");
  // The two are u1 and u3; the owner is reported apart and is not counted among them.
  ASSERT_EQ(dms->Allowed.size(), 2u);
  ASSERT_EQ(dms->Requests.size(), 1u);
  EXPECT_EQ(dms->Requests[0].Username, "someone");

  ASSERT_FALSE(RemoveDiscordDM(ctx(), conn.get(), bot.ID, "u1"));
  ASSERT_FALSE(DismissDiscordRequest(ctx(), conn.get(), bot.ID, "u2"));
  dms = GetDiscordDMs(ctx(), conn.get(), bot.ID);
  ASSERT_TRUE(dms.ok());
  // Only u3 remains. Dismissing the request from u2 clears it without allowing that person.
  EXPECT_EQ(dms->Allowed.size(), 1u);
  EXPECT_TRUE(dms->Requests.empty());

  replyWith("PUT", botPath(bot, "/dms/u4"), 200, R"({"added_at":1,"name":null,"user_id":"u5"})");
  auto other = AllowDiscordDM(ctx(), conn.get(), bot.ID, "u4", "");
  ASSERT_NE(As<ProtocolError>(other.error()), nullptr) << other.error().Message();
  EXPECT_EQ(As<ProtocolError>(other.error())->Field, "user_id");

  // Everything but the owner's empty user_id is acceptable; the name "x" does not make up for it.
  replyWith("GET", botPath(bot, "/dms"), 200,
            R"({"allowed":[],"owner":{"name":"x","user_id":""},"requests":[]})");
  dms = GetDiscordDMs(ctx(), conn.get(), bot.ID);
  const auto* p = As<ProtocolError>(dms.error());
  ASSERT_NE(p, nullptr) << dms.error().Message();
  EXPECT_EQ(p->Field, "owner");
  // A read changes nothing, so a reply that cannot be used leaves no outcome in doubt.
  EXPECT_EQ(As<UncertainOutcomeError>(dms.error()), nullptr);
}

}  // namespace
}  // namespace veltra::daemon
