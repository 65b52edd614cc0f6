#include "daemon/core/rpc/decode.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/rpc/errors.hpp"
#include "platform/json/reader.hpp"
#include "platform/rfc3339.hpp"
#include "platform/strings.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kTrailingContent = "after top-level value";

// The syntax error of an input whose first value is complete but followed by
// something other than white space; returns the offset of that something.
std::optional<size_t> trailingContentOffset(const Error& err) {
  const auto* syntax = dynamic_cast<const json::SyntaxError*>(err.node());
  if (syntax == nullptr) return std::nullopt;
  const std::string_view text = syntax->Text;
  if (text.size() < kTrailingContent.size() ||
      text.substr(text.size() - kTrailingContent.size()) != kTrailingContent) {
    return std::nullopt;
  }
  return syntax->Offset;
}

}  // namespace

namespace detail {

Error wireValueError(const Error& presenceError) {
  if (!presenceError) return Error();
  const auto* failure = dynamic_cast<const json::DecodeError*>(presenceError.node());
  if (failure == nullptr) return presenceError;

  // The member names on the way down; list indices and map keys do not show.
  std::vector<std::string_view> members;
  members.reserve(failure->Path.size());
  for (const json::PathElement& e : failure->Path) {
    if (e.type == json::PathElement::Type::Member) members.push_back(e.key);
  }

  std::string field;
  switch (failure->Reason) {
    case json::DecodeReason::Missing:
    case json::DecodeReason::Null:
      // The path ends with the member itself.
      if (!members.empty()) {
        field = members.back();
        members.pop_back();
      }
      break;
    case json::DecodeReason::NullElement:
      field = "null " + failure->Expected;
      break;
    case json::DecodeReason::WrongType:
      field = failure->ExpectedKind == json::Kind::Array ? "array" : "object";
      break;
    default:
      return presenceError;
  }
  if (members.empty()) return newResponseFieldError(std::move(field));

  std::string text;
  for (std::string_view m : members) {
    text.append(m);
    text.append(": ");
  }
  text.append(field);
  text.append(": ");
  text.append(ErrRequiredField().Message());
  return New(std::move(text));
}

namespace {

// Whether object has a member of each name in required, as Find would tell
// one name at a time, in one pass over its members; the first name missing
// (in required's order) when not.
std::optional<std::string_view> firstMissing(json::Value object, requiredNames required) {
  const size_t n = required.size();
  if (n > 64) {
    for (std::string_view name : required) {
      if (!object.Find(name)) return name;
    }
    return std::nullopt;
  }
  const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  uint64_t seen = 0;
  std::string scratch;
  for (const json::Member m : object.Members()) {
    const std::string_view key = m.key.StringView(scratch);
    uint64_t bit = 1;
    for (std::string_view name : required) {
      if ((seen & bit) == 0 && json::detail::sameKey(name, key)) seen |= bit;
      bit <<= 1;
    }
    if (seen == all) return std::nullopt;
  }
  uint64_t bit = 1;
  for (std::string_view name : required) {
    if ((seen & bit) == 0) return name;
    bit <<= 1;
  }
  return std::nullopt;
}

// The steps after the parse; trailing is the error of content after the
// first value, reported only once that value has passed the checks.
Error decodeParsed(json::Value root, void* target, requiredNames required, const DecodeSteps& steps,
                   const Error& trailing) {
  if (steps.onePass && !trailing && root.IsObject() && sameNames(required, steps.requiredFields) &&
      steps.decodeChecked(root, target)) {
    // One strict pass did for the usual, valid value; anything else is read
    // again step by step below.
    return Error();
  }
  if (steps.check != nullptr || required.size() > 0) {
    if (!root.IsObject()) return newResponseFieldError("object");
    if (std::optional<std::string_view> missing = firstMissing(root, required)) {
      return newResponseFieldError(std::string(*missing));
    }
    if (steps.check != nullptr) {
      // The usual, valid reply takes one pass; anything else is checked and
      // decoded step by step so that the first problem found is the one
      // reported. The strict pass only writes what ordinary decoding then
      // writes again, so it leaves nothing behind.
      if (!trailing && steps.decodeChecked(root, target)) return Error();
      if (Error err = steps.check(root)) return err;
    }
  }
  if (trailing) return trailing;
  return steps.decode(root, target);
}

}  // namespace

Error decodeRequiredImpl(std::string_view body, void* target, requiredNames required,
                         const DecodeSteps& steps) {
  const std::string_view trimmed = TrimSpace(body);
  if (trimmed.empty() || trimmed.front() != '{') return newResponseFieldError("object");

  // Where the strict pass alone would answer for a valid body, it is tried
  // straight from the bytes first; anything else is parsed and read as below,
  // which also gives every error.
  if (steps.direct != nullptr &&
      (steps.onePass ? sameNames(required, steps.requiredFields)
                     : steps.check != nullptr && required.empty()) &&
      steps.direct(trimmed, target)) {
    return Error();
  }

  json::Document doc;
  Error trailing;
  if (Error err = json::ParseInto(doc, trimmed)) {
    // A malformed first value is the answer whichever step meets it. Content
    // after a complete first value fails only the final decoding, after the
    // checks of the first value.
    const std::optional<size_t> end = trailingContentOffset(err);
    if (!end) return err;
    if (Error again = json::ParseInto(doc, trimmed.substr(0, *end))) return again;
    trailing = std::move(err);
  }
  return decodeParsed(doc.Root(), target, required, steps, trailing);
}

Error decodeRequiredValueImpl(json::Value value, void* target, requiredNames required,
                              const DecodeSteps& steps) {
  // A body that parses and begins with "{" is an object.
  if (!value.IsObject()) return newResponseFieldError("object");
  return decodeParsed(value, target, required, steps, Error());
}

}  // namespace detail

namespace {

std::optional<Timestamp> parseTimestamp(std::string_view text) {
  // Only an upper-case "Z" names UTC.
  if (!text.empty() && text.back() == 'z') return std::nullopt;
  if (Timestamp plain; ParsePlainUTC(text, plain)) return plain;
  Result<Timestamp> t = ParseRFC3339(text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

std::optional<int64_t> timestampMilliseconds(std::string_view text) {
  // The usual form straight to its number: a listing reads two per session.
  if (Timestamp plain; ParsePlainUTC(text, plain)) return plain.UnixMilli();
  std::optional<Timestamp> t = parseTimestamp(text);
  if (!t) return std::nullopt;
  return t->UnixMilli();
}

std::optional<int64_t> timestampSeconds(std::string_view text) {
  std::optional<Timestamp> t = parseTimestamp(text);
  if (!t) return std::nullopt;
  return t->unixSeconds;
}

}  // namespace veltra::daemon
