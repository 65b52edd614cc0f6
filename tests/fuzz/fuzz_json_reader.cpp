// Parses arbitrary bytes with the strict reader. A rejected input must yield a
// SyntaxError whose offset lies inside the input; an accepted one must have
// every value's raw span inside the input, and must survive being written
// again (value by value, as one raw value compacted and indented) into text
// that parses back to the same values. The codec also decodes the value into
// a small record in both modes and in strict mode with member names matched
// without regard to case, which must never crash: whatever strict decoding
// with folded names accepts, plain decoding reads the same, and so does
// strict decoding with exact names when it met no name of another case.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace fuzzjson {

namespace json = veltra::json;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Inner {
  std::string Name;
  std::optional<int64_t> Count;
  bool operator==(const Inner&) const = default;
};
constexpr auto JsonFields(const Inner*) {
  using namespace json;
  return Fields("fuzz.Inner", Field(&Inner::Name, "name", Required),
                Field(&Inner::Count, "count", AbsentOrNull));
}

struct Outer {
  std::string ID;
  std::vector<Inner> Items;
  std::map<std::string, std::optional<double>> Weights;
  uint8_t Small = 0;
  bool Flag = false;
  json::RawValue Extra;
  json::NullablePatchField<std::string> Patch;
  bool operator==(const Outer&) const = default;
};
constexpr auto JsonFields(const Outer*) {
  using namespace json;
  return Fields(
      "fuzz.Outer", Field(&Outer::ID, "id", Required), Field(&Outer::Items, "items", MayBeAbsent),
      Field(&Outer::Weights, "weights", AbsentOrNull), Field(&Outer::Small, "small", MayBeAbsent),
      Field(&Outer::Flag, "flag", MayBeAbsent), Field(&Outer::Extra, "extra", MayBeAbsent),
      Field(&Outer::Patch, "patch", MayBeAbsent));
}

void checkSpans(json::Value v, std::string_view input) {
  const std::string_view raw = v.Raw();
  check(raw.data() >= input.data() && raw.data() + raw.size() <= input.data() + input.size());
  check(v.Offset() == static_cast<size_t>(raw.data() - input.data()));
  check(!raw.empty());
  size_t count = 0;
  for (json::Value e : v.Elements()) {
    checkSpans(e, input);
    ++count;
  }
  for (const json::Member m : v.Members()) {
    check(m.key.IsString());
    checkSpans(m.key, input);
    checkSpans(m.value, input);
    ++count;
  }
  check(count == v.size());
  if (v.IsNumber()) {
    int64_t i;
    uint64_t u;
    double d;
    (void)json::ParseInt64(v.NumberText(), i);
    (void)json::ParseUint64(v.NumberText(), u);
    (void)json::ParseDouble(v.NumberText(), d);
  }
}

// Writes v value by value: strings decoded and escaped again, numbers as raw.
void rewrite(json::Writer& w, json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null:
      w.Null();
      break;
    case json::Kind::Bool:
      w.Bool(v.AsBool());
      break;
    case json::Kind::Number:
      w.Raw(v.NumberText());
      break;
    case json::Kind::String:
      w.String(*v.GetString());
      break;
    case json::Kind::Array:
      w.BeginArray();
      for (json::Value e : v.Elements()) rewrite(w, e);
      w.EndArray();
      break;
    case json::Kind::Object:
      w.BeginObject();
      for (const json::Member m : v.Members()) {
        w.Key(*m.key.GetString());
        rewrite(w, m.value);
      }
      w.EndObject();
      break;
  }
}

bool same(json::Value a, json::Value b) {
  if (a.kind() != b.kind() || a.size() != b.size()) return false;
  switch (a.kind()) {
    case json::Kind::Null:
      return true;
    case json::Kind::Bool:
      return a.AsBool() == b.AsBool();
    case json::Kind::Number:
      return a.NumberText() == b.NumberText();
    case json::Kind::String:
      return *a.GetString() == *b.GetString();
    case json::Kind::Array: {
      auto ia = a.Elements().begin();
      for (json::Value e : b.Elements()) {
        if (!same(*ia, e)) return false;
        ++ia;
      }
      return true;
    }
    case json::Kind::Object: {
      auto ia = a.Members().begin();
      for (const json::Member m : b.Members()) {
        const json::Member n = *ia;
        if (*n.key.GetString() != *m.key.GetString() || !same(n.value, m.value)) return false;
        ++ia;
      }
      return true;
    }
  }
  return false;
}

void roundTrip(json::Value root, std::string_view written) {
  auto again = json::Parse(written);
  check(again.ok());
  check(same(root, again->Root()));
}

}  // namespace fuzzjson

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzjson;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = json::Parse(input, json::ParseOptions{.max_depth = 64});
  if (!doc.ok()) {
    const auto* syntax = veltra::As<json::SyntaxError>(doc.error());
    check(syntax != nullptr && syntax->Offset <= size);
    return 0;
  }
  const json::Value root = doc->Root();
  checkSpans(root, input);

  std::string rewritten;
  json::Writer w(rewritten);
  rewrite(w, root);
  check(w.ok());
  roundTrip(root, rewritten);

  for (int indent : {0, 2}) {
    std::string raw;
    json::Writer rw(raw, indent);
    rw.Raw(root.Raw());
    check(rw.ok());
    roundTrip(root, raw);
  }

  std::optional<Outer> decoded[3];
  const json::DecodeOptions options[3] = {
      {.mode = json::DecodeMode::Strict},
      {.mode = json::DecodeMode::Plain},
      {.mode = json::DecodeMode::Strict, .ignore_key_case = true},
  };
  bool caseVariant = false;
  for (int i = 0; i < 3; ++i) {
    Outer out;
    json::DecodeContext ctx(options[i].mode, options[i].ignore_key_case);
    if (json::DecodeWith(root, out, ctx)) {
      auto encoded = json::Encode(out);
      check(encoded.ok());
      check(json::Parse(*encoded).ok());
      decoded[i] = std::move(out);
    }
    if (i == 0) caseVariant = ctx.SawCaseVariant();
  }
  if (decoded[2]) check(decoded[1] && *decoded[1] == *decoded[2]);
  if (decoded[0] && !caseVariant) check(decoded[2] && *decoded[0] == *decoded[2]);
  (void)json::CheckPresence<Outer>(root);
  return 0;
}
