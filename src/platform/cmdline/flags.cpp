/*
 * Turns flag text into typed variables, keeps the flags of a set and lays out their help. The
 * typed definition functions share one template, which builds a value object, writes the default
 * into its target and hands it to the set, where a duplicate name or shorthand aborts the program.
 * Text given later goes through detail::setFlag to the value's own parser, and the flag counts as
 * changed only when that parser succeeds. The value object and the caller share the target
 * variable, so a caller's variable has to live as long as the flag is used.
 */
#include "platform/cmdline/flags.hpp"

#include "platform/cmdline/detail/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/duration.hpp"
#include "platform/quote.hpp"

namespace veltra::cmdline {

namespace {

// A value stored in the caller's variable, or in one the value owns.
template <typename T>
class storedValue : public FlagValue {
 public:
  // A null pointer asks for storage owned by the value itself; otherwise own_ stays empty and the
  // variable belongs to the caller. Either way p_ is not null afterwards, which is why the
  // subclasses dereference it without a check.
  explicit storedValue(T* p) : p_(p) {
    if (p_ == nullptr) {
      own_ = std::make_unique<T>();
      p_ = own_.get();
    }
  }
  T* ptr() const { return p_; }

 protected:
  T* p_;
  std::unique_ptr<T> own_;
};

class boolValue final : public storedValue<bool> {
 public:
  using storedValue::storedValue;
  // Twelve spellings are accepted and compared exactly: "True" parses, "tRUE" and "yes" do not. On
  // an error the stored value stays as it was.
  Error Set(std::string_view text) override {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto t : kTrue) {
      if (text == t) {
        *p_ = true;
        return {};
      }
    }
    for (auto f : kFalse) {
      if (text == f) {
        *p_ = false;
        return {};
      }
    }
    return Errorf("strconv.ParseBool: parsing {}: invalid syntax", Quote(text));
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
};

class stringValue final : public storedValue<std::string> {
 public:
  using storedValue::storedValue;
  // Any text is valid, the empty one included, so this never returns an error.
  Error Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }
};

// Integers as Go's strconv.ParseInt with base 0 reads them: an optional
// sign, then decimal, "0x" hexadecimal, "0o" or leading-zero octal, or "0b"
// binary, with "_" allowed between digits after a base prefix.
Result<int64_t> parseInt(std::string_view text) {
  // Both messages quote text, the whole input with its sign and prefix, while the steps below eat
  // up the copy s.
  auto syntax = [&] { return Errorf("strconv.ParseInt: parsing {}: invalid syntax", Quote(text)); };
  auto range = [&] {
    return Errorf("strconv.ParseInt: parsing {}: value out of range", Quote(text));
  };
  std::string_view s = text;
  bool neg = false;
  // The sign comes off before the prefix is looked at, so "-0x10" reads as minus 16.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  int base = 10;
  bool prefixed = false;
  // A lone "0" is too short for a prefix and stays decimal. In longer text a leading zero without
  // a base letter means octal: "017" gives 15, and "08" is a syntax error because 8 is not below
  // the base.
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 folds an upper-case letter to lower case, so "0X1F" reads like "0x1f" and
    // gives 31.
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x')
      base = 16, prefixed = true, s.remove_prefix(2);
    else if (c == 'o')
      base = 8, prefixed = true, s.remove_prefix(2);
    else if (c == 'b')
      base = 2, prefixed = true, s.remove_prefix(2);
    else
      base = 8, prefixed = true, s.remove_prefix(1);
  }
  if (s.empty() && base != 8) return syntax();
  uint64_t v = 0;
  bool last_underscore = false;
  bool any = false;
  for (char c : s) {
    if (c == '_') {
      // Without a prefix an underscore is refused, and so are two in a row: "0x_ff" gives 255,
      // "1_000" is a syntax error.
      if (!prefixed || last_underscore) return syntax();
      last_underscore = true;
      continue;
    }
    // Letters count on from 10 whatever the base is; the comparison with base then refuses digits
    // too large for it, as in "0b2" or "12a".
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    if (d < 0 || d >= base) return syntax();
    last_underscore = false;
    any = true;
    // Tested before multiplying, since uint64_t would wrap silently. v * base + d fits exactly
    // when v is at most (max - d) / base in integer division.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      return range();
    }
    v = v * base + static_cast<uint64_t>(d);
  }
  if (last_underscore && any) return syntax();
  if (!any && base != 8) return syntax();
  // The magnitude is built unsigned because the negative side reaches one further: 2^63 is valid
  // after a minus sign and out of range without one.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (neg) {
    if (v > kLimit) return range();
    // 2^63 does not fit in int64_t and so cannot be cast and negated; the minimum is returned
    // directly.
    return v == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  }
  if (v >= kLimit) return range();
  return static_cast<int64_t>(v);
}

class intValue final : public storedValue<int64_t> {
 public:
  using storedValue::storedValue;
  Error Set(std::string_view text) override {
    // Parsed into a temporary first, so bad input leaves the former number in place.
    auto v = parseInt(text);
    if (!v.ok()) return v.error();
    *p_ = *v;
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "int"; }
};

class durationValue final : public storedValue<std::chrono::nanoseconds> {
 public:
  using storedValue::storedValue;
  Error Set(std::string_view text) override {
    auto v = ParseDuration(text);
    if (!v.ok()) return v.error();
    *p_ = *v;
    return {};
  }
  std::string String() const override { return FormatDuration(*p_); }
  std::string Type() const override { return "duration"; }
};

// Fields of one comma-separated record, as a CSV reader reads them: a field
// that starts with a double quote runs to the closing quote, with "" for a
// quote inside it.
Result<std::vector<std::string>> readCSV(std::string_view text) {
  std::vector<std::string> out;
  // Empty text gives no fields at all, not one empty field, so an empty first value for a split
  // list clears its default.
  if (text.empty()) return out;
  size_t i = 0;
  // Each pass reads one field up to a comma or the end. A trailing comma starts one more pass, so
  // "a," gives the field a and then an empty one.
  while (true) {
    std::string field;
    // Only a quote at the very start of a field opens a quoted one, in which commas are plain
    // text: "a,b",c gives the two fields a,b and c.
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          // The doubled quote has to be tested before the closing one, as both begin with the same
          // character: "a""b" becomes a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += text[i++];
      }
      // Only a comma or the end may follow the closing quote, so "a"b is refused, as is a field
      // whose quote never closes.
      if (!closed || (i < text.size() && text[i] != ',')) {
        return Errorf("parse error on line 1, column {}: extraneous or missing \" in quoted-field",
                      i + 1);
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"') {
          return Errorf("parse error on line 1, column {}: bare \" in non-quoted-field", i + 1);
        }
        field += text[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= text.size()) break;
    ++i;  // the comma
  }
  return out;
}

// Items are joined as they are: a and b give [a,b]. An empty list gives [], which isZeroDefault
// counts as no default.
std::string listString(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out + "]";
}

class listValue final : public storedValue<std::vector<std::string>> {
 public:
  listValue(std::vector<std::string>* p, bool split) : storedValue(p), split_(split) {}
  // The first successful call replaces the default and later ones append. With default x, the
  // values a,b and then c leave the three items a, b and c when split_ is set, and the two items
  // "a,b" and "c" when it is not.
  Error Set(std::string_view text) override {
    std::vector<std::string> items;
    if (split_) {
      auto r = readCSV(text);
      if (!r.ok()) return r.error();
      items = std::move(*r);
    } else {
      items.emplace_back(text);
    }
    // changed_ is this object's own mark, separate from Flag::Changed. It is set only after the
    // text has parsed, so after a failed first value the next good one still replaces the default.
    if (!changed_) {
      *p_ = std::move(items);
      changed_ = true;
    } else {
      p_->insert(p_->end(), items.begin(), items.end());
    }
    return {};
  }
  std::string String() const override { return listString(*p_); }
  std::string Type() const override { return split_ ? "stringSlice" : "stringArray"; }

 private:
  bool split_;
  bool changed_ = false;
};

// Does not return, and Var relies on that: past its checks the name and shorthand are known to be
// valid.
[[noreturn]] void flagsDefinitionError(const std::string& what) {
  std::fprintf(stderr, "cmdline: %s\n", what.c_str());
  std::abort();
}

// The placeholder that help prints after the flag's name.
void appendVarName(std::string& head, const Flag& f) {
  std::string type = f.Value->Type();
  // A boolean can be given without an argument, so its help line shows no placeholder.
  if (type == "bool") return;
  head += ' ';
  head += type == "stringSlice" ? std::string_view("strings") : std::string_view(type);
}

// Decides from the default's text alone, whatever the flag's type, whether help leaves out the
// "(default ...)" part.
bool isZeroDefault(const Flag& f) {
  const std::string& d = f.DefValue;
  return d.empty() || d == "false" || d == "0" || d == "0s" || d == "[]";
}

}  // namespace

// Checks for duplicates in this set only; when several sets are searched together, flagView takes
// the first match. The set becomes the owner of value, and the returned reference survives growth
// of the vector because each Flag has its own allocation.
Flag& FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand,
                   std::string usage) {
  if (name.empty()) flagsDefinitionError("a flag needs a name");
  if (Lookup(name) != nullptr) flagsDefinitionError("flag redefined: " + name);
  if (shorthand.size() > 1) {
    flagsDefinitionError(Quote(shorthand) + " shorthand is more than one character");
  }
  if (!shorthand.empty() && LookupShorthand(shorthand[0]) != nullptr) {
    flagsDefinitionError("unable to redefine " + Quote(shorthand) + " shorthand");
  }
  auto f = std::make_unique<Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  // The default text is whatever the value shows now, so the value must already hold its default
  // on entry. This line and the type test below must run before value is moved away.
  f->DefValue = value->String();
  // Lets a bare boolean flag mean "true" without taking the next word: in "--all false" the word
  // false becomes a positional argument, and "--all=false" is the way to switch it off.
  if (value->Type() == "bool") f->NoOptDefVal = "true";
  f->Value = std::move(value);
  flags_.push_back(std::move(f));
  return *flags_.back();
}

namespace {
// Builds a V over p, or over its own storage when p is null, then stores the default and registers
// the flag. split reaches only listValue, the one type whose constructor takes it.
template <typename V, typename T>
T* define(FlagSet& set, T* p, std::string name, std::string shorthand, T def, std::string usage,
          bool split = false) {
  std::unique_ptr<V> value;
  if constexpr (std::is_same_v<V, listValue>) {
    value = std::make_unique<V>(p, split);
  } else {
    value = std::make_unique<V>(p);
  }
  // Fetched before value is moved into the set; the object itself stays where it is on the heap,
  // so the pointer remains valid as long as the flag exists. The default must be written before
  // Var, which reads it back for the help.
  T* target = value->ptr();
  *target = std::move(def);
  set.Var(std::move(value), std::move(name), std::move(shorthand), std::move(usage));
  return target;
}
}  // namespace

void FlagSet::BoolVar(bool* p, std::string name, std::string shorthand, bool def,
                      std::string usage) {
  // The returned pointer is dropped here and in the other Var forms, since the caller already
  // holds p.
  define<boolValue>(*this, p, std::move(name), std::move(shorthand), def, std::move(usage));
}
void FlagSet::StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                        std::string usage) {
  define<stringValue>(*this, p, std::move(name), std::move(shorthand), std::move(def),
                      std::move(usage));
}
void FlagSet::IntVar(int64_t* p, std::string name, std::string shorthand, int64_t def,
                     std::string usage) {
  define<intValue>(*this, p, std::move(name), std::move(shorthand), def, std::move(usage));
}
void FlagSet::DurationVar(std::chrono::nanoseconds* p, std::string name, std::string shorthand,
                          std::chrono::nanoseconds def, std::string usage) {
  define<durationValue>(*this, p, std::move(name), std::move(shorthand), def, std::move(usage));
}
void FlagSet::StringSliceVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                             std::vector<std::string> def, std::string usage) {
  // The final true makes each value split at commas; StringArrayVar passes false to keep it whole.
  define<listValue>(*this, p, std::move(name), std::move(shorthand), std::move(def),
                    std::move(usage), true);
}
void FlagSet::StringArrayVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                             std::vector<std::string> def, std::string usage) {
  define<listValue>(*this, p, std::move(name), std::move(shorthand), std::move(def),
                    std::move(usage), false);
}

bool* FlagSet::Bool(std::string name, std::string shorthand, bool def, std::string usage) {
  // The cast is needed because T cannot be deduced from a plain nullptr. The null itself makes the
  // value own its storage, and the pointer returned is the caller's way to read it.
  return define<boolValue>(*this, static_cast<bool*>(nullptr), std::move(name),
                           std::move(shorthand), def, std::move(usage));
}
std::string* FlagSet::String(std::string name, std::string shorthand, std::string def,
                             std::string usage) {
  return define<stringValue>(*this, static_cast<std::string*>(nullptr), std::move(name),
                             std::move(shorthand), std::move(def), std::move(usage));
}
int64_t* FlagSet::Int(std::string name, std::string shorthand, int64_t def, std::string usage) {
  return define<intValue>(*this, static_cast<int64_t*>(nullptr), std::move(name),
                          std::move(shorthand), def, std::move(usage));
}
std::chrono::nanoseconds* FlagSet::Duration(std::string name, std::string shorthand,
                                            std::chrono::nanoseconds def, std::string usage) {
  return define<durationValue>(*this, static_cast<std::chrono::nanoseconds*>(nullptr),
                               std::move(name), std::move(shorthand), def, std::move(usage));
}
std::vector<std::string>* FlagSet::StringSlice(std::string name, std::string shorthand,
                                               std::vector<std::string> def, std::string usage) {
  return define<listValue>(*this, static_cast<std::vector<std::string>*>(nullptr), std::move(name),
                           std::move(shorthand), std::move(def), std::move(usage), true);
}
std::vector<std::string>* FlagSet::StringArray(std::string name, std::string shorthand,
                                               std::vector<std::string> def, std::string usage) {
  return define<listValue>(*this, static_cast<std::vector<std::string>*>(nullptr), std::move(name),
                           std::move(shorthand), std::move(def), std::move(usage), false);
}

// Searches in definition order for an exact, case-sensitive match. Hidden flags are found too.
Flag* FlagSet::Lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f->Name == name) return f.get();
  }
  return nullptr;
}
const Flag* FlagSet::Lookup(std::string_view name) const {
  // Removing const only lets both overloads share one loop: the search changes nothing, and the
  // result is const again.
  return const_cast<FlagSet*>(this)->Lookup(name);
}
Flag* FlagSet::LookupShorthand(char c) {
  for (auto& f : flags_) {
    // Without the size test a flag that has no shorthand would match '\0', which is what index 0
    // of an empty std::string yields.
    if (f->Shorthand.size() == 1 && f->Shorthand[0] == c) return f.get();
  }
  return nullptr;
}
const Flag* FlagSet::LookupShorthand(char c) const {
  return const_cast<FlagSet*>(this)->LookupShorthand(c);
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->Changed;
}

// A hidden flag still parses, since the lookups ignore the mark; the help lines and HasAvailable
// pass over it.
Error FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return Errorf("flag {} does not exist", Quote(name));
  f->Hidden = true;
  return {};
}

Error detail::setFlag(Flag& f, std::string_view value) {
  // An Error tests true when it holds a failure. The message names the flag in both forms: the
  // text x for an integer flag count with shorthand n starts with invalid argument "x" for "-n,
  // --count" flag, and the parser's own message follows.
  if (Error err = f.Value->Set(value)) {
    std::string shown = f.Shorthand.empty() ? fmt::format("--{}", f.Name)
                                            : fmt::format("-{}, --{}", f.Shorthand, f.Name);
    return WrapMessage(err, fmt::format("invalid argument {} for {} flag: {}", Quote(value),
                                        Quote(shown), err.Message()));
  }
  f.Changed = true;
  return {};
}

// Uses the same function as the command-line parser, so a flag set from code counts as changed as
// well.
Error FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) return Errorf("no such flag -{}", name);
  return detail::setFlag(*f, value);
}

bool FlagSet::HasAvailable() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->Hidden; });
}

std::string FlagSet::FlagUsages() const {
  std::vector<const Flag*> all;
  for (const auto& f : flags_) all.push_back(f.get());
  return detail::flagUsages(std::move(all));
}

// Works in two passes, because the column of the help texts depends on the longest head: the first
// builds the heads and finds width, the second pads them. The flags are only read and may come
// from several sets.
std::string detail::flagUsages(std::vector<const Flag*> flags) {
  std::vector<const Flag*> shown;
  for (const Flag* f : flags) {
    if (!f->Hidden) shown.push_back(f);
  }
  std::sort(shown.begin(), shown.end(),
            [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : shown) {
    // Six spaces take the place of "  -s, ", so the long names line up with or without a
    // shorthand.
    std::string head = f->Shorthand.empty() ? fmt::format("      --{}", f->Name)
                                            : fmt::format("  -{}, --{}", f->Shorthand, f->Name);
    // The placeholder is part of the head and must be added before width is measured.
    appendVarName(head, *f);
    std::string usage = f->Usage;
    if (!isZeroDefault(*f)) {
      if (f->Value->Type() == "string") {
        usage += fmt::format(" (default {})", Quote(f->DefValue));
      } else {
        usage += fmt::format(" (default {})", f->DefValue);
      }
    }
    width = std::max(width, head.size());
    lines.emplace_back(std::move(head), std::move(usage));
  }
  std::string out;
  for (auto& [head, usage] : lines) {
    out += head;
    // With the heads "  -s, --session string" (22 characters) and "      --all" (11), width is 22.
    // The first gets 3 spaces and the second 14, so both help texts start after 25 characters.
    out.append(width - head.size() + 3, ' ');
    // Continuation lines of a multi-line help text line up with its first.
    for (char c : usage) {
      out += c;
      if (c == '\n') out.append(width + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

// Adds up the parts as an unsigned count of nanoseconds and applies the sign last. "1h30m" takes
// two passes, 3600 s and then 1800 s, which make 5400000000000 ns. Units may repeat and come in
// any order.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Errorf("time: invalid duration {}", Quote(orig)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one number allowed without a unit. The sign is already off, so "-0" passes too, while "00"
  // goes on and fails for its missing unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // One more than the largest int64_t, so that the magnitude of the most negative duration is
  // still accepted in the loop.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t total = 0;
  while (!s.empty()) {
    // Catches a bad start such as "h" or "--1s". On later passes s already begins with a digit or
    // a point, as the unit before it runs up to one.
    if (!(s[0] == '.' || digit(s[0]))) return invalid();
    // The integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && digit(s[i]); ++i) {
      // This bound keeps v * 10 from wrapping; the test after the addition then catches a last
      // digit that steps past 2^63.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction, of which only the digits that fit are kept.
    uint64_t f = 0;
    // Ten to the power of the fraction digits kept: ".25" gives f = 25 and scale = 100.
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && digit(s[j]); ++j) {
        // Surplus digits are still walked over so that the unit is found behind them, but they
        // change neither f nor scale.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t next = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        f = next;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the point are enough: ".5s" and "1.s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    // The unit is everything up to the next digit or point, so "1h 30m" fails with the unknown
    // unit "h ", space included.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !digit(s[u])) ++u;
    if (u == 0) return Errorf("time: missing unit in duration {}", Quote(orig));
    std::string_view unit_name = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    if (unit_name == "ns")
      unit = 1;
    else if (unit_name == "us" || unit_name == "\u00b5s" || unit_name == "\u03bcs")
      unit = 1000;
    else if (unit_name == "ms")
      unit = 1000000;
    else if (unit_name == "s")
      unit = 1000000000;
    else if (unit_name == "m")
      unit = 60ULL * 1000000000;
    else if (unit_name == "h")
      unit = 3600ULL * 1000000000;
    else {
      return Errorf("time: unknown unit {} in duration {}", Quote(unit_name), Quote(orig));
    }
    // Compared by division, because the product itself could wrap.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", v is 3600000000000 by now, and f = 5 with scale = 10 adds 5 * 360000000000,
      // giving 5400000000000 ns. The cast drops any part below one nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (neg) {
    if (total == kLimit) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::min());
    return std::chrono::nanoseconds(-static_cast<int64_t>(total));
  }
  // A total of exactly 2^63 got through the loop for the sake of the negative case; without a
  // minus sign it is too large.
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace veltra::cmdline
