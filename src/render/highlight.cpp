/*
 * Holds the table of highlight names, one colour theme, the colouring of tagged ranges and the
 * choice of a language from a path. A theme's styles run parallel to the name table, so the index
 * of a tag's entry in the table also picks its colour. StyleSpans resolves each range's tag that
 * way, moving to the parent tag when a name has no colour of its own. DetectLanguage stands apart:
 * it uses only its two lookup tables, whole file names before extensions.
 */
#include "render/highlight.hpp"

#include <algorithm>
#include <array>

namespace veltra::render {

namespace {

// Our highlight names. Captures of a grammar's query map to the longest of
// these that is a dotted prefix of the capture's name; a tag names the
// highlight in ranges, a parent tag is where a colour is looked for next.
constexpr std::array<HighlightName, 44> kNames{{
    {"attribute", "at", ""},
    {"boolean", "bo", "cn"},
    {"comment", "cm", ""},
    {"comment.documentation", "cd", "cm"},
    {"constant", "cn", ""},
    {"constant.builtin", "cb", "cn"},
    {"constructor", "ct", "ty"},
    {"embedded", "em", ""},
    {"escape", "es", "st"},
    {"function", "fn", ""},
    {"function.builtin", "fb", "fn"},
    {"function.macro", "fa", "fn"},
    {"function.method", "fm", "fn"},
    {"keyword", "kw", ""},
    {"keyword.return", "kr", "kw"},
    {"keyword.function", "kf", "kw"},
    {"keyword.operator", "ko", "kw"},
    {"label", "lb", ""},
    {"markup.heading", "mh", ""},
    {"markup.italic", "mi", ""},
    {"markup.link", "ml", ""},
    {"markup.list", "mls", ""},
    {"markup.quote", "mq", ""},
    {"markup.raw", "mr", "st"},
    {"markup.strong", "ms", ""},
    {"module", "md", ""},
    {"number", "nu", "cn"},
    {"operator", "op", ""},
    {"property", "pr", ""},
    {"punctuation", "pu", ""},
    {"punctuation.bracket", "pb", "pu"},
    {"punctuation.delimiter", "pd", "pu"},
    {"punctuation.special", "ps", "pu"},
    {"string", "st", ""},
    {"string.escape", "se", "st"},
    {"string.special", "ss", "st"},
    {"tag", "tg", ""},
    {"text.title", "tt", "mh"},
    {"text.literal", "tl", "mr"},
    {"type", "ty", ""},
    {"type.builtin", "tb", "ty"},
    {"variable", "va", ""},
    {"variable.builtin", "vb", "va"},
    {"variable.parameter", "vp", "va"},
}};

// Splits 0xRRGGBB by letting each cast keep the low eight bits: 0x0550ae becomes 0x05, 0x50 and
// 0xae.
constexpr RGB hex(uint32_t v) {
  return RGB{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

// The order of this span is the order of Theme::styles, so a theme built elsewhere must index its
// colours by it. The table is static, and the span stays valid for the whole run.
std::span<const HighlightName> HighlightNames() { return kNames; }

// Built on the first call and shared afterwards, so the reference stays valid while the program
// runs. Names that are not set below keep an empty style, which sends the lookup on to their
// parent tag.
const Theme& GitHubLight() {
  static const Theme theme = [] {
    Theme t;
    t.name = "GitHub Light";
    t.foreground = hex(0x1f2328);
    t.background = hex(0xffffff);
    t.styles.resize(kNames.size());
    auto set = [&](std::string_view name, uint32_t color) {
      for (size_t i = 0; i < kNames.size(); ++i) {
        // A name that is not in the table matches nothing and is ignored without an error, so
        // spelling here must agree with kNames exactly.
        if (kNames[i].name == name) t.styles[i] = hex(color);
      }
    };
    // Primer's light syntax colours; punctuation, operators, variables and
    // properties stay in the foreground.
    set("attribute", 0x0550ae);
    set("comment", 0x59636e);
    set("constant", 0x0550ae);
    set("constructor", 0x953800);
    set("embedded", 0x1f2328);
    set("function", 0x6639ba);
    set("keyword", 0xcf222e);
    set("label", 0x0550ae);
    set("markup.heading", 0x0550ae);
    // Pages have one face: emphasis shows by colour, not slant or weight.
    set("markup.italic", 0x8250df);
    set("markup.link", 0x0a3069);
    set("markup.list", 0x953800);
    set("markup.quote", 0x116329);
    set("markup.raw", 0x0550ae);
    set("markup.strong", 0xcf222e);
    set("module", 0x953800);
    set("string", 0x0a3069);
    set("string.escape", 0x0550ae);
    set("tag", 0x116329);
    set("type", 0x953800);
    set("variable.builtin", 0x0550ae);
    return t;
  }();
  return theme;
}

namespace {

// The colour for a tag: its name's style, else its parent's, and so on.
std::optional<RGB> resolveColour(std::string_view tag, const Theme& theme) {
  // Every parent lies on a chain that ends; the bound guards a table with a cycle.
  for (size_t step = 0; !tag.empty() && step <= kNames.size(); ++step) {
    const auto name = std::find_if(kNames.begin(), kNames.end(), [&](const HighlightName& n) {
      return !n.tag.empty() && n.tag == tag;
    });
    // A tag outside the table gets no colour, and neither does a chain whose parent tag is not
    // listed.
    if (name == kNames.end()) return std::nullopt;
    const size_t index = static_cast<size_t>(name - kNames.begin());
    // In GitHub Light "tl" has no style, so the search moves to its parent "mr" and returns
    // 0x0550ae, while "pb" goes to "pu", whose parent is empty, and ends without a colour. The
    // size test lets a theme with fewer styles than names count the rest as unset.
    if (index < theme.styles.size() && theme.styles[index]) return theme.styles[index];
    tag = name->parent;
  }
  return std::nullopt;
}

}  // namespace

// Keeps the order of the ranges and neither merges nor splits them. A range whose tag resolves to
// no colour is left out, so the result can be shorter than the input and have gaps where the text
// has no style.
std::vector<StyledSpan> StyleSpans(std::span<const TaggedRange> ranges, const Theme& theme) {
  std::vector<StyledSpan> out;
  out.reserve(ranges.size());
  // A text has millions of ranges but few distinct tags: each is resolved once.
  struct Memo {
    std::string_view tag;
    std::optional<RGB> colour;
  };
  std::vector<Memo> memo;
  for (const TaggedRange& range : ranges) {
    auto hit = std::find_if(memo.begin(), memo.end(), [&](const Memo& m) {
      // Compares address and length, not characters, which is cheap for tags that share storage.
      // Equal tags stored at different addresses only cost an extra entry, since both resolve to
      // the same colour. The tags' storage must stay unchanged during the call.
      return m.tag.data() == range.tag.data() && m.tag.size() == range.tag.size();
    });
    if (hit == memo.end()) {
      // A tag without a colour is remembered too, so its failed search is not repeated.
      memo.push_back({range.tag, resolveColour(range.tag, theme)});
      // The push may have moved the vector's storage, so the iterator is taken afresh.
      hit = memo.end() - 1;
    }
    if (hit->colour) out.push_back({range.start, range.end, *hit->colour});
  }
  return out;
}

namespace {

// Both views point at string literals, which lets the tables be constexpr.
struct Detection {
  std::string_view key;
  std::string_view language;
};

// Whole file names first, then extensions (compared in lower case).
constexpr Detection kFileNames[] = {
    {".bashrc", "bash"},       {".bash_profile", "bash"}, {".bash_logout", "bash"},
    {".profile", "bash"},      {".zshrc", "bash"},        {"PKGBUILD", "bash"},
    {"APKBUILD", "bash"},      {"Cargo.lock", "toml"},    {"Pipfile", "toml"},
    {".clang-format", "yaml"}, {".clang-tidy", "yaml"},   {"Makefile", "make"},
    {"makefile", "make"},      {"GNUmakefile", "make"},   {".Rprofile", "r"},
    {"Rakefile", "ruby"},      {"Gemfile", "ruby"},       {"Jenkinsfile", "groovy"},
};

// Keys are written in lower case and without the dot, because the path's extension is lowered
// before the comparison and the keys are not. A key with a capital letter would never match. The
// first match wins, so a repeated key would have no effect.
constexpr Detection kExtensions[] = {
    {"sh", "bash"},
    {"bash", "bash"},
    {"zsh", "bash"},
    {"ksh", "bash"},
    {"c", "c"},
    {"h", "c"},
    {"cc", "cpp"},
    {"cpp", "cpp"},
    {"cxx", "cpp"},
    {"c++", "cpp"},
    {"hh", "cpp"},
    {"hpp", "cpp"},
    {"hxx", "cpp"},
    {"h++", "cpp"},
    {"ipp", "cpp"},
    {"css", "css"},
    {"go", "go"},
    {"html", "html"},
    {"htm", "html"},
    {"xhtml", "html"},
    {"java", "java"},
    {"js", "javascript"},
    {"mjs", "javascript"},
    {"cjs", "javascript"},
    {"jsx", "javascript"},
    {"json", "json"},
    {"md", "markdown"},
    {"markdown", "markdown"},
    {"py", "python"},
    {"pyi", "python"},
    {"rs", "rust"},
    {"sql", "sql"},
    {"toml", "toml"},
    {"ts", "typescript"},
    {"mts", "typescript"},
    {"cts", "typescript"},
    {"tsx", "tsx"},
    {"yaml", "yaml"},
    {"yml", "yaml"},
    {"jsonc", "json"},
    {"awk", "awk"},
    {"gawk", "awk"},
    {"dts", "devicetree"},
    {"dtsi", "devicetree"},
    {"elm", "elm"},
    {"erb", "embedded-template"},
    {"ejs", "embedded-template"},
    {"mk", "make"},
    {"mak", "make"},
    {"make", "make"},
    {"scad", "openscad"},
    {"ps1", "powershell"},
    {"psm1", "powershell"},
    {"psd1", "powershell"},
    {"properties", "properties"},
    {"r", "r"},
    {"xml", "xml"},
    {"xsd", "xml"},
    {"xsl", "xml"},
    {"xslt", "xml"},
    {"svg", "xml"},
    {"cs", "csharp"},
    {"csx", "csharp"},
    {"dart", "dart"},
    {"ex", "elixir"},
    {"exs", "elixir"},
    {"hs", "haskell"},
    {"jsdoc", "jsdoc"},
    {"lua", "lua"},
    {"ml", "ocaml"},
    {"php", "php"},
    {"scala", "scala"},
    {"sc", "scala"},
    {"sbt", "scala"},
    {"scss", "scss"},
    {"svelte", "svelte"},
    {"swift", "swift"},
    {"groovy", "groovy"},
    {"gradle", "groovy"},
    {"gvy", "groovy"},
    {"jl", "julia"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"m", "objc"},
    {"rb", "ruby"},
    {"rake", "ruby"},
    {"gemspec", "ruby"},
    {"ru", "ruby"},
    {"v", "verilog"},
    {"vh", "verilog"},
    {"sv", "verilog"},
    {"svh", "verilog"},
    {"vue", "vue"},
    {"zig", "zig"},
    {"zon", "zig"},
};

}  // namespace

// File names are tried first because an extension would not settle them: "Cargo.lock" is toml
// although "lock" is not in the extension table, and "Makefile" has no extension. This comparison
// respects case, so "makefile" needs its own entry and "MAKEFILE" finds none.
std::optional<std::string> DetectLanguage(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const Detection& d : kFileNames) {
    if (d.key == name) return std::string(d.language);
  }
  const size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".gitignore" has no language.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Only the part after the last dot counts: "page.html.erb" gives "erb" and so embedded-template.
  // A name that ends in a dot gives an empty extension, which equals no key.
  std::string ext(name.substr(dot + 1));
  // Lowers ASCII letters only, so the result does not depend on the locale and bytes of other
  // characters pass unchanged: "R" becomes "r".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const Detection& d : kExtensions) {
    if (d.key == ext) return std::string(d.language);
  }
  return std::nullopt;
}

}  // namespace veltra::render
