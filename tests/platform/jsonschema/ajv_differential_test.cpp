// The validator against ajv, an independent implementation, on schemas and
// instances generated from fixed seeds: every verdict must agree. The
// generator nests the applicators (properties, items and tuples, contains,
// the combinators, if/then/else, dependencies, unevaluated members, $ref into
// definitions) over the assertions, and derives most instances from the
// schema itself, some exactly as the schema asks and some one edit away, so
// that verdicts fall on both sides of the line.
//
// ajv runs under node from tests/platform/jsonschema/ajv (scripts/install-deps
// installs it). Where ajv departs from the standard the generator keeps
// clear, so that a disagreement always means something (each was found by
// this test and checked by hand against the dialect's definition):
//  - numbers: ajv computes with doubles (0.3 is not a multiple of 0.1 to it),
//    so only numbers binary floating point holds exactly are used;
//  - draft-07 keywords beside "$ref": ajv applies them, the dialect ignores
//    them, so a draft-07 "$ref" stands alone;
//  - "contains" beside a tuple may pass whatever the elements are, and on an
//    empty array inside a loop over elements or members, so "contains" never
//    stands beside a tuple and always comes with "minItems";
//  - "uniqueItems" beside prefixItems judges by the type "items" asks for;
//  - an "if" with neither "then" nor "else" is ignored;
//  - the unevaluated keywords: ajv does not count the elements "contains"
//    matched, counts what a failing "if" evaluated, miscounts the items anyOf
//    and oneOf branches evaluated, counts what patternProperties,
//    unevaluatedProperties or a nested branch evaluated in a failing branch,
//    forgets what the other keywords evaluated when a dependentSchemas entry
//    does not apply, and inside a loop may keep what a branch evaluated for
//    an earlier element; so those shapes never meet an unevaluated keyword;
//  - patterns stay in the subset RE2 and ECMA-262 read alike.
// ajv also throws now and then while validating; such an instance is not
// compared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/jsonschema/schema.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra::jsonschema {
namespace {

// A JSON value the generator builds and edits; numbers keep their text.
struct J {
  enum class K { Null, Bool, Num, Str, Arr, Obj };
  K k = K::Null;
  bool b = false;
  std::string text;  // a number's text or a string's contents
  std::vector<J> arr;
  std::vector<std::pair<std::string, J>> obj;

  static J Null() { return {}; }
  static J Bool(bool v) {
    J j;
    j.k = K::Bool;
    j.b = v;
    return j;
  }
  static J Num(std::string t) {
    J j;
    j.k = K::Num;
    j.text = std::move(t);
    return j;
  }
  static J Int(int64_t v) { return Num(std::to_string(v)); }
  static J Str(std::string s) {
    J j;
    j.k = K::Str;
    j.text = std::move(s);
    return j;
  }
  static J Arr(std::vector<J> items = {}) {
    J j;
    j.k = K::Arr;
    j.arr = std::move(items);
    return j;
  }
  static J Obj() {
    J j;
    j.k = K::Obj;
    return j;
  }

  bool IsObj() const { return k == K::Obj; }
  const J* Find(std::string_view key) const {
    if (k != K::Obj) return nullptr;
    for (const auto& [name, value] : obj) {
      if (name == key) return &value;
    }
    return nullptr;
  }
  J& Set(const std::string& key, J value) {
    for (auto& [name, v] : obj) {
      if (name == key) {
        v = std::move(value);
        return v;
      }
    }
    obj.emplace_back(key, std::move(value));
    return obj.back().second;
  }
  void Erase(std::string_view key) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (it->first == key) {
        obj.erase(it);
        return;
      }
    }
  }
};

void dumpString(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;  // the pools hold no control characters
    }
  }
  out += '"';
}

void dump(const J& j, std::string& out) {
  switch (j.k) {
    case J::K::Null:
      out += "null";
      break;
    case J::K::Bool:
      out += j.b ? "true" : "false";
      break;
    case J::K::Num:
      out += j.text;
      break;
    case J::K::Str:
      dumpString(j.text, out);
      break;
    case J::K::Arr:
      out += '[';
      for (size_t i = 0; i < j.arr.size(); ++i) {
        if (i) out += ',';
        dump(j.arr[i], out);
      }
      out += ']';
      break;
    case J::K::Obj:
      out += '{';
      for (size_t i = 0; i < j.obj.size(); ++i) {
        if (i) out += ',';
        dumpString(j.obj[i].first, out);
        out += ':';
        dump(j.obj[i].second, out);
      }
      out += '}';
      break;
  }
}

std::string dump(const J& j) {
  std::string out;
  dump(j, out);
  return out;
}

// A text equal for equal values: numbers by value, members sorted.
std::string canonical(const J& j) {
  switch (j.k) {
    case J::K::Num:
      return fmt::format("{}", std::strtod(j.text.c_str(), nullptr) + 0.0);
    case J::K::Arr: {
      std::string out = "[";
      for (const auto& e : j.arr) out += canonical(e) + ",";
      return out + "]";
    }
    case J::K::Obj: {
      std::vector<std::string> members;
      for (const auto& [k, v] : j.obj) members.push_back(k + ":" + canonical(v));
      std::sort(members.begin(), members.end());
      std::string out = "{";
      for (const auto& m : members) out += m + ",";
      return out + "}";
    }
    default:
      return dump(j);
  }
}

// Numbers binary floating point holds exactly, integers and halves among
// them, with the spellings that are integers in value only.
const std::vector<std::string> kNumbers = {"0", "1",   "2",  "3",  "4",   "-1", "-3",  "2.5",
                                           "6", "1.0", "-0", "10", "0.5", "12", "1e1", "7.25"};
const std::vector<std::string> kStrings = {
    "",         "a", "ab", "abc", "b",    "x1", "\xc3\xa9",
    "12",       "A", "aB", "x-y", "abab", "c",  "\xf0\x9f\x98\x80",
    "a\xc3\xa9"};
const std::vector<std::string> kNames = {"a", "b", "c", "x1", "x2", "\xc3\xa9"};

struct Pattern {
  const char* regex;
  std::vector<const char*> matches;
};
// Read alike by RE2 and by ECMA-262 in ajv's unicode mode.
const std::vector<Pattern> kPatterns = {
    {"^a", {"a", "ab", "abc"}},
    {"c$", {"abc", "c"}},
    {"^[a-c]*$", {"", "abc", "b"}},
    {"\\d", {"12", "x1"}},
    {"^.{2}$", {"ab", "a\xc3\xa9", "12"}},
    {"^(ab)+$", {"ab", "abab"}},
    {"[A-Z]", {"A", "aB"}},
    {"^x", {"x1", "x-y"}},
    {"\xc3\xa9", {"\xc3\xa9", "a\xc3\xa9"}},
    {"^[^b]+$", {"a", "c", "x1"}},
};

// The code points of a UTF-8 string.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

enum class Mode { Draft7, Draft202012 };

class Generator {
 public:
  Generator(uint64_t seed, Mode mode) : rng_(seed), mode_(mode) {}

  // A schema with up to three definitions that reference one another (a
  // definition refers to itself only below an instance step, so no loop is
  // endless).
  J Schema() {
    defs_.clear();
    // Half the 2020-12 roots use the unevaluated keywords, and keep clear
    // there of what ajv counts wrongly beside them.
    unevaluated_ = mode_ == Mode::Draft202012 && chance(0.5);
    int def_count = chance(0.45) ? 0 : 1 + pick(3);
    J defs = J::Obj();
    for (int i = 0; i < def_count; ++i) {
      // A definition may be referenced where unevaluated keywords apply.
      ctx_ = {i, false, i, unevaluated_, unevaluated_, unevaluated_, unevaluated_};
      J def = schema(1);
      if (mode_ == Mode::Draft202012 && chance(0.3) && def.IsObj()) {
        def.Set("$anchor", J::Str("A" + std::to_string(i)));
      }
      defs.Set("d" + std::to_string(i), def);
      defs_.push_back(defs.obj.back().second);
    }
    ctx_ = {-1, false, def_count, false, false, false, false};
    J root = schema(0);
    if (!root.IsObj()) {
      J wrapped = J::Obj();
      wrapped.Set("allOf", J::Arr({root}));
      root = wrapped;
    }
    if (def_count > 0) root.Set(defsKey(), defs);
    if (chance(0.3)) {
      root.Set("$schema",
               J::Str(mode_ == Mode::Draft7 ? "http://json-schema.org/draft-07/schema#"
                                            : "https://json-schema.org/draft/2020-12/schema"));
    }
    root_ = root;
    return root;
  }

  // Instances for the last schema: some built to fit it, some one edit away
  // from fitting, some arbitrary.
  std::vector<J> Instances() {
    std::vector<J> out;
    for (int i = 0; i < 3; ++i) out.push_back(fit(root_, 0));
    for (int i = 0; i < 3; ++i) {
      J v = fit(root_, 0);
      mutate(v);
      out.push_back(v);
    }
    out.push_back(randomValue(2));
    return out;
  }

 private:
  struct Ctx {
    int def = -1;          // the definition being generated; -1 for the root
    bool stepped = false;  // below an instance step since the definition began
    int refs_allowed = 0;  // definitions below this index may be referenced
    // "unevaluatedProperties", "unevaluatedItems" apply at this instance
    // location (here or in a schema around this one).
    bool props_here = false;
    bool items_here = false;
    // Inside an anyOf or oneOf branch that such an "unevaluatedProperties"
    // sees: no patternProperties and no unevaluatedProperties there, since
    // ajv counts what they evaluated even when the branch fails.
    bool branch_under_props = false;
    // Below an applicator that ajv runs in a loop over elements or members.
    bool in_loop = false;
  };

  int pick(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <typename T>
  const T& any(const std::vector<T>& v) {
    return v[pick(static_cast<int>(v.size()))];
  }
  std::string defsKey() const { return mode_ == Mode::Draft7 ? "definitions" : "$defs"; }

  // A schema below this one; step: for a member or an element; loop: for
  // each of several members or elements.
  J subschema(int depth, bool step, bool loop = false) {
    Ctx saved = ctx_;
    if (loop) ctx_.in_loop = true;
    if (step) {
      ctx_.stepped = true;
      ctx_.props_here = false;
      ctx_.items_here = false;
      ctx_.branch_under_props = false;
    }
    J s = schema(depth + 1);
    ctx_ = saved;
    return s;
  }

  std::vector<int> referable() const {
    std::vector<int> out;
    for (int i = 0; i < ctx_.refs_allowed; ++i) out.push_back(i);
    if (ctx_.def >= 0 && ctx_.stepped) out.push_back(ctx_.def);
    return out;
  }

  J schema(int depth) {
    if (depth >= 4) return leaf();
    int roll = pick(100);
    if (roll < 4) return J::Bool(chance(0.7));
    if (roll < 22) return leaf();
    if (roll < 44) return objectSchema(depth);
    if (roll < 62) return arraySchema(depth);
    if (roll < 80) return combinator(depth);
    if (roll < 86) return constOrEnum();
    auto refs = referable();
    if (refs.empty()) return leaf();
    return reference(depth, any(refs));
  }

  J reference(int depth, int def) {
    J s = J::Obj();
    int i = def;
    if (mode_ == Mode::Draft202012 && defsAnchor(i) && chance(0.5)) {
      s.Set("$ref", J::Str("#A" + std::to_string(i)));
    } else {
      s.Set("$ref", J::Str("#/" + defsKey() + "/d" + std::to_string(i)));
    }
    // Keywords beside $ref apply in 2020-12 only.
    if (mode_ == Mode::Draft202012 && chance(0.4)) {
      J extra = chance(0.5) ? leaf() : objectSchema(depth);
      if (extra.IsObj()) {
        for (auto& [k, v] : extra.obj) s.Set(k, v);
      }
    }
    return s;
  }

  bool defsAnchor(int i) const {
    return i < static_cast<int>(defs_.size()) && defs_[i].Find("$anchor") != nullptr;
  }

  J number() { return J::Num(any(kNumbers)); }

  J leaf() {
    J s = J::Obj();
    switch (pick(6)) {
      case 0:
      case 1: {  // numbers
        s.Set("type", J::Str(chance(0.5) ? "integer" : "number"));
        numberBounds(s);
        break;
      }
      case 2:
      case 3: {  // strings
        s.Set("type", J::Str("string"));
        stringBounds(s);
        break;
      }
      case 4: {  // several types, each keyword judging only its own
        static const std::vector<std::string> types = {"integer", "string", "null",  "boolean",
                                                       "array",   "object", "number"};
        J list = J::Arr();
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
          std::string t = any(types);
          bool dup = false;
          for (const auto& e : list.arr) dup = dup || e.text == t;
          if (!dup) list.arr.push_back(J::Str(t));
        }
        s.Set("type", list.arr.size() == 1 && chance(0.5) ? list.arr[0] : list);
        if (chance(0.5)) numberBounds(s);
        if (chance(0.5)) stringBounds(s);
        break;
      }
      default: {  // no type at all
        if (chance(0.5)) numberBounds(s);
        if (chance(0.6)) stringBounds(s);
        if (chance(0.3)) s.Set("minItems", J::Int(1 + pick(2)));
        if (chance(0.3)) s.Set("maxProperties", J::Int(pick(2)));
        break;
      }
    }
    return s;
  }

  void numberBounds(J& s) {
    if (chance(0.4)) s.Set("minimum", number());
    if (chance(0.3)) s.Set("maximum", number());
    if (chance(0.2)) s.Set("exclusiveMinimum", number());
    if (chance(0.2)) s.Set("exclusiveMaximum", number());
    if (chance(0.25)) {
      static const std::vector<std::string> steps = {"2", "3", "0.5", "0.25", "1.5"};
      s.Set("multipleOf", J::Num(any(steps)));
    }
  }

  void stringBounds(J& s) {
    if (chance(0.3)) s.Set("minLength", J::Int(pick(3)));
    if (chance(0.3)) s.Set("maxLength", J::Int(pick(4)));
    if (chance(0.4)) s.Set("pattern", J::Str(any(kPatterns).regex));
  }

  J constOrEnum() {
    J s = J::Obj();
    if (chance(0.5)) {
      s.Set("const", randomValue(1));
    } else {
      // Distinct values: a draft-07 enum may not repeat one.
      J list = J::Arr();
      std::vector<std::string> seen;
      int n = 1 + pick(4);
      for (int i = 0; i < n; ++i) {
        J v = randomValue(1);
        std::string key = canonical(v);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        list.arr.push_back(std::move(v));
      }
      s.Set("enum", list);
    }
    return s;
  }

  J names(int max) {
    J list = J::Arr();
    int n = pick(max + 1);
    for (int i = 0; i < n; ++i) {
      std::string name = any(kNames);
      bool dup = false;
      for (const auto& e : list.arr) dup = dup || e.text == name;
      if (!dup) list.arr.push_back(J::Str(name));
    }
    return list;
  }

  J objectSchema(int depth) {
    J s = J::Obj();
    bool props_here = unevaluated_ && !ctx_.branch_under_props && chance(0.4);
    Ctx saved = ctx_;
    ctx_.props_here = ctx_.props_here || props_here;
    if (chance(0.7)) s.Set("type", J::Str("object"));
    if (chance(0.8)) {
      J props = J::Obj();
      int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) props.Set(any(kNames), subschema(depth, true));
      s.Set("properties", props);
    }
    if (chance(0.5)) {
      J req = names(2);
      if (!req.arr.empty()) s.Set("required", req);
    }
    if (chance(0.2))
      s.Set("additionalProperties", chance(0.5) ? J::Bool(false) : subschema(depth, true, true));
    if (!ctx_.branch_under_props && chance(0.15)) {
      J pp = J::Obj();
      pp.Set(chance(0.5) ? "^x" : "\\d$", subschema(depth, true, true));
      s.Set("patternProperties", pp);
    }
    if (chance(0.1)) {
      J pn = J::Obj();
      if (chance(0.5)) {
        pn.Set("pattern", J::Str("^[a-c]"));
      } else {
        pn.Set("maxLength", J::Int(1));
      }
      s.Set("propertyNames", pn);
    }
    if (chance(0.12)) s.Set("minProperties", J::Int(1 + pick(2)));
    if (chance(0.12)) s.Set("maxProperties", J::Int(1 + pick(2)));
    if (chance(0.15)) {
      J deps = J::Obj();
      deps.Set(any(kNames), names(2));
      s.Set(mode_ == Mode::Draft7 ? "dependencies" : "dependentRequired", deps);
    }
    // ajv forgets what the other keywords evaluated when a dependentSchemas
    // entry does not apply.
    if (!ctx_.props_here && chance(0.12)) {
      J deps = J::Obj();
      deps.Set(any(kNames), subschema(depth, false));
      if (mode_ == Mode::Draft7) {
        if (const J* existing = s.Find("dependencies")) {
          for (const auto& [k, v] : existing->obj) deps.Set(k, v);
        }
        s.Set("dependencies", deps);
      } else {
        s.Set("dependentSchemas", deps);
      }
    }
    if (props_here) {
      s.Set("unevaluatedProperties", chance(0.6) ? J::Bool(false) : subschema(depth, true, true));
    }
    ctx_ = saved;
    return s;
  }

  J arraySchema(int depth) {
    J s = J::Obj();
    if (chance(0.7)) s.Set("type", J::Str("array"));
    bool items_here = unevaluated_ && chance(0.4);
    bool tuple = chance(0.4);
    if (tuple) {
      J list = J::Arr();
      int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) list.arr.push_back(subschema(depth, true));
      if (mode_ == Mode::Draft7) {
        s.Set("items", list);
        if (chance(0.5))
          s.Set("additionalItems", chance(0.5) ? J::Bool(false) : subschema(depth, true, true));
      } else {
        s.Set("prefixItems", list);
        if (chance(0.5))
          s.Set("items", chance(0.5) ? J::Bool(false) : subschema(depth, true, true));
      }
    } else if (chance(0.6)) {
      s.Set("items", subschema(depth, true, true));
    }
    // ajv may pass "contains" beside a tuple whatever the elements are.
    bool contains = !unevaluated_ && !tuple && chance(0.3);
    if (contains) {
      s.Set("contains", subschema(depth, true, true));
      if (mode_ == Mode::Draft202012) {
        if (chance(0.35)) s.Set("minContains", J::Int(pick(3)));
        if (chance(0.35)) s.Set("maxContains", J::Int(1 + pick(2)));
      }
    }
    // ajv may let an empty array through "contains" (inside a loop over
    // elements or members, or beside a tuple), so an empty array never
    // reaches one.
    if (contains || chance(0.15)) s.Set("minItems", J::Int(1 + pick(2)));
    if (chance(0.15)) s.Set("maxItems", J::Int(1 + pick(3)));
    // ajv judges uniqueness by the type "items" asks for, even where
    // prefixItems covers the elements.
    bool typed_tail = s.Find("prefixItems") && s.Find("items");
    if (!typed_tail && chance(0.15)) s.Set("uniqueItems", J::Bool(true));
    if (items_here) {
      s.Set("unevaluatedItems", chance(0.6) ? J::Bool(false) : subschema(depth, true, true));
    }
    return s;
  }

  J combinator(int depth) {
    J s = J::Obj();
    bool props_here = unevaluated_ && !ctx_.branch_under_props && chance(0.3);
    bool items_here = unevaluated_ && chance(0.2);
    Ctx saved = ctx_;
    ctx_.props_here = ctx_.props_here || props_here;
    ctx_.items_here = ctx_.items_here || items_here;
    // ajv counts what a failing "if" evaluated, miscounts the items that
    // anyOf and oneOf branches evaluated, counts what a failing branch
    // inside another branch evaluated, and inside a loop may keep what a
    // branch evaluated for an earlier element when it fails for a later one.
    std::vector<int> kinds = {0, 1, 2, 3, 4, 5};
    if (ctx_.items_here || ctx_.branch_under_props || (ctx_.props_here && ctx_.in_loop)) {
      kinds = {0, 3};
    } else if (ctx_.props_here) {
      kinds = {0, 1, 2, 3};
    }
    int roll = any(kinds);
    if (roll <= 2) {
      static const char* const lists[] = {"allOf", "anyOf", "oneOf"};
      if (roll > 0) ctx_.branch_under_props = ctx_.branch_under_props || ctx_.props_here;
      J list = J::Arr();
      int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) list.arr.push_back(subschema(depth, false));
      s.Set(lists[roll], list);
    } else if (roll == 3) {
      s.Set("not", subschema(depth, false));
    } else {
      // ajv ignores an "if" with neither "then" nor "else", and with it
      // what "if" evaluated.
      s.Set("if", subschema(depth, false));
      bool then = chance(0.8);
      if (then) s.Set("then", subschema(depth, false));
      if (!then || chance(0.5)) s.Set("else", subschema(depth, false));
    }
    ctx_ = saved;
    // Unevaluated members beside a combinator see into its passing branches.
    if (props_here) s.Set("unevaluatedProperties", J::Bool(false));
    if (items_here) s.Set("unevaluatedItems", J::Bool(false));
    return s;
  }

  J randomValue(int depth) {
    int roll = pick(depth > 0 ? 8 : 5);
    switch (roll) {
      case 0:
        return J::Null();
      case 1:
        return J::Bool(chance(0.5));
      case 2:
      case 3:
        return number();
      case 4:
        return J::Str(any(kStrings));
      case 5:
      case 6: {
        J a = J::Arr();
        int n = pick(4);
        for (int i = 0; i < n; ++i) a.arr.push_back(randomValue(depth - 1));
        return a;
      }
      default: {
        J o = J::Obj();
        int n = pick(4);
        for (int i = 0; i < n; ++i) o.Set(any(kNames), randomValue(depth - 1));
        return o;
      }
    }
  }

  const J* resolve(const J& ref) const {
    const std::string& target = ref.text;
    size_t d = target.rfind('d');
    if (target.rfind("#A", 0) == 0) {
      size_t i = std::strtoul(target.c_str() + 2, nullptr, 10);
      return i < defs_.size() ? &defs_[i] : nullptr;
    }
    if (d == std::string::npos) return nullptr;
    size_t i = std::strtoul(target.c_str() + d + 1, nullptr, 10);
    return i < defs_.size() ? &defs_[i] : nullptr;
  }

  // An instance built to meet the schema as far as a quick reading allows.
  J fit(const J& s, int depth) {
    if (depth > 6 || s.k == J::K::Bool) return randomValue(1);
    if (const J* c = s.Find("const"); c && chance(0.85)) return *c;
    if (const J* e = s.Find("enum"); e && !e->arr.empty() && chance(0.85)) return any(e->arr);
    if (const J* r = s.Find("$ref"); r && chance(0.7)) {
      if (const J* target = resolve(*r)) {
        J v = fit(*target, depth + 1);
        if (v.IsObj() && s.Find("properties")) {
          J more = fitObject(s, depth);
          for (auto& [k, x] : more.obj) v.Set(k, x);
        }
        return v;
      }
    }
    if (const J* all = s.Find("allOf")) {
      J merged;
      bool first = true;
      for (const auto& sub : all->arr) {
        J v = fit(sub, depth + 1);
        if (first) {
          merged = v;
          first = false;
        } else if (merged.IsObj() && v.IsObj()) {
          for (auto& [k, x] : v.obj) merged.Set(k, x);
        }
      }
      if (!first) return merged;
    }
    for (const char* key : {"anyOf", "oneOf"}) {
      if (const J* list = s.Find(key); list && !list->arr.empty())
        return fit(any(list->arr), depth + 1);
    }
    if (const J* cond = s.Find("if")) {
      const J* branch = chance(0.5) ? s.Find("then") : s.Find("else");
      if (branch && chance(0.5)) {
        J v = fit(*branch, depth + 1);
        J w = fit(*cond, depth + 1);
        if (v.IsObj() && w.IsObj()) {
          for (auto& [k, x] : w.obj) v.Set(k, x);
        }
        return v;
      }
      if (branch) return fit(*branch, depth + 1);
      return fit(*cond, depth + 1);
    }
    std::string type = chosenType(s);
    if (type == "object") return fitObject(s, depth);
    if (type == "array") return fitArray(s, depth);
    if (type == "string") return fitString(s);
    if (type == "integer" || type == "number") return fitNumber(s, type == "integer");
    if (type == "null") return J::Null();
    if (type == "boolean") return J::Bool(chance(0.5));
    return randomValue(2);
  }

  std::string chosenType(const J& s) {
    if (const J* t = s.Find("type")) {
      if (t->k == J::K::Str) return t->text;
      if (t->k == J::K::Arr && !t->arr.empty()) return any(t->arr).text;
    }
    for (const char* k : {"properties", "required", "additionalProperties", "patternProperties",
                          "dependentRequired", "dependencies", "unevaluatedProperties"}) {
      if (s.Find(k)) return "object";
    }
    for (const char* k : {"items", "prefixItems", "contains", "unevaluatedItems"}) {
      if (s.Find(k)) return "array";
    }
    for (const char* k : {"minLength", "maxLength", "pattern"}) {
      if (s.Find(k) && chance(0.7)) return "string";
    }
    for (const char* k : {"minimum", "maximum", "multipleOf", "exclusiveMinimum"}) {
      if (s.Find(k) && chance(0.7)) return "number";
    }
    return "";
  }

  J fitObject(const J& s, int depth) {
    J o = J::Obj();
    const J* props = s.Find("properties");
    if (const J* req = s.Find("required")) {
      for (const auto& name : req->arr) {
        const J* sub = props ? props->Find(name.text) : nullptr;
        o.Set(name.text, sub ? fit(*sub, depth + 1) : randomValue(1));
      }
    }
    if (props) {
      for (const auto& [name, sub] : props->obj) {
        if (!o.Find(name) && chance(0.6)) o.Set(name, fit(sub, depth + 1));
      }
    }
    if (const J* pp = s.Find("patternProperties"); pp && chance(0.5)) {
      o.Set(pp->obj[0].first == "^x" ? "x1" : "x2", fit(pp->obj[0].second, depth + 1));
    }
    for (const char* key : {"dependentRequired", "dependencies"}) {
      if (const J* deps = s.Find(key)) {
        for (const auto& [name, need] : deps->obj) {
          if (o.Find(name) && need.k == J::K::Arr && chance(0.8)) {
            for (const auto& n : need.arr) {
              if (!o.Find(n.text)) o.Set(n.text, randomValue(1));
            }
          }
        }
      }
    }
    if (const J* ds = s.Find("dependentSchemas")) {
      for (const auto& [name, sub] : ds->obj) {
        if (o.Find(name) && chance(0.7)) {
          J v = fit(sub, depth + 1);
          if (v.IsObj()) {
            for (auto& [k, x] : v.obj) o.Set(k, x);
          }
        }
      }
    }
    if (const J* mp = s.Find("minProperties")) {
      int64_t want = std::strtoll(mp->text.c_str(), nullptr, 10);
      for (const auto& name : kNames) {
        if (static_cast<int64_t>(o.obj.size()) >= want) break;
        if (!o.Find(name)) o.Set(name, randomValue(1));
      }
    }
    if (chance(0.15)) o.Set(any(kNames), randomValue(1));
    return o;
  }

  J fitArray(const J& s, int depth) {
    J a = J::Arr();
    const J* items = s.Find("items");
    const J* prefix = s.Find("prefixItems");
    if (!prefix && items && items->k == J::K::Arr)
      prefix = items, items = s.Find("additionalItems");
    if (prefix) {
      size_t n = chance(0.8) ? prefix->arr.size() : pick(static_cast<int>(prefix->arr.size()) + 1);
      for (size_t i = 0; i < n; ++i) a.arr.push_back(fit(prefix->arr[i], depth + 1));
    }
    if (items && items->k != J::K::Bool) {
      int n = pick(3);
      for (int i = 0; i < n; ++i) a.arr.push_back(fit(*items, depth + 1));
    } else if (!items && chance(0.3)) {
      a.arr.push_back(randomValue(1));
    }
    if (const J* c = s.Find("contains")) {
      int64_t lo = 1, hi = 2;
      if (const J* m = s.Find("minContains")) lo = std::strtoll(m->text.c_str(), nullptr, 10);
      if (const J* m = s.Find("maxContains")) hi = std::strtoll(m->text.c_str(), nullptr, 10);
      int64_t n = lo + (hi > lo ? pick(static_cast<int>(hi - lo + 1)) : 0);
      for (int64_t i = 0; i < n; ++i) {
        a.arr.insert(a.arr.begin() + pick(static_cast<int>(a.arr.size()) + 1), fit(*c, depth + 1));
      }
    }
    if (const J* m = s.Find("minItems")) {
      while (static_cast<int64_t>(a.arr.size()) < std::strtoll(m->text.c_str(), nullptr, 10)) {
        a.arr.push_back(items && items->k != J::K::Bool ? fit(*items, depth + 1) : randomValue(1));
      }
    }
    return a;
  }

  J fitString(const J& s) {
    if (const J* p = s.Find("pattern")) {
      for (const auto& pattern : kPatterns) {
        if (p->text == pattern.regex && chance(0.85)) return J::Str(any(pattern.matches));
      }
    }
    size_t lo = 0, hi = 100;
    if (const J* m = s.Find("minLength")) lo = std::strtoul(m->text.c_str(), nullptr, 10);
    if (const J* m = s.Find("maxLength")) hi = std::strtoul(m->text.c_str(), nullptr, 10);
    std::vector<std::string> fitting;
    for (const auto& str : kStrings) {
      size_t n = codePoints(str);
      if (n >= lo && n <= hi) fitting.push_back(str);
    }
    return J::Str(fitting.empty() ? any(kStrings) : any(fitting));
  }

  J fitNumber(const J& s, bool integer) {
    std::vector<std::string> fitting;
    for (const auto& text : kNumbers) {
      double v = std::strtod(text.c_str(), nullptr);
      auto bound = [&](const char* key, auto ok) {
        const J* b = s.Find(key);
        return !b || ok(std::strtod(b->text.c_str(), nullptr));
      };
      if (integer && v != static_cast<double>(static_cast<int64_t>(v))) continue;
      if (!bound("minimum", [&](double b) { return v >= b; })) continue;
      if (!bound("maximum", [&](double b) { return v <= b; })) continue;
      if (!bound("exclusiveMinimum", [&](double b) { return v > b; })) continue;
      if (!bound("exclusiveMaximum", [&](double b) { return v < b; })) continue;
      if (!bound("multipleOf", [&](double b) { return v / b == static_cast<int64_t>(v / b); }))
        continue;
      fitting.push_back(text);
    }
    return J::Num(fitting.empty() ? any(kNumbers) : any(fitting));
  }

  // One edit somewhere in the value.
  void mutate(J& v) {
    std::vector<J*> nodes;
    std::function<void(J&)> collect = [&](J& j) {
      nodes.push_back(&j);
      for (auto& e : j.arr) collect(e);
      for (auto& [k, e] : j.obj) collect(e);
    };
    collect(v);
    J& target = *nodes[pick(static_cast<int>(nodes.size()))];
    switch (target.k) {
      case J::K::Obj:
        if (!target.obj.empty() && chance(0.5)) {
          target.obj.erase(target.obj.begin() + pick(static_cast<int>(target.obj.size())));
        } else {
          target.Set(chance(0.5) ? "z" : any(kNames), randomValue(1));
        }
        return;
      case J::K::Arr:
        if (!target.arr.empty() && chance(0.4)) {
          target.arr.pop_back();
        } else if (!target.arr.empty() && chance(0.5)) {
          target.arr.push_back(target.arr[0]);
        } else {
          target.arr.push_back(randomValue(1));
        }
        return;
      case J::K::Num:
        target = J::Num(any(kNumbers));
        return;
      case J::K::Str:
        target = J::Str(chance(0.5) ? target.text + "b" : any(kStrings));
        return;
      default:
        target = randomValue(1);
        return;
    }
  }

  std::mt19937_64 rng_;
  Mode mode_;
  Ctx ctx_;
  bool unevaluated_ = false;
  std::vector<J> defs_;
  J root_;
};

struct Case {
  Mode mode;
  J schema;
  std::vector<J> instances;
};

const char* dialectName(Mode mode) { return mode == Mode::Draft7 ? "draft-07" : "2020-12"; }

// Positive integer from the environment (to explore other seeds or sizes by
// hand), else the fallback.
uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

TEST(AjvDifferentialTest, VerdictsAgreeOnGeneratedSchemas) {
  const std::string ajv_dir = VELTRA_AJV_DIR;
  std::string node = testsupport::FindOnPath("node");
  if (node.empty()) node = testsupport::FindOnPath("nodejs");
  if (node.empty()) GTEST_SKIP() << "node is not installed (scripts/install-deps installs it)";
  if (access((ajv_dir + "/node_modules/ajv/package.json").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "ajv is not installed in " << ajv_dir
                 << "/node_modules (scripts/install-deps runs npm ci there)";
  }

  const uint64_t seed = envNumber("VELTRA_SCHEMA_DIFF_SEED", 20261227);
  const uint64_t per_dialect = envNumber("VELTRA_SCHEMA_DIFF_CASES", 2000);
  std::vector<Case> cases;
  for (Mode mode : {Mode::Draft202012, Mode::Draft7}) {
    Generator gen(seed + (mode == Mode::Draft7 ? 1 : 0), mode);
    uint64_t n = mode == Mode::Draft7 ? per_dialect / 2 : per_dialect;
    for (uint64_t i = 0; i < n; ++i) {
      Case c{mode, gen.Schema(), {}};
      c.instances = gen.Instances();
      cases.push_back(std::move(c));
    }
  }

  std::string file;
  file += "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    if (i) file += ",\n";
    file += R"({"dialect":")";
    file += dialectName(cases[i].mode);
    file += R"(","schema":)";
    dump(cases[i].schema, file);
    file += R"(,"instances":)";
    dump(J::Arr(cases[i].instances), file);
    file += "}";
  }
  file += "]\n";
  testsupport::TempDir dir("veltra-ajv-diff-");
  // VELTRA_SCHEMA_DIFF_KEEP names a file to keep the cases in, to rerun ajv
  // on them by hand.
  const char* keep = std::getenv("VELTRA_SCHEMA_DIFF_KEEP");
  const std::string cases_path = keep && *keep ? std::string(keep) : dir / "cases.json";
  {
    std::ofstream out(cases_path, std::ios::binary);
    out << file;
    ASSERT_TRUE(out.good()) << "write " << cases_path;
  }

  auto run =
      testsupport::RunProgram(node, {"node", ajv_dir + "/verdicts.js", cases_path}, {}, ajv_dir);
  ASSERT_EQ(run.code, 0) << "ajv failed: " << run.err;
  auto verdicts = json::ParseOwned(std::move(run.out));
  ASSERT_TRUE(verdicts.ok()) << verdicts.error().Message();
  json::Value all = verdicts->Root();
  ASSERT_TRUE(all.IsArray());
  ASSERT_EQ(all.size(), cases.size());

  // VELTRA_SCHEMA_DIFF_ALL=1 prints every disagreement, not just the first.
  const bool print_all = envNumber("VELTRA_SCHEMA_DIFF_ALL", 0) != 0;
  size_t checked = 0, valid = 0, disagreements = 0, unjudged = 0;
  std::string first;
  size_t index = 0;
  for (json::Value ajv : all.Elements()) {
    const Case& c = cases[index++];
    const std::string schema_text = dump(c.schema);
    Options options;
    options.default_dialect = c.mode == Mode::Draft7 ? Dialect::Draft7 : Dialect::Draft202012;
    auto ours = Schema::Compile(schema_text, options);
    auto note = [&](const std::string& what) {
      std::string full =
          fmt::format("dialect {}\nschema   {}\n{}", dialectName(c.mode), schema_text, what);
      if (disagreements++ == 0) first = full;
      if (print_all) std::printf("disagreement %zu:\n%s\n\n", disagreements, full.c_str());
    };
    if (!ajv.IsArray()) {
      std::string ajv_error = std::string(ajv.Raw());
      if (ours.ok()) note("ajv refuses the schema (" + ajv_error + "); we compile it");
      continue;
    }
    if (!ours.ok()) {
      note("we refuse the schema: " + ours.error().Message());
      continue;
    }
    size_t i = 0;
    for (json::Value verdict : ajv.Elements()) {
      const J& instance = c.instances[i++];
      const std::string instance_text = dump(instance);
      Error err = ours->Validate(std::string_view(instance_text));
      if (verdict.IsNull()) {  // ajv threw: nothing to compare
        ++unjudged;
        continue;
      }
      bool ajv_valid = verdict.AsBool();
      ++checked;
      if (ajv_valid) ++valid;
      if (ajv_valid != !err) {
        note(fmt::format("instance {}\najv says {}; we say {}", instance_text,
                         ajv_valid ? "valid" : "invalid",
                         err ? "invalid: " + err.Message() : std::string("valid")));
      }
    }
  }
  EXPECT_EQ(disagreements, 0u) << disagreements << " disagreements; the first:\n" << first;
  // A generator that drifted to one side would compare little.
  ASSERT_GT(checked, 0u);
  double share = static_cast<double>(valid) / static_cast<double>(checked);
  EXPECT_GT(share, 0.3) << valid << " of " << checked << " instances valid";
  EXPECT_LT(share, 0.7) << valid << " of " << checked << " instances valid";
  // ajv throwing now and then is its own fault; often would mean a broken run.
  EXPECT_LT(unjudged, checked / 100) << unjudged << " instances ajv threw on";
  std::printf("%zu schemas, %zu instances (%zu valid) compared with ajv, %zu it threw on\n",
              cases.size(), checked, valid, unjudged);
}

}  // namespace
}  // namespace veltra::jsonschema
