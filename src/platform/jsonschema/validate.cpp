// Checking an instance against a compiled schema. One validator per call
// holds the instance path, the dynamic scope and the first violation; the
// compiled tree is only read.
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/jsonschema/detail/compiled.hpp"
#include "platform/jsonschema/detail/regex.hpp"
#include "platform/quote.hpp"

namespace veltra::jsonschema::detail {

namespace {

// Deep enough for any real schema over the reader's nesting limit, shallow
// enough to stop a reference cycle that makes no progress in the instance.
constexpr int kMaxDepth = 2000;

// Schemas can ask for work exponential in their size (nested anyOf over
// references that all fail, say). A check may evaluate this many subschemas
// per byte of instance text, and at least kMinSteps; past that it stops
// with a refusal instead of running for hours.
constexpr uint64_t kStepsPerByte = 64;
// This is 1,048,576 steps, so the per-byte rule takes over for instances above 16,384 bytes:
// 100,000 bytes allow 6,400,000 steps.
constexpr uint64_t kMinSteps = uint64_t{1} << 20;

// Which elements or members of the current instance some subschema evaluated.
struct annotations {
  bool all = false;
  // One flag per element or member, by position. It is empty until init() sizes it; until then
  // mark() does nothing and has() is false unless all is set.
  std::vector<bool> marks;

  void init(size_t n) {
    all = false;
    marks.assign(n, false);
  }
  void mark(size_t i) {
    if (i < marks.size()) marks[i] = true;
  }
  bool has(size_t i) const { return all || (i < marks.size() && marks[i]); }
  void merge(const annotations& other) {
    if (other.all) all = true;
    for (size_t i = 0; i < marks.size() && i < other.marks.size(); ++i) {
      if (other.marks[i]) marks[i] = true;
    }
  }
};

// One step from the instance root towards the value being checked. Steps stay in this raw form
// until fail() needs a pointer, so a passing check builds no pointer text.
struct segment {
  json::Value key;  // a member name when is_key
  size_t index = 0;
  bool is_key = false;
};

// Integers are reported as "number" too, so 1.5 against type integer reads "expected integer, got
// number".
std::string_view kindName(json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return "boolean";
    case json::Kind::Number:
      return "number";
    case json::Kind::String:
      return "string";
    case json::Kind::Array:
      return "array";
    case json::Kind::Object:
      return "object";
  }
  return "value";
}

// Names follow the table's order, not the schema's: a mask of string and null gives "one of null,
// string".
std::string typeNames(uint8_t types) {
  static const std::pair<uint8_t, std::string_view> kNames[] = {
      {kTypeNull, "null"},      {kTypeBoolean, "boolean"}, {kTypeObject, "object"},
      {kTypeArray, "array"},    {kTypeNumber, "number"},   {kTypeString, "string"},
      {kTypeInteger, "integer"}};
  std::vector<std::string_view> names;
  for (auto [bit, name] : kNames) {
    if (types & bit) names.push_back(name);
  }
  if (names.empty()) return "no type at all";
  if (names.size() == 1) return std::string(names[0]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

bool isIntegerNumber(json::Value v) {
  if (v.IsIntegerText()) return true;
  return parseDecimal(v.NumberText()).IsInteger();
}

bool numbersEqual(json::Value a, json::Value b) {
  if (a.Raw() == b.Raw()) return true;
  return compareDecimal(parseDecimal(a.NumberText()), parseDecimal(b.NumberText())) == 0;
}

bool jsonEqual(json::Value a, json::Value b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::Null:
      return true;
    case json::Kind::Bool:
      return a.AsBool() == b.AsBool();
    case json::Kind::Number:
      return numbersEqual(a, b);
    case json::Kind::String: {
      if (!a.HasEscapes() && !b.HasEscapes()) return *a.StringView() == *b.StringView();
      std::string sa, sb;
      return a.StringView(sa) == b.StringView(sb);
    }
    case json::Kind::Array: {
      if (a.size() != b.size()) return false;
      auto ib = b.Elements().begin();
      for (auto ea : a.Elements()) {
        if (!jsonEqual(ea, *ib)) return false;
        ++ib;
      }
      return true;
    }
    case json::Kind::Object: {
      if (a.size() != b.size()) return false;
      std::string scratch;
      for (auto m : a.Members()) {
        auto other = b.Find(m.key.StringView(scratch));
        if (!other || !jsonEqual(m.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// A hash that agrees with jsonEqual: numbers by value, strings decoded,
// members in any order.
uint64_t hashValue(json::Value v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return 1;
    case json::Kind::Bool:
      return v.AsBool() ? 2 : 3;
    case json::Kind::Number: {
      decimal d = parseDecimal(v.NumberText());
      return mix(std::hash<std::string>{}(d.digits) ^ mix(static_cast<uint64_t>(d.exponent)) ^
                 (d.negative ? 0x9e3779b97f4a7c15ull : 0));
    }
    case json::Kind::String: {
      std::string scratch;
      return mix(std::hash<std::string_view>{}(v.StringView(scratch)) + 4);
    }
    case json::Kind::Array: {
      uint64_t h = 5;
      for (auto e : v.Elements()) h = mix(h * 31 + hashValue(e));
      return h;
    }
    case json::Kind::Object: {
      uint64_t h = 6;
      std::string scratch;
      for (auto m : v.Members()) {
        // Addition gives the same sum in any member order, and mixing each name with its value
        // first keeps the pairs together.
        h +=
            mix(std::hash<std::string_view>{}(m.key.StringView(scratch)) ^ mix(hashValue(m.value)));
      }
      return mix(h);
    }
  }
  return 0;
}

// The first pair of equal elements (earlier index first), if any. Short
// arrays are compared pairwise; long ones by hash, so that a large instance
// costs n log n rather than n squared.
std::optional<std::pair<size_t, size_t>> firstDuplicate(json::Value array) {
  size_t size = array.size();
  // At most 16 * 15 / 2 = 120 comparisons, with no hashing or sorting. The first i with an equal
  // earlier j ends the search, so the pair has the smallest possible second index, the same choice
  // the long case makes.
  if (size <= 16) {
    size_t i = 0;
    for (auto a : array.Elements()) {
      size_t j = 0;
      for (auto b : array.Elements()) {
        if (j >= i) break;
        if (jsonEqual(a, b)) return std::make_pair(j, i);
        ++j;
      }
      ++i;
    }
    return std::nullopt;
  }
  struct entry {
    uint64_t hash;
    size_t index;
    json::Value value;
  };
  std::vector<entry> entries;
  entries.reserve(size);
  size_t i = 0;
  for (auto e : array.Elements()) entries.push_back({hashValue(e), i++, e});
  // Sorting brings equal hashes together; the index tie-break keeps each group in array order,
  // which the search below relies on.
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
  });
  std::optional<std::pair<size_t, size_t>> best;
  for (size_t start = 0; start < entries.size();) {
    size_t end = start + 1;
    while (end < entries.size() && entries[end].hash == entries[start].hash) ++end;
    // Within a group, in index order, the first element equal to an earlier
    // one gives the group's pair with the smallest second index.
    bool found = false;
    for (size_t b = start + 1; b < end && !found; ++b) {
      for (size_t a = start; a < b; ++a) {
        // Equal hashes only suggest equality, so each candidate pair is confirmed.
        if (!jsonEqual(entries[a].value, entries[b].value)) continue;
        std::pair<size_t, size_t> pair{entries[a].index, entries[b].index};
        // Groups come in hash order, not array order: if one yields (2, 9) and a later one (4, 7),
        // the second replaces the first.
        if (!best || pair.second < best->second) best = pair;
        found = true;
        break;
      }
    }
    start = end;
  }
  return best;
}

// Length in Unicode code points, found by skipping UTF-8 continuation bytes (10xxxxxx): the bytes
// C3 A9, one accented letter, count once.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Walks schema and instance together. run() sets the step budget and starts validate(), which
// handles one node and calls the check functions; these come back to validate() for subschemas.
// False means the value was not accepted, but a message exists only if fail() recorded it: quiet
// branches and the step limit return false without one. The counters and failed_ are not reset, so
// an object serves a single run.
class validator {
 public:
  explicit validator(const compiledSchema& schema) : schema_(schema) {}

  Error run(json::Value instance) {
    max_steps_ = std::max<uint64_t>(kMinSteps, kStepsPerByte * instance.Raw().size());
    bool ok = validate(*schema_.root, instance, nullptr);
    if (steps_ > max_steps_) {
      // Branches may have turned the cut-off into a pass or a failure: the
      // verdict is unknown, and unknown is a refusal.
      pointer_.clear();
      keyword_.clear();
      detail_ =
          fmt::format("validation stopped after {} steps: the schema is too costly", max_steps_);
      ok = false;
    }
    if (ok) return {};
    auto err = std::make_shared<ValidationError>();
    err->InstancePointer = std::move(pointer_);
    err->KeywordLocation = std::move(keyword_);
    err->Detail = std::move(detail_);
    return Error(std::move(err));
  }

 private:
  // Records the violation unless one is already held or a trial branch is running, and returns
  // false in each case so callers can return it directly. The detail is a callable so that its
  // message is formatted only when kept.
  template <typename F>
  bool fail(const node& n, std::string_view keyword, F&& detail) {
    if (quiet_ > 0 || failed_) return false;
    failed_ = true;
    for (const auto& s : path_) {
      pointer_ += '/';
      if (!s.is_key) {
        pointer_ += std::to_string(s.index);
        continue;
      }
      std::string name;
      // JSON Pointer reserves ~ and /, so a member "a/b" inside item 3 yields "/3/a~1b".
      for (char c : s.key.StringView(name)) {
        if (c == '~') {
          pointer_ += "~0";
        } else if (c == '/') {
          pointer_ += "~1";
        } else {
          pointer_ += c;
        }
      }
    }
    keyword_ = n.location;
    if (!keyword.empty()) {
      keyword_ += '/';
      keyword_ += keyword;
    }
    detail_ = detail();
    return false;
  }

  // Undoes the depth count and the scope push on each way out of validate(). It is created right
  // after both, so no return may be put between them.
  struct scopeGuard {
    validator& v;
    bool pushed;
    ~scopeGuard() {
      --v.depth_;
      if (pushed) v.scope_.pop_back();
    }
  };

  // The child gets no annotations: what it evaluates are its own children, which say nothing about
  // this array's items. The caller marks the index itself.
  bool validateItem(const node& n, json::Value v, size_t index) {
    path_.push_back({json::Value(), index, false});
    bool ok = validate(n, v, nullptr);
    path_.pop_back();
    return ok;
  }

  // The key names the path step and v is what gets checked; for propertyNames both are the key.
  bool validateMember(const node& n, json::Value key, json::Value v) {
    path_.push_back({key, 0, true});
    bool ok = validate(n, v, nullptr);
    path_.pop_back();
    return ok;
  }

  bool validate(const node& n, json::Value v, annotations* ev) {
    // Once over the limit, each further call fails at once, which unwinds the walk quickly. run()
    // sees the count and writes the message, so none is recorded here.
    if (++steps_ > max_steps_) return false;
    if (n.boolean == 1) return true;
    if (n.boolean == 0) return fail(n, "", [] { return std::string("no value is allowed here"); });
    // The scope grows only on entering a different resource, and only when the schema needs it, so
    // a run of nodes in one resource takes one entry.
    bool push = schema_.uses_dynamic_scope && (scope_.empty() || scope_.back() != n.res);
    if (push) scope_.push_back(n.res);
    ++depth_;
    scopeGuard guard{*this, push};
    // The guard already exists here, so this return also restores depth and scope.
    if (depth_ > kMaxDepth) {
      return fail(n, "", [] { return std::string("schema references nest too deeply"); });
    }
    // The reference replaces everything else in the node, its siblings included, and the caller's
    // annotations go straight through.
    if (n.ref_only) return validate(*n.ref, v, ev);

    // sub is where this node's parts leave their marks: its own set when it collects, else the
    // caller's, or null when nobody needs them. A failed check may leave marks behind, so callers
    // with alternatives hand in a separate set and drop it on failure.
    annotations mine;
    annotations* sub = ev;
    if (n.collects) {
      mine.init(v.size());
      sub = &mine;
    }

    if (n.ref && !validate(*n.ref, v, sub)) return false;
    if (n.dynamic_ref) {
      const node* target = n.dynamic_ref;
      if (!n.dynamic_name.empty()) {
        // scope_ runs from outermost to innermost, so the outermost resource with the anchor wins.
        // That is how a schema extending another catches the inner one's recursive references. The
        // target stored in the compiled node remains the fallback.
        for (const resource* r : scope_) {
          auto found = r->dynamic_anchors.find(n.dynamic_name);
          if (found != r->dynamic_anchors.end()) {
            target = found->second;
            break;
          }
        }
      }
      if (!validate(*target, v, sub)) return false;
    }

    if (n.types != 0 && !typeMatches(n.types, v)) {
      return fail(n, "type", [&] {
        return fmt::format("expected {}, got {}", typeNames(n.types), kindName(v));
      });
    }
    if (n.has_enum) {
      bool found = std::any_of(n.enum_values.begin(), n.enum_values.end(),
                               [&](json::Value e) { return jsonEqual(e, v); });
      if (!found) {
        return fail(n, "enum",
                    [] { return std::string("value is not one of the allowed values"); });
      }
    }
    if (n.const_value && !jsonEqual(*n.const_value, v)) {
      return fail(n, "const", [&] {
        return fmt::format("value does not equal the constant {}", n.const_value->Raw());
      });
    }
    // Keywords apply only to their own kind of value: minLength says nothing about a number, so a
    // mismatch of kind passes here.
    if (v.IsNumber() && !checkNumber(n, v)) return false;
    if (v.IsString() && !checkString(n, v)) return false;
    if (v.IsArray() && !checkArray(n, v, sub)) return false;
    if (v.IsObject() && !checkObject(n, v, sub)) return false;
    if (!checkCombinations(n, v, sub)) return false;

    // Has to come after the references, items and combinations above, since these fill mine. With
    // two prefixItems, no items and an array of four, items 2 and 3 are left to check here unless
    // another keyword marked them.
    if (n.unevaluated_items && v.IsArray()) {
      size_t i = 0;
      for (auto e : v.Elements()) {
        if (!mine.has(i)) {
          if (n.unevaluated_items->boolean == 0) {
            return fail(n, "unevaluatedItems",
                        [&] { return fmt::format("item {} is not allowed", i); });
          }
          if (!validateItem(*n.unevaluated_items, e, i)) return false;
          // Now evaluated, so after the merge below an enclosing unevaluatedItems leaves this item
          // alone.
          mine.mark(i);
        }
        ++i;
      }
    }
    if (n.unevaluated_properties && v.IsObject()) {
      size_t i = 0;
      for (auto m : v.Members()) {
        if (!mine.has(i)) {
          if (n.unevaluated_properties->boolean == 0) {
            return fail(n, "unevaluatedProperties", [&] {
              std::string name;
              return fmt::format("property {} is not allowed", Quote(m.key.StringView(name)));
            });
          }
          if (!validateMember(*n.unevaluated_properties, m.key, m.value)) return false;
          mine.mark(i);
        }
        ++i;
      }
    }
    // Reached only when the whole node passed, so a failing node never hands up its own set.
    if (n.collects && ev) ev->merge(mine);
    return true;
  }

  bool typeMatches(uint8_t types, json::Value v) {
    switch (v.kind()) {
      case json::Kind::Null:
        return types & kTypeNull;
      case json::Kind::Bool:
        return types & kTypeBoolean;
      case json::Kind::Object:
        return types & kTypeObject;
      case json::Kind::Array:
        return types & kTypeArray;
      case json::Kind::String:
        return types & kTypeString;
      case json::Kind::Number:
        // number covers integers, so the decimal test is needed only when number is not allowed:
        // 1.0 passes integer, 1.5 does not.
        if (types & kTypeNumber) return true;
        return (types & kTypeInteger) && isIntegerNumber(v);
    }
    return false;
  }

  bool checkNumber(const node& n, json::Value v) {
    if (!n.multiple_of && !n.maximum && !n.exclusive_maximum && !n.minimum &&
        !n.exclusive_minimum) {
      return true;
    }
    // number_ is reused between calls to spare allocations. Nothing below re-enters validate(), so
    // it can't be overwritten while in use.
    parseDecimalInto(v.NumberText(), number_);
    if (n.maximum && compareDecimal(number_, n.maximum->value) > 0) {
      return fail(n, "maximum", [&] {
        return fmt::format("{} is greater than the maximum {}", v.NumberText(), n.maximum->text);
      });
    }
    // The exclusive forms also refuse equality: 10 passes maximum 10, but here the comparison
    // gives 0 and fails exclusiveMaximum 10.
    if (n.exclusive_maximum && compareDecimal(number_, n.exclusive_maximum->value) >= 0) {
      return fail(n, "exclusiveMaximum", [&] {
        return fmt::format("{} is not less than {}", v.NumberText(), n.exclusive_maximum->text);
      });
    }
    if (n.minimum && compareDecimal(number_, n.minimum->value) < 0) {
      return fail(n, "minimum", [&] {
        return fmt::format("{} is less than the minimum {}", v.NumberText(), n.minimum->text);
      });
    }
    if (n.exclusive_minimum && compareDecimal(number_, n.exclusive_minimum->value) <= 0) {
      return fail(n, "exclusiveMinimum", [&] {
        return fmt::format("{} is not greater than {}", v.NumberText(), n.exclusive_minimum->text);
      });
    }
    if (n.multiple_of && !isMultipleOf(number_, n.multiple_of->value)) {
      return fail(n, "multipleOf", [&] {
        return fmt::format("{} is not a multiple of {}", v.NumberText(), n.multiple_of->text);
      });
    }
    return true;
  }

  bool checkString(const node& n, json::Value v) {
    if (!n.max_length && !n.min_length && !n.pattern) return true;
    // The text may point into scratch_ and stays valid because no subschema runs, and so no other
    // checkString(), before its last use.
    std::string_view text = v.StringView(scratch_);
    if (n.max_length || n.min_length) {
      size_t length = codePoints(text);
      if (n.max_length && length > *n.max_length) {
        return fail(n, "maxLength", [&] {
          return fmt::format("expected at most {} characters, got {}", *n.max_length, length);
        });
      }
      if (n.min_length && length < *n.min_length) {
        return fail(n, "minLength", [&] {
          return fmt::format("expected at least {} characters, got {}", *n.min_length, length);
        });
      }
    }
    if (n.pattern && !patternMatches(*n.pattern, text)) {
      return fail(n, "pattern",
                  [&] { return fmt::format("does not match pattern {}", Quote(n.pattern_text)); });
    }
    return true;
  }

  bool checkArray(const node& n, json::Value v, annotations* sub) {
    size_t size = v.size();
    if (n.max_items && size > *n.max_items) {
      return fail(n, "maxItems", [&] {
        return fmt::format("expected at most {} items, got {}", *n.max_items, size);
      });
    }
    if (n.min_items && size < *n.min_items) {
      return fail(n, "minItems", [&] {
        return fmt::format("expected at least {} items, got {}", *n.min_items, size);
      });
    }
    if (n.unique_items && size > 1) {
      if (auto dup = firstDuplicate(v)) {
        return fail(n, "uniqueItems", [&] {
          return fmt::format("items {} and {} are equal", dup->first, dup->second);
        });
      }
    }
    if (!n.prefix_items.empty() || n.items) {
      size_t i = 0;
      for (auto e : v.Elements()) {
        // Leading items go to their own schemas and the rest to items. With no schema left the
        // loop stops, so later items stay unmarked for unevaluatedItems.
        const node* s = i < n.prefix_items.size() ? n.prefix_items[i] : n.items;
        if (!s) break;
        if (s == n.items && s->boolean == 0) {
          return fail(n, n.prefix_items.empty() ? "items" : itemsAfterPrefix(n),
                      [&] { return fmt::format("item {} is not allowed", i); });
        }
        if (!validateItem(*s, e, i)) return false;
        if (sub) sub->mark(i);
        ++i;
      }
    }
    if (n.contains) {
      uint64_t matches = 0;
      // Counting can stop at the minimum unless a maximum needs the full count or the caller needs
      // each matching item marked.
      bool need_all = n.max_contains.has_value() || sub != nullptr;
      // Items that do not match are normal here, so their failures must not be recorded; fail()
      // would otherwise keep the first one as the verdict.
      ++quiet_;
      size_t i = 0;
      for (auto e : v.Elements()) {
        if (validateItem(*n.contains, e, i)) {
          ++matches;
          if (sub) sub->mark(i);
          if (!need_all && matches >= n.min_contains) break;
        }
        ++i;
      }
      --quiet_;
      if (matches < n.min_contains) {
        return fail(n, "contains", [&] {
          if (n.min_contains == 1) return std::string("no item matches contains");
          return fmt::format("expected at least {} items matching contains, got {}", n.min_contains,
                             matches);
        });
      }
      if (n.max_contains && matches > *n.max_contains) {
        return fail(n, "maxContains", [&] {
          return fmt::format("expected at most {} items matching contains, got {}", *n.max_contains,
                             matches);
        });
      }
    }
    return true;
  }

  static std::string_view itemsAfterPrefix(const node& n) {
    return n.res->dialect == Dialect::Draft7 ? "additionalItems" : "items";
  }

  // Every required name is a member: one pass over the members for up to 64
  // distinct names, a lookup per name beyond that.
  static bool hasRequired(const node& n, json::Value v) {
    const auto& names = n.required_sorted;
    if (names.size() > 64) {
      return std::all_of(names.begin(), names.end(),
                         [&](const auto& name) { return v.Find(name.first).has_value(); });
    }
    // Distinct names need at least as many members, so a smaller object fails without a scan.
    if (v.size() < names.size()) return false;
    uint64_t seen = 0;
    size_t count = 0;
    for (auto m : v.Members()) {
      std::string decoded;
      std::string_view key = m.key.StringView(decoded);
      auto it = std::lower_bound(
          names.begin(), names.end(), key,
          [](const auto& name, std::string_view k) { return std::string_view(name.first) < k; });
      if (it == names.end() || it->first != key) continue;
      // The limit of 64 names keeps the shift at 63 or less. A bit counts once, so a repeated
      // member can't stand in for a missing one: with names a and b, members a and a leave count
      // at 1.
      uint64_t bit = uint64_t{1} << (it - names.begin());
      if ((seen & bit) == 0) {
        seen |= bit;
        if (++count == names.size()) return true;
      }
    }
    return false;
  }

  bool checkObject(const node& n, json::Value v, annotations* sub) {
    size_t size = v.size();
    if (n.max_properties && size > *n.max_properties) {
      return fail(n, "maxProperties", [&] {
        return fmt::format("expected at most {} properties, got {}", *n.max_properties, size);
      });
    }
    if (n.min_properties && size < *n.min_properties) {
      return fail(n, "minProperties", [&] {
        return fmt::format("expected at least {} properties, got {}", *n.min_properties, size);
      });
    }
    if (!n.required.empty() && !hasRequired(n, v)) {
      // hasRequired() tells only that something is missing; this pass finds the first absent name,
      // in the order of n.required, for the message.
      for (const auto& name : n.required) {
        if (!v.Find(name)) {
          return fail(n, "required",
                      [&] { return fmt::format("missing required property {}", Quote(name)); });
        }
      }
    }
    for (const auto& dep : n.dependent_required) {
      if (!v.Find(dep.name)) continue;
      for (const auto& name : dep.required) {
        if (!v.Find(name)) {
          return fail(n, n.res->dialect == Dialect::Draft7 ? "dependencies" : "dependentRequired",
                      [&] {
                        return fmt::format("property {} requires property {}", Quote(dep.name),
                                           Quote(name));
                      });
        }
      }
    }
    if (!n.properties.empty() || !n.pattern_properties.empty() || n.additional_properties) {
      size_t i = 0;
      for (auto m : v.Members()) {
        // Local rather than scratch_, because key is still used after validateMember(), where a
        // nested checkString() may overwrite scratch_.
        std::string decoded;
        std::string_view key = m.key.StringView(decoded);
        bool matched = false;
        if (!n.properties.empty()) {
          // The binary search needs n.properties sorted by name.
          auto it = std::lower_bound(
              n.properties.begin(), n.properties.end(), key,
              [](const namedNode& p, std::string_view k) { return std::string_view(p.name) < k; });
          if (it != n.properties.end() && it->name == key) {
            if (!validateMember(*it->schema, m.key, m.value)) return false;
            matched = true;
          }
        }
        // Patterns are tried even after a named match, so one member may have to satisfy several
        // schemas; only a member with no match at all falls to additionalProperties.
        for (const auto& pp : n.pattern_properties) {
          if (patternMatches(*pp.re, key)) {
            if (!validateMember(*pp.schema, m.key, m.value)) return false;
            matched = true;
          }
        }
        if (!matched && n.additional_properties) {
          if (n.additional_properties->boolean == 0) {
            return fail(n, "additionalProperties",
                        [&] { return fmt::format("property {} is not allowed", Quote(key)); });
          }
          if (!validateMember(*n.additional_properties, m.key, m.value)) return false;
          matched = true;
        }
        // i counts members in iteration order, the numbering validate() uses for
        // unevaluatedProperties, so it must advance for unmatched members too.
        if (matched && sub) sub->mark(i);
        ++i;
      }
    }
    if (n.property_names) {
      for (auto m : v.Members()) {
        if (!validateMember(*n.property_names, m.key, m.key)) return false;
      }
    }
    for (const auto& dep : n.dependent_schemas) {
      // A dependent schema checks the whole object, not the member that triggers it, so it runs on
      // v and may mark its members.
      if (v.Find(dep.name) && !validate(*dep.schema, v, sub)) return false;
    }
    return true;
  }

  bool checkCombinations(const node& n, json::Value v, annotations* sub) {
    for (const node* s : n.all_of) {
      if (!validate(*s, v, sub)) return false;
    }
    if (!n.any_of.empty()) {
      bool any = false;
      ++quiet_;
      for (const node* s : n.any_of) {
        // Without a collector the first match settles anyOf. With one, the remaining branches must
        // run too, as each match may evaluate further members.
        if (!sub) {
          if (validate(*s, v, nullptr)) {
            any = true;
            break;
          }
          continue;
        }
        annotations branch;
        branch.init(v.size());
        if (validate(*s, v, &branch)) {
          any = true;
          sub->merge(branch);
        }
      }
      --quiet_;
      if (!any) {
        return fail(n, "anyOf", [] { return std::string("does not match any schema of anyOf"); });
      }
    }
    if (!n.one_of.empty()) {
      int matches = 0;
      size_t first = 0, second = 0;
      annotations kept;
      ++quiet_;
      for (size_t i = 0; i < n.one_of.size(); ++i) {
        annotations branch;
        if (sub) branch.init(v.size());
        if (validate(*n.one_of[i], v, sub ? &branch : nullptr)) {
          if (++matches == 1) {
            first = i;
            // Kept aside, not merged yet, because a second match would make the whole oneOf fail.
            if (sub) kept = std::move(branch);
          } else {
            second = i;
            // Two matches already decide the failure; if schemas 0 and 2 match, the message names
            // 0 and 2.
            break;
          }
        }
      }
      --quiet_;
      if (matches == 0) {
        return fail(n, "oneOf", [] { return std::string("does not match any schema of oneOf"); });
      }
      if (matches > 1) {
        return fail(n, "oneOf", [&] {
          return fmt::format("matches more than one schema of oneOf ({} and {})", first, second);
        });
      }
      if (sub) sub->merge(kept);
    }
    if (n.not_schema) {
      // Quiet, since a failure inside not is the wanted outcome; no annotations are taken from it.
      ++quiet_;
      bool matched = validate(*n.not_schema, v, nullptr);
      --quiet_;
      if (matched) {
        return fail(n, "not", [] { return std::string("must not match the schema of not"); });
      }
    }
    // The outcome of if is never a violation itself. Its marks count only when it matched, and
    // then those of then are added; on the else path they are dropped.
    if (n.if_schema) {
      annotations branch;
      if (sub) branch.init(v.size());
      ++quiet_;
      bool matched = validate(*n.if_schema, v, sub ? &branch : nullptr);
      --quiet_;
      if (matched) {
        if (sub) sub->merge(branch);
        if (n.then_schema && !validate(*n.then_schema, v, sub)) return false;
      } else if (n.else_schema && !validate(*n.else_schema, v, sub)) {
        return false;
      }
    }
    return true;
  }

  const compiledSchema& schema_;
  std::vector<segment> path_;
  std::vector<const resource*> scope_;
  // Above 0 inside anyOf, oneOf, not, if and contains, where fail() records nothing. It is a
  // counter because these can nest.
  int quiet_ = 0;
  int depth_ = 0;
  uint64_t steps_ = 0;
  uint64_t max_steps_ = kMinSteps;
  bool failed_ = false;
  std::string pointer_, keyword_, detail_;
  std::string scratch_;
  decimal number_;
};

}  // namespace

Error validateInstance(const compiledSchema& schema, const json::Value& instance) {
  // A fresh validator per call keeps the mutable state out of the shared schema, so calls do not
  // affect each other.
  validator v(schema);
  return v.run(instance);
}

}  // namespace veltra::jsonschema::detail
