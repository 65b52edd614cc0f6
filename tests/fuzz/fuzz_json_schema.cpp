// Compiles arbitrary bytes as a schema and checks an instance against it:
// the input is "<schema>\n--\n<instance>" (a missing separator makes the
// schema its own instance), the first byte choosing the default dialect.
// Neither step may crash, loop or leak; a compiled schema must give the same
// verdict twice, and every refusal must be a violation whose message starts
// with its instance pointer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"
#include "platform/jsonschema/schema.hpp"

namespace {

namespace jsonschema = veltra::jsonschema;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  jsonschema::Options options;
  options.default_dialect =
      (data[0] & 1) ? jsonschema::Dialect::Draft7 : jsonschema::Dialect::Draft202012;
  options.base_uri = "https://example.com/root.json";
  // External references fail, as for result schemas; the built-in
  // metaschemas still resolve.
  options.loader = [](std::string_view) -> veltra::Result<std::string> {
    return veltra::New("no external references here");
  };
  std::string_view schema_text = input, instance_text = input;
  if (size_t cut = input.find("\n--\n"); cut != std::string_view::npos) {
    schema_text = input.substr(0, cut);
    instance_text = input.substr(cut + 4);
  }
  auto schema = jsonschema::Schema::Compile(schema_text, options);
  if (!schema) {
    check(!schema.error().Message().empty());
    return 0;
  }
  auto doc = veltra::json::Parse(instance_text);
  if (!doc) return 0;
  veltra::Error first = schema->Validate(doc->Root());
  veltra::Error second = schema->Validate(doc->Root());
  check(static_cast<bool>(first) == static_cast<bool>(second));
  if (first) {
    const auto* violation = veltra::As<jsonschema::ValidationError>(first);
    check(violation != nullptr);
    check(first.Message() == second.Message());
    std::string shown = violation->InstancePointer.empty() ? "/" : violation->InstancePointer;
    check(first.Message().rfind(shown + ": ", 0) == 0);
  }
  return 0;
}
