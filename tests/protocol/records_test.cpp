// The wire records against replies and request bodies as the daemon exchanges
// them: full round trips of one large record of each family, the output marks
// of request bodies, and the strict reading of replies.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/json/codec.hpp"
#include "protocol/records_account.hpp"
#include "protocol/records_actions.hpp"
#include "protocol/records_common.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_extension.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_session.hpp"
#include "protocol/records_settings.hpp"
#include "protocol/records_usage.hpp"

namespace veltra::protocol {
namespace {

// Loads a fixture by record name from the test data directory. A file that cannot be opened gives
// an empty string rather than an error, so callers have to notice that themselves. Trailing
// newlines and spaces are cut because the round trip compares bytes and the encoder adds none.
std::string ReadTestdata(std::string_view name) {
  std::ifstream in(std::string(VELTRA_PROTOCOL_TESTDATA) + "/" + std::string(name) + ".json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The strict reading of a reply: the whole-tree presence check, then the
// decoding.
template <typename T>
Error ReadReply(std::string_view body, T& out) {
  // The parsed document stays alive in this scope through both steps, which read from its root.
  auto doc = json::Parse(body);
  if (!doc.ok()) return doc.error();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE around ReadReply in the
  // tests means the reply was accepted. Presence is checked over the whole tree first, and nothing
  // is written to out if that check fails.
  if (Error err = json::CheckPresence<T>(doc->Root())) return err;
  return json::DecodeValue(doc->Root(), out);
}

// Encodes an ordinary record with json::Encode. A failure is recorded and an empty string
// returned, which matches no expected body.
template <typename T>
std::string Write(const T& record) {
  auto out = json::Encode(record);
  EXPECT_TRUE(out.ok()) << out.error().Message();
  return out.ok() ? *out : std::string();
}

// Reads a body into a fresh record and writes it again. The error goes out through a parameter
// because the return value is the text; on a refused body the text is empty and err tells why.
template <typename T>
std::string RoundTrip(std::string_view body, Error& err) {
  T record{};
  err = ReadReply(body, record);
  if (err) return {};
  return Write(record);
}

// Each fixture fills every member of its record (nested records included),
// with a null wherever a member may be null and a value elsewhere, keys in
// the order the records declare them. Decoding and encoding it again must
// give the same bytes.
TEST(Records, FullyPopulatedRecordsRoundTrip) {
  using Fn = std::string (*)(std::string_view, Error&);
  // Instantiating RoundTrip per record gives functions of one type, so records of different types
  // fit in one table. The name serves both as the fixture's file name and as the trace label.
  const std::pair<std::string_view, Fn> cases[] = {
      {"Server", &RoundTrip<Server>},
      {"CompactionReceipt", &RoundTrip<CompactionReceipt>},
      {"ShutdownRequest", &RoundTrip<ShutdownRequest>},
      {"Session", &RoundTrip<Session>},
      {"SessionPage", &RoundTrip<SessionPage>},
      {"ACPAttachment", &RoundTrip<ACPAttachment>},
      {"NewSessionRequest", &RoundTrip<NewSessionRequest>},
      {"Input", &RoundTrip<Input>},
      {"HistoryPage", &RoundTrip<HistoryPage>},
      {"EntryContentBatch", &RoundTrip<EntryContentBatch>},
      {"Settings", &RoundTrip<Settings>},
      {"Catalog", &RoundTrip<Catalog>},
      {"Login", &RoundTrip<Login>},
      {"WorkspacePreview", &RoundTrip<WorkspacePreview>},
      {"StorageReport", &RoundTrip<StorageReport>},
      {"Move", &RoundTrip<Move>},
      {"QuestionSet", &RoundTrip<QuestionSet>},
      {"PersonaDefinition", &RoundTrip<PersonaDefinition>},
      {"HookChange", &RoundTrip<HookChange>},
      {"DiscordBot", &RoundTrip<DiscordBot>},
  };
  for (const auto& [name, roundTrip] : cases) {
    SCOPED_TRACE(name);
    const std::string body = ReadTestdata(name);
    // Catches a missing or empty fixture here, before it turns into a less clear parse error.
    ASSERT_FALSE(body.empty());
    Error err;
    const std::string again = roundTrip(body, err);
    // An ASSERT inside the loop ends the whole test, so the fixtures after the first refused one
    // are not tried.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(again, body);
  }
}

TEST(Records, DecodedValuesLandInTheirFields) {
  Server server;
  // A round trip alone would not notice two members swapped in both directions. The fixture values
  // differ and the strings carry their member's name, as in "s11-instance_id", so a value in the
  // wrong field shows.
  ASSERT_FALSE(ReadReply(ReadTestdata("Server"), server));
  EXPECT_EQ(server.InstanceID, "s11-instance_id");
  EXPECT_EQ(server.Protocol, 16);
  EXPECT_EQ(server.Build, "s2-build");
  EXPECT_FALSE(server.Digest.has_value());
  EXPECT_EQ(server.Pid, 15);
  // The size is asserted before the element is indexed, and likewise the optional error further
  // down before it is dereferenced.
  ASSERT_EQ(server.Extensions.size(), 1u);
  EXPECT_EQ(server.Extensions[0].Version, 10);
  EXPECT_EQ(server.Capabilities.at("k"), 3);
  ASSERT_TRUE(server.QuotaHistory.has_value());
  ASSERT_EQ(server.Quota.size(), 1u);
  ASSERT_TRUE(server.Quota[0].Error.has_value());
  EXPECT_EQ(server.Quota[0].Error->Code, "s18-code");
}

// Request bodies: what is left out and what is written although empty.
TEST(Records, RequestOutputMarks) {
  // An optional member that may not be absent is written as null.
  EXPECT_EQ(Write(InterruptRequest{}), R"({"run_id":null,"through_input_order":0})");
  // Nothing in this request is written while unset, so the body is an empty object, in contrast to
  // the nulls and zeros of the interrupt request.
  EXPECT_EQ(Write(ReloadRequest{}), "{}");

  // A may-be-absent optional is left out only when missing: false and 0 are
  // values.
  ShutdownRequest shutdown{.InstanceID = "i1"};
  EXPECT_EQ(Write(shutdown), R"({"instance_id":"i1"})");
  shutdown.StopKernels = false;
  shutdown.TimeoutMs = 0;
  EXPECT_EQ(Write(shutdown), R"({"instance_id":"i1","stop_kernels":false,"timeout_ms":0})");

  // Only the members given here appear; the rest of the request is left out when unset, with no
  // nulls or empty lists in their place.
  NewSessionRequest create{.Kind = "new", .Workspace = "/w"};
  EXPECT_EQ(Write(create), R"({"kind":"new","workspace":"/w"})");

  ForkSessionRequest fork{.CheckpointID = "c1", .Kind = "fork", .SourceSessionID = "s1"};
  EXPECT_EQ(Write(fork), R"({"checkpoint_id":"c1","kind":"fork","source_session_id":"s1"})");

  // A list that is left out only when missing.
  ACPMCPServer mcp{.Name = "m"};
  EXPECT_EQ(Write(mcp), R"({"name":"m"})");
  // emplace() makes the list present but empty, and args then appears as []; before this call the
  // same record wrote no args at all.
  mcp.Args.emplace();
  EXPECT_EQ(Write(mcp), R"({"args":[],"name":"m"})");

  MessageInputRequest message{.Kind = "message", .Text = "hi"};
  EXPECT_EQ(Write(message), R"({"kind":"message","text":"hi"})");

  // Raw JSON is written as given, and as null when there is none.
  CommandInputRequest command{.CommandID = "c", .Kind = "command"};
  EXPECT_EQ(Write(command), R"({"arguments":null,"command_id":"c","kind":"command"})");
  // The spaces between tokens are dropped, yet the number keeps its digits as 1.10, so it does not
  // pass through a floating-point value.
  command.Arguments.text = R"({ "n": 1.10 })";
  EXPECT_EQ(Write(command), R"({"arguments":{"n":1.10},"command_id":"c","kind":"command"})");

  KeyAccountRequest key{.Endpoint = "https://e", .Provider = "p"};
  EXPECT_EQ(Write(key), R"({"endpoint":"https://e","provider":"p"})");

  HookCreate hook{.Name = "h", .SessionID = "s"};
  EXPECT_EQ(Write(hook), R"({"name":"h","session_id":"s"})");

  // Map values that are null stay null ("no override").
  SelectionOverrides overrides;
  // Only skills gets entries, but the other three maps are written too, as {}: an empty map in
  // this record is not a reason to leave the member out.
  overrides.Skills["a"] = true;
  overrides.Skills["b"] = std::nullopt;
  EXPECT_EQ(Write(overrides),
            R"({"extensions":{},"instructions":{},"mcp":{},"skills":{"a":true,"b":null}})");
}

// A small accepted reply used as the base for variations. The build and digest members stand last,
// out of key order, since reading does not depend on order; pid is missing and quota is null, both
// of which are allowed.
constexpr std::string_view kServerReady =
    R"({"capabilities":{"sessions":2},"extensions":[],"instance_id":"d1","notices":[],)"
    R"("protocol":4,"quota":null,"state":"ready","build":null,"digest":null})";

TEST(Records, ServerReplies) {
  Server server;
  ASSERT_FALSE(ReadReply(kServerReady, server));
  EXPECT_EQ(server.State, "ready");
  // A null list reads as an empty one: quota is a plain list here, so null and [] cannot be told
  // apart after decoding.
  EXPECT_TRUE(server.Quota.empty());
  EXPECT_FALSE(server.Pid.has_value());

  std::string draining(kServerReady);
  // The 5 is the length of "ready", which occurs in this body only as the state value. The same
  // server object is read into again, so the old state must be overwritten.
  draining.replace(draining.find("ready"), 5, "draining");
  ASSERT_FALSE(ReadReply(draining, server));
  EXPECT_EQ(server.State, "draining");

  // Members the record does not know are ignored, at any depth.
  std::string extra(kServerReady);
  // The 15 is the length of "extensions":[] with its quotes. The replacement puts one unknown
  // member inside a list element and another at the top level.
  extra.replace(extra.find(R"("extensions":[])"), 15,
                R"("extensions":[{"name":"x","version":1,"future":[1]}],"future":{"a":null})");
  ASSERT_FALSE(ReadReply(extra, server));
  ASSERT_EQ(server.Extensions.size(), 1u);
}

// One refused body with the reason and path expected for it. Paths use dots for members and map
// keys and brackets for list positions, as in extensions[0].version.
struct Refusal {
  std::string_view name;
  std::string_view body;
  json::DecodeReason reason;
  std::string_view path;
};

// Replies that must be refused, each naming the offending member by its path.
TEST(Records, RefusedRepliesNameTheMember) {
  // Each body departs from an acceptable reply in one place, so the reported member can only be
  // that one. Two cases are mirror images: build may be null but must be there, while pid may be
  // missing but must not be null. A null inside a list has its own reason, NullElement, apart from
  // Null for a member.
  const Refusal cases[] = {
      {"required string null",
       R"({"capabilities":{},"extensions":[],"instance_id":null,"notices":[],"protocol":4,)"
       R"("quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::Null, "instance_id"},
      {"required string missing",
       R"({"capabilities":{},"extensions":[],"notices":[],"protocol":4,)"
       R"("quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::Missing, "instance_id"},
      {"may-be-null member missing",
       R"({"capabilities":{},"extensions":[],"instance_id":"d","notices":[],"protocol":4,)"
       R"("quota":null,"state":"ready","digest":null})",
       json::DecodeReason::Missing, "build"},
      {"may-be-absent optional null",
       R"({"capabilities":{},"extensions":[],"instance_id":"d","notices":[],"pid":null,)"
       R"("protocol":4,"quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::Null, "pid"},
      {"nested member missing",
       R"({"capabilities":{},"extensions":[{"name":"x"}],"instance_id":"d","notices":[],)"
       R"("protocol":4,"quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::Missing, "extensions[0].version"},
      {"required map null",
       R"({"capabilities":null,"extensions":[],"instance_id":"d","notices":[],"protocol":4,)"
       R"("quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::Null, "capabilities"},
      {"list element null",
       R"({"capabilities":{},"extensions":[],"instance_id":"d","notices":[null],"protocol":4,)"
       R"("quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::NullElement, "notices[0]"},
      {"wrong kind",
       R"({"capabilities":{"a":"1"},"extensions":[],"instance_id":"d","notices":[],)"
       R"("protocol":4,"quota":null,"state":"ready","build":null,"digest":null})",
       json::DecodeReason::WrongType, "capabilities.a"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    const Error err = ReadReply(c.body, server);
    // As gives a null pointer when the error is not a DecodeError, so the ASSERT has to come
    // before the reason and path are read.
    const auto* de = As<json::DecodeError>(err);
    ASSERT_NE(de, nullptr) << err.Message();
    EXPECT_EQ(de->Reason, c.reason);
    EXPECT_EQ(de->PathText(), c.path);
  }
}

TEST(Records, NullsAndAbsencesThatRepliesMayCarry) {
  // Raw JSON accepts null although it is required.
  DeclaredSetting setting;
  ASSERT_FALSE(ReadReply(R"({"default":null,"description":"","key":"k","kind":"info","label":"",)"
                         R"("maximum":null,"minimum":null,"options":[],"options_from":null,)"
                         R"("rows":[],"value":null})",
                         setting));
  // The null is kept as the four characters of its text, so a null that was sent differs from raw
  // JSON that was never filled.
  EXPECT_EQ(setting.Value.text, "null");

  WorkspacePreview preview;
  ASSERT_FALSE(ReadReply(
      R"({"languages":[],"more":0,"repository":null,"repository_diagnostic":null,"tree":[]})",
      preview));
  EXPECT_EQ(preview.Repository.text, "null");
  // ... but not absence.
  const Error missing =
      ReadReply(R"({"languages":[],"more":0,"repository_diagnostic":null,"tree":[]})", preview);
  // The next line dereferences the same conversion, so a wrong kind of error has to stop the test
  // here.
  ASSERT_NE(As<json::DecodeError>(missing), nullptr);
  EXPECT_EQ(As<json::DecodeError>(missing)->PathText(), "repository");

  // Optional raw JSON: absent or null.
  for (std::string_view body :
       {R"({"extension":"e","rows":[],"title":"t","url":"/u"})",
        R"({"data":null,"extension":"e","rows":[],"title":"t","url":"/u"})"}) {
    Glance glance;
    EXPECT_FALSE(ReadReply(body, glance)) << body;
  }

  UISettings ui;
  // The list is required while assistant_name may be missing. In the second call the list itself
  // is gone, and EXPECT_TRUE there means that the reply is refused.
  EXPECT_FALSE(ReadReply(R"({"dismissed_notices":["n1"],"thinking":true,"tools":false})", ui));
  EXPECT_EQ(ui.DismissedNotices.size(), 1u);
  EXPECT_TRUE(ReadReply(R"({"thinking":true,"tools":false})", ui));

  SelectionOverrides overrides;
  ASSERT_FALSE(ReadReply(
      R"({"extensions":{"x":null,"y":false},"instructions":{},"mcp":{},"skills":{}})", overrides));
  // The key stays in the map with an empty optional. On the next line, comparing with false also
  // proves that a value is held, since an empty optional does not equal false.
  EXPECT_FALSE(overrides.Extensions.at("x").has_value());
  EXPECT_EQ(overrides.Extensions.at("y"), false);

  QuestionSet set;
  std::string body = ReadTestdata("QuestionSet");
  const size_t at = body.find(R"("answers":{)");
  ASSERT_NE(at, std::string::npos);
  // Replaces everything from the key up to and including the first "}}," after it. The added 3
  // covers those characters, and the new text brings its own comma. This works only while the
  // answers object ends in a nested object and another member follows it.
  body.replace(at, body.find("}},", at) + 3 - at, R"("answers":null,)");
  ASSERT_FALSE(ReadReply(body, set)) << body;
  EXPECT_FALSE(set.Answers.has_value());

  HookChange change;
  std::string hook = ReadTestdata("HookChange");
  const size_t secret = hook.find(R"(,"secret":)");
  ASSERT_NE(secret, std::string::npos);
  // Cuts from the comma before "secret" up to, but not including, the final brace. With a length
  // of 100 and the comma at 80, 19 characters go, positions 80 to 98, and the brace at 99 stays.
  // The secret must therefore be the last member of the fixture.
  hook.erase(secret, hook.size() - 1 - secret);
  ASSERT_FALSE(ReadReply(hook, change)) << hook;
  EXPECT_FALSE(change.Secret.has_value());
}

TEST(Records, SessionSummaryAcpMayBeAbsentButNotNull) {
  std::string page = ReadTestdata("SessionPage");
  // The first item's "acp" member.
  const size_t at = page.find(R"("acp":{)");
  ASSERT_NE(at, std::string::npos);
  // The 2 takes in the closing brace and the comma, so erasing this range leaves valid JSON and
  // the null variant has to bring its own comma. The search stops at the first "}," and so needs
  // an acp object with no nested object followed by a comma.
  const size_t end = page.find("},", at) + 2;

  std::string absent = page;
  absent.erase(at, end - at);
  SessionPage decoded;
  EXPECT_FALSE(ReadReply(absent, decoded));
  ASSERT_EQ(decoded.Items.size(), 1u);
  EXPECT_FALSE(decoded.Items[0].Acp.has_value());

  std::string null = page;
  null.replace(at, end - at, R"("acp":null,)");
  // The presence check names the element by its position in the list, items[0].acp, and gives Null
  // rather than Missing as the reason.
  const Error err = ReadReply(null, decoded);
  ASSERT_NE(As<json::DecodeError>(err), nullptr) << null;
  EXPECT_EQ(As<json::DecodeError>(err)->PathText(), "items[0].acp");
  EXPECT_EQ(As<json::DecodeError>(err)->Reason, json::DecodeReason::Null);
}

}  // namespace
}  // namespace veltra::protocol
