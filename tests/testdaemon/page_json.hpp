// JSON texts of the pieces of declared pages and commands that the test
// daemon's extensions serve: form fields, action bindings, operations,
// actions and rows. Every text is complete as the wire records require it.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/writer.hpp"

namespace veltra::testdaemon::pagejson {

// A JSON string literal.
inline std::string Str(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.String(text);
  return out;
}

// A binding to a member of the form, the row or the session.
inline std::string Bind(std::string_view source, std::string_view pointer) {
  return fmt::format(R"({{"pointer":{},"source":{}}})", Str(pointer), Str(source));
}
// A literal binding.
inline std::string Literal(std::string_view rawValue) {
  return fmt::format(R"({{"source":"literal","value":{}}})", rawValue);
}

// One choice of a "choice" field: label and raw JSON value.
using Choice = std::pair<std::string, std::string>;

inline std::string Field(std::string_view name, std::string_view type, bool required,
                         const std::vector<Choice>& choices = {},
                         std::string_view defaultValue = "null") {
  std::string list = "[";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i) list += ",";
    list += fmt::format(R"({{"label":{},"value":{}}})", Str(choices[i].first), choices[i].second);
  }
  list += "]";
  return fmt::format(
      R"({{"choices":{},"default":{},"description":"the item's {}","label":{},"maximum":null,)"
      R"("minimum":null,"name":{},"required":{},"type":{}}})",
      list, defaultValue, name, Str(name), Str(name), required ? "true" : "false", Str(type));
}

// A map of bindings: name (or body pointer) to binding text.
using Bindings = std::vector<std::pair<std::string, std::string>>;

inline std::string BindingMap(const Bindings& bindings) {
  std::string out = "{";
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (i) out += ",";
    out += Str(bindings[i].first) + ":" + bindings[i].second;
  }
  return out + "}";
}

struct Operation {
  Operation(std::string method_, std::string path_template_, std::string operation_id_)
      : method(std::move(method_)),
        path_template(std::move(path_template_)),
        operation_id(std::move(operation_id_)) {}

  std::string method;
  std::string path_template;
  std::string operation_id;
  Bindings path, query, headers, body;
  std::string result_schema = "null";
  std::optional<int> success_status;
};

inline std::string OperationText(const Operation& op) {
  std::string status =
      op.success_status ? fmt::format(R"(,"success_status":{})", *op.success_status) : "";
  return fmt::format(
      R"({{"body":{},"headers":{},"method":{},"operation_id":{},"path":{},"path_template":{},)"
      R"("query":{},"result_schema":{}{}}})",
      BindingMap(op.body), BindingMap(op.headers), Str(op.method), Str(op.operation_id),
      BindingMap(op.path), Str(op.path_template), BindingMap(op.query), op.result_schema, status);
}

struct Action {
  Action(std::string id_, std::string label_, Operation operation_)
      : id(std::move(id_)), label(std::move(label_)), operation(std::move(operation_)) {}

  std::string id;
  std::string label;
  std::optional<std::string> key;
  std::optional<std::string> confirmation;
  std::vector<std::string> fields;  // Field texts
  Operation operation;
};

inline std::string ActionText(const Action& a) {
  std::string fields = "[";
  for (size_t i = 0; i < a.fields.size(); ++i) fields += (i ? "," : "") + a.fields[i];
  fields += "]";
  return fmt::format(
      R"({{"confirmation":{},"fields":{},"id":{},"keyboard_hint":{},"label":{},"operation":{}}})",
      a.confirmation ? Str(*a.confirmation) : "null", fields, Str(a.id),
      a.key ? Str(*a.key) : "null", Str(a.label), OperationText(a.operation));
}

// A row that shows a resource: its validator, address and value.
inline std::string ResourceRow(std::string_view id, std::string_view text, std::string_view badge,
                               std::string_view detail, std::string_view etag, std::string_view url,
                               std::string_view value) {
  return fmt::format(
      R"({{"badge":{},"detail":{},"id":{},"resource":{{"etag":{},"url":{},"value":{}}},)"
      R"("text":{},"tone":"plain"}})",
      Str(badge), Str(detail), Str(id), Str(etag), Str(url), value, Str(text));
}

// A whole page under the result member "page".
inline std::string PageReply(std::string_view title, std::string_view summary,
                             const std::vector<std::string>& rows,
                             const std::vector<std::string>& actions) {
  auto join = [](const std::vector<std::string>& parts) {
    std::string out = "[";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out + "]";
  };
  return fmt::format(
      R"({{"page":{{"actions":{},"empty_state":"Nothing here yet.","glance":null,"rows":{},)"
      R"("summary":{},"title":{}}}}})",
      join(actions), join(rows), Str(summary), Str(title));
}

// A catalog entry for a command that runs an HTTP operation.
inline std::string HTTPCommand(std::string_view id, std::string_view slash,
                               std::string_view delivery, std::string_view description,
                               const std::vector<std::string>& arguments, const Operation& op) {
  std::string args = "[";
  for (size_t i = 0; i < arguments.size(); ++i) args += (i ? "," : "") + arguments[i];
  args += "]";
  return fmt::format(
      R"({{"arguments":{},"caller_permissions":[],"delivery":{},"description":{},"id":{},)"
      R"("operation":{},"slash_name":{}}})",
      args, Str(delivery), Str(description), Str(id), OperationText(op), Str(slash));
}

// A URL query component: letters, digits and "-_.~" stay, a space is "+".
inline std::string QueryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace veltra::testdaemon::pagejson
