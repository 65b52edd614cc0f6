// JSON Schema validation (dialects draft-07 and draft 2020-12): a schema is
// compiled once into an immutable tree and then checks any number of
// instances, from any thread.
//
// A schema names its dialect with "$schema"; without it Options'
// default_dialect applies, and an unknown "$schema" is a compile error.
// "format" is an annotation only: it is never asserted, in either dialect.
// "pattern" and "patternProperties" are RE2 expressions; ECMA-262 features RE2
// cannot express (lookaround, backreferences) are refused when compiling,
// never silently accepted. Numbers compare exactly where it matters: 1.0 is
// an integer, multipleOf on decimals is exact, big integers keep their value.
//
// Keywords asserted in both dialects: type, enum, const, multipleOf, maximum,
// exclusiveMaximum, minimum, exclusiveMinimum, maxLength, minLength, pattern,
// items, contains, maxItems, minItems, uniqueItems, properties,
// patternProperties, additionalProperties, propertyNames, maxProperties,
// minProperties, required, allOf, anyOf, oneOf, not, if/then/else, $ref.
// draft-07 adds: items as an array with additionalItems, dependencies (both
// forms), definitions, $id (plain-name fragments are anchors), and "$ref"
// overriding its siblings. 2020-12 adds: prefixItems, minContains,
// maxContains, dependentRequired, dependentSchemas, unevaluatedItems,
// unevaluatedProperties, $defs, $id, $anchor, $dynamicAnchor, $dynamicRef,
// and "$ref" applying beside its siblings. Both metaschemas are built in.
// Anything else (title, default, examples, format, content*, $comment,
// unknown keywords) is ignored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"

namespace veltra::jsonschema {

enum class Dialect { Draft7, Draft202012 };

// Returns the text of the document at an absolute URI (no fragment), or an error.
using Loader = std::function<Result<std::string>(std::string_view uri)>;

struct Options {
  std::string base_uri;                            // base of relative references; empty: none
  Loader loader;                                   // null: every external reference fails
  Dialect default_dialect = Dialect::Draft202012;  // when "$schema" is absent
};

// A violation: where in the instance, which keyword, and why. Message() is
// "<InstancePointer>: <Detail>", with the whole instance shown as "/".
class ValidationError : public ErrorNode {
 public:
  std::string InstancePointer;  // JSON pointer into the instance ("" for the root)
  std::string KeywordLocation;  // JSON pointer of the failing keyword in the schema
  std::string Detail;           // e.g. "expected integer, got string"
  std::string Message() const override;
};

namespace detail {
struct compiledSchema;
}

// Cheap to copy (shared immutable state), thread-safe to use.
class Schema {
 public:
  static Result<Schema> Compile(std::string_view schema_json, const Options& options = {});
  // Nothing when valid, else a ValidationError.
  Error Validate(const json::Value& instance) const;
  // The JSON reader's error when the text is not JSON.
  Error Validate(std::string_view instance_json) const;

 private:
  explicit Schema(std::shared_ptr<const detail::compiledSchema> state) : state_(std::move(state)) {}
  std::shared_ptr<const detail::compiledSchema> state_;
};

}  // namespace veltra::jsonschema
