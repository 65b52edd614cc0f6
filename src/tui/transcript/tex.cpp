// TeX formulas drawn as terminal text. A formula is parsed into boxes of
// lines with a baseline; inline mode keeps every box one line high.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/sys/unicode.hpp"
#include "tui/transcript/math.hpp"

namespace veltra::transcript {
namespace {

// A drawn piece of formula. Rows run top to bottom, and baseline is the index of the row that
// lines up with neighbouring text: 0 for plain text, the bar row for a stacked fraction. A default
// box holds one empty row, not zero rows, so it can be appended to or measured without a special
// case.
struct box {
  std::vector<std::string> lines{""};
  int baseline = 0;
  bool compound = false;  // more than one atom: needs parentheses in a/b
};

// Measured in terminal columns, not bytes: "→" takes three bytes in UTF-8 but must not count as
// three when rows are aligned.
int widthOf(const box& b) {
  int w = 0;
  for (const auto& l : b.lines) w = std::max(w, static_cast<int>(sys::DisplayWidth(l)));
  return w;
}

// Only ever adds spaces; text that is already wider than width comes back whole.
std::string padTo(std::string s, int width) {
  const int w = static_cast<int>(sys::DisplayWidth(s));
  if (w < width) s.append(static_cast<size_t>(width - w), ' ');
  return s;
}

box text(std::string s) { return box{{std::move(s)}, 0, false}; }

// Horizontal concatenation aligned on the baselines.
void append(box& to, const box& b) {
  // above is the number of rows over the shared baseline, and below counts the baseline row itself
  // plus what hangs under it. Joining "x" (one row, baseline 0) to a fraction of three rows with
  // baseline 1 gives above = 1 and below = max(1, 2) = 2, so three rows with "x" on the middle
  // one.
  const int above = std::max(to.baseline, b.baseline);
  const int below = std::max(static_cast<int>(to.lines.size()) - to.baseline,
                             static_cast<int>(b.lines.size()) - b.baseline);
  // Must be taken before the rows change, since every left part is padded to this one width to
  // make the right box start in the same column.
  const int wa = widthOf(to);
  std::vector<std::string> out(static_cast<size_t>(above + below));
  for (int r = 0; r < above + below; ++r) {
    // Row r of the result translated into each box's own rows. An index outside a box means that
    // the box has nothing at that height and adds an empty string. The right part is not padded,
    // so rows may differ in length until the next append pads them.
    const int ra = r - (above - to.baseline), rb = r - (above - b.baseline);
    std::string left = ra >= 0 && ra < static_cast<int>(to.lines.size()) ? to.lines[ra] : "";
    std::string right = rb >= 0 && rb < static_cast<int>(b.lines.size()) ? b.lines[rb] : "";
    out[r] = padTo(std::move(left), wa) + right;
  }
  to.lines = std::move(out);
  to.baseline = above;
}

// Commands replaced by text with no spaces added around them, keyed by name without the backslash.
// Like the other tables here, it is built on the first call and then shared by reference.
const std::map<std::string, std::string, std::less<>>& symbols() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"alpha", "α"},      {"beta", "β"},     {"gamma", "γ"},  {"delta", "δ"},  {"epsilon", "ϵ"},
      {"varepsilon", "ε"}, {"zeta", "ζ"},     {"eta", "η"},    {"theta", "θ"},  {"vartheta", "ϑ"},
      {"iota", "ι"},       {"kappa", "κ"},    {"lambda", "λ"}, {"mu", "μ"},     {"nu", "ν"},
      {"xi", "ξ"},         {"pi", "π"},       {"varpi", "ϖ"},  {"rho", "ρ"},    {"sigma", "σ"},
      {"tau", "τ"},        {"upsilon", "υ"},  {"phi", "ϕ"},    {"varphi", "φ"}, {"chi", "χ"},
      {"psi", "ψ"},        {"omega", "ω"},    {"Gamma", "Γ"},  {"Delta", "Δ"},  {"Theta", "Θ"},
      {"Lambda", "Λ"},     {"Xi", "Ξ"},       {"Pi", "Π"},     {"Sigma", "Σ"},  {"Upsilon", "Υ"},
      {"Phi", "Φ"},        {"Psi", "Ψ"},      {"Omega", "Ω"},  {"infty", "∞"},  {"partial", "∂"},
      {"nabla", "∇"},      {"hbar", "ℏ"},     {"ell", "ℓ"},    {"forall", "∀"}, {"exists", "∃"},
      {"neg", "¬"},        {"emptyset", "∅"}, {"sum", "∑"},    {"prod", "∏"},   {"int", "∫"},
      {"iint", "∬"},       {"oint", "∮"},     {"ldots", "…"},  {"cdots", "⋯"},  {"dots", "…"},
      {"vdots", "⋮"},      {"ddots", "⋱"},    {"prime", "′"},  {"angle", "∠"},  {"degree", "°"},
      {"sqrt", "√"},       {"lbrace", "{"},   {"rbrace", "}"}, {"langle", "⟨"}, {"rangle", "⟩"},
      {"lfloor", "⌊"},     {"rfloor", "⌋"},   {"lceil", "⌈"},  {"rceil", "⌉"},  {"vert", "|"},
      {"Vert", "‖"},       {"lim", "lim"},    {"sin", "sin"},  {"cos", "cos"},  {"tan", "tan"},
      {"log", "log"},      {"ln", "ln"},      {"exp", "exp"},  {"max", "max"},  {"min", "min"},
      {"det", "det"},      {"sup", "sup"},    {"inf", "inf"},  {"mod", "mod"},  {"quad", "  "},
      {"qquad", "    "},
  };
  return table;
}

// Relations and binary operators, drawn with a space on each side.
const std::map<std::string, std::string, std::less<>>& operators() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"times", "×"},
      {"cdot", "·"},
      {"pm", "±"},
      {"mp", "∓"},
      {"div", "÷"},
      {"ast", "∗"},
      {"circ", "∘"},
      {"cup", "∪"},
      {"cap", "∩"},
      {"wedge", "∧"},
      {"vee", "∨"},
      {"oplus", "⊕"},
      {"otimes", "⊗"},
      {"leq", "≤"},
      {"le", "≤"},
      {"geq", "≥"},
      {"ge", "≥"},
      {"neq", "≠"},
      {"ne", "≠"},
      {"approx", "≈"},
      {"equiv", "≡"},
      {"sim", "∼"},
      {"simeq", "≃"},
      {"cong", "≅"},
      {"propto", "∝"},
      {"ll", "≪"},
      {"gg", "≫"},
      {"in", "∈"},
      {"notin", "∉"},
      {"ni", "∋"},
      {"subset", "⊂"},
      {"supset", "⊃"},
      {"subseteq", "⊆"},
      {"supseteq", "⊇"},
      {"to", "→"},
      {"rightarrow", "→"},
      {"leftarrow", "←"},
      {"Rightarrow", "⇒"},
      {"Leftarrow", "⇐"},
      {"leftrightarrow", "↔"},
      {"Leftrightarrow", "⇔"},
      {"mapsto", "↦"},
      {"implies", "⟹"},
      {"iff", "⟺"},
      {"mid", "∣"},
      {"parallel", "∥"},
      {"perp", "⊥"},
  };
  return table;
}

// Letters without an entry are not an error: parseCommand falls back to the plain argument, so
// \mathbb{F} gives "F".
const std::map<std::string, std::string, std::less<>>& blackboard() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"R", "ℝ"}, {"N", "ℕ"}, {"Z", "ℤ"}, {"Q", "ℚ"}, {"C", "ℂ"}, {"P", "ℙ"}, {"E", "𝔼"},
  };
  return table;
}

// Unicode super- and subscript forms of single characters.
const std::map<std::string, std::string, std::less<>>& superscripts() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"0", "⁰"}, {"1", "¹"}, {"2", "²"}, {"3", "³"}, {"4", "⁴"}, {"5", "⁵"}, {"6", "⁶"},
      {"7", "⁷"}, {"8", "⁸"}, {"9", "⁹"}, {"+", "⁺"}, {"-", "⁻"}, {"=", "⁼"}, {"(", "⁽"},
      {")", "⁾"}, {"n", "ⁿ"}, {"i", "ⁱ"}, {"a", "ᵃ"}, {"b", "ᵇ"}, {"c", "ᶜ"}, {"d", "ᵈ"},
      {"e", "ᵉ"}, {"f", "ᶠ"}, {"g", "ᵍ"}, {"h", "ʰ"}, {"j", "ʲ"}, {"k", "ᵏ"}, {"l", "ˡ"},
      {"m", "ᵐ"}, {"o", "ᵒ"}, {"p", "ᵖ"}, {"r", "ʳ"}, {"s", "ˢ"}, {"t", "ᵗ"}, {"u", "ᵘ"},
      {"v", "ᵛ"}, {"w", "ʷ"}, {"x", "ˣ"}, {"y", "ʸ"}, {"z", "ᶻ"}, {"T", "ᵀ"}, {"′", "′"},
  };
  return table;
}

// Covers fewer letters than the superscripts. There is no "b", for instance, so x_b is drawn as
// "x_b" while x^b becomes "xᵇ".
const std::map<std::string, std::string, std::less<>>& subscripts() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"0", "₀"}, {"1", "₁"}, {"2", "₂"}, {"3", "₃"}, {"4", "₄"}, {"5", "₅"}, {"6", "₆"},
      {"7", "₇"}, {"8", "₈"}, {"9", "₉"}, {"+", "₊"}, {"-", "₋"}, {"=", "₌"}, {"(", "₍"},
      {")", "₎"}, {"a", "ₐ"}, {"e", "ₑ"}, {"h", "ₕ"}, {"i", "ᵢ"}, {"j", "ⱼ"}, {"k", "ₖ"},
      {"l", "ₗ"}, {"m", "ₘ"}, {"n", "ₙ"}, {"o", "ₒ"}, {"p", "ₚ"}, {"r", "ᵣ"}, {"s", "ₛ"},
      {"t", "ₜ"}, {"u", "ᵤ"}, {"v", "ᵥ"}, {"x", "ₓ"},
  };
  return table;
}

// The script in Unicode when every character has a form; otherwise the
// marker and the text, in parentheses when it is longer than one character.
std::string script(const std::string& content, bool super) {
  const auto& table = super ? superscripts() : subscripts();
  std::string out;
  bool all = true;
  for (std::string_view g : sys::Graphemes(content)) {
    // Operators arrive here with their drawn spaces, which have no small form. Skipping them lets
    // x^{n+1}, flattened to "n + 1", still become "xⁿ⁺¹".
    if (g == " ") continue;
    // The lookup takes a string_view directly, which works because the tables use the transparent
    // std::less<>.
    const auto it = table.find(g);
    if (it == table.end()) {
      // One missing character gives up the whole Unicode form, so raised and plain characters are
      // not mixed: x^{2q} becomes "x^(2q)", not "x²q".
      all = false;
      break;
    }
    out += it->second;
  }
  if (all && !out.empty()) return out;
  const std::string marker = super ? "^" : "_";
  if (sys::CountCodePoints(content) == 1) return marker + content;
  return marker + "(" + content + ")";
}

// A recursive descent parser with a single cursor, pos_, that the parse methods move forward as
// they consume input. The first error is passed up through every level and ends the parse. An
// instance serves one parseAll call, as the cursor is not reset.
class parser {
 public:
  parser(std::string_view src, bool inlineMode) : s_(src), inline_(inlineMode) {}

  Result<box> parseAll() {
    auto b = parseSequence(false);
    if (!b.ok()) return b;
    if (pos_ < s_.size()) return New("unbalanced \"}\"");
    return b;
  }

 private:
  // Reads atoms up to the end of the input or, in a group, up to the closing brace. That brace is
  // left unread for parseAtom, which opened the group and checks that it is really there.
  Result<box> parseSequence(bool inGroup) {
    box out;
    int atoms = 0;
    // The newest atom stays apart from out until the next one begins, so scripts join it first:
    // for x_1^2, last grows from "x" to "x₁" to "x₁²" before flush moves it over.
    box last;
    bool haveLast = false;
    auto flush = [&] {
      if (haveLast) append(out, last);
      haveLast = false;
    };
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '}') {
        if (!inGroup) return New("unbalanced \"}\"");
        break;
      }
      // White space in the source has no meaning in a formula; visible gaps come from operators
      // and spacing commands.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
        continue;
      }
      if (c == '^' || c == '_') {
        ++pos_;
        // Takes one atom or one group, so x^12 raises only the 1 and gives "x¹2", while x^{12}
        // gives "x¹²".
        auto arg = parseArgument();
        if (!arg.ok()) return arg.error();
        const std::string flat = flatten(*arg);
        // A script with nothing before it hangs on an empty base instead of failing. It does not
        // count as an atom.
        if (!haveLast) last = text("");
        haveLast = true;
        append(last, text(script(flat, c == '^')));
        continue;
      }
      flush();
      // Set again before every atom, because a nested group overwrites the member with its own
      // state. It is false for the first atom of each sequence, which makes the sign in {-1}
      // unary.
      prevAtom_ = atoms > 0;
      auto atom = parseAtom();
      if (!atom.ok()) return atom.error();
      last = std::move(*atom);
      haveLast = true;
      ++atoms;
    }
    flush();
    // Each character counts as an atom, but scripts do not: "2x" is compound and gets parentheses
    // in an inline fraction, "x²" does not.
    out.compound = atoms > 1;
    return out;
  }

  // One argument of a command or script: a group or a single atom.
  Result<box> parseArgument() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    if (pos_ >= s_.size()) return New("missing argument");
    return parseAtom();
  }

  // The text of an argument read verbatim ({...} or one character).
  Result<std::string> rawArgument() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    if (pos_ >= s_.size()) return New("missing argument");
    if (s_[pos_] != '{') {
      // Takes a whole UTF-8 character: bytes of the form 10xxxxxx continue the one before, and
      // cutting between them would leave invalid text.
      size_t n = 1;
      while (pos_ + n < s_.size() && (static_cast<unsigned char>(s_[pos_ + n]) & 0xC0) == 0x80) ++n;
      std::string one(s_.substr(pos_, n));
      pos_ += n;
      return one;
    }
    int depth = 0;
    // Skips the outer brace. The depth count lets inner pairs through unchanged, so {a{b}c} yields
    // "a{b}c" with the cursor just past the last brace.
    const size_t start = pos_ + 1;
    for (size_t i = pos_; i < s_.size(); ++i) {
      if (s_[i] == '{') ++depth;
      if (s_[i] == '}' && --depth == 0) {
        pos_ = i + 1;
        return std::string(s_.substr(start, i - start));
      }
    }
    return New("unbalanced \"{\"");
  }

  std::string flatten(const box& b) {
    std::string out;
    for (const auto& l : b.lines) out += l;
    return out;
  }

  // Needs pos_ to be inside the input, which parseSequence and parseArgument check before they
  // call it.
  Result<box> parseAtom() {
    const char c = s_[pos_];
    if (c == '{') {
      // Groups nest by recursion: a bound keeps hostile input off the stack.
      if (++depth_ > kMaxNesting) return New("formula nested too deeply");
      ++pos_;
      auto b = parseSequence(true);
      // Undone after each group so that only nesting counts; any number of groups side by side
      // stays within the limit.
      --depth_;
      if (!b.ok()) return b;
      // parseSequence also stops at the end of the input, so a missing closing brace shows up
      // here.
      if (pos_ >= s_.size()) return New("unbalanced \"{\"");
      ++pos_;
      return b;
    }
    if (c == '\\') return parseCommand();
    if (c == '=' || c == '<' || c == '>') {
      ++pos_;
      return text(std::string(" ") + c + " ");
    }
    if (c == '+' || c == '-') {
      ++pos_;
      // A sign with nothing before it is unary and keeps to its operand.
      return text(prevAtom_ ? std::string(" ") + c + " " : std::string(1, c));
    }
    if (c == '&' || c == '~') {
      ++pos_;
      return text(" ");
    }
    // One character per atom, together with its UTF-8 continuation bytes.
    size_t n = 1;
    while (pos_ + n < s_.size() && (static_cast<unsigned char>(s_[pos_ + n]) & 0xC0) == 0x80) ++n;
    box b = text(std::string(s_.substr(pos_, n)));
    pos_ += n;
    return b;
  }

  Result<box> parseCommand() {
    ++pos_;  // the backslash
    if (pos_ >= s_.size()) return New("a lone \"\\\"");
    // A name is the longest run of letters, so "\pi r" needs its space: "\pir" is looked up as
    // "pir" and fails.
    size_t n = 0;
    while (pos_ + n < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_ + n]))) ++n;
    if (n == 0) {
      const char c = s_[pos_++];
      switch (c) {
        case ',':
        case ':':
        case ';':
        case ' ':
          return text(" ");
        case '!':
          return text("");
        // A TeX line break becomes a space, since a sequence is drawn as one horizontal run.
        case '\\':
          return text(" ");
        case '{':
        case '}':
        case '%':
        case '$':
        case '&':
        case '#':
        case '_':
          return text(std::string(1, c));
        case '|':
          return text("‖");
        default:
          return New(std::string("unknown command \\") + c);
      }
    }
    const std::string name(s_.substr(pos_, n));
    pos_ += n;
    if (name == "frac" || name == "dfrac" || name == "tfrac") {
      auto num = parseArgument();
      if (!num.ok()) return num;
      auto den = parseArgument();
      if (!den.ok()) return den;
      return fraction(*num, *den);
    }
    if (name == "sqrt") {
      // The index is taken as raw text up to the first "]" and raised: \sqrt[3]{x} gives "³√x". A
      // radicand longer than one character is put in parentheses, since no line is drawn over it:
      // \sqrt{x+1} gives "√(x + 1)".
      std::string index;
      if (pos_ < s_.size() && s_[pos_] == '[') {
        const size_t close = s_.find(']', pos_);
        if (close == std::string_view::npos) return New("unbalanced \"[\"");
        index = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
      }
      auto arg = parseArgument();
      if (!arg.ok()) return arg;
      const std::string inner = flatten(*arg);
      std::string root = index.empty() ? "√" : script(index, true) + "√";
      return text(root + (sys::CountCodePoints(inner) > 1 ? "(" + inner + ")" : inner));
    }
    if (name == "text" || name == "mathrm" || name == "operatorname" || name == "textrm" ||
        name == "mathit" || name == "mathbf" || name == "textbf" || name == "mathsf" ||
        name == "mathtt" || name == "boldsymbol") {
      auto raw = rawArgument();
      if (!raw.ok()) return raw.error();
      // These hold words, so spaces are kept and nothing inside is interpreted. The remaining font
      // commands hold formulas, and their content is parsed again below.
      if (name == "text" || name == "textrm" || name == "textbf" || name == "operatorname") {
        return text(*raw);
      }
      if (depth_ >= kMaxNesting) return New("formula nested too deeply");
      // The inner parser only views raw, which lives until parseAll has returned its own box.
      // Handing on the depth makes nested font commands use up the same limit as braces instead of
      // starting from zero.
      parser inner(*raw, inline_);
      inner.depth_ = depth_ + 1;
      return inner.parseAll();
    }
    if (name == "mathbb") {
      auto raw = rawArgument();
      if (!raw.ok()) return raw.error();
      const auto it = blackboard().find(*raw);
      return text(it != blackboard().end() ? it->second : *raw);
    }
    if (name == "left" || name == "right" || name == "big" || name == "Big" || name == "bigl" ||
        name == "bigr") {
      // "\left." and "\right." stand for an invisible delimiter and draw nothing.
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        return text("");
      }
      if (pos_ < s_.size() && s_[pos_] == '\\') return parseCommand();
      return parseAtom();
    }
    if (auto it = operators().find(name); it != operators().end()) {
      return text(" " + it->second + " ");
    }
    if (auto it = symbols().find(name); it != symbols().end()) return text(it->second);
    return New("unknown command \\" + name);
  }

  box fraction(const box& num, const box& den) {
    if (inline_) {
      // A slash binds more loosely to the eye than a bar, so \frac{a+b}{2} must become "(a +
      // b)/2". The test for a space also catches a single atom that was drawn with gaps.
      auto part = [&](const box& b) {
        const std::string flat = flatten(b);
        return b.compound || flat.find(' ') != std::string::npos ? "(" + flat + ")" : flat;
      };
      return text(part(num) + "/" + part(den));
    }
    const int w = std::max(widthOf(num), widthOf(den));
    box out;
    // Removes the empty row every new box starts with, which would otherwise sit above the
    // numerator and shift the baseline.
    out.lines.clear();
    auto centred = [&](const std::string& l) {
      const int lw = static_cast<int>(sys::DisplayWidth(l));
      // An odd spare column goes to the right: "1" over "23" has w = 2 and (2 - 1) / 2 = 0 spaces
      // on the left, giving "1 ".
      return padTo(std::string(static_cast<size_t>((w - lw) / 2), ' ') + l, w);
    };
    for (const auto& l : num.lines) out.lines.push_back(centred(l));
    // Taken after the numerator and before the bar, so it is the index of the bar row, even when
    // the numerator is itself several rows high.
    out.baseline = static_cast<int>(out.lines.size());
    std::string bar;
    for (int i = 0; i < w; ++i) bar += "─";
    out.lines.push_back(bar);
    for (const auto& l : den.lines) out.lines.push_back(centred(l));
    return out;
  }

  // A view, not a copy: the source text must outlive the parser.
  std::string_view s_;
  size_t pos_ = 0;
  bool inline_;
  bool prevAtom_ = false;
  int depth_ = 0;
  // 64 nested groups are accepted and the 65th is refused.
  static constexpr int kMaxNesting = 64;
};

std::string trimSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

Result<std::string> RenderTeX(std::string_view tex, bool inlineMode) {
  parser p(tex, inlineMode);
  auto b = p.parseAll();
  if (!b.ok()) return b.error();
  // Collapse the operator spacing that meets at a boundary ("a  =  b").
  std::string out;
  for (size_t i = 0; i < b->lines.size(); ++i) {
    std::string line = b->lines[i];
    // Decided by the number of rows, not by the mode, so a display formula without a stacked
    // fraction is tidied too. For "a=+b" the atoms join to "a =  + b", which becomes "a = + b".
    // With several rows, inner and leading spaces hold the columns in line, so only trailing ones
    // may go.
    if (b->lines.size() == 1) {
      std::string collapsed;
      for (char c : line) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
      }
      line = trimSpaces(collapsed);
    } else {
      while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    if (i > 0) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace veltra::transcript
