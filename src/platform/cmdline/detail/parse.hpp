// The flag parser behind Command::Execute and completion: the flags one
// command accepts seen as one set, and the walk over a word list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cmdline/flags.hpp"
#include "platform/error.hpp"

namespace veltra::cmdline::detail {

// Sets the flag as the command line does and marks it changed; a value that
// does not parse gives "invalid argument %q for %q flag: %v".
Error setFlag(Flag& f, std::string_view value);

// The flags of a command: its own set first, then its persistent set, then
// the persistent sets of its ancestors, nearest first. The first match wins.
struct flagView {
  std::vector<FlagSet*> sets;
  Flag* lookup(std::string_view name) const;
  Flag* lookupShorthand(char c) const;
};

// A character as Go's "%q" shows a byte: 'x', '\'' or '\x01'.
std::string quoteChar(char c);

// Parses words into flags and positional arguments. Flags may come between
// arguments; "--" ends the flags and is dropped; "-" alone is an argument.
// The errors are "unknown flag: --%s", "unknown shorthand flag: %q in -%s",
// "flag needs an argument: --%s", "flag needs an argument: %q in -%s",
// "bad flag syntax: %s" and the invalid-argument form of setFlag.
Error parseFlags(const flagView& view, const std::vector<std::string>& args,
                 std::vector<std::string>& positional);

// Whether a word naming a flag takes the next word as its value: a long or
// short flag without "=" that is not boolean (unknown flags count as taking
// one, as the parser would refuse them anyway).
bool takesValue(const flagView& view, std::string_view word);

// The aligned help lines of the visible flags among these, sorted by name.
std::string flagUsages(std::vector<const Flag*> flags);

}  // namespace veltra::cmdline::detail
