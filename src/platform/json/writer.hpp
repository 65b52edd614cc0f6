// A JSON writer whose bytes match encoding/json's Marshal and MarshalIndent
// (with prefix "" and the given indent):
//  - strings: `"` `\` and \n \r \t \b \f as two-character escapes (the Go 1.22+
//    forms for \b and \f), other control bytes as \u00XX, `<` `>` `&` as
//    \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, every byte
//    of invalid UTF-8 as \ufffd, everything else as it is;
//  - floats: the shortest text that reads back the same, in plain notation
//    unless the magnitude is below 1e-6 or at least 1e21 ("1e+21", "1e-7");
//    -0 is "-0"; NaN and infinities are an error;
//  - indentation: one member or element per line, ": " after keys, "{}" and
//    "[]" for empty containers, no trailing newline.
// Commas, colons and indentation are the writer's business; callers only say
// what comes next. Failures (a NaN, an invalid raw value) are kept: the first
// one is error(), and the output is then not to be used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::json {

class Writer {
 public:
  // Appends to out. indent is the number of spaces per level; 0 is compact.
  explicit Writer(std::string& out, int indent = 0);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  // A key known to need no escaping (printable ASCII without `"` `\` `<` `>`
  // `&`), written without looking at it.
  void SafeKey(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // One complete JSON value given as text. It is checked (strictly, as the
  // reader does) and written compacted, or re-indented when indenting, with
  // its member order, number texts and string contents kept; as Marshal does
  // for a raw message, `<` `>` `&` U+2028 U+2029 inside its strings are
  // escaped. An invalid value fails the writer.
  void Raw(std::string_view valid_json);

  // Records a failure (the first one wins), for encoders built on the writer.
  void Fail(Error err);
  const Error& error() const { return error_; }
  bool ok() const { return !error_; }

  std::string& out() { return out_; }
  int indent() const { return indent_; }

 private:
  friend class RawCopier;
  void beforeValue();
  void newline(size_t depth);
  void openContainer(char c);
  void closeContainer(char c);

  std::string& out_;
  int indent_;
  bool after_key_ = false;
  std::vector<bool> has_items_;  // one entry per open container
  Error error_;
};

// Appends s as a JSON string literal (quotes included) with the escapes above.
void AppendQuotedString(std::string& out, std::string_view s);
// Appends a double in encoding/json's format; false (nothing written) for NaN
// and infinities.
bool AppendDouble(std::string& out, double v);

}  // namespace veltra::json
