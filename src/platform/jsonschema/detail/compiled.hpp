// The compiled form of a schema: an immutable tree of nodes (references are
// pointers between nodes, possibly cyclic) and the documents they read from.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/jsonschema/detail/decimal.hpp"
#include "platform/jsonschema/schema.hpp"

namespace re2 {
class RE2;
}

namespace veltra::jsonschema::detail {

enum typeBit : uint8_t {
  kTypeNull = 1,
  kTypeBoolean = 2,
  kTypeObject = 4,
  kTypeArray = 8,
  kTypeNumber = 16,
  kTypeString = 32,
  kTypeInteger = 64,
};

struct node;

// A schema resource: a document root or a subschema with its own "$id".
struct resource {
  std::string uri;  // without fragment; relative when there is no base
  Dialect dialect = Dialect::Draft202012;
  size_t doc = 0;
  std::string pointer;  // of the resource's root within its document
  std::map<std::string, const node*, std::less<>> anchors;
  std::map<std::string, const node*, std::less<>> dynamic_anchors;
};

struct namedNode {
  std::string name;
  const node* schema = nullptr;
};

struct patternNode {
  std::string pattern;
  std::shared_ptr<const re2::RE2> re;
  const node* schema = nullptr;
};

struct dependentNames {
  std::string name;
  std::vector<std::string> required;
};

// A numeric bound and its text as the schema wrote it (for messages).
struct numberBound {
  decimal value;
  std::string text;
};

struct node {
  int8_t boolean = -1;  // -1: an object schema; 0: false; 1: true
  const resource* res = nullptr;
  std::string location;  // JSON pointer of this schema (prefixed "uri#" outside the root document)

  uint8_t types = 0;  // typeBit mask; 0: any type

  bool ref_only = false;  // draft-07: "$ref" present, its siblings ignored
  const node* ref = nullptr;
  const node* dynamic_ref = nullptr;  // static target of "$dynamicRef"
  std::string dynamic_name;           // non-empty: look the anchor up in the dynamic scope

  bool has_enum = false;
  std::vector<json::Value> enum_values;
  std::optional<json::Value> const_value;

  std::optional<numberBound> multiple_of, maximum, exclusive_maximum, minimum, exclusive_minimum;
  std::optional<uint64_t> max_length, min_length;
  std::shared_ptr<const re2::RE2> pattern;
  std::string pattern_text;

  std::vector<const node*> prefix_items;
  const node* items = nullptr;  // every element after prefix_items
  const node* contains = nullptr;
  uint64_t min_contains = 1;
  std::optional<uint64_t> max_contains;
  std::optional<uint64_t> max_items, min_items;
  bool unique_items = false;
  const node* unevaluated_items = nullptr;

  std::vector<namedNode> properties;  // sorted by name
  std::vector<patternNode> pattern_properties;
  const node* additional_properties = nullptr;
  const node* property_names = nullptr;
  const node* unevaluated_properties = nullptr;
  std::optional<uint64_t> max_properties, min_properties;
  std::vector<std::string> required;
  // The distinct required names sorted, each with its place in required, so
  // that one pass over an object's members finds them all.
  std::vector<std::pair<std::string, size_t>> required_sorted;
  std::vector<dependentNames> dependent_required;
  std::vector<namedNode> dependent_schemas;

  std::vector<const node*> all_of, any_of, one_of;
  const node* not_schema = nullptr;
  const node* if_schema = nullptr;
  const node* then_schema = nullptr;
  const node* else_schema = nullptr;

  // Uses unevaluatedItems or unevaluatedProperties: the subschemas beside
  // them report which elements or members they evaluated.
  bool collects = false;
};

struct compiledSchema {
  std::deque<json::Document> docs;
  std::deque<node> nodes;
  std::deque<resource> resources;
  const node* root = nullptr;
  bool uses_dynamic_scope = false;
};

// The embedded text of a well-known metaschema at uri (no fragment), or null.
const char* embeddedMetaschema(std::string_view uri);

Result<std::shared_ptr<const compiledSchema>> compileSchema(std::string_view schema_json,
                                                            const Options& options);
Error validateInstance(const compiledSchema& schema, const json::Value& instance);

}  // namespace veltra::jsonschema::detail
