/*
 * Checks the content blocks of a prompt and rewrites each as a JSON object with its keys sorted
 * and some of them renamed. A block is first turned into a map of members, checked against the
 * rules for its type under the names the editor uses, then renamed and written out through a
 * builder. The output is held as pieces, the block's own punctuation and keys apart from the raw
 * text of its values, and is joined when a caller asks for it. The first bad block fails the whole
 * prompt with an invalid_params error.
 */
#include "acp/detail/prompt.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <map>
#include <type_traits>
#include <utility>

#include "acp/detail/rpc.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::acp::detail {

// Builds a block's frame and pieces: own() adds bytes of the block's own,
// value() the text of a value in the line.
class blockBuilder {
 public:
  explicit blockBuilder(promptBlock& b) : b_(b) {}
  // A piece is a run of own bytes followed by one raw value. JSON values are never empty text, so
  // an empty raw means the last piece is still open. {"type":"text"} becomes a piece of 8 own
  // bytes with the raw "text" in its quotes, then a piece of 1 byte at offset 8: 15 bytes in all.
  void own(std::string_view text) {
    if (b_.pieces_.empty() || !b_.pieces_.back().raw.empty()) {
      b_.pieces_.push_back({b_.frame_.size(), 0, {}});
    }
    b_.frame_.append(text);
    b_.pieces_.back().length += text.size();
  }
  void ownQuoted(std::string_view text) {
    // Opens a piece before the quoted text goes straight into frame_. Its length is then measured,
    // since quotes and escapes make it longer than text.
    own({});
    const size_t before = b_.frame_.size();
    json::AppendQuotedString(b_.frame_, text);
    b_.pieces_.back().length += b_.frame_.size() - before;
  }
  void value(std::string_view raw) {
    if (b_.pieces_.empty() || !b_.pieces_.back().raw.empty()) {
      b_.pieces_.push_back({b_.frame_.size(), 0, {}});
    }
    b_.pieces_.back().raw = raw;
  }
  void markCompact() { b_.compact_ = true; }

 private:
  promptBlock& b_;
};

size_t promptBlock::size() const {
  size_t n = 0;
  for (const piece& p : pieces_) n += p.length + p.raw.size();
  return n;
}

void promptBlock::appendTo(std::string& out) const {
  out.reserve(out.size() + size());
  for (const piece& p : pieces_) {
    out.append(frame_, p.offset, p.length);
    out.append(p.raw);
  }
}

std::string promptBlock::str() const {
  std::string out;
  appendTo(out);
  return out;
}

std::vector<std::string> translatedPrompt::strings() const {
  std::vector<std::string> out;
  out.reserve(blocks.size());
  for (const promptBlock& b : blocks) out.push_back(b.str());
  return out;
}

namespace {

// A block's members by name (the last of repeated names wins).
using memberMap = std::map<std::string, json::Value, std::less<>>;

// What a block type demands: members that must be strings, members that may be strings, and
// members that may be objects. With local, the uri must pass resourcePath; with sized, a size must
// be an integer of 0 or more.
struct blockSpec {
  std::string_view type;
  std::vector<std::string_view> required;
  std::vector<std::string_view> text;
  std::vector<std::string_view> object;
  bool local = false;
  bool sized = false;
};

// The resource row names no required member, because its nested object has rules of its own in
// checkResource.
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
    out.insert_or_assign(name, m.value);
  }
  return out;
}

// A null or a value of another type counts as missing here.
Error requireString(const memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end() || !it->second.IsString()) return invalid("missing block " + std::string(name));
  return {};
}

// Null passes like an absent member, but it stays in the map and is written out as null.
Error optionalString(const memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it != m.end() && !it->second.IsNull() && !it->second.IsString()) {
    return invalid("invalid block " + std::string(name));
  }
  return {};
}

Error optionalObject(const memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it != m.end() && !it->second.IsNull() && !it->second.IsObject()) {
    return invalid("invalid block " + std::string(name));
  }
  return {};
}

// Runs after the checks, which look members up by their old names. If both names are present, the
// value under the old one wins. The value is copied first because erase ends the iterator.
void renameKeys(memberMap& m) {
  for (const auto& [from, to] : kBlockKeyRenames) {
    auto it = m.find(from);
    if (it == m.end()) continue;
    json::Value value = it->second;
    m.erase(it);
    m.insert_or_assign(std::string(to), value);
  }
}

// Writes the object of m, keys in order; the member named nested (when
// given) is written by it instead of as its text.
template <typename Nested = std::nullptr_t>
void writeObject(blockBuilder& out, const memberMap& m, std::string_view nestedKey = {},
                 Nested nested = nullptr) {
  // The map's order decides the output, so {"type":"text","text":"hi"} comes out with text before
  // type. Members that no rule mentions are written too.
  bool first = true;
  for (const auto& [k, v] : m) {
    out.own(first ? "{" : ",");
    first = false;
    out.ownQuoted(k);
    out.own(":");
    if constexpr (!std::is_same_v<Nested, std::nullptr_t>) {
      if (k == nestedKey) {
        nested(out);
        continue;
      }
    }
    out.value(v.Raw());
  }
  // Without members no opening brace has been written yet, so both are written here.
  out.own(first ? "{}" : "}");
}

Result<memberMap> checkResource(const memberMap& block) {
  auto it = block.find("resource");
  if (it == block.end() || !it->second.IsObject()) return invalid("resource must be an object");
  memberMap m = members(it->second);
  VELTRA_RETURN_IF_ERROR(requireString(m, "uri"));
  const bool text = m.contains("text");
  // Equal answers mean both are present or neither is. Presence alone counts, so a null blob
  // beside a text is refused.
  if (text == m.contains("blob")) return invalid("resource requires exactly one of text or blob");
  VELTRA_RETURN_IF_ERROR(requireString(m, text ? "text" : "blob"));
  VELTRA_RETURN_IF_ERROR(optionalString(m, "mimeType"));
  VELTRA_RETURN_IF_ERROR(optionalObject(m, "_meta"));
  renameKeys(m);
  return m;
}

// Fills into only after the general checks have passed; on an error the caller drops the whole
// prompt.
Error decodeBlock(json::Value block, promptBlock& into) {
  if (!block.IsObject()) return invalid("invalid content block");
  memberMap m = members(block);
  const blockSpec* spec = nullptr;
  if (auto it = m.find("type"); it != m.end() && it->second.IsString()) {
    for (const blockSpec& s : blockSpecs()) {
      if (it->second.StringEquals(s.type)) spec = &s;
    }
  }
  if (spec == nullptr) return invalid("unsupported prompt block");
  for (std::string_view name : spec->required) VELTRA_RETURN_IF_ERROR(requireString(m, name));
  for (std::string_view name : spec->text) VELTRA_RETURN_IF_ERROR(optionalString(m, name));
  for (std::string_view name : spec->object) VELTRA_RETURN_IF_ERROR(optionalObject(m, name));
  if (spec->sized) {
    if (auto it = m.find("size"); it != m.end() && !it->second.IsNull()) {
      int64_t size = 0;
      if (!json::ParseInt64(it->second.Raw(), size) || size < 0) {
        return invalid("invalid resource size");
      }
    }
  }
  if (spec->local) {
    // The row that sets local also requires uri, so at() finds a string. Only the error matters
    // here: the path is not kept, and a URI of another scheme passes.
    auto location = resourcePath(*m.at("uri").GetString());
    if (!location.ok()) return location.error();
  }
  blockBuilder out(into);
  if (spec->type == "text" && m.at("text").StringEquals("/compact")) out.markCompact();
  if (spec->type == "resource") {
    VELTRA_ASSIGN_OR_RETURN(memberMap resource, checkResource(m));
    renameKeys(m);
    // The outer renaming does not reach into the nested object; checkResource has already renamed
    // its keys.
    writeObject(out, m, "resource", [&](blockBuilder& b) { writeObject(b, resource); });
    return {};
  }
  renameKeys(m);
  writeObject(out, m);
  return {};
}

}  // namespace

Result<translatedPrompt> translatePrompt(std::optional<json::Value> prompt,
                                         std::shared_ptr<const json::Document> line) {
  if (!prompt || prompt->IsNull()) return invalid("prompt must be an array");
  if (!prompt->IsArray()) return invalid("prompt must be an array");
  translatedPrompt out;
  // Sized up front so that each block is built in place, at its own index. An empty array gives a
  // prompt without blocks.
  out.blocks.resize(prompt->size());
  size_t i = 0;
  for (json::Value block : prompt->Elements()) {
    VELTRA_RETURN_IF_ERROR(decodeBlock(block, out.blocks[i++]));
  }
  out.line = std::move(line);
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
  // path() has percent escapes decoded, so a %00 that passed the first check shows up here. A
  // relative form such as file:a fails for want of the leading slash.
  if (path.empty() || !path.starts_with("/") || path.find('\0') != std::string::npos) {
    return notLocal;
  }
  return resourceLocation{std::move(path), true};
}

bool isCompactPrompt(const translatedPrompt& prompt) {
  return prompt.blocks.size() == 1 && prompt.blocks[0].compactText();
}

// The same question for blocks already encoded as text, which have to be parsed again. Text that
// does not parse, or is not an object, answers false and is no error.
bool isCompactPrompt(const std::vector<std::string>& blocks) {
  if (blocks.size() != 1) return false;
  auto doc = json::Parse(blocks[0]);
  if (!doc.ok() || !doc->Root().IsObject()) return false;
  auto type = doc->Root().Find("type");
  auto text = doc->Root().Find("text");
  return type && type->StringEquals("text") && text && text->StringEquals("/compact");
}

}  // namespace veltra::acp::detail
