/*
 * Decodes single JSON values into C++ types and builds the errors for values that don't fit. A
 * failing check calls one of the DecodeContext Fail methods, which stores the error and returns
 * false. The Push methods then add where it happened, from the innermost step outwards, and
 * TakeError puts the path in reading order and hands the error over. DecodeError turns that path
 * and the reason into text.
 */
#include "platform/json/codec.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace veltra::json {

namespace {

// A record's display name without its package: "protocol.Server" is "Server".
std::string_view bareName(std::string_view record) {
  const size_t dot = record.rfind('.');
  return dot == std::string_view::npos ? record : record.substr(dot + 1);
}

}  // namespace

// Writes members and map keys alike, joined by dots, and indexes in brackets, as in
// "servers[2].name".
std::string DecodeError::PathText() const {
  std::string out;
  for (const PathElement& e : Path) {
    if (e.type == PathElement::Type::Index) {
      fmt::format_to(std::back_inserter(out), "[{}]", e.index);
    } else {
      if (!out.empty()) out.push_back('.');
      out.append(e.key);
    }
  }
  return out;
}

// Leaves out indexes and map keys, so the place "servers[2].name" becomes "servers.name".
std::string DecodeError::FieldPath() const {
  std::string out;
  for (const PathElement& e : Path) {
    if (e.type != PathElement::Type::Member) continue;
    if (!out.empty()) out.push_back('.');
    out.append(e.key);
  }
  return out;
}

std::string DecodeError::Message() const {
  const std::string path = PathText();
  switch (Reason) {
    case DecodeReason::Missing:
      return fmt::format("json: required member {} is missing", path);
    case DecodeReason::Null:
      return fmt::format("json: member {} must not be null", path);
    case DecodeReason::NullElement:
      if (path.empty()) return fmt::format("json: null is not a valid {}", Expected);
      return fmt::format("json: null at {} is not a valid {}", path, Expected);
    case DecodeReason::WrongType:
    case DecodeReason::NumberRange: {
      // "json: Record.member.path: expected <type>, got <what came>": the
      // innermost record's bare name and the member path from the top.
      const std::string value = Reason == DecodeReason::NumberRange
                                    ? fmt::format("number {}", Number)
                                    : std::string(KindName(Found));
      const std::string field = FieldPath();
      // Without a member or a record there is nothing to name, as for a wrong value at the top
      // level. Otherwise a port of 70000 in "protocol.Server" reads "json: Server.port: expected
      // uint16, got number 70000".
      if (field.empty() || Record.empty()) {
        return fmt::format("json: expected {}, got {}", Expected, value);
      }
      return fmt::format("json: {}.{}: expected {}, got {}", bareName(Record), field, Expected,
                         value);
    }
    case DecodeReason::Invalid:
      if (path.empty()) return fmt::format("json: {}", Detail);
      return fmt::format("json: {}: {}", path, Detail);
  }
  return "json: decode error";
}

// Replaces any error still held, along with its path. The reference is for filling in details
// right away; the context owns the error until TakeError.
DecodeError& DecodeContext::start(DecodeReason reason) {
  error_ = std::make_shared<DecodeError>();
  error_->Reason = reason;
  return *error_;
}

// Like the other Fail methods it returns false, so a decoder can fail and return in one statement.
bool DecodeContext::FailMissing() {
  start(DecodeReason::Missing);
  return false;
}

bool DecodeContext::FailNull() {
  start(DecodeReason::Null);
  return false;
}

bool DecodeContext::FailNullElement(Kind expectedKind, std::string expected) {
  DecodeError& e = start(DecodeReason::NullElement);
  e.ExpectedKind = expectedKind;
  e.Expected = std::move(expected);
  return false;
}

bool DecodeContext::FailWrongType(Value v, Kind expectedKind, std::string expected) {
  DecodeError& e = start(DecodeReason::WrongType);
  e.ExpectedKind = expectedKind;
  e.Expected = std::move(expected);
  e.Found = v.kind();
  return false;
}

bool DecodeContext::FailNumber(Value v, Kind expectedKind, std::string expected) {
  DecodeError& e = start(DecodeReason::NumberRange);
  e.ExpectedKind = expectedKind;
  e.Expected = std::move(expected);
  e.Found = Kind::Number;
  // Kept as text, so the message can show a number that fits no integer type.
  e.Number = std::string(v.NumberText());
  return false;
}

bool DecodeContext::FailInvalid(std::string detail) {
  start(DecodeReason::Invalid).Detail = std::move(detail);
  return false;
}

// Does nothing while no error is held, as do PushIndex and PushMapKey.
void DecodeContext::PushMember(std::string_view key, std::string_view record) {
  if (!error_) return;
  error_->Path.push_back({PathElement::Type::Member, std::string(key), 0});
  // Steps arrive from the inside out, so keeping the first non-empty name keeps the innermost
  // record.
  if (error_->Record.empty()) error_->Record = std::string(record);
}

void DecodeContext::PushIndex(size_t index) {
  if (!error_) return;
  error_->Path.push_back({PathElement::Type::Index, std::string(), index});
}

void DecodeContext::PushMapKey(std::string key) {
  if (!error_) return;
  error_->Path.push_back({PathElement::Type::MapKey, std::move(key), 0});
}

// Steps pushed as "name", 2, "servers" are reversed to read "servers[2].name". The context is
// empty afterwards, so a second call returns an empty Error.
Error DecodeContext::TakeError() {
  if (!error_) return Error();
  std::reverse(error_->Path.begin(), error_->Path.end());
  std::shared_ptr<const ErrorNode> node = std::move(error_);
  error_.reset();
  return Error(std::move(node));
}

namespace detail {

void failPatchNull(Writer& w) { w.Fail(New(std::string(kNonNullablePatchNull))); }

bool decodeString(Value v, std::string& out, DecodeContext& ctx) {
  if (!v.IsString()) return ctx.FailWrongType(v, Kind::String, "string");
  // Escapes are resolved in the context's reusable buffer, so that out gets
  // one allocation of the decoded size.
  assignString(out, v.StringView(ctx.scratch));
  return true;
}

bool decodeBool(Value v, bool& out, DecodeContext& ctx) {
  if (!v.IsBool()) return ctx.FailWrongType(v, Kind::Bool, "bool");
  out = v.AsBool();
  return true;
}

bool decodeSigned(Value v, int64_t& out, int64_t min, int64_t max, std::string_view type,
                  DecodeContext& ctx) {
  if (!v.IsNumber()) return ctx.FailWrongType(v, Kind::Number, std::string(type));
  // The text must be an integer before it is parsed, and the range of the narrower type is checked
  // last. For an int8 range, 200 parses and then fails against 127. `out` has been written by
  // then, so callers may use it only when the result is true.
  if (!v.IsIntegerText() || !ParseInt64(v.Raw(), out) || out < min || out > max) {
    return ctx.FailNumber(v, Kind::Number, std::string(type));
  }
  return true;
}

bool decodeUnsigned(Value v, uint64_t& out, uint64_t max, std::string_view type,
                    DecodeContext& ctx) {
  if (!v.IsNumber()) return ctx.FailWrongType(v, Kind::Number, std::string(type));
  if (!v.IsIntegerText() || !ParseUint64(v.Raw(), out) || out > max) {
    return ctx.FailNumber(v, Kind::Number, std::string(type));
  }
  return true;
}

bool decodeDouble(Value v, double& out, DecodeContext& ctx) {
  if (!v.IsNumber()) return ctx.FailWrongType(v, Kind::Number, "float64");
  // There is no integer test here: "1" and "1.5" both go to ParseDouble.
  if (!ParseDouble(v.Raw(), out)) return ctx.FailNumber(v, Kind::Number, "float64");
  return true;
}

}  // namespace detail

}  // namespace veltra::json
