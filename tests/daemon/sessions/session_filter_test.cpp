// The session query language: the grammar of a word, parsing, canonical
// tokens, toggling against inherited defaults, chips, the pinned-session
// rule, moving completed tokens out of typed text, removing spans and
// suggestions at the cursor.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/sessions/detail/session_filter.hpp"
#include "daemon/sessions/session_filter.hpp"

namespace veltra::daemon {
namespace {

// The default filter the terminal client saves.
constexpr std::string_view kDefault = "-is:worktree -is:empty";

// Keeps only the conditions of a query and drops its free text, so tests can write filters the way
// a user types them.
SessionFilter parse(std::string_view query) { return ParseSessionQuery(query).Filter; }

// Joins the canonical tokens with single spaces, giving "" for a filter without conditions. The
// order is that of the fields and not of typing, so one string comparison checks a whole filter.
std::string tokens(const SessionFilter& f) {
  std::string out;
  for (const std::string& t : f.Tokens()) out += (out.empty() ? "" : " ") + t;
  return out;
}

TEST(SessionQuery, TheGrammarOfOneWord) {
  struct Case {
    std::string word;
    bool token;
    size_t index = 0;
    bool positive = false;
  };
  // At most one leading minus is read as a sign, "wt" is a short form of "worktree", and the rest
  // must match a whole name: "is:pin" and "is:pinnedx" are both plain words. Matching ignores case
  // by Unicode rules, so a spelling can differ from the name in its number of bytes. Rows for
  // plain words leave the last two members at their defaults, which are not compared.
  const Case cases[] = {
      {"is:worktree", true, FilterWorktree, true},
      {"-is:worktree", true, FilterWorktree, false},
      {"is:wt", true, FilterWorktree, true},
      {"-IS:WT", true, FilterWorktree, false},
      {"is:pinned", true, FilterPinned, true},
      {"IS:PINNED", true, FilterPinned, true},
      {"Is:Archived", true, FilterArchived, true},
      {"-is:children", true, FilterChildren, false},
      {"is:empty", true, FilterEmpty, true},
      {"is:wor\u212Atree", true, FilterWorktree, true},  // the Kelvin sign lower-cases to "k"
      {"\u0130s:pinned", true, FilterPinned, true},      // so does the dotted capital I to "i"
      {"--is:pinned", false},
      {"is:", false},
      {"-is:", false},
      {"is:pin", false},
      {"is:pinnedx", false},
      {"is:work tree", false},
      {"has:pinned", false},
      {"is-pinned", false},
      {"pinned", false},
      {"-", false},
      {"", false},
      {"is:\u00e9mpty", false},
  };
  for (const Case& c : cases) {
    sessionToken t = parseSessionToken(c.word);
    EXPECT_EQ(t.IsToken, c.token) << c.word;
    if (!c.token) continue;
    EXPECT_EQ(t.Index, c.index) << c.word;
    EXPECT_EQ(t.Positive, c.positive) << c.word;
  }
}

TEST(SessionQuery, ParsingSplitsTokensFromFreeText) {
  struct Case {
    std::string query;
    std::string text;
    std::string tokens;
  };
  // In the first row "-IS:WT" and "is:pinned" become conditions and the words left over are joined
  // with one space, giving "fix login". When a field is named twice the later word wins, so
  // "is:pinned -is:pinned" leaves "-is:pinned". Words that only resemble tokens stay in the text
  // as typed.
  const Case cases[] = {
      {"fix -IS:WT  login is:pinned", "fix login", "-is:worktree is:pinned"},
      {"is:pinned -is:pinned", "", "-is:pinned"},
      {"-is:wt", "", "-is:worktree"},
      {"  Fix\tThe\n\nBug  ", "Fix The Bug", ""},
      {"a\u00a0b\u3000c", "a b c", ""},  // Unicode white space separates words
      {"--is:pinned is: is:pin has:empty -", "--is:pinned is: is:pin has:empty -", ""},
      {"is:empty is:children is:archived is:pinned is:worktree", "",
       "is:worktree is:pinned is:archived is:children is:empty"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ParsedSessionQuery q = ParseSessionQuery(c.query);
    EXPECT_EQ(q.Text, c.text) << c.query;
    EXPECT_EQ(tokens(q.Filter), c.tokens) << c.query;
  }
  // Free text keeps its case.
  EXPECT_EQ(ParseSessionQuery("IS:PINNED Login").Text, "Login");
}

TEST(SessionQuery, SetTokenAndClearField) {
  SessionFilter f = parse("is:pinned");
  auto set = f.SetToken("-is:wt");
  EXPECT_TRUE(set.OK);
  EXPECT_EQ(set.Index, FilterWorktree);
  EXPECT_EQ(tokens(set.Filter), "-is:worktree is:pinned");
  EXPECT_EQ(tokens(f), "is:pinned");  // the input is left as it was

  auto text = f.SetToken("login");
  EXPECT_FALSE(text.OK);
  // The index is 0 for a word that is not a token, so OK has to be looked at before the index is
  // used.
  EXPECT_EQ(text.Index, 0u);
  EXPECT_EQ(text.Filter, f);

  EXPECT_EQ(tokens(set.Filter.ClearField(FilterPinned)), "-is:worktree");
  // An index beyond the five fields changes nothing. The next line tries the largest size_t, which
  // is what -1 turns into.
  EXPECT_EQ(set.Filter.ClearField(5), set.Filter);
  EXPECT_EQ(set.Filter.ClearField(static_cast<size_t>(-1)), set.Filter);
}

TEST(SessionQuery, ToggleAgainstInheritedDefaults) {
  const SessionFilter inherited = parse(kDefault);
  struct Case {
    std::string name;
    std::string own;
    std::string word;
    SessionFilter against;
    std::string want;
    bool set;
  };
  // A word the default already holds is not stored again: the user's own entry for that field is
  // removed and the default shows through, so Set is false. Otherwise the word is removed if the
  // user has it and stored if not, replacing an opposite one. With the default "-is:worktree",
  // toggling "is:worktree" therefore stores it, while toggling "-is:worktree" clears the user's
  // "is:worktree".
  const Case cases[] = {
      {"the default holds it already", "", "-is:worktree", inherited, "", false},
      {"the user's opposite gives way to the default", "is:worktree", "-is:worktree", inherited, "",
       false},
      {"no default: the user sets it", "", "-is:worktree", SessionFilter{}, "-is:worktree", true},
      {"the user's own value is unset", "-is:pinned", "-is:pinned", inherited, "", false},
      {"the user's opposite without a default is replaced", "is:pinned", "-is:pinned", inherited,
       "-is:pinned", true},
      {"against the default's value", "", "is:worktree", inherited, "is:worktree", true},
      {"free text", "is:pinned", "pinned", inherited, "is:pinned", false},
  };
  for (const Case& c : cases) {
    SessionFilter own = parse(c.own);
    auto got = own.ToggleToken(c.word, c.against);
    EXPECT_EQ(tokens(got.Filter), c.want) << c.name;
    EXPECT_EQ(got.Set, c.set) << c.name;
    // Free text names no field, so there is no index to compare.
    if (c.word != "pinned") {
      EXPECT_EQ(got.Index, parseSessionToken(c.word).Index) << c.name;
    }
  }
}

TEST(SessionQuery, OverEqualAndChips) {
  SessionFilter defaults = parse(kDefault);
  SessionFilter own = parse("is:worktree is:pinned");
  // The argument wins where it has a condition and the defaults fill in the rest: "is:worktree"
  // replaces "-is:worktree", "is:pinned" is added and "-is:empty" is inherited.
  SessionFilter applied = defaults.Over(own);
  EXPECT_EQ(tokens(applied), "is:worktree is:pinned -is:empty");
  // The flag of a chip says whether the condition is in the user's own filter, which is how an
  // inherited "-is:empty" can be told from a chosen one.
  EXPECT_EQ(
      applied.Chips(own),
      (std::vector<FilterChip>{{"is:worktree", true}, {"is:pinned", true}, {"-is:empty", false}}));
  EXPECT_TRUE(applied.Equal(parse("-is:empty is:pinned is:wt")));
  EXPECT_FALSE(applied.Equal(parse("is:worktree is:pinned")));  // unset is not false
  EXPECT_FALSE(parse("is:empty").Equal(parse("-is:empty")));
  EXPECT_TRUE(SessionFilter{}.Chips(own).empty());
}

TEST(SessionQuery, KeepsPinsOnlyForFiltersThatOnlyHide) {
  struct Case {
    std::string filter;
    bool keeps;
  };
  // Pins are kept when the filter hides worktrees or empty sessions, asks for nothing positively
  // and says nothing about pins. Hiding archived or child sessions does not prevent it, but hiding
  // archived ones alone is not enough, and neither is an empty filter.
  const Case cases[] = {
      {"-is:worktree -is:empty", true},
      {"-is:worktree", true},
      {"-is:empty", true},
      {"-is:worktree -is:archived -is:children", true},
      {"-is:empty is:children", false},
      {"-is:worktree is:pinned", false},
      {"-is:worktree -is:pinned", false},
      {"is:worktree -is:empty", false},
      {"-is:worktree is:empty", false},
      {"-is:worktree is:archived", false},
      {"", false},
      {"-is:archived", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.filter).KeepsPins(), c.keeps) << c.filter;
}

TEST(SessionQuery, InheritedDefaultsDropForTextOrChildren) {
  const SessionFilter defaults = parse(kDefault);
  struct Case {
    std::string text;
    std::string own;
    std::string inherited;
    std::string applied;
  };
  // Text that is more than white space drops the defaults, and so does "is:children", but not
  // "-is:children". The applied filter is the inherited one with the user's conditions over it.
  // data() is usable as a string here because kDefault views a whole literal, which ends in a null
  // character.
  const Case cases[] = {
      {"", "", kDefault.data(), kDefault.data()},
      {"   \t", "", kDefault.data(), kDefault.data()},
      {"login", "", "", ""},
      {"", "is:children", "", "is:children"},
      {"", "-is:children", kDefault.data(), "-is:worktree -is:children -is:empty"},
      {"", "is:worktree", kDefault.data(), "is:worktree -is:empty"},
  };
  for (const Case& c : cases) {
    SessionFilter own = parse(c.own);
    EXPECT_EQ(tokens(InheritedDefaults(defaults, c.text, own)), c.inherited)
        << c.text << "|" << c.own;
    EXPECT_EQ(tokens(AppliedFilter(defaults, c.text, own)), c.applied) << c.text << "|" << c.own;
  }
}

TEST(SessionQuery, CompletedTokensLeaveTheWordBeingTyped) {
  struct Case {
    std::string text;
    std::string remaining;
    std::string tokens;
    std::vector<size_t> indexes;
    bool extracted;
  };
  // A token counts as completed once white space follows it, so "fix is:pinned" is left alone
  // while "fix is:pinned " gives up its token. Taking a token out also reduces runs of white space
  // to one space; with nothing taken out the text comes back exactly as it was. Indexes lists the
  // tokens in typing order, repeats included, although the filter keeps only the last one for a
  // field.
  const Case cases[] = {
      {"fix is:pinned", "fix is:pinned", "", {}, false},
      {"fix is:pinned ", "fix ", "is:pinned", {FilterPinned}, true},
      {"is:pinned ", "", "is:pinned", {FilterPinned}, true},
      {"is:pinned fix", "fix", "is:pinned", {FilterPinned}, true},
      {"a  -is:wt\tb  is:empty  ",
       "a b ",
       "-is:worktree is:empty",
       {FilterWorktree, FilterEmpty},
       true},
      {"is:pinned -is:pinned x", "x", "-is:pinned", {FilterPinned, FilterPinned}, true},
      {"  spaced  text ", "  spaced  text ", "", {}, false},
      {"", "", "", {}, false},
  };
  for (const Case& c : cases) {
    ExtractedTokens got = ExtractCompletedTokens(c.text);
    EXPECT_EQ(got.Text, c.remaining) << c.text;
    EXPECT_EQ(tokens(got.Filter), c.tokens) << c.text;
    EXPECT_EQ(got.Indexes, c.indexes) << c.text;
    EXPECT_EQ(got.Extracted, c.extracted) << c.text;
  }
}

TEST(SessionQuery, RemovingASpanClosesUpTheSpace) {
  struct Case {
    std::string text;
    int64_t start, end;
    std::string want;
    int64_t cursor;
  };
  // In the first row removing [4,13) leaves "fix " and " login", whose spaces close up to one,
  // with the cursor after it at 4. Positions outside the text are moved to its ends: 50 and 60
  // become 9, the space added after "fix login" makes 10 characters, and the cursor lands there.
  // With 5 and 2 nothing is removed, but the text is still split at 5 and joined with a space, so
  // the cursor is at 6.
  const Case cases[] = {
      {"fix is:pinned login", 4, 13, "fix login", 4},
      {"is:pinned login", 0, 9, "login", 0},
      {"fix is:pinned", 4, 13, "fix ", 4},
      {"fix   is:pinned   login", 6, 15, "fix login", 4},
      {"fix login", 5, 2, "fix l ogin", 6},  // an end before the start removes nothing
      {"fix login", -3, 3, "login", 0},
      {"fix login", 4, 99, "fix ", 4},
      {"fix login", 50, 60, "fix login ", 10},
      {"", 0, 0, "", 0},
      // Positions count characters: "é" and "日" are one each.
      {"é is:pinned 日本", 2, 11, "é 日本", 2},
  };
  for (const Case& c : cases) {
    RemovedSpan got = RemoveSessionSpan(c.text, c.start, c.end);
    EXPECT_EQ(got.Text, c.want) << c.text << " [" << c.start << "," << c.end << ")";
    EXPECT_EQ(got.Cursor, c.cursor) << c.text << " [" << c.start << "," << c.end << ")";
  }
}

TEST(SessionQuery, SuggestionsForTheWordAtTheCursor) {
  auto tokensOf = [](const SessionTokenSuggestions& s) {
    std::vector<std::string> out;
    for (const auto& row : s.Suggestions) out.push_back(row.Token);
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    int64_t cursor;
    V want;
    int64_t start = 0, end = 0;
  };
  // Suggestions begin at "is" or a lone "-", not at "i". A complete canonical token gets none,
  // while the short form "is:wt" is offered its canonical spelling. The range is the word to
  // replace, counted in characters: in the last row "is:e" runs from 3 to 7, after two characters
  // and a space. Without suggestions it stays 0 to 0.
  const Case cases[] = {
      {"is", 2, {"is:worktree", "is:pinned", "is:archived", "is:children", "is:empty"}, 0, 2},
      {"-", 1, {"-is:worktree", "-is:pinned", "-is:archived", "-is:children", "-is:empty"}, 0, 1},
      {"i", 1, {}},
      {"is:wt", 5, {"is:worktree"}, 0, 5},
      {"-IS:WT", 6, {"-is:worktree"}, 0, 6},
      {"is:empty", 8, {}},
      {"is:p", 4, {"is:pinned"}, 0, 4},
      {"fix -is:a login", 6, {"-is:archived"}, 4, 9},  // the whole word, not just up to the cursor
      {"fix is:c", 99, {"is:children"}, 4, 8},         // a cursor beyond the text is the end
      {"fix ", 4, {}},
      {"is:x", 4, {}},
      {"login", 2, {}},
      {"", 0, {}},
      {"日本 is:e", 7, {"is:empty"}, 3, 7},
  };
  for (const Case& c : cases) {
    SessionTokenSuggestions got = SuggestSessionTokensAt(c.text, c.cursor);
    EXPECT_EQ(tokensOf(got), c.want) << c.text << "@" << c.cursor;
    EXPECT_EQ(got.Start, c.start) << c.text << "@" << c.cursor;
    EXPECT_EQ(got.End, c.end) << c.text << "@" << c.cursor;
  }
  const auto& rows = SessionFilterSuggestions();
  // With two rows for each field, showing before hiding, children as the fourth field has its
  // hiding row at 3 * 2 + 1 = 7.
  EXPECT_EQ(rows[7], (FilterSuggestion{"-is:children", "hide child sessions"}));
  EXPECT_EQ(SuggestSessionTokensAt("is:emp", 6).Suggestions,
            (std::vector<FilterSuggestion>{{"is:empty", "only empty sessions"}}));
}

}  // namespace
}  // namespace veltra::daemon
