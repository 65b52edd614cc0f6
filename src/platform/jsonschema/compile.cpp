// Compiling a schema document: walks every subschema once, records resources
// and anchors, then resolves references (loading outside documents through
// the loader, each once) to pointers between nodes.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/jsonschema/detail/compiled.hpp"
#include "platform/jsonschema/detail/regex.hpp"
#include "platform/jsonschema/detail/uri.hpp"
#include "platform/quote.hpp"

namespace veltra::jsonschema::detail {

namespace {

// Turns a member name into one token of a JSON pointer. "~" has to become "~0" and "/" "~1", or a
// name holding a slash would read as two steps: "a/b" gives "a~1b". lookup undoes this when it
// walks a document.
std::string escapePointerToken(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Maps a "$schema" address to a dialect. One trailing "#" (an empty fragment) is dropped first, so
// the address matches with or without it; after that the comparison is exact. For anything else
// the result is nullopt, which the callers turn into an error instead of falling back to a
// default.
std::optional<Dialect> dialectOf(std::string_view uri) {
  auto trimmed = uri;
  if (!trimmed.empty() && trimmed.back() == '#') trimmed.remove_suffix(1);
  if (trimmed == "http://json-schema.org/draft-07/schema" ||
      trimmed == "https://json-schema.org/draft-07/schema") {
    return Dialect::Draft7;
  }
  if (trimmed == "https://json-schema.org/draft/2020-12/schema" ||
      trimmed == "http://json-schema.org/draft/2020-12/schema") {
    return Dialect::Draft202012;
  }
  return std::nullopt;
}

// Builds one compiledSchema in two phases. compileNode walks the JSON, creates nodes and queues
// their references; resolvePending then connects these, and may load and walk more documents as it
// goes. Nodes and resources are linked by raw address, so the containers in out_ must keep their
// elements in place as they grow.
class compiler {
 public:
  compiler(compiledSchema& out, const Options& options) : out_(out), options_(options) {}

  Result<const node*> compileRoot(std::string_view text) {
    // A base's own fragment plays no part in resolving against it.
    std::string base = splitFragment(options_.base_uri).first;
    // The schema is registered under its base even when that is empty, so a reference such as
    // "#/definitions/a" resolves to this document without a load.
    VELTRA_ASSIGN_OR_RETURN(const resource* res,
                            addDocument(std::string(text), base, options_.default_dialect));
    // Has to wait until the whole document is walked: a reference may name an "$id" or an anchor
    // that stands further down.
    VELTRA_RETURN_IF_ERROR(resolvePending());
    return rootOf(res);
  }

 private:
  // A reference still to be connected. target is already resolved against the base of the resource
  // that from belongs to; dynamic tells "$dynamicRef" from "$ref".
  struct pendingRef {
    node* from;
    std::string target;
    bool dynamic;
  };

  // The node at the root of the document a resource was made for.
  const node* rootOf(const resource* res) {
    auto found = by_pointer_.find({res->doc, res->pointer});
    return found == by_pointer_.end() ? nullptr : found->second;
  }

  // Parses text, gives the document the next index in out_.docs and walks it from the root.
  // dialect is only the default: a "$schema" at the root overrides it. The result is the resource
  // of the root node, which a root "$id" can make another one than the resource created here for
  // uri.
  Result<const resource*> addDocument(std::string text, const std::string& uri, Dialect dialect) {
    auto parsed = json::ParseOwned(std::move(text));
    if (!parsed) return parsed.error();
    size_t doc = out_.docs.size();
    out_.docs.push_back(std::move(*parsed));
    json::Value root = out_.docs.back().Root();
    // The dialect must be settled before the walk, since it decides which keywords compileNode
    // acts on. A boolean root has no "$schema" and keeps the default.
    if (root.IsObject()) {
      if (auto schema = root.Find("$schema"); schema) {
        if (!schema->IsString()) return Errorf("schema /$schema: expected a string");
        std::string scratch;
        auto name = schema->StringView(scratch);
        auto d = dialectOf(name);
        if (!d) return Errorf("unknown \"$schema\" dialect {}", Quote(name));
        dialect = *d;
      }
    }
    resource& res = out_.resources.emplace_back();
    res.uri = uri;
    res.dialect = dialect;
    res.doc = doc;
    resources_.emplace(uri, &res);
    VELTRA_ASSIGN_OR_RETURN(node * n, compileNode(root, doc, "", &res));
    // A document whose root names itself with "$id" is also known by the
    // address it was fetched from.
    if (n->res != &res) resources_.insert_or_assign(uri, const_cast<resource*>(n->res));
    // Anchors at the root are recorded on this resource, so handing back the one made for uri
    // would make lookup miss them when the root has its own "$id".
    return n->res;
  }

  Error malformed(const std::string& location, std::string_view keyword, std::string_view why) {
    return Errorf("schema {}/{}: {}", location, keyword, why);
  }

  // Compiles the value at pointer in document doc, and by recursion the subschemas below it.
  // parent is the enclosing resource, which gives the base URI and the dialect until an "$id" here
  // starts a new one. References are queued rather than followed, so a schema that refers to
  // itself does not recurse here.
  Result<node*> compileNode(json::Value v, size_t doc, const std::string& pointer,
                            resource* parent) {
    // A place can be asked for twice: in draft 7 "items" compiles "additionalItems" early, and the
    // member loop meets it again later. Both must get the same node.
    if (auto found = by_pointer_.find({doc, pointer}); found != by_pointer_.end()) {
      return found->second;
    }
    node& n = out_.nodes.emplace_back();
    by_pointer_.emplace(std::make_pair(doc, pointer), &n);
    n.res = parent;
    // The location is used in error texts: a bare pointer such as "/items/0" in the root document,
    // and the document's URI, "#" and the pointer in one loaded later.
    n.location = doc > 0 && doc < doc_uris_.size() ? doc_uris_[doc] + "#" + pointer : pointer;
    if (v.IsBool()) {
      n.boolean = v.AsBool() ? 1 : 0;
      return &n;
    }
    if (!v.IsObject()) {
      return Errorf("schema {}: expected an object or a boolean, got {}",
                    pointer.empty() ? "/" : pointer, json::KindName(v.kind()));
    }
    resource* res = parent;
    Dialect dialect = parent->dialect;
    bool draft7 = dialect == Dialect::Draft7;
    std::string scratch;
    // Returns a copy because every call may reuse scratch; a view kept from one call could change
    // under the next.
    auto str = [&](json::Value x) { return std::string(x.StringView(scratch)); };

    bool has_ref = v.Find("$ref").has_value();
    // Identifiers and anchors first, so this node's own references resolve
    // against its own base.
    if (auto id = v.Find("$id"); id && id->IsString() && !(draft7 && has_ref)) {
      std::string text = str(*id);
      // Draft 7 has no "$anchor"; an "$id" of the form "#name" does that job, so it records the
      // anchor "name" and leaves the base as it is.
      if (draft7 && !text.empty() && text[0] == '#') {
        res->anchors.emplace(text.substr(1), &n);
      } else {
        auto [uri, fragment] = splitFragment(resolveURI(parent->uri, text));
        // A nested "$id" that resolves to the URI already in force starts no new resource. The
        // root is the exception: it gets its own even then, and addDocument afterwards points the
        // URI at it.
        if (uri != parent->uri || pointer.empty()) {
          resource& child = out_.resources.emplace_back();
          child.uri = uri;
          child.dialect = dialect;
          // A nested "$schema" counts only here, beside an "$id" that starts a resource; the one
          // at the root has been read by addDocument.
          if (auto schema = v.Find("$schema"); schema && !pointer.empty()) {
            if (!schema->IsString()) return malformed(n.location, "$schema", "expected a string");
            auto d = dialectOf(str(*schema));
            if (!d) return Errorf("unknown \"$schema\" dialect {}", Quote(str(*schema)));
            child.dialect = *d;
          }
          child.doc = doc;
          child.pointer = pointer;
          // emplace keeps an earlier entry, so when two subschemas claim the same URI the first
          // one walked answers for it.
          resources_.emplace(uri, &child);
          res = &child;
          dialect = child.dialect;
          draft7 = dialect == Dialect::Draft7;
          n.res = res;
        }
        // In draft 7 an "$id" can carry both parts: "item.json#node" starts the resource item.json
        // and names this node "node" within it.
        if (draft7 && !fragment.empty()) res->anchors.emplace(fragment, &n);
      }
    }
    if (!draft7) {
      if (auto anchor = v.Find("$anchor"); anchor && anchor->IsString()) {
        res->anchors.emplace(str(*anchor), &n);
      }
      if (auto anchor = v.Find("$dynamicAnchor"); anchor && anchor->IsString()) {
        // A dynamic anchor goes into both tables: a plain "$ref" finds it among the anchors like
        // any other, and resolvePending checks dynamic_anchors to tell whether a "$dynamicRef" is
        // really dynamic.
        res->anchors.emplace(str(*anchor), &n);
        res->dynamic_anchors.emplace(str(*anchor), &n);
      }
    }

    // Compiles the subschema that is the keyword's direct value, as in "not". Children get res,
    // not parent, so that an "$id" on this node applies to them.
    auto sub = [&](json::Value x, std::string_view keyword) -> Result<const node*> {
      VELTRA_ASSIGN_OR_RETURN(node * c,
                              compileNode(x, doc, pointer + "/" + std::string(keyword), res));
      return static_cast<const node*>(c);
    };
    // Compiles one entry below a keyword, a member name or an array index. The name is escaped, so
    // "a/b" under "properties" is stored as "/properties/a~1b", the spelling a reference has to
    // use to hit by_pointer_ directly.
    auto subAt = [&](json::Value x, std::string_view keyword,
                     std::string_view token) -> Result<const node*> {
      VELTRA_ASSIGN_OR_RETURN(
          node * c,
          compileNode(x, doc,
                      pointer + "/" + std::string(keyword) + "/" + escapePointerToken(token), res));
      return static_cast<const node*>(c);
    };
    // Compiles each member as a subschema. With a null into the nodes are still created, so that
    // references can reach them, but this node keeps no list; that is how definitions are handled.
    auto schemaMap = [&](json::Value x, std::string_view keyword,
                         std::vector<namedNode>* into) -> Error {
      if (!x.IsObject()) return malformed(n.location, keyword, "expected an object");
      for (auto m : x.Members()) {
        std::string name = str(m.key);
        VELTRA_ASSIGN_OR_RETURN(const node* c, subAt(m.value, keyword, name));
        if (into) into->push_back({name, c});
      }
      return {};
    };
    auto schemaList = [&](json::Value x, std::string_view keyword,
                          std::vector<const node*>& into) -> Error {
      if (!x.IsArray() || x.empty()) {
        return malformed(n.location, keyword, "expected a non-empty array");
      }
      size_t i = 0;
      for (auto e : x.Elements()) {
        VELTRA_ASSIGN_OR_RETURN(const node* c, subAt(e, keyword, std::to_string(i++)));
        into.push_back(c);
      }
      return {};
    };
    // Reads a limit by its value: digits 25 with exponent 2 give 2500. Negative numbers and
    // fractions are refused.
    auto count = [&](json::Value x, std::string_view keyword) -> Result<uint64_t> {
      if (x.IsNumber()) {
        decimal d = parseDecimal(x.NumberText());
        if (!d.negative && d.IsInteger()) {
          if (d.IsZero()) return uint64_t{0};
          // Up to 19 digits fit, as 9999999999999999999 is below 2^64. Longer numbers become
          // UINT64_MAX instead of wrapping round to a small limit; the test also bounds the
          // multiplying loop below against a huge exponent.
          if (static_cast<int64_t>(d.digits.size()) + d.exponent > 19) return UINT64_MAX;
          uint64_t value = 0;
          for (char c : d.digits) value = value * 10 + static_cast<uint64_t>(c - '0');
          for (int64_t e = 0; e < d.exponent; ++e) value *= 10;
          return value;
        }
      }
      return malformed(n.location, keyword, "expected a non-negative integer");
    };
    // Keeps the number's own text beside the parsed decimal, so the limit stays available as the
    // schema spelled it.
    auto number = [&](json::Value x, std::string_view keyword) -> Result<numberBound> {
      if (!x.IsNumber()) return malformed(n.location, keyword, "expected a number");
      return numberBound{parseDecimal(x.NumberText()), std::string(x.NumberText())};
    };
    auto names = [&](json::Value x, std::string_view keyword) -> Result<std::vector<std::string>> {
      if (!x.IsArray()) return malformed(n.location, keyword, "expected an array of strings");
      std::vector<std::string> out;
      for (auto e : x.Elements()) {
        if (!e.IsString()) return malformed(n.location, keyword, "expected an array of strings");
        out.push_back(str(e));
      }
      return out;
    };

    if (has_ref) {
      auto ref = *v.Find("$ref");
      if (!ref.IsString()) return malformed(n.location, "$ref", "expected a string");
      pending_.push_back({&n, resolveURI(res->uri, str(ref)), false});
      // In draft 7 "$ref" replaces everything beside it, so the walk ends here and sibling
      // keywords such as "type" have no effect. The later dialect goes on and applies both.
      if (draft7) {
        n.ref_only = true;
        // Definitions beside a "$ref" can still be referred to.
        if (auto defs = v.Find("definitions"))
          VELTRA_RETURN_IF_ERROR(schemaMap(*defs, "definitions", nullptr));
        return &n;
      }
    }

    for (auto m : v.Members()) {
      std::string_view key = m.key.StringView(scratch);
      // The copy is needed: key may point into scratch, which str overwrites in the branches below
      // while keyword is still in use.
      std::string keyword(key);
      json::Value x = m.value;
      if (keyword == "definitions" || (!draft7 && keyword == "$defs")) {
        VELTRA_RETURN_IF_ERROR(schemaMap(x, keyword, nullptr));
      } else if (keyword == "type") {
        auto bit = [&](json::Value t) -> Result<uint8_t> {
          if (!t.IsString()) return malformed(n.location, "type", "expected a type name");
          static const std::pair<std::string_view, uint8_t> kNames[] = {
              {"null", kTypeNull},      {"boolean", kTypeBoolean}, {"object", kTypeObject},
              {"array", kTypeArray},    {"number", kTypeNumber},   {"string", kTypeString},
              {"integer", kTypeInteger}};
          for (auto [name, b] : kNames) {
            if (t.StringEquals(name)) return b;
          }
          return malformed(n.location, "type", fmt::format("unknown type {}", t.Raw()));
        };
        if (x.IsArray()) {
          for (auto t : x.Elements()) {
            VELTRA_ASSIGN_OR_RETURN(uint8_t b, bit(t));
            n.types |= b;
          }
          // types starts at 0, so 0 after the loop means the list was empty. A non-zero value
          // keeps that apart from a schema with no "type" at all.
          if (n.types == 0) n.types = 0x80;  // an empty list admits nothing
        } else {
          VELTRA_ASSIGN_OR_RETURN(n.types, bit(x));
        }
      } else if (keyword == "enum") {
        if (!x.IsArray()) return malformed(n.location, keyword, "expected an array");
        n.has_enum = true;
        // Values of "enum" and "const" are data and are not walked as schemas: a "$ref" or "$id"
        // inside one is just a member.
        for (auto e : x.Elements()) n.enum_values.push_back(e);
      } else if (keyword == "const") {
        n.const_value = x;
      } else if (keyword == "multipleOf") {
        VELTRA_ASSIGN_OR_RETURN(numberBound d, number(x, keyword));
        if (d.value.IsZero() || d.value.negative) {
          return malformed(n.location, keyword, "expected a number above 0");
        }
        n.multiple_of = std::move(d);
      } else if (keyword == "maximum") {
        VELTRA_ASSIGN_OR_RETURN(n.maximum, number(x, keyword));
      } else if (keyword == "exclusiveMaximum") {
        VELTRA_ASSIGN_OR_RETURN(n.exclusive_maximum, number(x, keyword));
      } else if (keyword == "minimum") {
        VELTRA_ASSIGN_OR_RETURN(n.minimum, number(x, keyword));
      } else if (keyword == "exclusiveMinimum") {
        VELTRA_ASSIGN_OR_RETURN(n.exclusive_minimum, number(x, keyword));
      } else if (keyword == "maxLength") {
        VELTRA_ASSIGN_OR_RETURN(n.max_length, count(x, keyword));
      } else if (keyword == "minLength") {
        VELTRA_ASSIGN_OR_RETURN(n.min_length, count(x, keyword));
      } else if (keyword == "pattern") {
        if (!x.IsString()) return malformed(n.location, keyword, "expected a string");
        n.pattern_text = str(x);
        auto re = compilePattern(n.pattern_text);
        if (!re) return Wrap(re.error(), fmt::format("schema {}/pattern", n.location));
        n.pattern = *re;
      } else if (keyword == "items") {
        // The draft 7 array form is stored in the fields of the newer one: the array becomes
        // prefix_items and "additionalItems" becomes items. In the newer dialect an array falls to
        // the branch below, where compileNode refuses it.
        if (draft7 && x.IsArray()) {
          size_t i = 0;
          for (auto e : x.Elements()) {
            VELTRA_ASSIGN_OR_RETURN(const node* c, subAt(e, keyword, std::to_string(i++)));
            n.prefix_items.push_back(c);
          }
          if (auto extra = v.Find("additionalItems")) {
            VELTRA_ASSIGN_OR_RETURN(n.items, sub(*extra, "additionalItems"));
          }
        } else {
          VELTRA_ASSIGN_OR_RETURN(n.items, sub(x, keyword));
        }
      } else if (keyword == "additionalItems" && draft7) {
        // Read with "items"; alone it has no effect, but stays referable.
        VELTRA_RETURN_IF_ERROR(sub(x, keyword).error());
      } else if (keyword == "prefixItems" && !draft7) {
        VELTRA_RETURN_IF_ERROR(schemaList(x, keyword, n.prefix_items));
      } else if (keyword == "contains") {
        VELTRA_ASSIGN_OR_RETURN(n.contains, sub(x, keyword));
      } else if (keyword == "minContains" && !draft7) {
        VELTRA_ASSIGN_OR_RETURN(n.min_contains, count(x, keyword));
      } else if (keyword == "maxContains" && !draft7) {
        VELTRA_ASSIGN_OR_RETURN(n.max_contains, count(x, keyword));
      } else if (keyword == "maxItems") {
        VELTRA_ASSIGN_OR_RETURN(n.max_items, count(x, keyword));
      } else if (keyword == "minItems") {
        VELTRA_ASSIGN_OR_RETURN(n.min_items, count(x, keyword));
      } else if (keyword == "uniqueItems") {
        if (!x.IsBool()) return malformed(n.location, keyword, "expected a boolean");
        n.unique_items = x.AsBool();
      } else if (keyword == "unevaluatedItems" && !draft7) {
        VELTRA_ASSIGN_OR_RETURN(n.unevaluated_items, sub(x, keyword));
        n.collects = true;
      } else if (keyword == "properties") {
        VELTRA_RETURN_IF_ERROR(schemaMap(x, keyword, &n.properties));
      } else if (keyword == "patternProperties") {
        // Each name in this map is a regular expression, so the entries pass through a temporary
        // list and are stored with their compiled pattern.
        std::vector<namedNode> list;
        VELTRA_RETURN_IF_ERROR(schemaMap(x, keyword, &list));
        for (auto& entry : list) {
          auto re = compilePattern(entry.name);
          if (!re) return Wrap(re.error(), fmt::format("schema {}/patternProperties", n.location));
          n.pattern_properties.push_back({entry.name, *re, entry.schema});
        }
      } else if (keyword == "additionalProperties") {
        VELTRA_ASSIGN_OR_RETURN(n.additional_properties, sub(x, keyword));
      } else if (keyword == "propertyNames") {
        VELTRA_ASSIGN_OR_RETURN(n.property_names, sub(x, keyword));
      } else if (keyword == "unevaluatedProperties" && !draft7) {
        VELTRA_ASSIGN_OR_RETURN(n.unevaluated_properties, sub(x, keyword));
        n.collects = true;
      } else if (keyword == "maxProperties") {
        VELTRA_ASSIGN_OR_RETURN(n.max_properties, count(x, keyword));
      } else if (keyword == "minProperties") {
        VELTRA_ASSIGN_OR_RETURN(n.min_properties, count(x, keyword));
      } else if (keyword == "required") {
        VELTRA_ASSIGN_OR_RETURN(n.required, names(x, keyword));
        // Builds a name-ordered index without duplicates, each name paired with its place in
        // required. ["b","a","b"] sorts to (a,1) (b,0) (b,2), and after unique (a,1) (b,0) remain:
        // equal names sort by place, so the first mention survives.
        for (size_t i = 0; i < n.required.size(); ++i)
          n.required_sorted.emplace_back(n.required[i], i);
        std::sort(n.required_sorted.begin(), n.required_sorted.end());
        n.required_sorted.erase(
            std::unique(n.required_sorted.begin(), n.required_sorted.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            n.required_sorted.end());
      } else if (keyword == "dependentRequired" && !draft7) {
        if (!x.IsObject()) return malformed(n.location, keyword, "expected an object");
        for (auto d : x.Members()) {
          VELTRA_ASSIGN_OR_RETURN(auto list, names(d.value, keyword));
          n.dependent_required.push_back({str(d.key), std::move(list)});
        }
      } else if (keyword == "dependentSchemas" && !draft7) {
        VELTRA_RETURN_IF_ERROR(schemaMap(x, keyword, &n.dependent_schemas));
      } else if (keyword == "dependencies" && draft7) {
        if (!x.IsObject()) return malformed(n.location, keyword, "expected an object");
        for (auto d : x.Members()) {
          std::string name = str(d.key);
          // Draft 7 has one keyword for what later became two: an array lists required names, any
          // other value is a subschema. They go to the same fields that "dependentRequired" and
          // "dependentSchemas" fill.
          if (d.value.IsArray()) {
            VELTRA_ASSIGN_OR_RETURN(auto list, names(d.value, keyword));
            n.dependent_required.push_back({name, std::move(list)});
          } else {
            VELTRA_ASSIGN_OR_RETURN(const node* c, subAt(d.value, keyword, name));
            n.dependent_schemas.push_back({name, c});
          }
        }
      } else if (keyword == "allOf") {
        VELTRA_RETURN_IF_ERROR(schemaList(x, keyword, n.all_of));
      } else if (keyword == "anyOf") {
        VELTRA_RETURN_IF_ERROR(schemaList(x, keyword, n.any_of));
      } else if (keyword == "oneOf") {
        VELTRA_RETURN_IF_ERROR(schemaList(x, keyword, n.one_of));
      } else if (keyword == "not") {
        VELTRA_ASSIGN_OR_RETURN(n.not_schema, sub(x, keyword));
      } else if (keyword == "if") {
        VELTRA_ASSIGN_OR_RETURN(n.if_schema, sub(x, keyword));
      } else if (keyword == "then") {
        VELTRA_ASSIGN_OR_RETURN(n.then_schema, sub(x, keyword));
      } else if (keyword == "else") {
        VELTRA_ASSIGN_OR_RETURN(n.else_schema, sub(x, keyword));
      } else if (keyword == "$dynamicRef" && !draft7) {
        if (!x.IsString()) return malformed(n.location, keyword, "expected a string");
        pending_.push_back({&n, resolveURI(res->uri, str(x)), true});
        // Set for the whole schema as soon as one "$dynamicRef" is seen, before it is known
        // whether that reference turns out to be dynamic.
        out_.uses_dynamic_scope = true;
      }
      // Anything else ("format", "title", "$comment", unknown keywords) is
      // an annotation or ignored.
    }
    // "then" and "else" mean nothing without "if". This can be checked only after the loop, as
    // members come in any order; the two nodes stay in by_pointer_ and can still be referred to.
    if (!n.if_schema) {
      n.then_schema = nullptr;
      n.else_schema = nullptr;
    }
    std::sort(n.properties.begin(), n.properties.end(),
              [](const namedNode& a, const namedNode& b) { return a.name < b.name; });
    return &n;
  }

  // Loads the document at uri (no fragment) unless it is known.
  Result<resource*> resourceFor(const std::string& uri, Dialect dialect) {
    // Nested resources are found here too, so a reference to an "$id" inside a known document
    // needs no load.
    if (auto found = resources_.find(uri); found != resources_.end()) return found->second;
    std::string text;
    // Built-in metaschemas come before the loader, so referring to one works without a loader
    // being set.
    if (const char* embedded = embeddedMetaschema(uri)) {
      text = embedded;
    } else if (!hasScheme(uri)) {
      return Errorf("no absolute base URI to resolve {} against", Quote(uri));
    } else if (!options_.loader) {
      return Errorf("no loader for external references");
    } else {
      auto loaded = options_.loader(uri);
      if (!loaded) return loaded.error();
      text = std::move(*loaded);
    }
    // Must happen before addDocument: the new document will get index docs.size(), and compileNode
    // reads doc_uris_ at that index to build locations.
    doc_uris_.resize(out_.docs.size() + 1);
    doc_uris_[out_.docs.size()] = uri;
    auto res = addDocument(std::move(text), uri, dialect);
    if (!res) return res.error();
    return const_cast<resource*>(*res);
  }

  // Finds the node a resolved reference names. A fragment that does not start with "/" is an
  // anchor; an empty one or a pointer is taken relative to the resource. from only supplies the
  // default dialect for a document that has to be loaded.
  Result<const node*> lookup(const std::string& target, const resource* from) {
    auto [uri, fragment] = splitFragment(target);
    VELTRA_ASSIGN_OR_RETURN(resource * res, resourceFor(uri, from->dialect));
    if (!fragment.empty() && fragment[0] != '/') {
      auto anchor = res->anchors.find(fragment);
      if (anchor == res->anchors.end()) return Errorf("no anchor {}", Quote(fragment));
      return anchor->second;
    }
    // A nested resource does not start at its document's root: with the resource at "/$defs/a",
    // the fragment "/items" means "/$defs/a/items".
    std::string pointer = res->pointer + fragment;
    if (auto found = by_pointer_.find({res->doc, pointer}); found != by_pointer_.end()) {
      return static_cast<const node*>(found->second);
    }
    // A pointer to a place the walk did not reach (inside an unknown
    // keyword, say): compile the value found there.
    json::Value at = out_.docs[res->doc].Root();
    std::string_view rest(pointer);
    while (!rest.empty()) {
      rest.remove_prefix(1);
      size_t slash = rest.find('/');
      std::string token(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      std::string decoded;
      // Decodes in one pass, so that the result of one escape is not read as part of another:
      // "~01" gives "~1", not "/".
      for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() &&
            (token[i + 1] == '0' || token[i + 1] == '1')) {
          decoded += token[i + 1] == '0' ? '~' : '/';
          ++i;
        } else {
          decoded += token[i];
        }
      }
      std::optional<json::Value> next;
      if (at.IsObject()) {
        next = at.Find(decoded);
      } else if (at.IsArray() && !decoded.empty() &&
                 decoded.find_first_not_of("0123456789") == std::string::npos &&
                 decoded.size() < 10) {
        size_t index = 0;
        std::from_chars(decoded.data(), decoded.data() + decoded.size(), index);
        next = at.At(index);
      }
      if (!next) return Errorf("nothing at {}", Quote(fragment));
      at = *next;
    }
    // The new node is recorded under its pointer, so a second reference to this place finds it
    // above. Its own references join pending_ and are resolved by the loop that called this.
    VELTRA_ASSIGN_OR_RETURN(node * n, compileNode(at, res->doc, pointer, res));
    return static_cast<const node*>(n);
  }

  Error resolvePending() {
    // lookup can add entries while this runs, by loading a document or compiling a new place. The
    // loop still ends on documents that refer to each other, because a known URI is not loaded
    // again and a known place is not compiled again.
    while (!pending_.empty()) {
      // Moved out before lookup runs, since a push to pending_ could invalidate a reference into
      // it.
      pendingRef p = std::move(pending_.back());
      pending_.pop_back();
      auto target = lookup(p.target, p.from->res);
      if (!target) {
        return Wrap(target.error(),
                    fmt::format("schema {}/{}: resolve {}", p.from->location,
                                p.dynamic ? "$dynamicRef" : "$ref", Quote(p.target)));
      }
      if (!p.dynamic) {
        p.from->ref = *target;
        continue;
      }
      p.from->dynamic_ref = *target;
      // The reference is dynamic only when it names an anchor that its
      // static target's resource declares dynamic.
      auto [uri, fragment] = splitFragment(p.target);
      // Without a dynamic_name the "$dynamicRef" keeps just its static target, as a "$ref" would.
      // A pointer or an empty fragment names no anchor and so cannot be dynamic.
      if (!fragment.empty() && fragment[0] != '/') {
        const resource* res = (*target)->res;
        if (res->dynamic_anchors.count(fragment) > 0) p.from->dynamic_name = fragment;
      }
    }
    return {};
  }

  compiledSchema& out_;
  const Options& options_;
  // Keyed by URI without fragment. Two URIs can lead to one resource: the address a document was
  // fetched from and its root "$id".
  std::map<std::string, resource*> resources_;
  // Keyed by document index and escaped pointer from that document's root; this is what gives each
  // place in a document a single node.
  std::map<std::pair<size_t, std::string>, node*> by_pointer_;
  std::vector<pendingRef> pending_;
  std::vector<std::string> doc_uris_;  // by document; empty for the root document
};

}  // namespace

Result<std::shared_ptr<const compiledSchema>> compileSchema(std::string_view schema_json,
                                                            const Options& options) {
  // Allocated first because the compiler fills it in place and its nodes point at one another. On
  // an error the partly filled schema is released with this pointer, and the caller gets only the
  // error.
  auto out = std::make_shared<compiledSchema>();
  compiler c(*out, options);
  auto root = c.compileRoot(schema_json);
  if (!root) return root.error();
  out->root = *root;
  return std::shared_ptr<const compiledSchema>(std::move(out));
}

}  // namespace veltra::jsonschema::detail
