// The draft 2020-12 keywords the draft-07 case suite cannot reach (tuples with
// prefixItems, $defs, the split dependencies, unevaluated members, dynamic
// references, anchors, $ref beside other keywords, contains bounds), dialect
// selection by "$schema", numbers compared exactly, and what a violation
// reports. Each table row is one instance and its verdict under one schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/jsonschema/schema.hpp"

namespace veltra::jsonschema {
namespace {

// The instance is JSON text, not a plain value, so a JSON string carries its own quotes: R"("x")"
// is the string x, while "[1]" is an array. Both this and the pointers in Case refer to string
// literals, so nothing here owns or frees memory.
struct Row {
  const char* instance;
  bool valid;
};

// One schema with the instances to try against it. The schema is compiled once and the compiled
// form serves its rows in order, so a row also checks that an earlier validation left nothing
// behind that changes its verdict.
struct Case {
  const char* what;
  const char* schema;
  std::vector<Row> rows;
};

// Compiles each case's schema under the given options and compares the outcome of each row with
// its expected verdict. It uses only non-fatal checks, so one wrong row or one schema that fails
// to compile does not hide the results of the others.
void expectVerdicts(const std::vector<Case>& cases, const Options& options = {}) {
  for (const auto& c : cases) {
    // The trace lasts until the end of this loop iteration, so a failure below is reported with
    // its case name and schema. The first operand is made a std::string because two const char
    // pointers cannot be added.
    SCOPED_TRACE(std::string(c.what) + "\nschema: " + c.schema);
    auto schema = Schema::Compile(c.schema, options);
    // Without a compiled schema there is nothing to run the rows on, so the case is recorded as a
    // failure and skipped. An ASSERT here would return from the helper and drop the remaining
    // cases as well.
    if (!schema.ok()) {
      ADD_FAILURE() << "compile failed: " << schema.error().Message();
      continue;
    }
    for (const auto& row : c.rows) {
      // An Error tests true when it holds a failure, so a valid instance is one for which err is
      // false.
      Error err = schema->Validate(std::string_view(row.instance));
      if (row.valid) {
        EXPECT_FALSE(err) << "instance " << row.instance
                          << " should be valid, got: " << err.Message();
      } else {
        EXPECT_TRUE(err) << "instance " << row.instance << " should be invalid";
        // EXPECT_TRUE does not stop the function, so this guard keeps a missing error from being
        // reported a second time as an error of the wrong type.
        if (err) {
          // A row with malformed JSON also yields an error, but of another type. Checking the type
          // stops a mistyped instance from passing as a correctly rejected one.
          EXPECT_NE(As<ValidationError>(err), nullptr)
              << "instance " << row.instance << ": not a ValidationError: " << err.Message();
        }
      }
    }
  }
}

// Prefix schemas bind by position and do not require that position to exist: [] and [1] pass the
// first case, while [1, 2] fails because index 1 must be a string. With items after a one-element
// prefix, [1, "a", 2] fails at index 2, the integer at index 0 being exempt from the string rule.
// In the last case [1, 2] would fail if additionalItems still closed the tuple. Instances that are
// not arrays pass.
TEST(Draft2020Test, PrefixItemsAndItems) {
  expectVerdicts({
      {"prefixItems checks positions and lets further items through",
       R"({"prefixItems": [{"type": "integer"}, {"type": "string"}]})",
       {{"[]", true},
        {"[1]", true},
        {R"([1, "a"])", true},
        {R"([1, "a", null, {}])", true},
        {R"(["a"])", false},
        {"[1, 2]", false},
        {R"("not an array")", true}}},
      {"items applies only after the prefix",
       R"({"prefixItems": [{"type": "integer"}], "items": {"type": "string"}})",
       {{"[1]", true}, {R"([1, "a", "b"])", true}, {R"([1, "a", 2])", false}, {R"(["x"])", false}}},
      {"items false closes the tuple",
       R"({"prefixItems": [true, true], "items": false})",
       {{"[]", true}, {"[1, 2]", true}, {"[1, 2, 3]", false}}},
      {"items without prefixItems checks every element",
       R"({"items": {"type": "integer"}})",
       {{"[]", true}, {"[1, 2]", true}, {R"([1, "a"])", false}}},
      {"additionalItems is not a keyword of this dialect",
       R"({"prefixItems": [{"type": "integer"}], "additionalItems": false})",
       {{"[1, 2]", true}, {"[1, true]", true}}},
  });
}

// Compilation has to cope with reference cycles, and the depth of the instance is what ends the
// recursion: in the tree case the innermost {} is reached through two levels of kids and fails for
// lack of v. In a fragment, percent-decoding comes before pointer unescaping, so e%25f names the
// key e%f and a~1b names a/b. In the $id case the same text #/$defs/num means a number at the root
// but a string inside the inner resource. That inner resource is found within the document, since
// no loader is set.
TEST(Draft2020Test, DefsAndReferences) {
  expectVerdicts({
      {"a reference into $defs",
       R"({
         "$defs": {"positive": {"type": "integer", "minimum": 1}},
         "properties": {"n": {"$ref": "#/$defs/positive"}}})",
       {{R"({"n": 1})", true}, {R"({"n": 0})", false}, {R"({"n": "1"})", false}, {"{}", true}}},
      {"a recursive definition",
       R"({
         "$defs": {"tree": {
           "type": "object", "required": ["v"],
           "properties": {"v": {"type": "integer"},
                          "kids": {"type": "array", "items": {"$ref": "#/$defs/tree"}}}}},
         "$ref": "#/$defs/tree"})",
       {{R"({"v": 1, "kids": [{"v": 2, "kids": [{"v": 3}]}]})", true},
        {R"({"v": 1, "kids": [{"v": 2, "kids": [{}]}]})", false},
        {R"({"v": 1, "kids": [{"v": "2"}]})", false}}},
      {"pointer escapes and percent-encoding in the fragment",
       R"({
         "$defs": {"a/b": {"type": "integer"}, "c~d": {"type": "string"}, "e%f": {"type": "null"}},
         "properties": {"x": {"$ref": "#/$defs/a~1b"},
                        "y": {"$ref": "#/$defs/c~0d"},
                        "z": {"$ref": "#/$defs/e%25f"}}})",
       {{R"({"x": 1, "y": "s", "z": null})", true},
        {R"({"x": "s"})", false},
        {R"({"y": 1})", false},
        {R"({"z": 1})", false}}},
      {"a reference to the root",
       R"({
         "type": "object", "additionalProperties": false,
         "properties": {"next": {"$ref": "#"}}})",
       {{R"({"next": {"next": {}}})", true}, {R"({"next": {"x": 1}})", false}, {"[]", false}}},
      {"$ref applies together with its sibling keywords",
       R"({
         "$defs": {"s": {"type": "string"}},
         "$ref": "#/$defs/s", "maxLength": 2})",
       {{R"("ab")", true}, {R"("abc")", false}, {"1", false}}},
      {"an $id changes the base of the references below it",
       R"({
         "$id": "https://example.com/root.json",
         "$defs": {
           "num": {"type": "number"},
           "inner": {"$id": "https://example.com/nested/inner.json",
                     "$defs": {"num": {"type": "string"}},
                     "properties": {"v": {"$ref": "#/$defs/num"}}}},
         "properties": {"v": {"$ref": "#/$defs/num"},
                        "in": {"$ref": "nested/inner.json"}}})",
       {{R"({"v": 1, "in": {"v": "s"}})", true},
        {R"({"v": "s"})", false},
        {R"({"in": {"v": 1}})", false}}},
  });
}

// The second case defines the anchor t twice, which is no conflict because B has its own $id and
// so starts a new resource. "#t" from the root finds the integer schema in A, while "other#t",
// resolved against the root's $id, finds the string schema in C. The absolute form must reach that
// same schema.
TEST(Draft2020Test, Anchors) {
  expectVerdicts({
      {"a plain-name fragment finds its $anchor",
       R"({
         "$defs": {"n": {"$anchor": "num", "type": "number"}},
         "properties": {"a": {"$ref": "#num"}}})",
       {{R"({"a": 1.5})", true}, {R"({"a": "x"})", false}}},
      {"anchors belong to their own schema resource",
       R"({
         "$id": "https://example.com/root",
         "$defs": {
           "A": {"$anchor": "t", "type": "integer"},
           "B": {"$id": "other", "$defs": {"C": {"$anchor": "t", "type": "string"}}}},
         "properties": {"i": {"$ref": "#t"}, "s": {"$ref": "other#t"},
                        "full": {"$ref": "https://example.com/other#t"}}})",
       {{R"({"i": 1, "s": "x", "full": "y"})", true},
        {R"({"i": "x"})", false},
        {R"({"s": 1})", false},
        {R"({"full": 1})", false}}},
  });
}

// Dependencies are triggered by the presence of a member and run one way: {"name": 1} passes
// although card is absent, while {"card": 1, "billing": 1} fails for lack of name. A dependent
// schema applies to the whole object and not to the value of the triggering member, so with a
// present {"a": 1, "b": "x"} fails on b. Without a, the same b is never looked at. Arrays and
// strings pass, even ["card"], which merely contains the name.
TEST(Draft2020Test, DependentRequiredAndDependentSchemas) {
  expectVerdicts({
      {"dependentRequired",
       R"({"dependentRequired": {"card": ["billing", "name"]}})",
       {{"{}", true},
        {R"({"name": 1})", true},
        {R"({"card": 1, "billing": 1, "name": 1})", true},
        {R"({"card": 1, "billing": 1})", false},
        {R"({"card": 1})", false},
        {R"(["card"])", true},
        {R"("card")", true}}},
      {"dependentRequired with no names",
       R"({"dependentRequired": {"a": []}})",
       {{R"({"a": 1})", true}}},
      {"dependentSchemas",
       R"({"dependentSchemas": {
         "a": {"required": ["b"], "properties": {"b": {"type": "integer"}}}}})",
       {{R"({"a": 1, "b": 2})", true},
        {R"({"a": 1, "b": "x"})", false},
        {R"({"a": 1})", false},
        {R"({"b": "x"})", true},
        {"{}", true},
        {"[1]", true}}},
      {"dependentSchemas with a false schema",
       R"({"dependentSchemas": {"a": false}})",
       {{R"({"a": 1})", false}, {R"({"b": 1})", true}}},
      {"dependencies is not a keyword of this dialect",
       R"({"dependencies": {"a": ["b"]}})",
       {{R"({"a": 1})", true}}},
  });
}

// A member counts as evaluated only if a subschema that passed has covered it, so what a failing
// branch looked at must be discarded. In the anyOf case {"a": 1, "b": 2} passes the first branch,
// but the second fails on 2, leaving b unevaluated and rejected. All branches must still run:
// {"a": 1, "b": "x"} needs the first for a and the second for b, so stopping at the first match
// would reject it. In the if case {"k": "x", "s": 1} fails because the condition failed, which
// leaves k uncovered while else covers s.
TEST(Draft2020Test, UnevaluatedProperties) {
  expectVerdicts({
      {"beside properties",
       R"({"properties": {"a": true}, "unevaluatedProperties": false})",
       {{R"({"a": 1})", true}, {R"({"a": 1, "b": 2})", false}, {"[]", true}}},
      {"sees into allOf",
       R"({
         "allOf": [{"properties": {"a": true}}], "properties": {"b": true},
         "unevaluatedProperties": false})",
       {{R"({"a": 1, "b": 1})", true}, {R"({"a": 1, "c": 1})", false}}},
      {"additionalProperties does not see into allOf",
       R"({
         "allOf": [{"properties": {"a": true}}], "additionalProperties": false})",
       {{R"({"a": 1})", false}, {"{}", true}}},
      {"patternProperties evaluate; the rest meet the schema",
       R"({
         "patternProperties": {"^x-": true}, "unevaluatedProperties": {"type": "integer"}})",
       {{R"({"x-a": "s", "b": 1})", true}, {R"({"b": "s"})", false}}},
      {"only passing anyOf branches evaluate",
       R"({
         "anyOf": [{"properties": {"a": {"type": "integer"}}, "required": ["a"]},
                   {"properties": {"b": {"type": "string"}}, "required": ["b"]}],
         "unevaluatedProperties": false})",
       {{R"({"a": 1})", true},
        {R"({"b": "x"})", true},
        {R"({"a": 1, "b": "x"})", true},
        {R"({"a": 1, "b": 2})", false}}},
      {"oneOf evaluates through its passing branch",
       R"({
         "oneOf": [{"properties": {"a": {"const": 1}}, "required": ["a"]},
                   {"properties": {"b": {"const": 1}}, "required": ["b"]}],
         "unevaluatedProperties": false})",
       {{R"({"a": 1})", true}, {R"({"a": 1, "b": 2})", false}}},
      {"not evaluates nothing",
       R"({
         "not": {"not": {"properties": {"a": true}}}, "unevaluatedProperties": false})",
       {{R"({"a": 1})", false}, {"{}", true}}},
      {"if evaluates only when it passes",
       R"({
         "if": {"properties": {"k": {"const": "n"}}, "required": ["k"]},
         "then": {"properties": {"n": true}},
         "else": {"properties": {"s": true}},
         "unevaluatedProperties": false})",
       {{R"({"k": "n", "n": 1})", true},
        {R"({"k": "n"})", true},
        {R"({"k": "n", "s": 1})", false},
        {R"({"s": 1})", true},
        {R"({"k": "x", "s": 1})", false}}},
      {"sees through $ref",
       R"({
         "$defs": {"b": {"properties": {"b": true}}},
         "$ref": "#/$defs/b", "properties": {"a": true}, "unevaluatedProperties": false})",
       {{R"({"a": 1, "b": 1})", true}, {R"({"c": 1})", false}}},
      {"sees dependentSchemas that applied",
       R"({
         "dependentSchemas": {"a": {"properties": {"b": true}}},
         "properties": {"a": true}, "unevaluatedProperties": false})",
       {{R"({"a": 1, "b": 1})", true}, {R"({"b": 1})", false}}},
      {"sees additionalProperties",
       R"({"additionalProperties": true,
         "unevaluatedProperties": false})",
       {{R"({"a": 1})", true}}},
      {"a nested one does not see its parent's keywords",
       R"({
         "properties": {"a": true}, "allOf": [{"unevaluatedProperties": false}]})",
       {{R"({"a": 1})", false}, {"{}", true}}},
      {"an outer one sees what a nested one evaluated",
       R"({
         "allOf": [{"properties": {"a": true}, "unevaluatedProperties": {"type": "string"}}],
         "unevaluatedProperties": false})",
       {{R"({"a": 1, "b": "s"})", true}, {R"({"b": 2})", false}}},
      {"properties of a nested object are evaluated only there",
       R"({
         "properties": {"o": {"properties": {"a": true}}}, "unevaluatedProperties": false})",
       {{R"({"o": {"a": 1, "b": 2}})", true}, {R"({"a": 1})", false}}},
  });
}

// The same rules apply by index. In the anyOf case [5] passes because the second branch accepts it
// and covers index 0, whereas [1, 3] passes only the first branch and leaves index 1 over. Matches
// of contains count one by one, so the search cannot stop at the first hit: ["a", "b"] needs both
// strings marked, or "b" would meet the integer schema and fail. In the if case ["b"] fails the
// condition and has no else, so index 0 stays unevaluated.
TEST(Draft2020Test, UnevaluatedItems) {
  expectVerdicts({
      {"beside prefixItems",
       R"({"prefixItems": [{"type": "integer"}], "unevaluatedItems": false})",
       {{"[]", true}, {"[1]", true}, {"[1, 2]", false}, {R"("x")", true}}},
      {"sees into allOf",
       R"({"allOf": [{"prefixItems": [true, true]}], "unevaluatedItems": false})",
       {{"[1, 2]", true}, {"[1, 2, 3]", false}}},
      {"items evaluates every element",
       R"({"items": {"type": "integer"}, "unevaluatedItems": false})",
       {{"[1, 2, 3]", true}}},
      {"contains evaluates the elements it matched",
       R"({
         "contains": {"type": "string"}, "unevaluatedItems": {"type": "integer"}})",
       {{R"([1, "a", 2])", true}, {R"(["a", "b"])", true}, {R"([1, "a", null])", false}}},
      {"only passing anyOf branches evaluate",
       R"({
         "anyOf": [{"prefixItems": [{"const": 1}]}, {"prefixItems": [true, {"const": 2}]}],
         "unevaluatedItems": false})",
       {{"[1]", true}, {"[1, 2]", true}, {"[5]", true}, {"[1, 3]", false}}},
      {"if evaluates only when it passes",
       R"({
         "if": {"prefixItems": [{"const": "a"}]},
         "then": {"prefixItems": [true, {"type": "integer"}]},
         "unevaluatedItems": false})",
       {{R"(["a", 1])", true}, {R"(["b"])", false}, {R"(["a", 1, 2])", false}}},
      {"a nested one does not see its parent's keywords",
       R"({
         "prefixItems": [true], "allOf": [{"unevaluatedItems": false}]})",
       {{"[1]", false}, {"[]", true}}},
      {"sees through $ref",
       R"({
         "$defs": {"t": {"prefixItems": [true]}}, "$ref": "#/$defs/t", "unevaluatedItems": false})",
       {{"[1]", true}, {"[1, 2]", false}}},
  });
}

// The lower bound is 1 unless minContains says otherwise, so ["a"] fails even when only
// maxContains is given, and only an explicit 0 lets an array without a match pass. The bounds
// count matches, not elements: with 2 to 3 matches allowed, [1, 1, 1, 2] has three and passes,
// while [1, 2, 2] has one and fails.
TEST(Draft2020Test, ContainsBounds) {
  expectVerdicts({
      {"contains alone needs one match",
       R"({"contains": {"type": "integer"}})",
       {{"[]", false}, {R"(["a"])", false}, {R"(["a", 1])", true}, {R"("x")", true}}},
      {"minContains",
       R"({"contains": {"type": "integer"}, "minContains": 2})",
       {{"[1]", false}, {R"([1, "a", 2])", true}}},
      {"maxContains",
       R"({"contains": {"type": "integer"}, "maxContains": 1})",
       {{"[1]", true}, {"[1, 2]", false}, {R"(["a"])", false}}},
      {"minContains 0 lets no match pass",
       R"({"contains": {"type": "integer"}, "minContains": 0, "maxContains": 1})",
       {{"[]", true}, {R"(["a"])", true}, {"[1, 2]", false}}},
      {"both bounds",
       R"({"contains": {"const": 1}, "minContains": 2, "maxContains": 3})",
       {{"[1, 1]", true}, {"[1, 1, 1, 2]", true}, {"[1, 1, 1, 1]", false}, {"[1, 2, 2]", false}}},
      {"a 1.0 bound is an integer bound",
       R"({"contains": {"const": 1}, "minContains": 2.0})",
       {{"[1, 1]", true}, {"[1]", false}}},
      {"bounds without contains are ignored",
       R"({"minContains": 2, "maxContains": 0})",
       {{"[]", true}, {"[1]", true}}},
  });
}

TEST(Draft2020Test, DynamicReferences) {
  // A tree whose node schema an extending schema tightens through the
  // dynamic anchor: the extension's nodes are strict at every depth.
  const char* strict_tree = R"({
    "$id": "https://example.com/strict-tree",
    "$dynamicAnchor": "node",
    "$ref": "tree",
    "unevaluatedProperties": false,
    "$defs": {"tree": {
      "$id": "tree",
      "$dynamicAnchor": "node",
      "type": "object",
      "properties": {"data": true,
                     "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}}}})";
  // The same node rules as the embedded tree above, but entered directly. Its own anchor is then
  // the outermost one named node, so an unknown member is let through at any depth, while the
  // child 1 still fails because a node must be an object.
  const char* tree = R"({
    "$id": "https://example.com/tree",
    "$dynamicAnchor": "node",
    "type": "object",
    "properties": {"data": true,
                   "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}})";
  // A $dynamicRef is first resolved like a plain $ref. Only if that target is a $dynamicAnchor
  // does the search move to the outermost resource on the evaluation path with the same dynamic
  // anchor. For [1, "a"] the first target is the list's unconstrained default, which is a dynamic
  // anchor, so the outer integer schema takes over and rejects "a". With a plain $anchor on that
  // default, the reference stays there and ["a"] passes.
  expectVerdicts({
      {"the extension's anchor wins in nested nodes",
       strict_tree,
       {{R"({"children": [{"data": 1}]})", true},
        {R"({"children": [{"daat": 1}]})", false},
        {R"({"children": [{"children": [{"daat": 1}]}]})", false},
        {R"({"daat": 1})", false}}},
      {"the tree alone is lenient",
       tree,
       {{R"({"children": [{"daat": 1}]})", true}, {R"({"children": [1]})", false}}},
      {"a list whose item type the outer resource chooses",
       R"({
         "$id": "https://example.com/ints",
         "$ref": "list",
         "$defs": {
           "item": {"$dynamicAnchor": "item", "type": "integer"},
           "list": {"$id": "list", "type": "array", "items": {"$dynamicRef": "#item"},
                    "$defs": {"default": {"$dynamicAnchor": "item"}}}}})",
       {{"[1, 2]", true}, {R"([1, "a"])", false}}},
      {"without a dynamic anchor at the first target it is a plain reference",
       R"({
         "$id": "https://example.com/ints2",
         "$ref": "list",
         "$defs": {
           "item": {"$dynamicAnchor": "item", "type": "integer"},
           "list": {"$id": "list", "type": "array", "items": {"$dynamicRef": "#item"},
                    "$defs": {"default": {"$anchor": "item"}}}}})",
       {{R"(["a"])", true}}},
      {"to a plain anchor it is a plain reference",
       R"({
         "$defs": {"a": {"$anchor": "x", "type": "integer"}},
         "properties": {"v": {"$dynamicRef": "#x"}}})",
       {{R"({"v": 1})", true}, {R"({"v": "s"})", false}}},
  });
}

// A keyword foreign to the chosen dialect must be ignored and not rejected at compile time, so
// these schemas compile and the rows show which keywords had an effect. The $ref case is the
// counterpart of the sibling case in DefsAndReferences: under draft-07 "abc" passes despite
// maxLength 2, and 1 fails only through the referenced string type.
TEST(Draft2020Test, DialectSelection) {
  expectVerdicts({
      {"draft-07 by $schema: 2020-12 keywords are unknown",
       R"({
         "$schema": "http://json-schema.org/draft-07/schema#",
         "dependentRequired": {"a": ["b"]}, "prefixItems": [{"type": "integer"}]})",
       {{R"({"a": 1})", true}, {R"(["x"])", true}}},
      {"draft-07 without the empty fragment",
       R"({
         "$schema": "http://json-schema.org/draft-07/schema",
         "dependencies": {"a": ["b"]}})",
       {{R"({"a": 1})", false}, {R"({"a": 1, "b": 2})", true}}},
      {"draft-07 tuples",
       R"({
         "$schema": "http://json-schema.org/draft-07/schema#",
         "items": [{"type": "integer"}], "additionalItems": false})",
       {{"[1]", true}, {"[1, 2]", false}, {R"(["a"])", false}}},
      {"draft-07 ignores the siblings of $ref",
       R"({
         "$schema": "http://json-schema.org/draft-07/schema#",
         "definitions": {"s": {"type": "string"}},
         "$ref": "#/definitions/s", "maxLength": 2})",
       {{R"("abc")", true}, {"1", false}}},
      {"2020-12 by $schema",
       R"({
         "$schema": "https://json-schema.org/draft/2020-12/schema",
         "dependencies": {"a": ["b"]}, "dependentRequired": {"c": ["d"]}})",
       {{R"({"a": 1})", true}, {R"({"c": 1})", false}}},
      {"format is an annotation only", R"({"format": "email"})", {{R"("not an address")", true}}},
  });

  // The default dialect counts only for a schema that does not name one.
  Options draft7;
  draft7.default_dialect = Dialect::Draft7;
  // One schema carries a keyword from each dialect so that the verdicts tell them apart: {"a": 1}
  // fails through the draft-07 dependencies, and {"c": 1} passes because dependentRequired means
  // nothing there. The next case names 2020-12 itself, and prefixItems then rejects "x" in spite
  // of the option.
  expectVerdicts({{"the default dialect applies without $schema",
                   R"({"dependencies": {"a": ["b"]}, "dependentRequired": {"c": ["d"]}})",
                   {{R"({"a": 1})", false}, {R"({"c": 1})", true}}},
                  {"$schema overrides the default dialect",
                   R"({
         "$schema": "https://json-schema.org/draft/2020-12/schema",
         "prefixItems": [{"type": "integer"}]})",
                   {{R"(["x"])", false}}},
                  {"format is an annotation only in draft-07 too",
                   R"({"format": "date-time"})",
                   {{R"("yesterday")", true}}}},
                 draft7);
}

// These rows break if numbers pass through double. In binary, 0.3 / 0.1 comes out just below 3,
// yet 0.3 must count as a multiple. 9007199254740993 is 2^53 + 1 and would round down to the
// maximum and pass. The digits of 12345678901234567890 add up to 45, so it divides by 3 and its
// successor does not, but both round to the same double. Equality in const, enum and uniqueItems
// follows the same exact values, at any nesting depth, and keeps booleans apart from numbers.
TEST(Draft2020Test, NumbersCompareExactly) {
  expectVerdicts({
      {"integer means a mathematical integer",
       R"({"type": "integer"})",
       {{"1.0", true},
        {"1e2", true},
        {"-0", true},
        {"12345678901234567890123", true},
        {"1.5", false},
        {"1e-2", false}}},
      {"multipleOf a decimal",
       R"({"multipleOf": 0.1})",
       {{"0.3", true}, {"19.9", true}, {"0.35", false}}},
      {"multipleOf on a big integer",
       R"({"multipleOf": 3})",
       {{"12345678901234567890", true}, {"12345678901234567891", false}}},
      {"a bound past double precision",
       R"({"maximum": 9007199254740992})",
       {{"9007199254740992", true}, {"9007199254740993", false}}},
      {"exclusive bounds",
       R"({"exclusiveMinimum": 0, "exclusiveMaximum": 1})",
       {{"0", false}, {"1e-300", true}, {"0.999", true}, {"1.0", false}}},
      {"const compares numbers by value",
       R"({"const": 1})",
       {{"1.0", true}, {"1e0", true}, {R"("1")", false}, {"true", false}}},
      {"const false is not 0", R"({"const": false})", {{"0", false}, {"false", true}}},
      {"enum compares structure, not member order",
       R"({"enum": [[1, {"a": null, "b": 2}]]})",
       {{R"([1.0, {"b": 2, "a": null}])", true}, {R"([1, {"a": false, "b": 2}])", false}}},
      {"uniqueItems compares numbers by value",
       R"({"uniqueItems": true})",
       {{"[1, 1.0]", false}, {R"([{"a": 1}, {"a": 1.0}])", false}, {"[1, true]", true}}},
  });
}

// Lengths are neither bytes nor UTF-16 units. The emoji takes four bytes in UTF-8 and two units in
// UTF-16 but counts as one, so two of them fit maxLength 2 and a single one fails minLength 2. An
// escaped surrogate pair must be joined before counting, which gives the pair followed by x a
// length of 2. The regular expression dot has to step over a whole code point in the same way.
TEST(Draft2020Test, StringsCountCodePoints) {
  expectVerdicts({
      {"maxLength",
       R"({"maxLength": 2})",
       {{R"("éé")", true}, {R"("😀😀")", true}, {R"("\ud83d\ude00x")", true}, {R"("abc")", false}}},
      {"minLength", R"({"minLength": 2})", {{R"("é")", false}, {R"("😀")", false}}},
      {"pattern is not anchored",
       R"({"pattern": "b"})",
       {{R"("abc")", true}, {R"("xyz")", false}, {"1", true}}},
      {"pattern dot matches one code point",
       R"({"pattern": "^a.c$"})",
       {{R"("aéc")", true}, {R"("a😀c")", true}, {R"("ac")", false}}},
  });
}

// Faults in a schema must surface from Compile, before any instance is seen. They range from text
// that is not JSON, through bad keyword values and references with no target, to patterns using
// lookaround or backreferences, which are refused even where the syntax is well formed.
TEST(Draft2020Test, CompileErrors) {
  struct Bad {
    const char* what;
    const char* schema;
  };
  // The lookahead row needs the raw string delimiter j because its pattern ends in a parenthesis
  // followed by a quote, which would close a plain raw string early. In the backreference row the
  // JSON text holds two backslashes, so the pattern itself contains \1.
  const std::vector<Bad> bad = {
      {"not JSON", R"({"type": )"},
      {"a schema that is neither object nor boolean", "[]"},
      {"an unknown dialect", R"({"$schema": "https://example.com/my-dialect"})"},
      {"a $schema that is not a string", R"({"$schema": 7})"},
      {"an unknown type name", R"({"type": "integr"})"},
      {"a negative length", R"({"minLength": -1})"},
      {"a zero multipleOf", R"({"multipleOf": 0})"},
      {"a required list that is not strings", R"({"required": [1]})"},
      {"a pointer to nothing", R"({"$ref": "#/$defs/missing"})"},
      {"an unknown anchor", R"({"$ref": "#nowhere"})"},
      {"an external reference without a loader", R"({"$ref": "https://example.com/other.json"})"},
      {"a lookahead", R"j({"pattern": "a(?=b)"})j"},
      {"a lookbehind in patternProperties", R"({"patternProperties": {"(?<=a)b": true}})"},
      {"a backreference", R"({"pattern": "(a)\\1"})"},
      {"a pattern that does not parse", R"({"pattern": "(a"})"},
  };
  for (const auto& b : bad) {
    // Default options mean no loader, which is what makes the external reference in the list an
    // error.
    auto schema = Schema::Compile(b.schema);
    EXPECT_FALSE(schema.ok()) << b.what << ": " << b.schema << " compiled";
  }
}

// References are fetched while compiling, through the loader, under an absolute URI built from
// base_uri.
TEST(Draft2020Test, LoaderResolvesAgainstTheBaseAndItsFailureComesThrough) {
  // The loader captures this list by reference, so it is declared first and outlives the options
  // that hold the loader.
  std::vector<std::string> asked;
  Options options;
  options.base_uri = "https://example.com/schemas/main.json";
  options.loader = [&](std::string_view uri) -> Result<std::string> {
    asked.emplace_back(uri);
    // The loader is asked for the document alone: the fragment #/$defs/positive is left out of the
    // URI and applied to the returned text afterwards.
    if (uri == "https://example.com/schemas/defs.json") {
      return std::string(R"({"$defs": {"positive": {"type": "integer", "minimum": 1}}})");
    }
    // An error returned here must make Compile fail with this text still in the message, which is
    // checked further down.
    return New("result schemas cannot retrieve external references");
  };
  auto schema = Schema::Compile(R"({"items": {"$ref": "defs.json#/$defs/positive"}})", options);
  // Fatal, because the schema is dereferenced below.
  ASSERT_TRUE(schema.ok()) << schema.error().Message();
  // Comparing the whole list also proves that there was exactly one request and that it came
  // before any validation.
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.com/schemas/defs.json"});
  // Both elements meet the loaded minimum of 1. In the next check 0 does not, which shows that the
  // loaded definition is really applied.
  EXPECT_FALSE(schema->Validate(std::string_view("[1, 2]")));
  EXPECT_TRUE(schema->Validate(std::string_view("[1, 0]")));

  // The two dots climb out of the schemas directory of the base URI, so the document asked for
  // lies one level higher than the base document.
  auto failed = Schema::Compile(R"({"$ref": "../elsewhere.json"})", options);
  ASSERT_FALSE(failed.ok());
  // A substring search leaves room for context that Compile may put around the loader's own
  // message.
  EXPECT_NE(failed.error().Message().find("result schemas cannot retrieve external references"),
            std::string::npos)
      << failed.error().Message();
  // The list still holds the request from the first compilation, so only its last entry belongs to
  // this one.
  EXPECT_EQ(asked.back(), "https://example.com/elsewhere.json");
}

// A violation carries two JSON Pointers, one into the instance and one into the schema, and its
// message starts with the first of them.
TEST(Draft2020Test, ViolationsNameTheInstanceAndKeyword) {
  struct Where {
    const char* schema;
    const char* instance;
    const char* instance_pointer;
    const char* keyword_location;
  };
  // Both pointers keep the JSON Pointer escapes, so the member a/b appears as a~1b and m~n as
  // m~0n. For [0, 4] the instance pointer is /1, since 4 exceeds 3 at index 1, and the keyword
  // location repeats that index under prefixItems. A missing required member is reported at the
  // object that lacks it, hence the empty pointer for {}.
  const std::vector<Where> cases = {
      {R"({"type": "object"})", "1", "", "/type"},
      {R"({"properties": {"a": {"items": {"type": "integer"}}}})", R"({"a": [1, "x"]})", "/a/1",
       "/properties/a/items/type"},
      {R"({"properties": {"a/b": {"properties": {"m~n": {"type": "string"}}}}})",
       R"({"a/b": {"m~n": 1}})", "/a~1b/m~0n", "/properties/a~1b/properties/m~0n/type"},
      {R"({"prefixItems": [true, {"maximum": 3}]})", "[0, 4]", "/1", "/prefixItems/1/maximum"},
      {R"({"required": ["x"]})", "{}", "", "/required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " with " + c.instance);
    auto schema = Schema::Compile(c.schema);
    // A fatal failure in this loop ends the whole test, including the check after it.
    ASSERT_TRUE(schema.ok()) << schema.error().Message();
    Error err = schema->Validate(std::string_view(c.instance));
    const auto* violation = As<ValidationError>(err);
    // The cast gives null for a missing error or one of another type, so this must hold before the
    // fields are read.
    ASSERT_NE(violation, nullptr) << err.Message();
    EXPECT_EQ(violation->InstancePointer, c.instance_pointer);
    EXPECT_EQ(violation->KeywordLocation, c.keyword_location);
    EXPECT_FALSE(violation->Detail.empty());
    // The pointer to the root is the empty string, which would leave the message without a visible
    // location, so messages show it as a slash: "/: " for the root and "/a/1: " for a nested
    // element.
    std::string shown = *c.instance_pointer ? c.instance_pointer : "/";
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(err.Message().rfind(shown + ": ", 0), 0u) << err.Message();
  }

  auto schema = Schema::Compile(R"({"type": "object"})");
  ASSERT_TRUE(schema.ok());
  // Text that is not JSON gives a json::SyntaxError and not a ValidationError, so a caller can
  // tell unreadable input from a readable instance that breaks the schema. The first check in
  // expectVerdicts for invalid rows relies on this difference.
  Error not_json = schema->Validate(std::string_view("{"));
  EXPECT_NE(As<json::SyntaxError>(not_json), nullptr) << not_json.Message();
  EXPECT_EQ(As<ValidationError>(not_json), nullptr);
}

}  // namespace
}  // namespace veltra::jsonschema
