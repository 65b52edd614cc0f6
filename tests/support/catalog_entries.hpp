// JSON texts of catalog entries for tests: command entries, discovered
// candidates and declared pages with every member their wire records require,
// so a test spells out only what it is about.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace veltra::testsupport {

// A form field; type "hidden" is left out of a command's arguments.
inline std::string FormFieldJSON(std::string_view name, std::string_view type = "text",
                                 std::string_view choices = "[]") {
  return fmt::format(
      R"({{"choices":{},"default":null,"description":"the {}","label":"{}","maximum":null,)"
      R"("minimum":null,"name":"{}","required":false,"type":"{}"}})",
      choices, name, name, name, type);
}

// A command delivered as session input.
inline std::string InputCommandJSON(std::string_view id, std::string_view slash,
                                    std::string_view commandID, std::string_view arguments = "[]") {
  return fmt::format(
      R"({{"arguments":{},"caller_permissions":[],"command_id":"{}","delivery":"input",)"
      R"("description":"runs {}","id":"{}","slash_name":"{}"}})",
      arguments, commandID, slash, id, slash);
}

// A declared HTTP operation.
inline std::string OperationJSON(std::string_view method, std::string_view pathTemplate,
                                 std::string_view query = "{}") {
  return fmt::format(
      R"({{"body":{{}},"headers":{{}},"method":"{}","operation_id":"op","path":{{}},)"
      R"("path_template":"{}","query":{},"result_schema":null}})",
      method, pathTemplate, query);
}

// A command that runs an HTTP operation ("read" or "mutation").
inline std::string HTTPCommandJSON(std::string_view id, std::string_view slash,
                                   std::string_view delivery = "read",
                                   std::string_view pathTemplate = "/extensions/x/page",
                                   std::string_view arguments = "[]",
                                   std::string_view method = "GET") {
  return fmt::format(
      R"({{"arguments":{},"caller_permissions":[],"delivery":"{}","description":"shows {}",)"
      R"("id":"{}","operation":{},"slash_name":"{}"}})",
      arguments, delivery, slash, id, OperationJSON(method, pathTemplate), slash);
}

// A discovered capability.
inline std::string CandidateJSON(std::string_view id, std::string_view kind = "skill",
                                 std::string_view title = "", bool enabled = true) {
  return fmt::format(
      R"({{"dependencies":[],"description":"about {}","diagnostic":null,)"
      R"("effective_enabled":{},"eligible":true,"extension":null,"global_preference":null,)"
      R"("id":"{}","kind":"{}","preference_key":null,"quarantined":false,)"
      R"("resolved_source":null,"session_override":null,"shadowed_by":null,)"
      R"("source":"workspace","title":"{}","valid":true}})",
      id, enabled ? "true" : "false", id, kind, title.empty() ? id : title);
}

// A declared page without rows or actions.
inline std::string PageDescriptorJSON(std::string_view title) {
  return fmt::format(R"({{"actions":[],"empty_state":"nothing yet","glance":null,"rows":[],)"
                     R"("summary":"about {}","title":"{}"}})",
                     title, title);
}

}  // namespace veltra::testsupport
