// Session resources: reads coalesced through the pending mask, one reading
// task at a time, updates only on change, and what a failed or late read
// does.
#include "acp/detail/resources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::acp::detail {
namespace {

// An empty skill makes a command that is no skill; the tests below expect advertiseCommands to
// leave it out.
daemon::SessionCommand command(std::string name, std::string skill, std::string description = "d") {
  daemon::SessionCommand c;
  c.Name = std::move(name);
  c.SkillName = std::move(skill);
  c.Description = std::move(description);
  return c;
}

// In a published plan, done becomes the status "completed" and anything else "pending".
protocol::ACPPlanItemsItem item(std::string text, bool done) {
  protocol::ACPPlanItemsItem i;
  i.Text = std::move(text);
  i.Done = done;
  return i;
}

// The built-in entry that heads each list of commands. Unlike the skill entries it has no input
// member, and since whole strings are compared it must match the output byte for byte.
constexpr std::string_view kCompactEntry =
    R"({"name":"compact","description":"Compact this session's context and keep a summary"})";

// Plays both sides of the protocol by hand. refreshResources adds bits and returns true only when
// its caller has to start the reading task; takePending is that task asking for its next work,
// where 0 means it has to end. The last argument of both says whether reads may run now.
TEST(ResourcesTest, ReadsAreCoalescedAndRunOneTaskAtATime) {
  sessionResources r;
  EXPECT_FALSE(refreshResources(r, kAllResources, false)) << "buffering: the bits wait";
  EXPECT_EQ(r.pending, kAllResources);
  EXPECT_FALSE(refreshResources(r, 0, false));
  EXPECT_TRUE(refreshResources(r, 0, true)) << "no bits: starts the reads that waited";
  EXPECT_TRUE(r.reading);
  EXPECT_FALSE(refreshResources(r, kResourcePlan, true)) << "a task runs already";
  // The take empties the mask but leaves reading set, so the two refreshes that follow only add
  // their bit and start no second task.
  EXPECT_EQ(takePending(r, true), kAllResources);
  EXPECT_EQ(r.pending, 0);
  EXPECT_FALSE(refreshResources(r, kResourcePlan, true));
  EXPECT_FALSE(refreshResources(r, kResourcePlan, true));
  EXPECT_EQ(takePending(r, true), kResourcePlan) << "two invalidations, one more read";
  // An empty take is what ends the task: it clears reading, without which no later refresh could
  // start another one.
  EXPECT_EQ(takePending(r, true), 0);
  EXPECT_FALSE(r.reading);
  EXPECT_FALSE(refreshResources(r, 0, true)) << "nothing pending";

  // Starts a task again, as reading was cleared above. The take that follows ends it without
  // handing out the bit, which stays pending for a later refresh.
  refreshResources(r, kResourceTitle, true);
  EXPECT_EQ(takePending(r, false), 0) << "buffering meanwhile: the task ends";
  EXPECT_FALSE(r.reading);
  EXPECT_EQ(r.pending, kResourceTitle);
}

// A read needs both the exact URL and its matching flag. The rows that want 0 miss by one of them:
// a trailing slash, another session's id, or a flag that belongs to a different resource.
TEST(ResourcesTest, InvalidationsReadOnlyTheResourceTheyName) {
  struct Case {
    std::string url;
    bool session, catalog, extension, settings;
    uint8_t want;
  };
  const std::vector<Case> cases = {
      {"/sessions/s1", true, false, false, false, kResourceTitle},
      {"/sessions/s1/", true, false, false, false, 0},
      {"/sessions/s1", false, true, true, true, 0},
      {"/sessions/s1/catalog", false, true, false, false, kResourceCommands},
      {"/sessions/s1/catalog", true, false, false, false, 0},
      {"/sessions/s1/acp-plan", false, false, true, false, kResourcePlan},
      {"/sessions/s1/acp-plan/", false, false, true, false, 0},
      {"/sessions/s2/acp-plan", false, false, true, false, 0},
      {"/sessions/s1/context", true, true, true, true, 0},
  };
  for (const Case& c : cases) {
    // A new state for each row. With a task already running from an earlier row,
    // invalidateResources would return false even where a bit was added.
    sessionResources r;
    daemon::ResourceInvalidation inv;
    inv.URL = c.url;
    inv.Session = c.session;
    inv.Catalog = c.catalog;
    inv.Extension = c.extension;
    inv.Settings = c.settings;
    // Set in every row, so the exact comparison of the mask also shows that this flag adds no bit.
    inv.Context = true;
    EXPECT_EQ(invalidateResources(r, "s1", inv, true), c.want != 0) << c.url;
    EXPECT_EQ(r.pending, c.want) << c.url;
  }
}

TEST(ResourcesTest, TheTitleIsSentOnChange) {
  sessionResources r;
  // The first empty title still goes out, as null: a state that has sent nothing is told apart
  // from one whose last title was empty.
  EXPECT_EQ(publishTitle(r, ""), R"({"sessionUpdate":"session_info_update","title":null})");
  EXPECT_FALSE(publishTitle(r, ""));
  EXPECT_EQ(publishTitle(r, "Fix <b>"),
            R"({"sessionUpdate":"session_info_update","title":"Fix \u003cb\u003e"})");
  EXPECT_FALSE(publishTitle(r, "Fix <b>"));
  // sent has one bit for each resource that went out at least once; it does not count the updates.
  EXPECT_EQ(r.sent, kResourceTitle);
}

TEST(ResourcesTest, SkillCommandsFollowCompactInByteOrder) {
  sessionResources r;
  EXPECT_EQ(advertiseCommands(r, {}),
            R"({"sessionUpdate":"available_commands_update","availableCommands":[)" +
                std::string(kCompactEntry) + "]}");
  EXPECT_FALSE(advertiseCommands(r, {command("/help", "")})) << "not a skill: unchanged";
  // Byte order puts "Beta" before "alpha", since B is 0x42 and a is 0x61. The names are given with
  // and without the leading slash and come out bare, and compact stays first although "alpha"
  // would sort before it.
  const std::vector<daemon::SessionCommand> commands = {
      command("/zeta", "z"), command("/Beta", "b"), command("alpha", "a"), command("/help", ""),
      command("/compare", "c")};
  EXPECT_EQ(advertiseCommands(r, commands),
            R"({"sessionUpdate":"available_commands_update","availableCommands":[)" +
                std::string(kCompactEntry) +
                R"(,{"name":"Beta","description":"d","input":{"hint":"instructions"}},)"
                R"({"name":"alpha","description":"d","input":{"hint":"instructions"}},)"
                R"({"name":"compare","description":"d","input":{"hint":"instructions"}},)"
                R"({"name":"zeta","description":"d","input":{"hint":"instructions"}}]})");
  // The daemon's order does not matter; a new description does.
  std::vector<daemon::SessionCommand> reordered(commands.rbegin(), commands.rend());
  EXPECT_FALSE(advertiseCommands(r, reordered));
  // The reversed list begins with what was the last command, /compare, so this changes its
  // description and nothing else.
  reordered[0] = command("/compare", "c", "new");
  EXPECT_TRUE(advertiseCommands(r, reordered));
}

// The last argument picks the form: true gives plan_update with a plan id, false gives plan with
// bare entries.
TEST(ResourcesTest, ThePlanIsSentOnChangeInTheFormTheEditorTakes) {
  sessionResources r;
  const std::vector<protocol::ACPPlanItemsItem> items = {item("write", true), item("test", false)};
  const std::string entries = R"([{"content":"write","priority":"medium","status":"completed"},)"
                              R"({"content":"test","priority":"medium","status":"pending"}])";
  EXPECT_EQ(publishPlan(r, items, true),
            R"({"sessionUpdate":"plan_update","plan":{"type":"items","planId":"checklist",)"
            R"("entries":)" +
                entries + "}}");
  EXPECT_FALSE(publishPlan(r, items, true));
  EXPECT_FALSE(publishPlan(r, items, false)) << "unchanged in either form";
  // A state of its own, because r has already sent these items and would return nothing for the
  // second form.
  sessionResources v1;
  EXPECT_EQ(publishPlan(v1, items, false), R"({"sessionUpdate":"plan","entries":)" + entries + "}");
  // A plan that became empty is a change and goes out as an empty list; otherwise the editor would
  // keep showing the old items.
  EXPECT_EQ(publishPlan(v1, {}, false), R"({"sessionUpdate":"plan","entries":[]})");
  EXPECT_FALSE(publishPlan(v1, {}, false));
}

// The gate decides what becomes of a finished read, whether it succeeded or failed; only publish
// may yield an update or a diagnostic here.
TEST(ResourcesTest, AReadComesBackToADroppedRequeuedOrPublishedResult) {
  sessionResources r;
  const Result<resourceValue> failed(veltra::New("deadline exceeded"));
  const Result<resourceValue> plan(
      resourceValue(std::vector<protocol::ACPPlanItemsItem>{item("a", false)}));

  // Buffering: the bit goes back, nothing is logged.
  resourceOutcome requeued =
      finishRead(r, kResourcePlan, resourceGate::requeue, failed, "s1", true);
  EXPECT_FALSE(requeued.update);
  EXPECT_EQ(requeued.diagnostic, "");
  EXPECT_EQ(r.pending, kResourcePlan);
  r.pending = 0;

  // Uncertain or closed: dropped.
  resourceOutcome dropped = finishRead(r, kResourcePlan, resourceGate::drop, plan, "s1", true);
  EXPECT_FALSE(dropped.update);
  // A dropped result must not count as sent, or the same plan would be taken for unchanged when it
  // is published next.
  EXPECT_EQ(r.sent, 0);

  resourceOutcome published =
      finishRead(r, kResourcePlan, resourceGate::publish, plan, "s1", false);
  EXPECT_EQ(
      published.update,
      R"({"sessionUpdate":"plan","entries":[{"content":"a","priority":"medium","status":"pending"}]})");

  // A failed read keeps what was sent and is logged; never-sent commands go
  // out with the built-in command alone, once.
  resourceOutcome planFailed =
      finishRead(r, kResourcePlan, resourceGate::publish, failed, "s1", false);
  EXPECT_FALSE(planFailed.update);
  EXPECT_EQ(planFailed.diagnostic, "session s1: could not refresh checklist: deadline exceeded");
  // The commands were never sent, so a failure publishes the list without skills and sets their
  // bit. That bit is why the second failure below yields no update.
  resourceOutcome commandsFailed =
      finishRead(r, kResourceCommands, resourceGate::publish, failed, "s1", false);
  EXPECT_EQ(commandsFailed.diagnostic,
            "session s1: could not refresh skill commands: deadline exceeded");
  EXPECT_EQ(commandsFailed.update,
            R"({"sessionUpdate":"available_commands_update","availableCommands":[)" +
                std::string(kCompactEntry) + "]}");
  EXPECT_FALSE(finishRead(r, kResourceCommands, resourceGate::publish, failed, "s1", false).update);
  EXPECT_EQ(finishRead(r, kResourceTitle, resourceGate::publish, failed, "s1", false).diagnostic,
            "session s1: could not refresh title: deadline exceeded");
  // The title's bit is missing because its only read failed and nothing was sent for it. The plan
  // keeps its bit from the earlier success.
  EXPECT_EQ(r.sent, kResourceCommands | kResourcePlan);
}

}  // namespace
}  // namespace veltra::acp::detail
