/*
 * Merges a patch of named values into a settings group by rebuilding the group's "sections" array
 * as text. The first pass walks the group, copies what the patch leaves alone and notes each
 * section and key it changes; the second walks the patch and fails on any key the first did not
 * note. Nothing is stored here: the caller gets either the whole new group or an error.
 */
#include "testdaemon/extension_settings.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/settings.hpp"

namespace veltra::testdaemon {

Result<std::string> ApplyDeclaredValues(std::string_view value, std::string_view patch) {
  VELTRA_ASSIGN_OR_RETURN(json::Document p, json::Parse(patch));
  VELTRA_ASSIGN_OR_RETURN(json::Document current, json::Parse(value));
  if (!p.Root().IsObject() || !current.Root().IsObject()) return New("expected an object");
  std::optional<json::Value> values;
  for (const json::Member m : p.Root().Members()) {
    if (!m.key.StringEquals("values")) return New("the extension settings take only values");
    // A repeated "values" member replaces the earlier one, so the last counts.
    values = m.value;
  }
  std::optional<json::Value> sections = current.Root().Find("sections");
  if (!sections || !sections->IsArray()) return New("the group has no sections");
  // Reached only once the group is known to have sections, so an empty patch {} still fails on a
  // group without them.
  if (!values) return std::string(value);
  if (!values->IsObject()) return New("values must be an object");

  std::set<std::pair<std::string, std::string>> applied;
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (const json::Value section : sections->Elements()) {
    std::string name;
    if (auto n = section.Find("name")) n->AppendString(name);
    std::optional<json::Value> given = values->Find(name);
    std::optional<json::Value> fields = section.Find("fields");
    if (!given || !fields) {
      // Copied as raw text, so an untouched section keeps its exact form.
      w.Raw(section.Raw());
      continue;
    }
    if (!given->IsObject()) return Errorf("values of {} must be an object", name);
    std::string fieldsText;
    json::Writer fw(fieldsText);
    fw.BeginArray();
    for (const json::Value field : fields->Elements()) {
      std::string key;
      if (auto k = field.Find("key")) k->AppendString(key);
      std::optional<json::Value> v = given->Find(key);
      if (!v) {
        fw.Raw(field.Raw());
        continue;
      }
      VELTRA_ASSIGN_OR_RETURN(std::string changed,
                              SetMembers(field.Raw(), {{"value", std::string(v->Raw())}}));
      fw.Raw(changed);
      applied.emplace(name, key);
    }
    fw.EndArray();
    if (!fw.ok()) return fw.error();
    VELTRA_ASSIGN_OR_RETURN(std::string changed,
                            SetMembers(section.Raw(), {{"fields", fieldsText}}));
    w.Raw(changed);
  }
  w.EndArray();
  if (!w.ok()) return w.error();
  for (const json::Member s : values->Members()) {
    std::string name;
    s.key.AppendString(name);
    // Checked again because the first pass only looks at patch entries whose section exists in the
    // group and has fields.
    if (!s.value.IsObject()) return Errorf("values of {} must be an object", name);
    for (const json::Member k : s.value.Members()) {
      std::string key;
      k.key.AppendString(key);
      if (!applied.contains({name, key})) return Errorf("no setting {} in section {}", key, name);
    }
  }
  return SetMembers(value, {{"sections", out}});
}

}  // namespace veltra::testdaemon
