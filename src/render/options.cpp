/*
 * Turns the program's arguments into an Options value and settles which mode runs. ParseArguments
 * looks each argument up in one static table, whose rows hold the kind, the range and a setter
 * that writes the field, so the parsing loop knows no option by name. It judges each argument
 * alone; rules that span several options are left to ValidateOptions, which expects a parsed
 * value. ChooseMode checks nothing itself and reads only the flags that parsing set.
 */
#include "render/options.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <array>
#include <functional>
#include <string_view>

#include "platform/utf8.hpp"
#include "render/text.hpp"

namespace veltra::render {

namespace {

constexpr uint64_t kMax64 = UINT64_MAX;

enum class Kind { Text, Count, Flag };

// One row per option: how it is read and where its value goes.
struct OptionSpec {
  std::string_view name;
  Kind kind;
  // Inclusive bounds, read only for Count. The upper bound of --fit also keeps its cast to 32 bits
  // lossless.
  uint64_t low;
  uint64_t high;
  // Gets the raw text and the parsed number; the number is 0 for Text and Flag.
  std::function<void(Options&, const std::string&, uint64_t)> set;
};

// Built once, on the first call. The array size must follow the rows: with too few rows, the
// remainder would have an empty name, which an empty argument matches, and an empty setter.
const std::array<OptionSpec, 17>& optionTable() {
  static const std::array<OptionSpec, 17> table{{
      {"--out", Kind::Text, 0, 0, [](Options& o, const std::string& v, uint64_t) { o.out = v; }},
      {"--start", Kind::Count, 1, kMax64,
       [](Options& o, const std::string&, uint64_t n) { o.start = n; }},
      {"--end", Kind::Count, 1, kMax64,
       [](Options& o, const std::string&, uint64_t n) { o.end = n; }},
      {"--start-row", Kind::Count, 1, kMax64,
       [](Options& o, const std::string&, uint64_t n) { o.startRow = n; }},
      {"--columns", Kind::Count, 20, 400,
       [](Options& o, const std::string&, uint64_t n) { o.columns = n; }},
      {"--tab-width", Kind::Count, 1, 16,
       [](Options& o, const std::string&, uint64_t n) { o.tabWidth = n; }},
      {"--max-rows", Kind::Count, 1, 1000,
       [](Options& o, const std::string&, uint64_t n) { o.maxRows = n; }},
      {"--max-images", Kind::Count, 1, 64,
       [](Options& o, const std::string&, uint64_t n) { o.maxImages = n; }},
      {"--language", Kind::Text, 0, 0,
       [](Options& o, const std::string& v, uint64_t) { o.language = v; }},
      {"--no-line-numbers", Kind::Flag, 0, 0,
       [](Options& o, const std::string&, uint64_t) { o.lineNumbers = false; }},
      {"--snapcompact", Kind::Flag, 0, 0,
       [](Options& o, const std::string&, uint64_t) { o.compact = true; }},
      {"--snapcompact-dir", Kind::Flag, 0, 0,
       [](Options& o, const std::string&, uint64_t) { o.compact = o.compactDir = true; }},
      {"--advance", Kind::Count, 6, 24,
       [](Options& o, const std::string&, uint64_t n) { o.advance = n; }},
      {"--pitch", Kind::Count, 10, 64,
       [](Options& o, const std::string&, uint64_t n) { o.pitch = n; }},
      {"--width", Kind::Count, 256, 4096,
       [](Options& o, const std::string&, uint64_t n) { o.width = n; }},
      {"--fit", Kind::Count, 1, 16384,
       [](Options& o, const std::string&, uint64_t n) { o.fit = static_cast<uint32_t>(n); }},
      {"--webp", Kind::Flag, 0, 0, [](Options& o, const std::string&, uint64_t) { o.webp = true; }},
  }};
  return table;
}

// An optional "+", then one or more ASCII digits, without overflow.
std::optional<uint64_t> parseCount(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161, a digit of 5 gives exactly the maximum and passes, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (n > (kMax64 - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

Result<Options> ParseArguments(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Arguments are text: a path or value that is not UTF-8 ends the run.
    if (!ValidUTF8(arg)) return Errorf("argument {} is not valid UTF-8", DebugQuote(arg));
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : optionTable()) {
      if (arg == s.name) spec = &s;
    }
    if (spec == nullptr) {
      // A single leading dash is not an option here: "-" or "-x" becomes the input path.
      if (arg.size() >= 2 && arg.compare(0, 2, "--") == 0) return Errorf("unknown option {}", arg);
      if (options.input) return Errorf("unexpected argument {}", DebugQuote(arg));
      options.input = arg;
      continue;
    }
    if (spec->kind == Kind::Flag) {
      spec->set(options, arg, 0);
      continue;
    }
    if (i + 1 == args.size()) return Errorf("{} needs a value", spec->name);
    // The next argument is the value whatever it looks like, so "--out --webp" sets out to
    // "--webp". A repeated option overwrites the earlier value.
    const std::string& value = args[++i];
    if (!ValidUTF8(value)) return Errorf("argument {} is not valid UTF-8", DebugQuote(value));
    if (spec->kind == Kind::Text) {
      spec->set(options, value, 0);
      continue;
    }
    const std::optional<uint64_t> n = parseCount(value);
    if (!n || *n < spec->low || *n > spec->high) {
      return Errorf("{} must be an integer from {} to {}, not {}", spec->name, spec->low,
                    spec->high, DebugQuote(value));
    }
    spec->set(options, value, *n);
  }
  return options;
}

Error ValidateOptions(const Options& o) {
  if (!o.input) return New("a file to render is required");
  if (!o.out) return New("--out DIR is required");
  if (o.webp && !o.fit) return New("--webp requires --fit");
  // Only a text page needs a line range; equal bounds select one line.
  if (!o.fit && !o.compact) {
    if (!o.start || !o.end) return New("--start and --end are required");
    if (*o.end < *o.start) return Errorf("--end {} is before --start {}", *o.end, *o.start);
  }
  if ((o.fit || o.compact) && !o.compactDir) {
    struct stat st;
    // The order matters: st is filled only when stat succeeds. Symbolic links are followed, so a
    // link to a regular file passes.
    if (::stat(o.input->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Errorf("{}: not a file", LossyUTF8(*o.input));
    }
  }
  return {};
}

// Precedence decides when several flags are set. compactDir must be tested before compact, because
// --snapcompact-dir sets both and would otherwise end up as Compact.
Mode ChooseMode(const Options& o) {
  if (o.fit) return Mode::Fit;
  if (o.compactDir) return Mode::ChunkDirectory;
  if (o.compact) return Mode::Compact;
  return Mode::TextPage;
}

}  // namespace veltra::render
