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
  std::vector<std::string> choices;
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
        ok = std::find(p.choices.begin(), p.choices.end(), value) != p.choices.end();
        break;
    }
    if (p.negated) ok = !ok;
    any = any || ok;
    all = all && ok;
  }
  if (!seen) return true;
  return p.any ? any : all;
}

// A grammar ready to parse and highlight with: its parser, its query, the
// query's predicates and the highlight tag of each capture.
struct loadedGrammar {
  Owned<TSParser> parser;
  Owned<TSQuery> query;
  std::vector<std::vector<Predicate>> predicates;
  std::vector<uint8_t> tags;
  // Patterns that are one node of a type, captured once, with text
  // predicates at most ("((identifier) @constant (#match? ...))"), match
  // every node of that type alike: only the first of them for each type
  // stays in the query, and each of its matches stands for all of them.
  // Indexed by pattern: the patterns a match of it stands for (itself
  // first), each with its one capture; empty for patterns that stand for
  // no other.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> shared;
};

// The node type and capture name of a pattern that is a single node of a
// named type with one capture and nothing but text predicates; nullopt for
// any other pattern (fields, children, quantifiers, alternatives, anchors,
// wildcards, several captures).
std::optional<std::pair<std::string, std::string>> singleNodePattern(std::string_view source) {
  // The pattern's text may run on over the comments before the next one.
  std::string text;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == ';') {
      while (i < source.size() && source[i] != '\n') ++i;
      continue;
    }
    text += source[i];
    if (source[i] == '"') {
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        text += source[i];
        if (source[i] == '\\' && i + 1 < source.size()) text += source[++i];
      }
      if (i < source.size()) text += '"';
    }
  }
  std::string_view p = text;
  auto skipSpace = [&] {
    while (!p.empty() &&
           (p.front() == ' ' || p.front() == '\t' || p.front() == '\n' || p.front() == '\r')) {
      p.remove_prefix(1);
    }
  };
  auto word = [&](auto accepts) {
    size_t n = 0;
    while (n < p.size() && accepts(p[n])) ++n;
    const std::string_view w = p.substr(0, n);
    p.remove_prefix(n);
    return w;
  };
  auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto captureChar = [&](char c) { return nameChar(c) || c == '.' || c == '-'; };
  skipSpace();
  while (!p.empty() &&
         (p.back() == ' ' || p.back() == '\t' || p.back() == '\n' || p.back() == '\r')) {
    p.remove_suffix(1);
  }
  // "((type) @capture (#predicate ...)...)" or "(type) @capture".
  const bool grouped = p.starts_with("((");
  if (grouped) {
    if (!p.ends_with(")")) return std::nullopt;
    p.remove_prefix(1);
    p.remove_suffix(1);
    skipSpace();
  }
  if (!p.starts_with("(")) return std::nullopt;
  p.remove_prefix(1);
  skipSpace();
  const std::string_view type = word(nameChar);
  skipSpace();
  if (type.empty() || type == "_" || !p.starts_with(")")) return std::nullopt;
  p.remove_prefix(1);
  skipSpace();
  if (!p.starts_with("@")) return std::nullopt;
  p.remove_prefix(1);
  const std::string_view capture = word(captureChar);
  if (capture.empty()) return std::nullopt;
  skipSpace();
  // Only predicates may follow, each flat: "(#name arguments...)", whose
  // strings may hold anything.
  while (!p.empty()) {
    if (!grouped || !p.starts_with("(#")) return std::nullopt;
    size_t i = 2;
    bool closed = false;
    while (i < p.size() && !closed) {
      const char c = p[i++];
      if (c == '"') {
        while (i < p.size() && p[i] != '"') i += p[i] == '\\' ? 2 : 1;
        if (i >= p.size()) return std::nullopt;
        ++i;
      } else if (c == '(' || c == '[') {
        return std::nullopt;
      } else if (c == ')') {
        closed = true;
      }
    }
    if (!closed) return std::nullopt;
    p.remove_prefix(i);
    skipSpace();
  }
  return std::pair{std::string(type), std::string(capture)};
}

// Finds the patterns that stand for others (see loadedGrammar::shared) and
// takes the others out of the query.
void shareSingleNodePatterns(loadedGrammar& g, std::string_view queryText) {
  TSQuery* query = g.query.get();
  const uint32_t patterns = ts_query_pattern_count(query);
  g.shared.assign(patterns, {});
  std::vector<std::pair<std::string, uint32_t>> hosts;  // node type, its first pattern
  for (uint32_t k = 0; k < patterns; ++k) {
    const uint32_t start = ts_query_start_byte_for_pattern(query, k);
    const uint32_t end = ts_query_end_byte_for_pattern(query, k);
    if (start >= end || end > queryText.size()) continue;
    const auto single = singleNodePattern(queryText.substr(start, end - start));
    if (!single) continue;
    std::optional<uint32_t> capture;
    for (uint32_t c = 0; c < ts_query_capture_count(query); ++c) {
      uint32_t len = 0;
      const char* name = ts_query_capture_name_for_id(query, c, &len);
      if (std::string_view(name, len) == single->second) capture = c;
    }
    if (!capture) continue;
    auto host = std::find_if(hosts.begin(), hosts.end(),
                             [&](const auto& h) { return h.first == single->first; });
    if (host == hosts.end()) {
      hosts.emplace_back(single->first, k);
      g.shared[k].emplace_back(k, *capture);
      continue;
    }
    g.shared[host->second].emplace_back(k, *capture);
    ts_query_disable_pattern(query, k);
  }
  // A host that stands for no other pattern is matched as any other.
  for (auto& list : g.shared) {
    if (list.size() == 1) list.clear();
  }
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
  shareSingleNodePatterns(g, queryText);
  return g;
}

// Appends the captures of the grammar's query over node whose predicates
// hold; patternBase keeps the patterns of an inner grammar after the outer
// grammar's, so that for the same range the inner capture wins.
void collectCaptures(const loadedGrammar& g, TSQueryCursor* cursor, TSNode node,
                     std::string_view text, uint32_t patternBase, std::vector<Capture>& out) {
  ts_query_cursor_exec(cursor, g.query.get(), node);
  // Whole matches, in no particular order: cheaper than tree-sitter's
  // capture-ordered walk, and the normaliser sorts anyway.
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    if (!g.shared[match.pattern_index].empty()) {
      // One node, standing for each pattern that matches it alone.
      const TSNode node = match.captures[0].node;
      const uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
      for (const auto& [pattern, capture] : g.shared[match.pattern_index]) {
        const TSQueryCapture one{node, capture};
        const TSQueryMatch alone{match.id, static_cast<uint16_t>(pattern), 1, &one};
        bool pass = true;
        for (const Predicate& p : g.predicates[pattern]) {
          if (!holds(p, alone, text)) {
            pass = false;
            break;
          }
        }
        const uint8_t tag = g.tags[capture];
        if (pass && tag != 0 && start < end)
          out.push_back({start, end, patternBase + pattern, tag});
      }
      continue;
    }
    bool pass = true;
    for (const Predicate& p : g.predicates[match.pattern_index]) {
      if (!holds(p, match, text)) {
        pass = false;
        break;
      }
    }
    if (!pass) continue;
    for (uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& cap = match.captures[i];
      const uint8_t tag = g.tags[cap.index];
      if (tag == 0) continue;
      const uint32_t start = ts_node_start_byte(cap.node), end = ts_node_end_byte(cap.node);
      if (start < end) out.push_back({start, end, patternBase + match.pattern_index, tag});
    }
  }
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
