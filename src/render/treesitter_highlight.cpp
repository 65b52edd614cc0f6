// Highlighting over tree-sitter: one parse of the whole text, the grammar's
// highlight query run over the tree with its text predicates, and the
// captures normalised into ordered ranges of our highlight names.
#include <re2/re2.h>
#include <tree_sitter/api.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "render/highlight.hpp"
#include "render/text.hpp"

// Declared in tree-sitter's own tree_cursor.h, which is not among its public
// headers; the query cursor reads a node's field through it.
extern "C" void ts_tree_cursor_current_status(const TSTreeCursor*, TSFieldId*, bool*, bool*, bool*,
                                              TSSymbol*, unsigned*);

namespace veltra::render {

namespace {

struct Capture {
  uint32_t start;
  uint32_t end;
  uint32_t pattern;
  uint8_t tag;  // 1 + index into HighlightNames()
};

// The highlight name for a capture name: the longest name that equals it or
// is a dotted prefix of it ("function.method.call" is function.method).
uint8_t tagForCapture(std::string_view capture) {
  const auto names = HighlightNames();
  size_t best = 0, bestLen = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i].name;
    if (n.size() <= bestLen || n.size() > capture.size()) continue;
    if (capture.compare(0, n.size(), n) != 0) continue;
    if (capture.size() != n.size() && capture[n.size()] != '.') continue;
    best = i + 1;
    bestLen = n.size();
  }
  return static_cast<uint8_t>(best);
}

enum class PredKind { Eq, Match, AnyOf };

struct Predicate {
  PredKind kind;
  bool negated = false;
  bool any = false;  // any- forms: one of the capture's nodes suffices
  uint32_t capture = 0;
  std::optional<uint32_t> otherCapture;  // eq? against another capture
  std::string literal;
  std::vector<std::string> choices;  // sorted: a name is looked up in every node's text
  std::shared_ptr<const RE2> regex;
};

struct Deleters {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
  void operator()(TSTree* t) const { ts_tree_delete(t); }
  void operator()(TSQuery* q) const { ts_query_delete(q); }
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleters>;

std::string_view queryErrorName(TSQueryError e) {
  switch (e) {
    case TSQueryErrorSyntax:
      return "syntax error";
    case TSQueryErrorNodeType:
      return "unknown node type";
    case TSQueryErrorField:
      return "unknown field";
    case TSQueryErrorCapture:
      return "unknown capture";
    case TSQueryErrorStructure:
      return "impossible pattern";
    case TSQueryErrorLanguage:
      return "incompatible language";
    default:
      return "error";
  }
}

// The text predicates of every pattern. Directives (set! and the other
// forms ending in "!") carry properties that plain highlighting does not use.
// A guard that we cannot evaluate is refused rather than skipped: skipping
// it would colour everything its pattern matches. The one exception is
// is-not? local, which asks about scopes that we do not track; every name
// then counts as not local, as it does for a highlighter without a locals
// query.
Result<std::vector<std::vector<Predicate>>> readPredicates(const TSQuery* query,
                                                           std::string_view language) {
  std::vector<std::vector<Predicate>> out(ts_query_pattern_count(query));
  for (uint32_t p = 0; p < out.size(); ++p) {
    uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, p, &count);
    uint32_t i = 0;
    while (i < count) {
      uint32_t j = i;
      while (j < count && steps[j].type != TSQueryPredicateStepTypeDone) ++j;
      const std::span<const TSQueryPredicateStep> args(steps + i, j - i);
      i = j + 1;
      if (args.empty() || args[0].type != TSQueryPredicateStepTypeString) continue;
      auto str = [&](const TSQueryPredicateStep& s) {
        uint32_t len = 0;
        const char* v = ts_query_string_value_for_id(query, s.value_id, &len);
        return std::string_view(v, len);
      };
      std::string_view op = str(args[0]);
      Predicate pred{};
      if (op.starts_with("not-")) {
        pred.negated = true;
        op.remove_prefix(4);
      }
      if (op.starts_with("any-")) {
        pred.any = true;
        op.remove_prefix(4);
      }
      if (op == "eq?") {
        pred.kind = PredKind::Eq;
      } else if (op == "match?") {
        pred.kind = PredKind::Match;
      } else if (op == "of?" && pred.any) {
        pred.kind = PredKind::AnyOf;  // "any-of?" read as any- + of?
        pred.any = false;
      } else if (str(args[0]).ends_with("!")) {
        continue;
      } else if (str(args[0]) == "is-not?" && args.size() == 2 &&
                 args[1].type == TSQueryPredicateStepTypeString && str(args[1]) == "local") {
        continue;
      } else {
        return Errorf("the {} highlight query uses #{}, which the highlighter does not evaluate",
                      language, str(args[0]));
      }
      if (args.size() < 2 || args[1].type != TSQueryPredicateStepTypeCapture) {
        return Errorf("#{} needs a capture first in the {} highlight query", str(args[0]),
                      language);
      }
      pred.capture = args[1].value_id;
      if (pred.kind == PredKind::AnyOf) {
        for (size_t k = 2; k < args.size(); ++k) {
          if (args[k].type == TSQueryPredicateStepTypeString)
            pred.choices.emplace_back(str(args[k]));
        }
        std::sort(pred.choices.begin(), pred.choices.end());
      } else {
        if (args.size() != 3) {
          return Errorf("#{} takes two arguments in the {} highlight query", str(args[0]),
                        language);
        }
        if (args[2].type == TSQueryPredicateStepTypeCapture) {
          if (pred.kind == PredKind::Match) {
            return Errorf("#{} needs a pattern in the {} highlight query", str(args[0]), language);
          }
          pred.otherCapture = args[2].value_id;
        } else {
          pred.literal = std::string(str(args[2]));
        }
        if (pred.kind == PredKind::Match) {
          RE2::Options opts;
          opts.set_log_errors(false);
          auto re = std::make_shared<RE2>(pred.literal, opts);
          if (!re->ok()) {
            return Errorf("invalid pattern {} in the {} highlight query: {}",
                          DebugQuote(pred.literal), language, re->error());
          }
          pred.regex = std::move(re);
        }
      }
      out[p].push_back(std::move(pred));
    }
  }
  return out;
}

std::string_view nodeText(std::string_view text, TSNode node) {
  const uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  if (start >= end || end > text.size()) return {};
  return text.substr(start, end - start);
}

bool holds(const Predicate& p, const TSQueryMatch& match, std::string_view text) {
  bool any = false, all = true, seen = false;
  for (uint16_t c = 0; c < match.capture_count; ++c) {
    if (match.captures[c].index != p.capture) continue;
    seen = true;
    const std::string_view value = nodeText(text, match.captures[c].node);
    bool ok = false;
    switch (p.kind) {
      case PredKind::Eq:
        if (p.otherCapture) {
          for (uint16_t d = 0; d < match.capture_count; ++d) {
            if (match.captures[d].index == *p.otherCapture) {
              ok = value == nodeText(text, match.captures[d].node);
              break;
            }
          }
        } else {
          ok = value == p.literal;
        }
        break;
      case PredKind::Match:
        ok = RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), *p.regex);
        break;
      case PredKind::AnyOf:
        ok = std::binary_search(p.choices.begin(), p.choices.end(), value, std::less<>());
        break;
    }
    if (p.negated) ok = !ok;
    any = any || ok;
    all = all && ok;
  }
  if (!seen) return true;
  return p.any ? any : all;
}

// One element of a query pattern as its text writes it.
struct Element {
  enum class Kind { Named, Anonymous, Wildcard, Alternation, Group, Predicate, Anchor, Negated };
  Kind kind = Kind::Named;
  std::string name;   // the node type, or the anonymous node's text
  bool named = true;  // for a wildcard: "(_)" rather than "_"
  std::string field;
  std::vector<std::string> captures;
  bool quantified = false;
  std::vector<Element> children;
};

// Reads the pattern elements of a query's text: enough of its grammar to
// see each pattern's shape. Anything it does not know ends the reading, and
// the pattern is then left to tree-sitter whole.
class PatternReader {
 public:
  explicit PatternReader(std::string_view text) : s_(text) {}

  std::optional<Element> pattern() {
    std::optional<Element> e = element();
    skip();
    if (!e || i_ != s_.size()) return std::nullopt;
    return e;
  }

 private:
  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '?' || c == '!';
  }
  static bool nameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }
  bool more() const { return i_ < s_.size(); }
  char peek() const { return more() ? s_[i_] : '\0'; }
  void skip() {
    while (more()) {
      const char c = s_[i_];
      if (c == ';') {
        while (more() && s_[i_] != '\n') ++i_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else {
        return;
      }
    }
  }
  std::string name() {
    const size_t from = i_;
    if (more() && nameStart(s_[i_])) {
      ++i_;
      while (more() && nameChar(s_[i_])) ++i_;
    }
    return std::string(s_.substr(from, i_ - from));
  }
  // A string in double quotes, its escapes read as tree-sitter reads them.
  std::optional<std::string> quoted() {
    ++i_;
    std::string out;
    while (more() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (!more()) return std::nullopt;
        c = s_[i_++];
        if (c == 'n') c = '\n';
        if (c == 'r') c = '\r';
        if (c == 't') c = '\t';
        if (c == '0') c = '\0';
      } else if (c == '\n') {
        return std::nullopt;
      }
      out += c;
    }
    if (!more()) return std::nullopt;
    ++i_;
    return out;
  }
  // Elements up to the closing character.
  bool children(char close, std::vector<Element>& out) {
    for (;;) {
      skip();
      if (!more()) return false;
      if (peek() == close) {
        ++i_;
        return true;
      }
      std::optional<Element> e = element();
      if (!e) return false;
      out.push_back(std::move(*e));
    }
  }
  std::optional<Element> element() {
    skip();
    if (!more()) return std::nullopt;
    Element e;
    const char c = peek();
    if (c == '(') {
      ++i_;
      skip();
      if (peek() == '#') {
        // A predicate: its arguments are names, captures and strings.
        e.kind = Element::Kind::Predicate;
        for (;;) {
          if (!more()) return std::nullopt;
          if (peek() == '"') {
            if (!quoted()) return std::nullopt;
          } else if (peek() == ')') {
            ++i_;
            return e;
          } else if (peek() == '(' || peek() == '[') {
            return std::nullopt;
          } else {
            ++i_;
          }
        }
      }
      if (peek() == '(' || peek() == '[' || peek() == '"' || peek() == '.' || peek() == ')') {
        e.kind = Element::Kind::Group;
      } else {
        e.name = name();
        if (e.name.empty()) return std::nullopt;
        skip();
        // MISSING nodes and supertype/subtype pairs are tree-sitter's alone.
        if (std::string_view("MISSING").starts_with(e.name) || peek() == '/') return std::nullopt;
        if (e.name == "_") e.kind = Element::Kind::Wildcard;
      }
      if (!children(')', e.children)) return std::nullopt;
    } else if (c == '[') {
      ++i_;
      e.kind = Element::Kind::Alternation;
      if (!children(']', e.children)) return std::nullopt;
    } else if (c == '"') {
      e.kind = Element::Kind::Anonymous;
      std::optional<std::string> text = quoted();
      if (!text) return std::nullopt;
      e.name = std::move(*text);
    } else if (c == '.') {
      ++i_;
      e.kind = Element::Kind::Anchor;
      return e;
    } else if (c == '!') {
      ++i_;
      e.kind = Element::Kind::Negated;
      e.name = name();
      return e;
    } else if (nameStart(c)) {
      const std::string word = name();
      skip();
      if (peek() == ':') {
        ++i_;
        std::optional<Element> inner = element();
        if (!inner || !inner->field.empty()) return std::nullopt;
        inner->field = word;
        return inner;
      }
      if (word != "_") return std::nullopt;
      e.kind = Element::Kind::Wildcard;
      e.named = false;
    } else {
      return std::nullopt;
    }
    // Quantifiers and captures after the element.
    for (;;) {
      skip();
      if (peek() == '*' || peek() == '+' || peek() == '?') {
        ++i_;
        e.quantified = true;
      } else if (peek() == '@') {
        ++i_;
        std::string capture = name();
        if (capture.empty()) return std::nullopt;
        e.captures.push_back(std::move(capture));
      } else {
        return e;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// One node of a chain: the node types it accepts (a wildcard accepts any
// but ERROR, only named ones for "(_)") and the field it must hold.
struct Level {
  std::vector<TSSymbol> symbols;
  bool wildcard = false;
  bool namedOnly = false;
  TSFieldId field = 0;
};

// A pattern that is a chain of nodes, each the only child pattern of the
// one before, whose captures are all on the last: "(call_expression
// function: (identifier) @function)". Every node that the last level
// accepts, under ancestors that the others accept, is one match, so we
// match these ourselves as we walk the tree, without tree-sitter's query
// cursor. lastChild: the last level ends with an anchor ("(a (b) @c .)"),
// so the node must be its parent's last named child.
struct Chain {
  uint32_t pattern = 0;
  std::vector<uint32_t> captures;
  std::vector<Level> levels;  // from the pattern's root to the captured node
  bool lastChild = false;
};

// Where the patterns that are not chains start: at the nodes of some types
// (each run on its own there), or anywhere (run once over the whole tree).
enum class RestStart { None, AtTypes, Anywhere };

// A grammar ready to parse and highlight with: its parser, its query, the
// query's predicates and the highlight tag of each capture.
struct loadedGrammar {
  Owned<TSParser> parser;
  Owned<TSQuery> query;  // the patterns that are not chains
  std::vector<std::vector<Predicate>> predicates;
  std::vector<uint8_t> tags;
  std::vector<Chain> chains;
  // By symbol (ERROR last), the chains whose last level names it, and
  // whether a chain needs the node's field.
  std::vector<std::vector<uint32_t>> chainsBySymbol;
  std::vector<uint32_t> wildcardChains;
  std::vector<bool> needsField;
  RestStart rest = RestStart::None;
  // With RestStart::AtTypes, by symbol: a pattern that is not a chain starts
  // at a node of this type; a pattern of several sibling nodes starts at one
  // of this type (it is run from the node's parent).
  std::vector<bool> restAt, siblingsAt;
  uint32_t symbolCount = 0;

  size_t slot(TSSymbol s) const { return s < symbolCount ? s : symbolCount; }
};

std::optional<TSSymbol> symbolOf(const TSLanguage* language, const Element& e) {
  const bool named = e.kind == Element::Kind::Named;
  const TSSymbol s = ts_language_symbol_for_name(language, e.name.data(),
                                                 static_cast<uint32_t>(e.name.size()), named);
  if (s == 0) return std::nullopt;
  // A supertype stands for its subtypes, which the node's own type is not.
  if (ts_language_symbol_type(language, s) == TSSymbolTypeSupertype) return std::nullopt;
  return s;
}

// The elements of a node pattern or group other than its predicates.
std::vector<const Element*> structural(const Element& e) {
  std::vector<const Element*> out;
  for (const Element& c : e.children) {
    if (c.kind != Element::Kind::Predicate) out.push_back(&c);
  }
  return out;
}

// The chain that a pattern is, if it is one.
std::optional<Chain> chainOf(const TSLanguage* language, const TSQuery* query, const Element& top) {
  const Element* e = &top;
  if (e->kind == Element::Kind::Group) {
    const auto inner = structural(*e);
    if (inner.size() != 1 || !e->captures.empty() || e->quantified) return std::nullopt;
    e = inner[0];
  }
  if (!e->field.empty()) return std::nullopt;
  Chain chain;
  for (;;) {
    if (e->quantified) return std::nullopt;
    Level level;
    if (!e->field.empty()) {
      level.field = ts_language_field_id_for_name(language, e->field.data(),
                                                  static_cast<uint32_t>(e->field.size()));
      if (level.field == 0) return std::nullopt;
    }
    const auto inner = structural(*e);
    switch (e->kind) {
      case Element::Kind::Named:
      case Element::Kind::Anonymous: {
        const auto s = symbolOf(language, *e);
        if (!s) return std::nullopt;
        level.symbols.push_back(*s);
        break;
      }
      case Element::Kind::Wildcard:
        level.wildcard = true;
        level.namedOnly = e->named;
        break;
      case Element::Kind::Alternation:
        for (const Element* a : inner) {
          if ((a->kind != Element::Kind::Named && a->kind != Element::Kind::Anonymous) ||
              !a->captures.empty() || !a->field.empty() || a->quantified ||
              !structural(*a).empty()) {
            return std::nullopt;
          }
          const auto s = symbolOf(language, *a);
          if (!s) return std::nullopt;
          level.symbols.push_back(*s);
        }
        if (level.symbols.empty()) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
    chain.levels.push_back(std::move(level));
    if (e->kind == Element::Kind::Alternation || inner.empty()) {
      // The captured node.
      if (e->captures.empty()) return std::nullopt;
      for (const std::string& name : e->captures) {
        std::optional<uint32_t> id;
        for (uint32_t c = 0; c < ts_query_capture_count(query); ++c) {
          uint32_t len = 0;
          const char* n = ts_query_capture_name_for_id(query, c, &len);
          if (std::string_view(n, len) == name) id = c;
        }
        if (!id) return std::nullopt;
        chain.captures.push_back(*id);
      }
      return chain;
    }
    // A node with one child pattern, and an anchor after it at most when
    // that child is the captured named node.
    if (!e->captures.empty() || e->kind == Element::Kind::Anonymous) return std::nullopt;
    const Element* child = inner[0];
    if (inner.size() == 2 && inner[1]->kind == Element::Kind::Anchor) {
      const bool namedLeaf = (child->kind == Element::Kind::Named ||
                              (child->kind == Element::Kind::Wildcard && child->named)) &&
                             structural(*child).empty();
      if (!namedLeaf) return std::nullopt;
      chain.lastChild = true;
    } else if (inner.size() != 1) {
      return std::nullopt;
    }
    if (child->kind == Element::Kind::Anchor || child->kind == Element::Kind::Negated ||
        child->kind == Element::Kind::Group) {
      return std::nullopt;
    }
    e = child;
  }
}

// The types at which a pattern that is not a chain can start, nullopt when
// that is any node. siblings: the pattern is several sibling nodes.
std::optional<std::vector<TSSymbol>> restStartOf(const TSLanguage* language, const Element& top,
                                                 bool& siblings) {
  const Element* e = &top;
  siblings = false;
  if (e->kind == Element::Kind::Group) {
    const auto inner = structural(*e);
    if (inner.empty()) return std::nullopt;
    siblings = inner.size() > 1;
    e = inner[0];
  }
  // A repeated first node is a run of siblings, and a field is the node's
  // place in a parent: neither is seen from the node alone.
  if (e->quantified || !e->field.empty()) return std::nullopt;
  std::vector<TSSymbol> out;
  if (e->kind == Element::Kind::Named || e->kind == Element::Kind::Anonymous) {
    const auto s = symbolOf(language, *e);
    if (!s) return std::nullopt;
    out.push_back(*s);
  } else if (e->kind == Element::Kind::Alternation && !siblings) {
    for (const Element* a : structural(*e)) {
      if ((a->kind != Element::Kind::Named && a->kind != Element::Kind::Anonymous) ||
          a->quantified || !a->field.empty()) {
        return std::nullopt;
      }
      const auto s = symbolOf(language, *a);
      if (!s) return std::nullopt;
      out.push_back(*s);
    }
  } else {
    return std::nullopt;
  }
  return out;
}

// Splits the query into the chains, which we match ourselves, and the rest,
// which stay in the query and run where they can start; when one of the rest
// can start anywhere, the whole query stays with tree-sitter.
void splitPatterns(loadedGrammar& g, const TSLanguage* language, std::string_view queryText) {
  TSQuery* query = g.query.get();
  g.symbolCount = ts_language_symbol_count(language);
  g.chainsBySymbol.assign(g.symbolCount + 1, {});
  g.needsField.assign(g.symbolCount + 1, false);
  g.restAt.assign(g.symbolCount + 1, false);
  g.siblingsAt.assign(g.symbolCount + 1, false);
  bool anywhere = false, any = false;
  for (uint32_t k = 0; k < ts_query_pattern_count(query); ++k) {
    const uint32_t start = ts_query_start_byte_for_pattern(query, k);
    const uint32_t end = ts_query_end_byte_for_pattern(query, k);
    std::optional<Element> pattern;
    if (start < end && end <= queryText.size())
      pattern = PatternReader(queryText.substr(start, end - start)).pattern();
    std::optional<Chain> chain;
    if (pattern) chain = chainOf(language, query, *pattern);
    if (chain) {
      chain->pattern = k;
      const Level& last = chain->levels.back();
      const uint32_t index = static_cast<uint32_t>(g.chains.size());
      if (last.wildcard) {
        g.wildcardChains.push_back(index);
      } else {
        for (TSSymbol s : last.symbols) g.chainsBySymbol[g.slot(s)].push_back(index);
      }
      for (const Level& level : chain->levels) {
        if (level.field == 0) continue;
        if (level.wildcard) g.needsField.assign(g.needsField.size(), true);
        for (TSSymbol s : level.symbols) g.needsField[g.slot(s)] = true;
      }
      g.chains.push_back(std::move(*chain));
      continue;
    }
    any = true;
    bool siblings = false;
    const auto starts = pattern ? restStartOf(language, *pattern, siblings) : std::nullopt;
    if (!starts) {
      anywhere = true;
      continue;
    }
    for (TSSymbol s : *starts) (siblings ? g.siblingsAt : g.restAt)[g.slot(s)] = true;
  }
  if (anywhere) {
    // Tree-sitter walks the whole tree for those patterns anyway: the
    // chains are cheaper matched in that walk than in a second one.
    g.chains.clear();
    g.wildcardChains.clear();
    g.chainsBySymbol.assign(g.chainsBySymbol.size(), {});
    g.rest = RestStart::Anywhere;
    return;
  }
  for (const Chain& c : g.chains) ts_query_disable_pattern(query, c.pattern);
  g.rest = any ? RestStart::AtTypes : RestStart::None;
}

Result<loadedGrammar> loadGrammar(std::string_view name, const void* (*languageOf)(),
                                  std::string_view queryText) {
  const auto* language = static_cast<const TSLanguage*>(languageOf());
  loadedGrammar g;
  g.parser.reset(ts_parser_new());
  if (!ts_parser_set_language(g.parser.get(), language)) {
    return Errorf("the {} grammar has ABI version {}, which this tree-sitter cannot load", name,
                  ts_language_abi_version(language));
  }
  uint32_t errorOffset = 0;
  TSQueryError errorType = TSQueryErrorNone;
  g.query.reset(ts_query_new(language, queryText.data(), static_cast<uint32_t>(queryText.size()),
                             &errorOffset, &errorType));
  if (!g.query) {
    return Errorf("the {} highlight query has an {} at byte {}", name, queryErrorName(errorType),
                  errorOffset);
  }
  VELTRA_ASSIGN_OR_RETURN(g.predicates, readPredicates(g.query.get(), name));
  g.tags.resize(ts_query_capture_count(g.query.get()));
  for (uint32_t i = 0; i < g.tags.size(); ++i) {
    uint32_t len = 0;
    const char* capture = ts_query_capture_name_for_id(g.query.get(), i, &len);
    g.tags[i] = tagForCapture(std::string_view(capture, len));
  }
  splitPatterns(g, language, queryText);
  return g;
}

bool passes(const loadedGrammar& g, const TSQueryMatch& match, std::string_view text) {
  for (const Predicate& p : g.predicates[match.pattern_index]) {
    if (!holds(p, match, text)) return false;
  }
  return true;
}

// A match of a pattern that is not a chain.
void takeMatch(const loadedGrammar& g, const TSQueryMatch& match, std::string_view text,
               uint32_t patternBase, std::vector<Capture>& out) {
  if (!passes(g, match, text)) return;
  for (uint16_t i = 0; i < match.capture_count; ++i) {
    const TSQueryCapture& cap = match.captures[i];
    const uint8_t tag = g.tags[cap.index];
    if (tag == 0) continue;
    const uint32_t start = ts_node_start_byte(cap.node), end = ts_node_end_byte(cap.node);
    if (start < end) out.push_back({start, end, patternBase + match.pattern_index, tag});
  }
}

// A node's field in its parent as tree-sitter's query cursor sees it. The
// public ts_tree_cursor_current_field_id differs in one case: an extra node
// (a comment) inside a hidden node that has a field, which the query cursor
// gives that field, so for extras we ask the cursor's own status.
TSFieldId fieldOf(const TSTreeCursor& walk, TSNode node) {
  if (!ts_node_is_extra(node)) return ts_tree_cursor_current_field_id(&walk);
  TSFieldId field = 0;
  bool later = false, laterNamed = false, laterField = false;
  std::array<TSSymbol, 8> supertypes{};
  unsigned count = static_cast<unsigned>(supertypes.size());
  ts_tree_cursor_current_status(&walk, &field, &later, &laterNamed, &laterField, supertypes.data(),
                                &count);
  return field;
}

struct Frame {
  TSNode node;
  TSSymbol symbol;
  TSFieldId field;
  bool named;
  bool siblingsRun;  // the sibling patterns ran from this node
  uint32_t pending;  // where its children's last-child captures begin
};

bool accepts(const Level& level, TSSymbol symbol, bool named, TSFieldId field) {
  if (level.field != 0 && level.field != field) return false;
  if (level.wildcard) return symbol != static_cast<TSSymbol>(-1) && (named || !level.namedOnly);
  for (TSSymbol s : level.symbols) {
    if (s == symbol) return true;
  }
  return false;
}

// Appends the captures of the grammar's query over the tree under root
// whose predicates hold; patternBase keeps the patterns of an inner grammar
// after the outer grammar's, so that for the same range the inner capture
// wins. The chains are matched in one walk of the tree; the other patterns
// run through tree-sitter's query cursor, only from the nodes where they
// can start when their first node names its type.
void collectCaptures(const loadedGrammar& g, TSQueryCursor* cursor, TSNode root,
                     std::string_view text, uint32_t patternBase, std::vector<Capture>& out) {
  auto runRest = [&](TSNode node, uint32_t depth) {
    ts_query_cursor_set_max_start_depth(cursor, depth);
    ts_query_cursor_exec(cursor, g.query.get(), node);
    // Whole matches, in no particular order: cheaper than tree-sitter's
    // capture-ordered walk, and the normaliser sorts anyway.
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) takeMatch(g, match, text, patternBase, out);
  };
  if (g.rest == RestStart::Anywhere) runRest(root, UINT32_MAX);
  if (g.chains.empty() && g.rest != RestStart::AtTypes) return;

  std::vector<Frame> stack;
  std::vector<Capture> pending;  // captures waiting to learn they are the last named child
  std::vector<TSQueryCapture> one;
  TSTreeCursor walk = ts_tree_cursor_new(root);
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&walk);
    const TSSymbol symbol = ts_node_symbol(node);
    const size_t slot = g.slot(symbol);
    const bool named = ts_node_is_named(node);
    const TSFieldId field = g.needsField[slot] ? fieldOf(walk, node) : 0;
    // A named node makes its earlier siblings not the last.
    if (named && !stack.empty()) pending.resize(stack.back().pending);
    auto tryChain = [&](uint32_t index) {
      const Chain& c = g.chains[index];
      const size_t up = c.levels.size() - 1;
      if (stack.size() < up || !accepts(c.levels[up], symbol, named, field)) return;
      for (size_t i = 1; i <= up; ++i) {
        const Frame& f = stack[stack.size() - i];
        if (!accepts(c.levels[up - i], f.symbol, f.named, f.field)) return;
      }
      const uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
      one.clear();
      for (uint32_t capture : c.captures) one.push_back({node, capture});
      const TSQueryMatch match{0, static_cast<uint16_t>(c.pattern),
                               static_cast<uint16_t>(one.size()), one.data()};
      if (!passes(g, match, text)) return;
      for (uint32_t capture : c.captures) {
        const uint8_t tag = g.tags[capture];
        if (tag == 0 || start >= end) continue;
        (c.lastChild ? pending : out).push_back({start, end, patternBase + c.pattern, tag});
      }
    };
    for (uint32_t index : g.chainsBySymbol[slot]) tryChain(index);
    for (uint32_t index : g.wildcardChains) tryChain(index);
    if (g.rest == RestStart::AtTypes) {
      if (g.restAt[slot]) runRest(node, 0);
      if (g.siblingsAt[slot] && !stack.empty() && !stack.back().siblingsRun) {
        stack.back().siblingsRun = true;
        runRest(stack.back().node, 1);
      }
    }
    stack.push_back({node, symbol, field, named, false, static_cast<uint32_t>(pending.size())});
    if (ts_tree_cursor_goto_first_child(&walk)) continue;
    // Leave the node, and its ancestors that have no next sibling; a node
    // left has its last named child's captures settled.
    bool more = true;
    for (;;) {
      const uint32_t from = stack.back().pending;
      out.insert(out.end(), pending.begin() + from, pending.end());
      pending.resize(from);
      stack.pop_back();
      if (ts_tree_cursor_goto_next_sibling(&walk)) break;
      if (!ts_tree_cursor_goto_parent(&walk)) {
        more = false;
        break;
      }
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&walk);
}
Result<std::vector<Capture>> captureSpans(const Grammar& grammar, std::string_view text) {
  if (text.size() > UINT32_MAX) return New("the text is too large to highlight");
  VELTRA_ASSIGN_OR_RETURN(loadedGrammar outer,
                          loadGrammar(grammar.name, grammar.language, grammar.query));
  Owned<TSTree> tree(ts_parser_parse_string(outer.parser.get(), nullptr, text.data(),
                                            static_cast<uint32_t>(text.size())));
  if (!tree) return Errorf("the {} parser gave up", grammar.name);

  Owned<TSQueryCursor> cursor(ts_query_cursor_new());
  std::vector<Capture> out;
  collectCaptures(outer, cursor.get(), ts_tree_root_node(tree.get()), text, 0, out);
  if (grammar.inner == nullptr) return out;

  // Each node of the inner grammar's type is parsed on its own, so that
  // what it opens (an emphasis, a code span) cannot run on into the next.
  const InnerGrammar& in = *grammar.inner;
  VELTRA_ASSIGN_OR_RETURN(
      loadedGrammar inner,
      loadGrammar(fmt::format("{} {}", grammar.name, in.node), in.language, in.query));
  const TSLanguage* language = ts_tree_language(tree.get());
  const TSSymbol symbol = ts_language_symbol_for_name(language, in.node.data(),
                                                      static_cast<uint32_t>(in.node.size()), true);
  const uint32_t base = ts_query_pattern_count(outer.query.get());
  Owned<TSQueryCursor> innerCursor(ts_query_cursor_new());
  std::vector<TSRange> ranges;
  TSTreeCursor walk = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
  bool more = true;
  while (more) {
    const TSNode node = ts_tree_cursor_current_node(&walk);
    if (ts_node_symbol(node) == symbol) {
      // The node's text without its named children's (the markers that continue
      // a quote or a list item on a paragraph's later lines).
      ranges.clear();
      TSPoint point = ts_node_start_point(node);
      uint32_t byte = ts_node_start_byte(node);
      const uint32_t children = ts_node_named_child_count(node);
      for (uint32_t i = 0; i <= children; ++i) {
        const TSNode child = i < children ? ts_node_named_child(node, i) : TSNode{};
        const TSPoint until = i < children ? ts_node_start_point(child) : ts_node_end_point(node);
        const uint32_t end = i < children ? ts_node_start_byte(child) : ts_node_end_byte(node);
        if (byte < end) ranges.push_back({point, until, byte, end});
        if (i < children) {
          point = ts_node_end_point(child);
          byte = std::max(byte, ts_node_end_byte(child));
        }
      }
      Owned<TSTree> part;
      if (!ranges.empty() && ts_parser_set_included_ranges(inner.parser.get(), ranges.data(),
                                                           static_cast<uint32_t>(ranges.size()))) {
        part.reset(ts_parser_parse_string(inner.parser.get(), nullptr, text.data(),
                                          static_cast<uint32_t>(text.size())));
      }
      if (part) {
        collectCaptures(inner, innerCursor.get(), ts_tree_root_node(part.get()), text, base, out);
      }
    } else if (ts_tree_cursor_goto_first_child(&walk)) {
      continue;
    }
    // The next node after this one and its children.
    while (!ts_tree_cursor_goto_next_sibling(&walk)) {
      if (!ts_tree_cursor_goto_parent(&walk)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&walk);
  return out;
}

// Ordered, non-overlapping ranges within [0, limit), each coloured as
// StyleSpans colours its tag: an inner capture wins over the one around it,
// and of two captures of the same range the one of the later pattern (the
// grammars' queries put general patterns first). A text has millions of
// ranges but few tags, so each tag's colour is found once and the ranges
// are coloured as they are cut, without a list of them in between.
std::vector<StyledSpan> normalise(std::vector<Capture>& captures, uint32_t limit,
                                  const Theme& theme) {
  auto order = [](const Capture& a, const Capture& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.pattern < b.pattern;
  };
  if (!std::is_sorted(captures.begin(), captures.end(), order))
    std::sort(captures.begin(), captures.end(), order);
  std::vector<uint8_t> paint(limit, 0);
  for (const Capture& c : captures) {
    const uint32_t end = std::min(c.end, limit);
    if (c.start >= end) continue;
    std::fill(paint.begin() + c.start, paint.begin() + end, c.tag);
  }
  const auto names = HighlightNames();
  std::array<std::optional<RGB>, 256> colours{};
  for (size_t t = 1; t <= names.size() && t < colours.size(); ++t) {
    const TaggedRange one{0, 1, names[t - 1].tag};
    const std::vector<StyledSpan> styled = StyleSpans(std::span(&one, 1), theme);
    if (!styled.empty()) colours[t] = styled.front().color;
  }
  std::vector<StyledSpan> out;
  for (uint32_t i = 0; i < limit;) {
    const uint8_t tag = paint[i];
    uint32_t j = i + 1;
    while (j < limit && paint[j] == tag) ++j;
    if (colours[tag]) out.push_back({i, j, *colours[tag]});
    i = j;
  }
  return out;
}

size_t withoutTrailingNewlines(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == '\n') --n;
  return n;
}

}  // namespace

Highlight HighlightWith(std::string_view text, const std::optional<std::string>& language,
                        const Theme& theme, std::span<const Grammar> grammars) {
  Highlight h;
  h.foreground = theme.foreground.value_or(RGB{0, 0, 0});
  h.background = theme.background.value_or(RGB{255, 255, 255});
  if (!language) {
    h.outcome = Outcome::NoLanguage;
    return h;
  }
  const auto grammar = std::find_if(grammars.begin(), grammars.end(),
                                    [&](const Grammar& g) { return g.name == *language; });
  if (grammar == grammars.end()) {
    h.outcome = Outcome::NoGrammar;
    h.text = *language;
    return h;
  }
  Result<std::vector<Capture>> captures = captureSpans(*grammar, text);
  if (!captures.ok()) {
    h.outcome = Outcome::HighlightFailed;
    h.text = captures.error().Message();
    return h;
  }
  const size_t trimmed = withoutTrailingNewlines(text);
  const bool reachesPast = std::any_of(captures->begin(), captures->end(),
                                       [&](const Capture& c) { return c.end > trimmed; });
  // With a space after the text, the normaliser keeps spans that reach into
  // the trailing line feeds.
  const uint64_t limit = reachesPast ? text.size() + 1 : trimmed;
  h.spans =
      normalise(*captures, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)), theme);
  h.outcome = Outcome::Highlighted;
  h.text = *language;
  return h;
}

Highlight HighlightText(std::string_view text, const std::optional<std::string>& language,
                        const Theme& theme) {
  return HighlightWith(text, language, theme, BuiltinGrammars());
}

}  // namespace veltra::render
