// Session references without a daemon: what counts as a full identifier,
// prefix resolution among listed sessions (exact match first, ambiguity,
// no match), the texts of its errors, a 404 turned into "no session
// matches" only for full identifiers, and the turn boundaries of a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/detail/service.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "daemon/stream/stream_event.hpp"

namespace veltra::app::detail {
namespace {

// A version 7 identifier in canonical form: the third group starts with 7 and the fourth with 8.
// The tests below use it both as a listed ID and as one that is absent from the list.
constexpr const char* kFull = "0190a1b2-0000-7000-8000-000000000001";

// Fills in nothing but the ID and keeps the given order, which matters because the exact-match
// cases list the same two IDs both ways round.
std::vector<daemon::Session> sessions(const std::vector<std::string>& ids) {
  std::vector<daemon::Session> out;
  for (const auto& id : ids) {
    daemon::Session s;
    s.ID = id;
    out.push_back(std::move(s));
  }
  return out;
}

// Folds both outcomes into one string, so a single table column can expect an ID or an error text.
// The "error: " prefix keeps a failure from passing as an ID.
std::string resolved(std::string_view reference, const std::vector<std::string>& ids) {
  auto id = resolveSessionID(reference, sessions(ids));
  return id.ok() ? *id : "error: " + id.error().Message();
}

// The variant is read from the top bits of the fourth group's first digit: 8 to b are binary 10xx
// and pass, while c is 1100 and 7 is 0111, so both fail. The first two rows cover both ends of
// that range, 8 and b.
TEST(FullSessionID, OnlyLowerCaseVersionSevenWithTheStandardVariant) {
  struct Case {
    const char* reference;
    bool full;
  };
  const Case cases[] = {
      {kFull, true},
      {"0190a1b2-0000-7fff-bfff-ffffffffffff", true},
      {"0190A1B2-0000-7000-8000-000000000001", false},   // upper case
      {"0190a1b2-0000-4000-8000-000000000001", false},   // version 4
      {"0190a1b2-0000-7000-c000-000000000001", false},   // variant 110x
      {"0190a1b2-0000-7000-7000-000000000001", false},   // variant 0xxx
      {"0190a1b2-0000-7000-8000-00000000000", false},    // one digit short
      {"0190a1b2-0000-7000-8000-0000000000011", false},  // one digit more
      {"0190a1b200007000-8000-0000000000011", false},    // a dash missing
      {"0190a1b2-0000-7000-8000-00000000000g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFullSessionID(c.reference), c.full) << c.reference;
  }
}

TEST(ResolveSessionID, PrefixesExactMatchesAndFullIdentifiers) {
  // The two IDs share "0190a1" and part at the seventh character, b against c. So "0190a1" fits
  // both, and "0190a1b" fits the first alone.
  const std::vector<std::string> pair = {"0190a1b2-aaaa", "0190a1c3-bbbb"};
  struct Case {
    const char* name;
    const char* reference;
    std::vector<std::string> ids;
    std::string want;
  };
  // With "abc" listed beside "abcdef", both IDs start with the reference, so counting prefix hits
  // alone would call it ambiguous; an equal ID has to win in either order. A full identifier is
  // returned even when nothing is listed, so success here does not prove that the session exists.
  // Prefixes are compared case-sensitively, which is why the upper-case form of a listed ID finds
  // nothing.
  const Case cases[] = {
      {"shared prefix is ambiguous", "0190a1", pair,
       R"(error: more than one session ID starts with "0190a1"; use a longer ID or run veltra )"
       R"(sessions to find it)"},
      {"one more character decides", "0190a1b", pair, "0190a1b2-aaaa"},
      {"exact match listed after a longer one", "abc", {"abcdef", "abc"}, "abc"},
      {"exact match listed before a longer one", "abc", {"abc", "abcdef"}, "abc"},
      {"empty reference is a prefix of all", "", pair,
       R"(error: more than one session ID starts with ""; use a longer ID or run veltra sessions )"
       R"(to find it)"},
      {"empty reference with one session", "", {"only"}, "only"},
      {"no match", "zz", pair,
       R"(error: no session matches "zz"; run veltra sessions to see the available sessions)"},
      {"nothing listed",
       "0190",
       {},
       R"(error: no session matches "0190"; run veltra sessions to see the available sessions)"},
      {"full identifier passes unlisted", kFull, {}, kFull},
      {"upper-case full identifier is a prefix",
       "0190A1B2-0000-7000-8000-000000000001",
       {kFull},
       R"(error: no session matches "0190A1B2-0000-7000-8000-000000000001"; run veltra )"
       R"(sessions to see the available sessions)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(c.reference, c.ids), c.want) << c.name;
  }
}

TEST(NoSessionMatch, QuotesTheReferenceWithEscapes) {
  // The argument holds a real quote, newline and escape byte. In the raw literal below the
  // backslashes are part of the expected text, so control characters reach the message as visible
  // escapes.
  EXPECT_EQ(noSessionMatch("a\"b\n\x1b").Message(),
            R"(no session matches "a\"b\n\x1b"; run veltra sessions to see the available )"
            R"(sessions)");
}

TEST(SessionLookupError, OnlyA404ForAFullIdentifierBecomesNoMatch) {
  // The API error lies under a wrapping message, so the lookup has to search the error chain and
  // not just its outermost error.
  const Error notFound = Wrap(MakeError<daemon::APIError>(404, "not_found", "no such session"),
                              "read session configuration");
  // The same error type with another status, to show that the status decides and not the type.
  const Error refused = MakeError<daemon::APIError>(500, "internal", "broken");
  const Error plain = New("connection refused");

  // The message is replaced whole: neither "read session configuration" nor "no such session" is
  // left in it.
  EXPECT_EQ(sessionLookupError(kFull, notFound).Message(),
            std::string("no session matches \"") + kFull +
                "\"; run veltra sessions to see the available sessions");
  // A prefix, an upper-case identifier and other failures stay as they are.
  EXPECT_EQ(sessionLookupError("0190a1", notFound).Message(), notFound.Message());
  // The same digits as kFull, but isFullSessionID rejects upper case, so the 404 keeps its own
  // wording.
  EXPECT_EQ(sessionLookupError("0190A1B2-0000-7000-8000-000000000001", notFound).Message(),
            notFound.Message());
  EXPECT_EQ(sessionLookupError(kFull, refused).Message(), refused.Message());
  EXPECT_EQ(sessionLookupError(kFull, plain).Message(), "connection refused");
}

// Everything from the chosen user message to the end is kept. In "umuu" the user messages sit at
// 0, 2 and 3; for n = 2 the second from the end is at 2, which gives "u2 u3 ". When there are
// fewer than n user messages, or none as in "mmm", the whole list comes back.
TEST(LastTurns, StartsAtTheNthUserMessageFromTheEnd) {
  // Makes one event per letter: u becomes a user message, any other letter a plain one.
  auto events = [](std::string_view types) {
    std::vector<daemon::StreamEvent> out;
    for (char c : types) {
      daemon::StreamEvent e;
      e.Type = c == 'u' ? "user" : "message";
      // The size is read before the push, so it equals the event's own index: "um" gives u0 and
      // m1. The expected texts therefore show which events were kept and in what order.
      e.Text = std::string(1, c) + std::to_string(out.size());
      out.push_back(std::move(e));
    }
    return out;
  };
  // A space follows each text, the last one too, so the expected strings end in a space unless the
  // list is empty.
  auto texts = [](const std::vector<daemon::StreamEvent>& list) {
    std::string out;
    for (const auto& e : list) out += e.Text + " ";
    return out;
  };
  struct Case {
    const char* types;
    int64_t n;
    std::string want;
  };
  const Case cases[] = {
      {"umum", 1, "u2 m3 "},
      {"umum", 2, "u0 m1 u2 m3 "},
      {"umum", 3, "u0 m1 u2 m3 "},  // fewer turns than asked: all of it
      {"mumum", 2, "u1 m2 u3 m4 "},
      {"mumum", 5, "m0 u1 m2 u3 m4 "},  // what precedes the first user message stays too
      {"umuu", 1, "u3 "},
      {"umuu", 2, "u2 u3 "},
      {"mmm", 1, "m0 m1 m2 "},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(lastTurns(events(c.types), c.n)), c.want) << c.types << " " << c.n;
  }
}

}  // namespace
}  // namespace veltra::app::detail
