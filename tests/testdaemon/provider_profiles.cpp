/*
 * Rewrites a providers settings value so that members a patch removed come back as null, copying
 * from reader to writer in one pass. writeObject is used at two levels: on the root, and again
 * from inside its callback on each profile that is an object. Values that need no change are
 * copied as raw JSON.
 */
#include "testdaemon/provider_profiles.hpp"

#include <span>
#include <string>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace veltra::testdaemon {

namespace {

constexpr std::string_view kNullableProfileMembers[] = {
    "account_id", "account_ids", "effort", "endpoint", "image_edge", "location", "project"};

// The object's members, then each name in missing that it lacks, as null.
template <typename Rewrite>
void writeObject(json::Writer& w, json::Value object, std::span<const std::string_view> missing,
                 Rewrite rewrite) {
  // rewrite must write exactly one value, since the key is already out when it runs.
  w.BeginObject();
  for (const json::Member m : object.Members()) {
    std::string key;
    m.key.AppendString(key);
    w.Key(key);
    rewrite(key, m.value);
  }
  for (std::string_view name : missing) {
    // Tested by name so that a member already there is not written twice: a profile
    // {"effort":"low"} keeps it and gains the other six names as null.
    if (!object.Find(name)) {
      w.Key(name);
      w.Null();
    }
  }
  w.EndObject();
}

}  // namespace

Result<std::string> KeepNullableProviderMembers(std::string_view value) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(value));
  if (!doc.Root().IsObject()) return std::string(value);
  static constexpr std::string_view kTop[] = {"default_profile"};
  std::string out;
  json::Writer w(out);
  writeObject(w, doc.Root(), kTop, [&w](std::string_view key, json::Value v) {
    if (key != "profiles" || !v.IsObject()) {
      w.Raw(v.Raw());
      return;
    }
    w.BeginObject();
    for (const json::Member p : v.Members()) {
      std::string name;
      p.key.AppendString(name);
      w.Key(name);
      if (!p.value.IsObject()) {
        w.Raw(p.value.Raw());
        continue;
      }
      writeObject(w, p.value, kNullableProfileMembers,
                  [&w](std::string_view, json::Value member) { w.Raw(member.Raw()); });
    }
    w.EndObject();
  });
  if (!w.ok()) return w.error();
  return out;
}

}  // namespace veltra::testdaemon
