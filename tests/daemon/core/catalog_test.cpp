// The catalog walk over scripted pages (no daemon): page checks, revision
// agreement, continuation tokens, merging without duplicates, and the
// conversion of command entries into slash commands.
#include "daemon/core/rpc/catalog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "support/catalog_entries.hpp"

namespace veltra::daemon {
namespace {

using testsupport::CandidateJSON;
using testsupport::FormFieldJSON;
using testsupport::HTTPCommandJSON;
using testsupport::InputCommandJSON;
using testsupport::PageDescriptorJSON;

// The candidates, next and diagnostics arguments are spliced in as raw JSON, so a token must bring
// its own quotes, as in R"("d2")", and no token is the bare text null. The revision is quoted
// here, so passing "" yields an empty revision, not a null one.
std::string discoveryJSON(std::string_view revision, std::string_view candidates = "[]",
                          std::string_view next = "null", std::string_view diagnostics = "[]") {
  return fmt::format(
      R"({{"candidates":{},"diagnostics":{},"next":{},"revision":"{}","workspace":"/w"}})",
      candidates, diagnostics, next, revision);
}

// One page; members are JSON texts, native and pages left out when empty.
struct pageSpec {
  // Every default page carries the same revision and no failure, so a script of several pages is
  // consistent until a test changes one member.
  std::string discovery = discoveryJSON("rev");
  std::string failure = "null";
  std::string commands = "[]";
  std::string loadedNext = "null";
  std::string loadedRevision = "null";
  std::string native;
  std::string pages;

  // The format string closes only the "loaded" object. The outer object stays open so that the
  // optional members can be appended, and the return adds its brace.
  std::string JSON() const {
    std::string out =
        fmt::format(R"({{"discovery":{},"discovery_failure":{},"loaded":{{"commands":{},"next":{},)"
                    R"("revision":{}}})",
                    discovery, failure, commands, loadedNext, loadedRevision);
    if (!native.empty()) out += fmt::format(R"(,"native_commands":{})", native);
    if (!pages.empty()) out += fmt::format(R"(,"pages":{})", pages);
    return out + "}";
  }
};

// Joins JSON texts into an array without quoting or checking them. No entries give "[]".
std::string list(std::initializer_list<std::string> entries) {
  std::string out = "[";
  for (const auto& e : entries) {
    // A size above 1 means that something already follows the opening bracket, so the comma falls
    // between entries and never before the first.
    if (out.size() > 1) out += ",";
    out += e;
  }
  return out + "]";
}

// Pages by the token that asks for them ("" for the first); records the
// tokens asked for.
struct scriptedDaemon {
  std::map<std::string, pageSpec> pages;
  // Grows across walks; a test that walks twice clears it before comparing the second walk's
  // tokens.
  std::vector<std::string> asked;

  // Runs the real walk with a callback in place of the daemon. The callback renders the page's
  // JSON on each request, so a test may edit the pages between two walks on the same object.
  Result<CapabilityCatalog> walk(bool discovery) {
    return walkCatalog(
        [this](const std::optional<std::string>& next, protocol::Catalog& page) -> Error {
          // Recorded before the lookup, so a token without a scripted page counts as asked for
          // too.
          asked.push_back(next.value_or(""));
          auto it = pages.find(next.value_or(""));
          // An unscripted token plays the part of a failed fetch; its message names the token,
          // which lets a test tell it from a decoding error.
          if (it == pages.end()) return Errorf("no page {}", next.value_or("(first)"));
          return decodeRequired(it->second.JSON(), page);
        },
        discovery);
  }
};

// Gives the field that a decoding error blames. For another kind of error it returns a text
// holding the message, so the comparison fails and shows what came back instead of dereferencing
// null. Call it only once the result is known to have failed.
std::string fieldOf(const Error& err) {
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

// Each case spoils one aspect of an otherwise valid single page, and the reported field shows
// which check refused it.
TEST(CatalogWalk, RefusesAPageOfTheWrongShape) {
  struct Case {
    std::string_view name;
    pageSpec page;
    bool discovery;
    std::string_view field;
  };
  // The default discovery stays in place here, so adding a failure makes the page carry both.
  pageSpec both;
  both.failure = R"({"code":"broken","detail":"discovery broke"})";
  pageSpec neither;
  neither.discovery = "null";
  pageSpec emptyCode;
  emptyCode.discovery = "null";
  emptyCode.failure = R"({"code":"","detail":"discovery broke"})";
  pageSpec noRevision;
  noRevision.discovery = discoveryJSON("");
  // The first and third cases walk without discovery: a contradictory page or a failure without
  // code is refused even when the caller wants only the commands.
  const Case cases[] = {
      {"discovery and a failure", both, false, "catalog"},
      {"neither discovery nor a failure", neither, true, "catalog"},
      {"a failure without code", emptyCode, false, "catalog discovery failure"},
      {"discovery without revision", noRevision, true, "catalog discovery"},
  };
  for (const Case& c : cases) {
    scriptedDaemon d;
    d.pages[""] = c.page;
    auto got = d.walk(c.discovery);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(fieldOf(got.error()), c.field) << c.name;
  }
}

// The same failing page is read three ways. Only a commands-only walk over a page with a loaded
// revision gets past the failure; without that revision even the commands depend on discovery.
TEST(CatalogWalk, ADiscoveryFailureMattersUnlessOnlyLoadedCommandsAreWanted) {
  struct Case {
    std::string_view name;
    bool discovery;
    std::string loadedRevision;
    bool fails;
  };
  const Case cases[] = {
      {"commands with a loaded revision", false, R"("r1")", false},
      {"commands without a loaded revision", false, "null", true},
      {"discovery with a loaded revision", true, R"("r1")", true},
  };
  for (const Case& c : cases) {
    scriptedDaemon d;
    pageSpec& p = d.pages[""];
    // Has to be cleared, since a page with both discovery and a failure would be refused for its
    // shape before the failure itself mattered.
    p.discovery = "null";
    p.failure = R"({"code":"workspace_unreadable","detail":"the workspace cannot be read"})";
    p.loadedRevision = c.loadedRevision;
    p.commands = list({HTTPCommandJSON("ttl", "/ttl")});
    auto got = d.walk(c.discovery);
    if (!c.fails) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      ASSERT_EQ(got->Commands.size(), 1u) << c.name;
      EXPECT_EQ(got->Commands[0].Name, "/ttl");
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    const auto* failure = As<CatalogDiscoveryError>(got.error());
    ASSERT_NE(failure, nullptr) << c.name << ": " << got.error().Message();
    // The failure's code is kept in its own member, while its detail becomes the whole error
    // message.
    EXPECT_EQ(failure->Code, "workspace_unreadable");
    EXPECT_EQ(got.error().Message(), "the workspace cannot be read");
  }
}

// The first walk follows "d2" from a page at rev-1 to one at rev-2 and must report a conflict
// rather than mix candidates of two revisions.
TEST(CatalogWalk, ADiscoveryRevisionThatChangesBetweenPagesIsACatalogChange) {
  scriptedDaemon d;
  d.pages[""].discovery = discoveryJSON("rev-1", list({CandidateJSON("a")}), R"("d2")");
  d.pages["d2"].discovery = discoveryJSON("rev-2", list({CandidateJSON("b")}));
  auto got = d.walk(/*discovery=*/true);
  ASSERT_FALSE(got.ok());
  const auto* api = As<APIError>(got.error());
  ASSERT_NE(api, nullptr) << got.error().Message();
  EXPECT_EQ(api->StatusCode, 409);
  EXPECT_EQ(api->Code, "catalog_changed");
  EXPECT_EQ(got.error().Message(), "the catalog changed during paging; refresh it");

  // Without discovery the discovery part is not read at all.
  d.pages[""].loadedNext = R"("c2")";
  // The copy still says rev-2, so this second walk meets the same disagreement as the first and
  // succeeds only because discovery is ignored.
  d.pages["c2"] = d.pages["d2"];
  d.asked.clear();
  auto commands = d.walk(/*discovery=*/false);
  ASSERT_TRUE(commands.ok()) << commands.error().Message();
  EXPECT_EQ(d.asked, (std::vector<std::string>{"", "c2"}));
  EXPECT_TRUE(commands->Candidates.empty());
  EXPECT_EQ(commands->Revision, "");
}

// A missing loaded revision is a value to agree on like any other: going from "r1" to null, or
// from null to "r1", is refused just as "r1" to "r2" is.
TEST(CatalogWalk, EveryPageMustAgreeOnTheLoadedRevision) {
  struct Case {
    std::string first, second;
    bool ok;
  };
  // The revisions are JSON texts, so R"("r1")" is a string and "null" is the absence of one.
  const Case cases[] = {
      {R"("r1")", "null", false},   {"null", R"("r1")", false}, {R"("r1")", R"("r2")", false},
      {R"("r1")", R"("r1")", true}, {"null", "null", true},
  };
  for (const Case& c : cases) {
    scriptedDaemon d;
    d.pages[""].loadedRevision = c.first;
    d.pages[""].loadedNext = R"("c2")";
    d.pages["c2"].loadedRevision = c.second;
    auto got = d.walk(false);
    EXPECT_EQ(got.ok(), c.ok) << c.first << " then " << c.second;
    if (!got.ok()) {
      EXPECT_EQ(fieldOf(got.error()), "loaded catalog revision");
    }
  }
}

// Tokens are followed in the order they are found, a page's loaded token before its discovery
// token. The first page yields c2 and d2, then c2 yields t twice, which is asked for once and
// after d2. The c2 from page d2 and the d2 from page t are already known, so the walk ends after
// four requests.
TEST(CatalogWalk, AsksForLoadedCommandsFirstAndForEveryTokenOnce) {
  scriptedDaemon d;
  d.pages[""].loadedNext = R"("c2")";
  d.pages[""].discovery = discoveryJSON("rev", "[]", R"("d2")");
  // Both lists of this page continue with the same token, and the last page
  // hands out the first tokens again.
  d.pages["c2"].loadedNext = R"("t")";
  d.pages["c2"].discovery = discoveryJSON("rev", "[]", R"("t")");
  d.pages["d2"].loadedNext = R"("c2")";
  d.pages["t"].discovery = discoveryJSON("rev", "[]", R"("d2")");
  auto got = d.walk(true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(d.asked, (std::vector<std::string>{"", "c2", "d2", "t"}));

  // Without discovery, discovery tokens are not followed.
  d.asked.clear();
  // Page t is still reached, through the loaded token of c2, but d2 is named only by discovery and
  // so is not asked for.
  ASSERT_TRUE(d.walk(false).ok());
  EXPECT_EQ(d.asked, (std::vector<std::string>{"", "c2", "t"}));
}

// Entries are matched by ID across pages, and the first one seen wins as a whole; later pages only
// add IDs that are new.
TEST(CatalogWalk, ListsEachCandidateAndCommandOnceWithTheFirstPagesValues) {
  scriptedDaemon d;
  pageSpec& first = d.pages[""];
  first.discovery = discoveryJSON(
      "rev", list({CandidateJSON("s1", "skill", "first title"), CandidateJSON("e1", "extension")}),
      R"("d2")", R"([{"code":"x","detail":"one"}])");
  first.commands = list({HTTPCommandJSON("c1", "/one")});
  // Repeats s1 with another title and e1 now disabled, and adds m1. Five entries therefore merge
  // into three candidates.
  d.pages["d2"].discovery = discoveryJSON(
      "rev",
      list({CandidateJSON("s1", "skill", "second title"),
            CandidateJSON("e1", "extension", "", /*enabled=*/false), CandidateJSON("m1", "mcp")}),
      "null", R"([{"code":"x","detail":"one"},{"code":"y","detail":"two"}])");
  // The repeated c1 comes under another slash name and is dropped all the same: the ID identifies
  // a command, not its name.
  d.pages["d2"].commands = list({HTTPCommandJSON("c1", "/uno"), HTTPCommandJSON("c2", "/two")});
  auto got = d.walk(true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Candidates.size(), 3u);
  EXPECT_EQ(got->Candidates[0].Title, "first title");
  // Only extension candidates enter this map, so s1 and m1 are absent. The value stays true
  // because the later, disabled e1 is ignored here as well.
  EXPECT_EQ(got->Extensions, (std::map<std::string, bool>{{"e1", true}}));
  ASSERT_EQ(got->Commands.size(), 2u);
  EXPECT_EQ(got->Commands[0].Name, "/one");
  EXPECT_EQ(got->Commands[1].Name, "/two");
  // Diagnostics are kept as they come, repeats included.
  EXPECT_EQ(got->Diagnostics, (std::vector<std::string>{"one", "one", "two"}));
  EXPECT_EQ(got->Workspace, "/w");
  EXPECT_EQ(got->Revision, "rev");
}

// Three singular kinds gain an "s". The other rows must pass through unchanged, including
// "skills", which is already plural, and "tool", which has no plural mapping.
TEST(CatalogWalk, CandidateKindsArePluralForSkillsExtensionsAndInstructions) {
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {"skill", "skills"}, {"extension", "extensions"}, {"instruction", "instructions"},
      {"mcp", "mcp"},      {"skills", "skills"},        {"tool", "tool"}};
  for (const auto& [wire, want] : kinds) {
    scriptedDaemon d;
    d.pages[""].discovery = discoveryJSON("rev", list({CandidateJSON("x", wire)}));
    auto got = d.walk(true);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->Candidates.size(), 1u);
    EXPECT_EQ(got->Candidates[0].Kind, want) << wire;
    EXPECT_EQ(got->Candidates[0].Description, "about x");
  }
}

TEST(CatalogWalk, NativeCommandsComeFirstAndOnlyWithoutALoadedRevision) {
  // Both rounds send the same native and loaded commands, so the loaded revision alone decides
  // whether /help is listed ahead of /ttl or left out.
  for (bool loaded : {false, true}) {
    scriptedDaemon d;
    pageSpec& p = d.pages[""];
    p.native = list({HTTPCommandJSON("help", "/help")});
    p.commands = list({HTTPCommandJSON("ttl", "/ttl")});
    p.loadedRevision = loaded ? R"("r1")" : "null";
    auto got = d.walk(false);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    std::vector<std::string> names;
    for (const auto& c : got->Commands) names.push_back(c.Name);
    const std::vector<std::string> want =
        loaded ? std::vector<std::string>{"/ttl"} : std::vector<std::string>{"/help", "/ttl"};
    EXPECT_EQ(names, want);
  }
}

// Unlike commands and candidates, declared pages are not merged: one from the first page and two
// from the second make three, with Usage listed twice and Hooks at index 2.
TEST(CatalogWalk, DeclaredPagesAreListedForEveryPageThatCarriesThem) {
  scriptedDaemon d;
  d.pages[""].pages = list({PageDescriptorJSON("Usage")});
  d.pages[""].loadedNext = R"("c2")";
  d.pages["c2"].pages = list({PageDescriptorJSON("Usage"), PageDescriptorJSON("Hooks")});
  auto got = d.walk(false);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Pages.size(), 3u);
  EXPECT_EQ(got->Pages[2].Title, "Hooks");
}

// No partial catalog: a bad entry or a failed fetch on a later page ends the
// whole read.
TEST(CatalogWalk, ALaterFailureLeavesNoCatalog) {
  scriptedDaemon d;
  d.pages[""].commands = list({HTTPCommandJSON("c1", "/one")});
  d.pages[""].loadedNext = R"("c2")";
  // The slash name "two" lacks its slash, which makes the entry invalid. The unscripted c3 below
  // is not the reported error, because the bad entry ends the walk first.
  d.pages["c2"].commands = list({HTTPCommandJSON("c2", "two")});
  d.pages["c2"].loadedNext = R"("c3")";
  auto got = d.walk(false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(fieldOf(got.error()), "command");

  // With the bad entry gone, the walk gets as far as c3 and fails on the fetch instead. The three
  // tokens asked for are the first page's, c2 and c3.
  d.pages["c2"].commands = "[]";
  d.asked.clear();
  got = d.walk(false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "no page c3");
  EXPECT_EQ(d.asked.size(), 3u);
}

// ---- command entries ----

TEST(SessionCommandEntry, RefusesEntriesThatBreakTheRules) {
  struct Case {
    std::string_view name;
    std::string entry;
    std::string_view field;
  };
  const Case cases[] = {
      {"not an object", "[]", "object"},
      {"no delivery", R"({"id":"x","slash_name":"/x"})", "delivery"},
      {"input without command id", InputCommandJSON("x", "/x", ""), "command ID"},
      {"unknown delivery", HTTPCommandJSON("x", "/x", "stream"), "command delivery"},
      {"slash name without slash", HTTPCommandJSON("x", "x"), "command"},
      {"empty slash name", HTTPCommandJSON("x", ""), "command"},
      {"empty id", InputCommandJSON("", "/x", "cmd"), "command"},
  };
  for (const Case& c : cases) {
    auto got = decodeSessionCommand(c.entry);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(fieldOf(got.error()), c.field) << c.name;
  }
}

// An input entry names no method or path; decoding fills in PUT, marks a user turn and leaves the
// path template empty. An HTTP command keeps the method from its entry, here POST, and has no
// command ID.
TEST(SessionCommandEntry, InputCommandsAreUserTurnsSentWithPUT) {
  auto input = decodeSessionCommand(InputCommandJSON("review", "/review", "cmd-review"));
  ASSERT_TRUE(input.ok()) << input.error().Message();
  EXPECT_EQ(input->CommandID, "cmd-review");
  EXPECT_EQ(input->Method, "PUT");
  EXPECT_TRUE(input->UserTurn);
  EXPECT_EQ(input->Page, false);
  EXPECT_EQ(input->Operation.PathTemplate, "");

  std::string withSkill = InputCommandJSON("fix", "/fix", "cmd-fix");
  // The helper's text ends with the object's closing brace, so inserting one character before the
  // end adds a member inside the object.
  withSkill.insert(withSkill.size() - 1, R"(,"skill_name":"fixer")");
  auto skill = decodeSessionCommand(withSkill);
  ASSERT_TRUE(skill.ok()) << skill.error().Message();
  EXPECT_EQ(skill->SkillName, "fixer");

  auto mutation = decodeSessionCommand(
      HTTPCommandJSON("reset", "/reset", "mutation", "/sessions/{id}/reset", "[]", "POST"));
  ASSERT_TRUE(mutation.ok()) << mutation.error().Message();
  EXPECT_EQ(mutation->Method, "POST");
  EXPECT_FALSE(mutation->UserTurn);
  EXPECT_EQ(mutation->CommandID, "");
}

// A command is a page only if its delivery is "read", it takes no arguments and its path is one
// that has a page. Each false case breaks one of these; the last shows that the slash name /ttl
// alone does not make a page.
TEST(SessionCommandEntry, OnlyArgumentFreeReadCommandsOfPagesArePages) {
  struct Case {
    std::string entry;
    bool page;
  };
  // The path used with this argument is the one from the first case, so the argument alone turns
  // the result to false.
  const std::string oneArgument = list({FormFieldJSON("limit")});
  const Case cases[] = {
      {HTTPCommandJSON("requests", "/requests", "read", "/sessions/{id}/requests"), true},
      {HTTPCommandJSON("ttl", "/ttl", "read", "/sessions/{id}/ttl"), true},
      {HTTPCommandJSON("usage", "/usage", "read", "/extensions/usage/page"), true},
      {HTTPCommandJSON("requests", "/requests", "read", "/sessions/{id}/requests", oneArgument),
       false},
      {HTTPCommandJSON("status", "/status", "read", "/sessions/{id}/status"), false},
      {HTTPCommandJSON("usage", "/usage", "mutation", "/extensions/usage/page"), false},
      {InputCommandJSON("ttl", "/ttl", "cmd-ttl"), false},
  };
  for (const Case& c : cases) {
    auto got = decodeSessionCommand(c.entry);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Page, c.page) << c.entry;
  }
}

// Two arguments go in and one comes out: the hidden token is dropped, which moves mode to index 0.
TEST(SessionCommandEntry, HiddenArgumentsAreLeftOutAndChoicesKeepTheirLabels) {
  const std::string arguments =
      list({FormFieldJSON("token", "hidden"),
            FormFieldJSON("mode", "choice",
                          R"([{"label":"Fast","value":1},{"label":"Careful","value":2}])")});
  auto got = decodeSessionCommand(InputCommandJSON("run", "/run", "cmd-run", arguments));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Arguments.size(), 1u);
  const CommandArgument& mode = got->Arguments[0];
  EXPECT_EQ(mode.Name, "mode");
  EXPECT_EQ(mode.Type, "choice");
  EXPECT_EQ(mode.Choices, (std::vector<std::string>{"Fast", "Careful"}));
  // Choices holds only the labels, so the values have to be taken from Field(). Both keep the same
  // order: "Careful" at index 1 goes with the value 2, held as its JSON text.
  ASSERT_EQ(mode.Field().Choices.size(), 2u);
  EXPECT_EQ(mode.Field().Choices[1].Value.text, "2");
}

}  // namespace
}  // namespace veltra::daemon
