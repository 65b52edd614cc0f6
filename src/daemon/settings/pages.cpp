/*
 * Builds a PageDocument from the raw JSON of a reply. decodePageDocument insists on a "page"
 * member, while readResultPage takes any JSON value and makes rows of it when no page is declared.
 * Both hand a declared page to declaredPage, so it is decoded and checked alike in either case.
 */
#include "daemon/settings/detail/pages.hpp"

#include <map>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"

namespace veltra::daemon {

namespace {

Result<PageDocument> declaredPage(json::Value root) {
  if (root.IsNull()) return ErrExpectedObject();
  if (!root.IsObject()) {
    // The reading error of a reply that is not an object, as every reader
    // of whole-object replies reports it.
    std::map<std::string, json::RawValue> members;
    VELTRA_RETURN_IF_ERROR(json::DecodeValue(root, members, {json::DecodeMode::Plain}));
  }
  const std::optional<json::Value> page = root.Find("page");
  if (!page) return newResponseFieldError("page");
  protocol::PageDescriptor descriptor;
  VELTRA_RETURN_IF_ERROR(decodeRequiredValue(*page, descriptor));
  return pageValue(descriptor);
}

// A row of a result page; the client makes only plain ones.
PageRow resultRow(std::string id, std::string text, std::string detail) {
  protocol::PageRow wire;
  wire.ID = std::move(id);
  wire.Text = std::move(text);
  wire.Detail = std::move(detail);
  wire.Tone = "plain";
  return PageRow(std::move(wire));
}

}  // namespace

Result<PageDocument> decodePageDocument(std::string_view reply) {
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(reply));
  return declaredPage(doc.Root());
}

Result<PageDocument> readResultPage(std::string_view reply, std::string_view title,
                                    std::string_view summary) {
  auto doc = json::Parse(reply);
  if (!doc.ok()) return newResponseFieldError("JSON value");
  const json::Value root = doc->Root();
  // The presence of "page" decides, not its validity: a malformed page is an error and does not
  // fall back to plain rows. The title and summary passed in go unused in this case.
  if (root.IsObject() && root.Find("page")) return declaredPage(root);

  VELTRA_ASSIGN_OR_RETURN(DynamicValue value, dynamicValue(root));
  PageDocument page;
  page.Title = std::string(title);
  page.Summary = std::string(summary);
  if (value.kind == DynamicValue::Kind::Object) {
    // Only a non-empty string counts as a message. The row's text is its first line and the detail
    // the whole: "Saved\n3 items" shows "Saved" with both lines beneath.
    const auto message = value.Object.find("message");
    if (message != value.Object.end() && message->second.kind == DynamicValue::Kind::String &&
        !message->second.Text.empty()) {
      const std::string& text = message->second.Text;
      page.Rows.push_back(resultRow("message", text.substr(0, text.find('\n')), text));
    }
  }
  // This row is added even after a message row, so the complete reply stays visible, whatever kind
  // of value it is.
  VELTRA_ASSIGN_OR_RETURN(std::string indented, encodeDynamicValue(value, 2));
  page.Rows.push_back(resultRow("result", "Result", std::move(indented)));
  return page;
}

}  // namespace veltra::daemon
