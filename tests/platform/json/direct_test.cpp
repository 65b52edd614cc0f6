// Decoding straight from the bytes against parsing and strict decoding of
// the tape, over a table of bodies: the same answer, the same record, and a
// refused body leaving nothing that the tape's decoding does not write again.
#include "platform/json/direct.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace directtest {

namespace json = veltra::json;
using json::AbsentOrNull;
using json::Field;
using json::Fields;
using json::MayBeAbsent;
using json::MayBeNull;
using json::OmitEmpty;
using json::Required;

struct Leaf {
  std::string Name;
  std::optional<int64_t> Count;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
constexpr auto JsonFields(const Leaf*) {
  return Fields("test.Leaf", Field(&Leaf::Name, "name", Required),
                Field(&Leaf::Count, "count", AbsentOrNull));
}

struct Record {
  std::string ID;
  int64_t Depth = 0;
  uint8_t Level = 0;
  int32_t Small = 0;
  uint64_t Big = 0;
  double Cost = 0;
  bool Closed = false;
  std::optional<std::string> Note;
  Leaf Main;
  std::optional<Leaf> Extra;
  std::vector<Leaf> Leaves;
  std::vector<bool> Flags;
  std::vector<std::optional<int64_t>> Slots;
  std::map<std::string, std::string> Labels;
  json::RawValue Raw;
  json::PatchField<std::string> Title;
  json::NullablePatchField<int64_t> Limit;
  std::vector<std::string> Tags;
  friend bool operator==(const Record&, const Record&) = default;
};
constexpr auto JsonFields(const Record*) {
  return Fields(
      "test.Record", Field(&Record::ID, "id", Required), Field(&Record::Depth, "depth", Required),
      Field(&Record::Level, "level", MayBeAbsent), Field(&Record::Small, "small", MayBeAbsent),
      Field(&Record::Big, "big", MayBeAbsent), Field(&Record::Cost, "cost", MayBeAbsent),
      Field(&Record::Closed, "closed", Required), Field(&Record::Note, "note", MayBeNull),
      Field(&Record::Main, "main", Required), Field(&Record::Extra, "extra", AbsentOrNull),
      Field(&Record::Leaves, "leaves", Required), Field(&Record::Flags, "flags", MayBeAbsent),
      Field(&Record::Slots, "slots", MayBeAbsent), Field(&Record::Labels, "labels", AbsentOrNull),
      Field(&Record::Raw, "raw", MayBeAbsent), Field(&Record::Title, "title", MayBeAbsent),
      Field(&Record::Limit, "limit", MayBeAbsent),
      Field(&Record::Tags, "tags", MayBeAbsent | MayBeNull | OmitEmpty));
}

// A record with a decoding of its own: never decoded directly.
struct Custom {
  std::string Text;
  friend bool operator==(const Custom&, const Custom&) = default;
};
bool JsonDecode(json::Value v, Custom& out, json::DecodeContext& ctx) {
  if (!v.IsString()) return ctx.FailWrongType(v, json::Kind::String, "Custom");
  v.AssignString(out.Text);
  return true;
}
struct Holder {
  Custom Value;
  friend bool operator==(const Holder&, const Holder&) = default;
};
constexpr auto JsonFields(const Holder*) {
  return Fields("test.Holder", Field(&Holder::Value, "value", Required));
}

// The usual path: the reader's parse, then strict decoding of the tape; a
// member matching a field only without regard to case counts as refused,
// as for a daemon reply.
template <typename T>
bool tapeDecode(std::string_view body, T& out) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return false;
  json::DecodeContext ctx(json::DecodeMode::Strict);
  return json::DecodeWith(doc->Root(), out, ctx) && !ctx.SawCaseVariant();
}

// Both paths over body: direct decoding answers exactly when the usual path
// does (direct says whether this type is one it decodes at all), with the
// same record; after a refusal, the usual path over what direct decoding
// left gives what it gives over a fresh record.
template <typename T>
bool expectSame(std::string_view body, bool direct = true) {
  SCOPED_TRACE(std::string(body));
  T viaDirect;
  T viaTape;
  const bool directOK = json::DecodeDirect(body, viaDirect);
  const bool tapeOK = tapeDecode(body, viaTape);
  if (direct) {
    EXPECT_EQ(directOK, tapeOK);
  } else {
    EXPECT_FALSE(directOK);
  }
  if (directOK) {
    EXPECT_TRUE(viaDirect == viaTape);
  } else {
    const bool againOK = tapeDecode(body, viaDirect);
    EXPECT_EQ(againOK, tapeOK);
    if (againOK) {
      EXPECT_TRUE(viaDirect == viaTape);
    }
  }
  return tapeOK;
}

constexpr std::string_view kUsual =
    R"({"id":"s-1","depth":3,"level":7,"small":-5,"big":18446744073709551615,"cost":1.5e3,)"
    R"("closed":true,"note":"a \"note\"\n","main":{"name":"m","count":4},)"
    R"("extra":{"name":"x"},"leaves":[{"name":"a"},{"name":"b","count":null}],)"
    R"("flags":[true,false,true],"slots":[1,null,3],"labels":{"k":"v","k2":"w"},)"
    R"("raw":{"a": [1, 2.50, "x"]},"title":"t","limit":null,"tags":["x","y"]})";

TEST(DecodeDirect, TheUsualBodyIsDecodedInOnePass) {
  Record r;
  ASSERT_TRUE(json::DecodeDirect(kUsual, r));
  EXPECT_EQ(r.ID, "s-1");
  EXPECT_EQ(r.Big, UINT64_MAX);
  EXPECT_EQ(r.Note, "a \"note\"\n");
  EXPECT_EQ(r.Raw.text, R"({"a": [1, 2.50, "x"]})");
  EXPECT_TRUE(r.Title.present());
  EXPECT_TRUE(r.Limit.is_null());
  EXPECT_EQ(r.Leaves.size(), 2u);
  EXPECT_EQ(r.Slots, (std::vector<std::optional<int64_t>>{1, std::nullopt, 3}));
  expectSame<Record>(kUsual);
}

TEST(DecodeDirect, AgreesWithTheTapeOverValidBodies) {
  const std::string_view bodies[] = {
      // the least a valid record has, with white space everywhere
      R"({"id":"","depth":0,"closed":false,"note":null,"main":{"name":""},"leaves":[]})",
      " \n{ \"id\" : \"a\" ,\t\"depth\" :1, \"closed\":false,\"note\":null,\r\n"
      R"("main" : { "name" : "n" } , "leaves" : [ { "name" : "l" } ] } )",
      // another member order
      R"({"leaves":[],"main":{"count":1,"name":"n"},"note":"x","closed":true,"depth":-9,"id":"b"})",
      // unknown members of every kind, among the known ones
      R"({"zz":{"a":[1,{"b":null}],"c":"\u00e9"},"id":"c","depth":1,"q":[],"closed":false,)"
      R"("note":null,"w":-0.5e-3,"main":{"name":"n","more":true},"leaves":[],"end":false})",
      // escapes in values and member names; surrogate pairs, lone ones
      R"({"\u0069d":"\ud83d\ude00\ud800x\/\\\b\f\r\t","depth":1,"closed":false,"note":null,)"
      R"("main":{"n\u0061me":"\u00e9"},"leaves":[],"labels":{"\u006b":"\"","k":"\\"}})",
      // repeated members: the last wins, a record's repeat merges into the first
      R"({"id":"a","id":"b","depth":1,"depth":2,"closed":false,"note":null,"main":{"name":"n"},)"
      R"("main":{"name":"m","count":2},"extra":{"name":"x","count":1},"extra":{"name":"y"},)"
      R"("leaves":[{"name":"1"}],"leaves":[],"labels":{"a":"1","a":"2"},"flags":[true],"flags":[]})",
      // nulls where they may stand
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n","count":null},)"
      R"("extra":null,"leaves":[],"labels":null,"raw":null,"limit":null,"tags":null})",
      // numbers at their bounds
      R"({"id":"a","depth":-9223372036854775808,"level":255,"small":-2147483648,"big":0,)"
      R"("cost":-0,"closed":false,"note":null,"main":{"name":"n","count":9223372036854775807},"leaves":[]})",
      R"({"id":"a","depth":123456789012,"cost":1e-400,"closed":false,"note":null,)"
      R"("main":{"name":"n"},"leaves":[],"raw":12345678901234567890123})",
      // non-ASCII text and a long string crossing many blocks
      "{\"id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 caf\xc3\xa9\",\"depth\":1,\"closed\":false,"
      "\"note\":\"0123456789abcdef0123456789abcdef0123456789abcdef\\n0123456789abcdef\","
      "\"main\":{\"name\":\"n\"},\"leaves\":[]}",
  };
  for (std::string_view body : bodies) EXPECT_TRUE(expectSame<Record>(body)) << body;
}

TEST(DecodeDirect, RefusesWhatTheTapeRefuses) {
  const std::string_view bodies[] = {
      // missing required members, at the top and deeper
      R"({"depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[{}]})",
      // null where it may not stand
      R"({"id":null,"depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":null,"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[null]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"title":null})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"flags":[null]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"labels":{"k":null}})",
      // wrong types
      R"({"id":1,"depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":"1","closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":0,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":[],"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":{}})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"labels":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"cost":"1"})",
      // a repeated member must be valid each time
      R"({"id":1,"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // numbers the fields cannot hold
      R"({"id":"a","depth":1.0,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1e2,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":9223372036854775808,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"level":256,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"small":2147483648,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"big":-0,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"big":18446744073709551616,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"cost":1e400,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // a member that matches a field only without regard to case
      R"({"id":"a","ID":"b","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // syntax: trailing content, commas, bad escapes, bad UTF-8, leading zeros
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]} x)",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[1,]})",
      R"({"id":"\x","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"\u12g4","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      "{\"id\":\"\xc3\",\"depth\":1,\"closed\":false,\"note\":null,\"main\":{\"name\":\"n\"},"
      "\"leaves\":[]}",
      "{\"id\":\"\xed\xa0\x80\",\"depth\":1,\"closed\":false,\"note\":null,\"main\":{\"name\":"
      "\"n\"},\"leaves\":[]}",
      "{\"id\":\"a\tb\",\"depth\":1,\"closed\":false,\"note\":null,\"main\":{\"name\":\"n\"},"
      "\"leaves\":[]}",
      R"({"id":"a","depth":01,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":-,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":fals,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":nul,"main":{"name":"n"},"leaves":[]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"u":[1 2]})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"u":{"a" 1}})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"u":+1})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"u":1.})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"u":1e})",
      R"({"id":"a"  "depth":1})",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[])",
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[)",
      R"({"id")",
      R"({)",
      "",
      "null",
      "[]",
      R"("text")",
  };
  for (std::string_view body : bodies) EXPECT_FALSE(expectSame<Record>(body)) << body;
}

TEST(DecodeDirect, NestingLimitIsTheReaders) {
  // An unknown member nested to the limit is read; one level more is not.
  auto nested = [](size_t levels) {
    std::string inner(levels, '[');
    inner.append(levels, ']');
    return R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"u":)" +
           inner + "}";
  };
  expectSame<Record>(nested(510));
  expectSame<Record>(nested(511));
  expectSame<Record>(nested(512));
  Record r;
  EXPECT_TRUE(json::DecodeDirect(nested(511), r));
  EXPECT_FALSE(json::DecodeDirect(nested(512), r));
}

TEST(DecodeDirect, LeavesOwnDecodingToTheUsualPath) {
  expectSame<Holder>(R"({"value":"x"})", false);
  expectSame<Holder>(R"({"value":1})", false);
}

TEST(DecodeDirect, ListsOfRecordsOfAnyLengthAndSpread) {
  // The room a list is given comes from its first element; a small first
  // element before large ones, and a large one before small ones, read the
  // same as the tape.
  std::string body =
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[)";
  body += R"({"name":""})";
  for (int i = 0; i < 300; ++i)
    body += R"(,{"name":")" + std::string(static_cast<size_t>(i), 'x') + "\"}";
  body += "]}";
  EXPECT_TRUE(expectSame<Record>(body));
  std::string wide =
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[)";
  wide += R"({"name":")" + std::string(5000, 'y') + "\"}";
  for (int i = 0; i < 50; ++i) wide += R"(,{"name":"z"})";
  wide += R"(],"u":")" + std::string(100000, 'u') + "\"}";
  EXPECT_TRUE(expectSame<Record>(wide));
  Record r;
  ASSERT_TRUE(json::DecodeDirect(wide, r));
  EXPECT_EQ(r.Leaves.size(), 51u);
  EXPECT_LE(r.Leaves.capacity(), 2 * r.Leaves.size() + 16);
}

// A list element larger in memory than in its text, counting the moves of
// its elements (a list that grows moves every element it holds).
struct Bulky {
  std::string Name;
  struct moves {
    static inline int count = 0;
    moves() = default;
    moves(const moves&) = default;
    moves(moves&&) noexcept { ++count; }
    moves& operator=(const moves&) = default;
    moves& operator=(moves&&) noexcept = default;
  } counted;
};
constexpr auto JsonFields(const Bulky*) {
  return Fields("test.Bulky", Field(&Bulky::Name, "n", Required));
}
struct BulkyList {
  std::vector<Bulky> Items;
};
constexpr auto JsonFields(const BulkyList*) {
  return Fields("test.BulkyList", Field(&BulkyList::Items, "items", Required));
}

TEST(DecodeDirect, ListOfRecordsLargerThanTheirTextIsNotMovedWhileItGrows) {
  // Each element is about 12 bytes written and 40 held, the first one a
  // byte longer than the rest: the room reserved at the second element
  // holds them all, so only the first one moves, into that room.
  std::string body = R"({"items":[)";
  for (int i = 0; i < 1000; ++i) {
    body += i ? R"(,{"n":")" : R"({"n":")";
    body += std::to_string(i ? 1000 + i : 10000) + "\"}";
  }
  body += "]}";
  BulkyList list;
  Bulky::moves::count = 0;
  ASSERT_TRUE(json::DecodeDirect(body, list));
  ASSERT_EQ(list.Items.size(), 1000u);
  EXPECT_EQ(list.Items[999].Name, "1999");
  EXPECT_LE(Bulky::moves::count, 1);
  EXPECT_LE(list.Items.capacity(), 2 * list.Items.size() + 16);
}

// Escapes are resolved during the scan, a block at a time, so where an
// escape or a multi-byte character falls within a block, and what follows
// it, must not matter: every offset, every kind, valid and not.
TEST(DecodeDirect, EscapesAtEveryOffsetOfABlock) {
  const std::string_view pieces[] = {
      "\\n",      "\\\"",         "\\\\",           "\\/",
      "\\u00e9",  "\\u20ac",      "\\ud83d\\ude00", "\\ud800",
      "\xc3\xa9", "\\t\\r\\b\\f", "\\ud83dx",       "\\udc00\\ud800"};
  const std::string_view bad[] = {"\\x", "\\u12", "\\u00g0", "\x01", "\xc3", "\xed\xa0\x80", "\\"};
  auto body = [](const std::string& text) {
    return R"({"id":")" + text + R"(","depth":1,"closed":false,"note":")" + text +
           R"(","main":{"name":")" + text + R"("},"leaves":[],"tags":[")" + text + R"(","x"]})";
  };
  for (size_t offset = 0; offset < 40; ++offset) {
    const std::string lead(offset, 'a');
    for (std::string_view piece : pieces) {
      // the piece alone, twice in a row, and before a long plain run
      EXPECT_TRUE(expectSame<Record>(body(lead + std::string(piece))));
      EXPECT_TRUE(expectSame<Record>(body(lead + std::string(piece) + std::string(piece) + "z")));
      EXPECT_TRUE(expectSame<Record>(
          body(lead + std::string(piece) + std::string(37, 'q') + std::string(pieces[0]))));
    }
    for (std::string_view piece : bad) {
      EXPECT_FALSE(expectSame<Record>(body(lead + "\\n" + std::string(piece) + "z")));
    }
    // input that ends inside an escaped string
    const std::string cut = R"({"id":")" + lead + "\\n" + lead;
    EXPECT_FALSE(expectSame<Record>(cut));
    EXPECT_FALSE(expectSame<Record>(cut + "\\"));
  }
}

// Strings with escapes are read a block at a time, the escapes found from
// the block's masks, both where the text is decoded (a string field) and
// where it is checked and kept as it stands (a raw value, a member that no
// field takes, a map's key): a second escape or multi-byte character at
// every distance from the first, across a block's end, valid and not.
TEST(DecodeDirect, EscapesAtEveryDistanceFromTheFirst) {
  const std::string_view pieces[] = {"\\n",
                                     "\\\"",
                                     "\\\\",
                                     "\\u00e9",
                                     "\\ud83d\\ude00",
                                     "\xc3\xa9",
                                     "\xe2\x82\xac",
                                     "\xf0\x9f\x98\x80",
                                     "\\/"};
  const std::string_view bad[] = {"\\x", "\\u12", "\\u00g0", "\x01", "\xc3", "\xed\xa0\x80"};
  auto body = [](const std::string& text) {
    return R"({"id":"a","depth":1,"closed":false,"note":")" + text +
           R"(","main":{"name":"n"},"leaves":[],"u":[")" + text + R"("],"labels":{")" + text +
           R"(":"v"},"raw":")" + text + R"(","tags":[")" + text + R"("]})";
  };
  for (size_t gap = 0; gap < 136; gap += gap < 72 ? 1 : 7) {
    const std::string run(gap, 'q');
    for (std::string_view piece : pieces) {
      EXPECT_TRUE(expectSame<Record>(body("\\t" + run + std::string(piece))));
      EXPECT_TRUE(expectSame<Record>(body("\\t" + run + std::string(piece) + run + "\\n")));
      EXPECT_TRUE(expectSame<Record>(body("\\t" + run + std::string(piece) + std::string(piece))));
    }
    for (std::string_view piece : bad) {
      EXPECT_FALSE(expectSame<Record>(body("\\t" + run + std::string(piece) + "zz")));
    }
    // input that ends inside the text, at or after an escape
    const std::string cut = R"({"id":"a","u":"\t)" + run;
    EXPECT_FALSE(expectSame<Record>(cut));
    EXPECT_FALSE(expectSame<Record>(cut + "\\"));
    EXPECT_FALSE(expectSame<Record>(cut + "\\u00"));
  }
}

// Members taken in the table's order: a run of absent fields is passed over
// on the bytes, and a field named after the order moved on is still read.
TEST(DecodeDirect, AbsentFieldsAndMembersOutOfOrder) {
  const std::string_view bodies[] = {
      // every field that may be absent is, between the ones that must be there
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // the last field first, then the rest in order
      R"({"tags":["t"],"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // fields earlier in the table after later ones, and repeated
      R"({"id":"a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"tags":["t"],)"
      R"("level":3,"big":4,"level":5,"id":"b"})",
      R"({"id":"a","limit":2,"depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // an unknown member where an absent field would stand, and at the end
      R"({"id":"a","depth":1,"lvl":7,"level":2,"closed":false,"note":null,"main":{"name":"n"},)"
      R"("leaves":[],"zz":null})",
  };
  for (std::string_view body : bodies) EXPECT_TRUE(expectSame<Record>(body)) << body;
  Record r;
  ASSERT_TRUE(json::DecodeDirect(bodies[2], r));
  EXPECT_EQ(r.ID, "b");
  EXPECT_EQ(r.Level, 5);
  EXPECT_EQ(r.Big, 4u);
  // a required field named only out of order is still found, and its
  // absence still refused
  EXPECT_TRUE(expectSame<Record>(
      R"({"depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"id":"z"})"));
  EXPECT_FALSE(expectSame<Record>(
      R"({"depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[],"ID":"z"})"));
}

// Integers read in the scan itself, and member names matched in the bytes
// where the table's order is followed: near misses of both.
TEST(DecodeDirect, IntegersAndNamesReadInTheScan) {
  auto withDepth = [](std::string_view depth) {
    return R"({"id":"a","depth":)" + std::string(depth) +
           R"(,"closed":false,"note":null,"main":{"name":"n","count":)" + std::string(depth) +
           R"(},"leaves":[]})";
  };
  const std::string_view good[] = {"0",
                                   "-0",
                                   "7",
                                   "-7",
                                   "123456789012345678",
                                   "-123456789012345678",
                                   "1234567890123456789",
                                   "9223372036854775807",
                                   "-9223372036854775808",
                                   "0 ",
                                   "5\n"};
  for (std::string_view d : good) EXPECT_TRUE(expectSame<Record>(withDepth(d))) << d;
  const std::string_view refused[] = {"00",
                                      "01",
                                      "-01",
                                      "0.5",
                                      "0e1",
                                      "1E2",
                                      "-",
                                      "--1",
                                      "1a",
                                      "9223372036854775808",
                                      "12345678901234567890",
                                      "-9223372036854775809"};
  for (std::string_view d : refused) EXPECT_FALSE(expectSame<Record>(withDepth(d))) << d;

  const std::string_view names[] = {
      // white space around names and colons, in the table's order
      R"({"id" :"a", "depth"	:1 ,"closed" : false,"note":null,"main":{"name" :"n"},"leaves":[]})",
      // names that are a prefix of the next field's, or extend it
      R"({"i":0,"id":"a","idx":1,"depth":1,"deptha":2,"closed":false,"note":null,"main":{"nam":1,"name":"n","names":2},"leaves":[]})",
      // a name written with an escape where the plain one is expected
      R"({"\u0069d":"a","d\u0065pth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      // the expected name followed by something other than a colon
      R"({"id""a","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})",
      R"({"id" "a","depth":1})",
      // input that ends at or inside an expected name
      R"({"id":"a","depth")",
      R"({"id":"a","depth)",
      R"({"id":"a","dep)",
      R"({"id":"a",")",
      R"({"id":"a",)",
  };
  for (std::string_view body : names) expectSame<Record>(body);
  EXPECT_TRUE(expectSame<Record>(names[0]));
  EXPECT_TRUE(expectSame<Record>(names[1]));
  EXPECT_TRUE(expectSame<Record>(names[2]));
}

// A record decoded into again, as a reused target is: text that fits the
// buffer a string already has is written in place, and the result is what
// the tape gives over the same sequence.
TEST(DecodeDirect, DecodingIntoAFilledRecord) {
  const std::string first =
      R"({"id":")" + std::string(100, 'x') +
      R"(","depth":1,"closed":false,"note":"short","main":{"name":"n"},"leaves":[],"tags":["a\nb","c"]})";
  const std::string second = R"({"id":"y\"z","depth":2,"closed":true,"note":")" +
                             std::string(300, 'w') +
                             R"(","main":{"name":"\u00e9"},"leaves":[],"tags":["d"]})";
  Record viaDirect;
  Record viaTape;
  ASSERT_TRUE(json::DecodeDirect(first, viaDirect));
  ASSERT_TRUE(tapeDecode(first, viaTape));
  ASSERT_TRUE(json::DecodeDirect(second, viaDirect));
  ASSERT_TRUE(tapeDecode(second, viaTape));
  EXPECT_TRUE(viaDirect == viaTape);
  EXPECT_EQ(viaDirect.ID, "y\"z");
  EXPECT_EQ(viaDirect.Note, std::string(300, 'w'));
}

// A list that holds elements already is decoded into them, their room
// kept; each must still end as a new element would: members the input
// leaves out, or sets to null where null keeps a member as it is, back at
// their start values (not zero: Rank starts at 7, Label at "none"),
// records and lists inside taken back as well, and elements past the new
// list's end gone. Each step is checked against the tape over the same
// sequence, which makes every element afresh.
struct Row {
  std::string ID;
  int64_t Rank = 7;
  std::string Label = "none";
  Leaf Main;
  std::optional<Leaf> Extra;
  std::vector<Leaf> Leaves;
  std::vector<std::string> Tags;
  friend bool operator==(const Row&, const Row&) = default;
};
constexpr auto JsonFields(const Row*) {
  return Fields("test.Row", Field(&Row::ID, "id", Required),
                Field(&Row::Rank, "rank", AbsentOrNull), Field(&Row::Label, "label", MayBeAbsent),
                Field(&Row::Main, "main", AbsentOrNull), Field(&Row::Extra, "extra", AbsentOrNull),
                Field(&Row::Leaves, "leaves", MayBeAbsent), Field(&Row::Tags, "tags", MayBeAbsent));
}

TEST(DecodeDirect, AListDecodedIntoAgainEndsAsAFreshOne) {
  const std::string full =
      R"({"id":"a-long-identifier-of-the-first-row","rank":1,"label":"a label long enough for )"
      R"(the heap","main":{"name":"m","count":3},"extra":{"name":"e","count":4},)"
      R"("leaves":[{"name":"x","count":1},{"name":"y","count":2}],"tags":["t1","t2"]})";
  const std::string sequence[] = {
      "[" + full + "," + full + "," + full + "]",
      // Fewer rows, each leaving out or nulling what the last ones had.
      R"([{"id":"b","rank":null,"main":null,"leaves":[{"name":"z"}]},{"id":"c","extra":null},)"
      R"({"id":"d","main":{"name":"n"},"leaves":[]}])",
      // More rows than held: the new ones made afresh.
      "[" + full + R"(,{"id":"e"},)" + full + R"(,{"id":"f","rank":5}])",
      // Members out of order and repeated, through the general loop.
      R"([{"tags":["u"],"id":"g","label":"first","label":"second"},{"rank":9,"id":"h"}])",
      "[]",
      "[" + full + "]",
  };
  std::vector<Row> viaDirect;
  std::vector<Row> viaTape;
  for (const std::string& body : sequence) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(json::DecodeDirect(body, viaDirect));
    ASSERT_TRUE(tapeDecode(body, viaTape));
    EXPECT_TRUE(viaDirect == viaTape);
    std::vector<Row> fresh;
    ASSERT_TRUE(json::DecodeDirect(body, fresh));
    EXPECT_TRUE(viaDirect == fresh);
  }
  // The second body's rows, looked at member by member.
  ASSERT_TRUE(json::DecodeDirect(sequence[1], viaDirect));
  ASSERT_EQ(viaDirect.size(), 3u);
  EXPECT_EQ(viaDirect[0].Rank, 7);
  EXPECT_EQ(viaDirect[0].Label, "none");
  EXPECT_EQ(viaDirect[0].Main, Leaf{});
  EXPECT_FALSE(viaDirect[0].Extra.has_value());
  ASSERT_EQ(viaDirect[0].Leaves.size(), 1u);
  EXPECT_FALSE(viaDirect[0].Leaves[0].Count.has_value());
  EXPECT_TRUE(viaDirect[0].Tags.empty());
  EXPECT_FALSE(viaDirect[1].Extra.has_value());
  EXPECT_TRUE(viaDirect[2].Leaves.empty());

  // A record decoded on its own (not as an element) still keeps what the
  // input leaves out, as the tape does (DecodingIntoAFilledRecord).
  Row alone;
  alone.Label = "kept";
  ASSERT_TRUE(json::DecodeDirect(R"({"id":"i"})", alone));
  EXPECT_EQ(alone.Label, "kept");
}

// Texts decoded over texts of every other length, as rows read into the
// rows of the page before are: the string's end is found wherever it falls
// in the scan's steps, and the new text is copied over the old one whole,
// however much longer or shorter, with nothing of the old one left.
TEST(DecodeDirect, TextsOfEveryLengthOverTextsOfEveryLength) {
  const auto text = [](size_t n, char first) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>(first + static_cast<char>(i % 26));
    return t;
  };
  const auto body = [](const std::string& id) {
    return R"({"id":")" + id +
           R"(","depth":1,"closed":false,"note":null,"main":{"name":"n"},"leaves":[]})";
  };
  for (size_t before = 0; before <= 70; before += before < 40 ? 1 : 3) {
    for (size_t after = 0; after <= 70; ++after) {
      Record r;
      ASSERT_TRUE(json::DecodeDirect(body(text(before, 'a')), r));
      const std::string want = text(after, 'A');
      ASSERT_TRUE(json::DecodeDirect(body(want), r)) << before << " " << after;
      ASSERT_EQ(r.ID, want) << before << " " << after;
      // a byte the plain scan stops at, at the same place
      const std::string accented = want + "\xc3\xa9";
      ASSERT_TRUE(json::DecodeDirect(body(accented), r));
      ASSERT_EQ(r.ID, accented);
      ASSERT_TRUE(tapeDecode(body(accented), r));
      ASSERT_EQ(r.ID, accented);
    }
  }
}

}  // namespace directtest
