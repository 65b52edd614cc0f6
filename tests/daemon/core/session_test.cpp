// The client's session record: the checks a wire session must pass (its own,
// its active output's and its side question's), and what sessionValue and
// summaryValue make of the wire records.
#include "daemon/core/session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/detail/active_output.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/session.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

// The baseline for the tables below: a session that passes every check, so a case that spoils one
// member knows which check answered. The generation runs from a to v, exactly 22 letters, and
// sequence 0 is accepted. The root is the session itself.
protocol::Session valid() {
  protocol::Session s;
  s.ID = "s1";
  s.RootID = "s1";
  s.Cursor = protocol::Cursor{"abcdefghijklmnopqrstuv", 0};
  s.ConfigurationResource.ETag = "\"cfg-1\"";
  s.Status.Phase = "idle";
  return s;
}

// Reduces a validation result to one comparable string: the field named by a responseFieldError,
// "" when there is no error, and otherwise a marker holding the message. The marker keeps an error
// of another type from passing as success or as one of the expected fields.
std::string fieldOf(const Error& err) {
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : (err ? "<not a field error: " + err.Message() + ">" : "");
}

// Builds an output that carries its text in the record and has no reference. Bytes is taken from
// the text, so the result is consistent until a test changes one of the two.
protocol::ActiveOutput inlineText(std::string id, std::string text) {
  protocol::ActiveOutput o;
  o.MessageID = std::move(id);
  o.RunID = "run-1";
  o.Kind = "text";
  // The size has to be read before the next line moves the text away; afterwards the string's
  // length is unspecified.
  o.Bytes = static_cast<int64_t>(text.size());
  o.Text = std::move(text);
  return o;
}

// Builds an output whose content lies behind a URL. The field and bytes arguments go only into the
// reference, while the record keeps Kind "thinking" and Bytes 10, so passing another value for
// either makes the two halves disagree.
protocol::ActiveOutput referenced(std::string url, std::string field = "thinking",
                                  int64_t bytes = 10) {
  protocol::ActiveOutput o;
  o.MessageID = "m-ref";
  o.RunID = "run-1";
  o.Kind = "thinking";
  o.Bytes = 10;
  o.Reference = protocol::ContentReference{bytes, std::move(field), std::move(url)};
  return o;
}

// A generation is exactly 22 letters, digits, "-" or "_"; a byte of any
// other kind anywhere (bytes of 0x80 and above included) refuses it.
TEST(ValidGeneration, LengthAndAlphabet) {
  const std::string good = "abcXYZ019-_defghijklmno";
  ASSERT_EQ(good.size(), 23u);
  struct Case {
    std::string text;
    bool valid;
  };
  // The short and long strings bracket the length at 21 and 23. The punctuation is picked from the
  // edges of the ASCII ranges: "/" and ":" enclose the digits, "@" and "[" the capitals, "`" and
  // "{" the small letters, so a comparison off by one shows. The string with a zero byte is given
  // its length, since a plain literal would end at that byte and be refused merely for being 11
  // long.
  const Case cases[] = {
      {good.substr(0, 22), true},
      {"ABCDEFGHIJKLMNOPQRSTUV", true},
      {"0123456789-_0123456789", true},
      {good.substr(0, 21), false},
      {good, false},
      {"", false},
      {"abcdefghijklmnopqrstu.", false},
      {".bcdefghijklmnopqrstuv", false},
      {"abcdefghij klmnopqrstu", false},
      {"abcdefghij/lmnopqrstuv", false},
      {"abcdefghij\xc3\xa9mnopqrstu", false},
      {"abcdefghijklmnopqrstu\xff", false},
      {std::string("abcdefghijk\0mnopqrstuv", 22), false},
      {"abcdefghijk@mnopqrstuv", false},
      {"abcdefghijk[mnopqrstuv", false},
      {"abcdefghijk`mnopqrstuv", false},
      {"abcdefghijk{mnopqrstuv", false},
      {"abcdefghijk:mnopqrstuv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validGeneration(c.text), c.valid) << c.text;
}

// Every byte value at every place of a generation: the checks of the first
// and last places and of the middle ones are made apart.
TEST(ValidGeneration, EveryByteAtEveryPlace) {
  // States the alphabet a second time, independently of validGeneration. It takes an unsigned char
  // so that bytes from 0x80 up compare as large values rather than as negative ones where char is
  // signed.
  const auto allowed = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  for (size_t place = 0; place < 22; ++place) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
      // The other 21 places hold an allowed letter, so the answer depends on the one byte under
      // test. In all 22 * 256 = 5632 strings are tried.
      std::string g(22, 'q');
      g[place] = static_cast<char>(b);
      EXPECT_EQ(validGeneration(g), allowed(static_cast<unsigned char>(b)))
          << "byte " << b << " at " << place;
    }
  }
}

// Each case starts from valid(), applies one change and names the field the error must carry; an
// empty field means the session passes. Identity, cursor and configuration faults share the field
// "session", whereas the phase, the active output and the side question report fields of their
// own.
TEST(ValidateSession, ChecksInOrder) {
  struct Case {
    std::string name;
    std::function<void(protocol::Session&)> change;
    std::string field;
  };
  // The generation faults are put at places 0, 3 and 21, covering the first, a middle and the last
  // character. The characters +, / and = belong to ordinary base64 or its padding, while the
  // accepted alphabet uses - and _ instead.
  const Case cases[] = {
      {"a valid session", [](protocol::Session&) {}, ""},
      {"a generation of letters, digits, - and _",
       [](protocol::Session& s) { s.Cursor->Generation = "AZaz09-_AZaz09-_AZaz09"; }, ""},
      {"a generation of 21", [](protocol::Session& s) { s.Cursor->Generation.pop_back(); },
       "session"},
      {"a generation of 23", [](protocol::Session& s) { s.Cursor->Generation += "x"; }, "session"},
      {"a generation with +", [](protocol::Session& s) { s.Cursor->Generation[3] = '+'; },
       "session"},
      {"a generation with /", [](protocol::Session& s) { s.Cursor->Generation[0] = '/'; },
       "session"},
      {"a generation with =", [](protocol::Session& s) { s.Cursor->Generation[21] = '='; },
       "session"},
      {"a negative sequence", [](protocol::Session& s) { s.Cursor->Sequence = -1; }, "session"},
      {"no cursor", [](protocol::Session& s) { s.Cursor.reset(); }, "session"},
      {"no id", [](protocol::Session& s) { s.ID.clear(); }, "session"},
      {"no root", [](protocol::Session& s) { s.RootID.clear(); }, "session"},
      {"an empty configuration validator",
       [](protocol::Session& s) { s.ConfigurationResource.ETag.clear(); }, "session"},
      {"an unknown phase", [](protocol::Session& s) { s.Status.Phase = "waiting"; },
       "status.phase"},
      {"an interrupting session", [](protocol::Session& s) { s.Status.Phase = "interrupting"; },
       ""},
      {"bad active output before the phase",
       [](protocol::Session& s) {
         // Two faults at once: a repeated message id here and an unknown phase on the next line.
         // Expecting the active output's field fixes the order, with the output checked before the
         // phase.
         s.ActiveOutput = {inlineText("m", "x"), inlineText("m", "y")};
         s.Status.Phase = "waiting";
       },
       "active output descriptor"},
      {"a side question is checked",
       [](protocol::Session& s) {
         // Apart from the empty error this question is well formed, so the expected field shows
         // that validateSession also applies the side question's rules and passes their error on.
         s.SideQuestion = protocol::SideQuestion{};
         s.SideQuestion->ID = "q";
         s.SideQuestion->Question = "why?";
         s.SideQuestion->Status = "failed";
         s.SideQuestion->Error = "";
       },
       "side question status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each case, since the change is made in place and would otherwise carry
    // over into the next one.
    protocol::Session s = valid();
    c.change(s);
    EXPECT_EQ(fieldOf(validateSession(s)), c.field);
  }
}

TEST(ValidateActiveOutput, LimitsAndShapes) {
  struct Case {
    std::string name;
    std::vector<protocol::ActiveOutput> outputs;
    std::string field;
  };
  auto withBoth = inlineText("m", "x");
  // An output must hold text or a reference, not both. This URL also lacks the snapshot that a
  // reference needs, yet the expected field is the descriptor's, so the either-or rule is decided
  // before the URL is looked at.
  withBoth.Reference = protocol::ContentReference{1, "text", "/sessions/s1/active-output/m"};
  auto neither = inlineText("m", "x");
  // Removes the text altogether, which differs from an empty text: the run of empty outputs at the
  // end of this test is accepted.
  neither.Text.reset();
  auto wrongSize = inlineText("m", "0123456789");
  // The text has 10 bytes, so the declared size is one too many.
  wrongSize.Bytes = 11;
  // The byte 0xff occurs nowhere in UTF-8. The helper sets Bytes to 1, which is the true length,
  // so only the encoding can be refused.
  auto badUTF8 = inlineText("m", "\xff");
  auto negative = inlineText("m", "x");
  negative.ElapsedMs = -1;
  // 64 MiB is 64 * 1024 * 1024 = 67,108,864 bytes, and this is one more.
  auto huge = referenced("/sessions/s1/active-output/m?snapshot=1", "thinking", 67108865);
  // The helper leaves the record at 10 bytes. Raising it to the reference's size removes the
  // mismatch, which would be a fault of its own.
  huge.Bytes = 67108865;
  // The accepted form of a reference: a path under the session's own id with a non-empty snapshot
  // query. Its last segment is "m" while the helper's message id is "m-ref", and the pair still
  // passes.
  const std::string ok = "/sessions/s1/active-output/m?snapshot=7";
  // The inline limit of 65,536 covers all outputs together: 40,000 + 30,000 = 70,000 is refused
  // although each part would fit. A line feed counts as two, like its escape in JSON, so 32,768 of
  // them make exactly 65,536 and pass, while 32,769 make 65,538 and fail. The reference cases vary
  // one part of the URL, the field or the size at a time.
  const Case cases[] = {
      {"nothing", {}, ""},
      {"inline and referenced output", {inlineText("a", "hello"), referenced(ok)}, ""},
      {"the same message twice",
       {inlineText("m", "x"), inlineText("m", "y")},
       "active output descriptor"},
      {"both text and reference", {withBoth}, "active output descriptor"},
      {"neither", {neither}, "active output descriptor"},
      {"a negative elapsed time", {negative}, "active output descriptor"},
      {"text of 10 bytes that says 11", {wrongSize}, "active output text"},
      {"text that is not UTF-8", {badUTF8}, "active output text"},
      {"more than 64 MiB", {huge}, "active output size"},
      {"40,000 and 30,000 inline bytes",
       {inlineText("a", std::string(40000, 'x')), inlineText("b", std::string(30000, 'x'))},
       "active output inline size"},
      {"65,536 plain bytes", {inlineText("a", std::string(65536, 'x'))}, ""},
      {"32,768 line feeds count twice", {inlineText("a", std::string(32768, '\n'))}, ""},
      {"32,769 line feeds",
       {inlineText("a", std::string(32769, '\n'))},
       "active output inline size"},
      {"another session's output",
       {referenced("/sessions/s2/active-output/m?snapshot=1")},
       "active output reference"},
      {"a host",
       {referenced("//daemon/sessions/s1/active-output/m?snapshot=1")},
       "active output reference"},
      {"a scheme",
       {referenced("http://127.0.0.1/sessions/s1/active-output/m?snapshot=1")},
       "active output reference"},
      {"no snapshot", {referenced("/sessions/s1/active-output/m")}, "active output reference"},
      {"an empty snapshot",
       {referenced("/sessions/s1/active-output/m?snapshot=")},
       "active output reference"},
      {"a fragment", {referenced(ok + "#x")}, "active output reference"},
      {"a deeper path",
       {referenced("/sessions/s1/active-output/m/n?snapshot=1")},
       "active output reference"},
      {"another field", {referenced(ok, "text")}, "active output reference"},
      {"another size", {referenced(ok, "thinking", 9)}, "active output reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session id is passed separately and is what the reference's path is held against; that
    // is why a path under s2 is refused here.
    EXPECT_EQ(fieldOf(validateActiveOutput("s1", c.outputs)), c.field);
  }
  std::vector<protocol::ActiveOutput> many;
  // Distinct ids and empty texts keep the duplicate rule and the inline limit out of play, so only
  // the number of outputs, 257, can be refused.
  for (int i = 0; i < 257; ++i) many.push_back(inlineText("m" + std::to_string(i), ""));
  EXPECT_EQ(fieldOf(validateActiveOutput("s1", many)), "active output");
  // Dropping one leaves 256, the largest count accepted.
  many.pop_back();
  EXPECT_EQ(fieldOf(validateActiveOutput("s1", many)), "");
}

// The status decides which other members a side question must or may have: an answered one needs
// an answer, a failed one a non-empty error, and a running one must not have a continuation.
TEST(ValidSideQuestion, StatusAndContinuation) {
  // Leaves the answer, the error and the continuation unset, so each case adds just what it needs.
  // For "answered" that bare form is itself a refused case.
  auto question = [](std::string status) {
    protocol::SideQuestion q;
    q.ID = "q1";
    q.Question = "why?";
    q.Status = std::move(status);
    return q;
  };
  struct Case {
    std::string name;
    protocol::SideQuestion q;
    std::string field;
  };
  auto answered = question("answered");
  answered.Answer = "because";
  // Copied after the answer was set, so the question is complete and the continuation is the only
  // thing added.
  auto continued = answered;
  continued.ContinuationSessionID = "s9";
  auto runningContinued = question("running");
  runningContinued.ContinuationSessionID = "s9";
  auto tooLong = question("running");
  // One byte over 16 * 1024 = 16,384. The length error is reported under the question's general
  // field, not under its status.
  tooLong.Question = std::string(16385, 'q');
  auto failed = question("failed");
  // The error is present but empty, and that does not count as a reason for the failure.
  failed.Error = "";
  const Case cases[] = {
      {"running", question("running"), ""},
      {"answered with a continuation", continued, ""},
      {"a question of 16,385 bytes", tooLong, "side question"},
      {"running with a continuation", runningContinued, "side question continuation"},
      {"failed with an empty error", failed, "side question status"},
      {"answered without an answer", question("answered"), "side question status"},
      {"another status", question("paused"), "side question status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fieldOf(validSideQuestion(c.q)), c.field);
  }
}

TEST(SessionValue, FillsTheClientRecord) {
  protocol::Session s = valid();
  s.Name = "title";
  s.AutomaticName = "auto";
  // The half second tells the two results apart: LastAssistantAt counts whole seconds, ActivityAt
  // milliseconds. Both come from this one string.
  s.ActivityAt = "2024-05-01T12:00:00.5Z";
  s.CreatedAt = "2024-05-01T11:00:00Z";
  s.Model = "m1";
  // A missing profile must come out as an empty Provider, not as an absent one.
  s.ProviderProfile = std::nullopt;
  s.InputOrder = 5;
  s.Preferences.Pinned = true;
  s.Preferences.Opens = 3;
  s.Preview.TranscriptCount = 9;
  s.Location.Path = "/w";
  s.ConfigurationResource.Value.ContextWindow = 4096;
  s.Status.Phase = "generating";
  s.Kernel.State = "ready";
  // Given out of order on purpose. Sorting by title in byte order puts "Zed" first, because Z
  // (0x5a) lies below a (0x61); an order that ignores case would put it last.
  s.Glances = {protocol::Glance{{}, "ext", {}, "b", "/b"},
               protocol::Glance{{}, "ext", {}, "a", "/a"},
               protocol::Glance{{}, "ext", {}, "Zed", "/z"}};
  // An unreadable time does not discard the move: the record is kept with its host and transfer
  // id, and its time falls back to the default time_point.
  s.Moved = protocol::SessionMoved{"not a time", "host-2", "tr-1", "/w2"};
  s.MovePending = protocol::SessionMovePending{"host-3", "tr-2"};
  Session v = sessionValue(s);
  EXPECT_EQ(v.Title, "title");
  EXPECT_EQ(v.AutomaticTitle, "auto");
  EXPECT_EQ(v.LastAssistantAt, 1714564800);  // whole seconds, the fraction dropped
  EXPECT_EQ(v.ActivityAt, 1714564800500);    // milliseconds, the fraction kept
  EXPECT_EQ(v.CreatedAt, 1714561200000);
  EXPECT_EQ(v.Model, "m1");
  EXPECT_EQ(v.Provider, "");
  EXPECT_EQ(v.ETag, "\"cfg-1\"");
  EXPECT_EQ(v.ContextWindow, 4096);
  EXPECT_EQ(v.TranscriptCount, 9);
  EXPECT_EQ(v.Location.Path, "/w");
  // The wire location was given only a path, so the host stays unset.
  EXPECT_FALSE(v.Location.Host);
  EXPECT_TRUE(v.Pinned);
  EXPECT_EQ(v.Opens, 3);
  // Phases are translated on the way: the wire's "generating" becomes "model" here, and "running"
  // becomes "tool" in the row tests below.
  EXPECT_EQ(v.Status.Phase, "model");
  // The input order sits on the session itself in the wire record but inside Status in the
  // client's.
  EXPECT_EQ(v.Status.InputOrder, 5);
  EXPECT_EQ(v.Status.Kernel().Link, "ready");
  ASSERT_EQ(v.Glances.size(), 3u);
  EXPECT_EQ(v.Glances[0].Title, "Zed");  // byte order
  EXPECT_EQ(v.Glances[1].Title, "a");
  EXPECT_EQ(v.Glances[2].Title, "b");
  ASSERT_TRUE(v.Moved);
  EXPECT_EQ(v.Moved->Host, "host-2");
  EXPECT_EQ(v.Moved->TransferID, "tr-1");
  EXPECT_EQ(v.Moved->At, std::chrono::system_clock::time_point{});
  ASSERT_TRUE(v.MovePending);
  EXPECT_EQ(v.MovePending->TransferID, "tr-2");
  EXPECT_EQ(v.Wire().Name, "title");  // the record as decoded

  // A space in place of the T makes the time unreadable. Both activity members are then unset
  // rather than zero, which would read as 1970.
  s.ActivityAt = "2024-05-01 12:00:00Z";
  v = sessionValue(s);
  EXPECT_FALSE(v.LastAssistantAt);
  EXPECT_FALSE(v.ActivityAt);

  // Before 1970 the whole seconds still lie at or before the instant.
  const struct {
    const char* at;
    int64_t seconds;
    int64_t millis;
  } kEarly[] = {
      {"1969-12-31T23:59:59.500Z", -1, -500},
      {"1969-12-31T23:59:59Z", -1, -1000},
      {"1969-12-31T23:59:58.001Z", -2, -1999},
  };
  // Seconds are rounded down, not towards zero. For 23:59:59.500 the instant is -500 ms, and plain
  // integer division by 1000 would give 0, a second after the instant's own; the right answer is
  // -1. Likewise -1999 ms gives -2.
  for (const auto& c : kEarly) {
    s.ActivityAt = c.at;
    v = sessionValue(s);
    EXPECT_EQ(v.LastAssistantAt, c.seconds) << c.at;
    EXPECT_EQ(v.ActivityAt, c.millis) << c.at;
  }
}

TEST(SummaryValue, ARowIsNeverFast) {
  protocol::SessionSummary row;
  row.ID = "s1";
  row.RootID = "s1";
  // Set on the row and expected to be false in the result: the flag is deliberately not taken over
  // from a list row.
  row.Fast = true;
  row.ConfigurationEtag = "\"cfg-9\"";
  row.Status.Phase = "running";
  row.Preferences.Archived = true;
  Session v = summaryValue(row);
  EXPECT_FALSE(v.Fast);
  EXPECT_EQ(v.ETag, "\"cfg-9\"");
  EXPECT_TRUE(v.Archived);
  EXPECT_EQ(v.Status.Phase, "tool");
  EXPECT_TRUE(v.Glances.empty());
  // With no validator on the row, the Session's ETag is an empty string.
  row.ConfigurationEtag.reset();
  EXPECT_EQ(summaryValue(row).ETag, "");
}

// A row with every member it can carry set to something of its own.
protocol::SessionSummary fullRow() {
  protocol::SessionSummary row;
  row.ID = "s-0001-with-a-long-identifier";
  row.RootID = "root-0001-with-a-long-identifier";
  row.ParentID = "parent-0001";
  row.Name = "a session with a long name";
  row.AutomaticName = "an automatic name, also long";
  row.Workspace = "/srv/some/long/workspace/path";
  row.Location = {"host-1", "label-1", "/srv/located/path/that/is/long", "user-1"};
  row.Address = "10.1.2.3:4000";
  row.Depth = 2;
  row.Closed = true;
  row.CreatedAt = "2026-01-02T03:04:05.678Z";
  // The offset and the fraction make both matter: the instant is 02:04:06.999 UTC, not 03:04.
  row.ActivityAt = "2026-01-02T03:04:06.999+01:00";
  row.ProviderProfile = "profile-1";
  row.Model = "m-large";
  row.CyberAccess = "granted";
  row.Effort = "high";
  row.Status.Phase = "running";
  row.Status.RunID = "run-1";
  row.Preview.Text = "the preview text of the session";
  row.Preview.TranscriptCount = 7;
  // Filled by position, so the order of the struct's members counts here. The printed form tested
  // at the end shows the 3 as Opens and both flags as true.
  row.Preferences = {true, 3, 5, true};
  row.Cursor = protocol::Cursor{"abcdefghijklmnopqrstuv", 9};
  row.Moved = protocol::SessionMoved{"2026-01-02T03:04:05Z", "host-2", "tr-1", "/srv/moved"};
  row.MovePending = protocol::SessionMovePending{"host-3", "tr-2"};
  row.Prompts.emplace().Sources.push_back({"p1", "prompt", "/p", 2, "/w"});
  row.AssistantName = "helper";
  // One default entry is enough to make the list non-empty and so tell it apart from a default
  // record's.
  row.CurrentProgress.emplace_back();
  row.Activity.OutputScalars = 4;
  // Members of the row that its wire record does not carry.
  row.ConfigurationEtag = "\"cfg-9\"";
  row.Fast = true;
  row.Role = "child";
  row.StartedBy = "someone";
  row.Acp.emplace();
  return row;
}

// The members of a JSON object, each as its exact text.
std::map<std::string, std::string> membersOf(const std::string& object) {
  std::map<std::string, std::string> out;
  auto doc = json::Parse(object);
  EXPECT_TRUE(doc.ok());
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
  // the failed parse needs this return before the document is read.
  if (!doc.ok()) return out;
  for (const json::Member m : doc->Root().Members()) {
    // Key and value are copied into strings of their own, because the map outlives the parsed
    // document.
    out[std::string(*m.key.StringView())] = std::string(m.value.Raw());
  }
  return out;
}

// A listed row's wire record carries every member of the row but the few a
// list row has of its own, which stay at their defaults; a member forgotten
// on the way shows here.
TEST(SummaryValue, TheWireRecordOfARowCarriesTheRowsMembers) {
  // The comparison can only visit members that the row's encoding contains. A member newly added
  // to the row should therefore also be set in fullRow, or its loss may go unnoticed.
  const protocol::SessionSummary row = fullRow();
  const Session listed = summaryValue(row);
  const protocol::Session& wire = listed.Wire();
  const auto rowMembers = membersOf(*json::Encode(row));
  const auto wireMembers = membersOf(*json::Encode(wire));
  const auto defaults = membersOf(*json::Encode(protocol::Session{}));
  // The exceptions, under their JSON names. A member added here is no longer compared with the row
  // but with a default Session's encoding.
  const std::set<std::string> ownToRows = {"acp", "configuration_etag", "fast", "role",
                                           "started_by"};
  for (const auto& [key, value] : rowMembers) {
    SCOPED_TRACE(key);
    auto it = wireMembers.find(key);
    if (ownToRows.contains(key)) {
      auto def = defaults.find(key);
      // The member must be present in both encodings or absent from both; only when both have it
      // can the values be compared.
      EXPECT_EQ(it == wireMembers.end(), def == defaults.end());
      if (it != wireMembers.end() && def != defaults.end()) {
        EXPECT_EQ(it->second, def->second);
      }
    } else {
      // ASSERT rather than EXPECT, since the next line would otherwise dereference the end
      // iterator.
      ASSERT_NE(it, wireMembers.end());
      EXPECT_EQ(it->second, value);
    }
  }
  // Built once and shared by copies, also when asked from several threads.
  EXPECT_EQ(&listed.Wire(), &wire);
  // A new Session whose Wire() has not been called yet, so that the first build falls to the
  // threads and not to this one.
  const Session fresh = summaryValue(row);
  // Sized in advance: each thread writes to its own slot, and the slots must not move while the
  // threads hold references to them.
  std::vector<const protocol::Session*> seen(8, nullptr);
  {
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
      // Each thread asks its own copy. The copies are gone once the threads end, but the address
      // must equal the one fresh returns, which shows that the record is shared rather than
      // rebuilt for each copy.
      threads.emplace_back([copy = fresh, &slot] { slot = &copy.Wire(); });
    }
    // Joining makes every write to the slots visible before they are read below.
    for (auto& t : threads) t.join();
  }
  for (const protocol::Session* p : seen) EXPECT_EQ(p, &fresh.Wire());
}

// The Session of a row is what the full record's path makes of the row's
// wire record, but for the ETag, which a row has as its configuration_etag.
TEST(SummaryValue, AgreesWithTheSessionOfItsWireRecord) {
  // The full row checks that values agree, the sparse one that missing members are treated alike
  // on both paths.
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse row" : "full row");
    protocol::SessionSummary row = fullRow();
    if (sparse) {
      row = protocol::SessionSummary();
      row.ID = "s1";
      row.RootID = "s1";
    }
    const Session listed = summaryValue(row);
    Session full = sessionValue(listed.Wire());
    // The row's configuration_etag is not carried into the wire record, so the full path finds
    // nothing there. The next line supplies it to let the remaining members be compared.
    EXPECT_EQ(full.ETag, "");
    full.ETag = row.ConfigurationEtag.value_or("");
    // This covers the printed members only. The printed form has activity in whole seconds and no
    // location, for example, so such members are compared one by one below.
    EXPECT_EQ(*json::Encode(listed), *json::Encode(full));
    EXPECT_EQ(listed.AutomaticTitle, full.AutomaticTitle);
    EXPECT_EQ(listed.CreatedAt, full.CreatedAt);
    EXPECT_EQ(listed.ActivityAt, full.ActivityAt);
    EXPECT_EQ(listed.TranscriptCount, full.TranscriptCount);
    EXPECT_EQ(listed.Location.Host, full.Location.Host);
    EXPECT_EQ(listed.Location.User, full.Location.User);
    EXPECT_EQ(listed.Location.Path, full.Location.Path);
    EXPECT_EQ(listed.Location.Label, full.Location.Label);
    EXPECT_EQ(listed.Cursor.has_value(), full.Cursor.has_value());
    // The presence check above does not stop the test on a mismatch, so both sides are tested
    // again before they are dereferenced. The two moves are guarded in the same way.
    if (listed.Cursor && full.Cursor) {
      EXPECT_EQ(listed.Cursor->Generation, full.Cursor->Generation);
      EXPECT_EQ(listed.Cursor->Sequence, full.Cursor->Sequence);
    }
    EXPECT_EQ(listed.ContextWindow, full.ContextWindow);
    EXPECT_EQ(listed.Status.InputOrder, full.Status.InputOrder);
    EXPECT_EQ(listed.Moved.has_value(), full.Moved.has_value());
    if (listed.Moved && full.Moved) {
      EXPECT_EQ(listed.Moved->At, full.Moved->At);
      EXPECT_EQ(listed.Moved->Host, full.Moved->Host);
      EXPECT_EQ(listed.Moved->Workspace, full.Moved->Workspace);
      EXPECT_EQ(listed.Moved->TransferID, full.Moved->TransferID);
    }
    EXPECT_EQ(listed.MovePending.has_value(), full.MovePending.has_value());
    if (listed.MovePending && full.MovePending) {
      EXPECT_EQ(listed.MovePending->Host, full.MovePending->Host);
      EXPECT_EQ(listed.MovePending->TransferID, full.MovePending->TransferID);
    }
    EXPECT_FALSE(listed.SideQuestion);
  }
}

TEST(SessionJSON, TheFormSessionListsArePrintedIn) {
  protocol::Session s = valid();
  s.Name = "n";
  s.Workspace = "/w";
  Session v = sessionValue(s);
  const std::string out = *json::Encode(v);
  // Only the beginning is compared, up to the first member of Status. It fixes the order of the
  // keys, their mixed upper and lower case, and that a session without activity prints null.
  EXPECT_TRUE(out.starts_with(
      R"({"id":"s1","name":"n","activity_at":null,"workspace":"/w","model":"","effort":"",)"
      R"("fast":false,"provider_profile":"","family_revision":"","parent_id":null,)"
      R"("root_id":"s1","depth":0,"closed":false,"Pinned":false,"Archived":false,"Opens":0,)"
      R"("Status":{"BlockingReason":"")"))
      << out;
}

// The whole printed form of a row's Session, with the members that are
// seldom set (parent, prompts, assistant, location, run) set and unset.
TEST(SessionJSON, ARowIsPrintedWhole) {
  protocol::SessionSummary row;
  row.ID = "s-0001-with-a-long-identifier";
  row.RootID = "root-0001-with-a-long-identifier";
  row.ParentID = "parent-0001";
  row.Name = "a session with a long name";
  row.Workspace = "/srv/some/long/workspace/path";
  row.Location = {"host-1", "label-1", "/srv/located/path/that/is/long", "user-1"};
  // Printed as 1767319446: 03:04:06.999 at +01:00 is 02:04:06.999 UTC, and the fraction is
  // dropped.
  row.ActivityAt = "2026-01-02T03:04:06.999+01:00";
  row.ProviderProfile = "profile-1";
  row.Model = "m-large";
  row.CyberAccess = "granted";
  row.Effort = "high";
  row.Status.Phase = "running";
  row.Status.RunID = "run-1";
  row.Preferences = {true, 3, 5, true};
  row.Prompts.emplace().Sources.push_back({"p1", "prompt", "/p", 2, "/w"});
  row.AssistantName = "helper";
  protocol::SessionSummary bare;
  bare.ID = "s1";
  bare.RootID = "s1";
  bare.Status.Phase = "idle";
  struct Case {
    std::string name;
    // A reference, not a copy: row and bare are declared before the table and must outlive it.
    const protocol::SessionSummary& row;
    std::string want;
  };
  // The raw strings are cut at a fixed width, even within words, and the compiler joins them into
  // one line. The two cases show two ways of being unset: assistant_name, prompts and cyber_access
  // vanish from the bare row, while parent_id, activity_at and RunID stay as null. Running and
  // Idle follow from the phase.
  const Case cases[] = {
      {"every member set", row,
       R"({"id":"s-0001-with-a-long-identifier","name":"a session with a long name","act)"
       R"(ivity_at":1767319446,"workspace":"/srv/some/long/workspace/path","model":"m-la)"
       R"(rge","assistant_name":"helper","prompts":{"has_compaction":false,"has_system":)"
       R"(false,"sources":[{"id":"p1","name":"prompt","path":"/p","revision":2,"workspac)"
       R"(e":"/w"}]},"cyber_access":"granted","effort":"high","fast":false,"provider_pro)"
       R"(file":"profile-1","family_revision":"","parent_id":"parent-0001","root_id":"ro)"
       R"(ot-0001-with-a-long-identifier","depth":0,"closed":false,"Pinned":true,"Archiv)"
       R"(ed":true,"Opens":3,"Status":{"BlockingReason":"","Compaction":null,"Phase":"to)"
       R"(ol","RunID":"run-1","KernelJobs":null,"KernelBuild":null,"KernelInstanceID":nu)"
       R"(ll,"KernelLink":"","KernelStep":"","RunningJobs":[],"InputOrder":0,"Running":t)"
       R"(rue,"Idle":false,"KernelStale":false}})"},
      {"the least a row has", bare,
       R"({"id":"s1","name":"","activity_at":null,"workspace":"","model":"","effort":"",)"
       R"("fast":false,"provider_profile":"","family_revision":"","parent_id":null,"root)"
       R"(_id":"s1","depth":0,"closed":false,"Pinned":false,"Archived":false,"Opens":0,")"
       R"(Status":{"BlockingReason":"","Compaction":null,"Phase":"idle","RunID":null,"Ke)"
       R"(rnelJobs":null,"KernelBuild":null,"KernelInstanceID":null,"KernelLink":"","Ker)"
       R"(nelStep":"","RunningJobs":[],"InputOrder":0,"Running":false,"Idle":true,"Kerne)"
       R"(lStale":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is compared byte for byte, so reordering, renaming or adding a printed member
    // breaks this test.
    EXPECT_EQ(*json::Encode(summaryValue(c.row)), c.want);
  }
}

}  // namespace
}  // namespace veltra::daemon
