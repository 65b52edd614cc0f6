// decodeRequired against tiny records that isolate one presence mark each and
// against the binding's own records, plus the RFC 3339 timestamp readers.
#include "daemon/core/rpc/decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/json/codec.hpp"
#include "protocol/records_common.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_session.hpp"

// Test records that count as wire records: they live in the binding's
// namespace. Names are unique to this file.
namespace veltra::protocol {

struct DecodeTestInner {
  std::string ID;
  std::optional<std::string> Note;
};
constexpr auto JsonFields(const DecodeTestInner*) {
  using namespace json;
  return Fields("protocol.DecodeTestInner", Field(&DecodeTestInner::ID, "id", Required),
                Field(&DecodeTestInner::Note, "note", MayBeAbsent | OmitEmpty));
}

struct DecodeTestRecord {
  std::string Strict;
  std::string Nullable;
  json::RawValue Raw;
  std::optional<std::string> Opt;
  std::optional<std::string> OptNull;
  std::vector<std::string> Tags;
  std::vector<std::optional<DecodeTestInner>> Maybe;
  DecodeTestInner Inner;
  std::map<std::string, DecodeTestInner> ByName;
  std::vector<std::vector<std::string>> Grid;
  int64_t Count = 0;
};
constexpr auto JsonFields(const DecodeTestRecord*) {
  using namespace json;
  using R = DecodeTestRecord;
  return Fields("protocol.DecodeTestRecord", Field(&R::Strict, "strict", Required),
                Field(&R::Nullable, "nullable", MayBeNull), Field(&R::Raw, "raw", Required),
                Field(&R::Opt, "opt", MayBeAbsent | OmitEmpty),
                Field(&R::OptNull, "opt_null", AbsentOrNull | OmitEmpty),
                Field(&R::Tags, "tags", MayBeAbsent | OmitEmpty),
                Field(&R::Maybe, "maybe", MayBeAbsent | OmitEmpty),
                Field(&R::Inner, "inner", MayBeAbsent),
                Field(&R::ByName, "by_name", MayBeAbsent | OmitEmpty),
                Field(&R::Grid, "grid", MayBeAbsent | OmitEmpty),
                Field(&R::Count, "count", MayBeAbsent | OmitEmpty));
}

}  // namespace veltra::protocol

namespace veltra::daemon {
namespace {

using protocol::DecodeTestRecord;

// A record of the client itself (not of the binding), such as an event
// envelope.
struct Envelope {
  std::string Type;
  json::RawValue Data;
  int64_t Seq = 0;
};
constexpr auto JsonFields(const Envelope*) {
  using namespace json;
  return Fields("daemon.Envelope", Field(&Envelope::Type, "type", Required),
                Field(&Envelope::Data, "data", Required), Field(&Envelope::Seq, "seq", Required));
}

static_assert(WireRecord<protocol::Session>);
static_assert(WireRecord<protocol::ServerExtensionsItem>);
static_assert(WireRecord<DecodeTestRecord>);
static_assert(!WireRecord<Envelope>);
static_assert(!WireRecord<std::vector<protocol::Session>>);
static_assert(!WireRecord<std::string>);

// The field of a responseFieldError at the top of err, or "" for any other
// error.
std::string FieldOf(const Error& err) {
  const auto* f = dynamic_cast<const responseFieldError*>(err.node());
  return f != nullptr ? f->field : std::string();
}

constexpr std::string_view kValid = R"({"strict":"s","nullable":null,"raw":null})";

// Splices members into the valid body: "{...base..., <extra>}".
std::string With(std::string_view members) {
  std::string body(kValid.substr(0, kValid.size() - 1));
  body += ",";
  body += members;
  body += "}";
  return body;
}

TEST(DecodeRequired, BodiesThatAreNotObjectsFailWithObject) {
  for (std::string_view body : {"", "   \n", "[]", "\"x\"", "null", "nul", "7", " [{}]"}) {
    DecodeTestRecord wire;
    Error err = decodeRequired(body, wire);
    EXPECT_EQ(FieldOf(err), "object") << body;
    EXPECT_EQ(err.Message(), "object: required field is missing or invalid") << body;
    Envelope own;
    EXPECT_EQ(FieldOf(decodeRequired(body, own)), "object") << body;
  }
}

TEST(DecodeRequired, OwnRecordWithoutNamesGetsOrdinaryDecoding) {
  Envelope e;
  e.Seq = 9;
  // No presence checks, white space trimmed (Unicode spaces too).
  EXPECT_FALSE(decodeRequired(" {} ", e));
  EXPECT_EQ(e.Seq, 9);
  // Names match without regard to case, null leaves a scalar as it was.
  ASSERT_FALSE(decodeRequired("\xC2\xA0{\"TYPE\":\"t\",\"seq\":null,\"Data\":[1, 2]}\n", e));
  EXPECT_EQ(e.Type, "t");
  EXPECT_EQ(e.Seq, 9);
  EXPECT_EQ(e.Data.text, "[1, 2]");
}

TEST(DecodeRequired, RequiredNames) {
  Envelope e;
  Error err = decodeRequired(R"({"type":"x"})", e, {"type", "data"});
  EXPECT_EQ(FieldOf(err), "data");
  // A null member is present; the first missing name in the given order wins.
  EXPECT_FALSE(decodeRequired(R"({"type":"x","data":null})", e, {"type", "data"}));
  EXPECT_EQ(FieldOf(decodeRequired(R"({"seq":1})", e, {"type", "data"})), "type");
  // Exact, case-sensitive names.
  EXPECT_EQ(FieldOf(decodeRequired(R"({"Type":"x","data":1})", e, {"type"})), "type");
  // The names are checked before a wire record's own presence marks.
  DecodeTestRecord w;
  EXPECT_EQ(FieldOf(decodeRequired("{}", w, {"kind"})), "kind");
  EXPECT_EQ(FieldOf(decodeRequired(R"({"kind":1})", w, {"kind"})), "strict");
}

// Over a value already parsed (one member of a larger document), decoding
// must give exactly what the same bytes give as a body: the same error, or
// the same record.
TEST(DecodeRequiredValue, AgreesWithDecodeRequiredOnTheSameBytes) {
  const std::vector<std::string> bodies = {
      std::string(kValid),
      R"({"nullable":null,"raw":null})",
      R"({"strict":7,"nullable":null,"raw":null})",
      With(R"("kind":1)"),
      With(R"("kind":1,"inner":{"note":"n"})"),
      With(R"("kind":1,"tags":[null])"),
      With(R"("kind":1,"Count":3,"count":4)"),
      // Names spelled with escapes are the names they decode to.
      R"({"\u0073trict":"s","nullable":null,"raw":null,"\u006bind":2})",
      R"({"type":"t","data":{"a":[1,2]},"seq":5,"kind":1})",
      R"({"type":"t","type":"u","data":null,"seq":1,"kind":0})",
      R"({"Type":"t","data":1,"kind":0})",
      R"({"type":1,"data":1,"kind":0})",
      "[1]",
      "null",
  };
  for (const std::string& body : bodies) {
    auto parsed = json::Parse(body);
    ASSERT_TRUE(parsed.ok()) << body;
    auto same = [&](auto blank, std::initializer_list<std::string_view> names) {
      auto fromBytes = blank;
      auto fromValue = blank;
      const Error a = decodeRequired(body, fromBytes, names);
      const Error b = decodeRequiredValue(parsed->Root(), fromValue, names);
      EXPECT_EQ(a.Message(), b.Message()) << body;
      EXPECT_EQ(FieldOf(a), FieldOf(b)) << body;
      if (!a && !b) {
        EXPECT_EQ(json::Encode(fromBytes).value(), json::Encode(fromValue).value()) << body;
      }
    };
    same(DecodeTestRecord{}, {});
    same(DecodeTestRecord{}, {"kind"});
    same(Envelope{}, {"type", "data"});
    same(Envelope{}, {"data", "kind", "type"});
  }
  // The one pass that looks for the required names reads escaped names
  // decoded, and a name given twice is found once it is there.
  Envelope e;
  EXPECT_FALSE(decodeRequired(R"({"\u0074ype":"x","d\u0061ta":1})", e, {"type", "data", "type"}));
  EXPECT_EQ(FieldOf(decodeRequired(R"({"data":1,"typ":"x"})", e, {"data", "data", "type"})),
            "type");
}

// A record of the client's own asked for exactly the names its table
// requires is read in one strict pass when that pass succeeds; whatever the
// body, the outcome must be that of the required-name test followed by
// ordinary decoding. The same names with one repeated take that stepwise
// route, so they give the expected outcome.
TEST(DecodeRequired, OwnRecordInOnePassAgreesWithTheSteps) {
  const std::vector<std::string> bodies = {
      R"({"type":"t","data":{"a":1},"seq":3})",
      R"({"seq":3,"data":[1],"type":"t","other":true})",
      R"({"type":"t","data":1,"seq":2,"TYPE":"u"})",
      R"({"Type":"t","type":"u","data":1,"seq":2})",
      R"({"type":"a","type":"b","data":1,"seq":1,"seq":5})",
      R"({"type":null,"data":null,"seq":null})",
      R"({"type":"t","data":1})",
      R"({"type":"t","data":1,"seq":"x"})",
      R"({"type":"t","data":1,"seq":1.5})",
      R"({"type":7,"data":1,"seq":1})",
      R"({"\u0074ype":"t","data":1,"s\u0065q":4})",
      R"({"type":"t","data":1,"seq":1} x)",
      "[1]",
  };
  for (const std::string& body : bodies) {
    Envelope onePass, stepwise;
    onePass.Seq = stepwise.Seq = 9;
    const Error a = decodeRequired(body, onePass, {"type", "data", "seq"});
    const Error b = decodeRequired(body, stepwise, {"type", "data", "seq", "seq"});
    EXPECT_EQ(a.Message(), b.Message()) << body;
    EXPECT_EQ(FieldOf(a), FieldOf(b)) << body;
    if (!a && !b) {
      EXPECT_EQ(onePass.Type, stepwise.Type) << body;
      EXPECT_EQ(onePass.Data.text, stepwise.Data.text) << body;
      EXPECT_EQ(onePass.Seq, stepwise.Seq) << body;
    }
    auto parsed = json::Parse(body);
    if (!parsed.ok()) continue;
    Envelope fromValue;
    fromValue.Seq = 9;
    const Error c = decodeRequiredValue(parsed->Root(), fromValue, {"type", "data", "seq"});
    EXPECT_EQ(c.Message(), b.Message()) << body;
    if (!c && !b) {
      EXPECT_EQ(fromValue.Type, stepwise.Type) << body;
      EXPECT_EQ(fromValue.Seq, stepwise.Seq) << body;
    }
  }
}

// Each case is the valid body with members spliced in or replaced.
TEST(DecodeRequired, WireRecordPresenceMarks) {
  struct Case {
    std::string body;
    std::string field;    // a field error with this field, or
    std::string message;  // a plain error with this text; both empty: success
  };
  const std::string req = ": required field is missing or invalid";
  const Case cases[] = {
      {std::string(kValid), "", ""},
      // Neither omittable nor nullable: missing and null fail alike.
      {R"({"nullable":null,"raw":null})", "strict", ""},
      {R"({"strict":null,"nullable":null,"raw":null})", "strict", ""},
      // Nullable but not omittable.
      {R"({"strict":"s","raw":null})", "nullable", ""},
      {R"({"strict":"s","nullable":"n","raw":null})", "", ""},
      // Raw JSON accepts null but not absence.
      {R"({"strict":"s","nullable":null})", "raw", ""},
      // The first failing field in declaration order is the one reported.
      {R"({"nullable":0})", "strict", ""},
      // An optional member that may be absent is not therefore nullable.
      {With(R"("opt":null)"), "opt", ""},
      {With(R"("opt_null":null)"), "", ""},
      // Presence is case-sensitive even though the decoding would match.
      {R"({"Strict":"s","nullable":null,"raw":null})", "strict", ""},
      // Undeclared members are ignored at every level.
      {With(R"("extra":{"deep":[null]},"inner":{"id":"i","zz":null})"), "", ""},
      // Containers of the wrong kind.
      {With(R"("tags":{})"), "", "tags: array" + req},
      {With(R"("inner":"x")"), "", "inner: object" + req},
      {With(R"("by_name":[])"), "", "by_name: object" + req},
      {With(R"("inner":null)"), "inner", ""},
      // Null elements and map values: the type's name; no index or key in
      // the path.
      {With(R"("tags":["a",null])"), "", "tags: null string" + req},
      {With(R"("grid":[["a"],null])"), "", "grid: null []string" + req},
      {With(R"("grid":[["a"],["b",null]])"), "", "grid: null string" + req},
      {With(R"("by_name":{"k":null})"), "", "by_name: null protocol.DecodeTestInner" + req},
      {With(R"("maybe":[null,{"id":"m"}])"), "", ""},
      // Nested records report the path of member names.
      {With(R"("inner":{"note":"n"})"), "", "inner: id" + req},
      {With(R"("maybe":[{"id":"a"},{"note":"n"}])"), "", "maybe: id" + req},
      {With(R"("by_name":{"k":{"id":null}})"), "", "by_name: id" + req},
  };
  for (const Case& c : cases) {
    DecodeTestRecord out;
    Error err = decodeRequired(c.body, out);
    if (c.field.empty() && c.message.empty()) {
      EXPECT_FALSE(err) << c.body << " -> " << err.Message();
    } else if (!c.field.empty()) {
      EXPECT_EQ(FieldOf(err), c.field) << c.body << " -> " << err.Message();
      EXPECT_EQ(err.Message(), c.field + req) << c.body;
    } else {
      EXPECT_EQ(FieldOf(err), "") << c.body;
      EXPECT_EQ(As<responseFieldError>(err), nullptr) << c.body;
      EXPECT_EQ(err.Message(), c.message) << c.body;
    }
  }
}

TEST(DecodeRequired, DecodingAfterTheChecks) {
  DecodeTestRecord out;
  const std::string body =
      With(R"("tags":["a","b"],"inner":{"id":"i"},"by_name":{"k":{"id":"v"}},"count":3)");
  ASSERT_FALSE(decodeRequired(body, out));
  EXPECT_EQ(out.Strict, "s");
  EXPECT_EQ(out.Raw.text, "null");
  EXPECT_EQ(out.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.Inner.ID, "i");
  EXPECT_EQ(out.ByName.at("k").ID, "v");
  EXPECT_EQ(out.Count, 3);

  // A JSON type that does not fit is a type error naming the member path.
  Error err = decodeRequired(With(R"("inner":{"id":5})"), out);
  const auto* type = As<json::DecodeError>(err);
  ASSERT_NE(type, nullptr) << err.Message();
  EXPECT_EQ(type->FieldPath(), "inner.id");
  EXPECT_EQ(err.Message(), "json: DecodeTestInner.inner.id: expected string, got number");
  err = decodeRequired(With(R"("count":1.5)"), out);
  ASSERT_NE(As<json::DecodeError>(err), nullptr) << err.Message();
  EXPECT_EQ(As<json::DecodeError>(err)->FieldPath(), "count");
}

// Repeated members and names in another case: the check sees the last
// occurrence with the exact name; the decoding is the ordinary one, which
// also takes names that match only without regard to case.
TEST(DecodeRequired, RepeatsAndCaseVariantsDecodeAsOrdinaryReadingDoes) {
  DecodeTestRecord out;
  ASSERT_FALSE(decodeRequired(With(R"("Opt":"x","COUNT":4)"), out));
  EXPECT_EQ(out.Opt, "x");
  EXPECT_EQ(out.Count, 4);

  out = {};
  ASSERT_FALSE(decodeRequired(R"({"strict":null,"strict":"a","STRICT":"b","nullable":null,)"
                              R"("raw":null,"inner":{},"inner":{"id":"i"}})",
                              out));
  EXPECT_EQ(out.Strict, "b");
  EXPECT_EQ(out.Inner.ID, "i");

  // The last exact occurrence decides presence.
  EXPECT_EQ(FieldOf(decodeRequired(With(R"("inner":{"id":"i"},"inner":null)"), out)), "inner");
  EXPECT_EQ(decodeRequired(With(R"("inner":{"id":"i"},"inner":{})"), out).Message(),
            "inner: id: required field is missing or invalid");
}

TEST(DecodeRequired, SyntaxErrors) {
  DecodeTestRecord out;
  // Malformed inside the object: the syntax error itself.
  Error err = decodeRequired(R"({"strict": })", out);
  EXPECT_NE(As<json::SyntaxError>(err), nullptr) << err.Message();
  // Something after the object: the checks of the object come first ...
  err = decodeRequired(R"({"nullable":null,"raw":null} x)", out);
  EXPECT_EQ(FieldOf(err), "strict") << err.Message();
  // ... and a body that passes them fails in the decoding.
  err = decodeRequired(std::string(kValid) + "  x", out);
  const auto* syntax = As<json::SyntaxError>(err);
  ASSERT_NE(syntax, nullptr) << err.Message();
  EXPECT_EQ(syntax->Offset, kValid.size() + 2);
  EXPECT_NE(As<json::SyntaxError>(decodeRequired(std::string(kValid) + "{}", out)), nullptr);
  Envelope e;
  EXPECT_NE(As<json::SyntaxError>(decodeRequired(R"({"type":"t"} ])", e, {"type"})), nullptr);
  EXPECT_NE(As<json::SyntaxError>(decodeRequired(R"({"type":"t"} ])", e)), nullptr);
}

// The binding's records, written by the encoder and then damaged.
template <typename T>
std::string Encoded(const T& record) {
  auto out = json::Encode(record);
  EXPECT_TRUE(out.ok()) << out.error().Message();
  return out.ok() ? *out : std::string();
}

// Replaces the first occurrence of from in text.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DecodeRequired, BindingRecords) {
  protocol::Server server;
  server.InstanceID = "inst";
  server.Protocol = 4;
  server.State = "ready";
  server.Capabilities = {{"sessions", 1}};
  server.Notices.push_back({"n1", "info", "hello"});
  const std::string serverBody = Encoded(server);

  protocol::Server got;
  ASSERT_FALSE(decodeRequired(serverBody, got));
  EXPECT_EQ(got.InstanceID, "inst");
  EXPECT_EQ(got.Notices.at(0).Message, "hello");

  const std::string req = ": required field is missing or invalid";
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {Replace(serverBody, R"("instance_id":"inst",)", ""), "instance_id" + req},
      {Replace(serverBody, R"(,"message":"hello")", ""), "notices: message" + req},
      {Replace(serverBody, R"("sessions":1)", R"("sessions":null)"),
       "capabilities: null int64" + req},
      {Replace(serverBody, R"("notices":[)", R"("notices":[null,)"),
       "notices: null protocol.ServerNoticesItem" + req},
  };
  for (const Case& c : cases) {
    protocol::Server s;
    EXPECT_EQ(decodeRequired(c.body, s).Message(), c.want) << c.body;
  }

  // A turn nested in an input.
  protocol::Input input;
  input.Turn = protocol::Turn{};
  const std::string inputBody = Encoded(input);
  protocol::Input in;
  ASSERT_FALSE(decodeRequired(inputBody, in)) << inputBody;
  Error err = decodeRequired(Replace(inputBody, R"("id":"",)", ""), in);  // the input's own id
  EXPECT_EQ(FieldOf(err), "id");
  err = decodeRequired(
      Replace(inputBody, R"("turn":{"ended_at":null,"id":"",)", R"("turn":{"ended_at":null,)"), in);
  EXPECT_EQ(err.Message(), "turn: id" + req);
  EXPECT_EQ(FieldOf(err), "");
}

TEST(DecodeRequired, SessionAndItsPage) {
  protocol::Session session;
  session.ID = "s1";
  session.History.Items.resize(2);
  session.History.Items[1].Content.push_back({R"({"type":"text","text":"hi"})"});
  const std::string body = Encoded(session);
  protocol::Session got;
  ASSERT_FALSE(decodeRequired(body, got)) << body;
  EXPECT_EQ(got.ID, "s1");
  ASSERT_EQ(got.History.Items.size(), 2u);
  EXPECT_EQ(got.History.Items[1].Content.at(0).text, R"({"type":"text","text":"hi"})");

  EXPECT_EQ(decodeRequired(Replace(body, R"("high_water":0,)", ""), got).Message(),
            "history: high_water: required field is missing or invalid");

  protocol::SessionPage page;
  page.Items.resize(3);
  page.Items[2].ID = "last";
  const std::string pageBody = Encoded(page);
  protocol::SessionPage gotPage;
  ASSERT_FALSE(decodeRequired(pageBody, gotPage)) << pageBody;
  ASSERT_EQ(gotPage.Items.size(), 3u);
  EXPECT_EQ(gotPage.Items[2].ID, "last");
  EXPECT_FALSE(gotPage.Next.has_value());
}

TEST(ValidateWireValue, KindsOtherThanRecords) {
  auto check = [](auto tag, std::string_view text) {
    using T = typename decltype(tag)::type;
    auto doc = json::Parse(text);
    EXPECT_TRUE(doc.ok());
    return validateWireValue<T>(doc->Root()).Message();
  };
  const std::string req = ": required field is missing or invalid";
  EXPECT_EQ(check(std::type_identity<std::vector<std::string>>{}, "[null]"), "null string" + req);
  EXPECT_EQ(check(std::type_identity<std::vector<std::string>>{}, "{}"), "array" + req);
  EXPECT_EQ(check(std::type_identity<std::vector<std::string>>{}, "null"), "null []string" + req);
  EXPECT_EQ(check(std::type_identity<std::map<std::string, int64_t>>{}, "{\"a\":null}"),
            "null int64" + req);
  EXPECT_EQ(check(std::type_identity<std::optional<protocol::Turn>>{}, "null"), "");
  EXPECT_EQ(check(std::type_identity<json::RawValue>{}, "null"), "");
  EXPECT_EQ(check(std::type_identity<protocol::Turn>{}, "[]"), "object" + req);
  EXPECT_EQ(check(std::type_identity<protocol::Turn>{}, "null"), "null protocol.Turn" + req);
  // Scalars are left to the decoding.
  EXPECT_EQ(check(std::type_identity<std::string>{}, "5"), "");
}

TEST(Timestamps, RFC3339) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> ms;
    std::optional<int64_t> s;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01T01:00:01.999+01:00", 1999, 1},
      {"1969-12-31T23:59:59.5Z", -500, -1},
      {"1969-12-31T23:59:59.9999Z", -1, -1},
      {"2024-02-29T12:30:45.123456789123-07:30", 1709236845123, 1709236845},
      {"1970-01-01 00:00:01Z", std::nullopt, std::nullopt},
      {"1970-01-01t00:00:01Z", std::nullopt, std::nullopt},
      {"1970-01-01T00:00:01z", std::nullopt, std::nullopt},
      {"1970-01-01T00:00Z", std::nullopt, std::nullopt},
      {"1970-01-01T00:00:01.Z", std::nullopt, std::nullopt},
      {"1970-01-01T00:00:01+0100", std::nullopt, std::nullopt},
      {"1970-01-01T00:00:01", std::nullopt, std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timestampMilliseconds(c.text), c.ms) << c.text;
    EXPECT_EQ(timestampSeconds(c.text), c.s) << c.text;
  }
}

// decodeRequired against its steps without the pass straight from the bytes:
// the same error (text and field) and, on success, the same record, for
// bodies of the usual kind and for every kind of fault.
template <typename T>
void expectStepsAgree(const std::string& body,
                      std::initializer_list<std::string_view> required = {}) {
  SCOPED_TRACE(body);
  detail::DecodeSteps steps = detail::kDecodeSteps<T>;
  ASSERT_NE(steps.direct, nullptr);
  steps.direct = nullptr;
  T viaDirect, viaSteps;
  const Error a = decodeRequired(body, viaDirect, required);
  const Error b = detail::decodeRequiredImpl(body, &viaSteps, detail::namesOf(required), steps);
  EXPECT_EQ(a.Message(), b.Message());
  EXPECT_EQ(FieldOf(a), FieldOf(b));
  if (!a && !b) {
    EXPECT_EQ(json::Encode(viaDirect).value_or("?"), json::Encode(viaSteps).value_or("!"));
  }
}

TEST(DecodeRequired, StraightFromTheBytesAgreesWithTheSteps) {
  protocol::SessionPage page;
  page.Next = "n";
  page.Items.resize(3);
  page.Items[0].ID = "a";
  page.Items[1].Preview.Text = "line\n\"quoted\"\t\u00e9";
  page.Items[2].Cursor = protocol::Cursor{"g", 7};
  const std::string pageBody = Encoded(page);
  const std::vector<std::string> pages = {
      pageBody,
      "  \n" + pageBody + "\n ",
      // member order, unknown members, repeats
      Replace(pageBody, R"({"items":)", R"({"next":"m","zz":{"a":[{"b":null}]},"items":)"),
      Replace(pageBody, R"("depth":0,)", R"("Depth":1,"depth":0,)"),
      Replace(pageBody, R"("depth":0,)", R"("depth":5,"depth":0,)"),
      Replace(pageBody, R"("depth":0,)", R"("depth":"0",)"),
      Replace(pageBody, R"("depth":0,)", R"("depth":99999999999999999999,)"),
      Replace(pageBody, R"("depth":0,)", R"("depth":1e2,)"),
      Replace(pageBody, R"("depth":0,)", ""),
      Replace(pageBody, R"("id":"a")", R"("id":null)"),
      Replace(pageBody, R"("id":"a")", R"("\u0069d":"\u0061")"),
      Replace(pageBody, R"("id":"a")", "\"id\":\"\xff\""),
      Replace(pageBody, R"("closed":false)", R"("closed":null)"),
      Replace(pageBody, R"("current_progress":[])", R"("current_progress":[null])"),
      Replace(pageBody, R"("current_progress":[])", R"("current_progress":{})"),
      Replace(pageBody, R"("model":null)",
              R"("model":"m","extra":)" + std::string(600, '[') + std::string(600, ']')),
      Replace(pageBody, R"("next":"n")", R"("next":"n",)"),
      pageBody + "x",
      pageBody.substr(0, pageBody.size() - 1),
  };
  for (const std::string& body : pages) expectStepsAgree<protocol::SessionPage>(body);

  protocol::Session session;
  session.ID = "s1";
  session.History.Items.resize(2);
  session.History.Items[1].Content.push_back({R"({"type":"text","text":"hi"})"});
  const std::string sessionBody = Encoded(session);
  for (const std::string& body : {
           sessionBody,
           Replace(sessionBody, R"("high_water":0,)", ""),
           Replace(sessionBody, R"({"type":"text","text":"hi"})",
                   R"({"type" : "text" , "n":1.5e9})"),
           Replace(sessionBody, R"("id":"s1")", R"("id":"s1","id":"s2")"),
       }) {
    expectStepsAgree<protocol::Session>(body);
  }

  // A wire record with names asked for, and a record of the client's own.
  expectStepsAgree<DecodeTestRecord>(std::string(kValid));
  expectStepsAgree<DecodeTestRecord>(std::string(kValid), {"strict"});
  expectStepsAgree<DecodeTestRecord>(With(R"("grid":[["a"],[]],"by_name":{"k":{"id":"x"}})"));
  expectStepsAgree<DecodeTestRecord>(With(R"("by_name":{"k":{"note":"x"}})"));
  for (const std::string body :
       {R"({"type":"t","data":{"a":1},"seq":3})", R"({"type":"t","data":1,"seq":2,"TYPE":"u"})",
        R"({"type":"t","data":1})"}) {
    expectStepsAgree<Envelope>(body, {"type", "data", "seq"});
    expectStepsAgree<Envelope>(body, {"type"});
  }
}

}  // namespace
}  // namespace veltra::daemon
