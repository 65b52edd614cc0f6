/*
 * Decodes JSON texts into small record types and encodes them back, comparing the resulting
 * values, exact output bytes and exact error messages. Each record type has a JsonFields overload
 * that ties members to keys and presence marks, and those tables steer decoding, encoding and the
 * presence check alike. Decoding is strict unless a test passes options that pick plain mode or
 * case folding. Many tests rest on the Session table, so a changed key, mark or field order there
 * alters expected texts throughout. The tests share only constant data, so they can run in any
 * order.
 */
#include "platform/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace codectest {

namespace json = veltra::json;
using json::AbsentOrNull;
using json::Field;
using json::Fields;
using json::MayBeAbsent;
using json::MayBeNull;
using json::OmitEmpty;
using json::Required;

// Nested record whose two members differ in how they treat null: phase refuses it, while detail
// accepts it but must still be there.
struct Status {
  std::string Phase;
  std::optional<std::string> Detail;
  friend bool operator==(const Status&, const Status&) = default;
};
// The pointer parameter is a tag that picks the overload by type; the body never reads it. The
// name "test.Status" shows up in error texts and in DecodeError::Record, so renaming it breaks
// expected messages.
constexpr auto JsonFields(const Status*) {
  // MayBeNull does not imply that the member may be missing: {"phase":"p"} fails the presence
  // check at status.detail.
  return Fields("test.Status", Field(&Status::Phase, "phase", Required),
                Field(&Status::Detail, "detail", MayBeNull));
}

struct Item {
  int64_t ID = 0;
  std::string Name;
  friend bool operator==(const Item&, const Item&) = default;
};
constexpr auto JsonFields(const Item*) {
  // OmitEmpty governs writing and MayBeAbsent governs reading, and name carries both so that it
  // survives a round trip: Item{2, ""} is written as {"id":2}, which reads back as the same value.
  return Fields("test.Item", Field(&Item::ID, "id", Required),
                Field(&Item::Name, "name", MayBeAbsent | OmitEmpty));
}

// Covers the member shapes the codec handles: scalars, a nested record, lists, a map, an optional,
// raw text and a list with nullable elements. The defaulted equality compares Extra by its text,
// so two spellings of the same raw JSON count as different.
struct Session {
  std::string ID;
  Status State;
  std::vector<Item> Items;
  std::map<std::string, int32_t> Counts;
  std::optional<int64_t> Limit;
  bool Archived = false;
  double Cost = 0;
  // A narrow unsigned type, used to check both ends of the range: 256 and -1 are refused as out of
  // range rather than wrapped.
  uint8_t Level = 0;
  json::RawValue Extra;
  // Plain string elements refuse null in strict mode, unlike the optional elements of Slots, where
  // null becomes nullopt.
  std::vector<std::string> Tags;
  std::vector<std::optional<Item>> Slots;
  friend bool operator==(const Session&, const Session&) = default;
};
// Field order matters here. Members are written in this order, and the presence check reports the
// first missing one by it: {"extra":1,"cost":0} reports id, not status or items.
constexpr auto JsonFields(const Session*) {
  // Limit and Archived lack OmitEmpty, so a default Session still writes "limit":null and
  // "archived":false, whereas empty counts, tags and slots disappear from the output.
  return Fields(
      "test.Session", Field(&Session::ID, "id", Required),
      Field(&Session::State, "status", Required), Field(&Session::Items, "items", Required),
      Field(&Session::Counts, "counts", MayBeAbsent | OmitEmpty),
      Field(&Session::Limit, "limit", AbsentOrNull),
      Field(&Session::Archived, "archived", MayBeAbsent), Field(&Session::Cost, "cost", Required),
      Field(&Session::Level, "level", MayBeAbsent), Field(&Session::Extra, "extra", Required),
      Field(&Session::Tags, "tags", MayBeAbsent | OmitEmpty),
      Field(&Session::Slots, "slots", MayBeAbsent | OmitEmpty));
}
// Compiled once, in this file, through the declared hooks.
VELTRA_JSON_DECLARE(Session)
VELTRA_JSON_DEFINE(Session)

// Output-only marks: what is written and what is left out.
struct Output {
  // An empty optional marked MayBeNull is written as null; the next member is just as empty but is
  // left out because of OmitEmpty.
  std::optional<std::string> Null;
  std::optional<std::string> Omitted;
  std::vector<std::string> EmptyList;
  std::vector<std::string> OmittedList;
  // Tells an unset list from a set but empty one: the optional counts as empty only when it holds
  // no value, so a held empty list is written as [] despite OmitEmpty.
  std::optional<std::vector<std::string>> KeptEmpty;
  std::string EmptyText;
  int64_t Zero = 0;
  // Raw value with no text at all. Under Required it is written as null, since a member needs some
  // value; OmittedRaw, in the same state, is dropped by its mark.
  json::RawValue NoRaw;
  json::RawValue OmittedRaw;
  // Optional map values: a nullopt entry keeps its key and is written as null.
  std::map<std::string, std::optional<bool>> Choices;
  Status Nested;
};
constexpr auto JsonFields(const Output*) {
  return Fields("test.Output", Field(&Output::Null, "null", MayBeNull),
                Field(&Output::Omitted, "omitted", MayBeAbsent | OmitEmpty),
                Field(&Output::EmptyList, "empty_list", Required),
                Field(&Output::OmittedList, "omitted_list", OmitEmpty),
                Field(&Output::KeptEmpty, "kept_empty", Required | OmitEmpty),
                Field(&Output::EmptyText, "empty_text", Required),
                Field(&Output::Zero, "zero", OmitEmpty), Field(&Output::NoRaw, "no_raw", Required),
                Field(&Output::OmittedRaw, "omitted_raw", OmitEmpty),
                Field(&Output::Choices, "choices", Required),
                Field(&Output::Nested, "nested", OmitEmpty));
}

// Partial update record. The patch wrappers add a "not set" state apart from the value, so a
// member left alone is not written, while one set to null can be written as null.
struct Patch {
  json::PatchField<std::string> Model;
  // Has three states: not set, set to null and set to a value. PatchField above has no null state,
  // and decoding null into one is an error.
  json::NullablePatchField<std::string> Effort;
  json::NullablePatchField<std::string> Name;
  // The inner optional lets a caller set a patch that holds no value; encoding refuses that
  // instead of writing null.
  json::PatchField<std::optional<std::vector<std::string>>> Tools;
  json::PatchField<Status> Selection;
  std::string Label;
};
constexpr auto JsonFields(const Patch*) {
  // SortedFields orders the output by key, not by the order given here: disabled_tools, effort,
  // label, model, name, selection. Fields would keep the listed order.
  return json::SortedFields(
      "test.Patch", Field(&Patch::Model, "model", MayBeAbsent),
      Field(&Patch::Effort, "effort", AbsentOrNull), Field(&Patch::Name, "name", AbsentOrNull),
      Field(&Patch::Tools, "disabled_tools", MayBeAbsent),
      Field(&Patch::Selection, "selection", MayBeAbsent), Field(&Patch::Label, "label", Required));
}

struct Empty {};
// With no member pointer to deduce the record type from, Fields needs it spelled out.
constexpr auto JsonFields(const Empty*) { return Fields<Empty>("test.Empty"); }

// Sample with deliberate irregularities: counts out of key order, spaces and an escape inside
// extra, an escaped letter in tags, an item without a name and an unknown member. The decode and
// encode tests check what becomes of them.
const std::string kSession =
    R"({"id":"s1","status":{"phase":"running","detail":null},)"
    R"("items":[{"id":1,"name":"a"},{"id":2}],"counts":{"b":2,"a":1},"limit":null,)"
    R"("archived":true,"cost":0.25,"level":7,"extra":{ "x" : [1.10, "\u003c"] },)"
    R"("tags":["t\u00e9"],"slots":[null,{"id":3}],"unknown":{"deep":[1,2,3]}})";

// Decodes in strict mode. The check is EXPECT because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns one; after a failure the caller still gets
// whatever s holds.
Session decodeSession(std::string_view text) {
  Session s;
  veltra::Error err = json::Decode(text, s);
  EXPECT_FALSE(err) << err.Message();
  return s;
}

// Checks each Session member after one decode; the unknown member in the text must be ignored
// without an error.
TEST(Codec, DecodesRecordsStraightFromTheTape) {
  Session s = decodeSession(kSession);
  EXPECT_EQ(s.ID, "s1");
  EXPECT_EQ(s.State, (Status{"running", std::nullopt}));
  // The second item has no name in the text, which MayBeAbsent allows, so the member keeps its
  // empty default.
  EXPECT_EQ(s.Items, (std::vector<Item>{{1, "a"}, {2, ""}}));
  EXPECT_EQ(s.Counts, (std::map<std::string, int32_t>{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(s.Limit);
  EXPECT_TRUE(s.Archived);
  EXPECT_EQ(s.Cost, 0.25);
  EXPECT_EQ(s.Level, 7);
  EXPECT_EQ(s.Extra.text, R"({ "x" : [1.10, "\u003c"] })");  // exact bytes
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"t\xC3\xA9"}));
  ASSERT_EQ(s.Slots.size(), 2u);
  EXPECT_FALSE(s.Slots[0]);
  EXPECT_EQ(s.Slots[1], (Item{3, ""}));
}

// Encodes the decoded sample and compares the bytes, then decodes the result again to show that
// nothing but raw spacing is lost.
TEST(Codec, EncodesInDeclarationOrderWithMapsSorted) {
  Session s = decodeSession(kSession);
  auto out = json::Encode(s);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, R"({"id":"s1","status":{"phase":"running","detail":null},)"
                  R"("items":[{"id":1,"name":"a"},{"id":2}],"counts":{"a":1,"b":2},"limit":null,)"
                  R"("archived":true,"cost":0.25,"level":7,"extra":{"x":[1.10,"\u003c"]},)"
                  R"("tags":["t)"
                  "\xC3\xA9"
                  R"("],"slots":[null,{"id":3}]})");
  // And back again to the same record.
  Session again = decodeSession(*out);
  EXPECT_EQ(again.Extra.text, R"({"x":[1.10,"\u003c"]})");
  // Compaction changed the raw text, so Extra is levelled first; otherwise the whole-record
  // comparison would fail on spacing alone.
  again.Extra = s.Extra;
  EXPECT_EQ(again, s);
}

// Uses an indent of two spaces. The empty counts, tags and slots must leave no line or stray comma
// behind.
TEST(Codec, IndentedEncodingMatchesMarshalIndent) {
  Session s;
  s.ID = "s2";
  s.State.Phase = "idle";
  s.Items = {{5, "x"}};
  // Large enough to be written with an exponent, and the exponent carries its sign: 1e+21.
  s.Cost = 1e21;
  // Raw text is indented along with the rest, at its own depth, and an empty list stays as [] on
  // one line.
  s.Extra.text = R"({"k":[]})";
  auto out = json::Encode(s, 2);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, R"({
  "id": "s2",
  "status": {
    "phase": "idle",
    "detail": null
  },
  "items": [
    {
      "id": 5,
      "name": "x"
    }
  ],
  "limit": null,
  "archived": false,
  "cost": 1e+21,
  "level": 0,
  "extra": {
    "k": []
  }
})");
}

TEST(Codec, RawValueKeepsNumberTextThroughDecodeAndEncode) {
  Session s = decodeSession(
      R"({"id":"x","status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":1.10})");
  // Passing through a double would turn 1.10 into 1.1; raw text keeps the trailing zero in both
  // directions.
  EXPECT_EQ(s.Extra.text, "1.10");
  auto out = json::Encode(s);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find(R"("extra":1.10)"), std::string::npos) << *out;

  // A raw member that is null keeps "null"; its absence is a missing member.
  Session n = decodeSession(
      R"({"id":"x","status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":null})");
  EXPECT_EQ(n.Extra.text, "null");
  Session absent;
  auto err = json::Decode(R"({"id":"x","status":{"phase":"p","detail":null},"items":[],"cost":0})",
                          absent);
  // Here a true Error means failure. The rule for Extra is that null is a value and absence is
  // not.
  ASSERT_TRUE(err);
  EXPECT_EQ(veltra::As<json::DecodeError>(err)->PathText(), "extra");
}

// Encodes one Output twice, first with the omittable members empty and then with them filled, so
// each mark is seen acting both ways.
TEST(Codec, OutputMarks) {
  Output o;
  o.Choices = {{"b", std::nullopt}, {"a", true}};
  // Set but empty, so it must appear as []; resetting it further down must make the key vanish.
  o.KeptEmpty = std::vector<std::string>{};
  o.Nested.Phase = "p";
  auto out = json::Encode(o);
  ASSERT_TRUE(out.ok());
  // Omitted, OmittedList, Zero and OmittedRaw leave no key, while EmptyList, EmptyText and NoRaw
  // write [], "" and null because they are marked Required.
  EXPECT_EQ(*out, R"({"null":null,"empty_list":[],"kept_empty":[],"empty_text":"","no_raw":null,)"
                  R"("choices":{"a":true,"b":null},"nested":{"phase":"p","detail":null}})");

  o.Omitted = "set";
  o.OmittedList = {"x"};
  // Now the optional holds nothing, so OmitEmpty takes effect and kept_empty drops out although it
  // is also marked Required.
  o.KeptEmpty.reset();
  o.Zero = 3;
  // The spaces are there to show that raw text is compacted: the output holds [1].
  o.OmittedRaw.text = "[ 1 ]";
  out = json::Encode(o);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            R"({"null":null,"omitted":"set","empty_list":[],"omitted_list":["x"],"empty_text":"",)"
            R"("zero":3,"no_raw":null,"omitted_raw":[1],"choices":{"a":true,"b":null},)"
            R"("nested":{"phase":"p","detail":null}})");

  EXPECT_EQ(*json::Encode(Empty{}), "{}");
  EXPECT_EQ(*json::Encode(std::vector<int>{}), "[]");
  // Angle brackets are escaped in map keys as well as in values.
  EXPECT_EQ(*json::Encode(std::map<std::string, std::string>{{"<", ">"}}),
            R"({"\u003c":"\u003e"})");
}

// Covers the patch states on encoding, then on decoding.
TEST(Codec, PatchFields) {
  Patch p;
  p.Label = "";
  // Label is a plain string under Required, so it is written even when empty; the untouched patch
  // members write nothing.
  EXPECT_EQ(*json::Encode(p), R"({"label":""})");

  p.Model = json::SetPatch<std::string>("m");
  p.Effort = json::SetNullablePatch<std::string>("high");
  // Sets the field to null, which is not the same as leaving it unset: "name":null must appear in
  // the output.
  p.Name = json::SetNullablePatch<std::string>(std::nullopt);
  p.Selection = json::SetPatch(Status{"x", std::nullopt});
  // A set, empty list is a real value and is written as [].
  p.Tools = json::SetPatch(std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  auto out = json::Encode(p);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, R"({"disabled_tools":[],"effort":"high","label":"","model":"m","name":null,)"
                  R"("selection":{"phase":"x","detail":null}})");

  // Set, but holding no list. This is the state the encoder must reject, and the error comes back
  // in the result.
  p.Tools = json::SetPatch(std::optional<std::vector<std::string>>());
  auto bad = json::Encode(p);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "nonnullable patch field cannot be null");

  Patch d;
  // No error is expected, so ASSERT_FALSE means the decode succeeded. Model is missing, Name is
  // null and Effort has a value, one for each state.
  ASSERT_FALSE(json::Decode(R"({"name":null,"effort":"low","label":"l"})", d));
  EXPECT_FALSE(d.Model.present());
  EXPECT_TRUE(d.Name.is_null());
  EXPECT_EQ(d.Effort.value(), "low");
  auto nullPatch = json::Decode(R"({"model":null,"label":"l"})", d);
  ASSERT_TRUE(nullPatch);
  // MayBeAbsent lets model be left out but does not let it be null, so the reason is Null and not
  // WrongType.
  EXPECT_EQ(veltra::As<json::DecodeError>(nullPatch)->Reason, json::DecodeReason::Null);
}

// One strict decode failure: the input and the reason, path and message it must yield. The name is
// used to label a failing check.
struct Failure {
  std::string name;
  std::string text;
  json::DecodeReason reason;
  std::string path;
  std::string message;
};

TEST(Codec, StrictDecodeFailuresCarryTheirPath) {
  // Valid status, cost and extra, so a case built with doc has to supply id and items. The
  // overflow case writes out its whole text because its cost would repeat the one here.
  const std::string base = R"("status":{"phase":"p","detail":null},"cost":0,"extra":1)";
  auto doc = [&](std::string members) { return "{" + base + "," + members + "}"; };
  // Paths carry indexes and messages mostly do not: a string at items[3].id reads "Item.items.id",
  // the innermost record and then the keys. Missing and null errors do print the indexed path.
  // Numbers are judged by spelling as well as size, so 1.0 and 1e2 are refused for an int64
  // although both are whole.
  const std::vector<Failure> cases = {
      {"missing", R"({"status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":1})",
       json::DecodeReason::Missing, "id", "json: required member id is missing"},
      {"missing nested", doc(R"("id":"x","items":[{"name":"n"}])"), json::DecodeReason::Missing,
       "items[0].id", "json: required member items[0].id is missing"},
      {"null not allowed", doc(R"("id":null,"items":[])"), json::DecodeReason::Null, "id",
       "json: member id must not be null"},
      {"null optional not nullable", doc(R"("id":"x","items":[],"tags":null)"),
       json::DecodeReason::Null, "tags", "json: member tags must not be null"},
      {"null element", doc(R"("id":"x","items":[],"tags":["a",null])"),
       json::DecodeReason::NullElement, "tags[1]", "json: null at tags[1] is not a valid string"},
      {"wrong type deep", doc(R"("id":"x","items":[{"id":1},{"id":2},{"id":3},{"id":"4"}])"),
       json::DecodeReason::WrongType, "items[3].id",
       "json: Item.items.id: expected int64, got string"},
      {"not an array", doc(R"("id":"x","items":{})"), json::DecodeReason::WrongType, "items",
       "json: Session.items: expected []test.Item, got object"},
      {"not an object", doc(R"("id":"x","items":[],"counts":[1])"), json::DecodeReason::WrongType,
       "counts", "json: Session.counts: expected map[string]int32, got array"},
      {"map value", doc(R"("id":"x","items":[],"counts":{"a":1,"b":"2"})"),
       json::DecodeReason::WrongType, "counts.b",
       "json: Session.counts: expected int32, got string"},
      {"out of range", doc(R"("id":"x","items":[],"level":256)"), json::DecodeReason::NumberRange,
       "level", "json: Session.level: expected uint8, got number 256"},
      {"negative unsigned", doc(R"("id":"x","items":[],"level":-1)"),
       json::DecodeReason::NumberRange, "level",
       "json: Session.level: expected uint8, got number -1"},
      {"fraction", doc(R"("id":"x","items":[{"id":1.0}])"), json::DecodeReason::NumberRange,
       "items[0].id", "json: Item.items.id: expected int64, got number 1.0"},
      {"exponent", doc(R"("id":"x","items":[{"id":1e2}])"), json::DecodeReason::NumberRange,
       "items[0].id", "json: Item.items.id: expected int64, got number 1e2"},
      {"int32 range", doc(R"("id":"x","items":[],"counts":{"a":2147483648})"),
       json::DecodeReason::NumberRange, "counts.a",
       "json: Session.counts: expected int32, got number 2147483648"},
      {"double overflow",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":[],)"
       R"("cost":1e999,"extra":1})",
       json::DecodeReason::NumberRange, "cost",
       "json: Session.cost: expected float64, got number 1e999"},
      {"bool", doc(R"("id":"x","items":[],"archived":"yes")"), json::DecodeReason::WrongType,
       "archived", "json: Session.archived: expected bool, got string"},
      {"nested record kind", doc(R"("id":"x","items":["a"])"), json::DecodeReason::WrongType,
       "items[0]", "json: Session.items: expected test.Item, got string"},
      {"top level", "[]", json::DecodeReason::WrongType, "",
       "json: expected test.Session, got array"},
      {"null top level", "null", json::DecodeReason::NullElement, "",
       "json: null is not a valid test.Session"},
  };
  // The ASSERT checks end the whole test at the first case that yields no error or a different
  // error type; the EXPECT checks let later cases run.
  for (const Failure& c : cases) {
    Session s;
    veltra::Error err = json::Decode(c.text, s);
    ASSERT_TRUE(err) << c.name;
    const auto* de = veltra::As<json::DecodeError>(err);
    // Guards the dereferences below, since As yields a null pointer when the error is not a
    // DecodeError.
    ASSERT_NE(de, nullptr) << c.name << ": " << err.Message();
    EXPECT_EQ(de->Reason, c.reason) << c.name;
    EXPECT_EQ(de->PathText(), c.path) << c.name;
    EXPECT_EQ(err.Message(), c.message) << c.name;
  }

  // The structured path, element by element.
  Session s;
  auto err = json::Decode(doc(R"("id":"x","items":[{"id":1},{"id":true}])"), s);
  const auto* de = veltra::As<json::DecodeError>(err);
  ASSERT_NE(de, nullptr);
  using T = json::PathElement::Type;
  // Member elements carry a name and a zero index, index elements an empty name and the position.
  // Together these three spell items[1].id.
  EXPECT_EQ(de->Path, (std::vector<json::PathElement>{
                          {T::Member, "items", 0}, {T::Index, "", 1}, {T::Member, "id", 0}}));
  EXPECT_EQ(de->Expected, "int64");
  EXPECT_EQ(de->ExpectedKind, json::Kind::Number);
  EXPECT_EQ(de->Found, json::Kind::Bool);
  // The innermost record that owns the field, not the Session where decoding began.
  EXPECT_EQ(de->Record, "test.Item");
  // Indexes are left out, so every item in the list shares the same field path.
  EXPECT_EQ(de->FieldPath(), "items.id");

  // Syntax errors come from the reader, before any decoding.
  auto syntax = json::Decode(R"({"id":"x"} x)", s);
  // The text has a stray x after a complete object. The object also lacks required members, yet
  // the syntax error is what comes back.
  EXPECT_NE(veltra::As<json::SyntaxError>(syntax), nullptr);
}

TEST(Codec, PlainModeFollowsOrdinaryReadingRules) {
  const json::DecodeOptions plain{.mode = json::DecodeMode::Plain};
  Session s;
  // Starts with a value, so the check for "upper" proves that the member was overwritten.
  s.ID = "keep";
  // Items, cost and extra are missing, and phase and tags are null although their marks refuse it;
  // plain mode accepts all of this.
  ASSERT_FALSE(json::Decode(R"({"ID":"upper","status":{"phase":null},"tags":null})", s, plain));
  EXPECT_EQ(s.ID, "upper");  // matched without regard to case
  EXPECT_EQ(s.State.Phase, "");
  // Both members reach the field; the last one wins, as encoding/json does.
  ASSERT_FALSE(json::Decode(R"({"id":"exact","Id":"folded"})", s, plain));
  EXPECT_EQ(s.ID, "folded");
  // Type errors stay errors.
  EXPECT_TRUE(json::Decode(R"({"id":1})", s, plain));
  // Null elements become zero values.
  ASSERT_FALSE(json::Decode(R"({"tags":["a",null]})", s, plain));
  // The null becomes an empty string in its place, so the list keeps its length of two.
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", ""}));
}

// Strict decoding with member names matched without regard to ASCII case:
// the presence marks and type checks stay as they are.
TEST(Codec, StrictModeCanIgnoreKeyCase) {
  // The mode is left at its default, which is strict, so folding is the one thing that changes.
  const json::DecodeOptions folded{.ignore_key_case = true};
  const std::string upper =
      R"({"ID":"s1","STATUS":{"Phase":"running","DETAIL":null},"Items":[{"iD":1}],"COST":0.5,"Extra":1,)"
      R"("Counts":{"B":2}})";
  Session s;
  // Keys are folded at every level: "iD" inside an item matches id just as "STATUS" matches status
  // at the top.
  veltra::Error upperErr = json::Decode(upper, s, folded);
  ASSERT_FALSE(upperErr) << upperErr.Message();
  EXPECT_EQ(s.ID, "s1");
  EXPECT_EQ(s.State.Phase, "running");  // nested records too
  EXPECT_EQ(s.Items, (std::vector<Item>{{1, ""}}));
  EXPECT_EQ(s.Cost, 0.5);
  // Map keys are data, not member names: kept as they came.
  EXPECT_EQ(s.Counts, (std::map<std::string, int32_t>{{"B", 2}}));
  // By default the same text lacks its required members.
  EXPECT_EQ(json::Decode(upper, s).Message(), "json: required member id is missing");

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: decodes, and id is "want"
  };
  // Everything a Session requires except id, which the cases supply in differing case.
  const std::string rest = R"("status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":1)";
  const std::vector<Case> cases = {
      {"exact then folded: the last wins", R"({"id":"x","ID":"want",)" + rest + "}", ""},
      {"folded then exact: the last wins", R"({"Id":"x","id":"want",)" + rest + "}", ""},
      {"two folded", R"({"ID":"x","iD":"want",)" + rest + "}", ""},
      {"every repeat is checked", R"({"ID":null,"id":"want",)" + rest + "}",
       "json: member id must not be null"},
      {"a type error names the table's key", R"({"ID":1,)" + rest + "}",
       "json: Session.id: expected string, got number"},
      {"still required", R"({"ID":"want","status":{"phase":"p","detail":null},"cost":0,"extra":1})",
       "json: required member items is missing"},
      // Only ASCII letters fold: U+017F (long s) is not an "s".
      {"no Unicode folding",
       "{\"id\":\"want\",\"\u017Ftatus\":{\"phase\":\"p\",\"detail\":null},"
       "\"items\":[],\"cost\":0,\"extra\":1}",
       "json: required member status is missing"},
      {"escaped name", R"({"\u0049D":"want",)" + rest + "}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session got;
    veltra::Error err = json::Decode(c.text, got, folded);
    if (!c.error.empty()) {
      EXPECT_EQ(err.Message(), c.error);
      // A case that expects an error has nothing in got worth comparing.
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(got.ID, "want");
  }
}

// A repeated member replaces the earlier value whole, with no merging or appending.
TEST(Codec, RepeatedMembersLastWins) {
  Session s = decodeSession(
      R"({"id":"a","status":{"phase":"p","detail":"d"},"items":[{"id":1}],"cost":0,"extra":1,)"
      R"("id":"b","items":[],"status":{"phase":"q","detail":null}})");
  EXPECT_EQ(s.ID, "b");
  // The later empty list clears the item decoded from the first one.
  EXPECT_TRUE(s.Items.empty());
  // Detail was "d" in the first status; its null in the second must reset it rather than leave the
  // old text.
  EXPECT_EQ(s.State, (Status{"q", std::nullopt}));
}

// Members in declaration order are taken in one pass; any other order,
// unknown or escaped names in between, and repeats must come out the same as
// the record written in order.
TEST(Codec, MemberOrderDoesNotChangeTheRecord) {
  // Reference record, read from members in declaration order with counts, archived, tags and slots
  // left out. The texts below must decode to an equal value, so their extra is spelled [1]
  // throughout: raw text is compared byte for byte.
  const Session want = decodeSession(
      R"({"id":"s1","status":{"phase":"p","detail":null},"items":[{"id":1,"name":"a"}],)"
      R"("limit":4,"cost":0.5,"level":2,"extra":[1]})");
  const char* kDocs[] = {
      // a gap, then the rest in order
      R"({"id":"s1","status":{"detail":null,"phase":"p"},"items":[{"name":"a","id":1}],)"
      R"("limit":4,"cost":0.5,"level":2,"extra":[1]})",
      // reversed
      R"({"extra":[1],"level":2,"cost":0.5,"limit":4,"items":[{"id":1,"name":"a"}],)"
      R"("status":{"phase":"p","detail":null},"id":"s1"})",
      // unknown members inside the ordered run
      R"({"id":"s1","x":1,"status":{"phase":"p","y":[],"detail":null},"items":[{"id":1,"name":"a"}],)"
      R"("limit":4,"cost":0.5,"z":{},"level":2,"extra":[1]})",
      // an escaped name stands for its decoded form
      R"({"id":"s1","st\u0061tus":{"phase":"p","detail":null},"items":[{"id":1,"name":"a"}],)"
      R"("limit":4,"cost":0.5,"level":2,"extra":[1]})",
      // a member taken in order and repeated later: the last one wins
      R"({"id":"old","status":{"phase":"p","detail":null},"items":[{"id":1,"name":"a"}],)"
      R"("limit":4,"cost":0.5,"level":2,"extra":[1],"id":"s1"})",
      // a name differing only by case is not the field (strict mode)
      R"({"ID":"no","id":"s1","status":{"phase":"p","detail":null},"items":[{"id":1,"name":"a"}],)"
      R"("limit":4,"cost":0.5,"level":2,"extra":[1]})",
  };
  for (const char* doc : kDocs) {
    // Printing the text identifies the failing entry, as these have no names.
    EXPECT_EQ(decodeSession(doc), want) << doc;
  }

  // Failures keep their path and the first one in document order wins,
  // whether met in the ordered run or after it.
  const struct {
    const char* doc;
    const char* message;
  } kFailures[] = {
      {R"({"id":"s1","status":{"phase":"p","detail":null},"items":[{"id":1},{"id":"2"}],)"
       R"("cost":0,"extra":1})",
       "json: Item.items.id: expected int64, got string"},
      {R"({"status":{"phase":"p","detail":null},"id":"s1","items":[{"id":1},{"id":"2"}],)"
       R"("cost":0,"extra":1})",
       "json: Item.items.id: expected int64, got string"},
      {R"({"id":"s1","status":{"phase":"p","detail":null},"items":[],"cost":0})",
       "json: required member extra is missing"},
      {R"({"id":"s1","status":{"detail":null},"items":[],"cost":0,"extra":1})",
       "json: required member status.phase is missing"},
      {R"({"id":"s1","status":{"phase":"p","detail":null},"items":[],"cost":"x","id":2,"extra":1})",
       "json: Session.cost: expected float64, got string"},
  };
  // In the last entry, cost has the wrong type and a repeated id after it does too. Cost is
  // reported because it comes first in the text, though id is declared before it.
  for (const auto& c : kFailures) {
    Session s;
    veltra::Error err = json::Decode(c.doc, s);
    ASSERT_TRUE(err) << c.doc;
    EXPECT_EQ(err.Message(), c.message) << c.doc;
  }
}

TEST(Codec, EncodeFailures) {
  Session s;
  // Raw text is free to hold anything until it is encoded, which is when it gets checked.
  s.Extra.text = "{bad}";
  auto out = json::Encode(s);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().Message().find("invalid raw JSON value"), std::string::npos);
  // The message is matched in part, but the error must still give access to the underlying
  // SyntaxError.
  EXPECT_NE(veltra::As<json::SyntaxError>(out.error()), nullptr);

  // Makes the raw value valid again, so that the NaN is the sole thing wrong with the record; JSON
  // has no way to write it.
  s.Extra.text = "1";
  s.Cost = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::Encode(s).error().Message(), "json: unsupported value: NaN");
}

// The whole-tree presence check, as a reply is validated before decoding.
TEST(Codec, CheckPresence) {
  struct Case {
    std::string name;
    std::string text;
    std::string path;  // empty: passes
    // Defaults to Missing, the commonest outcome here; cases that fail for another reason name it.
    json::DecodeReason reason = json::DecodeReason::Missing;
  };
  // Scalar types are ignored, so an id of 7 passes, but a list or record of the wrong kind is
  // refused, since its contents could not be checked. Null is accepted where the marks or an
  // optional element type allow it.
  const std::vector<Case> cases = {
      {"complete", kSession, ""},
      {"type errors are left to decoding",
       R"({"id":7,"status":{"phase":1,"detail":null},"items":[],"cost":"x","extra":1})", ""},
      // The missing member is found even though a type error comes first.
      {"missing after type error",
       R"({"id":7,"status":{"phase":1,"detail":null},"items":[],"cost":"x"})", "extra"},
      {"declaration order", R"({"extra":1,"cost":0})", "id"},
      {"nested missing", R"({"id":"x","status":{"detail":null},"items":[],"cost":0,"extra":1})",
       "status.phase"},
      {"nullable nested may not be missing",
       R"({"id":"x","status":{"phase":"p"},"items":[],"cost":0,"extra":1})", "status.detail"},
      {"null where required",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":null,"cost":0,"extra":1})",
       "items", json::DecodeReason::Null},
      {"raw accepts null",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":null})", ""},
      {"list not array",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":{},"cost":0,"extra":1})", "items",
       json::DecodeReason::WrongType},
      {"record not object", R"({"id":"x","status":[],"items":[],"cost":0,"extra":1})", "status",
       json::DecodeReason::WrongType},
      {"null string element",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":1,)"
       R"("tags":[null]})",
       "tags[0]", json::DecodeReason::NullElement},
      {"null optional record element",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":1,)"
       R"("slots":[null]})",
       ""},
      {"element missing member",
       R"({"id":"x","status":{"phase":"p","detail":null},"items":[{"id":1},{}],"cost":0,)"
       R"("extra":1})",
       "items[1].id"},
      {"other case does not count",
       R"({"ID":"x","status":{"phase":"p","detail":null},"items":[],"cost":0,"extra":1})", "id"},
      {"not an object", "[]", "", json::DecodeReason::WrongType},
  };
  for (const Case& c : cases) {
    // The check runs on the parsed tree, and no Session is filled in.
    auto doc = json::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.name;
    veltra::Error err = json::CheckPresence<Session>(doc->Root());
    // A failure at the root also has an empty path, so the path alone cannot tell it from a pass.
    // Another root-level failure case would have to be excluded here as well.
    const bool expectPass = c.path.empty() && c.name != "not an object";
    if (expectPass) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      continue;
    }
    const auto* de = veltra::As<json::DecodeError>(err);
    ASSERT_NE(de, nullptr) << c.name;
    EXPECT_EQ(de->PathText(), c.path) << c.name;
    EXPECT_EQ(de->Reason, c.reason) << c.name;
  }
  auto doc = json::Parse(R"({"id":"x","status":[],"items":[],"cost":0,"extra":1})");
  const veltra::Error err = json::CheckPresence<Session>(doc->Root());
  const auto* de = veltra::As<json::DecodeError>(err);
  ASSERT_NE(de, nullptr);
  // Besides the path, the error says what was wanted, both as a JSON kind and as the record name
  // from the field table.
  EXPECT_EQ(de->ExpectedKind, json::Kind::Object);
  EXPECT_EQ(de->Expected, "test.Status");
}

TEST(Codec, TypeNames) {
  EXPECT_EQ(json::TypeName<std::string>(), "string");
  EXPECT_EQ(json::TypeName<int64_t>(), "int64");
  EXPECT_EQ(json::TypeName<uint16_t>(), "uint16");
  EXPECT_EQ(json::TypeName<double>(), "float64");
  EXPECT_EQ(json::TypeName<bool>(), "bool");
  // Names are built from the inside out: an optional adds a star, a vector adds brackets, and a
  // record uses the name from its table. Decode errors print them after "expected".
  EXPECT_EQ(json::TypeName<std::vector<std::optional<Item>>>(), "[]*test.Item");
  // The extra parentheses keep the comma between the map's template arguments from splitting the
  // macro's arguments.
  EXPECT_EQ((json::TypeName<std::map<std::string, std::vector<std::string>>>()),
            "map[string][]string");
  EXPECT_EQ(json::TypeName<json::RawValue>(), "json.RawMessage");
}

// Decodes and encodes values that are not records, and uses the Decode form that returns a result
// holding either the value or an error.
TEST(Codec, ScalarsAndContainersAtTheTop) {
  EXPECT_EQ(*json::Encode(std::string("a<b")), R"("a\u003cb")");
  // std::vector<bool> packs its elements and hands out proxies instead of bool references, so it
  // is worth testing in both directions apart from other lists.
  EXPECT_EQ(*json::Encode(std::vector<bool>{true, false}), "[true,false]");
  auto bools = json::Decode<std::vector<bool>>("[true,false,true]");
  ASSERT_TRUE(bools.ok());
  EXPECT_EQ(*bools, (std::vector<bool>{true, false, true}));
  auto ints = json::Decode<std::vector<int8_t>>("[127,-128]");
  ASSERT_TRUE(ints.ok());
  // int8_t is a character type in C++, so this also shows that the elements are written as
  // numbers.
  EXPECT_EQ(*json::Encode(*ints), "[127,-128]");
  EXPECT_FALSE(json::Decode<std::vector<int8_t>>("[128]").ok());
  auto m = json::Decode<std::map<std::string, std::optional<bool>>>(R"({"a":null,"b":false})");
  ASSERT_TRUE(m.ok());
  // The key stays in the map with an empty value; at would throw if the null entry had been
  // dropped.
  EXPECT_EQ(m->at("a"), std::nullopt);
  EXPECT_EQ(m->at("b"), false);
  auto u = json::Decode<uint64_t>("18446744073709551615");
  ASSERT_TRUE(u.ok());
  // The largest uint64 does not fit in int64, so unsigned values need their own path to arrive
  // intact.
  EXPECT_EQ(*u, UINT64_MAX);
}

// Short integers are converted in line and long ones by the general
// conversion: both sides of the 18-byte boundary, the int64 limits and one
// past them, and the narrow types' ranges.
TEST(Codec, SignedIntegersOnBothSidesOfTheQuickConversion) {
  const struct {
    const char* text;
    // The sign counts towards the length: 18 nines make 18 bytes, and the same digits with a minus
    // make 19, which puts them on the other side of the boundary.
    std::optional<int64_t> want;  // nullopt: refused
  } kCases[] = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"-7", -7},
      {"999999999999999999", 999999999999999999},    // 18 bytes
      {"-99999999999999999", -99999999999999999},    // 18 bytes
      {"-999999999999999999", -999999999999999999},  // 19 bytes
      {"1000000000000000000", 1000000000000000000},  // 19 bytes
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto got = json::Decode<int64_t>(c.text);
    if (c.want) {
      // Must be ASSERT, because the next line reads the value and there is none after an error.
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.ok()) << c.text;
    }
  }
  // Any nine-digit number fits in an int32, whose maximum is 2147483647, but a ten-digit one may
  // not, so both lengths are tried.
  EXPECT_EQ(*json::Decode<int32_t>("-999999999"), -999999999);  // nine digits
  EXPECT_EQ(*json::Decode<int32_t>("1000000000"), 1000000000);  // ten
  EXPECT_EQ(*json::Decode<int8_t>("-128"), INT8_MIN);
  EXPECT_FALSE(json::Decode<int8_t>("128").ok());
  EXPECT_FALSE(json::Decode<int8_t>("-129").ok());
  EXPECT_EQ(*json::Decode<int32_t>("-2147483648"), INT32_MIN);
  EXPECT_FALSE(json::Decode<int32_t>("2147483648").ok());
  // One below the int16 minimum of -32768; it must be refused, not wrapped to 32767.
  EXPECT_FALSE(json::Decode<int16_t>("-32769").ok());
}

}  // namespace codectest
