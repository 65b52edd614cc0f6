/*
 * Walks a word list once, storing flag values as it meets them and collecting the other words as
 * positional arguments. parseFlags sorts words by their leading dashes and hands them to the long
 * or the shorthand parser; both advance the shared index next when a flag takes the following word
 * as its value. Values are stored at once through setFlag, so flags read before an error keep
 * their new values.
 */
#include <fmt/format.h>

#include <optional>

#include "platform/cmdline/detail/parse.hpp"

namespace veltra::cmdline::detail {

Flag* flagView::lookup(std::string_view name) const {
  for (FlagSet* set : sets) {
    if (Flag* f = set->Lookup(name)) return f;
  }
  return nullptr;
}

Flag* flagView::lookupShorthand(char c) const {
  for (FlagSet* set : sets) {
    if (Flag* f = set->LookupShorthand(c)) return f;
  }
  return nullptr;
}

std::string quoteChar(char c) {
  auto u = static_cast<unsigned char>(c);
  // The quote and the backslash are printable themselves, so they must be handled before the range
  // test below.
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  switch (c) {
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  if (u < 0x80) return fmt::format("'\\x{:02x}'", u);
  // A byte above ASCII is shown as the code point of the same number.
  std::string out = "'";
  // Two-byte UTF-8: 0xe9 becomes 0xc3 0xa9, which shows as é.
  out += static_cast<char>(0xc0 | (u >> 6));
  out += static_cast<char>(0x80 | (u & 0x3f));
  return out + "'";
}

namespace {

// "--name", "--name=value", "--name value".
Error parseLong(const flagView& view, const std::string& word, size_t& next,
                const std::vector<std::string>& args) {
  std::string_view name = std::string_view(word).substr(2);
  // Refuses words such as "---x" and "--=x" before any lookup.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Errorf("bad flag syntax: {}", word);
  }
  // Optional, because "--name=" gives an empty value, which is not the same as giving none.
  std::optional<std::string_view> value;
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Flag* f = view.lookup(name);
  if (f == nullptr) return Errorf("unknown flag: --{}", name);
  if (value) return setFlag(*f, *value);
  if (!f->NoOptDefVal.empty()) return setFlag(*f, f->NoOptDefVal);
  // The word is taken as it stands, even when it begins with a dash.
  if (next < args.size()) return setFlag(*f, args[next++]);
  return Errorf("flag needs an argument: {}", word);
}

// One shorthand at the front of shorthands ("-abc" is a, then b, then c);
// returns the shorthands left.
Result<std::string_view> parseOneShort(const flagView& view, std::string_view shorthands,
                                       size_t& next, const std::vector<std::string>& args) {
  char c = shorthands[0];
  Flag* f = view.lookupShorthand(c);
  if (f == nullptr) {
    return Errorf("unknown shorthand flag: {} in -{}", quoteChar(c), shorthands);
  }
  Error err;
  std::string_view rest = shorthands.substr(1);
  // "-n=5" arrives here as "n=5" and stores "5".
  if (shorthands.size() > 2 && shorthands[1] == '=') {
    err = setFlag(*f, shorthands.substr(2));
    rest = {};
  } else if (!f->NoOptDefVal.empty()) {
    // rest is kept, so the group goes on: with a and b boolean and n an integer, "-abn5" sets a,
    // then b, and then gives "5" to n.
    err = setFlag(*f, f->NoOptDefVal);
  } else if (shorthands.size() > 1) {
    err = setFlag(*f, shorthands.substr(1));
    rest = {};
  } else if (next < args.size()) {
    err = setFlag(*f, args[next++]);
  } else {
    return Errorf("flag needs an argument: {} in -{}", quoteChar(c), shorthands);
  }
  if (err) return err;
  return rest;
}

}  // namespace

Error parseFlags(const flagView& view, const std::vector<std::string>& args,
                 std::vector<std::string>& positional) {
  size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next++];
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word[1] == '-') {
      if (word.size() == 2) {
        // next already points past the "--", so the words after it are copied unread, dashes and
        // all.
        positional.insert(positional.end(), args.begin() + static_cast<ptrdiff_t>(next),
                          args.end());
        return {};
      }
      if (Error err = parseLong(view, word, next, args)) return err;
      continue;
    }
    std::string_view shorthands = std::string_view(word).substr(1);
    // Ends because each successful call uses up at least one character. The views point into word,
    // which stays alive in args.
    while (!shorthands.empty()) {
      auto rest = parseOneShort(view, shorthands, next, args);
      if (!rest.ok()) return rest.error();
      shorthands = *rest;
    }
  }
  return {};
}

bool takesValue(const flagView& view, std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string_view::npos) return false;
  if (word[1] == '-') {
    if (word.size() == 2) return false;
    Flag* f = view.lookup(word.substr(2));
    // The test parseLong uses: an empty NoOptDefVal means that the flag needs an argument.
    return f == nullptr || f->NoOptDefVal.empty();
  }
  if (word.size() != 2) return false;
  Flag* f = view.lookupShorthand(word[1]);
  return f == nullptr || f->NoOptDefVal.empty();
}

}  // namespace veltra::cmdline::detail
