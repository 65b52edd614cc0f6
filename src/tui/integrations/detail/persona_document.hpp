// The persona document: a persona's settings as YAML front matter between two
// "---" lines, then its instructions as Markdown. The personas page writes one
// for the user's editor and reads the edited file back into a save request.
// Pure functions over strings: no file, terminal or network.
//
//   Result<std::string> doc = personaDocument(definition);
//   Result<protocol::PersonaWrite> write = parsePersonaDocument(*doc, workspace);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::tuiintegrations {

inline constexpr size_t kPersonaDocumentLimit = 2097162;
inline constexpr size_t kPersonaWrittenLimit = 2097154;  // YAML text plus body
inline constexpr size_t kPersonaFrontmatterLimit = 1048576;
inline constexpr size_t kPersonaCompactionLimit = 32768;

// The settings the front matter holds, in the order they are written.
struct personaFrontmatter {
  std::string Name;
  std::string Description;
  std::optional<std::string> Model;
  std::optional<std::string> Effort;
  std::optional<protocol::PersonaCompactionPolicy> Compaction;
  std::vector<std::string> Includes;
  friend bool operator==(const personaFrontmatter&, const personaFrontmatter&) = default;
};

// One node of the front matter as read, with its tag already resolved.
struct yamlNode {
  enum class Kind { Scalar, Sequence, Mapping, Alias };
  Kind kind = Kind::Scalar;
  // The resolved tag: "tag:yaml.org,2002:str", "...:null", "...:bool",
  // "...:int", "...:float", "...:timestamp", "...:seq", "...:map", or a
  // custom tag as written.
  std::string tag;
  bool anchored = false;
  std::string value;                             // scalars
  std::vector<std::unique_ptr<yamlNode>> items;  // sequence items; mapping keys and values in turn
};

inline constexpr std::string_view kYamlStr = "tag:yaml.org,2002:str";
inline constexpr std::string_view kYamlNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kYamlSeq = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kYamlMap = "tag:yaml.org,2002:map";

// The tag a plain scalar without a tag resolves to when read: the YAML 1.2
// core schema (null, booleans, integers, floats) and YAML 1.1 timestamps;
// everything else is a string.
std::string_view resolvePlainScalar(std::string_view text);
// Whether a plain scalar would read as something other than this string
// under YAML 1.1 or YAML 1.2 (or under our reader): such text is quoted.
bool plainLooksTyped(std::string_view text);

Result<std::string> personaDocument(const protocol::PersonaDefinition& def);
Result<protocol::PersonaWrite> parsePersonaDocument(std::string_view text,
                                                    std::string_view workspace);
// The front matter text and the body.
Result<std::pair<std::string, std::string>> splitPersonaDocument(std::string_view text);
Result<personaFrontmatter> parsePersonaFrontmatter(std::string_view text);
// The YAML text (ending in "\n") of the front matter, in block style with
// four-space indentation.
Result<std::string> writePersonaFrontmatter(const personaFrontmatter& fm);

}  // namespace veltra::tuiintegrations
