// A strict JSON reader (RFC 8259): parses a byte span into a flat tape of
// nodes and hands out cheap Value views that keep every value's exact bytes.
//
// What "strict" means here:
//  - the input must be valid UTF-8 everywhere, string contents included
//    (overlong forms, UTF-8-encoded surrogates and code points past U+10FFFF
//    are refused);
//  - escapes are checked when parsing; a \u escape naming a lone or unpaired
//    surrogate is accepted and decodes to U+FFFD, as encoding/json does;
//  - no trailing commas, no leading zeros, no NaN/Infinity, nothing but white
//    space after the value, and a nesting depth limit (ParseOptions).
// Duplicate member names are kept in document order; Find returns the last
// one, which is the member a decoder into a record ends up with.
//
// Errors are SyntaxError nodes carrying the 0-based byte offset of the
// offending byte ("invalid character 'x' after array element at offset 12").
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::json {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// "null", "bool", "number", "string", "array", "object".
std::string_view KindName(Kind kind);

struct ParseOptions {
  // Arrays and objects may nest this deep; one more level is an error.
  uint32_t max_depth = 512;
};

// A malformed document. Text is the bare description, Offset the 0-based byte
// offset of the byte that made the input invalid (the input length for an
// unexpected end). Message() is "<Text> at offset <Offset>".
class SyntaxError : public ErrorNode {
 public:
  SyntaxError(std::string text, size_t offset) : Text(std::move(text)), Offset(offset) {}
  std::string Message() const override;

  std::string Text;
  size_t Offset;
};

namespace detail {
// One tape entry. Scalars take one node; an array is its node followed by its
// elements' subtrees; an object is its node followed by key, value pairs.
struct Node {
  uint32_t offset;  // first byte of the value in the input
  uint32_t length;  // byte length of the value's text (quotes included)
  uint32_t skip;    // nodes in this subtree, this one included (1 for scalars)
  uint32_t meta;    // bits 0-2 tag, bit 3 flag, bits 4-31 count (containers)
};
enum Tag : uint32_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
inline constexpr uint32_t kTagMask = 7;
inline constexpr uint32_t kFlag = 8;  // string: has escapes; number: integer syntax
inline constexpr uint32_t kCountShift = 4;

// Resolves the escapes of string contents that the reader accepts (without
// the quotes) into out, which has room for n bytes; returns the byte after
// the last one written.
char* DecodeEscapes(const char* p, size_t n, char* out);
}  // namespace detail

class Value;
class Document;

// A string's contents where they stand in the input (without the quotes),
// and whether they hold escapes: all a string's reading needs, without its
// node, for a reader that takes the text well after it walked the tape.
struct StringText {
  const char* data = nullptr;
  uint32_t size = 0;
  bool escaped = false;
  bool empty() const { return size == 0; }
  // The contents as they stand: the decoded ones when there are no escapes.
  std::string_view Contents() const { return {data, size}; }
  // As Value::AssignString does.
  void AssignTo(std::string& out) const;
};

// An object member as iteration yields it.
struct Member;

class ArrayRange;
class ObjectRange;

// A view of one value inside a Document: two pointers, cheap to copy. It stays
// valid as long as the Document and (for a borrowing Document) the input
// bytes live; moving the Document keeps it valid.
class Value {
 public:
  Value() = default;  // a placeholder; only assignment is meaningful

  Kind kind() const;
  bool IsNull() const { return tag() == detail::kNull; }
  bool IsBool() const { return tag() == detail::kTrue || tag() == detail::kFalse; }
  bool IsNumber() const { return tag() == detail::kNumber; }
  bool IsString() const { return tag() == detail::kString; }
  bool IsArray() const { return tag() == detail::kArray; }
  bool IsObject() const { return tag() == detail::kObject; }

  // True only for the literal true.
  bool AsBool() const { return tag() == detail::kTrue; }
  Result<bool> GetBool() const;

  // The number exactly as written ("1.10", "-0", "1e2"); empty for non-numbers.
  std::string_view NumberText() const;
  // The number has no fraction and no exponent.
  bool IsIntegerText() const { return IsNumber() && (node_->meta & detail::kFlag) != 0; }
  // Exact conversions, as a decoder into a typed field does them: "1.0" and
  // "1e2" are not integers, a value out of range is an error, "-0" is an int64
  // but not a uint64. GetDouble fails only when the magnitude overflows.
  Result<int64_t> GetInt64() const;
  Result<uint64_t> GetUint64() const;
  Result<double> GetDouble() const;

  // The decoded string (escapes resolved).
  Result<std::string> GetString() const;
  // Strings without escapes can be seen without copying.
  bool HasEscapes() const { return IsString() && (node_->meta & detail::kFlag) != 0; }
  // The contents without quotes when the string has no escapes; nullopt for a
  // string with escapes or a non-string.
  std::optional<std::string_view> StringView() const;
  // The decoded contents: the raw view when there are no escapes, otherwise
  // decoded into scratch (which the view then points into). Empty for a
  // non-string.
  std::string_view StringView(std::string& scratch) const;
  // Appends the decoded contents of a string to out.
  void AppendString(std::string& out) const;
  // Replaces out's contents with the decoded contents of a string (empty
  // for a non-string), decoding into the room out already has: a string
  // reused for one text after another is neither cleared nor filled first.
  void AssignString(std::string& out) const;
  // Compares the decoded contents with text without allocating.
  bool StringEquals(std::string_view text) const;
  // A string's contents (precondition: a string).
  StringText Text() const {
    return {base_ + node_->offset + 1, node_->length - 2, (node_->meta & detail::kFlag) != 0};
  }

  // Elements of an array or members of an object; 0 for scalars.
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Array element i (precondition: an array and i < size()). O(1) when all
  // elements are scalars, O(i) otherwise; prefer iterating Elements().
  Value operator[](size_t i) const;
  std::optional<Value> At(size_t i) const;
  ArrayRange Elements() const;  // empty for non-arrays
  ObjectRange Members() const;  // empty for non-objects
  // The value of the last member named key (decoded comparison); nullopt when
  // absent or when this is not an object.
  std::optional<Value> Find(std::string_view key) const;

  // The exact bytes of the value in the input, from its first byte to its last
  // (white space inside a container included, none around it).
  std::string_view Raw() const { return {base_ + node_->offset, node_->length}; }
  // Byte offset of the value's first byte in the input.
  size_t Offset() const { return node_->offset; }

  friend bool operator==(const Value& a, const Value& b) { return a.node_ == b.node_; }

 private:
  friend class Document;
  friend class ArrayRange;
  friend class ObjectRange;
  Value(const detail::Node* node, const char* base) : node_(node), base_(base) {}
  uint32_t tag() const { return node_->meta & detail::kTagMask; }

  const detail::Node* node_ = nullptr;
  const char* base_ = nullptr;
};

struct Member {
  Value key;  // always a string
  Value value;
};

class ArrayRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    iterator() = default;
    Value operator*() const { return Value(node_, base_); }
    iterator& operator++() {
      node_ += node_->skip;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.node_ == b.node_; }

   private:
    friend class ArrayRange;
    iterator(const detail::Node* node, const char* base) : node_(node), base_(base) {}
    const detail::Node* node_ = nullptr;
    const char* base_ = nullptr;
  };
  iterator begin() const { return {first_, base_}; }
  iterator end() const { return {last_, base_}; }

 private:
  friend class Value;
  ArrayRange(const detail::Node* first, const detail::Node* last, const char* base)
      : first_(first), last_(last), base_(base) {}
  const detail::Node* first_;
  const detail::Node* last_;
  const char* base_;
};

class ObjectRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;
    iterator() = default;
    Member operator*() const { return {Value(node_, base_), Value(node_ + 1, base_)}; }
    iterator& operator++() {
      node_ += 1 + node_[1].skip;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.node_ == b.node_; }

   private:
    friend class ObjectRange;
    iterator(const detail::Node* node, const char* base) : node_(node), base_(base) {}
    const detail::Node* node_ = nullptr;
    const char* base_ = nullptr;
  };
  iterator begin() const { return {first_, base_}; }
  iterator end() const { return {last_, base_}; }

 private:
  friend class Value;
  ObjectRange(const detail::Node* first, const detail::Node* last, const char* base)
      : first_(first), last_(last), base_(base) {}
  const detail::Node* first_;
  const detail::Node* last_;
  const char* base_;
};

// A parsed document: the tape and the input bytes, either borrowed (Parse,
// ParseInto: the caller keeps the bytes alive and unchanged) or owned
// (ParseOwned).
class Document {
 public:
  Document();
  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The top-level value (precondition: a successful parse).
  Value Root() const { return Value(tape_.get(), input_.data()); }
  std::string_view Input() const { return input_; }
  // Tape nodes in use (for measurements).
  size_t NodeCount() const { return size_; }

 private:
  // The parse behind ParseInto and ParsePrefixInto (used set for the latter).
  friend Error parseDocument(Document& doc, std::string_view bytes, const ParseOptions& options,
                             size_t* used);
  friend Result<Document> ParseOwned(std::string bytes, const ParseOptions& options);
  friend Error Validate(std::string_view bytes, const ParseOptions& options);
  friend class Parser;

  std::unique_ptr<std::string> owned_;  // heap-held so moves keep views valid
  std::string_view input_;
  std::unique_ptr<detail::Node[]> tape_;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// Parses bytes, borrowing them: the Document and its Values point into bytes.
Result<Document> Parse(std::string_view bytes, const ParseOptions& options = {});
// Parses bytes that the Document takes over.
Result<Document> ParseOwned(std::string bytes, const ParseOptions& options = {});
// Parses into an existing Document, reusing its tape (borrows bytes). On error
// the Document holds nothing usable.
Error ParseInto(Document& doc, std::string_view bytes, const ParseOptions& options = {});
// Parses the one value that bytes begin with (no white space before it)
// into doc as ParseInto does; used is set to the bytes it takes. What follows
// the value is not read: a reader that knows what may follow a value in a
// larger text parses that text a value at a time.
Error ParsePrefixInto(Document& doc, std::string_view bytes, size_t& used,
                      const ParseOptions& options = {});
// The closing quote of string contents that begin at p (the byte after an
// opening quote), checked as the parse checks a string; null when they are
// not a string's, or run past end. escaped is set when they hold an escape.
// A reader that knows how a text is laid out checks its strings so.
const char* ScanStringContents(const char* p, const char* end, bool& escaped);
// Checks that bytes are exactly one valid JSON value, without keeping a tape.
Error Validate(std::string_view bytes, const ParseOptions& options = {});

// Number conversions used by Value and the codec; false when the text is not
// a number the type can hold exactly.
bool ParseInt64(std::string_view number, int64_t& out);
bool ParseUint64(std::string_view number, uint64_t& out);
bool ParseDouble(std::string_view number, double& out);

inline Kind Value::kind() const {
  static constexpr Kind kKinds[] = {Kind::Null,   Kind::Bool,  Kind::Bool,   Kind::Number,
                                    Kind::String, Kind::Array, Kind::Object, Kind::Null};
  return kKinds[tag()];
}

inline size_t Value::size() const {
  return (tag() == detail::kArray || tag() == detail::kObject) ? node_->meta >> detail::kCountShift
                                                               : 0;
}

inline ArrayRange Value::Elements() const {
  if (!IsArray()) return ArrayRange(node_, node_, base_);
  return ArrayRange(node_ + 1, node_ + node_->skip, base_);
}

inline ObjectRange Value::Members() const {
  if (!IsObject()) return ObjectRange(node_, node_, base_);
  return ObjectRange(node_ + 1, node_ + node_->skip, base_);
}

inline std::optional<std::string_view> Value::StringView() const {
  if (!IsString() || (node_->meta & detail::kFlag) != 0) return std::nullopt;
  return std::string_view(base_ + node_->offset + 1, node_->length - 2);
}

}  // namespace veltra::json
