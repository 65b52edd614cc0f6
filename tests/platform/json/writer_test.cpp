#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/json/detail/escape.hpp"
#include "platform/utf8.hpp"

namespace veltra::json {
namespace {

// Both builds of the escaper's loop: the one this processor runs (AVX2 where
// it has it) and the baseline one, which gives the same bytes.
using appendFn = void (*)(std::string&, std::string_view);
constexpr appendFn kEscapers[] = {AppendQuotedString, detail::AppendQuotedStringBaseline};

std::string escaped(std::string_view s) {
  std::string out;
  AppendQuotedString(out, s);
  return out;
}

TEST(Writer, StringsAreEscapedAsMarshalDoes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain / text", R"("plain / text")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD\""},
      // Each byte that does not start a valid sequence becomes U+FFFD.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      // Specials beyond the first 16 bytes and at a block boundary.
      {std::string(15, 'x') + "<" + std::string(20, 'y') + "\"",
       "\"" + std::string(15, 'x') + "\\u003c" + std::string(20, 'y') + "\\\"\""},
      {std::string(16, 'x') + "\xC3\xA9" + std::string(16, 'z'),
       "\"" + std::string(16, 'x') + "\xC3\xA9" + std::string(16, 'z') + "\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << testing::PrintToString(c.in);
}

// The string is written in place and grows as escapes need room: text
// already in the string stays, a string of nothing but escapes (six bytes
// each) comes out whole, and a part of the string itself can be appended.
TEST(Writer, EscapesThatOutgrowTheTextKeepWhatWasWritten) {
  std::string out = "head:";
  std::string in, want = "head:\"";
  for (int i = 0; i < 1000; ++i) {
    in += "\x01\xff\xE2\x80\xA8";
    want += "\\u0001\\ufffd\\u2028";
  }
  want += "\"";
  AppendQuotedString(out, in);
  EXPECT_EQ(out, want);

  std::string self(40, '"');
  self.shrink_to_fit();  // growing moves it
  AppendQuotedString(self, self);
  std::string quotes;
  for (int i = 0; i < 40; ++i) quotes += "\\\"";
  EXPECT_EQ(self, std::string(40, '"') + "\"" + quotes + "\"");
}

// The escaping rules byte by byte, as plainly as they can be written.
std::string plainlyEscaped(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      const char* named = c == '"'    ? "\\\""
                          : c == '\\' ? "\\\\"
                          : c == '\n' ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                          : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f"
                                      : nullptr;
      if (named) {
        out += named;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    const size_t len = UTF8SequenceLength(p, end);
    if (len == 0) {
      out += "\\ufffd";
      ++p;
    } else if (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      p += 3;
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
  }
  return out + "\"";
}

// Random texts of plain runs, escapes, characters of every length, invalid
// and cut sequences, at every place relative to 16-byte blocks, appended to
// strings that already hold text: each comes out as the plain rules say.
TEST(Writer, RandomTextsAreEscapedAsThePlainRulesSay) {
  const std::string_view pieces[] = {"a",
                                     "plain text ",
                                     "\"",
                                     "\\",
                                     "\n",
                                     "\x01",
                                     "<",
                                     "&",
                                     "\xc3\xa9",
                                     "\xe2\x82\xac",
                                     "\xe2\x80\xa8",
                                     "\xf0\x9f\x98\x80",
                                     "\xff",
                                     "\xc3",
                                     "\xe2\x82",
                                     "\x7f",
                                     "0123456789abcdef"};
  std::mt19937 random(20261227);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) in += pieces[random() % std::size(pieces)];
    const std::string head(random() % 3 == 0 ? std::string(random() % 40, 'p') : std::string());
    for (const appendFn append : kEscapers) {
      std::string out = head;
      append(out, in);
      ASSERT_EQ(out, head + plainlyEscaped(in)) << testing::PrintToString(in);
    }
  }
}

// A block with several escapes is written escape by escape, and one that
// also holds a longer character is finished byte by byte: either way at the
// input's very end too, where no byte past it may be read.
TEST(Writer, BlocksOfEscapesUpToTheLastByte) {
  const std::string_view tails[] = {"\"\"",        "\\\xc3\xa9", "<\xe2\x80\xa8",     "\n\xff",
                                    "&\"\x01\xc3", "a\tb\rc",    "\xf0\x9f\x98\x80\\"};
  for (const std::string_view tail : tails) {
    for (size_t before = 0; before <= 40; ++before) {
      const std::string in = std::string(before, 'a') + std::string(tail);
      // Exactly sized, so that a read past its end is one past the block.
      const std::unique_ptr<char[]> exact(new char[in.size()]);
      std::memcpy(exact.get(), in.data(), in.size());
      for (const appendFn append : kEscapers) {
        std::string out;
        append(out, std::string_view(exact.get(), in.size()));
        EXPECT_EQ(out, plainlyEscaped(in)) << testing::PrintToString(in);
      }
    }
  }
}

// Long texts are escaped 64 bytes at a time from one mask of the bytes that
// need a look: each kind of escape, character and bad sequence at every
// place of a block and across block edges, and at the very end of the input,
// comes out as the plain rules say.
TEST(Writer, LongTextsAreEscapedAtEveryPlaceOfTheirBlocks) {
  std::vector<std::string> tokens = {"\"",
                                     "\\",
                                     "<",
                                     ">",
                                     "&",
                                     "\x7f",
                                     "\xc3\xa9",
                                     "\xe2\x82\xac",
                                     "\xf0\x9f\x98\x80",
                                     "\xe2\x80\xa8",
                                     "\xe2\x80\xa9",
                                     "\xef\xbf\xbd",
                                     "\xff",
                                     "\xc3",
                                     "\xe2\x82",
                                     "\xf0\x9f\x98",
                                     "\xc0\x80",
                                     "\xed\xa0\x80",
                                     "\xf4\x90\x80\x80",
                                     "\x80\x80",
                                     "\"<\\\n\xc3\xa9&\xe2\x80\xa8\xff"};
  for (int c = 0; c < 0x20; ++c) tokens.emplace_back(1, static_cast<char>(c));
  for (const std::string& token : tokens) {
    for (size_t before = 0; before <= 200; ++before) {
      for (size_t after : {size_t{0}, size_t{1}, size_t{3}, size_t{150}}) {
        const std::string in = std::string(before, 'a') + token + std::string(after, 'z');
        // Exactly sized, so that a read past its end is one past the input.
        const std::unique_ptr<char[]> exact(new char[in.size()]);
        std::memcpy(exact.get(), in.data(), in.size());
        for (const appendFn append : kEscapers) {
          std::string out = "x";
          append(out, std::string_view(exact.get(), in.size()));
          ASSERT_EQ(out, "x" + plainlyEscaped(in)) << testing::PrintToString(in);
        }
      }
    }
  }
}

// Random long texts: clean runs of every length between dense stretches of
// escapes and characters, so that the output outgrows what was reserved for
// it several times over, or fits the room its caller reserved.
TEST(Writer, LongRandomTextsAreEscapedAsThePlainRulesSay) {
  const std::string_view pieces[] = {"\"",
                                     "\\",
                                     "\n",
                                     "\x01",
                                     "<",
                                     "\xc3\xa9",
                                     "\xe2\x82\xac",
                                     "\xe2\x80\xa8",
                                     "\xf0\x9f\x98\x80",
                                     "\xff",
                                     "\xe2\x82",
                                     "\t"};
  std::mt19937 random(20261229);
  for (int round = 0; round < 400; ++round) {
    std::string in;
    const size_t size = 100 + random() % 5000;
    const bool dense = random() % 3 == 0;
    while (in.size() < size) {
      in.append(dense ? random() % 4 : random() % 100, 'c');
      in += pieces[random() % std::size(pieces)];
    }
    const bool reserved = random() % 2 == 0;
    for (const appendFn append : kEscapers) {
      std::string out = "head";
      if (reserved) out.reserve(out.size() + in.size() + in.size() / 8 + 256);
      append(out, in);
      ASSERT_EQ(out, "head" + plainlyEscaped(in)) << testing::PrintToString(in);
    }
  }
}

// A caller that reserved room for the text and a few escapes keeps its
// buffer: the escapes are written into that room, not into a larger copy.
TEST(Writer, EscapesFitTheRoomTheCallerReserved) {
  std::string in;
  while (in.size() < (128 << 10)) in += "a \"quoted\" line\n with caf\xc3\xa9 and path\\to ";
  for (const appendFn append : kEscapers) {
    std::string out;
    out.reserve(256 + in.size() + in.size() / 8);
    const char* const buffer = out.data();
    append(out, in);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out, plainlyEscaped(in));
  }
}

TEST(Writer, FloatsAsMarshalFormatsThem) {
  struct Case {
    double v;
    std::string_view out;
  };
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.10, "1.1"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {1e-7, "1e-7"},
      {1.5e-9, "1.5e-9"},
      {1e-10, "1e-10"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendDouble(out, c.v));
    EXPECT_EQ(out, c.out) << c.v;
  }
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    std::string out;
    Writer w(out);
    w.Double(bad);
    EXPECT_FALSE(w.ok());
  }
  std::string out;
  Writer w(out);
  w.Double(std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.error().Message(), "json: unsupported value: +Inf");
}

TEST(Writer, ScalarsAndCompactLayout) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("i");
  w.Int(INT64_MIN);
  w.Key("u");
  w.Uint(UINT64_MAX);
  w.Key("b");
  w.Bool(true);
  w.Key("n");
  w.Null();
  w.Key("a<b");
  w.BeginArray();
  w.Bool(false);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.EndObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out, R"({"i":-9223372036854775808,"u":18446744073709551615,"b":true,"n":null,)"
                 R"("a\u003cb":[false,{},[]]})");
}

// The layout MarshalIndent(v, "", "  ") produces for the same value.
TEST(Writer, IndentedMatchesMarshalIndent) {
  std::string out;
  Writer w(out, 2);
  w.BeginObject();
  w.Key("name");
  w.String("demo");
  w.Key("empty_object");
  w.BeginObject();
  w.EndObject();
  w.Key("empty_list");
  w.BeginArray();
  w.EndArray();
  w.Key("items");
  w.BeginArray();
  w.BeginObject();
  w.Key("id");
  w.Int(1);
  w.Key("tags");
  w.BeginArray();
  w.String("a");
  w.String("b");
  w.EndArray();
  w.EndObject();
  w.Int(2);
  w.EndArray();
  w.Key("raw");
  w.Raw(R"({ "x" : [1.10, {}], "y":{"z":null} })");
  w.EndObject();
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ(out, R"({
  "name": "demo",
  "empty_object": {},
  "empty_list": [],
  "items": [
    {
      "id": 1,
      "tags": [
        "a",
        "b"
      ]
    },
    2
  ],
  "raw": {
    "x": [
      1.10,
      {}
    ],
    "y": {
      "z": null
    }
  }
})");

  std::string scalar;
  Writer top(scalar, 2);
  top.String("x");
  EXPECT_EQ(scalar, R"("x")");
}

TEST(Writer, RawValuesAreCheckedAndCompacted) {
  struct Case {
    std::string_view raw;
    std::string_view out;
  };
  const std::vector<Case> cases = {
      {R"({"b":1.10,"a":[1e2,-0,true]})", R"({"b":1.10,"a":[1e2,-0,true]})"},
      {" { \"a\" :\n [ 1 , 2 ] } ", R"({"a":[1,2]})"},
      {R"({"a b": "c d"})", R"({"a b":"c d"})"},
      {R"("x<y & z\u003e")", R"("x\u003cy \u0026 z\u003e")"},
      {"\"\xE2\x80\xA8\"", R"("\u2028")"},
      {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {R"({"dup":1,"dup":2})", R"({"dup":1,"dup":2})"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer w(out);
    w.Raw(c.raw);
    EXPECT_TRUE(w.ok()) << c.raw;
    EXPECT_EQ(out, c.out) << c.raw;
  }
  for (std::string_view bad : {"", "{", "[1,]", "1 2", "\"\xFF\"", "{\"a\":1}x"}) {
    std::string out;
    Writer w(out);
    w.BeginArray();
    w.Raw(bad);
    w.EndArray();
    EXPECT_FALSE(w.ok()) << bad;
  }
  std::string out;
  Writer w(out);
  w.Raw("[1,]");
  EXPECT_EQ(w.error().Message(),
            "json: invalid raw JSON value: invalid character ']' looking for beginning of value at "
            "offset 3");
}

}  // namespace
}  // namespace veltra::json
