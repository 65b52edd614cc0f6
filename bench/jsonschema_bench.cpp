// Schema validation of a ~256 KiB action result (objects with required and
// typed members, enums, patterns, bounded numbers, nested arrays) against the
// JSON reader's parse of the same bytes; a second schema adds
// unevaluatedProperties, which makes subschemas report what they evaluated.
// At the end the ratios to the parse are printed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/jsonschema/schema.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace json = veltra::json;
namespace jsonschema = veltra::jsonschema;

// Instance() has to satisfy every rule here, or validate() skips the benchmark. Its sizes are i *
// 7, so the text reaches its length limit long before the maximum, and its two-decimal ratios fit
// multipleOf 0.01.
constexpr std::string_view kSchema = R"({
  "type": "object",
  "required": ["items", "next"],
  "properties": {
    "next": {"type": ["string", "null"]},
    "items": {"type": "array", "items": {"$ref": "#/$defs/item"}}
  },
  "$defs": {
    "item": {
      "type": "object",
      "required": ["id", "state", "size", "tags"],
      "properties": {
        "id": {"type": "string", "pattern": "^item-[0-9]+$"},
        "state": {"enum": ["open", "closed", "merged"]},
        "size": {"type": "integer", "minimum": 0, "maximum": 1000000},
        "ratio": {"type": "number", "multipleOf": 0.01},
        "tags": {"type": "array", "items": {"type": "string", "maxLength": 32}, "uniqueItems": true},
        "owner": {"type": "object", "properties": {"name": {"type": "string"}}}
      }
    }
  }
})";

// id and state are named only in base, reached through allOf and $ref, so unevaluatedProperties
// accepts them only if that subschema reports what it evaluated. A member added to the items must
// be named here too, or every item fails. The root is not closed, so next passes unmentioned.
constexpr std::string_view kClosedSchema = R"({
  "type": "object",
  "properties": {"items": {"type": "array", "items": {"$ref": "#/$defs/item"}}},
  "$defs": {
    "base": {"properties": {"id": {"type": "string"}, "state": {"type": "string"}}},
    "item": {
      "allOf": [{"$ref": "#/$defs/base"}],
      "properties": {"size": {"type": "integer"}, "ratio": true, "tags": true, "owner": true},
      "unevaluatedProperties": false
    }
  }
})";

// Built on the first call and shared afterwards, so parsing and both validations work on identical
// bytes.
const std::string& Instance() {
  static const std::string text = [] {
    std::string out = R"({"next": null, "items": [)";
    // The length is tested before an item is appended, so the text ends past 256 KiB by less than
    // one item plus the closing brackets.
    for (int i = 0; out.size() < (256u << 10); ++i) {
      if (i > 0) out += ',';
      // Doubled braces are literal ones to fmt. For i = 107 this gives item-107, merged (107 % 3
      // is 2), size 749, ratio 7.07, tag beta-107 and user 3. The three tags always differ, as
      // uniqueItems demands.
      out +=
          fmt::format(R"({{"id": "item-{}", "state": "{}", "size": {}, "ratio": {}.{:02}, )"
                      R"("tags": ["alpha", "beta-{}", "gamma"], "owner": {{"name": "user {}"}}}})",
                      i, i % 3 == 0 ? "open" : "merged", i * 7, i % 10, i % 100, i, i % 13);
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_Parse(benchmark::State& state) {
  // Declared outside the loop so that every iteration parses into the same document.
  json::Document doc;
  for (auto _ : state) {
    auto err = json::ParseInto(doc, Instance());
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Instance().size()));
}

void validate(benchmark::State& state, std::string_view schema_text) {
  auto schema = jsonschema::Schema::Compile(schema_text);
  auto doc = json::Parse(Instance());
  if (!schema || !doc) {
    state.SkipWithError("setup failed");
    return;
  }
  // One untimed pass first: a rejected instance would otherwise be timed on its failure path.
  if (auto err = schema->Validate(doc->Root())) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  // Schema and document are ready by now, so only the walk over the parsed tree is timed.
  for (auto _ : state) {
    auto err = schema->Validate(doc->Root());
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Instance().size()));
}

void BM_Validate(benchmark::State& state) { validate(state, kSchema); }
void BM_ValidateUnevaluated(benchmark::State& state) { validate(state, kClosedSchema); }

BENCHMARK(BM_Parse);
BENCHMARK(BM_Validate);
BENCHMARK(BM_ValidateUnevaluated);

}  // namespace

int main(int argc, char** argv) {
  // The name must match the registered benchmark; both comparisons share this side as their
  // reference.
  const veltra::bench::Side parse{"BM_Parse",
                                  fmt::format("the parse of the {} bytes", Instance().size())};
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"validate", {"BM_Validate", "validation"}, parse, false, ""},
      {"validate with unevaluated members",
       {"BM_ValidateUnevaluated", "validation, closed schema"},
       parse,
       false,
       ""},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 3})
             ? 0
             : 1;
}
