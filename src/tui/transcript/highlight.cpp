// The lexers, the style registry, the 256-colour formatter and HighlightLines.
#include "tui/transcript/highlight.hpp"
#include "tui/chrome/safe.hpp"

#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/sys/crypto.hpp"
#include "tui/transcript/detail/highlight.hpp"

namespace veltra::transcript {

// One rule of a lexer state: an anchored pattern, the category of what it
// matches, and the state it moves to ("" stays, "#pop" returns).
struct rule {
  std::string category;
  std::string next;
  // Shared, so that copying a rule does not copy the compiled pattern; the last copy frees it with
  // pcre2_code_free.
  std::shared_ptr<pcre2_code> code;
};

// A language's rule table. The lexers are built once and then only read, so callers hold plain
// Lexer pointers for the life of the process.
class Lexer {
 public:
  std::string name;
  // Rules by state name, kept in the order they are tried. tokenise starts each line in "root", so
  // a lexer without that state would turn everything into "Text".
  std::map<std::string, std::vector<rule>, std::less<>> states;
};

namespace {

// A stretch of a line with its category. The text is a copy, so tokens outlive the line they were
// read from.
struct tokenOut {
  std::string category;
  std::string text;
};

// Returns null when the pattern does not compile. The length is passed, so the pattern needs no
// terminating NUL.
std::shared_ptr<pcre2_code> compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_ANCHORED makes a pattern match only at the offset it is tried at; without it a rule
  // could skip ahead over text that other rules should colour. PCRE2_UCP lets \w, \d and \b follow
  // Unicode properties.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &err, &offset, nullptr);
  if (code == nullptr) return nullptr;
  // The result is not checked: when no JIT code can be made, pcre2_match runs the same pattern in
  // its interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::shared_ptr<pcre2_code>(code, pcre2_code_free);
}

// A rule as written in the tables below, before its pattern is compiled.
struct ruleSpec {
  const char* state;
  std::string pattern;
  const char* category;
  const char* next;
};

// Compiles the specs in the order given. Order within a state is priority, since tokenise takes
// the first rule that matches and not the longest.
std::unique_ptr<Lexer> build(std::string name, const std::vector<ruleSpec>& specs) {
  auto lexer = std::make_unique<Lexer>();
  lexer->name = std::move(name);
  for (const auto& s : specs) {
    auto code = compile(s.pattern);
    if (!code) continue;  // a pattern of ours that does not compile is left out
    lexer->states[s.state].push_back({s.category, s.next, std::move(code)});
  }
  return lexer;
}

// Builds a pattern for whole words: {"if", "else"} gives \b(?:if|else)\b, which does not match the
// start of "iffy". A short word may stand before a longer one: on "int8" the choice "int" fails at
// the closing \b and the match goes on to "int8".
std::string words(std::initializer_list<const char*> list) {
  std::string out = "\\b(?:";
  bool first = true;
  for (const char* w : list) {
    if (!first) out += '|';
    out += w;
    first = false;
  }
  return out + ")\\b";
}

// The rules shared by the C family: comments, strings with escapes,
// numbers, function names, identifiers, operators.
std::vector<ruleSpec> cLike(std::string keywords, std::string types, bool hashComments,
                            bool backtickStrings) {
  // Whitespace comes first and stays at index 0; the Python lexer inserts its own rules right
  // after it.
  std::vector<ruleSpec> r = {
      {"root", "\\s+", "Text", ""},
  };
  if (hashComments) {
    r.push_back({"root", "#.*", "Comment", ""});
  } else {
    r.push_back({"root", "//.*", "Comment", ""});
    r.push_back({"root", "/\\*.*?\\*/", "Comment", ""});
    r.push_back({"root", "/\\*.*", "Comment", ""});
    r.push_back({"root", "#\\s*\\w+", "Comment.Preproc", ""});
  }
  // Only double-quoted strings get a state of their own, so that their escapes can be coloured
  // apart. The other quotes are matched whole, with an optional closing quote so that an unclosed
  // string runs to the end of the line.
  r.push_back({"root", "\"", "String", "dq"});
  r.push_back({"root", "'(?:\\\\.|[^'\\\\])*'?", "String", ""});
  if (backtickStrings) r.push_back({"root", "`[^`]*`?", "String", ""});
  // The prefixed form is tried first: without it "0x1F" would break after "0x", because the
  // trailing letters stop at the digit. Those letters take suffixes, as in "10ul".
  r.push_back({"root",
               "(?:0[xXbBoO][0-9a-fA-F_]+|\\d[\\d_]*(?:\\.\\d+)?(?:[eE][+-]?\\d+)?)[a-zA-Z]*",
               "Number", ""});
  // Keywords and types go before the two name rules, so "if (" is a Keyword and not a
  // Name.Function.
  r.push_back({"root", keywords, "Keyword", ""});
  if (!types.empty()) r.push_back({"root", types, "Keyword.Type", ""});
  // The lookahead wants a "(" after the name but leaves it, and any blanks before it, for the next
  // rules.
  r.push_back({"root", "[A-Za-z_$][\\w$]*(?=\\s*\\()", "Name.Function", ""});
  r.push_back({"root", "[A-Za-z_$][\\w$]*", "Name", ""});
  r.push_back({"root", "[-+*/%=<>!&|^~?:@]+", "Operator", ""});
  r.push_back({"root", "[()\\[\\]{},;.]", "Punctuation", ""});
  // A backslash and the character after it are taken together, so an escaped quote never reaches
  // the closing rule. For "a\"b" the tokens are String "a, String.Escape \" and String b".
  r.push_back({"dq", "\\\\.", "String.Escape", ""});
  r.push_back({"dq", "\"", "String", "#pop"});
  r.push_back({"dq", "[^\"\\\\]+", "String", ""});
  return r;
}

// Built on the first call and unchanged after that. The language standard makes the initialisation
// of a local static thread-safe, so no lock is needed here.
const std::vector<std::unique_ptr<Lexer>>& lexers() {
  static const std::vector<std::unique_ptr<Lexer>> all = [] {
    std::vector<std::unique_ptr<Lexer>> v;
    v.push_back(build(
        "Go", cLike(words({"break", "case",   "chan",        "const",     "continue", "default",
                           "defer", "else",   "fallthrough", "for",       "func",     "go",
                           "goto",  "if",     "import",      "interface", "map",      "package",
                           "range", "return", "select",      "struct",    "switch",   "type",
                           "var",   "nil",    "true",        "false",     "iota"}),
                    words({"bool", "byte", "error", "int", "int8", "int16", "int32", "int64",
                           "uint", "uint8", "uint16", "uint32", "uint64", "float32", "float64",
                           "string", "rune", "any"}),
                    false, true)));
    v.push_back(build(
        "C++", cLike(words({"auto",      "break",    "case",      "catch",    "class",    "const",
                            "constexpr", "continue", "default",   "delete",   "do",       "else",
                            "enum",      "explicit", "extern",    "for",      "friend",   "goto",
                            "if",        "inline",   "namespace", "new",      "noexcept", "nullptr",
                            "operator",  "private",  "protected", "public",   "return",   "sizeof",
                            "static",    "struct",   "switch",    "template", "this",     "throw",
                            "try",       "typedef",  "typename",  "union",    "using",    "virtual",
                            "while",     "true",     "false",     "NULL"}),
                     words({"bool", "char", "double", "float", "int", "long", "short", "signed",
                            "unsigned", "void", "size_t", "int64_t", "uint64_t", "int32_t",
                            "uint32_t", "uint8_t"}),
                     false, false)));
    v.push_back(build(
        "JavaScript",
        cLike(words({"async",  "await",      "break",   "case",       "catch",     "class",
                     "const",  "continue",   "default", "delete",     "do",        "else",
                     "export", "extends",    "finally", "for",        "from",      "function",
                     "if",     "import",     "in",      "instanceof", "let",       "new",
                     "of",     "return",     "super",   "switch",     "this",      "throw",
                     "try",    "typeof",     "var",     "void",       "while",     "yield",
                     "null",   "undefined",  "true",    "false",      "interface", "type",
                     "enum",   "implements", "readonly"}),
              words({"string", "number", "boolean", "any", "unknown", "never"}), false, true)));
    v.push_back(build(
        "Rust",
        cLike(words({"as",     "break",  "const", "continue", "crate", "else",   "enum", "extern",
                     "fn",     "for",    "if",    "impl",     "in",    "let",    "loop", "match",
                     "mod",    "move",   "mut",   "pub",      "ref",   "return", "self", "Self",
                     "static", "struct", "super", "trait",    "type",  "unsafe", "use",  "where",
                     "while",  "async",  "await", "dyn",      "true",  "false"}),
              words({"i8",   "i16",  "i32", "i64",    "i128",  "isize",  "u8",
                     "u16",  "u32",  "u64", "u128",   "usize", "f32",    "f64",
                     "bool", "char", "str", "String", "Vec",   "Option", "Result"}),
              false, false)));
    v.push_back(build(
        "Java",
        cLike(words({"abstract", "break",   "case",       "catch",     "class",      "continue",
                     "default",  "do",      "else",       "extends",   "final",      "finally",
                     "for",      "if",      "implements", "import",    "instanceof", "interface",
                     "new",      "package", "private",    "protected", "public",     "return",
                     "static",   "super",   "switch",     "this",      "throw",      "throws",
                     "try",      "while",   "null",       "true",      "false",      "var"}),
              words({"boolean", "byte", "char", "double", "float", "int", "long", "short", "void",
                     "String"}),
              false, false)));
    auto python = cLike(
        words({"and",    "as",   "assert", "async",  "await",  "break",   "class",    "continue",
               "def",    "del",  "elif",   "else",   "except", "finally", "for",      "from",
               "global", "if",   "import", "in",     "is",     "lambda",  "nonlocal", "not",
               "or",     "pass", "raise",  "return", "try",    "while",   "with",     "yield",
               "None",   "True", "False",  "self"}),
        words({"int", "float", "str", "bytes", "bool", "list", "dict", "set", "tuple", "object"}),
        true, false);
    // Must precede the operator rule, whose character class also holds "@".
    python.insert(python.begin() + 1, {"root", "@[\\w.]+", "Name.Decorator", ""});
    // Inserted at the same place as the decorator rule, so it ends up ahead of it. It has to come
    // before the plain quote rules, or the first quote of """ would open the "dq" state. Without a
    // closing triple quote the match ends at the end of the line.
    python.insert(python.begin() + 1,
                  {"root", "(?:[rRbBfFuU]{0,2})(?:\"\"\"|''').*?(?:\"\"\"|'''|$)", "String", ""});
    v.push_back(build("Python", python));
    // Bash has its own table because "$" starts a variable both at the root and inside double
    // quotes, while single quotes know no escapes. The last root rule takes any single character
    // left over, such as a lone "$".
    v.push_back(build(
        "Bash",
        {
            {"root", "\\s+", "Text", ""},
            {"root", "#.*", "Comment", ""},
            {"root", "\"", "String", "dq"},
            {"root", "'[^']*'?", "String", ""},
            {"root", "\\$(?:\\{[^}]*\\}?|\\w+|[@#?$!*0-9-])", "Name.Variable", ""},
            {"root", words({"if",     "then",  "else",   "elif",     "fi",   "for",   "in",
                            "do",     "done",  "while",  "until",    "case", "esac",  "function",
                            "return", "local", "export", "readonly", "set",  "shift", "exit"}),
             "Keyword", ""},
            {"root", "\\d+\\b", "Number", ""},
            {"root", "[|&;<>()]+", "Operator", ""},
            {"root", "[^\\s|&;<>()$\"'#]+", "Text", ""},
            {"root", ".", "Text", ""},
            {"dq", "\\\\.", "String.Escape", ""},
            {"dq", "\\$(?:\\{[^}]*\\}?|\\w+)", "Name.Variable", ""},
            {"dq", "\"", "String", "#pop"},
            {"dq", "[^\"\\\\$]+|\\$", "String", ""},
        }));
    // The key rule comes before the string rule and looks ahead for a colon: in {"a": "b"} the
    // first string is a Name.Tag and the second a String.
    v.push_back(build("JSON", {
                                  {"root", "\\s+", "Text", ""},
                                  {"root", "\"(?:\\\\.|[^\"\\\\])*\"(?=\\s*:)", "Name.Tag", ""},
                                  {"root", "\"(?:\\\\.|[^\"\\\\])*\"?", "String", ""},
                                  {"root", "-?\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?", "Number", ""},
                                  {"root", words({"true", "false", "null"}), "Keyword", ""},
                                  {"root", "[{}\\[\\],:]", "Punctuation", ""},
                                  {"root", ".", "Text", ""},
                              }));
    v.push_back(
        build("YAML", {
                          {"root", "\\s+", "Text", ""},
                          {"root", "#.*", "Comment", ""},
                          {"root", "-(?=\\s)", "Punctuation", ""},
                          {"root", "[^\\s:#][^:#]*?(?=\\s*:(?:\\s|$))", "Name.Tag", ""},
                          {"root", "\"(?:\\\\.|[^\"\\\\])*\"?|'[^']*'?", "String", ""},
                          {"root", "-?\\d+(?:\\.\\d+)?\\b", "Number", ""},
                          {"root", words({"true", "false", "null", "yes", "no"}), "Keyword", ""},
                          {"root", "[:{}\\[\\],|>]", "Punctuation", ""},
                          {"root", "[^\\s:#]+", "Text", ""},
                          {"root", ".", "Text", ""},
                      }));
    // Each rule takes the whole line. The file header rule has to be first, or "+++ b/x" would be
    // coloured as an inserted line and "--- a/x" as a deleted one.
    v.push_back(
        build("Diff", {
                          {"root", "(?:diff |index |\\+\\+\\+ |--- ).*", "Generic.Heading", ""},
                          {"root", "@@.*", "Generic.Subheading", ""},
                          {"root", "\\+.*", "Generic.Inserted", ""},
                          {"root", "-.*", "Generic.Deleted", ""},
                          {"root", ".+", "Text", ""},
                      }));
    return v;
  }();
  return all;
}

// Compares exactly, case included. Returns null for an unknown name.
const Lexer* byName(std::string_view name) {
  for (const auto& l : lexers()) {
    if (l->name == name) return l.get();
  }
  return nullptr;
}

// Works byte by byte. The parameter is unsigned char because std::tolower is undefined for the
// negative values a plain char can have.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// File extensions and language names share this table. Keys must be lower case, as
// lexerForLanguage lowers its argument before looking, and values must equal a Lexer's name
// exactly, or byName finds nothing. Close relatives share a lexer: C uses "C++", TypeScript uses
// "JavaScript".
const std::map<std::string, std::string, std::less<>>& aliases() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"go", "Go"},
      {"golang", "Go"},
      {"c", "C++"},
      {"h", "C++"},
      {"cpp", "C++"},
      {"c++", "C++"},
      {"cc", "C++"},
      {"cxx", "C++"},
      {"hpp", "C++"},
      {"hh", "C++"},
      {"hxx", "C++"},
      {"js", "JavaScript"},
      {"javascript", "JavaScript"},
      {"jsx", "JavaScript"},
      {"mjs", "JavaScript"},
      {"cjs", "JavaScript"},
      {"ts", "JavaScript"},
      {"tsx", "JavaScript"},
      {"typescript", "JavaScript"},
      {"rs", "Rust"},
      {"rust", "Rust"},
      {"java", "Java"},
      {"py", "Python"},
      {"python", "Python"},
      {"python3", "Python"},
      {"sh", "Bash"},
      {"bash", "Bash"},
      {"shell", "Bash"},
      {"zsh", "Bash"},
      {"console", "Bash"},
      {"json", "JSON"},
      {"yaml", "YAML"},
      {"yml", "YAML"},
      {"diff", "Diff"},
      {"patch", "Diff"},
  };
  return table;
}

// The tokens of one line, adjacent tokens of one category merged.
std::vector<tokenOut> tokenise(const Lexer& lexer, std::string_view line) {
  std::vector<tokenOut> out;
  // The bottom entry is never popped, so back() is valid throughout. The stack is new for each
  // call: a string left open on one line does not colour the next, and a line's tokens depend on
  // that line alone, which is what lets HighlightLines cache by line.
  std::vector<std::string> stack = {"root"};
  pcre2_match_data* md = pcre2_match_data_create(4, nullptr);
  size_t pos = 0;
  auto add = [&](const std::string& category, std::string_view text) {
    if (text.empty()) return;
    if (!out.empty() && out.back().category == category) {
      out.back().text += text;
    } else {
      out.push_back({category, std::string(text)});
    }
  };
  while (pos < line.size()) {
    const auto state = lexer.states.find(stack.back());
    bool matched = false;
    if (state != lexer.states.end()) {
      for (const rule& r : state->second) {
        // The whole line is passed with a start offset, not a substring, so that \b can see the
        // character before pos.
        const int rc = pcre2_match(r.code.get(), reinterpret_cast<PCRE2_SPTR>(line.data()),
                                   line.size(), pos, 0, md, nullptr);
        // Negative covers no match and errors alike, including invalid UTF-8 in the line; the
        // fallback below then still moves on.
        if (rc < 0) continue;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const size_t end = ov[1];
        // An empty match that changes no state would leave pos and the stack as they were, and the
        // loop would never end.
        if (end <= pos && r.next.empty()) continue;
        add(r.category, line.substr(pos, end - pos));
        pos = end;
        if (r.next == "#pop") {
          if (stack.size() > 1) stack.pop_back();
        } else if (!r.next.empty()) {
          stack.push_back(r.next);
        }
        matched = true;
        break;
      }
    }
    // For example "é" in Go code fits no root rule and becomes two bytes of Text. Taking its
    // continuation bytes too keeps pos on a character boundary, which pcre2_match requires in UTF
    // mode.
    if (!matched) {
      // Nothing matches here: one byte (with its continuation bytes) as text.
      size_t n = 1;
      while (pos + n < line.size() && (static_cast<unsigned char>(line[pos + n]) & 0xC0) == 0x80)
        ++n;
      add("Text", line.substr(pos, n));
      pos += n;
    }
  }
  pcre2_match_data_free(md);
  return out;
}

// The nearest colour of the xterm 256-colour palette (cube and grey ramp).
int xterm256(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return -1;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 1; i < 7; ++i) {
    if (digit(hex[i]) < 0) return -1;
  }
  auto channel = [&](size_t at) { return digit(hex[at]) * 16 + digit(hex[at + 1]); };
  const int r = channel(1), g = channel(3), b = channel(5);
  // The cube's steps are uneven, so the nearest one is searched for and not computed. On a tie the
  // lower level stays.
  static constexpr int levels[] = {0, 95, 135, 175, 215, 255};
  auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
    }
    return best;
  };
  const int ri = nearestLevel(r), gi = nearestLevel(g), bi = nearestLevel(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const auto dist = [&](int cr, int cg, int cb) {
    return (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
  };
  const int cubeDist = dist(levels[ri], levels[gi], levels[bi]);
  const int avg = (r + g + b) / 3;
  // The ramp runs from 8 to 238 in steps of 10; adding 5 rounds to the nearest step and the clamp
  // holds very dark and very light averages at its ends.
  const int grey = std::clamp((avg - 8 + 5) / 10, 0, 23);
  const int gv = 8 + 10 * grey;
  // The grey wins only when strictly nearer. "#75715e" (117, 113, 94) is 649 from its cube colour
  // 95 but 302 from grey 108, so the result is 232 + 10 = 242.
  return dist(gv, gv, gv) < cubeDist ? 232 + grey : cube;
}

// Returns an empty string for an entry with no attribute and no valid colour, which format takes
// as unstyled. A bold "#f8f8f2" gives ESC[1;38;5;255m.
std::string sgrFor(const detail::styleEntry& e) {
  std::string params;
  if (e.bold) params += "1;";
  if (e.italic) params += "3;";
  const int c = xterm256(e.colour);
  if (c >= 0) params += fmt::format("38;5;{};", c);
  if (params.empty()) return {};
  // Each parameter was added with a ";" after it; the last one goes.
  params.pop_back();
  return "\x1b[" + params + "m";
}

// The 256-colour formatter: each token in its style's sequence and a reset;
// line feeds stay outside any style.
std::string format(const std::vector<tokenOut>& tokens, const detail::codeStyleSheet& style) {
  std::string out;
  std::string open;  // the sequence in force; tokens of one look share it
  for (const auto& t : tokens) {
    // A line feed gets the empty sequence, so an open style is reset before it. Each line of the
    // result therefore stands alone and can be cut out and cached by itself.
    const std::string sgr = t.text == "\n" ? std::string() : sgrFor(style.lookup(t.category));
    // Compares sequences, not categories: in monokai a Name and the Punctuation after it have one
    // colour and share one sequence. On a change the old style is reset first, so bold or italic
    // does not carry over.
    if (sgr != open) {
      if (!open.empty()) out += "\x1b[0m";
      out += sgr;
      open = sgr;
    }
    out += t.text;
  }
  if (!open.empty()) out += "\x1b[0m";
  return out;
}

// Removes trailing empty style runs: pairs of an SGR sequence and a reset.
void dropEmptyRuns(std::string& s) {
  constexpr std::string_view reset = "\x1b[0m";
  // Each round removes one pair. ESC[1m ESC[0m, written without the space, is 8 bytes: end is 4, i
  // walks back over the "1" to 2, "[" and ESC stand before it, and the string is cut to 0. Text
  // before the reset ends the loop.
  while (s.ends_with(reset)) {
    const size_t end = s.size() - reset.size();
    if (end == 0 || s[end - 1] != 'm') return;
    size_t i = end - 1;
    while (i > 0 && (std::isdigit(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == ';')) --i;
    if (i < 2 || s[i - 1] != '[' || s[i - 2] != '\x1b') return;
    s.resize(i - 2);
  }
}

// Guards the registry; it is not recursive.
std::mutex& styleLock() {
  static std::mutex m;
  return m;
}

// Returns a reference into shared state, so the caller must hold styleLock for as long as it uses
// it. It starts with "monokai" alone; codeTheme adds the palette styles.
std::map<std::string, std::shared_ptr<const detail::codeStyleSheet>, std::less<>>& registry() {
  static std::map<std::string, std::shared_ptr<const detail::codeStyleSheet>, std::less<>> r = [] {
    std::map<std::string, std::shared_ptr<const detail::codeStyleSheet>, std::less<>> m;
    auto monokai = std::make_shared<detail::codeStyleSheet>();
    monokai->name = "monokai";
    monokai->entries = {
        {"Text", {"#f8f8f2"}},
        {"Comment", {"#75715e"}},
        {"Keyword", {"#66d9ef"}},
        {"Keyword.Namespace", {"#f92672"}},
        {"Name", {"#f8f8f2"}},
        {"Name.Function", {"#a6e22e"}},
        {"Name.Tag", {"#f92672"}},
        {"Name.Decorator", {"#a6e22e"}},
        {"Name.Variable", {"#f8f8f2"}},
        {"String", {"#e6db74"}},
        {"String.Escape", {"#ae81ff"}},
        {"Number", {"#ae81ff"}},
        {"Operator", {"#f92672"}},
        {"Punctuation", {"#f8f8f2"}},
        {"Generic.Deleted", {"#f92672"}},
        {"Generic.Inserted", {"#a6e22e"}},
        {"Generic.Heading", {"#f8f8f2", true}},
        {"Generic.Subheading", {"#75715e"}},
    };
    m["monokai"] = monokai;
    return m;
  }();
  return r;
}

// The style used when "monokai" is not registered: no colours at all.
std::shared_ptr<const detail::codeStyleSheet> fallbackStyle() {
  static const auto s = [] {
    auto f = std::make_shared<detail::codeStyleSheet>();
    f->name = "fallback";
    return std::shared_ptr<const detail::codeStyleSheet>(f);
  }();
  return s;
}

}  // namespace

namespace detail {

// Goes from the full category to its parents, then to "Text", then to an unstyled entry. With
// monokai "Keyword.Type" has no entry and takes the colour of "Keyword".
styleEntry codeStyleSheet::lookup(std::string_view category) const {
  std::string_view c = category;
  while (true) {
    if (auto it = entries.find(c); it != entries.end()) return it->second;
    const size_t dot = c.rfind('.');
    if (dot == std::string_view::npos) break;
    c = c.substr(0, dot);
  }
  if (category != "Text") {
    if (auto it = entries.find("Text"); it != entries.end()) return it->second;
  }
  return {};
}

std::shared_ptr<const codeStyleSheet> lookupStyle(std::string_view name) {
  std::scoped_lock lock(styleLock());
  auto& r = registry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : it->second;
}

std::shared_ptr<const codeStyleSheet> codeStyle(const chrome::Ink& palette) {
  static std::mutex memoLock;
  static std::map<std::string, std::shared_ptr<const codeStyleSheet>, std::less<>> memo;
  // The NUL between the colours keeps apart palettes whose colours would join to the same text.
  const std::string key =
      palette.Code + '\0' + palette.Secondary + '\0' + palette.BrandFrom + '\0' + palette.BrandTo;
  {
    std::scoped_lock lock(memoLock);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
  }
  // The style is made without memoLock held, so lookupStyle takes styleLock on its own and the two
  // locks are never nested. Two threads may both build a style for one palette; emplace keeps the
  // first, and both styles have the same name and entries.
  std::shared_ptr<const codeStyleSheet> result;
  if (palette.Code.empty()) {
    result = lookupStyle("monokai");
    if (!result) result = fallbackStyle();
  } else {
    const auto digest =
        sys::Sha256(palette.Code + palette.Secondary + palette.BrandFrom + palette.BrandTo);
    auto s = std::make_shared<codeStyleSheet>();
    s->name = "veltra-";
    // Six digest bytes give twelve hex digits. As the name follows from the colours, it can stand
    // for the style in the highlight cache's keys.
    for (int i = 0; i < 6; ++i) s->name += fmt::format("{:02x}", digest[i]);
    // Categories not listed fall back through lookup: "String.Escape" is drawn as "String",
    // "Operator" and the Generic ones as "Text".
    s->entries = {
        {"Text", {palette.Code}},         {"Comment", {palette.Secondary, false, true}},
        {"Keyword", {palette.BrandFrom}}, {"Name.Function", {palette.BrandTo}},
        {"String", {palette.BrandTo}},    {"Number", {palette.BrandFrom}},
    };
    result = s;
  }
  std::scoped_lock lock(memoLock);
  memo.emplace(key, result);
  return result;
}

std::string codeTheme(const chrome::Ink& palette) {
  // Must run before styleLock is taken: codeStyle may call lookupStyle, which locks the same
  // mutex.
  auto style = codeStyle(palette);
  {
    std::scoped_lock lock(styleLock());
    auto& r = registry();
    if (r.find(style->name) == r.end()) r[lower(style->name)] = style;
  }
  return style->name;
}

}  // namespace detail

// Goes by the last path component and its last extension, so "src/a.test.json" is JSON. Returns
// null, meaning no highlighting, for a name with no extension or one ending in a dot.
const Lexer* lexerFor(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  if (base == "Makefile" || base == "makefile") return nullptr;
  // Shell start-up files are named here because what follows their dot, such as "bashrc", is not
  // in the alias table.
  if (base.ends_with(".bashrc") || base == ".profile" || base == ".zshrc") return byName("Bash");
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == base.size()) return nullptr;
  return lexerForLanguage(base.substr(dot + 1));
}

// The language may be in any case. Returns null when it has no alias.
const Lexer* lexerForLanguage(std::string_view language) {
  const std::string key = lower(language);
  const auto it = aliases().find(key);
  return it == aliases().end() ? nullptr : byName(it->second);
}

std::string_view lexerName(const Lexer* lexer) {
  return lexer ? std::string_view(lexer->name) : "";
}

namespace {

// The NULs mark where each part ends. get builds the same layout by hand, so the two must change
// together, or stored lines are not found again.
std::string cacheKey(std::string_view lexer, std::string_view theme, std::string_view line) {
  std::string key;
  key.reserve(lexer.size() + theme.size() + line.size() + 2);
  key.append(lexer).append(1, '\0').append(theme).append(1, '\0').append(line);
  return key;
}

}  // namespace

std::optional<std::string> HighlightCache::get(std::string_view lexer, std::string_view theme,
                                               std::string_view line) const {
  // Reused between calls on a thread, so that a lookup seldom has to allocate, and filled before
  // the lock is taken to keep the locked part short.
  thread_local std::string key;
  key.clear();
  key.append(lexer).append(1, '\0').append(theme).append(1, '\0').append(line);
  std::scoped_lock lock(mu);
  auto it = lines.find(std::string_view(key));
  if (it == lines.end()) return std::nullopt;
  // Returned as a copy, so a put that clears the map on another thread does not affect it.
  return it->second;
}

void HighlightCache::put(std::string_view lexer, std::string_view theme, std::string_view line,
                         std::string value) {
  std::scoped_lock lock(mu);
  // The check counts the new line before it is stored. When the limit would be passed everything
  // is dropped at once; there is no order of use to evict by. Only line and value sizes count, not
  // the names in the key.
  if (bytes_ + line.size() + value.size() > kMaxBytes) {
    lines.clear();
    bytes_ = 0;
  }
  bytes_ += line.size() + value.size();
  lines.insert_or_assign(cacheKey(lexer, theme, line), std::move(value));
}

size_t HighlightCache::bytes() const {
  std::scoped_lock lock(mu);
  return bytes_;
}

namespace {

// Whether a line holds a byte the sanitiser would change: a C0 control but
// tab, DEL, or the lead byte of a C1 control.
bool needsSanitising(std::string_view line) {
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    // 0xC2 also leads printable characters such as "©". For those the answer is merely cautious:
    // the line goes through chrome::Safe, which decides what to change.
    if ((c < 0x20 && c != '\t') || c == 0x7F || c == 0xC2) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> HighlightLines(const std::vector<std::string>& raw, const Lexer* lexer,
                                        HighlightCache* cache) {
  // Code lines come from files, tools and models: nothing in them may reach
  // the terminal as an escape sequence, highlighted or not.
  std::vector<std::string> sanitised;
  // The lines are copied only when at least one needs it. An empty sanitised then means that raw
  // is used as it is.
  if (std::any_of(raw.begin(), raw.end(), needsSanitising)) {
    sanitised.reserve(raw.size());
    for (const auto& l : raw) sanitised.push_back(needsSanitising(l) ? chrome::Safe(l) : l);
  }
  const std::vector<std::string>& lines = sanitised.empty() ? raw : sanitised;
  // Without a lexer the lines come back uncoloured, but already sanitised.
  if (lexer == nullptr || lines.empty()) return lines;
  // Taken once, so all lines of a call share one style even if the active palette changes
  // meanwhile.
  const auto style = detail::codeStyle(chrome::ActiveInk());
  std::vector<std::string> out = lines;
  std::vector<size_t> misses;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (cache != nullptr) {
      if (auto hit = cache->get(lexer->name, style->name, lines[i])) {
        out[i] = std::move(*hit);
        continue;
      }
    }
    // Lines to highlight now, in rising order. parts[k] below belongs to line misses[k].
    misses.push_back(i);
  }
  if (misses.empty()) return out;
  std::vector<tokenOut> stream;
  for (size_t i : misses) {
    for (auto& t : tokenise(*lexer, lines[i])) {
      // A line feed inside a token would add a part when the formatted text is split and shift the
      // lines after it.
      std::erase(t.text, '\n');
      if (!t.text.empty()) stream.push_back(std::move(t));
    }
    // Exactly one separator per line, pushed as its own token, because format recognises it only
    // when the token's text is "\n" alone.
    stream.push_back({"Text", "\n"});
  }
  const std::string formatted = format(stream, *style);
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nl; (nl = formatted.find('\n', start)) != std::string::npos; start = nl + 1) {
    parts.push_back(formatted.substr(start, nl - start));
  }
  parts.push_back(formatted.substr(start));
  // With one "\n" per line there are misses.size() + 1 parts, the last being what follows the
  // final break. On any other count parts and lines cannot be paired, so the uncoloured lines are
  // returned and nothing is cached.
  if (parts.size() != misses.size() + 1) return lines;
  for (size_t k = 0; k < misses.size(); ++k) {
    dropEmptyRuns(parts[k]);
    // Stored under the sanitised text, the same one the lookup above uses, and before parts[k] is
    // moved from.
    if (cache != nullptr) cache->put(lexer->name, style->name, lines[misses[k]], parts[k]);
    out[misses[k]] = std::move(parts[k]);
  }
  return out;
}

}  // namespace veltra::transcript
