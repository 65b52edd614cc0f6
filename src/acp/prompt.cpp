#include "acp/detail/prompt.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <map>
#include <utility>

#include "acp/detail/rpc.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::acp::detail {

namespace {

// A block's members by name, each as its raw JSON text (the last of
// repeated names wins).
using memberMap = std::map<std::string, std::string_view, std::less<>>;

struct blockSpec {
  std::string_view type;
  std::vector<std::string_view> required;
  std::vector<std::string_view> text;
  std::vector<std::string_view> object;
  bool local = false;
  bool sized = false;
};

const std::array<blockSpec, 4>& blockSpecs() {
  static const std::array<blockSpec, 4> specs{{
      {"text", {"text"}, {}, {"_meta", "annotations"}, false, false},
      {"image", {"mimeType", "data"}, {"uri"}, {"_meta", "annotations"}, false, false},
      {"resource", {}, {}, {"_meta", "annotations"}, false, false},
      {"resource_link",
       {"uri", "name"},
       {"mimeType", "description", "title"},
       {"_meta", "annotations"},
       true,
       true},
  }};
  return specs;
}

constexpr std::pair<std::string_view, std::string_view> kBlockKeyRenames[] = {
    {"_meta", "meta"}, {"mimeType", "mime_type"}};

Error invalid(std::string message) {
  return newRPCError(-32602, std::move(message), "invalid_params");
}

memberMap members(json::Value obj) {
  memberMap out;
  std::string name;
  for (const json::Member& m : obj.Members()) {
    name.clear();
    m.key.AppendString(name);
    out.insert_or_assign(name, m.value.Raw());
  }
  return out;
}

// The first byte of a raw member tells its kind: our reader only hands out
// valid JSON, so this is exact.
bool isString(std::string_view raw) { return !raw.empty() && raw.front() == '"'; }
bool isObject(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }

Error requireString(const memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end() || !isString(it->second)) return invalid("missing block " + std::string(name));
  return {};
}

Error optionalString(const memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it != m.end() && it->second != "null" && !isString(it->second)) {
    return invalid("invalid block " + std::string(name));
  }
  return {};
}

Error optionalObject(const memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it != m.end() && it->second != "null" && !isObject(it->second)) {
    return invalid("invalid block " + std::string(name));
  }
  return {};
}

void renameKeys(memberMap& m) {
  for (const auto& [from, to] : kBlockKeyRenames) {
    auto it = m.find(from);
    if (it == m.end()) continue;
    std::string_view value = it->second;
    m.erase(it);
    m.insert_or_assign(std::string(to), value);
  }
}

std::string writeObject(const memberMap& m) {
  size_t size = 2;
  for (const auto& [k, v] : m) size += k.size() + v.size() + 4;
  std::string out;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    json::AppendQuotedString(out, k);
    out.push_back(':');
    out.append(v);
  }
  out.push_back('}');
  return out;
}

// The decoded string of a raw member known to be a string.
std::string stringOf(std::string_view raw) {
  auto doc = json::Parse(raw);
  if (!doc.ok() || !doc->Root().IsString()) return {};
  return *doc->Root().GetString();
}

Result<std::string> translateResource(const memberMap& block) {
  auto it = block.find("resource");
  if (it == block.end() || !isObject(it->second)) return invalid("resource must be an object");
  auto doc = json::Parse(it->second);
  if (!doc.ok()) return invalid("resource must be an object");
  memberMap m = members(doc->Root());
  VELTRA_RETURN_IF_ERROR(requireString(m, "uri"));
  const bool text = m.contains("text");
  if (text == m.contains("blob")) return invalid("resource requires exactly one of text or blob");
  VELTRA_RETURN_IF_ERROR(requireString(m, text ? "text" : "blob"));
  VELTRA_RETURN_IF_ERROR(optionalString(m, "mimeType"));
  VELTRA_RETURN_IF_ERROR(optionalObject(m, "_meta"));
  renameKeys(m);
  return writeObject(m);
}

Result<std::string> decodeBlock(json::Value block) {
  if (!block.IsObject()) return invalid("invalid content block");
  memberMap m = members(block);
  std::string type;
  if (auto it = m.find("type"); it != m.end() && isString(it->second)) type = stringOf(it->second);
  const blockSpec* spec = nullptr;
  for (const blockSpec& s : blockSpecs()) {
    if (s.type == type) spec = &s;
  }
  if (spec == nullptr) return invalid("unsupported prompt block");
  for (std::string_view name : spec->required) VELTRA_RETURN_IF_ERROR(requireString(m, name));
  for (std::string_view name : spec->text) VELTRA_RETURN_IF_ERROR(optionalString(m, name));
  for (std::string_view name : spec->object) VELTRA_RETURN_IF_ERROR(optionalObject(m, name));
  if (spec->sized) {
    if (auto it = m.find("size"); it != m.end() && it->second != "null") {
      int64_t size = 0;
      if (!json::ParseInt64(it->second, size) || size < 0) return invalid("invalid resource size");
    }
  }
  if (spec->local) {
    auto location = resourcePath(stringOf(m.at("uri")));
    if (!location.ok()) return location.error();
  }
  std::string resource;  // outlives the view of it in m
  if (type == "resource") {
    VELTRA_ASSIGN_OR_RETURN(resource, translateResource(m));
    m.insert_or_assign("resource", std::string_view(resource));
  }
  renameKeys(m);
  return writeObject(m);
}

}  // namespace

Result<std::vector<std::string>> translatePrompt(std::optional<json::Value> prompt) {
  if (!prompt || prompt->IsNull()) return invalid("prompt must be an array");
  if (!prompt->IsArray()) return invalid("prompt must be an array");
  std::vector<std::string> out;
  out.reserve(prompt->size());
  for (json::Value block : prompt->Elements()) {
    VELTRA_ASSIGN_OR_RETURN(std::string translated, decodeBlock(block));
    out.push_back(std::move(translated));
  }
  return out;
}

Result<resourceLocation> resourcePath(std::string_view uri) {
  const Error invalidURI = invalid("invalid resource URI");
  const Error notLocal = invalid("file URI must identify an absolute local path");
  if (uri.find('\0') != std::string_view::npos) return invalidURI;
  auto parsed = boost::urls::parse_uri_reference(uri);
  if (!parsed || !parsed->has_scheme() || parsed->scheme().empty()) return invalidURI;
  if (!EqualFoldASCII(parsed->scheme(), "file")) return resourceLocation{};
  if (uri.find_first_of("?#") != std::string_view::npos) return notLocal;
  if (parsed->has_userinfo()) return notLocal;
  if (parsed->has_authority()) {
    std::string host = parsed->host();
    if (!host.empty() && host != "localhost") return notLocal;
    if (parsed->has_port()) return notLocal;
  }
  std::string path = parsed->path();
  if (path.empty() || !path.starts_with("/") || path.find('\0') != std::string::npos) {
    return notLocal;
  }
  return resourceLocation{std::move(path), true};
}

bool isCompactPrompt(const std::vector<std::string>& blocks) {
  if (blocks.size() != 1) return false;
  auto doc = json::Parse(blocks[0]);
  if (!doc.ok() || !doc->Root().IsObject()) return false;
  auto type = doc->Root().Find("type");
  auto text = doc->Root().Find("text");
  return type && type->StringEquals("text") && text && text->StringEquals("/compact");
}

}  // namespace veltra::acp::detail
