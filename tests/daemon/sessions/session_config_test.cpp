// The pure readings of session_config.hpp: splitting a remote location,
// matching a persona against a session's prompt sources, and the last usage
// of a session record.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/session_list.hpp"

namespace veltra::daemon {
namespace {

// A host is split off at the first ":/" only if the text before it is not empty, has no slash and
// does not begin with "~". In "box:/a:/b" the first match gives host "box" and path "/a:/b". In
// "dir/box:/srv" the slash before the colon makes the whole text a local path. Without a ":/", as
// in "box:relative", nothing is split either.
TEST(SplitLocation, SplitsAHostOnlyBeforeAnAbsolutePath) {
  struct Case {
    std::string location, host, path;
  };
  const Case cases[] = {
      {"", "", ""},
      {"/srv/app", "", "/srv/app"},
      {"~/src", "", "~/src"},
      {"~box:/x", "", "~box:/x"},  // a leading "~" is local whatever follows
      {"box:/srv/app", "box", "/srv/app"},
      {"user@box.lan:/srv", "user@box.lan", "/srv"},
      {"box:/", "box", "/"},
      {"box:/a:/b", "box", "/a:/b"},  // the first ":/" splits
      {"dir/box:/srv", "", "dir/box:/srv"},
      {":/srv", "", ":/srv"},
      {"box:relative", "", "box:relative"},
      {"box:", "", "box:"},
      {"C:\\work", "", "C:\\work"},
  };
  for (const Case& c : cases) {
    SplitLocationResult got = SplitLocation(c.location);
    EXPECT_EQ(got.Host, c.host) << c.location;
    EXPECT_EQ(got.Path, c.path) << c.location;
  }
}

// No value means a session without prompt metadata, while an empty vector means metadata that
// lists no sources. The tests need both.
Session withSources(std::optional<std::vector<protocol::PromptSource>> sources) {
  protocol::Session wire;
  wire.ID = "s1";
  if (sources) wire.Prompts = protocol::PromptMetadata{false, true, *sources};
  Session s;
  // The prompts are set on the session and in its wire record alike. The copy has to come before
  // the next line, which moves the record away.
  s.Prompts = wire.Prompts;
  s.wire = std::make_shared<const protocol::Session>(std::move(wire));
  return s;
}

// A source matches when identifier, revision and workspace all agree, and one match anywhere in
// the list is enough. A missing revision or identifier never matches, while a missing workspace
// counts as the empty one.
TEST(HasPromptSource, MatchesIdentifierRevisionAndWorkspace) {
  protocol::PersonaMetadata persona;
  persona.ID = "p1";
  persona.Revision = 3;
  persona.Workspace = "";
  // Name and path are the same for all sources, so the rows differ only in the three members that
  // are compared.
  auto source = [](std::optional<std::string> id, std::optional<int64_t> rev,
                   std::optional<std::string> ws) {
    return protocol::PromptSource{std::move(id), "reviewer", "/p.md", rev, std::move(ws)};
  };
  struct Case {
    std::string name;
    std::optional<std::vector<protocol::PromptSource>> sources;
    std::string personaWorkspace;
    bool want;
  };
  const Case cases[] = {
      {"no prompt metadata", std::nullopt, "", false},
      {"no sources", std::vector<protocol::PromptSource>{}, "", false},
      {"the same source", std::vector{source("p1", 3, std::nullopt)}, "", true},
      {"an empty workspace equals a missing one", std::vector{source("p1", 3, "")}, "", true},
      {"another revision", std::vector{source("p1", 2, std::nullopt)}, "", false},
      {"no revision", std::vector{source("p1", std::nullopt, std::nullopt)}, "", false},
      {"no identifier", std::vector{source(std::nullopt, 3, std::nullopt)}, "", false},
      {"another workspace", std::vector{source("p1", 3, "/a")}, "/b", false},
      {"the same workspace", std::vector{source("p1", 3, "/a")}, "/a", true},
      {"a missing workspace for a workspace persona", std::vector{source("p1", 3, std::nullopt)},
       "/a", false},
      {"a later source matches",
       std::vector{source("p0", 3, std::nullopt), source("p1", 3, std::nullopt)}, "", true},
  };
  for (const Case& c : cases) {
    // The persona is shared by the rows, and only its workspace changes from one to the next.
    persona.Workspace = c.personaWorkspace;
    EXPECT_EQ(HasPromptSource(withSources(c.sources), persona), c.want) << c.name;
  }
}

// Wraps the usage in a wire record, which is where LastUsage reads it from.
Session withUsage(protocol::Usage usage) {
  protocol::Session wire;
  wire.Usage = std::move(usage);
  Session s;
  s.wire = std::make_shared<const protocol::Session>(std::move(wire));
  return s;
}

// A total and a model name alone do not count as usage; a prompt or completion count must be
// present.
TEST(LastUsage, IsAbsentWithoutPromptOrCompletionTokens) {
  protocol::Usage u;
  u.TotalTokens = 10;
  u.Model = "m";
  EXPECT_FALSE(LastUsage(withUsage(u)));
  EXPECT_FALSE(LastUsage(Session{}));  // no wire record at all

  u.CompletionTokens = 0;  // a count of zero is still a count
  auto got = LastUsage(withUsage(u));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->CompletionTokens, 0);
  // The absent prompt count stays absent and is not turned into zero.
  EXPECT_FALSE(got->PromptTokens);
}

// Some members are left unset on purpose, so the test can tell an absent value from a zero.
TEST(LastUsage, CarriesEveryMemberAndLeavesAbsentOnesAbsent) {
  protocol::Usage u;
  u.ObservedAt = "2026-01-02T03:04:05.250Z";
  u.PromptTokens = 100;
  u.CachedPromptTokens = 40;
  u.CompletionTokens = 7;
  u.ElapsedMs = 1250.5;
  u.Spent = protocol::Cost{"estimated", 0.25};
  u.Model = "m1";
  // The second step has neither a readable time nor a count, and is there to be dropped.
  u.CacheFade = {{"2026-01-02T03:04:06Z", 30}, {"not a time", std::nullopt}};
  protocol::Size size;
  size.Tokens = 900;
  u.Size = size;
  auto got = LastUsage(withUsage(u));
  ASSERT_TRUE(got);
  // Times become milliseconds since the Unix epoch, with the fraction kept: 03:04:05.250 ends in
  // 45250, and the cache step one second later, without a fraction, in 46000.
  EXPECT_EQ(got->RecordedAt, 1767323045250);
  EXPECT_EQ(got->PromptTokens, 100);
  EXPECT_EQ(got->CachedPromptTokens, 40);
  EXPECT_EQ(got->CompletionTokens, 7);
  EXPECT_FALSE(got->TotalTokens);
  EXPECT_FALSE(got->CacheWriteTokens);
  EXPECT_FALSE(got->TokensPerSecond);
  EXPECT_EQ(got->ElapsedMs, 1250.5);
  ASSERT_TRUE(got->Spent);
  EXPECT_EQ(got->Spent->Basis, "estimated");
  EXPECT_EQ(got->Spent->Usd, 0.25);
  EXPECT_EQ(got->Model, "m1");
  ASSERT_TRUE(got->Size);
  EXPECT_EQ(got->Size->Tokens, 900);
  // A step whose time does not parse is dropped.
  ASSERT_EQ(got->CacheFade.size(), 1u);
  EXPECT_EQ(got->CacheFade[0].At, 1767323046000);
  EXPECT_EQ(got->CacheFade[0].Cached, 30);
}

// A size whose measurement names an unknown source is dropped whole, although its token count is
// present. The rest of the usage is kept. In the test above, a size without any measurement is
// accepted.
TEST(LastUsage, DropsASizeFromAnUnknownSource) {
  protocol::Usage u;
  u.PromptTokens = 1;
  protocol::Size size;
  size.Tokens = 5;
  size.Measured = protocol::SizeMeasured{"guess", 5};
  u.Size = size;
  auto got = LastUsage(withUsage(u));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->Size);
}

// Without a connection every call fails before anything else happens.
TEST(SessionCalls, WithoutAConnectionNothingIsAttempted) {
  const Context ctx = Context::Background();
  CreateSessionRequest r;
  r.Workspace = "/w";
  // The arguments are otherwise usable, so the missing connection is the one reason to fail. The
  // context window call has no ETag and would have to read first, yet it must fail in the same
  // way.
  const Error errors[] = {
      CreateSession(ctx, nullptr, r).error(),
      GetSessionConfiguration(ctx, nullptr, "s1").error(),
      RenameSession(ctx, nullptr, "s1", "n", "\"cfg-1\"").error(),
      SetContextWindow(ctx, nullptr, "s1", "", 100).error(),
      ForkSession(ctx, nullptr, "s1", "c1").error(),
      RewindSession(ctx, nullptr, "s1", "c1", false).error(),
      DeleteSession(ctx, nullptr, "s1", true, SessionCondition{"\"cfg-1\"", "f1"}).error(),
      ListSessions(ctx, nullptr).error(),
      ListSessionsUnder(ctx, nullptr, ParseSessionQuery("-is:wt").Filter, true).error(),
  };
  // One shared message for all calls, so a caller sees the same text whichever action was tried.
  for (const Error& err : errors) EXPECT_EQ(err.Message(), "not connected to Veltra");
}

}  // namespace
}  // namespace veltra::daemon
