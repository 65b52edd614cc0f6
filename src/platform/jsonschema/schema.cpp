/*
 * Connects the public schema interface to the compiler and validator behind it, parsing instance
 * text first when needed and passing failures on as errors.
 */
#include "platform/jsonschema/schema.hpp"

#include "platform/jsonschema/detail/compiled.hpp"

namespace veltra::jsonschema {

std::string ValidationError::Message() const {
  // With no pointer and the detail "expected integer, got string", the message is "/: expected
  // integer, got string".
  return (InstancePointer.empty() ? std::string("/") : InstancePointer) + ": " + Detail;
}

Result<Schema> Schema::Compile(std::string_view schema_json, const Options& options) {
  auto compiled = detail::compileSchema(schema_json, options);
  if (!compiled) return Wrap(compiled.error(), "compile schema");
  return Schema(std::move(*compiled));
}

Error Schema::Validate(const json::Value& instance) const {
  return detail::validateInstance(*state_, instance);
}

Error Schema::Validate(std::string_view instance_json) const {
  auto doc = json::Parse(instance_json);
  if (!doc) return doc.error();
  return Validate(doc->Root());
}

}  // namespace veltra::jsonschema
