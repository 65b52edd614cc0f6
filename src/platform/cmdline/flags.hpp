// Command-line flags: typed values with a long name, an optional one-letter
// shorthand, a default and a help text, and the record of which flags the
// command line actually gave ("changed"). The parsing rules are the common
// GNU-style ones: "--name=value", "--name value", "-n value", "-nvalue",
// grouped boolean shorthands ("-ab"), and "--" to end the flags.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::cmdline {

// The value behind a flag. Set parses one occurrence's text; String shows the
// current value (the default as help prints it); Type names the kind of value
// ("bool", "string", "int", "duration", "stringSlice", "stringArray").
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;
};

struct Flag {
  std::string Name;       // long name, without the dashes
  std::string Shorthand;  // one character or empty
  std::string Usage;      // help text
  std::string DefValue;   // the default as text, for help
  // The value a flag given without "=value" takes; "true" for booleans and
  // empty for flags that need an argument.
  std::string NoOptDefVal;
  bool Hidden = false;
  // True once the command line gave the flag (even with its default value).
  bool Changed = false;
  std::unique_ptr<FlagValue> Value;
};

// An ordered set of flags. Flags live as long as the set; the pointers that
// the definition functions return stay valid.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Definitions. The Var forms store into the caller's variable (which gets
  // the default at once); the others into storage owned by the set. An empty
  // shorthand means none. Defining a name or shorthand twice is a programming
  // error and aborts.
  void BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  void StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                 std::string usage);
  void IntVar(int64_t* p, std::string name, std::string shorthand, int64_t def, std::string usage);
  void DurationVar(std::chrono::nanoseconds* p, std::string name, std::string shorthand,
                   std::chrono::nanoseconds def, std::string usage);
  // A list: each occurrence appends; a value is split at commas (quoted
  // fields as in CSV). The first occurrence replaces the default.
  void StringSliceVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                      std::vector<std::string> def, std::string usage);
  // A list whose values are taken whole (no comma splitting).
  void StringArrayVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                      std::vector<std::string> def, std::string usage);

  bool* Bool(std::string name, std::string shorthand, bool def, std::string usage);
  std::string* String(std::string name, std::string shorthand, std::string def, std::string usage);
  int64_t* Int(std::string name, std::string shorthand, int64_t def, std::string usage);
  std::chrono::nanoseconds* Duration(std::string name, std::string shorthand,
                                     std::chrono::nanoseconds def, std::string usage);
  std::vector<std::string>* StringSlice(std::string name, std::string shorthand,
                                        std::vector<std::string> def, std::string usage);
  std::vector<std::string>* StringArray(std::string name, std::string shorthand,
                                        std::vector<std::string> def, std::string usage);

  // Adds a flag with a value of the caller's own kind.
  Flag& Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand,
            std::string usage);

  // Null when there is no such flag.
  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c);
  const Flag* LookupShorthand(char c) const;
  // Whether the command line gave the flag; false for an unknown name.
  bool Changed(std::string_view name) const;
  // Hides a flag from help and completion; an error for an unknown name.
  Error MarkHidden(std::string_view name);

  // Sets a flag by name as the command line would (marks it changed). The
  // error is the parser's "invalid argument %q for %q flag: %v" form.
  Error Set(std::string_view name, std::string_view value);

  // Flags in definition order.
  const std::vector<std::unique_ptr<Flag>>& Flags() const { return flags_; }
  bool Empty() const { return flags_.empty(); }
  // Whether any flag is not hidden.
  bool HasAvailable() const;

  // The help lines of the visible flags, aligned, one per line, each ending
  // in a line break ("  -s, --session string   help (default \"x\")").
  std::string FlagUsages() const;

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Go-style duration text: one or more decimal numbers (with optional
// fraction), each followed by a unit of "ns", "us" ("µs", "μs"), "ms", "s",
// "m" or "h", with an optional leading sign; "0" alone is zero. The error
// reads "time: invalid duration %q" (or "time: unknown unit %q in duration
// %q", "time: missing unit in duration %q").
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace veltra::cmdline
