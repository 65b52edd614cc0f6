// The persona document's reader and writer. The front matter is read from
// libyaml's event stream into a small node tree whose tags we resolve
// ourselves (the YAML 1.2 core schema plus YAML 1.1 timestamps), so that what
// counts as a string does not depend on the library's version. The writer is
// our own, since the layout is fixed (block style, four-space indentation);
// every text it writes is read back before it is trusted.
#include "tui/integrations/detail/persona_document.hpp"

#include <re2/re2.h>
#include <yaml.h>

#include <fmt/format.h>

#include <set>

#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::tuiintegrations {
namespace {

// None of these four types is accepted by a persona field: the readers below take strings, nulls,
// mappings and sequences. A value that resolves to one of them is therefore refused by the check
// for its field, never converted to text.
constexpr std::string_view kYamlBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kYamlInt = "tag:yaml.org,2002:int";
constexpr std::string_view kYamlFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kYamlTimestamp = "tag:yaml.org,2002:timestamp";
// Nothing in the front matter nests deeper than three levels; deeper input
// is refused rather than built, so a hostile file cannot exhaust the stack.
constexpr size_t kMaxDepth = 64;

// ---- reading -------------------------------------------------------------

struct parser {
  // libyaml keeps pointers to its own buffers in here and frees them once, in the destructor,
  // which is why copying is deleted.
  yaml_parser_t p{};
  parser() { yaml_parser_initialize(&p); }
  ~parser() { yaml_parser_delete(&p); }
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;
};

struct event {
  yaml_event_t e{};
  // True only while e holds an event that libyaml filled in and that has not been deleted. The
  // destructor and next() both rely on it, so each event's memory is released exactly once, on
  // early error returns too.
  bool set = false;
  ~event() {
    if (set) yaml_event_delete(&e);
  }
};

Error parserError(const yaml_parser_t& p) {
  std::string problem = p.problem ? p.problem : "malformed YAML";
  if (p.context) problem = fmt::format("{} {}", p.context, problem);
  return Errorf("line {} column {}: {}", p.problem_mark.line + 1, p.problem_mark.column + 1,
                problem);
}

// Reads the next event into ev; false with the parser's error.
bool next(parser& ps, event& ev, Error* err) {
  // The previous event must go before libyaml overwrites the struct. Anything taken from it, such
  // as a scalar's value or tag, has to be copied out before next() is called again.
  if (ev.set) {
    yaml_event_delete(&ev.e);
    ev.set = false;
  }
  if (!yaml_parser_parse(&ps.p, &ev.e)) {
    *err = parserError(ps.p);
    return false;
  }
  ev.set = true;
  return true;
}

// Quoting decides the type. A plain 42 goes through resolvePlainScalar and becomes an integer,
// while "42" in quotes or in a block scalar is a string whatever it looks like. An explicit tag
// wins over both and is returned as written, so an unknown custom tag later fails the checks on
// the node.
std::string scalarTag(const yaml_event_t& e, std::string_view value) {
  const auto* tag = reinterpret_cast<const char*>(e.data.scalar.tag);
  if (tag != nullptr && std::string_view(tag) != "!") return tag;
  if (tag != nullptr) return std::string(kYamlStr);  // "!": the non-specific tag
  if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return std::string(kYamlStr);
  return std::string(resolvePlainScalar(value));
}

std::string collectionTag(const yaml_char_t* raw, std::string_view standard) {
  const auto* tag = reinterpret_cast<const char*>(raw);
  if (tag == nullptr || std::string_view(tag) == "!") return std::string(standard);
  return tag;
}

// Reads one node whose first event is ev; the stream is left after its last
// event.
Result<std::unique_ptr<yamlNode>> readNode(parser& ps, event& ev) {
  std::vector<yamlNode*> open;
  std::unique_ptr<yamlNode> root;
  Error err;
  for (;;) {
    auto node = std::make_unique<yamlNode>();
    bool closes = false;
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        node->value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                           e.data.scalar.length);
        node->tag = scalarTag(e, node->value);
        node->anchored = e.data.scalar.anchor != nullptr;
        break;
      }
      case YAML_ALIAS_EVENT:
        node->kind = yamlNode::Kind::Alias;
        // An alias is marked as anchored and keeps its own kind, so none of the four predicates
        // below accepts it. It is never followed to the node it names.
        node->anchored = true;
        break;
      case YAML_SEQUENCE_START_EVENT:
        node->kind = yamlNode::Kind::Sequence;
        node->tag = collectionTag(e.data.sequence_start.tag, kYamlSeq);
        node->anchored = e.data.sequence_start.anchor != nullptr;
        break;
      case YAML_MAPPING_START_EVENT:
        node->kind = yamlNode::Kind::Mapping;
        node->tag = collectionTag(e.data.mapping_start.tag, kYamlMap);
        node->anchored = e.data.mapping_start.anchor != nullptr;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        closes = true;
        break;
      default:
        return New("unexpected YAML event");
    }
    if (closes) {
      // An end event creates no item: the fresh node is dropped and the innermost collection is
      // closed. When that was the outermost one, the root is complete.
      if (open.empty()) return New("unexpected end of a collection");
      open.pop_back();
      if (open.empty()) return root;
    } else {
      // The raw pointer is taken before the move. The node itself stays where it is on the heap,
      // so the pointer remains valid on the stack after root or a parent has taken ownership.
      yamlNode* raw = node.get();
      const bool collection =
          raw->kind == yamlNode::Kind::Sequence || raw->kind == yamlNode::Kind::Mapping;
      if (open.empty()) {
        root = std::move(node);
      } else {
        open.back()->items.push_back(std::move(node));
      }
      if (collection) {
        // The check comes before the push, so 64 nested collections are accepted and the 65th is
        // refused. Reading does not recurse, but destroying the tree does, one level for each
        // nested collection.
        if (open.size() >= kMaxDepth) return Errorf("nesting deeper than {} levels", kMaxDepth);
        open.push_back(raw);
      } else if (open.empty()) {
        // A scalar or alias with nothing open is the whole document. It is returned as the root
        // and left for the caller to refuse.
        return root;
      }
    }
    if (!next(ps, ev, &err)) return err;
  }
}

// This and the three predicates below demand the exact kind, the standard tag and no anchor.
// Anchors, aliases and custom tags are refused everywhere through these tests, without a separate
// pass over the tree.
bool isString(const yamlNode& n) {
  return n.kind == yamlNode::Kind::Scalar && n.tag == kYamlStr && !n.anchored;
}
bool isNull(const yamlNode& n) {
  return n.kind == yamlNode::Kind::Scalar && n.tag == kYamlNull && !n.anchored;
}
bool isMapping(const yamlNode& n) {
  return n.kind == yamlNode::Kind::Mapping && n.tag == kYamlMap && !n.anchored;
}
bool isSequence(const yamlNode& n) {
  return n.kind == yamlNode::Kind::Sequence && n.tag == kYamlSeq && !n.anchored;
}

// The front matter as a tree: its single root.
Result<std::unique_ptr<yamlNode>> readFrontmatterTree(std::string_view text) {
  // libyaml does not copy the input string, so text has to stay alive for as long as ps does. The
  // tree that is returned holds its own copies.
  parser ps;
  yaml_parser_set_input_string(&ps.p, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // Naming the encoding keeps libyaml from guessing it from the first bytes.
  yaml_parser_set_encoding(&ps.p, YAML_UTF8_ENCODING);
  event ev;
  Error err;
  // The first event is the start of the stream and the second the start of the document. Text that
  // is empty or holds only comments has no document, so the second event already ends the stream
  // and gets the message about a missing mapping.
  if (!next(ps, ev, &err) || !next(ps, ev, &err)) return Wrap(err, "invalid persona frontmatter");
  if (ev.e.type == YAML_STREAM_END_EVENT) return New("persona frontmatter must be a YAML mapping");
  if (ev.e.type != YAML_DOCUMENT_START_EVENT)
    return New("invalid persona frontmatter: no document");
  // readNode expects its first event to be loaded already, so the stream is moved past the
  // document start here.
  if (!next(ps, ev, &err)) return Wrap(err, "invalid persona frontmatter");
  auto root = readNode(ps, ev);
  if (!root) return Wrap(root.error(), "invalid persona frontmatter");
  if (!next(ps, ev, &err)) return Wrap(err, "invalid persona frontmatter");
  if (ev.e.type != YAML_DOCUMENT_END_EVENT)
    return New("invalid persona frontmatter: document not closed");
  if (!isMapping(**root)) {
    return New("persona frontmatter must be a YAML mapping without custom tags or anchors");
  }
  // A second document would show up here as another document start. Content after the document
  // that cannot be parsed ends in the same message.
  if (!next(ps, ev, &err) || ev.e.type != YAML_STREAM_END_EVENT) {
    return New("persona frontmatter must contain exactly one YAML mapping");
  }
  return std::move(*root);
}

// Reads the compaction record; lenient skips the checks of the values (the
// writer's read-back compares what a definition holds, valid or not).
Result<protocol::PersonaCompactionPolicy> readCompaction(const yamlNode& value, bool lenient) {
  if (!isMapping(value)) return New("persona compaction must be a mapping");
  protocol::PersonaCompactionPolicy out;
  std::set<std::string> seen;
  for (size_t i = 0; i + 1 < value.items.size(); i += 2) {
    const yamlNode& k = *value.items[i];
    const yamlNode& v = *value.items[i + 1];
    if (!isString(k)) return New("persona compaction keys must be strings");
    // The tree keeps repeated keys as they come, so without this set the later value would
    // silently replace the earlier one.
    if (!seen.insert(k.value).second) {
      return Errorf("duplicate persona compaction field {}", Quote(k.value));
    }
    if (!isString(v)) return Errorf("persona compaction {} must be a string", k.value);
    if (k.value == "instructions") {
      out.Instructions = v.value;
    } else if (k.value == "mode") {
      if (!lenient && v.value != "augment" && v.value != "replace_system") {
        return New("persona compaction mode must be augment or replace_system");
      }
      out.Mode = v.value;
    } else {
      return Errorf("unknown persona compaction field {}", Quote(k.value));
    }
  }
  // The writer must be able to compare a stored policy whose values would not pass the checks
  // below, for instance one with an empty mode.
  if (lenient) return out;
  if (!seen.contains("mode") || !seen.contains("instructions")) {
    return New("persona compaction requires mode and instructions");
  }
  // Blankness is judged on a trimmed copy; the instructions themselves keep their surrounding
  // white space. The limit below counts bytes, so a character of three bytes in UTF-8 counts as
  // three.
  if (TrimSpace(out.Instructions).empty()) {
    return New("persona compaction instructions cannot be blank");
  }
  if (out.Instructions.size() > kPersonaCompactionLimit) {
    return Errorf("persona compaction instructions exceed {} UTF-8 bytes", kPersonaCompactionLimit);
  }
  return out;
}

// Stores one top-level field by its key and refuses a value of the wrong type or a key it does not
// know. It neither notices duplicates nor missing fields: readFrontmatter rejects the former, and
// a field that never appears keeps the default of the record.
Error setField(personaFrontmatter* record, std::string_view key, const yamlNode& value,
               bool lenient) {
  if (key == "name" || key == "description") {
    if (!isString(value)) return Errorf("persona {} must be a string", key);
    (key == "name" ? record->Name : record->Description) = value.value;
    return {};
  }
  if (key == "model" || key == "effort") {
    auto& field = key == "model" ? record->Model : record->Effort;
    // The empty string and null are different values here: model: "" sets an empty string, while
    // model: null, model: ~ or nothing after the colon leaves the field unset.
    if (isString(value)) {
      field = value.value;
    } else if (isNull(value)) {
      field.reset();
    } else {
      return Errorf("persona {} must be a string or null", key);
    }
    return {};
  }
  if (key == "includes") {
    if (!isSequence(value)) return New("persona includes must be a list of paths");
    record->Includes.clear();
    for (const auto& item : value.items) {
      if (!isString(*item)) return New("persona include paths must be strings");
      record->Includes.push_back(item->value);
    }
    return {};
  }
  if (key == "compaction") {
    if (isNull(value)) {
      record->Compaction.reset();
      return {};
    }
    auto policy = readCompaction(value, lenient);
    if (!policy) return policy.error();
    record->Compaction = std::move(*policy);
    return {};
  }
  return Errorf("unknown persona frontmatter field {}", Quote(key));
}

// The one reader behind both the strict parse and the writer's check. The lenient flag only
// reaches the compaction values, so a change to the other rules affects what can be written as
// well as what can be read.
Result<personaFrontmatter> readFrontmatter(std::string_view text, bool lenient) {
  auto root = readFrontmatterTree(text);
  if (!root) return root.error();
  personaFrontmatter out;
  std::set<std::string> seen;
  const auto& items = (*root)->items;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const yamlNode& k = *items[i];
    if (!isString(k)) return New("persona frontmatter keys must be strings");
    if (!seen.insert(k.value).second) {
      return Errorf("duplicate persona frontmatter field {}", Quote(k.value));
    }
    if (auto err = setField(&out, k.value, *items[i + 1], lenient)) return err;
  }
  return out;
}

// ---- writing -------------------------------------------------------------

// Characters YAML lets stand unescaped in a stream (its c-printable set,
// without the byte-order mark, which libyaml refuses inside a document).
bool printable(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0x7E) || r == 0x85 ||
         (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // The width tells a stray byte from a real U+FFFD in the text. The real character decodes with
    // its full width of three bytes and is copied as it is.
    const bool invalid = d.rune == kRuneError && d.width == 1;
    std::string_view raw = s.substr(0, d.width);
    s.remove_prefix(d.width);
    if (invalid) {
      // Not text: no escape stands for a stray byte, so the read-back
      // comparison refuses the document.
      out += "\\uFFFD";
      continue;
    }
    switch (d.rune) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      // Line breaks have to be escaped: a raw one inside double quotes would be folded into a
      // space when read.
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      case 0x85:
        out += "\\N";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    // The escapes come in three widths, and the shortest that fits is used: two hex digits for the
    // control characters handled here, four below U+10000 and eight above.
    if (d.rune < 0x20 || d.rune == 0x7F || (d.rune >= 0x80 && d.rune < 0xA0)) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(d.rune));
    } else if (!printable(d.rune)) {
      out += d.rune < 0x10000 ? fmt::format("\\u{:04X}", static_cast<unsigned>(d.rune))
                              : fmt::format("\\U{:08X}", static_cast<unsigned>(d.rune));
    } else {
      out += raw;
    }
  }
  out += '"';
  return out;
}

// Plain style only for text that reads back as itself, in every context the
// writer uses it (a mapping value or a sequence item on one line).
bool plainSafe(std::string_view s) {
  // Besides the first character, position matters in a few more places. A final colon or ": "
  // would turn the text into a key, " #" would start a comment, and a final blank would be
  // stripped. So "Reviewer" stays plain, while "Role: reviewer" and "C #1" are quoted.
  if (s.empty() || plainLooksTyped(s)) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(s.front()) != std::string_view::npos) {
    return false;
  }
  if (s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  for (std::string_view rest = s; !rest.empty();) {
    DecodedRune d = DecodeRune(rest);
    if (d.rune == kRuneError && d.width == 1) return false;
    rest.remove_prefix(d.width);
    if (d.rune < 0x20 || d.rune == 0x7F || d.rune == 0x85 || d.rune == 0x2028 || d.rune == 0x2029 ||
        !printable(d.rune)) {
      return false;
    }
  }
  return true;
}

// A literal block keeps text with line breaks readable; it cannot carry a
// carriage return or any other control character (they would be read as,
// or turned into, plain line breaks), so such text is double-quoted.
bool literalSafe(std::string_view s) {
  // Text on a single line never becomes a block; it is either plain or double-quoted.
  if (s.find('\n') == std::string_view::npos) return false;
  for (std::string_view rest = s; !rest.empty();) {
    DecodedRune d = DecodeRune(rest);
    if (d.rune == kRuneError && d.width == 1) return false;
    rest.remove_prefix(d.width);
    // Tabs are kept raw in a block, whereas plainSafe refuses them and sends a single line with a
    // tab to double quotes.
    if (d.rune == '\n' || d.rune == '\t') continue;
    if (d.rune < 0x20 || d.rune == 0x7F || d.rune == 0x85 || d.rune == 0x2028 || d.rune == 0x2029 ||
        !printable(d.rune)) {
      return false;
    }
  }
  return true;
}

// The text of a scalar written after "key:" at the given indentation
// (0 or 4), starting with the separating blank.
std::string scalarText(std::string_view s, int indent, bool quoteAll, bool allowLiteral) {
  // Tries the styles from the most readable to the most general: plain, literal block, double
  // quotes. With quoteAll only the last is left. The result carries no final line break, because
  // encode adds one after each value.
  if (!quoteAll && plainSafe(s)) return fmt::format(" {}", s);
  if (quoteAll || !allowLiteral || !literalSafe(s)) return " " + doubleQuoted(s);
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  std::string header = " |";
  // An explicit indentation keeps a leading blank or empty line from being
  // taken as the block's indentation.
  if (s.front() == ' ' || s.front() == '\n') header += "4";
  // The header's last sign says what happens to the final line breaks. "a\nb" has none and gets
  // "-", which strips the one that ends the block; "a\n" has one and needs no sign; "a\n\n" has
  // two and gets "+", which keeps them all.
  header += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
  std::string out = header + "\n";
  const std::string pad(static_cast<size_t>(indent + 4), ' ');
  std::string_view rest = s;
  // Lines of the content; the final line breaks belong to the chomping.
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Empty lines get no padding, so the block carries no trailing blanks. The padding also keeps
    // a content line of "---" from being taken for the closing delimiter by splitPersonaDocument.
    if (!line.empty()) out += pad;
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Without a final line break the last line still needs one to end the block.
  return out.substr(0, out.size() - 1);
}

// The order of the keys is fixed, so equal records give equal text, which matters to the page when
// it compares a draft with its original. An unset model or effort is written as null and an unset
// compaction is left out. Every piece ends with a line break, and personaDocument counts on that
// to put the closing delimiter on a line of its own.
std::string encode(const personaFrontmatter& fm, bool quoteAll) {
  std::string out;
  out += "name:" + scalarText(fm.Name, 0, quoteAll, true) + "\n";
  out += "description:" + scalarText(fm.Description, 0, quoteAll, true) + "\n";
  out += "model:" + (fm.Model ? scalarText(*fm.Model, 0, quoteAll, false) : " null") + "\n";
  out += "effort:" + (fm.Effort ? scalarText(*fm.Effort, 0, quoteAll, false) : " null") + "\n";
  if (fm.Compaction) {
    out += "compaction:\n";
    out += "    instructions:" + scalarText(fm.Compaction->Instructions, 4, quoteAll, true) + "\n";
    out += "    mode:" + scalarText(fm.Compaction->Mode, 4, quoteAll, false) + "\n";
  }
  if (fm.Includes.empty()) {
    out += "includes: []\n";
  } else {
    out += "includes:\n";
    for (const auto& path : fm.Includes) {
      // Paths are written at indent 4 without literal blocks, so a path with a line break is
      // double-quoted on one line.
      out += "    -" + scalarText(path, 4, quoteAll, false) + "\n";
    }
  }
  return out;
}

// The presence of the two is compared first, so an absent policy does not equal one whose fields
// are both empty.
bool sameCompaction(const std::optional<protocol::PersonaCompactionPolicy>& a,
                    const std::optional<protocol::PersonaCompactionPolicy>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->Instructions == b->Instructions && a->Mode == b->Mode);
}

// Has to cover every field of the record. A field left out of this comparison could change between
// writing and reading back without writePersonaFrontmatter noticing.
bool sameFrontmatter(const personaFrontmatter& a, const personaFrontmatter& b) {
  return a.Name == b.Name && a.Description == b.Description && a.Model == b.Model &&
         a.Effort == b.Effort && a.Includes == b.Includes &&
         sameCompaction(a.Compaction, b.Compaction);
}

bool isDelimiter(std::string_view line) { return line == "---" || line == "---\r"; }

}  // namespace

// The patterns must match the whole text, and their order matters: 12 fits both the integer and
// the float pattern and is an integer because that one is tried first. 1.5 and 1e3 are floats,
// 2024-01-02 is a timestamp, and yes is a string. The null pattern is optional as a whole, so
// empty text is null.
std::string_view resolvePlainScalar(std::string_view text) {
  static const RE2 null("(null|Null|NULL|~)?");
  static const RE2 boolean("true|True|TRUE|false|False|FALSE");
  static const RE2 integer("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+");
  static const RE2 real(
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|"
      "NAN)");
  static const RE2 timestamp(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}|"
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?");
  const re2::StringPiece piece(text.data(), text.size());
  if (RE2::FullMatch(piece, null)) return kYamlNull;
  if (RE2::FullMatch(piece, boolean)) return kYamlBool;
  if (RE2::FullMatch(piece, integer)) return kYamlInt;
  if (RE2::FullMatch(piece, real)) return kYamlFloat;
  if (RE2::FullMatch(piece, timestamp)) return kYamlTimestamp;
  return kYamlStr;
}

// Stricter than resolvePlainScalar on purpose: it also answers true for text that only another
// YAML reader might take for something else. "3 rules" resolves to a string here but starts with a
// digit, and "Yes" matches a word of the list once lowered, so both get quoted.
bool plainLooksTyped(std::string_view text) {
  if (text.empty() || resolvePlainScalar(text) != kYamlStr) return true;
  // Every number, timestamp and sexagesimal of YAML 1.1 and 1.2 starts with
  // a digit, a sign or a dot; "~" is null in both.
  if (std::string_view("0123456789+-.~").find(text.front()) != std::string_view::npos) return true;
  static const std::set<std::string> words = {"y",   "n",    "yes",   "no",  "on",
                                              "off", "true", "false", "null"};
  std::string lower;
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return words.contains(lower) || text == "<<" || text == "=";
}

// The first pass writes the readable styles and the second double-quotes every string value. A
// text is returned only if it parses and yields the same record. Invalid UTF-8 fails both passes
// and ends in the error.
Result<std::string> writePersonaFrontmatter(const personaFrontmatter& fm) {
  for (bool quoteAll : {false, true}) {
    std::string text = encode(fm, quoteAll);
    auto back = readFrontmatter(text, true);
    if (back && sameFrontmatter(*back, fm)) return text;
  }
  return New("could not write persona frontmatter: a value does not read back as written");
}

Result<std::string> personaDocument(const protocol::PersonaDefinition& def) {
  personaFrontmatter fm{.Name = def.Name,
                        .Description = def.Description,
                        .Model = def.Model,
                        .Effort = def.Effort,
                        .Compaction = def.Compaction,
                        .Includes = def.Includes};
  auto yaml = writePersonaFrontmatter(fm);
  if (!yaml) return yaml.error();
  // A definition without a separate body shows its instructions instead. A body that is present
  // but empty still counts as present.
  const std::string& body = def.Body ? *def.Body : def.Instructions;
  if (yaml->size() > kPersonaFrontmatterLimit ||
      yaml->size() + body.size() > kPersonaWrittenLimit) {
    return New("persona document is too large");
  }
  if (!ValidUTF8(body)) return New("persona document must be UTF-8");
  return "---\n" + *yaml + "---\n" + body;
}

// Returns the front matter without its delimiters and everything after the closing one, untouched.
// For "---\nname: a\n---\nHi" the rest starts at "name: a"; the line at offset 8 is the delimiter,
// so the result is "name: a\n" and "Hi". The first closing delimiter wins, and later "---" lines
// belong to the body.
Result<std::pair<std::string, std::string>> splitPersonaDocument(std::string_view text) {
  const size_t first = text.find('\n');
  if (first == std::string_view::npos || !isDelimiter(text.substr(0, first))) {
    return New("persona document must start with YAML frontmatter (---)");
  }
  std::string_view rest = text.substr(first + 1);
  size_t offset = 0;
  for (;;) {
    // offset is the start of the current line and thus the length of the front matter so far.
    // Front matter of exactly the limit still passes.
    if (offset > kPersonaFrontmatterLimit) return New("persona frontmatter is too large");
    const size_t nl = rest.find('\n', offset);
    std::string_view line =
        rest.substr(offset, nl == std::string_view::npos ? rest.npos : nl - offset);
    if (line == "---") {
      // The closing delimiter may be the last thing in the text, without a line break; the body is
      // then empty.
      const size_t end = nl == std::string_view::npos ? rest.size() : nl + 1;
      return std::pair{std::string(rest.substr(0, offset)), std::string(rest.substr(end))};
    }
    if (nl == std::string_view::npos) {
      return New("persona document is missing the closing frontmatter delimiter (---)");
    }
    if (line == "---\r") {
      return std::pair{std::string(rest.substr(0, offset)), std::string(rest.substr(nl + 1))};
    }
    offset = nl + 1;
  }
}

Result<personaFrontmatter> parsePersonaFrontmatter(std::string_view text) {
  return readFrontmatter(text, false);
}

// The size is checked before any scan of the text, and the encoding before libyaml or the front
// matter reader sees it. The workspace comes from the caller, since the front matter has no such
// field and setField would refuse one.
Result<protocol::PersonaWrite> parsePersonaDocument(std::string_view text,
                                                    std::string_view workspace) {
  if (text.size() > kPersonaDocumentLimit) return New("persona document is too large");
  if (!ValidUTF8(text)) return New("persona document must be UTF-8");
  auto parts = splitPersonaDocument(text);
  if (!parts) return parts.error();
  auto fm = parsePersonaFrontmatter(parts->first);
  if (!fm) return fm.error();
  protocol::PersonaWrite out;
  out.Body = std::move(parts->second);
  out.Name = std::move(fm->Name);
  out.Description = std::move(fm->Description);
  out.Model = std::move(fm->Model);
  out.Effort = std::move(fm->Effort);
  out.Includes = std::move(fm->Includes);
  out.Compaction = std::move(fm->Compaction);
  out.Workspace = std::string(workspace);
  return out;
}

}  // namespace veltra::tuiintegrations
