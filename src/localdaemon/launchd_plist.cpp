// The daemon's launchd property list: rendering, the plain-text rule and the
// strict read-back. Pure functions over bytes, so that readers of outside
// input can be built and fuzzed without the process layer.
#include <expat.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <type_traits>
#include <utility>

#include "localdaemon/detail/launchd_definition.hpp"
#include "platform/utf8.hpp"

namespace veltra::localdaemon {

namespace {

constexpr std::string_view kDefinitionRefused =
    "launchd requires absolute executable and unambiguous paths";
constexpr std::string_view kEditedPlist = "plist contains edits outside generated format";

// The only variables a daemon job records.
constexpr std::array<std::string_view, 4> kLaunchdKeys = {"PATH", "VELTRA_HOME", "VELTRA_DAEMON",
                                                          "VELTRA_ROOT"};

bool launchdKey(std::string_view key) {
  for (std::string_view k : kLaunchdKeys) {
    if (k == key) return true;
  }
  return false;
}

bool xmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

std::string logPath(const DaemonUnit& unit) { return unit.Home + "/daemon.log"; }

}  // namespace

bool plainText(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    if (r.rune < 0x20 || r.rune == 0x7F || r.rune == '{' || r.rune == '}') return false;
    text.remove_prefix(r.width);
  }
  return true;
}

std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "&#34;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '\t':
          out += "&#x9;";
          break;
        case '\n':
          out += "&#xA;";
          break;
        case '\r':
          out += "&#xD;";
          break;
        default:
          if (xmlChar(b)) {
            out += static_cast<char>(b);
          } else {
            AppendRune(out, kRuneError);
          }
      }
      text.remove_prefix(1);
      continue;
    }
    const DecodedRune r = DecodeRune(text);
    if (r.width == 1 && r.rune == kRuneError) {
      AppendRune(out, kRuneError);  // a byte that is not valid UTF-8
    } else if (xmlChar(r.rune)) {
      out.append(text.substr(0, r.width));
    } else {
      AppendRune(out, kRuneError);
    }
    text.remove_prefix(r.width);
  }
  return out;
}

Error validateLaunchdDefinition(const DaemonUnit& unit,
                                const std::map<std::string, std::string>& environment,
                                const std::string& executable) {
  if (executable.empty() || executable.front() != '/' || !plainText(executable) ||
      !plainText(unit.Home) || !plainText(unit.Path)) {
    return New(std::string(kDefinitionRefused));
  }
  auto home = environment.find("VELTRA_HOME");
  if (home == environment.end() || home->second != unit.Home) {
    return New("service home does not match");
  }
  if (environment.find("PATH") == environment.end()) {
    return New("launchd service requires a captured PATH");
  }
  for (const auto& [key, value] : environment) {
    if (!launchdKey(key) || !plainText(value)) {
      return Errorf("unsupported launchd environment key or value for {}", key);
    }
  }
  return {};
}

Result<std::string> renderLaunchd(const DaemonUnit& unit,
                                  const std::map<std::string, std::string>& environment,
                                  const std::string& executable) {
  VELTRA_RETURN_IF_ERROR(validateLaunchdDefinition(unit, environment, executable));
  const std::string log = xmlText(logPath(unit));
  std::string out;
  out.reserve(1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<!-- veltra daemon service v1 -->\n";
  out += "<plist version=\"1.0\"><dict>\n";
  out += "<key>Label</key><string>" + xmlText(unit.Label) + "</string>\n";
  out += "<key>ProgramArguments</key><array><string>" + xmlText(executable) +
         "</string><string>daemon</string><string>--serve</string></array>\n";
  out += "<key>EnvironmentVariables</key><dict>";
  for (const auto& [key, value] : environment) {  // std::map: ascending byte order
    out += "<key>" + key + "</key><string>" + xmlText(value) + "</string>";
  }
  out += "</dict>\n";
  out += "<key>RunAtLoad</key><true/>\n";
  out += "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n";
  out += "<key>AbandonProcessGroup</key><true/>\n";
  out += "<key>ExitTimeOut</key><integer>45</integer>\n";
  out += "<key>StandardOutPath</key><string>" + log + "</string>\n";
  out += "<key>StandardErrorPath</key><string>" + log + "</string>\n";
  out += "</dict></plist>\n";
  return out;
}

namespace {

// The token walk of parseLaunchdDefinition over expat's callbacks.
struct plistWalk {
  XML_Parser parser = nullptr;
  Definition found;
  std::string key;  // the text of the last key element
  bool environmentMode = false;
  bool argumentMode = false;
  // While a key or string element is read whole: its name, its text so far
  // and how deep inside it the reader is (nested elements are skipped).
  std::string capturing;
  std::string text;
  int nested = 0;
  Error refused;  // set when the document asks for something the reader never does

  void refuse(std::string why) {
    if (!refused) refused = New(std::move(why));
    XML_StopParser(parser, XML_FALSE);
  }

  void start(std::string_view name) {
    if (!capturing.empty()) {
      ++nested;
      return;
    }
    if (name == "key" || name == "string") {
      capturing = name;
      text.clear();
      nested = 0;
    } else if (name == "dict") {
      if (key == "EnvironmentVariables") environmentMode = true;
    } else if (name == "array") {
      argumentMode = key == "ProgramArguments";
    }
  }

  void end(std::string_view name) {
    if (!capturing.empty()) {
      if (nested > 0) {
        --nested;
        return;
      }
      if (capturing == "key") {
        key = std::move(text);
      } else if (environmentMode) {
        found.Environment[key] = std::move(text);
      } else if (argumentMode && found.Executable.empty()) {
        found.Executable = std::move(text);
      }
      capturing.clear();
      text.clear();
      return;
    }
    if (name == "dict") {
      environmentMode = false;
    } else if (name == "array") {
      argumentMode = false;
    }
  }

  void characters(std::string_view data) {
    if (!capturing.empty() && nested == 0) text.append(data);
  }
};

void onStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  static_cast<plistWalk*>(data)->start(name);
}
void onEnd(void* data, const XML_Char* name) { static_cast<plistWalk*>(data)->end(name); }
void onCharacters(void* data, const XML_Char* s, int len) {
  static_cast<plistWalk*>(data)->characters(std::string_view(s, static_cast<size_t>(len)));
}
// The generated list has only the document type line; an internal subset
// could declare entities, which are never expanded here.
void onDoctype(void* data, const XML_Char* /*name*/, const XML_Char* /*sysid*/,
               const XML_Char* /*pubid*/, int hasInternalSubset) {
  if (hasInternalSubset) {
    static_cast<plistWalk*>(data)->refuse("plist declares an internal document type subset");
  }
}
void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<plistWalk*>(data)->refuse("plist declares an entity");
}

// An entity the reader cannot see the declaration of (it would be in the
// document type, which is never loaded) is refused rather than skipped.
void onSkippedEntity(void* data, const XML_Char* /*name*/, int /*parameterEntity*/) {
  static_cast<plistWalk*>(data)->refuse("plist refers to an undeclared entity");
}

struct parserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

launchdDefinitionRead parseLaunchdDefinition(const DaemonUnit& unit, std::string_view contents) {
  launchdDefinitionRead out;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, parserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) {
    out.Err = New("cannot create the XML reader");
    return out;
  }
  plistWalk walk;
  walk.parser = parser.get();
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onCharacters);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  // No external entity or DTD is ever loaded.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  bool failed = false;
  // expat takes an int length; service files are far smaller, but feed in
  // pieces so that no size can overflow it.
  constexpr size_t kPiece = 1 << 20;
  std::string_view rest = contents;
  do {
    const std::string_view piece = rest.substr(0, kPiece);
    rest.remove_prefix(piece.size());
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                  rest.empty() ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      failed = true;
      break;
    }
  } while (!rest.empty());
  out.Definition = walk.found;
  if (walk.refused) {
    out.Err = walk.refused;
    return out;
  }
  if (failed) {
    out.Err = Errorf("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(parser.get()),
                     XML_ErrorString(XML_GetErrorCode(parser.get())));
    return out;
  }
  Result<std::string> rendered = renderLaunchd(unit, walk.found.Environment, walk.found.Executable);
  if (!rendered.ok()) {
    out.Err = rendered.error();
    return out;
  }
  if (*rendered != contents) out.Err = New(std::string(kEditedPlist));
  return out;
}

}  // namespace veltra::localdaemon
