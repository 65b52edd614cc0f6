/*
 * Turns typed text or a declared default into the raw JSON value of a form field, and settles
 * which default a form shows. actionFieldValue is the way in for typed text: a hidden field takes
 * its default, other non-empty text goes to parseActionFieldByType, and empty text to
 * emptyActionFieldValue. validateFormValue checks values that are already JSON, such as the bound
 * one ResolveFormField puts in place of a default. No state is kept between calls; an empty
 * optional means that the field sends nothing.
 */
#include "daemon/settings/page_forms.hpp"

#include <utility>

#include "daemon/core/rpc/page_values.hpp"
#include "daemon/settings/detail/bindings.hpp"
#include "daemon/settings/detail/page_forms.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::daemon {

namespace {

Error invalidValue(const protocol::FormField& field) {
  return Errorf("invalid {} value", field.Label);
}
Error requiredValue(const protocol::FormField& field) {
  return Errorf("{} is required", field.Label);
}
Error invalidDisplayedDefault(const protocol::FormField& field) {
  return Errorf("invalid displayed default for {}", field.Label);
}

// A raw value that the field record holds; an absent one (never decoded from
// the daemon, which always sends the member) stands for null, as it would be
// written.
std::string rawOrNull(const json::RawValue& raw) { return raw.empty() ? "null" : raw.text; }

// present and not the literal null
bool hasDefault(const protocol::FormField& field) {
  // The test is on the text, so "null" with white space around it counts as no default, while
  // false, 0 and "" are defaults like others.
  return !field.Default.empty() && TrimSpace(field.Default.text) != "null";
}

bool isTextType(const std::string& type) { return type == "text" || type == "secret"; }

// A JSON integer literal that fits a signed 64-bit integer, or nothing.
std::optional<int64_t> integerLiteral(json::Value v) {
  if (!v.IsIntegerText()) return std::nullopt;
  auto n = v.GetInt64();
  if (!n.ok()) return std::nullopt;
  return *n;
}

bool withinBounds(int64_t n, const protocol::FormField& field) {
  // Both bounds are inclusive and a missing one leaves that side open: with Minimum 1 and Maximum
  // 10, 1 and 10 pass while 0 and 11 fail.
  const auto x = static_cast<double>(n);
  if (field.Minimum && x < *field.Minimum) return false;
  if (field.Maximum && x > *field.Maximum) return false;
  return true;
}

}  // namespace

bool sameJSONValue(std::string_view a, std::string_view b) {
  auto x = dynamicValue(a);
  if (!x.ok()) return false;
  auto y = dynamicValue(b);
  if (!y.ok()) return false;
  return *x == *y;
}

// The input is JSON, not typed text: for a text field "true" in quotes passes and a bare true
// fails. A wrong type, a number out of range and malformed JSON share one message. An unknown
// field type leaves ok false and is refused.
Error validateFormValue(std::string_view value, const protocol::FormField& field) {
  auto doc = json::Parse(value);
  if (!doc.ok()) return invalidDisplayedDefault(field);
  const json::Value v = doc->Root();
  const std::string& type = field.Type;
  bool ok = false;
  if (isTextType(type)) {
    ok = v.IsString();
  } else if (type == "boolean") {
    ok = v.IsBool();
  } else if (type == "integer") {
    const std::optional<int64_t> n = integerLiteral(v);
    ok = n && withinBounds(*n, field);
  } else if (type == "choice") {
    for (const auto& choice : field.Choices) {
      if (sameJSONValue(value, choice.Value.text)) {
        ok = true;
        break;
      }
    }
  } else if (type == "hidden") {
    ok = true;
  }
  if (!ok) return invalidDisplayedDefault(field);
  return {};
}

// The field's type decides how the same text is sent: 12 typed into a text field becomes the
// string "12", into an integer field the number 12. The result is JSON text ready for the form
// map, so callers must not quote it again.
Result<std::string> parseActionFieldByType(std::string_view typed,
                                           const protocol::FormField& field) {
  const std::string& type = field.Type;
  if (isTextType(type)) {
    std::string out;
    json::AppendQuotedString(out, typed);
    return out;
  }
  if (type == "boolean") {
    // Only the exact lower-case words match; "True" or "true" with a space after it is refused.
    if (typed == "true" || typed == "false") return std::string(typed);
    return invalidValue(field);
  }
  if (type == "integer") {
    // The reader accepts white space around a value; typed text must be the
    // literal alone, since it is sent as typed.
    auto doc = json::Parse(typed);
    if (!doc.ok() || doc->Root().Raw() != typed) return invalidValue(field);
    const std::optional<int64_t> n = integerLiteral(doc->Root());
    // 1.5 is valid JSON and equals its raw text, so it gets past the check above and is stopped
    // here.
    if (!n) return invalidValue(field);
    if (!withinBounds(*n, field)) {
      return Errorf("{} is outside its permitted range", field.Label);
    }
    return std::string(typed);
  }
  if (type == "choice") {
    for (const auto& choice : field.Choices) {
      // The label or the raw JSON of the value selects a choice. With label High and value "high",
      // typing High or "high" with its quotes works, but high without them does not. The first
      // match wins, so of two choices with the same label the later one is reached only by its
      // value.
      if (typed == choice.Label || typed == choice.Value.text) return rawOrNull(choice.Value);
    }
    return Errorf("choose one of the values for {}", field.Label);
  }
  if (type == "hidden") return rawOrNull(field.Default);
  return invalidValue(field);
}

Result<std::optional<std::string>> emptyActionFieldValue(const protocol::FormField& field) {
  if (isTextType(field.Type)) {
    // A required text field does not fall back on its default: leaving it empty is an error even
    // when one is declared.
    if (field.Required) return requiredValue(field);
    // An optional text left empty is sent as "" when the field declares a
    // default, so that the default is replaced rather than kept.
    if (hasDefault(field)) return std::optional<std::string>("\"\"");
    return std::optional<std::string>();
  }
  // For the other types the default comes before the Required test, so a required integer with
  // default 5 left empty sends 5. Required fails only when there is no default to send.
  if (hasDefault(field)) {
    VELTRA_RETURN_IF_ERROR(validateFormValue(field.Default.text, field));
    return std::optional<std::string>(field.Default.text);
  }
  if (field.Required) return requiredValue(field);
  return std::optional<std::string>();
}

Result<std::optional<std::string>> actionFieldValue(std::string_view typed,
                                                    const protocol::FormField& field) {
  if (field.Type == "hidden") {
    VELTRA_RETURN_IF_ERROR(validateFormValue(field.Default.text, field));
    return std::optional<std::string>(field.Default.text);
  }
  if (!typed.empty()) {
    VELTRA_ASSIGN_OR_RETURN(std::string value, parseActionFieldByType(typed, field));
    return std::optional<std::string>(std::move(value));
  }
  return emptyActionFieldValue(field);
}

// 0 stands both for the first entry and for no match, so a caller can't tell them apart. With
// choices "low", "medium" and "high", a default of "medium" gives 1.
size_t FormChoiceDefault(const protocol::FormField& field) {
  auto doc = json::Parse(field.Default.text);
  if (!doc.ok()) return 0;
  if (field.Type == "boolean") {
    const json::Value v = doc->Root();
    return v.IsBool() && v.AsBool() ? 1 : 0;
  }
  for (size_t i = 0; i < field.Choices.size(); ++i) {
    if (sameJSONValue(field.Default.text, field.Choices[i].Value.text)) return i;
  }
  return 0;
}

Result<protocol::FormField> ResolveFormField(const PageRow* row, const Session* session,
                                             const protocol::FormField& field) {
  if (!field.DefaultBinding) return field;
  const protocol::FormFieldDefaultBinding& binding = *field.DefaultBinding;
  // The source is checked before either record is encoded, so a binding to the form, for instance,
  // fails here and never reaches resolveBinding.
  if (binding.Source != "row" && binding.Source != "session") {
    return Errorf("invalid displayed default source for {}", field.Label);
  }
  std::optional<std::string> rowDoc;
  if (row != nullptr) {
    VELTRA_ASSIGN_OR_RETURN(rowDoc, rowDocument(*row));
  }
  std::optional<std::string> sessionDoc;
  if (session != nullptr) {
    VELTRA_ASSIGN_OR_RETURN(sessionDoc, sessionDocument(*session));
  }
  VELTRA_ASSIGN_OR_RETURN(std::string bindingJSON, json::Encode(binding));
  // A displayed default has no form to read: only the row and the session.
  VELTRA_ASSIGN_OR_RETURN(std::string value,
                          resolveBinding(bindingJSON, rowDoc, std::nullopt, sessionDoc));
  // The bound value comes from a record and need not suit the field: 12 bound to an integer field
  // with Maximum 10 is refused here rather than shown.
  VELTRA_RETURN_IF_ERROR(validateFormValue(value, field));
  // The change is made on a copy, which keeps its DefaultBinding, so resolving the result again
  // reads the binding afresh.
  protocol::FormField resolved = field;
  resolved.Default.text = std::move(value);
  return resolved;
}

}  // namespace veltra::daemon
