/*
 * Turns action bindings into the JSON values of a request. resolveBinding takes a literal as it
 * stands or follows a JSON pointer into a form, row or session document, which the document
 * functions below encode beforehand. Its result is raw JSON text: bindingText makes plain text of
 * it for paths, queries and headers, while setBodyPointer places values in a body whose keys
 * validateBodyBindings can check first.
 */
#include "daemon/settings/bindings.hpp"

#include <cstdint>
#include <utility>

#include "daemon/core/session.hpp"
#include "daemon/settings/detail/bindings.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::daemon {

VELTRA_JSON_DEFINE(ActionBinding)

Result<json::RawValue> EncodeActionBinding(const ActionBinding& binding) {
  VELTRA_ASSIGN_OR_RETURN(std::string text, json::Encode(binding));
  return json::RawValue{std::move(text)};
}

Result<json::RawValue> LiteralBinding(std::string_view valueJSON) {
  // An empty text would encode as a literal without a value.
  VELTRA_RETURN_IF_ERROR(json::Validate(valueJSON));
  ActionBinding binding;
  binding.Source = "literal";
  // Kept as raw JSON text, so a string value must arrive with its quotes: "\"x\"" is valid here, a
  // bare x is not.
  binding.Value.text = std::string(valueJSON);
  return EncodeActionBinding(binding);
}

std::string missingFormBindingError::Message() const {
  return "form field " + Field + " is omitted";
}

namespace {

// A reference token of a JSON pointer: "~1" is "/", then "~0" is "~", so
// "~01" stays "~1".
std::string unescapeToken(std::string_view token) {
  std::string slashes;
  slashes.reserve(token.size());
  for (size_t i = 0; i < token.size(); ++i) {
    // The length test comes before the look at the next character, so a "~" at the end is copied
    // unchanged.
    if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
      slashes.push_back('/');
      ++i;
    } else {
      slashes.push_back(token[i]);
    }
  }
  // This pass has to be the second: run first it would turn "~01" into "~1", which the other pass
  // would then make "/".
  std::string out;
  out.reserve(slashes.size());
  for (size_t i = 0; i < slashes.size(); ++i) {
    if (slashes[i] == '~' && i + 1 < slashes.size() && slashes[i + 1] == '0') {
      out.push_back('~');
      ++i;
    } else {
      out.push_back(slashes[i]);
    }
  }
  return out;
}

// The unescaped tokens of a pointer that begins with "/": "/" alone is one
// empty token, and a trailing "/" adds an empty one.
std::vector<std::string> pointerTokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  // Relies on the leading "/", which callers check; on an empty pointer substr(1) would throw.
  std::string_view rest = pointer.substr(1);
  for (;;) {
    const size_t slash = rest.find('/');
    // Splitting comes before unescaping, so an escaped slash does not divide a token: "/a/b~1c"
    // gives "a" and "b/c".
    tokens.push_back(unescapeToken(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return tokens;
}

// A decimal index with an optional sign and leading zeros, as an array
// position; nothing for other text and for negative values.
std::optional<size_t> arrayIndex(std::string_view token) {
  const std::optional<int64_t> n = ParseInt(token);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<size_t>(*n);
}

}  // namespace

Result<ActionBinding> readBinding(std::string_view binding) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(binding));
  ActionBinding out;
  // A JSON null is no error and yields a default-constructed binding.
  if (doc.Root().IsNull()) return out;
  VELTRA_RETURN_IF_ERROR(json::DecodeValue(doc.Root(), out, {json::DecodeMode::Plain}));
  return out;
}

// Example: source "row", pointer "/items/1" and the row {"items":[4,7]} step from the object to
// the array to its second element and return "7". A string comes back with its quotes, since the
// result is JSON text.
Result<std::string> resolveBinding(std::string_view binding, std::optional<std::string_view> row,
                                   std::optional<std::string_view> form,
                                   std::optional<std::string_view> session) {
  VELTRA_ASSIGN_OR_RETURN(ActionBinding b, readBinding(binding));
  std::optional<std::string_view> document;
  if (b.Source == "literal") {
    if (b.Value.empty()) return New("literal binding requires a value");
    return std::move(b.Value.text);
  } else if (b.Source == "form") {
    document = form;
  } else if (b.Source == "row") {
    document = row;
  } else if (b.Source == "session") {
    document = session;
  } else {
    return New("unknown binding source");
  }
  // The binding names a document that the caller did not supply.
  if (!document) return New("action requires its displayed row or session");
  // An empty pointer means the whole document, returned unparsed.
  if (b.Pointer.empty()) return std::string(*document);
  if (b.Pointer[0] != '/') return New("invalid JSON pointer");

  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(*document));
  json::Value current = doc.Root();
  for (const std::string& token : pointerTokens(b.Pointer)) {
    if (current.IsArray()) {
      const std::optional<size_t> index = arrayIndex(token);
      std::optional<json::Value> element;
      // A token that is no index and an index past the end both leave element empty and share one
      // error.
      if (index) element = current.At(*index);
      if (!element) return New("binding array index is missing");
      current = *element;
      continue;
    }
    // The pointer goes on, but the value reached is a scalar or null with nothing inside.
    if (!current.IsObject()) return New("binding pointer does not name an object field");
    std::optional<json::Value> member = current.Find(token);
    if (!member) {
      // A missing form field gets its own error type, so a caller can tell an omitted input from a
      // broken binding.
      if (b.Source == "form") return MakeError<missingFormBindingError>(token);
      return Errorf("binding field {} is missing", Quote(token));
    }
    current = *member;
  }
  // Copied out, because doc ends with this function.
  return std::string(current.Raw());
}

Result<std::string> rowDocument(const PageRow& row) { return json::Encode(row.Wire()); }

Result<std::string> sessionDocument(const Session& session) { return json::Encode(session.Wire()); }

Result<std::string> formDocument(const FormMap& form) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [name, value] : form) {
    w.Key(name);
    // Values are already JSON and go in unquoted; the writer's state is checked once at the end.
    w.Raw(value);
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

Result<std::string> bindingText(std::string_view value) {
  auto doc = json::Parse(value);
  if (!doc.ok()) return New("invalid binding value");
  const json::Value v = doc->Root();
  switch (v.kind()) {
    case json::Kind::Null:
      return std::string();
    case json::Kind::String:
      return v.GetString();
    case json::Kind::Bool:
    case json::Kind::Number:
      // Raw keeps a number's spelling, so 1.50 stays "1.50".
      return std::string(v.Raw());
    case json::Kind::Array:
    case json::Kind::Object:
      break;
  }
  return New("path, query, and header bindings require scalar values");
}

Error validateBodyBindings(const std::map<std::string, json::RawValue>& bindings) {
  for (const auto& entry : bindings) {
    const std::string& key = entry.first;
    if (key.empty() || key[0] != '/') return New("body binding keys must be JSON pointers");
    for (size_t i = 0; i < key.size(); ++i) {
      // Only "~0" and "~1" are valid: "/a~" and "/a~2" are refused.
      if (key[i] == '~' && (i + 1 == key.size() || (key[i + 1] != '0' && key[i + 1] != '1'))) {
        return Errorf("invalid JSON pointer escape in {}", Quote(key));
      }
    }
    // Another key that ends just before one of this key's "/" would have to
    // be both a value and the object holding this one. Compared as written:
    // "/a~1b" and "/a/b" name different members.
    for (size_t slash = key.find('/', 1); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      // For "/a/b/c" this looks up "/a" and "/a/b". The search starts at 1 to skip the leading
      // slash.
      if (bindings.count(key.substr(0, slash)) != 0) return New("overlapping body bindings");
    }
  }
  return {};
}

Error setBodyPointer(std::map<std::string, DynamicValue>& body, std::string_view pointer,
                     DynamicValue value) {
  if (pointer.empty() || pointer[0] != '/') {
    return New("body binding keys must be JSON pointers");
  }
  const std::vector<std::string> tokens = pointerTokens(pointer);
  std::map<std::string, DynamicValue>* current = &body;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    // try_emplace leaves an existing member alone, so "/a/b" and then "/a/c" share one object
    // under "a". Tokens are always member names here: "/a/0" makes a member "0", not an array
    // element.
    auto [it, inserted] = current->try_emplace(tokens[i]);
    if (inserted) {
      it->second.kind = DynamicValue::Kind::Object;
    } else if (it->second.kind != DynamicValue::Kind::Object) {
      // This can happen only before the first insertion, as everything below a new object is new
      // too, so body is unchanged on error.
      return New("overlapping body bindings");
    }
    current = &it->second.Object;
  }
  // A value already at this place is replaced.
  current->insert_or_assign(tokens.back(), std::move(value));
  return {};
}

}  // namespace veltra::daemon
