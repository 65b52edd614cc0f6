// Decodes arbitrary bytes straight into a record, and the usual way (the
// reader's parse, then strict decoding of the tape). Both must agree: the
// direct decoding accepts exactly what the usual way accepts without a
// member name of another case, into the same record; and after it refuses,
// the usual way over what it left reads the same as over a fresh record.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/codec.hpp"
#include "platform/json/direct.hpp"

namespace fuzzdirect {

namespace json = veltra::json;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Routed through its own decoding functions, as the daemon's records are.
struct Inner {
  std::string Name;
  std::optional<int64_t> Count;
  std::vector<bool> Flags;
  bool operator==(const Inner&) const = default;
};
constexpr auto JsonFields(const Inner*) {
  using namespace json;
  return Fields("fuzz.Inner", Field(&Inner::Name, "name", Required),
                Field(&Inner::Count, "count", AbsentOrNull),
                Field(&Inner::Flags, "flags", MayBeAbsent));
}
VELTRA_JSON_DECLARE(Inner)
VELTRA_JSON_DEFINE(Inner)

struct Outer {
  std::string ID;
  int64_t Depth = 0;
  uint8_t Small = 0;
  uint64_t Big = 0;
  double Cost = 0;
  bool Flag = false;
  std::optional<std::string> Note;
  Inner Main;
  std::optional<Inner> Extra;
  std::vector<Inner> Items;
  std::vector<std::optional<int32_t>> Slots;
  std::map<std::string, std::optional<double>> Weights;
  json::RawValue Raw;
  json::PatchField<std::string> Title;
  json::NullablePatchField<std::string> Patch;
  bool operator==(const Outer&) const = default;
};
constexpr auto JsonFields(const Outer*) {
  using namespace json;
  return Fields(
      "fuzz.Outer", Field(&Outer::ID, "id", Required), Field(&Outer::Depth, "depth", MayBeAbsent),
      Field(&Outer::Small, "small", MayBeAbsent), Field(&Outer::Big, "big", MayBeAbsent),
      Field(&Outer::Cost, "cost", MayBeAbsent), Field(&Outer::Flag, "flag", MayBeAbsent),
      Field(&Outer::Note, "note", AbsentOrNull), Field(&Outer::Main, "main", MayBeAbsent),
      Field(&Outer::Extra, "extra", AbsentOrNull),
      Field(&Outer::Items, "items", MayBeAbsent | MayBeNull),
      Field(&Outer::Slots, "slots", MayBeAbsent), Field(&Outer::Weights, "weights", AbsentOrNull),
      Field(&Outer::Raw, "raw", MayBeAbsent), Field(&Outer::Title, "title", MayBeAbsent),
      Field(&Outer::Patch, "patch", MayBeAbsent));
}

bool usual(std::string_view input, Outer& out) {
  auto doc = json::Parse(input, json::ParseOptions{.max_depth = 64});
  if (!doc.ok()) return false;
  json::DecodeContext ctx(json::DecodeMode::Strict);
  return json::DecodeWith(doc->Root(), out, ctx) && !ctx.SawCaseVariant();
}

}  // namespace fuzzdirect

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzdirect;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Outer direct;
  const bool directOK = json::DecodeDirect(input, direct, json::ParseOptions{.max_depth = 64});
  Outer fresh;
  const bool usualOK = usual(input, fresh);
  check(directOK == usualOK);
  if (directOK) {
    check(direct == fresh);
  } else {
    const bool again = usual(input, direct);
    check(again == usualOK);
    if (again) check(direct == fresh);
  }
  return 0;
}
