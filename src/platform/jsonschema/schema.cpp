#include "platform/jsonschema/schema.hpp"

namespace veltra::jsonschema {

namespace detail {
struct compiledSchema {};
}  // namespace detail

std::string ValidationError::Message() const {
  return (InstancePointer.empty() ? std::string("/") : InstancePointer) + ": " + Detail;
}

Result<Schema> Schema::Compile(std::string_view schema_json, const Options& options) {
  (void)schema_json;
  (void)options;
  return New("json schema validation is not available yet");
}

Error Schema::Validate(const json::Value& instance) const {
  (void)instance;
  return New("json schema validation is not available yet");
}

Error Schema::Validate(std::string_view instance_json) const {
  auto doc = json::Parse(instance_json);
  if (!doc) return doc.error();
  return Validate(doc->Root());
}

}  // namespace veltra::jsonschema
